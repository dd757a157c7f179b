#pragma once

// The window and message layer: child windows that live inside the process and are composed into one
// pixel surface per top-level window. A presenter shows that surface (headless: read it as an image;
// X11: one child window of the host's window). Nothing here ever ends the host's GUI loop.
//
// API summary
//   Window::CreateTopLevel(size, client)          a window with its own surface (the host's window, headless)
//   Window::Create(parent, rect, client, id)       a child window, visible, on top of its siblings
//   Window::CreatePopup(owner, screenRect, client) a top-level in front, belonging to a window (a drop-down)
//   Window::Destroy(window)                        destroys it and its children (each client gets OnDestroy)
//   window->Move(rect), SetTopOfSiblings(), SetBottomOfSiblings(), Show(bool)
//   window->Invalidate(rect or whole), UpdateRegion(); PaintPending() runs the paint cycle of every window
//   SetCapture / ReleaseCapture / GetCapture, SetFocus / GetFocus, SetTimer / KillTimer / PumpTimers
//   PostCommand / PumpMessages, TrackPopupMenu (a scripted choice, else the real menu of PopupMenuWindow.h,
//   which returns at once and posts the choice when it is made)
//   PressKey / ReleaseKey: a key from the keyboard or the host, to the focus that uses it
//   WindowScript: inject mouse and wheel; choose the next popup-menu item; capture an image

#include "platform/windows/WindowGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Window;

// Key-state flags of mouse messages.
inline constexpr uint32_t MK_LBUTTON = 0x0001;
inline constexpr uint32_t MK_RBUTTON = 0x0002;
inline constexpr uint32_t MK_SHIFT = 0x0004;
inline constexpr uint32_t MK_CONTROL = 0x0008;

// Virtual keys the panel code looks at.
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_SHIFT = 0x10;
inline constexpr uint32_t VK_CONTROL = 0x11;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_BACK = 0x08;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_PRIOR = 0x21;
inline constexpr uint32_t VK_NEXT = 0x22;
inline constexpr uint32_t VK_END = 0x23;
inline constexpr uint32_t VK_HOME = 0x24;
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_INSERT = 0x2D;
inline constexpr uint32_t VK_DELETE = 0x2E;

// Key-message flags: the key was down already (the keyboard's auto-repeat, or a host sending it again).
inline constexpr uint32_t KF_REPEAT = 0x4000;

// One wheel notch.
inline constexpr int32_t WHEEL_DELTA = 120;

// Whether a modifier key is held down now: Shift or Ctrl, as the message being handled carries them
// (its MK_ flags or the key message's state). Other keys answer false.
bool IsKeyDown(uint32_t key);

// The pixels a paint message may draw: the update region of the window, less what its visible children
// and the windows in front of it cover. Drawing outside it is dropped.
class WindowPaint
{
public:
    // The bounding box of the update region, in client coordinates.
    const KvRect& ClipBox() const { return m_clipBox; }
    bool Erase() const { return m_erase; }
    int BitsPerPixel() const { return 32; }
    // Copies w x h pixels (0x00RRGGBB, rows from the top, stride in pixels) to client (x, y).
    void Blit(const uint32_t* pixels, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
    void FillRect(const KvRect& rect, uint32_t rgb);

private:
    friend class Window;
    Window* m_window = nullptr;
    KvRect m_clipBox;
    bool m_erase = false;
    KvPoint m_surfaceOrigin;     // the client origin on the top-level surface
    std::vector<uint8_t> m_mask; // one byte per pixel of the clip box: 1 may be drawn
};

// What a window reports to the object that made it. Every handler has a do-nothing default.
class WindowClient
{
public:
    virtual ~WindowClient() = default;
    virtual void OnPaint(Window& /*window*/, WindowPaint& /*paint*/) {}
    virtual void OnLButtonDown(Window& /*window*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnLButtonUp(Window& /*window*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnMouseMove(Window& /*window*/, uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/) {}
    // The pointer moved on to another window, or out of the top-level.
    virtual void OnMouseLeave(Window& /*window*/) {}
    // Every button press, release and move, before the handler above: what a tooltip watches.
    enum class MouseEvent
    {
        kMove,
        kDown,
        kUp,
    };
    virtual void OnRelayMouse(Window& /*window*/, MouseEvent /*event*/, int32_t /*x*/, int32_t /*y*/) {}
    // A right click, at a screen point.
    virtual void OnContextMenu(Window& /*window*/, int32_t /*screenX*/, int32_t /*screenY*/) {}
    // Answers true when it used the wheel; otherwise the parent window gets it.
    virtual bool OnMouseWheel(Window& /*window*/, int32_t /*delta*/, bool /*horizontal*/, int32_t /*x*/,
                              int32_t /*y*/)
    {
        return false;
    }
    virtual void OnKeyDown(Window& /*window*/, uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
    virtual void OnKeyUp(Window& /*window*/, uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
    virtual void OnChar(Window& /*window*/, uint32_t /*key*/, uint32_t /*repeat*/, uint32_t /*flags*/) {}
    // Having the focus, whether the window is one the user types into (an edit, a list that opens by
    // keys): a click that focuses it gives its editor the keyboard.
    virtual bool TakesKeys(Window& /*window*/) { return false; }
    // Having the focus, whether it is one the user works with keys, typed or not (arrows, the space bar):
    // a click that focuses it gives its editor the keyboard, as typing does.
    virtual bool KeepsKeyboard(Window& window) { return TakesKeys(window); }
    // Having the focus, whether it uses a key-down of `key` (0: none) typing `character` (0: none), the
    // modifiers held as IsKeyDown answers them; asked before the key is sent. A key no window uses
    // belongs to the host.
    virtual bool TakesKey(Window& /*window*/, uint32_t /*key*/, uint32_t /*character*/) { return false; }
    // The clipboard's text, which this window asked for (Clipboard.h).
    virtual void OnPaste(Window& /*window*/, const std::wstring& /*text*/) {}
    virtual void OnCommand(Window& /*window*/, int32_t /*id*/) {}
    virtual void OnTimer(Window& /*window*/, uint32_t /*id*/) {}
    virtual void OnSetFocus(Window& /*window*/) {}
    virtual void OnKillFocus(Window& /*window*/) {}
    // The window goes away (its children went first); the client must drop its pointer.
    virtual void OnDestroy(Window& /*window*/) {}
};

class Window
{
public:
    static Window* CreateTopLevel(KvSize size, WindowClient* client);
    static Window* Create(Window* parent, const KvRect& rect, WindowClient* client, int32_t id);
    // A top-level at a screen rectangle that belongs to `owner`: a presenter of the owner's top-level
    // shows it over that window, and it goes when the owner is destroyed.
    static Window* CreatePopup(Window* owner, const KvRect& screenRect, WindowClient* client);
    // Children first, each client told; pending commands and timers of these windows are dropped.
    static void Destroy(Window* window);
    // Every window that exists now, top-levels and children (tests check that none is left behind).
    static size_t LiveCount();
    // The top-level windows that exist now, the most recently made (the frontmost) first.
    static std::vector<Window*> TopLevels();

    Window* Parent() const { return m_parent; }
    // The window a popup belongs to; null for every other window.
    Window* Owner() const { return m_owner; }
    Window* TopLevel();
    // Front first.
    const std::vector<Window*>& Children() const { return m_children; }
    WindowClient* Client() const { return m_client; }
    int32_t Id() const { return m_id; }

    // In the parent's client coordinates (screen coordinates for a top-level).
    const KvRect& Rect() const { return m_rect; }
    KvRect ClientRect() const { return m_rect.AtOrigin(); }
    void Move(const KvRect& rect);
    bool IsVisible() const { return m_visible; }
    void Show(bool visible);
    void SetTopOfSiblings();
    void SetBottomOfSiblings();
    // A window the mouse passes through (a tooltip): never the window at a point.
    void SetMouseTransparent(bool transparent) { m_mouseTransparent = transparent; }
    // The window of this one's tree (its top-level and the children) that has the keyboard focus
    // there; each top-level keeps its own, so the keys a real window receives go to its own focus.
    Window* FocusInTree();
    bool HasFocus() { return FocusInTree() == this; }

    KvPoint ClientToScreen(KvPoint p) const;
    KvPoint ScreenToClient(KvPoint p) const;
    // The deepest visible window at a client point of this one (this one when no child holds it).
    Window* WindowAt(int32_t x, int32_t y);

    void Invalidate(bool erase = false);
    void InvalidateRect(const KvRect& rect, bool erase = false);
    const std::vector<KvRect>& UpdateRegion() const { return m_update; }
    // Moves the pixels of the client area; the uncovered strip joins the update region.
    void ScrollBy(int32_t dx, int32_t dy);

    // The composed pixels of a top-level window (0x00RRGGBB, rows from the top).
    const std::vector<uint32_t>& Surface() const { return m_surface; }
    // Paints every window of this tree that has an update region, back to front.
    void PaintPending();
    uint64_t PaintCount() const { return m_paintCount; }

private:
    Window() = default;
    ~Window() = default;
    void PaintSelf();
    void PaintTree();
    // The area (client coordinates) paints again in this window and every visible child but `leaving`.
    void InvalidateBehind(const Window* leaving, const KvRect& rect);

    Window* m_parent = nullptr;
    Window* m_owner = nullptr;
    std::vector<Window*> m_children;
    WindowClient* m_client = nullptr;
    int32_t m_id = 0;
    KvRect m_rect;
    bool m_visible = true;
    bool m_erase = false;
    std::vector<KvRect> m_update;
    std::vector<uint32_t> m_surface;
    uint64_t m_paintCount = 0;
    bool m_destroying = false;
    bool m_mouseTransparent = false;
    Window* m_focus = nullptr; // of a top-level: the focus in its tree

    friend Window* SetFocus(Window* window);

    friend class WindowPaint;
};

// Process-wide window state, as the platform keeps it.
Window* SetCapture(Window* window);
void ReleaseCapture();
Window* GetCapture();
// The focus in the window's tree; answers the window that had it there. The old one gets
// OnKillFocus, the new one OnSetFocus. Null clears the focus of the tree focused last.
Window* SetFocus(Window* window);
// The focus of the tree that was given a focus last (the active window's).
Window* GetFocus();
// Whether the focus of `window`'s tree uses this key (WindowClient::TakesKey, TakesKeys), with Shift
// and Ctrl held as given.
bool FocusTakesKey(Window* window, uint32_t key, uint32_t character, bool shift, bool control);
bool FocusTakesKeys(Window* window);
bool FocusKeepsKeyboard(Window* window);

// Whose keys a window's tree has: an editor inside a host's window shares the keyboard with the host
// (a key no control uses is the host's); a window of its own (a dialog) has all its keys.
enum class KeyOwner
{
    kSharedWithHost,
    kOwnWindow,
};
// The one road of a key into the windows, from the X server or from the host (effEditKeyDown): a press
// goes to the focus of `window`'s tree only when it uses it (FocusTakesKey, asked with the first
// character unless Ctrl is held; an own window takes every key): its key-down (key 0: none), then each
// character typed, with KF_REPEAT when the key was down already. Shift and Ctrl are held as given while
// it is handled; posted commands are pumped after. Answers whether it was taken: a key not taken is the
// caller's to pass on.
bool PressKey(Window* window, uint32_t key, std::u32string_view characters, bool shift = false,
              bool control = false, bool repeat = false, KeyOwner owner = KeyOwner::kSharedWithHost);
// The release of a key whose press was taken, to the focus of the tree.
void ReleaseKey(Window* window, uint32_t key, bool shift = false, bool control = false);

// Timers fire from PumpTimers only: the host's GUI thread drives them (editor idle, X11 events).
// Due times are read from the millisecond clock; tests may give another (null restores it).
void SetTimerClock(uint32_t (*clock)());
void SetTimer(Window* window, uint32_t id, uint32_t elapseMs);
void KillTimer(Window* window, uint32_t id);
// Runs every timer whose time has come by nowMs (the millisecond clock); answers how many ran.
int PumpTimers(uint32_t nowMs);

// Commands reach their window on the next PumpMessages, as posted messages do.
void PostCommand(Window* window, int32_t id);
int PumpMessages();

// A plug-in lives in its host's GUI loop and must never end it: the request is logged and dropped.
void PostQuitMessage(int exitCode);
int QuitRequestsRefused();

// Popup menus.
inline constexpr uint32_t MF_STRING = 0x0000;
inline constexpr uint32_t MF_CHECKED = 0x0008;
inline constexpr uint32_t MF_POPUP = 0x0010;
inline constexpr uint32_t MF_MENUBARBREAK = 0x0020;
inline constexpr uint32_t MF_SEPARATOR = 0x0800;
inline constexpr uint32_t TPM_RIGHTBUTTON = 0x0002;
inline constexpr uint32_t TPM_RETURNCMD = 0x0100;

struct PopupMenu
{
    struct Entry
    {
        uint32_t flags = MF_STRING;
        int32_t id = 0;
        std::wstring text;
        std::shared_ptr<PopupMenu> submenu;
    };
    std::vector<Entry> entries;

    void AppendItem(uint32_t flags, int32_t id, const std::wstring& text)
    {
        entries.push_back({flags, id, text, {}});
    }
    void AppendSeparator() { entries.push_back({MF_SEPARATOR, 0, {}, {}}); }
    void AppendSubmenu(const std::shared_ptr<PopupMenu>& sub, const std::wstring& text)
    {
        entries.push_back({MF_POPUP, 0, text, sub});
    }
    // The first command entry with this text, searched through submenus; 0 when none.
    int32_t FindCommand(const std::wstring& text) const;
};

// Shows the menu at a screen point (ShowPopupMenu in PopupMenuWindow.h) and returns at once; the
// command chosen, now by a script or later by the user, is posted to the owner. Answers nonzero. With
// TPM_RETURNCMD only a queued scripted choice answers (0: dismissed, or no choice queued): a menu shown
// for real never holds its caller.
int32_t TrackPopupMenu(const PopupMenu& menu, uint32_t flags, int32_t x, int32_t y, Window* owner);

// The scripted test surface of the window layer.
namespace WindowScript
{
// Points are in the client coordinates of `window` (usually a top-level). The message goes to the window
// holding the capture, else to the deepest visible window at the point. Posted commands are pumped after
// each one. MK_SHIFT and MK_CONTROL in the flags are the modifier keys held down (IsKeyDown answers
// them while the message is handled).
void MouseDown(Window* window, int32_t x, int32_t y, uint32_t flags = MK_LBUTTON);
void MouseUp(Window* window, int32_t x, int32_t y, uint32_t flags = 0);
// A move over another window than the last one tells that one OnMouseLeave first.
void MouseMove(Window* window, int32_t x, int32_t y, uint32_t flags = 0);
// The pointer left the top-level window: the window it was over gets OnMouseLeave.
void MouseLeave();
// Press at `from`, move in `steps` even steps to `to`, release there; `modifiers` (MK_SHIFT, MK_CONTROL)
// are held throughout.
void Drag(Window* window, KvPoint from, KvPoint to, int steps = 4, uint32_t modifiers = 0);
void RightClick(Window* window, int32_t x, int32_t y);
// Wheel messages go to the window holding the capture (an open drop-down list), else to the window
// under the point; one it does not use climbs to its parent.
void Wheel(Window* window, int32_t x, int32_t y, int32_t delta, bool horizontal = false,
           uint32_t modifiers = 0);
// The next menu shown picks the command the chooser answers (0 dismisses). Choices queue up.
void ChooseNextMenuItem(std::function<int32_t(const PopupMenu&)> chooser);
void ChooseNextMenuItem(const std::wstring& text);
// The last menu shown, and how many menus have been shown.
const PopupMenu& LastMenu();
int MenusShown();
// For the menu tracker: records the menu as shown and takes the queued choice; false when none was
// queued.
bool TakeMenuChoice(const PopupMenu& menu, int32_t& chosen);
// Paints what is pending and answers the pixels of the window's area on its top-level surface.
struct Image
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows from the top
    uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
Image Capture(Window* window);
// Paints what is pending and answers a screen area as it shows: every visible top-level, popups
// included, drawn back to front; black where none is.
Image CaptureScreen(const KvRect& area);
} // namespace WindowScript
