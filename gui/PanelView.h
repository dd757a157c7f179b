#pragma once

#include "gui/PaintObject.h"
#include "gui/SkinBitmap.h"

class CContainer;
class CPattSeq;
class CUG;

// Panel objects the document asks for while it builds a panel but cannot make itself (they live in the
// control layer, which registers them when it is linked in). Unset entries mean "build without them".
struct PanelFrameFactories
{
    // A grab frame around a module's panel objects at its stored panel rectangle.
    CVisualOb* (*frameGrab)(CUG* module, const CRect& rect) = nullptr;
    // Whether a panel object is a container's self-sizing group.
    bool (*isAutoSizeGroup)(const CVisualOb* object) = nullptr;
    // A container's self-sizing group at its remembered position, its panel toggle loaded.
    CVisualOb* (*autoSizeGroup)(CContainer* container, int32_t x, int32_t y) = nullptr;
    // The top row of a module's panel objects in a view: its title bar, watching the module, or without
    // a title a blank label; on the panel either is transparent, centred and not hit.
    CVisualOb* (*titleBar)(CUG* module, int32_t view, bool withTitle) = nullptr;
    // An invisible frame around `child` holding a GUI patch automator of the container's preset
    // manager, which the panel objects inside bind their parameter pins through.
    CVisualOb* (*automationDecorator)(CContainer* container, CVisualOb* child) = nullptr;
    // A module's frame in the structure view at its structure rectangle, following its selection.
    CVisualOb* (*structureFrame)(CUG* module, const CRect& rect) = nullptr;
    // A pattern sequencer's panel group for the given row.
    CVisualOb* (*sequencerRow)(CPattSeq* sequencer, int32_t row) = nullptr;
};
PanelFrameFactories& PanelFrames();

// The painted view that holds the panel objects of one container's modules. Without a background image
// the panel is black.
class CMyView_base : public CPaintObject
{
public:
    explicit CMyView_base(Notifier* container = nullptr);
    ~CMyView_base() override;

    Notifier* GetContainer() const { return m_container; }
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    int32_t GetGridSize() const override { return s_snapToGrid ? 8 : 1; }
    void OnChildClicked(CVisualOb* child, bool takeFocus, intptr_t arg) override;
    void OnChildReleased(CVisualOb* /*child*/) override {}
    void Show() override;

    // The application's snap-to-grid switch.
    static bool s_snapToGrid;

private:
    // The reaction to code 17: the child's new objects are built, and while the view shows, measured,
    // placed at their stored top-left and shown.
    void AddChildObjects(intptr_t child);
    // Code 25: the child's first object is replaced by new ones, which keep its place in the z order.
    void RecreateChildObjects(intptr_t child);

    Notifier* m_container = nullptr;
};

// A panel (view 128) draws the image "background" of its container's skin: tiled from multiples of its
// frame size when described as tiled, else once at the top left with the window colour around it.
class CMyView : public CMyView_base
{
public:
    explicit CMyView(Notifier* container = nullptr);
    bool WantsMouse() const override { return true; }
    CSize Measure(int32_t maxWidth, int32_t maxHeight) override;
    void OnPaint(CDC& dc) override;
    void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;
    void Show() override;
    // With a container on the panel: the container's skin; otherwise the parent's.
    SkinInfo* GetSkin() const override;
    CAnimBitmap* GetBackground() const { return m_background.get(); }

private:
    void ReloadBackground();

    AnimBitmapPtr m_background;
};
