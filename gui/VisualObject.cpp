/*
 * Keeps trees of drawable objects and routes painting, mouse input, focus and layout through them.
 * Each m_children list runs from front to back: HitTest walks it forwards and PaintChildren
 * backwards, so the object drawn on top is also hit first. Clicks, rect changes and menu commands
 * climb through the parents. Focus is held in the root of each tree, while mouse capture, the last
 * press time and the drag pointer are shared by the process. Groups place children in rows and
 * columns: Measure collects the sizes, then SetRect hands out cells from them.
 */
#include "gui/VisualObject.h"

#include "gui/ContextMenuBuilder.h"
#include "gui/WndOb.h"
#include "platform/win32/Clocks.h"
#include "platform/windows/Window.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace
{
// captured and contextTarget are not owned; the destructor of CVisualOb clears them when they name
// the dying object.
struct VisualState
{
    CVisualOb* captured = nullptr;
    CVisualOb* contextTarget = nullptr;
    uint32_t lastPress = 0;
    CPoint pointer;
    bool moved = false;
    uint32_t (*clock)() = nullptr;
};

VisualState& Globals()
{
    static VisualState state;
    return state;
}

// Focus and key listeners live in each tree; these only answer the static queries. Instances made
// and closed on several threads at once each touch them, so they are atomic.
std::atomic<CVisualOb*> g_lastFocusRoot{nullptr};
std::atomic<CVisualOb*> g_lastListener{nullptr};
// Counted up before use, so the first stamp is 1 and 0 can mean that an object does not listen.
std::atomic<uint64_t> g_listenerStamps{0};
} // namespace

// ------------------------------------------------------------------------------------ process-wide state

CVisualOb* CVisualOb::GetCapture()
{
    return Globals().captured;
}

void CVisualOb::ReleaseCapture()
{
    Globals().captured = nullptr;
    ::ReleaseCapture();
}

CVisualOb* CVisualOb::GetFocused()
{
    CVisualOb* root = g_lastFocusRoot.load();
    return root != nullptr ? root->m_treeFocus : nullptr;
}

CVisualOb* CVisualOb::GetKeyListener()
{
    return g_lastListener.load();
}

// The highest stamp marks the latest listener. Passing null clears only the stamp of the last one
// set, so a listener set earlier keeps its smaller stamp and KeyListenerInTree finds it again:
// with A stamped 1 and B stamped 2, clearing B makes A the listener of their tree.
void CVisualOb::SetKeyListener(CVisualOb* listener)
{
    CVisualOb* before = g_lastListener.exchange(listener);
    if (listener != nullptr)
        listener->m_listenerStamp = ++g_listenerStamps;
    else if (before != nullptr)
        before->m_listenerStamp = 0;
}

CVisualOb* CVisualOb::Root() const
{
    const CVisualOb* o = this;
    while (o->m_parent)
        o = o->m_parent;
    return const_cast<CVisualOb*>(o);
}

CVisualOb* CVisualOb::FocusedInTree() const
{
    return Root()->m_treeFocus;
}

CVisualOb* CVisualOb::KeyListenerInTree() const
{
    CVisualOb* best = nullptr;
    std::vector<CVisualOb*> pending{Root()};
    while (!pending.empty())
    {
        CVisualOb* o = pending.back();
        pending.pop_back();
        if (o->m_listenerStamp != 0 && (best == nullptr || o->m_listenerStamp > best->m_listenerStamp))
            best = o;
        pending.insert(pending.end(), o->m_children.begin(), o->m_children.end());
    }
    return best;
}

// Climbs from the focused object to the root and clears the focus when this object lies on that
// path, so focus on a descendant is dropped too. It must run while the parent links still stand,
// since the root is found through them.
void CVisualOb::ForgetFocusWithin()
{
    CVisualOb* root = Root();
    for (const CVisualOb* o = root->m_treeFocus; o != nullptr; o = o->m_parent)
    {
        if (o == this)
        {
            root->m_treeFocus = nullptr;
            return;
        }
    }
}

CPoint& CVisualOb::PointerPoint()
{
    return Globals().pointer;
}

bool& CVisualOb::Moved()
{
    return Globals().moved;
}

CVisualOb*& CVisualOb::ContextTarget()
{
    return Globals().contextTarget;
}

void CVisualOb::SetClock(uint32_t (*clock)())
{
    // Readings of different clocks cannot be compared: the next press is never a double click.
    Globals().clock = clock;
    Globals().lastPress = Now() - kDoubleClickMs;
}

uint32_t CVisualOb::Now()
{
    return Globals().clock ? Globals().clock() : timeGetTime();
}

// ------------------------------------------------------------------------------------ lifetime, tree

CVisualOb::~CVisualOb()
{
    m_dying = true;
    if (m_owner)
    {
        VisualOwner* owner = m_owner;
        m_owner = nullptr;
        owner->OnVisualDestroyed(this);
    }
    ForgetFocusWithin();
    CVisualOb* self = this;
    g_lastFocusRoot.compare_exchange_strong(self, nullptr);
    // A failed exchange writes the stored pointer into self, so it has to be set again before the
    // second one.
    self = this;
    g_lastListener.compare_exchange_strong(self, nullptr);
    VisualState& g = Globals();
    if (g.captured == this)
        g.captured = nullptr;
    if (g.contextTarget == this)
        g.contextTarget = nullptr;
    // Every child still attached is deleted, whether or not it has kVisOwnedByParent. It is taken
    // out of the list and unlinked first, so its own destructor does not call back into this list.
    while (!m_children.empty())
    {
        CVisualOb* child = m_children.back();
        m_children.pop_back();
        child->m_parent = nullptr;
        delete child;
    }
    if (m_parent)
        m_parent->RemoveChild(this);
}

// Keeps the list in falling z-order. The flag settles ties: adding a 3 to z-orders 5, 3, 3, 1
// gives index 1 with inFrontOfEqual and index 3 without.
void CVisualOb::InsertByZOrder(CVisualOb* child, bool inFrontOfEqual)
{
    const int32_t z = child->GetZOrder();
    auto at =
        std::find_if(m_children.begin(), m_children.end(),
                     [&](CVisualOb* c) { return inFrontOfEqual ? c->GetZOrder() <= z : c->GetZOrder() < z; });
    m_children.insert(at, child);
}

void CVisualOb::AddChild(CVisualOb* child)
{
    if (child == nullptr || child == this || child->m_parent == this)
        return;
    if (child->m_parent)
        child->m_parent->RemoveChild(child);
    // A tree joining another one brings no focus of its own.
    child->m_treeFocus = nullptr;
    InsertByZOrder(child, false);
    child->m_parent = this;
}

void CVisualOb::RemoveChild(CVisualOb* child)
{
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return;
    // Has to come before the link is cut: afterwards Root() of the child would no longer lead to
    // the object that holds the focus.
    child->ForgetFocusWithin();
    m_children.erase(it);
    child->m_parent = nullptr;
}

void CVisualOb::MoveChildBehind(CVisualOb* child, CVisualOb* before)
{
    if (child == before)
        return;
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end() || std::find(m_children.begin(), m_children.end(), before) == m_children.end())
        return;
    m_children.erase(it);
    m_children.insert(std::find(m_children.begin(), m_children.end(), before) + 1, child);
}

void CVisualOb::AddOwnedChild(CVisualOb* child)
{
    if (child == nullptr)
        return;
    child->SetFlags(kVisOwnedByParent, true);
    AddChild(child);
}

void CVisualOb::DestroyChild(CVisualOb* child)
{
    if (child == nullptr)
        return;
    child->Hide();
    child->DestroyOwnedChildren();
    RemoveChild(child);
    delete child;
}

void CVisualOb::DestroyOwnedChildren()
{
    // Searches from the start each time, because DestroyChild changes the list and would leave a
    // kept iterator dangling.
    for (;;)
    {
        auto it = std::find_if(m_children.begin(), m_children.end(),
                               [](CVisualOb* c) { return c->HasFlags(kVisOwnedByParent); });
        if (it == m_children.end())
            return;
        DestroyChild(*it);
    }
}

void CVisualOb::BringToFront()
{
    CVisualOb* parent = m_parent;
    if (parent == nullptr)
        return;
    auto& siblings = parent->m_children;
    auto it = std::find(siblings.begin(), siblings.end(), this);
    if (it == siblings.end())
        return;
    siblings.erase(it);
    parent->InsertByZOrder(this, true);
    OnBroughtToFront();
}

// Goes behind the last sibling whose z-order is at least its own: a 3 put back among 5, 3, 1 lands
// at index 2, after the other 3 but before the 1. With only lower siblings it goes to index 0.
void CVisualOb::SendToBack()
{
    CVisualOb* parent = m_parent;
    if (parent == nullptr)
        return;
    auto& siblings = parent->m_children;
    auto it = std::find(siblings.begin(), siblings.end(), this);
    if (it == siblings.end())
        return;
    siblings.erase(it);
    const int32_t z = GetZOrder();
    size_t at = 0;
    for (size_t i = siblings.size(); i-- > 0;)
    {
        if (siblings[i]->GetZOrder() >= z)
        {
            at = i + 1;
            break;
        }
    }
    siblings.insert(siblings.begin() + std::ptrdiff_t(at), this);
    OnSentToBack();
}

void CVisualOb::OnBroughtToFront()
{
    // A copy is walked here and in similar loops below, so an override that reorders or changes
    // m_children does not upset the iteration.
    for (CVisualOb* child : std::vector<CVisualOb*>(m_children))
        child->OnBroughtToFront();
}

void CVisualOb::OnSentToBack()
{
    for (CVisualOb* child : std::vector<CVisualOb*>(m_children))
        child->OnSentToBack();
}

SkinInfo* CVisualOb::GetSkin() const
{
    return m_parent ? m_parent->GetSkin() : nullptr;
}

int32_t CVisualOb::GetViewType() const
{
    for (const CVisualOb* v = this; v; v = v->m_parent)
    {
        if (v->m_viewType != 0)
            return v->m_viewType;
    }
    return 0;
}

// Answers true when the flags were already as asked, so true means that nothing changed.
bool CVisualOb::SetFlags(uint32_t mask, bool on)
{
    const uint32_t before = m_flags;
    m_flags = on ? (m_flags | mask) : (m_flags & ~mask);
    return before == m_flags;
}

void CVisualOb::WatchOwner(Notifier* owner)
{
    if (owner == nullptr)
        return;
    m_ownerSource = owner;
    owner->AddWatcher(this);
}

void CVisualOb::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    switch (code)
    {
        case kNotifyDestroyed:
            Notifiable::OnNotify(source, code, arg);
            if (source != nullptr && source == m_ownerSource)
            {
                // The owner is mid-destruction: it must not be called back.
                m_ownerSource = nullptr;
                m_owner = nullptr;
                // DestroyChild deletes this object, so no member may be touched after it.
                if (m_parent)
                    m_parent->DestroyChild(this);
            }
            return;
        case kNotifySelected:
            SetSelected(arg != 0);
            return;
        case kNotifyRaiseVisuals:
        case kNotifyLowerVisuals:
        {
            // Picked first, since raising or lowering reorders m_children. The list runs from back
            // to front, so raising in that order leaves the frontmost picked object in front
            // again.
            std::vector<CVisualOb*> picked;
            for (size_t i = m_children.size(); i-- > 0;)
            {
                CVisualOb* c = m_children[i];
                if (c->IsVisible() && c->Shows(arg))
                    picked.push_back(c);
            }
            for (CVisualOb* c : picked)
            {
                if (code == kNotifyRaiseVisuals)
                    c->BringToFront();
                else
                    c->SendToBack();
            }
            return;
        }
        default:
            return;
    }
}

// ------------------------------------------------------------------------------------ show, geometry

void CVisualOb::Show()
{
    SetFlags(kVisVisible, true);
    for (CVisualOb* child : std::vector<CVisualOb*>(m_children))
    {
        if (!child->IsVisible())
            child->Show();
    }
}

void CVisualOb::Hide()
{
    if (!IsVisible())
        return;
    for (CVisualOb* child : std::vector<CVisualOb*>(m_children))
        child->Hide();
    SetFlags(kVisVisible, false);
}

void CVisualOb::ShowChildren()
{
    for (CVisualOb* child : std::vector<CVisualOb*>(m_children))
    {
        if (!child->IsVisible())
            child->Show();
    }
}

void CVisualOb::HideChildren()
{
    for (CVisualOb* child : std::vector<CVisualOb*>(m_children))
        child->Hide();
}

// Equal rects stop here. That ends the exchange between a parent sized by its child and the child
// reporting its change.
void CVisualOb::SetRect(const CRect& rect)
{
    if (rect == m_rect)
        return;
    m_rect = rect;
    if (m_parent)
        m_parent->OnChildRectChanged(this);
}

// Takes over the size of the child but keeps its own top-left corner; where the child lies does
// not matter. SetRect then tells the next parent, so a change can climb through several such
// levels.
void CVisualOb::OnChildRectChanged(CVisualOb* child)
{
    if (!HasFlags(kVisSizeFollowsChild) || child == nullptr)
        return;
    const CRect own = GetRect();
    const CRect c = child->GetRect();
    const CRect next{own.left, own.top, own.left + c.Width(), own.top + c.Height()};
    if (next != own)
        SetRect(next);
}

void CVisualOb::MoveBy(int32_t dx, int32_t dy)
{
    CRect r = GetRect();
    r.OffsetRect(dx, dy);
    SetRect(r);
}

void CVisualOb::MoveChildrenBy(int32_t dx, int32_t dy)
{
    for (CVisualOb* child : std::vector<CVisualOb*>(m_children))
        child->MoveChildrenBy(dx, dy);
}

bool CVisualOb::ContainsPoint(int32_t x, int32_t y) const
{
    return GetClientRect().PtInRect({x, y});
}

CSize CVisualOb::Measure(int32_t maxWidth, int32_t maxHeight)
{
    for (size_t i = m_children.size(); i-- > 0;)
        m_children[i]->Measure(maxWidth, maxHeight);
    m_measured = {0, 0};
    return m_measured;
}

CSize CVisualOb::ClampMeasuredSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight,
                                   int32_t minWidth, int32_t minHeight)
{
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v > hi ? hi : (v < lo ? lo : v); };
    m_measured = {clamp(width, minWidth, maxWidth), clamp(height, minHeight, maxHeight)};
    return m_measured;
}

// Gives the right and bottom edge, not a width and height: one child at 10, 10, 50, 40 gives 50,
// 40. Hidden children count too, while UnionRect passes over empty rects.
CPoint CVisualOb::GetChildrenExtent() const
{
    CRect all;
    for (const CVisualOb* child : m_children)
    {
        CRect next;
        next.UnionRect(all, child->GetRect());
        all = next;
    }
    return {all.right, all.bottom};
}

// Pulls a child back until 8 pixels of it reach into the client area on each axis. With a client
// 100 wide, a child whose left is 120 gets dx = -(120 - 100 + 8) = -28 and ends at 92; one whose
// right is -5 moves by 13 to 8.
void CVisualOb::KeepChildReachable(CVisualOb* child)
{
    if (child == nullptr)
        return;
    const CRect client = GetClientRect();
    CRect r = child->GetRect();
    const int32_t dx = std::max(0, client.left - r.right + 8) - std::max(0, r.left - client.right + 8);
    const int32_t dy = std::max(0, client.top - r.bottom + 8) - std::max(0, r.top - client.bottom + 8);
    if (dx != 0 || dy != 0)
    {
        r.OffsetRect(dx, dy);
        child->SetRect(r);
    }
}

std::wstring CVisualOb::GetCaption() const
{
    if (HasFlags(kVisCaptionFromParent) && m_parent)
        return m_parent->GetCaption();
    return {};
}

Window* CVisualOb::GetMenuWindow() const
{
    return m_parent ? m_parent->GetMenuWindow() : nullptr;
}

// ------------------------------------------------------------------------------------ coordinates

CPoint CVisualOb::ToScreen(int32_t x, int32_t y) const
{
    // x and y lie in the scrolled content: with the left edge at 10 and a scroll of 4, x = 3
    // becomes 9 in the parent. The climb repeats this at each level.
    const CPoint scroll = GetScrollOffset();
    const CPoint p{x + m_rect.left - scroll.x, y + m_rect.top - scroll.y};
    return m_parent ? m_parent->ToScreen(p.x, p.y) : p;
}

// Compares where both origins end up, so neither object has to be an ancestor of the other. A null
// other stands for the origin of the outermost space.
CPoint CVisualOb::MapPointTo(const CVisualOb* other, CPoint p) const
{
    const CPoint mine = ToScreen(0, 0);
    const CPoint theirs = other ? other->ToScreen(0, 0) : CPoint{};
    return {p.x + mine.x - theirs.x, p.y + mine.y - theirs.y};
}

CWndOb* CVisualOb::FindHostWindow() const
{
    for (CVisualOb* v = m_parent; v; v = v->m_parent)
    {
        if (auto* w = dynamic_cast<CWndOb*>(v))
            return w;
    }
    return nullptr;
}

CRect CVisualOb::GetRectInHostWindow() const
{
    CRect r = GetRect();
    CWndOb* host = FindHostWindow();
    if (host == nullptr)
        return r;
    // MapPointTo subtracts two origins that both climb through the host, which cancels the host's
    // scroll; it is therefore taken off separately.
    const CPoint scroll = host->GetScrollOffset();
    r.OffsetRect(-scroll.x, -scroll.y);
    if (m_parent)
    {
        const CPoint at = m_parent->MapPointTo(host, {0, 0});
        r.OffsetRect(at.x, at.y);
    }
    return r;
}

// ------------------------------------------------------------------------------------ painting

void CVisualOb::PaintChildren(CDC& dc)
{
    for (size_t i = m_children.size(); i-- > 0;)
    {
        CVisualOb* child = m_children[i];
        const CRect r = child->GetRect();
        if (!child->IsVisible() || !dc.RectVisible(r))
            continue;
        // A child draws only inside its own rect, whatever its painting computes (a curve below its
        // face, a label longer than the control); the clip and the origin come back afterwards.
        const int saved = dc.SaveDC();
        dc.OffsetViewportOrg(r.left, r.top);
        dc.IntersectClipRect(0, 0, r.Width(), r.Height());
        child->Paint(dc);
        dc.RestoreDC(saved);
    }
}

void CVisualOb::SetSelected(bool on)
{
    if (IsSelected() == on)
        return;
    SetFlags(kVisSelected, on);
    if (m_owner)
        m_owner->OnVisualSelected(on);
}

// ------------------------------------------------------------------------------------ mouse

CVisualOb* CVisualOb::HitTest(int32_t x, int32_t y)
{
    // x and y are relative to this object's visible corner; children lie in scrolled content, so
    // the scroll is added for them only. They are tried front first, and a child that answers
    // null, such as a mouse-transparent one without a hit child, lets the search go on to the
    // siblings behind it.
    const CPoint scroll = GetScrollOffset();
    const int32_t cx = x + scroll.x;
    const int32_t cy = y + scroll.y;
    for (CVisualOb* child : m_children)
    {
        const CRect r = child->GetRect();
        if (r.PtInRect({cx, cy}))
        {
            if (CVisualOb* hit = child->HitTest(cx - r.left, cy - r.top))
                return hit;
        }
    }
    if (ContainsPoint(x, y) && !HasFlags(kVisMouseTransparent))
        return this;
    return nullptr;
}

void CVisualOb::SetCapture()
{
    // The parents go first and enter themselves on the way, so this object, written last, stays
    // the captured one.
    if (m_parent)
        m_parent->SetCapture();
    Globals().captured = this;
}

void CVisualOb::HandleLButtonDown(uint32_t flags, int32_t x, int32_t y)
{
    // The press time is shared by all objects and a double click does not renew it: a third press
    // within kDoubleClickMs of the first counts as a double click again.
    const uint32_t t = Now();
    if (t < uint32_t(Globals().lastPress + kDoubleClickMs))
    {
        HandleLButtonDblClk(flags, x, y);
        return;
    }
    Globals().lastPress = t;
    if (m_parent)
        m_parent->OnChildClicked(this, true, 1);
}

void CVisualOb::HandleLButtonUp(uint32_t /*flags*/, int32_t /*x*/, int32_t /*y*/)
{
    if (Globals().captured == this)
        ReleaseCapture();
    if (m_parent)
        m_parent->OnChildReleased(this);
}

void CVisualOb::HandleMouseMove(uint32_t /*flags*/, int32_t x, int32_t y)
{
    if (Globals().captured != this)
        return;
    const int32_t dx = x - Globals().pointer.x;
    const int32_t dy = y - Globals().pointer.y;
    if (dx == 0 && dy == 0)
        return;
    if (CWndOb* host = FindHostWindow())
        host->ApplyPendingScroll();
    if (m_parent)
        m_parent->MoveSelectedBy(dx, dy);
}

// Climbs to the root. The first object on the way that accepts focus takes it and the rest are
// told with takeFocus false; when none does, the root focuses itself.
void CVisualOb::OnChildClicked(CVisualOb* child, bool takeFocus, intptr_t arg)
{
    if (takeFocus && child && child->AcceptsFocus())
    {
        child->SetFocus();
        takeFocus = false;
    }
    if (m_parent)
        m_parent->OnChildClicked(this, takeFocus, arg);
    else if (takeFocus)
        SetFocus();
}

void CVisualOb::OnChildReleased(CVisualOb* /*child*/)
{
    if (m_parent)
        m_parent->OnChildReleased(this);
}

void CVisualOb::NotifyParentClicked(intptr_t arg)
{
    if (m_parent)
        m_parent->OnChildClicked(this, true, arg);
}

void CVisualOb::MoveSelectedBy(int32_t dx, int32_t dy)
{
    for (CVisualOb* child : std::vector<CVisualOb*>(m_children))
    {
        if (child->IsSelected() && child->HasFlags(kVisMovesWithSelection))
            child->SnapMoveBy(dx, dy);
    }
}

// Snaps the horizontal centre and the top edge to the parent's grid, not the corner. With a grid
// of 8, left 10 and right 30, the centre is 20; dx = 5 gives 25, which snaps to 24, so the object
// moves by 4. A result of 0 on both axes leaves the rect and Moved() alone.
void CVisualOb::SnapMoveBy(int32_t dx, int32_t dy)
{
    const int32_t g = std::max(m_parent ? m_parent->GetGridSize() : 1, 1);
    const CRect r = GetRect();
    const int32_t cx = (r.left + r.right) / 2;
    int32_t x = cx + dx;
    int32_t y = r.top + dy;
    // Truncating division below then rounds toward minus infinity.
    if (x < 0)
        x += 1 - g;
    // With a grid of 8, y = -3 becomes -10, and -10 / 8 * 8 gives -8; without the shift it would
    // give 0.
    if (y < 0)
        y += 1 - g;
    const int32_t mdx = (x / g) * g - cx;
    const int32_t mdy = (y / g) * g - r.top;
    if (mdx == 0 && mdy == 0)
        return;
    Globals().moved = true;
    CRect moved = r;
    moved.OffsetRect(mdx, mdy);
    SetRect(moved);
}

// ------------------------------------------------------------------------------------ keyboard, focus

bool CVisualOb::WantsKey(uint32_t key, uint32_t character) const
{
    const CVisualOb* listener = KeyListenerInTree();
    // The test against this ends the recursion when the listener itself gets here.
    return listener && listener != this && listener->WantsKey(key, character);
}

void CVisualOb::HandleKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb* listener = KeyListenerInTree();
    if (listener && listener != this)
        listener->HandleKeyDown(key, repeat, flags);
}

void CVisualOb::HandleKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    CVisualOb* listener = KeyListenerInTree();
    if (listener && listener != this)
        listener->HandleKeyUp(key, repeat, flags);
}

void CVisualOb::SetFocus()
{
    CVisualOb* root = Root();
    g_lastFocusRoot.store(root);
    if (root->m_treeFocus == this)
        return;
    if (root->m_treeFocus)
        root->m_treeFocus->KillFocus();
    root->m_treeFocus = this;
    if (m_parent)
        m_parent->OnChildFocused();
}

void CVisualOb::KillFocus()
{
    CVisualOb* root = Root();
    if (root->m_treeFocus == this)
        root->m_treeFocus = nullptr;
}

void CVisualOb::OnChildFocused()
{
    if (m_parent)
        m_parent->OnChildFocused();
}

bool CVisualOb::DefaultChar(uint32_t key)
{
    if (key == VK_TAB)
    {
        MoveFocus(!IsKeyDown(VK_SHIFT));
        return true;
    }
    if (key == VK_RETURN)
    {
        MoveFocus(true);
        return true;
    }
    return false;
}

// Looks among the siblings for the next tab order in the given direction, and climbs one level
// when there is none. Negative orders are passed over. With orders 1, 2, 5, going forward from 2
// gives 5; from 5 nothing is left, so the parent's siblings are tried. When the climb ends without
// a match, the focus wraps to the lowest order of the last level searched, or the highest going
// backward.
void CVisualOb::MoveFocus(bool forward)
{
    CVisualOb* cur = this;
    CVisualOb* wrap = nullptr;
    while (CVisualOb* parent = cur->m_parent)
    {
        CVisualOb* best = nullptr;
        wrap = nullptr;
        const int32_t own = cur->m_tabOrder;
        for (CVisualOb* child : parent->m_children)
        {
            const int32_t order = child->m_tabOrder;
            if (order < 0)
                continue;
            if (forward)
            {
                if (order > own && order < (best ? best->m_tabOrder : 9999999))
                    best = child;
                if (wrap == nullptr || order < wrap->m_tabOrder)
                    wrap = child;
            }
            else
            {
                if (order < own && (best == nullptr || order > best->m_tabOrder))
                    best = child;
                if (wrap == nullptr || order > wrap->m_tabOrder)
                    wrap = child;
            }
        }
        if (best)
        {
            best->SetFocus();
            return;
        }
        // A parent outside the tab order closes the circle: the focus wraps among its children
        // instead of leaving it.
        if (parent->m_tabOrder < 0)
            break;
        cur = parent;
    }
    CWndOb* host = cur->FindHostWindow();
    if (wrap)
    {
        // Focusing the object that has the focus already would do nothing.
        if (wrap == FocusedInTree() && host)
            host->SetFocus();
        wrap->SetFocus();
    }
    else if (host)
    {
        host->SetFocus();
    }
}

// ------------------------------------------------------------------------------------ context menu

void CVisualOb::AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y)
{
    if (m_parent)
        m_parent->AddContextMenuItems(builder, x, y);
}

void CVisualOb::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    // Ids 35300..38300 always climb to the parents.
    if (m_owner && (id < 35300 || id > 38300))
    {
        m_owner->OnMenuCommand(GetViewType(), id, -1, -1);
        return;
    }
    if (m_parent)
    {
        const CPoint p = MapPointTo(m_parent, {x, y});
        m_parent->OnContextMenuCommand(id, p.x, p.y);
    }
}

// ------------------------------------------------------------------------------------ groups

namespace
{
// The gap follows each entry, the last included: sizes 20 and 30 with a gap of 4 give 58. With
// count 1 the result is 24, which is where the second cell starts.
int32_t SumWithGap(const std::vector<int32_t>& sizes, size_t count, int32_t gap)
{
    int32_t sum = 0;
    for (size_t i = 0; i < count && i < sizes.size(); ++i)
        sum += sizes[i] + gap;
    return sum;
}

// Grows the list with zeros up to index, then keeps the larger value, so each row or column ends
// as large as its largest item.
void RaiseEntry(std::vector<int32_t>& sizes, int32_t index, int32_t value)
{
    if (index < 0)
        return;
    if (sizes.size() <= size_t(index))
        sizes.resize(size_t(index) + 1, 0);
    sizes[size_t(index)] = std::max(sizes[size_t(index)], value);
}

int32_t EntryOf(const std::vector<int32_t>& sizes, int32_t index)
{
    return index >= 0 && size_t(index) < sizes.size() ? sizes[size_t(index)] : 0;
}
} // namespace

CGroup::CGroup()
{
    SetFlags(kVisSizeFollowsChild | kVisRightClickToParent, true);
}

bool CGroup::HasItem(const CVisualOb* child) const
{
    return std::any_of(m_items.begin(), m_items.end(),
                       [child](const group_item& i) { return i.child == child; });
}

void CGroup::InsertChild(CVisualOb* child)
{
    if (child == nullptr || child == this)
        return;
    if (HasItem(child))
    {
        CVisualOb::AddChild(child);
        return;
    }
    AddItem(child, RowCount(), 0);
}

void CGroup::RemoveChild(CVisualOb* child)
{
    CVisualOb::RemoveChild(child);
    // The cells hold plain pointers that layout follows, so the entry must go together with the
    // child.
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [child](const group_item& i) { return i.child == child; }),
                  m_items.end());
}

void CGroup::SetSpacing(int32_t columnGap, int32_t rowGap)
{
    m_columnGap = columnGap;
    m_rowGap = rowGap;
}

void CGroup::SetDrawLines(bool rows, bool columns)
{
    m_drawRowLines = rows;
    m_drawColumnLines = columns;
}

void CGroup::AddItem(CVisualOb* child, int32_t row, int32_t column)
{
    if (child == nullptr || child == this || row < 0 || column < 0)
        return;
    CVisualOb::AddChild(child);
    m_items.push_back({child, row, column});
    m_largestRow = std::max(m_largestRow, row);
}

void CGroup::InsertItemFirst(CVisualOb* child)
{
    if (child == nullptr || child == this)
        return;
    CVisualOb::AddChild(child);
    for (group_item& item : m_items)
        ++item.row;
    m_items.insert(m_items.begin(), {child, 0, 0});
    ++m_largestRow;
}

CVisualOb* CGroup::ChildByTabOrder(const CVisualOb& parent, bool highest)
{
    CVisualOb* found = nullptr;
    for (CVisualOb* child : parent.Children())
    {
        const int32_t order = child->GetTabOrder();
        if (order < 0)
            continue;
        if (found == nullptr || (highest ? order > found->GetTabOrder() : order < found->GetTabOrder()))
            found = child;
    }
    return found;
}

// Hands the focus on to a child: the lowest tab order, or the highest while Shift is held, so
// tabbing backward enters at the end. Only a group without a child in the tab order takes it
// itself.
void CGroup::SetFocus()
{
    if (CVisualOb* child = ChildByTabOrder(*this, IsKeyDown(VK_SHIFT)))
        child->SetFocus();
    else
        CVisualOb::SetFocus();
}

// Works out the largest height per row and width per column. Without measure it reuses what the
// children last measured, so Measure has to come before a SetRect that changes the size. A table
// layout keeps its column widths and names no stretch column; of several fill items, the last one
// decides the stretch row or column.
void CGroup::CollectSizes(bool measure, int32_t maxWidth, int32_t maxHeight, int32_t& stretchRow,
                          int32_t& stretchColumn)
{
    m_rowHeights.clear();
    if (!m_tableLayout)
        m_columnWidths.clear();
    stretchRow = -1;
    stretchColumn = -1;
    for (const group_item& item : m_items)
    {
        if (!m_tableLayout && item.child->HasFlags(kVisFillWidth))
            stretchColumn = item.column;
        if (item.child->HasFlags(kVisFillHeight))
            stretchRow = item.row;
        const CSize size = measure ? item.child->Measure(maxWidth, maxHeight) : item.child->GetMeasuredSize();
        RaiseEntry(m_rowHeights, item.row, size.cy);
        if (!m_tableLayout)
            RaiseEntry(m_columnWidths, item.column, size.cx);
    }
}

CSize CGroup::Measure(int32_t maxWidth, int32_t maxHeight)
{
    int32_t stretchRow = -1;
    int32_t stretchColumn = -1;
    CollectSizes(true, maxWidth, maxHeight, stretchRow, stretchColumn);
    int32_t height = SumWithGap(m_rowHeights, m_rowHeights.size(), m_rowGap);
    int32_t width = SumWithGap(m_columnWidths, m_columnWidths.size(), m_columnGap);
    // The stretch row gives up what is too much. Heights 20, 100, 30 without gaps and maxHeight
    // 120: the row is offered 120 - (150 - 100) = 70; if a child still needs 80, the row becomes
    // 80 and the total 130, above the limit. start stays fixed, so every child is offered the same
    // height.
    if (maxHeight < height && stretchRow >= 0)
    {
        const int32_t before = EntryOf(m_rowHeights, stretchRow);
        int32_t rowHeight = maxHeight - (height - before);
        const int32_t start = rowHeight;
        for (const group_item& item : m_items)
            if (item.row == stretchRow)
                rowHeight =
                    std::max(rowHeight, item.child->Measure(EntryOf(m_columnWidths, item.column), start).cy);
        m_rowHeights[size_t(stretchRow)] = rowHeight;
        height += rowHeight - before;
    }
    if (maxWidth < width && stretchColumn >= 0)
    {
        const int32_t before = EntryOf(m_columnWidths, stretchColumn);
        int32_t columnWidth = maxWidth - (width - before);
        const int32_t start = columnWidth;
        for (const group_item& item : m_items)
            if (item.column == stretchColumn)
                columnWidth =
                    std::max(columnWidth, item.child->Measure(start, EntryOf(m_rowHeights, item.row)).cx);
        m_columnWidths[size_t(stretchColumn)] = columnWidth;
        width += columnWidth - before;
    }
    return ClampMeasuredSize(width, height, width, height, width, height);
}

void CGroup::SetRect(const CRect& rect)
{
    const CRect own = GetRect();
    if (rect.Width() == own.Width() && rect.Height() == own.Height())
    {
        CVisualOb::SetRect(rect);
        return;
    }
    int32_t stretchRow = -1;
    int32_t stretchColumn = -1;
    CollectSizes(false, 0, 0, stretchRow, stretchColumn);
    const int32_t spareWidth = rect.Width() - SumWithGap(m_columnWidths, m_columnWidths.size(), m_columnGap);
    const int32_t spareHeight = rect.Height() - SumWithGap(m_rowHeights, m_rowHeights.size(), m_rowGap);
    // Spare room may be negative, which shrinks the column. A single column takes it all, even
    // without a fill flag; with several, only a stretch column does. A rect 300 wide with columns
    // 100 and 50 and a gap of 10 leaves 300 - 170 = 130, so a stretch column of 50 becomes 180.
    if (spareWidth != 0)
    {
        if (m_columnWidths.size() == 1)
            m_columnWidths[0] += spareWidth;
        else if (stretchColumn >= 0 && size_t(stretchColumn) < m_columnWidths.size())
            m_columnWidths[size_t(stretchColumn)] += spareWidth;
    }
    if (spareHeight != 0 && stretchRow >= 0)
        m_rowHeights[size_t(stretchRow)] += spareHeight;

    // Each child's SetRect reports back to OnChildRectChanged, which would otherwise measure and
    // lay out the group again in the middle of this loop.
    m_layingOut = true;
    for (const group_item& item : m_items)
    {
        int32_t x = SumWithGap(m_columnWidths, size_t(item.column), m_columnGap);
        int32_t y = SumWithGap(m_rowHeights, size_t(item.row), m_rowGap);
        const int32_t columnWidth = EntryOf(m_columnWidths, item.column);
        const int32_t rowHeight = EntryOf(m_rowHeights, item.row);
        const CSize measured = item.child->GetMeasuredSize();
        int32_t w = measured.cx;
        int32_t h = measured.cy;
        if (item.child->HasFlags(kVisFillWidth))
            w = columnWidth;
        else if (item.child->HasFlags(kVisCentred))
            x += (columnWidth - measured.cx) / 2;
        if (item.child->HasFlags(kVisFillHeight))
            h = rowHeight;
        else
            y += (rowHeight - measured.cy) / 2;
        item.child->SetRect({x, y, x + w, y + h});
    }
    m_layingOut = false;
    CVisualOb::SetRect(rect);
}

void CGroup::OnChildRectChanged(CVisualOb* /*child*/)
{
    if (!HasFlags(kVisSizeFollowsChild) || m_layingOut)
        return;
    // A limit far above usual sizes, so the children are asked for their natural size; the corner
    // stays where it is.
    const CSize size = Measure(20000, 20000);
    const CRect own = GetRect();
    SetRect({own.left, own.top, own.left + size.cx, own.top + size.cy});
}

void CGroup::Paint(CDC& dc)
{
    if (m_drawRowLines || m_drawColumnLines)
    {
        CPen pen(PS_SOLID, 1, RGB(200, 200, 200));
        CPen* old = dc.SelectObject(&pen);
        const CRect client = GetClientRect();
        if (m_drawRowLines)
        {
            // Puts each line in the middle of the gap after its row: heights 20 and 30 with a gap
            // of 10 start at -5 and give lines at 25 and 65.
            int32_t y = -(m_rowGap / 2);
            for (int32_t height : m_rowHeights)
            {
                y += height + m_rowGap;
                dc.MoveTo(0, y);
                dc.LineTo(client.Width(), y);
            }
        }
        if (m_drawColumnLines)
        {
            // Both starts use the row gap.
            int32_t x = -(m_rowGap / 2);
            for (int32_t width : m_columnWidths)
            {
                x += width + m_columnGap;
                dc.MoveTo(x, 0);
                dc.LineTo(x, client.Height());
            }
        }
        // pen is destroyed at the end of this block, so it must not stay selected.
        dc.SelectObject(old);
    }
    PaintChildren(dc);
}

void CGroup::Invalidate(bool /*erase*/)
{
    InvalidateRect(GetClientRect());
}

void CGroup::InvalidateRect(const CRect& rect)
{
    if (!IsVisible() || GetParent() == nullptr)
        return;
    CRect r = rect;
    r.OffsetRect(GetRect().left, GetRect().top);
    GetParent()->InvalidateRect(r);
}

// Grows the list with zero widths up to the column. The width counts from the next layout on,
// since nothing is laid out here; CollectSizes keeps it only while m_tableLayout is set.
void CTableGroup::SetColumnWidth(int32_t column, int32_t width)
{
    if (column < 0)
        throw std::out_of_range("CTableGroup::SetColumnWidth: negative column");
    if (ColumnWidths().size() <= size_t(column))
        ColumnWidths().resize(size_t(column) + 1, 0);
    ColumnWidths()[size_t(column)] = width;
}
