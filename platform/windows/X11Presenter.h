#pragma once

#include "platform/windows/WindowGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CDialog;
class PopupMenuTracker;
class Window;

// Shows a top-level window of the window layer somewhere real and feeds back what happens there.
class WindowPresenter
{
public:
    virtual ~WindowPresenter() = default;
    // Turns pending events of the real window into the layer's messages, paints, and shows the result.
    virtual void Pump() = 0;
};

// One X11 child window of the host's window `parentXid`, on a display connection of its own, showing
// `top`'s surface. `owner` names the plug-in instance whose editor it is: the messages its input raises
// and the dialogs it opens belong to that instance and are kept above this window (MessageWindow.h).
// Null when no display can be opened (or the build has no X11).
std::unique_ptr<WindowPresenter> CreateX11Presenter(uintptr_t parentXid, Window* top,
                                                    const void* owner = nullptr);

// What one X11 key event becomes: the virtual key of its key-down and key-up messages and the
// characters of its character messages (none: no message is sent). Printable keys carry their
// characters, letters and digits also their virtual key; caret and page keys, Insert and Delete (also
// on the keypad) only a virtual key; Tab, Enter, Backspace and Escape both. An input method's commit
// may carry several characters and no key.
struct X11KeyTranslation
{
    uint32_t virtualKey = 0;
    std::u32string characters;
};
// `keysym` (0: none) and the UTF-8 text the lookup gave for the event.
X11KeyTranslation TranslateX11Key(unsigned long keysym, const char* text, int length);
// The Unicode character a keysym types (legacy keysyms of every script, keypad digits, keysyms
// 0x01000000 and up); 0 for keys that type none.
uint32_t X11KeysymToUnicode(unsigned long keysym);

// Keys are read with the keymap of their press, also when a typing tool mapped the key back before the
// host's next idle call. Returns once the editors have taken in every keymap change the server made before
// the call; false when no editor is open (tests).
bool SettleX11Keymaps();

// The MK_ flags of a mouse message from the state bits of an X11 event (Shift, Control, the left and
// right buttons); Button1 and Button3 are named here as the buttons, other bits are left out.
uint32_t TranslateX11State(unsigned int state);

// Menus and drop-down lists of a presented editor stay inside the screen's work area (_NET_WORKAREA,
// when the window manager sets it), else the screen.

// While an editor is presented, its popups (Window::CreatePopup: an open drop-down list, the levels of
// an open popup menu) show as override-redirect windows at their places, and the editor's window grabs
// pointer and keyboard while one is open, so that every press, wheel turn and key, on the popup or
// anywhere else, reaches the layer in the editor's coordinates (and so the window holding the capture,
// or the open menu). Nothing of it waits: each round of the host's idle call handles what came.

// While an editor is presented, a dialog opens as a top-level X11 window of its own, centred over the
// editor of the instance it belongs to (else the editor that last took input), titled with that
// instance's name and its caption ("Name: Caption"), and transient for the host's top-level window that
// holds that editor (the first ancestor the window manager manages; kept above every window while none
// does). That top-level is looked up again whenever a window on the way there moves into another, goes,
// shows or hides, so a host that moves the editor's window after opening it keeps the dialog. Closing the
// window cancels the dialog. A dialog runs in the editors' rounds (each host idle call) and holds
// nothing; its editor only repaints while it shows, and a click there brings the dialog to the front with
// the keyboard, as asking for it again does (CDialog::Open). The same holds for the file dialog program
// of the editor's instance: attached to that top-level, its window is placed over the editor once it
// shows and raised by a click into the editor. The hook runs once per round of a dialog with the dialog
// and its X11 window id, after the window has been drawn; null removes it.
void SetX11ModalRoundHook(std::function<void(CDialog&, uintptr_t)> hook);

// While an editor is presented, a popup menu of it stays open across the host's idle calls (above).
// The hook runs once per round of the editor's presenter while its menu is open, after the menu was
// drawn; null removes it.
void SetX11MenuRoundHook(std::function<void(PopupMenuTracker&)> hook);

// Real child windows inside a presented window, for foreign code that draws itself (a hosted plug-in's
// own editor). Rectangles are in the top-level window's client coordinates.
class NativeChildHost
{
public:
    virtual ~NativeChildHost() = default;
    // A mapped child window, known to the server when this returns; its id (an X11 window id), 0 when
    // none could be made.
    virtual uintptr_t CreateNativeChild(const KvRect& rect) = 0;
    virtual void MoveNativeChild(uintptr_t id, const KvRect& rect) = 0;
    // Moves and sizes a window foreign code made directly inside one of this host's children, to a
    // rectangle in that child's coordinates; any other window is left alone.
    virtual void MoveForeignWindow(uintptr_t child, uintptr_t window, const KvRect& rect) = 0;
    // Only ids this host made are destroyed.
    virtual void DestroyNativeChild(uintptr_t id) = 0;
};

// The host of the presenter that shows the top-level window `top`; null while none does (headless).
NativeChildHost* NativeChildHostOf(Window* top);
