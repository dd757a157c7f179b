#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Message boxes are never modal here: a plug-in that stops its host's GUI thread in a dialog of its own
// hangs hosts that run it out of process or headless. Each box is logged to stderr and kept in a list
// that tests read; the answer is the box's default button (OK for an OK box). Where windows are shown,
// the box also waits in a short pending list until the GUI side takes it and shows it on screen
// (platform/windows/MessageWindow.h); the caller never waits for that.

// Buttons (low nibble of the type).
inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_OKCANCEL = 0x00000001;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
inline constexpr uint32_t MB_YESNO = 0x00000004;
inline constexpr uint32_t MB_RETRYCANCEL = 0x00000005;
inline constexpr uint32_t MB_CANCELTRYCONTINUE = 0x00000006;
inline constexpr uint32_t MB_TYPEMASK = 0x0000000F;

// Icons.
inline constexpr uint32_t MB_ICONHAND = 0x00000010;
inline constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
inline constexpr uint32_t MB_ICONSTOP = MB_ICONHAND;
inline constexpr uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
inline constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr uint32_t MB_ICONASTERISK = 0x00000040;
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr uint32_t MB_ICONMASK = 0x000000F0;

// Default button.
inline constexpr uint32_t MB_DEFBUTTON1 = 0x00000000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x00000200;
inline constexpr uint32_t MB_DEFBUTTON4 = 0x00000300;
inline constexpr uint32_t MB_DEFMASK = 0x00000F00;

// Modality and other flags: accepted and recorded, they change nothing here.
inline constexpr uint32_t MB_APPLMODAL = 0x00000000;
inline constexpr uint32_t MB_SYSTEMMODAL = 0x00001000;
inline constexpr uint32_t MB_TASKMODAL = 0x00002000;
inline constexpr uint32_t MB_SETFOREGROUND = 0x00010000;
inline constexpr uint32_t MB_TOPMOST = 0x00040000;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

enum class MessageBoxIcon
{
    None,
    Error,
    Question,
    Exclamation,
    Information,
};

struct MessageBoxRecord
{
    std::wstring text;
    std::wstring caption;
    uint32_t type = MB_OK;
    MessageBoxIcon icon = MessageBoxIcon::None;
    int answer = IDOK;
    // Raised while the GUI side handled a user's press or key (MessageBoxUserAction): its window may
    // take the keyboard. The X server time of that input, 0 when none.
    bool userAsked = false;
    unsigned long userTime = 0;
    // The plug-in instance that raised it (MessageBoxOwnerScope), null when none was working then, and
    // that instance's name (its effect name) once it gave one.
    const void* owner = nullptr;
    std::wstring ownerName;
};

// Held while the GUI side works for one plug-in instance (its host calls, its ticks, its editor's
// input): a box raised meanwhile belongs to that instance, whose windows it is kept above and whose
// name its title carries. Several instances of one plug-in file share this library, so the box cannot
// know its instance any other way. The owner is an address that names the instance while it lives.
class MessageBoxOwnerScope
{
public:
    explicit MessageBoxOwnerScope(const void* owner);
    ~MessageBoxOwnerScope();
    MessageBoxOwnerScope(const MessageBoxOwnerScope&) = delete;
    MessageBoxOwnerScope& operator=(const MessageBoxOwnerScope&) = delete;

private:
    const void* m_previous;
};

// Held while the GUI thread carries out a user's input (a click, a key): a box raised meanwhile answers
// the user and may take the keyboard; one that comes by itself (from play, a timer, the audio side)
// must not take it from the host.
class MessageBoxUserAction
{
public:
    explicit MessageBoxUserAction(unsigned long serverTime);
    ~MessageBoxUserAction();
    MessageBoxUserAction(const MessageBoxUserAction&) = delete;
    MessageBoxUserAction& operator=(const MessageBoxUserAction&) = delete;

private:
    unsigned long m_previousTime;
    bool m_previous;
};

// The process-wide list of shown boxes. Every member is safe to call from any thread.
class MessageBoxSink
{
public:
    // Records the box, logs it and returns its answer.
    static int Show(const std::wstring& text, const std::wstring& caption, uint32_t type);

    static std::vector<MessageBoxRecord> Messages();
    static size_t Count();
    static void Clear();

    // Forces every later answer (a test that wants "No" or "Cancel"); nullopt returns to the default button.
    static void SetAnswer(std::optional<int> answer);

    // Turns the stderr log on or off (on at start).
    static void SetEchoToStderr(bool echo);

    // Whether boxes also wait to be shown as windows (on at start; test programs turn it off where
    // they do not look for the windows).
    static void SetShowWindows(bool show);
    static bool ShowsWindows();
    // At most this many boxes wait to be shown; later ones are only logged and listed.
    static constexpr size_t kMaxPending = 16;
    // The boxes waiting to be shown, oldest first; the list is empty afterwards. Clear empties it too.
    static std::vector<MessageBoxRecord> TakePending();

    // The name an instance's boxes carry, from now on and for those still pending; ForgetOwner when the
    // instance goes (its boxes keep the name they were given). Instances that give one name (copies of
    // one plug-in file, plug-in files bound from one project, in this process or another on the same
    // display) are told apart by number in the order they named themselves: "Strings", "Strings (2)";
    // a number freed by an instance that went (or whose process was killed) is given again (NameNumbers.h).
    static void NameOwner(const void* owner, const std::wstring& name);
    static void ForgetOwner(const void* owner);
    static std::wstring OwnerName(const void* owner);

    static MessageBoxIcon IconOf(uint32_t type);
    // The button a user pressing Enter would choose.
    static int DefaultAnswer(uint32_t type);
    static const char* IconName(MessageBoxIcon icon);
};

// Win32's MessageBoxW without an owner window.
int MessageBoxW(const std::wstring& text, const std::wstring& caption, uint32_t type);

// MFC's AfxMessageBox: the caption is left empty.
int AfxMessageBox(const std::wstring& text, uint32_t type = MB_OK);
