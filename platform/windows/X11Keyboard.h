#pragma once
// The keyboard of one presented X11 window: which keys its controls take and which go on to the host,
// and where the X focus goes while the user types into the panel. Include it after Xlib, once Xlib's
// Window has been renamed and the name given back (X11Presenter.cpp): X11 windows are XIDs here.

#include <X11/Xlib.h>

#include <chrono>
#include <set>

class Window;
class X11TextInput;

// What the keyboard asks of the presenter that shows its window.
class X11KeyboardSite
{
public:
    virtual ~X11KeyboardSite() = default;
    // The host's top-level window that holds the editor; 0 while none does.
    virtual XID HostTopLevel() = 0;
    // Whether the window holds the editor's window.
    virtual bool IsAncestor(XID window) = 0;
    // The editor's window was destroyed with the host's.
    virtual bool Gone() const = 0;
};

class X11Keyboard
{
public:
    // `ownWindow`: a window of the plug-in's own (a dialog), which has all its keys; an editor shares
    // the keyboard with the host that holds it.
    X11Keyboard(Display* display, XID window, Window* top, bool ownWindow, X11TextInput& textInput,
                X11KeyboardSite& site);
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // An input event of the window came at that time.
    void NoteInput(Time time) { m_eventTime = time; }
    // Of the last key, which a paste asks with.
    Time KeyTime() const { return m_keyTime; }

    // A left press, after the layer has handled it, and its release.
    void LeftPressed(const XButtonEvent& e);
    void LeftReleased(const XButtonEvent& e);
    void LostFocus(const XFocusChangeEvent& e);
    // The pointer really left the window (no grab's crossing).
    void PointerLeft(const XCrossingEvent& e);
    // A key press or release of the window.
    void Key(const XEvent& e);
    // Once a round: a press in the host's window beside the editor ends the typing.
    void Round();
    // The editor closes: the keyboard goes back where it was before the typing.
    void Close();

private:
    void FollowTypingFocus(Time time, bool press, bool beside = false);
    bool QueryPointer(int& x, int& y, unsigned& state) const;
    bool OverEditor(int x, int y) const;
    bool TakeBackFromHost();
    XID OutermostOf(XID window);
    bool PressedBesideFocus(int x, int y);
    void GiveKeyboardBack(Time time);
    void EndTyping();
    bool UsesKey(const XKeyEvent& event);
    bool RepeatFollows(const XKeyEvent& release);
    void ForwardKey(const XEvent& e);
    bool HasOpenPopup() const;

    Display* m_display;
    XID m_window;
    Window* m_top;
    bool m_ownWindow;
    X11TextInput& m_textInput;
    X11KeyboardSite& m_site;
    Time m_keyTime = CurrentTime;   // of the last key, which a paste asks with
    Time m_eventTime = CurrentTime; // of the last input event of this window
    // Taken by a click into a control the user types into; the window that had it before gets it back.
    bool m_keyboardTaken = false;
    XID m_focusBefore = 0;
    bool m_pointerRootBefore = false;
    std::chrono::steady_clock::time_point m_takenAt;
    static constexpr int kMostTakenBack = 3;
    int m_takenBack = 0;
    bool m_takenAtServerTime = false;   // taken again at the server's time (TakeBackFromHost)
    bool m_giveBackAtRelease = false;   // a press outside ended the typing: the keyboard goes back at release
    std::set<unsigned> m_forwardedKeys; // pressed keys handed to the host: their releases follow
    std::set<unsigned> m_keysDown;      // keys pressed and not yet released: a press of one is a repeat
    bool m_detectableRepeat = false;    // the server sends no release before a repeat
};
