#pragma once

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "gui/GuiPin.h"
#include "gui/PanelView.h"

#include <cstdint>

class CContainer;
class CUG;

// A thin frame eight pixels larger on every side than one module's panel objects, so that they are
// picked up and dragged as one block while the panel is edited. Never hit itself.
class control_frame_grab : public CPaintObject
{
public:
    static constexpr int32_t kMargin = 8;

    // `rect`: the module's stored panel rectangle.
    control_frame_grab(CUG* owner, const CRect& rect);

    void AddChild(CVisualOb* child) override;
    void RemoveChild(CVisualOb* child) override;
    CVisualOb* GetFramed() const { return m_child; }

    bool WantsMouse() const override { return false; }
    bool ContainsPoint(int32_t /*x*/, int32_t /*y*/) const override { return false; }
    void SetSelected(bool on) override;
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override;
    void OnContextMenuCommand(int32_t id, int32_t x, int32_t y) override;
    void SetRect(const CRect& rect) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnChildRectChanged(CVisualOb* child) override;

private:
    CUG* m_module;
    CVisualOb* m_child = nullptr;
};

// A panel view holding the panel objects of one container's children.
class control_group : public CMyView_base
{
public:
    explicit control_group(CContainer* container);
    // As a layout group: the child of the lowest tab order, the highest while Shift is down.
    void SetFocus() override;
    // The largest right and bottom edges of the children at their minimum sizes.
    CSize GetMinimumSize() const override;
};

// The GUI object of "Container": a group that sizes itself to its children, keeps its place on the
// parent's panel, and shows its children on the panel when "Controls on Parent" says so (or the panel
// toggle, once a control is bound to it) and in the structure view when "Controls on Module" does.
// Hidden children are kept 10000 pixels away rather than removed.
class control_group_auto_size : public control_group, public HasGuiPins
{
public:
    enum Pin : int32_t
    {
        kPanelToggle,
        kControlsOnModule,
        kControlsOnParent,
        kIgnoreProgramChange,
        kPinCount,
    };
    static constexpr int32_t kNotPlaced = -99999;
    static constexpr int32_t kHiddenOffset = 10000;
    static constexpr int32_t kNotifyGroupMoved = 62;

    control_group_auto_size(CContainer* container, int32_t x, int32_t y);

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    CPoint GetScrollOffset() const override { return m_origin; }
    CVisualOb* HitTest(int32_t x, int32_t y) override;
    int32_t GetViewType() const override { return kPanelView; }
    void Paint(CDC& dc) override;
    void Show() override;
    void InvalidateRect(const CRect& rect) override;
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void RemoveChild(CVisualOb* child) override;
    void OnChildRectChanged(CVisualOb* child) override;

    bool ChildrenShown() const { return m_shown; }
    CPoint GetRemembered() const { return m_remembered; }
    GuiPinOut<bool>& PanelTogglePin() { return m_panelToggle; }
    GuiPinIn<bool>& ControlsOnParentPin() { return m_onParent; }
    GuiPinIn<bool>& ControlsOnModulePin() { return m_onModule; }

private:
    void EvaluateVisibility();
    void FitToChildren();
    void OnPanelToggleChanged();
    void MoveChildren(int32_t dx, int32_t dy);

    GuiPinOut<bool> m_panelToggle;
    GuiPinIn<bool> m_onParent;
    GuiPinIn<bool> m_onModule;
    GuiPinIn<bool> m_ignoreProgramChange;
    CContainer* m_containerDocument;
    CPoint m_origin;
    CPoint m_remembered;
    bool m_shown = true;
    bool m_moving = false;
};
