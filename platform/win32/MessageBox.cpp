/*
 * Answers message boxes at once instead of stopping the caller, and keeps a copy of each for
 * inspection and for later display. Thread-local values, set by two scope classes, tell Show which
 * instance and which user input the current thread is working for. Show stamps them on the record,
 * picks the answer, and files the record in a bounded history and, while windows are on, in a
 * shorter queue that TakePending empties. Instance names are kept by owner address and joined to a
 * box when it is raised or, if it had none yet, while it waits. This shared state sits behind one
 * mutex.
 */
#include "platform/win32/MessageBox.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/NameNumbers.h"

#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace
{
// Keeps the list from growing without bound when a module reports in a loop.
constexpr size_t kMaxKept = 1000;

// The mutex guards all the other members. hasPending is also written only under it, together with
// pending, so the flag and the queue agree whenever the lock is free.
struct SinkState
{
    std::mutex mutex;
    std::vector<MessageBoxRecord> messages;
    std::vector<MessageBoxRecord> pending;
    std::optional<int> forcedAnswer;
    // The name as displayed, number included, such as "Strings (2)". The plain name stays in
    // givenNames, because NameOwner has to compare names without their numbers.
    std::map<const void*, std::wstring> ownerNames;
    // The name each instance gave and the number that tells it from others of that name (1: none).
    std::map<const void*, std::pair<std::wstring, NameNumber>> givenNames;
    bool echo = true;
    bool showWindows = true;
    // Read without the lock by a GUI-side pump that runs often and mostly finds nothing.
    std::atomic<bool> hasPending{false};
};

SinkState& State()
{
    // Built on first use, which C++ makes safe when several threads arrive together.
    static SinkState state;
    return state;
}

// Plain values: nothing with a destructor may be thread-local here (the library must unload).
thread_local bool t_userAction = false;
// Means something only while t_userAction is true; Show records 0 otherwise.
thread_local unsigned long t_userTime = 0;
thread_local const void* t_owner = nullptr;
} // namespace

MessageBoxOwnerScope::MessageBoxOwnerScope(const void* owner) : m_previous(t_owner)
{
    // Scopes may nest: each puts back the value it found, so they must end in reverse order and on
    // the thread that began them. Work handed to another thread does not carry the owner along.
    t_owner = owner;
}

MessageBoxOwnerScope::~MessageBoxOwnerScope()
{
    t_owner = m_previous;
}

MessageBoxUserAction::MessageBoxUserAction(unsigned long serverTime)
    : m_previousTime(t_userTime), m_previous(t_userAction)
{
    // Both old values were saved in the initializer list, before being overwritten here, so an
    // inner action with its own time leaves the outer one intact.
    t_userAction = true;
    t_userTime = serverTime;
}

MessageBoxUserAction::~MessageBoxUserAction()
{
    t_userAction = m_previous;
    t_userTime = m_previousTime;
}

MessageBoxIcon MessageBoxSink::IconOf(uint32_t type)
{
    // The icon bits are compared as one value, not as separate flags: 0x30 is the exclamation
    // icon, not hand plus question. Combinations without a case, such as 0x50, give None.
    switch (type & MB_ICONMASK)
    {
        case MB_ICONHAND:
            return MessageBoxIcon::Error;
        case MB_ICONQUESTION:
            return MessageBoxIcon::Question;
        case MB_ICONEXCLAMATION:
            return MessageBoxIcon::Exclamation;
        case MB_ICONASTERISK:
            return MessageBoxIcon::Information;
        default:
            return MessageBoxIcon::None;
    }
}

int MessageBoxSink::DefaultAnswer(uint32_t type)
{
    struct Buttons
    {
        uint32_t count;
        int ids[3];
    };
    static constexpr Buttons kButtons[] = {
        {1, {IDOK}},                             // MB_OK
        {2, {IDOK, IDCANCEL}},                   // MB_OKCANCEL
        {3, {IDABORT, IDRETRY, IDIGNORE}},       // MB_ABORTRETRYIGNORE
        {3, {IDYES, IDNO, IDCANCEL}},            // MB_YESNOCANCEL
        {2, {IDYES, IDNO}},                      // MB_YESNO
        {2, {IDRETRY, IDCANCEL}},                // MB_RETRYCANCEL
        {3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}}, // MB_CANCELTRYCONTINUE
    };
    // The button set is the index into kButtons, so the table must stay in the order of the MB_
    // values. Sets 7 to 15 have no row and answer IDOK.
    const uint32_t set = type & MB_TYPEMASK;
    if (set >= std::size(kButtons))
    {
        return IDOK;
    }
    // A default button past the last one falls back to the first, as Windows does.
    const Buttons& buttons = kButtons[set];
    // The default button sits in bits 8 to 11, counted from 0. MB_YESNO with MB_DEFBUTTON2 is
    // 0x104: row 4, index 1, so IDNO. MB_OKCANCEL with MB_DEFBUTTON3 has index 2 of only two
    // buttons and gives IDOK.
    const uint32_t index = (type & MB_DEFMASK) >> 8;
    return index < buttons.count ? buttons.ids[index] : buttons.ids[0];
}

const char* MessageBoxSink::IconName(MessageBoxIcon icon)
{
    switch (icon)
    {
        case MessageBoxIcon::Error:
            return "error";
        case MessageBoxIcon::Question:
            return "question";
        case MessageBoxIcon::Exclamation:
            return "exclamation";
        case MessageBoxIcon::Information:
            return "information";
        case MessageBoxIcon::None:
            break;
    }
    return "plain";
}

int MessageBoxSink::Show(const std::wstring& text, const std::wstring& caption, uint32_t type)
{
    MessageBoxRecord record;
    record.text = text;
    record.caption = caption;
    record.type = type;
    record.icon = IconOf(type);
    record.userAsked = t_userAction;
    record.userTime = t_userAction ? t_userTime : 0;
    record.owner = t_owner;

    SinkState& state = State();
    // Held to the end, through the stderr output too, so that log lines appear in the same order
    // as the records. Nothing called from here on may call back into the sink, as the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (const auto named = state.ownerNames.find(record.owner); named != state.ownerNames.end())
        record.ownerName = named->second;
    // A forced answer is returned as given, even if the box has no such button.
    record.answer = state.forcedAnswer.value_or(DefaultAnswer(type));
    if (state.echo)
    {
        const std::string narrowText = WStringToUtf8(text);
        const std::string narrowCaption = WStringToUtf8(caption);
        std::fprintf(stderr, "[message box, %s] %s%s%s\n", IconName(record.icon), narrowCaption.c_str(),
                     narrowCaption.empty() ? "" : ": ", narrowText.c_str());
    }
    // The oldest record makes room, so Count stops rising at kMaxKept. A caller that compares
    // counts before and after a box must allow for that.
    if (state.messages.size() >= kMaxKept)
    {
        state.messages.erase(state.messages.begin());
    }
    state.messages.push_back(record);
    // Unlike the history, a full queue keeps its oldest boxes and turns the new one away.
    if (state.showWindows && state.pending.size() < kMaxPending)
    {
        state.pending.push_back(record);
        state.hasPending.store(true, std::memory_order_release);
    }
    return record.answer;
}

std::vector<MessageBoxRecord> MessageBoxSink::Messages()
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.messages;
}

size_t MessageBoxSink::Count()
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.messages.size();
}

void MessageBoxSink::Clear()
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only the boxes go; the forced answer, the switches and the instance names stay.
    state.messages.clear();
    state.pending.clear();
    state.hasPending.store(false, std::memory_order_release);
}

void MessageBoxSink::SetAnswer(std::optional<int> answer)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.forcedAnswer = answer;
}

void MessageBoxSink::SetEchoToStderr(bool echo)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.echo = echo;
}

void MessageBoxSink::SetShowWindows(bool show)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.showWindows = show;
    // Turning windows off also drops the boxes already waiting, and turning them on again does not
    // bring them back.
    if (!show)
    {
        state.pending.clear();
        state.hasPending.store(false, std::memory_order_release);
    }
}

bool MessageBoxSink::ShowsWindows()
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.showWindows;
}

std::vector<MessageBoxRecord> MessageBoxSink::TakePending()
{
    SinkState& state = State();
    // Skips the lock when nothing waits. A box being added at this very moment may be missed, but
    // its flag stays set for the next call.
    if (!state.hasPending.load(std::memory_order_acquire))
    {
        return {};
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hasPending.store(false, std::memory_order_release);
    std::vector<MessageBoxRecord> taken = std::exchange(state.pending, {});
    // A box raised while its instance was still loading gets the name given since.
    for (MessageBoxRecord& box : taken)
    {
        const auto named = state.ownerNames.find(box.owner);
        // Only an empty name is filled in; one recorded when the box was raised stays, even if the
        // instance was renamed since.
        if (box.ownerName.empty() && named != state.ownerNames.end())
            box.ownerName = named->second;
    }
    return taken;
}

void MessageBoxSink::NameOwner(const void* owner, const std::wstring& name)
{
    // Null stands for "no instance", so it must never get a name, or ownerless boxes would carry
    // it.
    if (owner == nullptr)
        return;
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto given = state.givenNames.find(owner);
    // Giving the same name again keeps the number already held, so repeated calls do not change
    // the title.
    if (given != state.givenNames.end() && given->second.first == name)
        return;
    // The old entry, with its NameNumber, is destroyed before a new number is claimed.
    if (given != state.givenNames.end())
        state.givenNames.erase(given);
    // Copies of one plug-in file, and plug-in files made from one project, have one effect name: the later
    // ones are numbered, in the order they were named, so that a user can tell whose window is whose, also
    // where they are loaded by different plug-in files or processes.
    NameNumber number;
    if (!name.empty())
        number = NameNumber::Claim(name,
                                   [&](int n)
                                   {
                                       // Reads givenNames without locking, since this function
                                       // already holds the mutex.
                                       for (const auto& [other, otherName] : state.givenNames)
                                       {
                                           if (otherName.first == name && otherName.second.Number() == n)
                                               return true;
                                       }
                                       return false;
                                   });
    // Must be read before number is moved into the map on the next line.
    const int shown = number.Number();
    state.givenNames[owner] = {name, std::move(number)};
    // The first holder of a name shows it bare. With "Strings" already taken as 1, the next
    // instance gets 2 and shows "Strings (2)".
    state.ownerNames[owner] = shown <= 1 ? name : name + L" (" + std::to_wstring(shown) + L")";
}

void MessageBoxSink::ForgetOwner(const void* owner)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Pending boxes are named now: the address may name another instance later.
    for (MessageBoxRecord& box : state.pending)
    {
        if (box.owner != owner)
            continue;
        if (const auto named = state.ownerNames.find(owner);
            box.ownerName.empty() && named != state.ownerNames.end())
            box.ownerName = named->second;
        // Without an owner the box can no longer match an instance later created at the same
        // address. TakePending finds no name for null, so the one stored here stays.
        box.owner = nullptr;
    }
    state.ownerNames.erase(owner);
    state.givenNames.erase(owner);
}

std::wstring MessageBoxSink::OwnerName(const void* owner)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto named = state.ownerNames.find(owner);
    // An unknown owner and one that gave an empty name both yield an empty string.
    return named != state.ownerNames.end() ? named->second : std::wstring();
}

int MessageBoxW(const std::wstring& text, const std::wstring& caption, uint32_t type)
{
    return MessageBoxSink::Show(text, caption, type);
}

int AfxMessageBox(const std::wstring& text, uint32_t type)
{
    // With an empty caption the log line leaves out the ": " separator as well.
    return MessageBoxSink::Show(text, std::wstring(), type);
}
