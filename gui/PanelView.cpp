/*
 * Shows a container's children as panel objects and keeps them in step with it through
 * notifications. The view watches the container; codes for added, removed or changed children
 * build, destroy or rebuild the matching objects, which IPanelChildSource supplies and Shows
 * identifies by the child's address. A hidden view leaves sizing to Show, which measures the
 * children before the view appears. CMyView adds a skin background, loaded on Show and on code 20
 * and drawn as tiles or as one image.
 */
#include "gui/PanelView.h"

#include "gui/PanelChildSource.h"
#include "gui/SkinSource.h"
#include "gui/Skins.h"

#include <algorithm>

PanelFrameFactories& PanelFrames()
{
    static PanelFrameFactories factories;
    return factories;
}

bool CMyView_base::s_snapToGrid = false;

CMyView_base::CMyView_base(Notifier* container) : m_container(container)
{
    if (m_container)
        m_container->AddWatcher(this);
}

CMyView_base::~CMyView_base()
{
    if (m_container)
        m_container->RemoveWatcher(this);
}

void CMyView_base::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    // Dropping the pointer keeps the destructor and later casts off a container that is gone.
    if (code == kNotifyDestroyed && source == m_container)
        m_container = nullptr;
    if (code == kNotifyChildAdded)
    {
        if (source != nullptr && source == m_container)
            AddChildObjects(arg);
        return;
    }
    if (code == kNotifyChildPlugsChanged)
    {
        RecreateChildObjects(arg);
        return;
    }
    if (code == kNotifyChildRemoved)
    {
        // The first child showing the removed module goes.
        for (CVisualOb* child : Children())
        {
            if (child->Shows(arg))
            {
                // The loop walks the live list, which the destruction changes, so it must end at
                // once.
                DestroyChild(child);
                break;
            }
        }
        return;
    }
    if (code == 20)
    {
        for (CVisualOb* child : std::vector<CVisualOb*>(Children()))
        {
            if (child->IsVisible())
            {
                child->Hide();
                child->Show();
            }
        }
        Invalidate(false);
        return;
    }
    CPaintObject::OnNotify(source, code, arg);
}

void CMyView_base::AddChildObjects(intptr_t child)
{
    auto* source = dynamic_cast<IPanelChildSource*>(m_container);
    if (source == nullptr || child == 0)
        return;
    source->BuildChildPanelObjects(child, this);
    if (!IsVisible())
        return;
    const std::vector<CVisualOb*> children = Children();
    for (size_t i = children.size(); i-- > 0;)
    {
        CVisualOb* c = children[i];
        if (c->IsVisible())
            continue;
        const CSize m = c->Measure(20000, 20000);
        CRect r = c->GetRect();
        r.right = r.left + m.cx;
        r.bottom = r.top + m.cy;
        // Only the new child's own objects may give it their rectangle; a frame gives the one it frames.
        const bool own = c->Shows(child);
        const std::vector<CVisualOb*>& framed = c->Children();
        if (own && framed.size() == 1 && c->GetOwnerSource() != nullptr)
        {
            // The frame is sized first because that lays out the child inside it. Its inner rect
            // is then moved to view coordinates: a CBorder at (100, 50) measuring 82 x 42 with
            // margin 1 holds (1, 1, 81, 41), offered as (101, 51, 181, 91).
            c->SetRect(r);
            CRect inner = framed[0]->GetRect();
            inner.OffsetRect(r.left, r.top);
            source->OfferChildRect(child, GetViewType(), inner);
            c->Show();
            continue;
        }
        if (own)
            source->OfferChildRect(child, GetViewType(), r);
        c->SetRect(r);
        c->Show();
    }
}

void CMyView_base::RecreateChildObjects(intptr_t child)
{
    const std::vector<CVisualOb*>& children = Children();
    const auto it =
        std::find_if(children.begin(), children.end(), [&](CVisualOb* c) { return c->Shows(child); });
    if (it == children.end())
        return;
    // Taken before the destruction, which invalidates the iterator. The rebuilt object goes back
    // to its place relative to this neighbour; a first child has none and stays where the build
    // put it.
    CVisualOb* before = it == children.begin() ? nullptr : *(it - 1);
    DestroyChild(*it);
    AddChildObjects(child);
    if (before == nullptr)
        return;
    for (CVisualOb* c : Children())
    {
        if (c->Shows(child))
        {
            MoveChildBehind(c, before);
            break;
        }
    }
}

void CMyView_base::OnChildClicked(CVisualOb* child, bool takeFocus, intptr_t /*arg*/)
{
    if (takeFocus)
    {
        if (child && child->AcceptsFocus())
            child->SetFocus();
        else
            SetFocus();
    }
    Moved() = false;
}

void CMyView_base::Show()
{
    const std::vector<CVisualOb*> children = Children();
    for (size_t i = children.size(); i-- > 0;)
    {
        CVisualOb* child = children[i];
        CRect r = child->GetRect();
        if (r.IsRectEmpty())
        {
            const CSize m = child->Measure(20000, 20000);
            r.right = r.left + m.cx;
            r.bottom = r.top + m.cy;
        }
        else
        {
            const CSize m = child->Measure(r.Width(), r.Height());
            // A user-sized control keeps its size unless its content needs more.
            if (r.Width() < m.cx || !child->HasFlags(kVisUserWidth))
                r.right = r.left + m.cx;
            // At a height of 100, content needing 60 leaves 100 with kVisUserHeight and gives 60
            // without it; content needing 120 gives 120 either way.
            if (r.Height() < m.cy || !child->HasFlags(kVisUserHeight))
                r.bottom = r.top + m.cy;
        }
        // Replaces the width found above: in a view 800 wide the child becomes 816 wide, whatever
        // it measured.
        if (child->HasFlags(kVisFillWidth))
            r.right = r.left + GetRect().Width() + 16;
        child->SetRect(r);
    }
    CPaintObject::Show();
}

CMyView::CMyView(Notifier* container) : CMyView_base(container)
{
    SetFlags(kVisFillWidth | kVisReserved80 | kVisOwnedByParent | kVisFillHeight | kVisAcceptsFocus, true);
}

CSize CMyView::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    const std::vector<CVisualOb*>& children = Children();
    for (size_t i = children.size(); i-- > 0;)
        children[i]->Measure(20000, 20000);
    return ClampMeasuredSize(7000, 7000, 7000, 7000, 7000, 7000);
}

void CMyView::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code == 20)
        ReloadBackground();
    CMyView_base::OnNotify(source, code, arg);
}

void CMyView::Show()
{
    ReloadBackground();
    CMyView_base::Show();
}

SkinInfo* CMyView::GetSkin() const
{
    if (GetViewType() == kPanelView)
        if (const auto* source = dynamic_cast<const IPanelSkinSource*>(GetContainer()))
            if (SkinInfo* skin = source->GetPanelSkin())
                return skin;
    // Without skins of the project's own, the root's (the editor's shipped default).
    return CMyView_base::GetSkin();
}

void CMyView::ReloadBackground()
{
    // Released first, so a view without a skin or of another type ends up with none and OnPaint
    // fills the area with a plain colour.
    m_background.Release();
    if (GetViewType() != kPanelView)
        return;
    if (SkinInfo* skin = GetSkin())
        m_background = skin->GetImage(L"background", CSkinBitmap::kColour);
    if (m_background)
        m_background->MakeGdiBitmap();
}

void CMyView::OnPaint(CDC& dc)
{
    if (!IsVisible())
        return;
    CRect clip;
    dc.GetClipBox(&clip);
    CBitmap* gdi = m_background ? m_background->GetGdiBitmap() : nullptr;
    if (gdi == nullptr)
    {
        dc.FillSolidRect(clip, GetViewType() == kPanelView || GetViewType() == kStructureView
                                   ? RGB(0, 0, 0)
                                   : GetSysColor(COLOR_WINDOW));
        return;
    }
    const CSize frame = m_background->GetFrameSize();
    // At least 1, since a zero size would divide by zero below and stop the tile loops from
    // advancing.
    const int32_t w = std::max(1, frame.cx);
    const int32_t h = std::max(1, frame.cy);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* old = memory.SelectObject(gdi);
    if (m_background->GetMouseResponse() == 0)
    {
        // Rounds down to a tile edge at or before the clip, also for negative values: with w = 32,
        // 70 gives 64 and -5 gives -32.
        const int32_t x0 = clip.left - ((clip.left % w) + w) % w;
        const int32_t y0 = clip.top - ((clip.top % h) + h) % h;
        for (int32_t y = y0; y < clip.bottom; y += h)
            for (int32_t x = x0; x < clip.right; x += w)
                dc.BitBlt(x, y, w, h, &memory, 0, 0, SRCCOPY);
    }
    else
    {
        dc.BitBlt(0, 0, w, h, &memory, 0, 0, SRCCOPY);
        const COLORREF window = GetSysColor(COLOR_WINDOW);
        // The bottom strip takes the full clip width and the right one stops at h, so they do not
        // overlap: for a 100 x 80 image and clip (50, 40, 200, 150) they are (50, 80, 200, 150)
        // and (100, 40, 200, 80).
        if (clip.bottom > h)
            dc.FillSolidRect(CRect{clip.left, std::max(clip.top, h), clip.right, clip.bottom}, window);
        if (clip.right > w && clip.top < h)
        {
            const CRect right{std::max(clip.left, w), clip.top, clip.right, std::min(clip.bottom, h)};
            dc.FillSolidRect(right, window);
        }
    }
    // The bitmap belongs to m_background and must leave this device context before the context is
    // destroyed.
    memory.SelectObject(old);
}
