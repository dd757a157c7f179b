#pragma once
// Key text and the clipboard of one presented X11 window. Include it where Xlib's Window is renamed
// (X11Presenter.cpp), after X11Presenter.h.

#include <X11/Xlib.h>

#include <memory>
#include <string>

class X11KeymapWatch;

// Any layout and script types its characters: keys go through an input method where the server and
// the host's locale offer one (composed characters, a typing tool's commits) and are read as UTF-8;
// without one, a key's keysym gives its character. The host owns the process's locale: only Xlib's
// locale modifiers are read (XMODIFIERS names the user's input method), and put back.
class X11TextInput
{
public:
    X11TextInput(Display* display, Window window);
    ~X11TextInput();
    X11TextInput(const X11TextInput&) = delete;
    X11TextInput& operator=(const X11TextInput&) = delete;

    // The events the input method wants from the window beside the presenter's own.
    long EventMask() const { return m_filterEvents; }
    bool HasInputMethod() const { return m_ic != nullptr; }
    // Events the input method takes for itself (the dead key of a composed character, its own
    // protocol) go no further.
    bool Filter(XEvent& e);
    // What a key press or release becomes.
    X11KeyTranslation Translate(XKeyEvent& key);
    // Whether the event is a change of the keymap, which keys after it in the queue were pressed under.
    bool TakeKeymapChange(const XEvent& e);
    // The keysym of the key under the keymap of its press, where Xlib's keymap has the key otherwise by now
    // (a typing tool mapped it back or anew); false where Xlib reads it as it was pressed.
    bool KeysymAtPress(const XKeyEvent& key, KeySym& sym);

    // Asks the owner of CLIPBOARD, else of PRIMARY, for its text as UTF-8; the answer comes as an event
    // (TakeSelection). False when neither has an owner.
    bool RequestSelection(Time time);
    // Whether the event ends the request, and the text it brought (empty when the owner gave none).
    bool TakeSelection(const XEvent& e, std::wstring& text);

private:
    static void OnInputMethodGone(XIM im, XPointer self, XPointer data);
    void Close();

    Display* m_display;
    Window m_window;
    XIM m_im = nullptr;
    XIC m_ic = nullptr;
    long m_filterEvents = 0;
    Atom m_utf8 = 0;
    Atom m_property = 0;
    Atom m_incr = 0;
    Atom m_asked = 0; // the target asked for, 0 while nothing is
    Atom m_selection = 0;
    Time m_time = 0;
    std::shared_ptr<X11KeymapWatch> m_keymapWatch;
    int m_xkbEventBase = -1;
    // The time of the last keymap change in the queue, and how many came in that millisecond.
    Time m_keymapChanged = 0;
    int m_keymapChangesThen = 0;
};
