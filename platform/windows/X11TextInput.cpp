#include "platform/windows/X11Presenter.h"

#if KV_HAVE_X11
#include "platform/gfx/TextLayout.h"

// Xlib names its window id type Window, as the layer names its windows: Xlib's is renamed here.
#define Window XWindowId
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/windows/X11KeymapWatch.h"
#include "platform/windows/X11TextInput.h"
#undef Window

#include "platform/win32/NameNumbers.h"

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace
{
// Xlib keeps one set of locale modifiers for the whole process and guards it with nothing: setting them
// frees the text another thread may be reading. Every copy of this library in a process (each plug-in
// file has one) and each of their editors sets them while it opens, maybe on threads of their own, and
// the copies share no memory: they meet on a lock of a file in the user's private folder. Where no
// folder can be made, nothing is locked, as before.
//
// The file is the user's, but only its byte at this process's id is locked: other processes of the user
// have modifiers of their own and never keep an editor here from opening, so the copies in this process
// wait for each other for as long as it takes. The lock belongs to each open of the file (not to the
// process, as a record lock would), so two copies in one process exclude each other; builds before held
// the whole file with flock, which these locks neither wait for nor block.
class LocaleModifiersLock
{
public:
    LocaleModifiersLock()
    {
        const std::string folder = NameNumber::Folder();
        if (folder.empty())
            return;
        m_fd =
            ::open((folder + "/x-locale-modifiers").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        struct flock range
        {
        };
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = ::getpid();
        range.l_len = 1;
        int locked = -1;
        do
            locked = ::fcntl(m_fd, F_OFD_SETLKW, &range);
        while (locked != 0 && errno == EINTR);
        // A kernel or file system without such locks: nothing is locked, as where no folder can be made.
        if (locked != 0)
        {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
#if defined(__SANITIZE_THREAD__)
        // The race detector sees no file lock: it is told, on an address all copies share.
        __tsan_acquire(reinterpret_cast<void*>(&XSetLocaleModifiers));
#endif
    }
    ~LocaleModifiersLock()
    {
        if (m_fd < 0)
            return;
#if defined(__SANITIZE_THREAD__)
        __tsan_release(reinterpret_cast<void*>(&XSetLocaleModifiers));
#endif
        // Closing the last descriptor of the open ends its lock.
        ::close(m_fd);
    }
    LocaleModifiersLock(const LocaleModifiersLock&) = delete;
    LocaleModifiersLock& operator=(const LocaleModifiersLock&) = delete;

private:
    int m_fd = -1;
};
} // namespace

X11TextInput::X11TextInput(Display* display, XWindowId window) : m_display(display), m_window(window)
{
    m_utf8 = XInternAtom(display, "UTF8_STRING", False);
    m_property = XInternAtom(display, "KV_PASTE", False);
    m_incr = XInternAtom(display, "INCR", False);
    int opcode = 0;
    int errorBase = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &m_xkbEventBase, &errorBase, &major, &minor))
    {
        // The same changes the watch takes in, in this queue's order among the keys.
        const unsigned long events = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, events, events);
        m_keymapWatch = X11KeymapWatch::Share(DisplayString(display));
    }
    else
    {
        m_xkbEventBase = -1;
    }
    if (!XSupportsLocale())
        return;
    const LocaleModifiersLock modifiersLock;
    const char* current = XSetLocaleModifiers(nullptr);
    const std::string before = current != nullptr ? current : "";
    if (XSetLocaleModifiers("") != nullptr)
        m_im = XOpenIM(display, nullptr, nullptr, nullptr);
    // XMODIFIERS may name an input method that is not running: Xlib's own still composes.
    if (m_im == nullptr && XSetLocaleModifiers("@im=none") != nullptr)
        m_im = XOpenIM(display, nullptr, nullptr, nullptr);
    XSetLocaleModifiers(before.c_str());
    if (m_im == nullptr)
        return;
    XIMStyles* styles = nullptr;
    bool rootStyle = false;
    if (XGetIMValues(m_im, XNQueryInputStyle, &styles, nullptr) == nullptr && styles != nullptr)
    {
        for (unsigned short i = 0; i < styles->count_styles; ++i)
            rootStyle = rootStyle || styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing);
        XFree(styles);
    }
    XIMCallback gone{reinterpret_cast<XPointer>(this), &X11TextInput::OnInputMethodGone};
    if (rootStyle)
    {
        XSetIMValues(m_im, XNDestroyCallback, &gone, nullptr);
        m_ic = XCreateIC(m_im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                         XNFocusWindow, window, nullptr);
    }
    if (m_ic == nullptr)
    {
        Close();
        return;
    }
    XGetICValues(m_ic, XNFilterEvents, &m_filterEvents, nullptr);
    XSetICFocus(m_ic);
}

X11TextInput::~X11TextInput()
{
    Close();
}

void X11TextInput::Close()
{
    if (m_ic != nullptr)
        XDestroyIC(m_ic);
    if (m_im != nullptr)
        XCloseIM(m_im);
    m_ic = nullptr;
    m_im = nullptr;
    m_filterEvents = 0;
}

void X11TextInput::OnInputMethodGone(XIM, XPointer self, XPointer)
{
    // Its server ended: the method and its contexts are Xlib's to free; keys fall back to keysyms.
    auto* input = reinterpret_cast<X11TextInput*>(self);
    input->m_ic = nullptr;
    input->m_im = nullptr;
    input->m_filterEvents = 0;
}

bool X11TextInput::Filter(XEvent& e)
{
    return m_ic != nullptr && XFilterEvent(&e, 0) != False;
}

bool X11TextInput::TakeKeymapChange(const XEvent& e)
{
    if (e.type != m_xkbEventBase)
        return false;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(e);
    if (xkb.any.xkb_type != XkbMapNotify && xkb.any.xkb_type != XkbNewKeyboardNotify)
        return false;
    const Time time = xkb.any.time;
    m_keymapChangesThen = time == m_keymapChanged ? m_keymapChangesThen + 1 : 1;
    m_keymapChanged = time;
    return true;
}

bool X11TextInput::KeysymAtPress(const XKeyEvent& key, KeySym& sym)
{
    // A key another client sent (a host passing keys on) may carry any time, or none.
    if (m_keymapWatch == nullptr || key.send_event || key.time == CurrentTime)
        return false;
    std::vector<KeySym> keys;
    if (!m_keymapWatch->KeysAt(key.keycode, key.time, key.time == m_keymapChanged ? m_keymapChangesThen : 0,
                               m_keymapChanged, m_keymapChangesThen, keys))
        return false;
    // Where Xlib's keymap still has the key as it was, Xlib reads it as ever (an input method, every level).
    // Xlib fetches the keymap when it next looks, which may be after a typing tool mapped the key back.
    const unsigned group = (key.state >> 13) & 3;
    const bool asPressed =
        XkbKeycodeToKeysym(m_display, KeyCode(key.keycode), 0, 0) == keys[0] &&
        (group == 0 || 2 * group >= keys.size() ||
         XkbKeycodeToKeysym(m_display, KeyCode(key.keycode), int(group), 0) == keys[2 * group]);
    if (asPressed)
        return false;
    sym = X11KeymapWatch::KeysymOf(keys, key.state);
    return true;
}

X11KeyTranslation X11TextInput::Translate(XKeyEvent& key)
{
    // A key mapped otherwise since its press (a typing tool maps its key back at once) is read as it
    // was mapped then; Xlib only has the keymap of now.
    if (KeySym pressed = 0; KeysymAtPress(key, pressed))
    {
        std::string text;
        const uint32_t c = X11KeysymToUnicode(pressed);
        if ((key.state & ControlMask) == 0)
        {
            if (c != 0)
                text = TextToUtf8(std::wstring(1, wchar_t(c)));
        }
        else if (c >= 0x40 && c < 0x80)
        {
            text = char(c & 0x1F);
        }
        return TranslateX11Key(pressed, text.data(), int(text.size()));
    }
    if (m_ic != nullptr && key.type == KeyPress)
    {
        std::string text(64, '\0');
        KeySym sym = 0;
        Status status = 0;
        int length = Xutf8LookupString(m_ic, &key, text.data(), int(text.size()), &sym, &status);
        if (status == XBufferOverflow)
        {
            text.assign(size_t(length) + 1, '\0');
            length = Xutf8LookupString(m_ic, &key, text.data(), int(text.size()), &sym, &status);
        }
        if (status != XLookupChars && status != XLookupBoth)
            length = 0;
        if (status != XLookupKeySym && status != XLookupBoth)
            sym = 0;
        return TranslateX11Key(sym, text.data(), length);
    }
    char bytes[8] = {};
    KeySym sym = 0;
    const int length = XLookupString(&key, bytes, sizeof bytes, &sym, nullptr);
    // Its bytes are in the locale's encoding, whatever that is: only the controls Ctrl makes are kept.
    std::string text;
    if (length == 1 && (uint8_t(bytes[0]) < 0x20 || bytes[0] == 0x7F))
        text = bytes[0];
    else if (const uint32_t c = X11KeysymToUnicode(sym); c != 0)
        text = TextToUtf8(std::wstring(1, wchar_t(c)));
    return TranslateX11Key(sym, text.data(), int(text.size()));
}

bool X11TextInput::RequestSelection(Time time)
{
    m_selection = XInternAtom(m_display, "CLIPBOARD", False);
    if (XGetSelectionOwner(m_display, m_selection) == 0)
        m_selection = XA_PRIMARY;
    if (XGetSelectionOwner(m_display, m_selection) == 0)
    {
        m_asked = 0;
        return false;
    }
    m_asked = m_utf8;
    m_time = time;
    XDeleteProperty(m_display, m_window, m_property);
    XConvertSelection(m_display, m_selection, m_asked, m_property, m_window, time);
    XFlush(m_display);
    return true;
}

bool X11TextInput::TakeSelection(const XEvent& e, std::wstring& text)
{
    text.clear();
    if (e.type != SelectionNotify || m_asked == 0 || e.xselection.requestor != m_window ||
        e.xselection.selection != m_selection)
        return false;
    if (e.xselection.property == 0)
    {
        // An owner of old offers Latin-1 text only.
        if (m_asked == m_utf8)
        {
            m_asked = XA_STRING;
            XConvertSelection(m_display, m_selection, m_asked, m_property, m_window, m_time);
            XFlush(m_display);
            return false;
        }
        m_asked = 0;
        return true;
    }
    const Atom asked = m_asked;
    m_asked = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, m_window, m_property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return true;
    // Text sent in pieces (INCR, hundreds of kilobytes) is more than a one-line entry takes.
    if (data != nullptr && format == 8 && type != m_incr)
    {
        const std::string bytes(reinterpret_cast<const char*>(data), count);
        if (type == m_utf8 || (asked == m_utf8 && type != XA_STRING))
            text = TextFromUtf8(bytes.c_str());
        else
            for (size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i)
                text += wchar_t(uint8_t(bytes[i]));
    }
    if (data != nullptr)
        XFree(data);
    return true;
}
#endif
