/*
 * Joins a tree of visual objects to one platform window. Window messages arrive in client
 * coordinates, are turned into a target object and a point of its own, and end in that object's
 * Handle method; painting draws the children into an off-screen tile and copies it to the window.
 * The tile with its count and the one tooltip record are shared by all window objects. A
 * right-click works in two steps: DispatchContextMenu remembers the target and shows the menu, and
 * RunMenuCommand later uses that target when the command arrives through OnCommand.
 */
#include "gui/WndOb.h"

#include "gui/ContextMenuBuilder.h"
#include "gui/ToolTip.h"

#include <mutex>

namespace
{
// Painting runs on the GUI thread only, but hosts may construct plug-ins (and so their root views) on
// several threads at once: the count is kept under a lock.
struct SharedPaint
{
    std::mutex lock;
    // Counts constructed CWndOb objects, whether or not they have a window; the tile exists while
    // this is above zero.
    int live = 0;
    CBitmap* tile = nullptr;
};

// Built on the first call; the language guarantees a single construction even when several threads
// make that call together.
SharedPaint& Shared()
{
    static SharedPaint shared;
    return shared;
}

CRect ToCRect(const KvRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

KvRect ToKvRect(const CRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}
} // namespace

CWndOb::CWndOb(VisualOwner* owner) : CVisualOb(owner)
{
    SharedPaint& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    // The test sees the count before this object is added: the first object reads 0 and makes the
    // tile, a second reads 1 and shares it.
    if (s.live++ == 0)
    {
        s.tile = new CBitmap;
        s.tile->CreateDIBSection(kTileSize, kTileSize);
    }
}

CWndOb::~CWndOb()
{
    // The process-wide tooltip record may name this object as its owner and must not outlive it.
    EndToolTip();
    DestroyWindow();
    SharedPaint& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (--s.live == 0)
    {
        delete s.tile;
        s.tile = nullptr;
    }
}

// Reads the pointer without the lock. A caller that is itself a live window object keeps the count
// above zero, so the tile can't be deleted while it paints. Null when no window object lives.
CBitmap* CWndOb::SharedTile()
{
    return Shared().tile;
}

int CWndOb::LiveWindowObjects()
{
    std::lock_guard<std::mutex> hold(Shared().lock);
    return Shared().live;
}

// An earlier window is destroyed first, so the object never holds two. With a null parent the
// object ends up without a window and the result is false.
bool CWndOb::CreateWindowIn(Window* parent, const CRect& rect, int32_t id)
{
    DestroyWindow();
    m_window = parent ? Window::Create(parent, ToKvRect(rect), this, id) : nullptr;
    return m_window != nullptr;
}

void CWndOb::DestroyWindow()
{
    // Must come before m_window is cleared, because EndToolTip needs the window to stop its timer.
    EndToolTip();
    if (m_window)
    {
        Window* w = m_window;
        // Cleared before the destruction, so code reached from Window::Destroy already finds no
        // window, and OnDestroy has nothing left to forget.
        m_window = nullptr;
        Window::Destroy(w);
    }
}

// Covers a window that goes by another way than DestroyWindow: the pointer is dropped so that it
// is neither used nor destroyed again. The comparison leaves a different, newer window alone.
void CWndOb::OnDestroy(Window& window)
{
    if (m_window == &window)
        m_window = nullptr;
}

// The focus test avoids asking for a focus the window already has, so SetFocus can be called
// repeatedly.
void CWndOb::FocusWindow()
{
    if (m_window && !m_window->HasFocus())
        ::SetFocus(m_window);
}

// Takes a logical point, which includes the scroll offset. With the client origin at screen (300,
// 200) and a scroll of (0, 50), the point (10, 60) becomes (310, 210). Without a window the point
// comes back unchanged.
CPoint CWndOb::ToScreen(int32_t x, int32_t y) const
{
    if (m_window == nullptr)
        return {x, y};
    const KvPoint origin = m_window->ClientToScreen({0, 0});
    const CPoint scroll = GetScrollOffset();
    return {x + origin.x - scroll.x, y + origin.y - scroll.y};
}

// Two captures are needed: the window's brings in mouse messages from outside its area, and the
// tree's makes the Dispatch methods choose this object over the one under the pointer.
void CWndOb::SetCapture()
{
    if (m_window)
        ::SetCapture(m_window);
    CVisualOb::SetCapture();
}

void CWndOb::Invalidate(bool erase)
{
    if (m_window)
        m_window->Invalidate(erase);
}

void CWndOb::InvalidateRect(const CRect& rect)
{
    if (!IsVisible() || m_window == nullptr)
        return;
    const CPoint scroll = GetScrollOffset();
    CRect r = rect;
    // From logical to client coordinates: with a scroll of (0, 100), a top of 150 becomes 50.
    r.OffsetRect(-scroll.x, -scroll.y);
    m_window->InvalidateRect(ToKvRect(r));
}

void CWndOb::OnBroughtToFront()
{
    if (m_window)
        m_window->SetTopOfSiblings();
}

void CWndOb::OnSentToBack()
{
    if (m_window)
        m_window->SetBottomOfSiblings();
}

void CWndOb::SetFocus()
{
    CVisualOb::SetFocus();
    FocusWindow();
}

// Moving the window carries its whole client area along, so the children keep their coordinates
// and need no visit.
void CWndOb::MoveChildrenBy(int32_t dx, int32_t dy)
{
    if (m_window == nullptr)
        return;
    m_window->Move(m_window->Rect().Offset(dx, dy));
}

// The window is destroyed, not just hidden, so showing the object again means creating a new one.
void CWndOb::Hide()
{
    CVisualOb::Hide();
    DestroyWindow();
}

void CWndOb::SetRect(const CRect& rect)
{
    CVisualOb::SetRect(rect);
    if (m_window == nullptr)
        return;
    // A top-level window of our own (a headless editor) keeps its place; only its size follows.
    if (m_window->Parent() == nullptr)
    {
        const KvRect now = m_window->Rect();
        // A window at (100, 50) given a rectangle 300 wide and 200 high becomes (100, 50) to (400,
        // 250); the position in `rect` is ignored.
        m_window->Move({now.left, now.top, now.left + rect.Width(), now.top + rect.Height()});
    }
    else
    {
        m_window->Move(ToKvRect(GetRectInHostWindow()));
    }
    if (HasFlags(kVisRepaintOnSize))
        m_window->Invalidate(true);
}

CRect CWndOb::GetClientRect() const
{
    if (m_window)
        return ToCRect(m_window->ClientRect());
    return CVisualOb::GetClientRect();
}

// ------------------------------------------------------------------------------------ painting

void CWndOb::PaintTiled(WindowPaint& paint, CPoint scroll)
{
    PaintTiles(paint, scroll, false);
}

void CWndOb::PaintTiledFilled(WindowPaint& paint, CPoint scroll)
{
    PaintTiles(paint, scroll, true);
}

// Walks the clip box in steps of one tile. For each tile the children are drawn into the shared
// bitmap, then the used part is copied to the window. Coordinates are logical inside the loop and
// go back to client coordinates only for the copy.
void CWndOb::PaintTiles(WindowPaint& paint, CPoint scroll, bool fill)
{
    CBitmap* tile = SharedTile();
    if (tile == nullptr || tile->IsNull())
        return;
    CRect clip = ToCRect(paint.ClipBox());
    // The clip box arrives in client coordinates, while the children paint in logical ones.
    clip.OffsetRect(scroll.x, scroll.y);
    CDC memory;
    memory.CreateCompatibleDC();
    CBitmap* before = memory.SelectObject(tile);
    // Tiles start on multiples of 4 so that repeated partial repaints of one place draw the same way.
    const int32_t y0 = clip.top & ~3;
    // Clearing the two low bits rounds down, for negative values too: 13 becomes 12 and -5 becomes
    // -8.
    const int32_t x0 = clip.left & ~3;
    for (int32_t y = y0; y < clip.bottom; y += kTileSize)
    {
        for (int32_t x = x0; x < clip.right; x += kTileSize)
        {
            // The tile still holds what was last drawn in it, perhaps by another window. Filling
            // gives known pixels where no child paints; without it the children have to cover the
            // area themselves.
            if (fill)
                tile->Fill(0);
            // Shifts the drawing so that logical point (x, y) lands on the tile's pixel (0, 0).
            // The old origin is put back after the copy, or the shifts would add up from tile to
            // tile.
            const CPoint origin = memory.OffsetViewportOrg(-x, -y);
            // The last tile in a row may be narrower: with a start of 12 and a clip right of 300,
            // tiles begin at 12, 140 and 268, and the last is 32 wide.
            const int32_t w = std::min(clip.right - x, kTileSize);
            const int32_t h = std::min(clip.bottom - y, kTileSize);
            // The previous tile's clip must go first; intersecting with it would leave nothing to
            // draw in the next tile.
            memory.SelectClipRgn(nullptr);
            memory.IntersectClipRect(std::max(clip.left, x), std::max(clip.top, y), x + w, y + h);
            PaintChildren(memory);
            paint.Blit(tile->Pixels(), kTileSize, x - scroll.x, y - scroll.y, w, h);
            memory.SetViewportOrg(origin.x, origin.y);
        }
    }
    // Takes the shared tile out of this device context before the context is destroyed at the end
    // of the method.
    memory.SelectObject(before);
}

// ------------------------------------------------------------------------------------ dispatch

void CWndOb::DispatchMouseMove(uint32_t flags, int32_t x, int32_t y)
{
    // A captured object gets the moves wherever the pointer is, as a drag needs; the hit test
    // decides only when nothing is captured.
    CVisualOb* target = GetCapture();
    if (target == nullptr)
        target = HitTest(x, y);
    if (target == nullptr)
        return;
    const CPoint scroll = GetScrollOffset();
    const CPoint p = MapPointTo(target, {x + scroll.x, y + scroll.y});
    target->HandleMouseMove(flags, p.x, p.y);
}

// Routed like a move, so that a release reaches the object holding the capture even when the
// pointer has left it.
void CWndOb::DispatchLButtonUp(uint32_t flags, int32_t x, int32_t y)
{
    CVisualOb* target = GetCapture();
    if (target == nullptr)
        target = HitTest(x, y);
    if (target == nullptr)
        return;
    const CPoint scroll = GetScrollOffset();
    const CPoint p = MapPointTo(target, {x + scroll.x, y + scroll.y});
    target->HandleLButtonUp(flags, p.x, p.y);
}

void CWndOb::DispatchContextMenu(int32_t screenX, int32_t screenY, int32_t x, int32_t y)
{
    CVisualOb* target = HitTest(x, y);
    // Stored even when null, so that a click on nothing also forgets the target of an earlier
    // menu.
    ContextTarget() = target;
    if (target == nullptr)
        return;
    // Sent from the object actually hit, before the climb below may replace it by a parent.
    target->NotifyParentClicked(0);
    while (target->HasFlags(kVisRightClickToParent) && target->GetParent())
        target = target->GetParent();
    // Remembered again after the climb: the command must be mapped to the object that adds the
    // menu entries.
    ContextTarget() = target;
    const CPoint p = MapPointTo(target, {x, y});
    ContextMenuBuilder& builder = ContextMenuBuilder::Instance();
    // The builder is one shared instance and may still hold the entries of the previous menu.
    builder.Clear();
    builder.SetViewType(GetViewType());
    target->AddContextMenuItems(builder, p.x, p.y);
    builder.Show(screenX, screenY, GetMenuWindow() ? GetMenuWindow() : m_window);
}

// Ends a drag without a real release: the captured object gets a button-up with no flags at its
// own point (0, 0) and runs its usual handling.
void CWndOb::ReleaseCaptured()
{
    if (CVisualOb* captured = GetCapture())
        captured->HandleLButtonUp(0, 0, 0);
}

void CWndOb::KeyDownToFocus(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb* focused = FocusedInTree();
    (focused ? focused : this)->HandleKeyDown(key, repeat, flags);
}

void CWndOb::RunMenuCommand(int32_t commandId)
{
    CVisualOb* target = ContextTarget();
    if (target == nullptr)
        return;
    const CPoint p = MapPointTo(target, PointerPoint());
    ContextMenuBuilder& builder = ContextMenuBuilder::Instance();
    // Ids in this range are positions: the first id plus 2 invokes item 2. Any other id is looked
    // up with FindCommand first.
    if (commandId >= ContextMenuBuilder::kFirstSequentialId &&
        commandId <= ContextMenuBuilder::kLastSequentialId)
        builder.InvokeItem(commandId - ContextMenuBuilder::kFirstSequentialId, p.x, p.y);
    else
        builder.InvokeFixedIdItem(builder.FindCommand(commandId), p.x, p.y);
    // Forgotten after use, so a further command without a new right-click does nothing.
    ContextTarget() = nullptr;
}

// ------------------------------------------------------------------------------------ messages

void CWndOb::OnPaint(Window& /*window*/, WindowPaint& paint)
{
    PaintTiled(paint, GetScrollOffset());
}

// Unlike moves and releases, a press goes to the object under the pointer without regard to a
// capture.
void CWndOb::OnLButtonDown(Window& /*window*/, uint32_t flags, int32_t x, int32_t y)
{
    CVisualOb* hit = HitTest(x, y);
    if (hit == nullptr)
        return;
    const CPoint p = MapPointTo(hit, {x, y});
    hit->HandleLButtonDown(flags, p.x, p.y);
}

void CWndOb::OnLButtonUp(Window& /*window*/, uint32_t flags, int32_t x, int32_t y)
{
    DispatchLButtonUp(flags, x, y);
}

void CWndOb::OnMouseMove(Window& /*window*/, uint32_t flags, int32_t x, int32_t y)
{
    DispatchMouseMove(flags, x, y);
}

void CWndOb::OnContextMenu(Window& window, int32_t screenX, int32_t screenY)
{
    // A right-click during a drag would pull the menu's target from under it.
    if (GetCapture() != nullptr)
        return;
    const KvPoint p = window.ScreenToClient({screenX, screenY});
    // Kept for RunMenuCommand, which reports where the menu was opened and not where the pointer
    // is when an entry is chosen.
    PointerPoint() = {p.x, p.y};
    DispatchContextMenu(screenX, screenY, p.x, p.y);
}

void CWndOb::OnKeyDown(Window& /*window*/, uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb* focused = FocusedInTree();
    (focused && focused != this ? focused : this)->HandleKeyDown(key, repeat, flags);
}

void CWndOb::OnKeyUp(Window& /*window*/, uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb* focused = FocusedInTree();
    (focused && focused != this ? focused : this)->HandleKeyUp(key, repeat, flags);
}

void CWndOb::OnChar(Window& /*window*/, uint32_t key, uint32_t repeat, uint32_t flags)
{
    // Unlike key-down and key-up, a character has no fallback: it is dropped when nothing or this
    // object itself is focused.
    CVisualOb* focused = FocusedInTree();
    if (focused && focused != this)
        focused->HandleChar(key, repeat, flags);
}

bool CWndOb::TakesKeys(Window& /*window*/)
{
    const CVisualOb* focused = FocusedInTree();
    return (focused ? focused : this)->WantsKeys();
}

bool CWndOb::KeepsKeyboard(Window& /*window*/)
{
    const CVisualOb* focused = FocusedInTree();
    return (focused ? focused : this)->KeepsKeys();
}

bool CWndOb::TakesKey(Window& /*window*/, uint32_t key, uint32_t character)
{
    const CVisualOb* focused = FocusedInTree();
    return (focused ? focused : this)->WantsKey(key, character);
}

void CWndOb::OnCommand(Window& /*window*/, int32_t id)
{
    if (ContextMenuBuilder::IsMenuCommand(id))
        RunMenuCommand(id);
}

CVisualOb* CWndOb::ToolHitTest(int32_t x, int32_t y, CRect* toolRect)
{
    CVisualOb* hit = HitTest(x, y);
    if (hit == nullptr || !hit->HasFlags(kVisTooltip))
        return nullptr;
    // The object's rectangle is rebuilt in this window's coordinates: a corner mapped to (40, 20)
    // and a size of 30 x 10 give (40, 20) to (70, 30).
    const CPoint origin = hit->MapPointTo(this, {0, 0});
    const CSize size = hit->GetRect().Size();
    const CRect inWindow{origin.x, origin.y, origin.x + size.cx, origin.y + size.cy};
    if (!inWindow.PtInRect({x, y}))
        return nullptr;
    if (toolRect)
    {
        const auto* window = dynamic_cast<CWndOb*>(hit);
        *toolRect = window && window->GetWindow() ? hit->GetClientRect() : inWindow;
    }
    return hit;
}

namespace
{
// The object a tooltip waits for or shows, and the window object that watches it (one in the process).
struct ToolTipState
{
    // Null when no tooltip is waiting or shown.
    CWndOb* owner = nullptr;
    // Only compared, never followed, because the object may be gone by the time the timer fires.
    CVisualOb* tool = nullptr;
    KvPoint point;
};

ToolTipState& Tip()
{
    static ToolTipState tip;
    return tip;
}
} // namespace

// Ends both stages, the wait and the shown tip. Only the owner gets past the test, so a window
// being destroyed can't take away another window's tooltip.
void CWndOb::EndToolTip()
{
    ToolTipState& tip = Tip();
    if (tip.owner != this)
        return;
    tip = {};
    if (m_window)
        ::KillTimer(m_window, kToolTipTimerId);
    ToolTipWindow::Instance().Hide();
}

void CWndOb::OnRelayMouse(Window& /*window*/, MouseEvent event, int32_t x, int32_t y)
{
    if (!m_toolTips || m_window == nullptr)
        return;
    ToolTipState& tip = Tip();
    // An event other than a move yields no tool, which makes a button press end the tooltip below.
    CVisualOb* tool = event == MouseEvent::kMove ? ToolHitTest(x, y, nullptr) : nullptr;
    if (tip.owner == this && tip.tool == tool && tool != nullptr)
    {
        // Resting restarts the wait while no tip shows; a shown tip stays where it is.
        if (ToolTipWindow::Instance().GetWindow() == nullptr)
        {
            tip.point = {x, y};
            ::SetTimer(m_window, kToolTipTimerId, kToolTipDelayMs);
        }
        return;
    }
    // The owner may be another window object; its own EndToolTip stops the timer on the right
    // window.
    if (tip.owner != nullptr)
        tip.owner->EndToolTip();
    if (tool == nullptr)
        return;
    tip = {this, tool, {x, y}};
    ::SetTimer(m_window, kToolTipTimerId, kToolTipDelayMs);
}

void CWndOb::OnMouseLeave(Window& /*window*/)
{
    EndToolTip();
}

void CWndOb::OnTimer(Window& window, uint32_t id)
{
    if (id != kToolTipTimerId)
        return;
    ::KillTimer(&window, kToolTipTimerId);
    ToolTipState& tip = Tip();
    // Another window object may have taken over the tooltip since this timer was set.
    if (tip.owner != this)
        return;
    // When a check below fails, the record stays, and the next move over the same object starts
    // the wait anew.
    std::wstring text;
    // The object may have gone or moved while the pointer rested: ask again at the point.
    if (!OnToolTipNeedText(tip.point.x, tip.point.y, text) || text.empty() ||
        ToolHitTest(tip.point.x, tip.point.y, nullptr) != tip.tool)
        return;
    // The tip is placed in the top-level window, so the point goes through screen coordinates from
    // one client area to the other.
    Window* top = window.TopLevel();
    const KvPoint at = top->ScreenToClient(window.ClientToScreen(tip.point));
    ToolTipWindow::Instance().Show(top, at, text, kToolTipMaxWidth);
}

bool CWndOb::OnToolTipNeedText(int32_t x, int32_t y, std::wstring& text)
{
    text.clear();
    if (!GetClientRect().PtInRect({x, y}))
        return false;
    CVisualOb* hit = HitTest(x, y);
    if (hit && hit->HasFlags(kVisTooltip))
        text = hit->GetCaption();
    return true;
}
