/*
 * Builds the objects that surround modules on a panel and keeps their sizes and places consistent.
 * A lambda run during static initialisation installs the factories through which other code
 * creates them. A control_frame_grab holds one control inside a fixed margin and resizes with it;
 * a control_group_auto_size fits itself to its children whenever one changes or leaves, and stores
 * the children's top left corner in m_origin. Painting and invalidation subtract that origin, and
 * m_moving stops the group from refitting while it moves things itself.
 */
#include "panel/ContainerPanel.h"

#include "catalogue/HeldForView.h"
#include "core/PinFlags.h"
#include "document/CContainer.h"
#include "gui/GuiPinDelegates.h"
#include "panel/CUGWndTitle.h"
#include "panel/Ctl_Wnd.h"
#include "panel/ctl_step_seq.h"
#include "platform/windows/Window.h"
#include "presets/CPatchManager.h"
#include "presets/CPatchSelDecorator.h"
#include "presets/PanelPinBinder.h"

#include <algorithm>

namespace
{
CRect Inflated(CRect r, int32_t by)
{
    r.InflateRect(by, by);
    return r;
}

// The nearest enclosing panel view.
CVisualOb* FindView(const CVisualOb* object)
{
    // The search starts at the parent because a group is itself a CMyView_base and would otherwise
    // find itself.
    for (CVisualOb* v = object->GetParent(); v != nullptr; v = v->GetParent())
    {
        if (dynamic_cast<CMyView_base*>(v) != nullptr)
        {
            return v;
        }
    }
    return nullptr;
}

// Lets the document frame its modules' panel objects without reaching up into this layer.
[[maybe_unused]] const bool kFramesRegistered = []
{
    PanelFrameFactories& f = PanelFrames();
    f.frameGrab = [](CUG* module, const CRect& rect) -> CVisualOb*
    { return new control_frame_grab(module, rect); };
    f.isAutoSizeGroup = [](const CVisualOb* object)
    { return dynamic_cast<const control_group_auto_size*>(object) != nullptr; };
    f.autoSizeGroup = [](CContainer* container, int32_t x, int32_t y) -> CVisualOb*
    {
        auto* group = new control_group_auto_size(container, x, y);
        if (container != nullptr)
        {
            // The new group takes over the flag kept in the container; OnPanelToggleChanged writes
            // later changes back to it.
            group->PanelTogglePin().SetValue(container->GetPanelGroupFlag());
        }
        return group;
    };
    f.titleBar = [](CUG* module, int32_t view, bool withTitle) -> CVisualOb*
    {
        CMyTextLabel* label = nullptr;
        // Only an untitled label on the panel is a plain blank one that does not watch the module;
        // other views get the title bar even without a title.
        if (withTitle || view != CVisualOb::kPanelView)
        {
            auto* title = new CUGWndTitle(module);
            title->SetText(module->GetTitle());
            title->ShowStateIcon(module->GetDisabledFlag());
            label = title;
        }
        else
        {
            label = new CMyTextLabel(L"   ");
        }
        label->SetFontCategory(L"control_label");
        if (view == CVisualOb::kPanelView)
        {
            label->SetTransparent(true);
            label->SetCentred(true);
            label->SetFlags(kVisMouseTransparent, true);
        }
        return label;
    };
    f.structureFrame = [](CUG* module, const CRect& rect) -> CVisualOb* { return new Ctl_Wnd(module, rect); };
    f.sequencerRow = [](CPattSeq* sequencer, int32_t row) -> CVisualOb*
    { return new ctl_step_seq(sequencer, row); };
    f.automationDecorator = [](CContainer* container, CVisualOb* child) -> CVisualOb*
    {
        auto* decorator =
            new PatchAutomationDecorator_ui(dynamic_cast<IGuiHost*>(container->GetPatchManager()));
        decorator->SetChild(child);
        child->SetFlags(kVisOwnedByParent, true);
        return decorator;
    };
    PanelBinders() = [](CVisualOb* where) -> std::unique_ptr<IGuiPinBinder>
    {
        GuiPatchAutomator* automator = FindPatchAutomator(where);
        // Without an automator around the object the result is an empty pointer, so callers must
        // cope with having no binder.
        return automator != nullptr ? std::make_unique<PanelPinBinder>(automator) : nullptr;
    };
    return true;
}();
} // namespace

// --- control_frame_grab

control_frame_grab::control_frame_grab(CUG* owner, const CRect& rect) : m_module(owner)
{
    SetFlags(kVisOwnedByParent | kVisMovesWithSelection | kVisRepaintOnSelect, true);
    // A stored rectangle of {100, 50, 200, 90} gives a frame of {92, 42, 208, 98}.
    CPaintObject::SetRect(Inflated(rect, kMargin));
    // The view finds, selects and drops the frame as the module's own object; it goes with the module.
    WatchOwner(owner);
}

void control_frame_grab::AddChild(CVisualOb* child)
{
    CPaintObject::AddChild(child);
    // Only a child that the base call really attached becomes the framed one; a later child takes
    // the place of an earlier one.
    if (child != nullptr && child->GetParent() == this)
    {
        m_child = child;
    }
}

void control_frame_grab::RemoveChild(CVisualOb* child)
{
    CPaintObject::RemoveChild(child);
    if (child == m_child)
    {
        // Forgetting the child here keeps SetSelected, SetRect and Measure from using a control
        // that has left the frame.
        m_child = nullptr;
    }
}

void control_frame_grab::SetSelected(bool on)
{
    CPaintObject::SetSelected(on);
    if (m_child != nullptr)
    {
        m_child->SetSelected(on);
    }
}

void control_frame_grab::AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y)
{
    CVisualOb::AddContextMenuItems(builder, x, y);
}

void control_frame_grab::OnContextMenuCommand(int32_t id, int32_t x, int32_t y)
{
    CVisualOb::OnContextMenuCommand(id, x, y);
}

void control_frame_grab::SetRect(const CRect& rect)
{
    CPaintObject::SetRect(rect);
    if (m_child != nullptr)
    {
        const CRect r = GetRect();
        // The child's rectangle is relative to the frame: a frame of 116 x 56 places it at {8, 8,
        // 108, 48}, which is 100 x 40.
        m_child->SetRect({kMargin, kMargin, r.Width() - kMargin, r.Height() - kMargin});
    }
}

CSize control_frame_grab::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    if (m_child == nullptr)
    {
        // An empty frame still measures as its two margins, 16 x 16.
        return ClampMeasuredSize(2 * kMargin, 2 * kMargin, 2 * kMargin, 2 * kMargin, 2 * kMargin,
                                 2 * kMargin);
    }
    // The sizing flags are copied at each measurement, so the frame follows the directions in
    // which its control can currently be sized.
    SetFlags(kVisUserWidth, m_child->HasFlags(kVisUserWidth));
    SetFlags(kVisUserHeight, m_child->HasFlags(kVisUserHeight));
    CSize size = m_child->Measure(20000, 20000);
    if (m_module != nullptr)
    {
        // A user-sized control keeps the size the module stored.
        const DocRect stored = HeldForView(m_module->GetRect(GetViewType()));
        // A stored width or height of zero means there is nothing to restore, and the measured one
        // stays. A control measured at 60 x 20 with a stored size of 100 x 0 and both flags set
        // gives a frame of 116 x 36.
        if (stored.Width() != 0 && m_child->HasFlags(kVisUserWidth))
        {
            size.cx = stored.Width();
        }
        if (stored.Height() != 0 && m_child->HasFlags(kVisUserHeight))
        {
            size.cy = stored.Height();
        }
    }
    const int32_t w = size.cx + 2 * kMargin;
    const int32_t h = size.cy + 2 * kMargin;
    return ClampMeasuredSize(w, h, w, h, w, h);
}

void control_frame_grab::OnChildRectChanged(CVisualOb* child)
{
    if (child == nullptr || child != m_child)
    {
        return;
    }
    const CRect own = GetRect();
    const CRect wanted = Inflated(child->GetRect(), kMargin);
    int32_t w = wanted.Width();
    int32_t h = wanted.Height();
    // A user-sized control may be smaller than the frame the user gave it: the frame only grows.
    if (child->HasFlags(kVisUserWidth | kVisUserHeight))
    {
        // A child shrunk to a width of 50 asks for 66, but a frame already 116 wide stays at 116.
        w = std::max(w, own.Width());
        h = std::max(h, own.Height());
    }
    const CRect next{own.left, own.top, own.left + w, own.top + h};
    // SetRect also places the child, which can lead back here. By then the child plus its margins
    // equals the frame, so this comparison ends the exchange.
    if (next != own)
    {
        SetRect(next);
    }
}

// --- control_group

control_group::control_group(CContainer* container) : CMyView_base(container)
{
    SetFlags(kVisOwnedByParent, true);
}

void control_group::SetFocus()
{
    if (CVisualOb* child = CGroup::ChildByTabOrder(*this, IsKeyDown(VK_SHIFT)))
    {
        child->SetFocus();
    }
    else
    {
        // With no child to take the focus, the view takes it itself.
        CMyView_base::SetFocus();
    }
}

CSize control_group::GetMinimumSize() const
{
    CSize size{0, 0};
    for (const CVisualOb* child : Children())
    {
        const CSize m = child->GetMinimumSize();
        // The position counts as well as the size: a child at left 30 with a minimum width of 50
        // needs 80. An empty group needs 0 x 0.
        size.cx = std::max(size.cx, child->GetRect().left + m.cx);
        size.cy = std::max(size.cy, child->GetRect().top + m.cy);
    }
    return size;
}

// --- control_group_auto_size

control_group_auto_size::control_group_auto_size(CContainer* container, int32_t x, int32_t y)
    : control_group(container), m_containerDocument(container), m_remembered{x, y}
{
    m_panelToggle.Register(this, kPanelToggle,
                           new GuiPinUpdateDelegate_A([this] { OnPanelToggleChanged(); }));
    m_onModule.Register(this, kControlsOnModule,
                        new GuiPinUpdateDelegate_A(
                            [this]
                            {
                                // Changes that arrive before the group is visible are not lost,
                                // because Show evaluates the pins again.
                                if (IsVisible())
                                    EvaluateVisibility();
                            }));
    m_onParent.Register(this, kControlsOnParent,
                        new GuiPinUpdateDelegate_A(
                            [this]
                            {
                                if (IsVisible())
                                    EvaluateVisibility();
                            }));
    // No delegate is given, so the group does not react when this pin changes.
    m_ignoreProgramChange.Register(this, kIgnoreProgramChange, nullptr);
    SetFlags(kVisSizeFollowsChild | kVisMouseTransparent, true);
}

void control_group_auto_size::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "Container";
    identity->menuPath = L"Container";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

// The panel group publishes the container document's GUI pins, in the same order.
static_assert(control_group_auto_size::kPinCount == CContainer::kGuiPinCount);

bool control_group_auto_size::GetPinDescription(int32_t index, PinDescription* pin)
{
    return PinFromTable(CContainer::kGuiPins, index, pin);
}

CVisualOb* control_group_auto_size::CreateInstance(Module_Info* /*moduleType*/)
{
    // An instance made here has no container, which is why the uses of m_containerDocument in this
    // class test for null.
    return new control_group_auto_size(nullptr, 0, 0);
}

void control_group_auto_size::OnPanelToggleChanged()
{
    if (m_containerDocument != nullptr)
    {
        // The flag is stored even while the group is invisible; only the moving of the children
        // waits for Show.
        m_containerDocument->SetPanelGroupFlag(m_panelToggle.GetValue());
    }
    if (IsVisible())
    {
        EvaluateVisibility();
    }
}

void control_group_auto_size::MoveChildren(int32_t dx, int32_t dy)
{
    // Each moved child may report its new rectangle. The flag makes FitToChildren ignore those
    // reports, which would otherwise fit the group to a half-moved set.
    m_moving = true;
    // The loop runs over a copy, so it does not depend on the child list staying unchanged during
    // the moves.
    for (CVisualOb* child : std::vector<CVisualOb*>(Children()))
    {
        child->MoveBy(dx, dy);
    }
    m_moving = false;
}

void control_group_auto_size::EvaluateVisibility()
{
    // Once a control is bound to the panel toggle, it decides instead of the input pin.
    const bool panelValue = m_panelToggle.HasControls() ? m_panelToggle.GetValue() : m_onParent.GetValue();
    const CVisualOb* parent = GetParent();
    const int32_t view = parent != nullptr ? parent->GetViewType() : 0;
    // A parent view that is neither the panel nor the structure view hides the children whatever
    // the pins say.
    const bool shown =
        view == kPanelView ? panelValue : (view == kStructureView ? m_onModule.GetValue() : false);
    // The moves below are relative, so hiding twice without this test would put the children 20000
    // pixels away and showing once would not bring them back.
    if (shown == m_shown)
    {
        return;
    }
    m_shown = shown;
    // Hiding takes a child from left 20 to 10020, and showing takes it back to 20.
    const int32_t away = shown ? -kHiddenOffset : kHiddenOffset;
    MoveChildren(away, away);
    Invalidate(false);
}

CSize control_group_auto_size::Measure(int32_t /*maxWidth*/, int32_t /*maxHeight*/)
{
    CRect all;
    bool any = false;
    for (CVisualOb* child : Children())
    {
        const CSize m = child->Measure(20000, 20000);
        const CRect r = child->GetRect();
        // The measured size is combined with the present position; the children are not resized
        // here.
        const CRect placed{r.left, r.top, r.left + m.cx, r.top + m.cy};
        if (!any)
        {
            all = placed;
            any = true;
        }
        else
        {
            CRect both;
            both.UnionRect(all, placed);
            all = both;
        }
    }
    // The children are frames eight pixels larger than the controls they hold.
    if (any && !all.IsRectEmpty())
    {
        // A single frame of {92, 42, 208, 98} shrinks to {100, 50, 200, 90}, so the origin becomes
        // {100, 50} and the group measures 100 x 40.
        all.DeflateRect(control_frame_grab::kMargin, control_frame_grab::kMargin);
    }
    m_origin = {all.left, all.top};
    return ClampMeasuredSize(all.Width(), all.Height(), all.Width(), all.Height(), all.Width(), all.Height());
}

void control_group_auto_size::FitToChildren()
{
    // An invisible group is fitted later by Show, and m_moving marks changes the group is making
    // itself.
    if (!IsVisible() || m_moving)
    {
        return;
    }
    CRect all;
    for (CVisualOb* child : Children())
    {
        CRect both;
        both.UnionRect(all, child->GetRect());
        all = both;
    }
    if (!all.IsRectEmpty())
    {
        all.DeflateRect(control_frame_grab::kMargin, control_frame_grab::kMargin);
    }
    const CPoint oldOrigin = m_origin;
    const CRect oldRect = GetRect();
    m_origin = {all.left, all.top};
    // Only a change of size needs a new rectangle here; a change of place shows up in m_origin and
    // is dealt with below.
    if (all.Width() != oldRect.Width() || all.Height() != oldRect.Height())
    {
        ClampMeasuredSize(all.Width(), all.Height(), all.Width(), all.Height(), all.Width(), all.Height());
        // The flag is set again so that reports caused by the resize do not start another fit
        // inside this one.
        m_moving = true;
        CVisualOb::SetRect(
            {oldRect.left, oldRect.top, oldRect.left + all.Width(), oldRect.top + all.Height()});
        m_moving = false;
    }
    if (CVisualOb* view = FindView(this))
    {
        const CPoint at = MapPointTo(view, {0, 0});
        // A group without a remembered place adopts the present one and stores it in the
        // container, so later fits have something to hold on to.
        if (m_remembered.x == kNotPlaced)
        {
            m_remembered = at;
            if (m_containerDocument != nullptr)
            {
                m_containerDocument->SetPanelGroupPosition(at.x, at.y);
            }
        }
        else if (at != m_remembered)
        {
            // Keep the group where it was remembered: move its holder back, and tell the other views.
            CPoint delta{m_remembered.x - at.x, m_remembered.y - at.y};
            // With {100, 50} remembered and {90, 50} found, delta is {10, 0}: the origin goes 10
            // to the left and the holder 10 to the right.
            m_origin = {m_origin.x - delta.x, m_origin.y - delta.y};
            if (m_containerDocument != nullptr)
            {
                // The argument is the address of a local variable, so receivers must read it
                // during the call, as OnNotify does by copying it.
                m_containerDocument->NotifyAll(kNotifyGroupMoved, reinterpret_cast<intptr_t>(&delta));
            }
            CVisualOb* holder = this;
            // The climb ends at the object directly below the view, so the frames around the group
            // move along with it.
            while (holder->GetParent() != nullptr && holder->GetParent() != view)
            {
                holder = holder->GetParent();
            }
            holder->MoveBy(delta.x, delta.y);
        }
    }
    if ((m_origin != oldOrigin || GetRect() != oldRect) && GetParent() != nullptr)
    {
        CRect both;
        // The union covers both the area the group has left and the one it now takes up.
        both.UnionRect(oldRect, GetRect());
        GetParent()->InvalidateRect(both);
    }
}

void control_group_auto_size::Show()
{
    control_group::Show();
    // The fit follows the base call because it does nothing for an invisible group. It precedes
    // EvaluateVisibility so that the first fit sees the children in their real places, before they
    // may be moved away.
    FitToChildren();
    EvaluateVisibility();
}

void control_group_auto_size::RemoveChild(CVisualOb* child)
{
    control_group::RemoveChild(child);
    // The fit comes after the removal, so the departed child no longer counts towards the size.
    FitToChildren();
}

void control_group_auto_size::OnChildRectChanged(CVisualOb* /*child*/)
{
    FitToChildren();
}

void control_group_auto_size::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    const CVisualOb* parent = GetParent();
    if (code == kNotifyGroupMoved && arg != 0 && parent != nullptr && parent->GetViewType() == kPanelView)
    {
        const CPoint delta = *reinterpret_cast<const CPoint*>(arg);
        // Children and origin shift in opposite directions: a delta of {10, 0} takes a child from
        // 30 to 20 and the origin from 100 to 110. MoveChildren suppresses the fit, so the origin
        // has to be corrected by hand.
        MoveChildren(-delta.x, -delta.y);
        m_origin = {m_origin.x + delta.x, m_origin.y + delta.y};
        return;
    }
    control_group::OnNotify(source, code, arg);
}

CVisualOb* control_group_auto_size::HitTest(int32_t x, int32_t y)
{
    return m_shown ? control_group::HitTest(x, y) : nullptr;
}

void control_group_auto_size::Paint(CDC& dc)
{
    if (!m_shown)
    {
        return;
    }
    OnPaint(dc);
    // With the origin at {100, 50}, a child at {100, 50} is drawn in the group's own corner. The
    // group's own painting above happens before this shift and is not affected.
    const CPoint before = dc.OffsetViewportOrg(-m_origin.x, -m_origin.y);
    PaintChildren(dc);
    dc.SetViewportOrg(before.x, before.y);
}

void control_group_auto_size::InvalidateRect(const CRect& rect)
{
    CRect r = rect;
    // The rectangle arrives in the children's coordinates and leaves in the group's: with the
    // origin at {100, 50}, the point {110, 60} becomes {10, 10}.
    r.OffsetRect(-m_origin.x, -m_origin.y);
    control_group::InvalidateRect(r);
}
