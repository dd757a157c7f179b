#include "platform/windows/X11Presenter.h"

#if KV_HAVE_X11
// Xlib names its window id type Window, as the layer names its windows: Xlib's is renamed here.
#define Window XWindowId
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/windows/X11KeymapWatch.h"
#undef Window

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
std::mutex& SharedMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::weak_ptr<X11KeymapWatch>& Shared()
{
    static std::weak_ptr<X11KeymapWatch> shared;
    return shared;
}

// Whether a later keymap change already waits in the queue.
Bool FindChange(Display*, XEvent* e, XPointer arg)
{
    auto* find = reinterpret_cast<std::pair<int, bool>*>(arg);
    if (e->type == find->first)
        find->second = true;
    return False;
}
} // namespace

std::shared_ptr<X11KeymapWatch> X11KeymapWatch::Share(const char* displayName)
{
    const std::lock_guard<std::mutex> lock(SharedMutex());
    if (std::shared_ptr<X11KeymapWatch> running = Shared().lock())
        return running;
    // Opened here, on the thread that opens the editors: Xlib's process-wide state is touched there only.
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr)
        return nullptr;
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay(display);
        return nullptr;
    }
    std::shared_ptr<X11KeymapWatch> watch(new X11KeymapWatch(display));
    watch->m_eventBase = eventBase;
    if (::pipe2(watch->m_wake, O_CLOEXEC) != 0)
    {
        watch->m_wake[0] = watch->m_wake[1] = -1;
        return nullptr;
    }
    // Selected before the keymap is fetched: a change in between is taken in as a change.
    const unsigned long events = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, events, events);
    int low = 0;
    int high = 0;
    XDisplayKeycodes(display, &low, &high);
    watch->m_base = watch->Fetch(unsigned(low), unsigned(high - low + 1));
    watch->m_base.insert(watch->m_base.begin(), size_t(low), {});
    watch->m_thread = std::thread([w = watch.get()] { w->Run(); });
    Shared() = watch;
    return watch;
}

std::shared_ptr<X11KeymapWatch> X11KeymapWatch::Running()
{
    const std::lock_guard<std::mutex> lock(SharedMutex());
    return Shared().lock();
}

X11KeymapWatch::X11KeymapWatch(Display* display) : m_display(display) {}

X11KeymapWatch::~X11KeymapWatch()
{
    if (m_thread.joinable())
    {
        const char quit = 'q';
        while (::write(m_wake[1], &quit, 1) < 0 && errno == EINTR)
        {
        }
        m_thread.join();
    }
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
    XCloseDisplay(m_display);
}

void X11KeymapWatch::Run()
{
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;)
    {
        while (XPending(m_display) > 0)
        {
            XEvent e;
            XNextEvent(m_display, &e);
            Take(e);
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0)
            return;
        if ((fds[1].revents & POLLIN) == 0)
            continue;
        char asked[16];
        const ssize_t got = ::read(m_wake[0], asked, sizeof asked);
        for (ssize_t i = 0; i < got; ++i)
            if (asked[i] == 'q')
                return;
        if (got <= 0)
            continue;
        // Every event the server sent before the reply is in the queue once it came.
        uint64_t settling = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            settling = m_settleAsked;
        }
        XSync(m_display, False);
        while (XPending(m_display) > 0)
        {
            XEvent e;
            XNextEvent(m_display, &e);
            Take(e);
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_settleDone = settling;
        }
        m_settled.notify_all();
    }
}

void X11KeymapWatch::Take(const XEvent& e)
{
    if (e.type != m_eventBase)
        return;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(e);
    Change change;
    unsigned count = 0;
    if (xkb.any.xkb_type == XkbMapNotify)
    {
        change.time = xkb.map.time;
        if ((xkb.map.changed & XkbKeySymsMask) != 0)
        {
            change.first = xkb.map.first_key_sym;
            count = xkb.map.num_key_syms;
        }
    }
    else if (xkb.any.xkb_type == XkbNewKeyboardNotify)
    {
        change.time = xkb.new_kbd.time;
        change.first = unsigned(xkb.new_kbd.min_key_code);
        count = unsigned(xkb.new_kbd.max_key_code - xkb.new_kbd.min_key_code + 1);
    }
    else
    {
        return;
    }
    // A later change waiting already, or come before the keymap was: the keysyms may be that one's. Not
    // asked for then, so that the change the queue ends with is fetched the sooner (the server tells of
    // each change more than once).
    std::pair<int, bool> later{m_eventBase, false};
    XEvent unused;
    XCheckIfEvent(m_display, &unused, FindChange, reinterpret_cast<XPointer>(&later));
    if (count != 0 && !later.second)
        change.keys = Fetch(change.first, count);
    XCheckIfEvent(m_display, &unused, FindChange, reinterpret_cast<XPointer>(&later));
    if (later.second)
        change.keys.assign(count, {});
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_changes.push_back(std::move(change));
    if (m_changes.size() > kMostChanges)
    {
        Merge(m_base, m_changes.front());
        m_merged = true;
        m_mergedTime = m_changes.front().time;
        m_changes.pop_front();
    }
}

std::vector<std::vector<KeySym>> X11KeymapWatch::Fetch(unsigned first, unsigned count)
{
    std::vector<std::vector<KeySym>> keys(count);
    int perCode = 0;
    KeySym* map = count != 0 ? XGetKeyboardMapping(m_display, KeyCode(first), int(count), &perCode) : nullptr;
    if (map == nullptr)
        return keys;
    for (unsigned i = 0; i < count; ++i)
    {
        keys[i].assign(map + size_t(i) * size_t(perCode), map + size_t(i + 1) * size_t(perCode));
        // A key with no keysym at all is known too: it types nothing.
        if (keys[i].empty())
            keys[i].push_back(NoSymbol);
    }
    XFree(map);
    return keys;
}

void X11KeymapWatch::Merge(std::vector<std::vector<KeySym>>& into, const Change& change)
{
    for (size_t i = 0; i < change.keys.size(); ++i)
    {
        const size_t code = change.first + i;
        if (into.size() <= code)
            into.resize(code + 1);
        into[code] = change.keys[i];
    }
}

bool X11KeymapWatch::KeysAt(unsigned keycode, Time time, int sameTimeBefore, Time lastSeen, int seenThen,
                            std::vector<KeySym>& keys)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The editor saw changes this thread has not taken in yet: what it has is older than the key.
    if (seenThen > 0)
    {
        int taken = 0;
        for (auto c = m_changes.rbegin(); c != m_changes.rend(); ++c)
        {
            const auto after = int32_t(uint32_t(c->time) - uint32_t(lastSeen));
            if (after < 0)
                break;
            taken += after > 0 ? seenThen : 1;
        }
        if (taken < seenThen)
            return false;
    }
    // Pressed before the oldest change kept: what the key was mapped to then is gone.
    if (m_merged && int32_t(uint32_t(time) - uint32_t(m_mergedTime)) <= 0)
        return false;
    const auto covers = [keycode](const Change& c)
    { return keycode >= c.first && keycode - c.first < c.keys.size(); };
    // The changes the key came after: those of earlier milliseconds, and the first of its own.
    size_t before = 0;
    while (before < m_changes.size())
    {
        const Change& c = m_changes[before];
        const auto since = int32_t(uint32_t(time) - uint32_t(c.time));
        if (since < 0 || (since == 0 && sameTimeBefore-- <= 0))
            break;
        ++before;
    }
    const std::vector<KeySym>* found = nullptr;
    for (size_t i = 0; i < before; ++i)
        if (covers(m_changes[i]))
            found = &m_changes[i].keys[keycode - m_changes[i].first];
    if (found == nullptr)
    {
        bool changedSince = false;
        for (size_t i = before; i < m_changes.size() && !changedSince; ++i)
            changedSince = covers(m_changes[i]);
        if (!changedSince || keycode >= m_base.size())
            return false;
        found = &m_base[keycode];
    }
    if (found->empty())
        return false;
    keys = *found;
    return true;
}

KeySym X11KeymapWatch::KeysymOf(const std::vector<KeySym>& keys, unsigned state)
{
    if (keys.empty())
        return NoSymbol;
    // The core protocol's rules: a group's two levels, a lone keysym's cases, Lock giving capitals.
    const size_t group = (state >> 13) & 3;
    const size_t at = 2 * group < keys.size() ? 2 * group : 0;
    KeySym lower = keys[at];
    KeySym upper = at + 1 < keys.size() ? keys[at + 1] : NoSymbol;
    if (upper == NoSymbol)
        XConvertCase(keys[at], &lower, &upper);
    KeySym sym = (state & ShiftMask) != 0 ? upper : lower;
    if ((state & LockMask) != 0 && (state & ShiftMask) == 0)
    {
        KeySym ignored = 0;
        XConvertCase(sym, &ignored, &upper);
        sym = upper;
    }
    return sym;
}

bool X11KeymapWatch::Settle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t asked = ++m_settleAsked;
    const char settle = 's';
    while (::write(m_wake[1], &settle, 1) < 0 && errno == EINTR)
    {
    }
    return m_settled.wait_for(lock, std::chrono::minutes(1), [&] { return m_settleDone >= asked; });
}

bool SettleX11Keymaps()
{
    const std::shared_ptr<X11KeymapWatch> watch = X11KeymapWatch::Running();
    return watch != nullptr && watch->Settle();
}
#else
bool SettleX11Keymaps()
{
    return false;
}
#endif
