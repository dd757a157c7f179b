#pragma once

#include "gui/VisualObject.h"
#include "platform/windows/Window.h"

// A visual object that is also a child window: the root view, scrolling frames and window controls. The
// window exists only while the object is shown; everything that needs it checks first. A window paints
// its update region in 128 x 128 tiles drawn off screen into one bitmap that all windows share.
class CWndOb : public CVisualOb, public WindowClient
{
public:
    static constexpr int32_t kTileSize = 128;

    explicit CWndOb(VisualOwner* owner = nullptr);
    ~CWndOb() override;

    Window* GetWindow() const { return m_window; }
    // Makes the window as a child of `parent` at `rect` (parent client coordinates).
    bool CreateWindowIn(Window* parent, const CRect& rect, int32_t id);
    void DestroyWindow();

    virtual CPoint ApplyPendingScroll() { return {}; }
    void FocusWindow();

    CPoint GetScrollOffset() const override { return {}; }
    CPoint ToScreen(int32_t x, int32_t y) const override;
    void SetCapture() override;
    void Invalidate(bool erase) override;
    void InvalidateRect(const CRect& rect) override;
    void Paint(CDC& /*dc*/) override {}
    void OnBroughtToFront() override;
    void OnSentToBack() override;
    void SetFocus() override;
    void MoveChildrenBy(int32_t dx, int32_t dy) override;
    void Hide() override;
    void SetRect(const CRect& rect) override;
    CRect GetClientRect() const override;

    // The body of a paint message: children painted tile by tile, in logical coordinates that are the
    // client coordinates plus `scroll`.
    void PaintTiled(WindowPaint& paint, CPoint scroll = {});
    void PaintTiledFilled(WindowPaint& paint, CPoint scroll = {});

    // Dispatch from window messages; points in client coordinates.
    void DispatchMouseMove(uint32_t flags, int32_t x, int32_t y);
    void DispatchLButtonUp(uint32_t flags, int32_t x, int32_t y);
    void DispatchContextMenu(int32_t screenX, int32_t screenY, int32_t x, int32_t y);
    void ReleaseCaptured();
    void KeyDownToFocus(uint32_t key, uint32_t repeat, uint32_t flags);
    // Runs a right-click menu command at the remembered click point.
    void RunMenuCommand(int32_t commandId);

    // Tooltips; points in client coordinates. Long captions wrap at this width.
    static constexpr int32_t kToolTipMaxWidth = 128;
    // The object whose caption is the tooltip at (x, y): the hit object when it has flag 0x4000 and
    // the point lies inside it, else null. toolRect gets the tool's rectangle: the object's client
    // rectangle when it has a window of its own, else its rectangle in this window.
    CVisualOb* ToolHitTest(int32_t x, int32_t y, CRect* toolRect);
    // False (not handled) outside the client rectangle; otherwise text is the hit object's caption
    // when it has flag 0x4000, else empty.
    bool OnToolTipNeedText(int32_t x, int32_t y, std::wstring& text);
    // The pointer resting this long on an object with a tooltip shows it.
    static constexpr uint32_t kToolTipDelayMs = 500;
    static constexpr uint32_t kToolTipTimerId = 0x7454;
    // The window's mouse messages show a tooltip over objects flagged 0x4000: after the delay in one
    // place of the same object, until the pointer moves to another object or leaves, or a button is
    // pressed.
    void EnableToolTips() { m_toolTips = true; }
    bool ToolTipsEnabled() const { return m_toolTips; }
    void OnRelayMouse(Window& window, MouseEvent event, int32_t x, int32_t y) override;
    void OnMouseLeave(Window& window) override;
    void OnTimer(Window& window, uint32_t id) override;

    // Messages, handled as the panel's root window does.
    void OnPaint(Window& window, WindowPaint& paint) override;
    void OnLButtonDown(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnLButtonUp(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnMouseMove(Window& window, uint32_t flags, int32_t x, int32_t y) override;
    void OnContextMenu(Window& window, int32_t screenX, int32_t screenY) override;
    void OnKeyDown(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    void OnChar(Window& window, uint32_t key, uint32_t repeat, uint32_t flags) override;
    // The focused object of the tree answers (this object when none or itself is focused).
    bool TakesKeys(Window& window) override;
    bool KeepsKeyboard(Window& window) override;
    bool TakesKey(Window& window, uint32_t key, uint32_t character) override;
    void OnCommand(Window& window, int32_t id) override;
    void OnDestroy(Window& window) override;

    // The shared tile while any window object lives.
    static CBitmap* SharedTile();
    static int LiveWindowObjects();

private:
    void PaintTiles(WindowPaint& paint, CPoint scroll, bool fill);
    void EndToolTip();
    Window* m_window = nullptr;
    bool m_toolTips = false;
};
