/*
 * Checks the link between document modules and the widgets that stand for them: Ctl_Wnd, a
 * module's frame in the structure view, and ctl_step_seq, a sequencer's row group on the panel.
 * Rectangles pass from widget to module for the parent view's type only, and the frame also
 * follows changes made on the module's side. Other tests destroy the module first and check that
 * the widget is removed or forgets it. Most views here have no window; one test creates a real
 * host window to check painted pixels, and the last builds both views from registered module
 * types.
 */
#include "panel/Ctl_Wnd.h"
#include "panel/ctl_step_seq.h"

#include "ReferenceImage.h"
#include "catalogue/ModuleRegistry.h"
#include "document/CContainer.h"
#include "document/CPattSeq.h"
#include "document/DocumentTestSupport.h"
#include "gui/WndOb.h"
#include "panel/CUGWndTitle.h"

#include <gtest/gtest.h>

#include <memory>

// The structure-view frame of a module and the panel group of a sequencer's row.

namespace
{
// Document and widget rectangles are different types; converting lets EXPECT_EQ compare them
// directly.
CRect ToCRect(const DocRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

// Counts requests to open the structure window in place of opening one, so the double click can be
// tested without a window.
class CountingContainer : public CContainer
{
public:
    void OpenStructureWindow() override { ++opened; }
    int opened = 0;
};

// A view of the given type as the child window of a headless host window.
class ViewRoot : public CWndOb
{
public:
    // The view type decides which of a module's rectangles the children work with. The host may be
    // null as long as Show is never called on the view.
    ViewRoot(Window* host, int32_t view) : m_host(host) { SetViewType(view); }
    void Show() override
    {
        // The window is created at the current rectangle, so SetRect has to come before Show.
        CreateWindowIn(m_host, GetRect(), 0);
        CVisualOb::Show();
    }

private:
    // Not owned: the test that creates the host destroys it, after this view is gone.
    Window* m_host;
};

uint32_t g_now = 1000;
uint32_t FakeClock()
{
    return g_now;
}
} // namespace

TEST(ModuleFrame, FrameAndModuleKeepOneRectangleForTheFramesViewOnly)
{
    CPattSeq module;
    // Selected before the frame exists, so the frame has to read the state when it is constructed;
    // no later notice would tell it.
    module.Select(true, false);
    ViewRoot structure(nullptr, CVisualOb::kStructureView);
    auto* frame = new Ctl_Wnd(&module, {10, 20, 70, 50});
    structure.AddChild(frame);
    EXPECT_EQ(frame->GetFlags() & Ctl_Wnd::kFlags, Ctl_Wnd::kFlags);
    EXPECT_TRUE(frame->IsSelected()) << "the module's selection at construction";
    EXPECT_EQ(frame->GetCaption(), L"");
    EXPECT_EQ(ToCRect(module.GetRect(CVisualOb::kStructureView)), (CRect{10, 20, 70, 50}));

    // Moving the frame moves the module.
    frame->SetRect({30, 40, 90, 70});
    EXPECT_EQ(ToCRect(module.GetRect(CVisualOb::kStructureView)), (CRect{30, 40, 90, 70}));
    EXPECT_EQ(frame->GetPaintedRect(), (CRect{30, 40, 90, 70}));

    // The module's panel rectangle is not the frame's business.
    module.SetRect(CVisualOb::kPanelView, {1, 2, 3, 4});
    EXPECT_EQ(frame->GetRect(), (CRect{30, 40, 90, 70}));
    EXPECT_EQ(frame->GetPaintedRect(), (CRect{30, 40, 90, 70}));

    // Its structure rectangle is: the frame follows.
    module.SetRect(CVisualOb::kStructureView, {5, 6, 45, 36});
    EXPECT_EQ(frame->GetRect(), (CRect{5, 6, 45, 36}));
    EXPECT_EQ(frame->GetPaintedRect(), (CRect{5, 6, 45, 36}));

    // A title change leaves it alone; the selection is followed.
    module.SetTitle(L"renamed");
    // This time the frame already exists, so the change has to reach it as a notification from the
    // module.
    module.Select(false, false);
    EXPECT_FALSE(frame->IsSelected());
}

TEST(ModuleFrame, FrameGoesWithItsModule)
{
    ViewRoot structure(nullptr, CVisualOb::kStructureView);
    auto module = std::make_unique<CPattSeq>();
    structure.AddChild(new Ctl_Wnd(module.get(), {0, 0, 20, 20}));
    ASSERT_EQ(structure.Children().size(), 1u);
    // The view is still alive here, so the frame has to leave its list of children as part of the
    // module's destruction.
    module.reset();
    EXPECT_TRUE(structure.Children().empty());

    // A frame in no view outlives its module and forgets it.
    module = std::make_unique<CPattSeq>();
    // Lives on the stack, so the dying module must not delete it; it may only clear the frame's
    // pointer.
    Ctl_Wnd loose(module.get(), {0, 0, 20, 20});
    module.reset();
    EXPECT_EQ(loose.GetModule(), nullptr);
    // With no module left to pass the rectangle to, the frame must still keep it for itself.
    loose.SetRect({1, 1, 21, 21});
    EXPECT_EQ(loose.GetRect(), (CRect{1, 1, 21, 21}));
}

TEST(ModuleFrame, DoubleClickOnAContainersFrameOpensItsStructureWindow)
{
    // The clock is shared by all widgets, so it is replaced for this test and put back at the end.
    CVisualOb::SetClock(&FakeClock);
    CountingContainer container;
    ViewRoot structure(nullptr, CVisualOb::kStructureView);
    auto* frame = new Ctl_Wnd(&container, {0, 0, 40, 20});
    structure.AddChild(frame);
    g_now += 1000;
    frame->HandleLButtonDown(MK_LBUTTON, 5, 5);
    EXPECT_EQ(container.opened, 0) << "a single press";
    // One millisecond inside the limit: with the first press at 2000, the second comes at 2000 +
    // kDoubleClickMs - 1 and still counts as a double click. Both presses hit the same point, and
    // no time passes other than what is added here.
    g_now += CVisualOb::kDoubleClickMs - 1;
    frame->HandleLButtonDown(MK_LBUTTON, 5, 5);
    EXPECT_EQ(container.opened, 1);
    CVisualOb::SetClock(nullptr);
}

TEST(ModuleFrame, FaceIsTheButtonFaceInsideTheBorder)
{
    // The inner block ends the lives of the root, its frame and the module before the host is
    // destroyed, so the final live count can be zero.
    Window* host = Window::CreateTopLevel({48, 32}, nullptr);
    {
        CPattSeq module;
        ViewRoot root(host, CVisualOb::kStructureView);
        root.SetRect({0, 0, 48, 32});
        root.AddOwnedChild(new Ctl_Wnd(&module, {4, 4, 44, 28}));
        root.Show();
        host->PaintPending();
        const WindowScript::Image image = WindowScript::Capture(host);
        EXPECT_TRUE(reference_image::Matches(image, "module_frame"));
        // System colours are COLORREFs with red in the low byte, so they are converted to the
        // bitmap's order. The mask on the captured pixels drops their top byte, which holds no
        // colour.
        const uint32_t face = ColorRefToPixel(GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(image.At(20, 15) & 0xFFFFFF, face);
        // One pixel in from the corner is already face colour, so the edge is a single pixel wide.
        EXPECT_EQ(image.At(5, 5) & 0xFFFFFF, face);
        EXPECT_EQ(image.At(4, 4) & 0xFFFFFF, 0xB4B4B4u) << "lit edge";
        // Right and bottom are exclusive: a frame of {4, 4, 44, 28} has its last pixel at (43,
        // 27).
        EXPECT_EQ(image.At(43, 27) & 0xFFFFFF, ColorRefToPixel(GetSysColor(COLOR_BTNSHADOW)))
            << "shadow edge";
        root.Hide();
    }
    Window::Destroy(host);
    EXPECT_EQ(Window::LiveCount(), 0u);
}

TEST(SequencerRow, GroupKeepsTheSequencersRectangleAndWatchesOnceShown)
{
    CPattSeq sequencer;
    ViewRoot panel(nullptr, CVisualOb::kPanelView);
    auto* row = new ctl_step_seq(&sequencer, 3);
    panel.AddOwnedChild(row);
    EXPECT_EQ(row->GetSequencer(), &sequencer);
    EXPECT_EQ(row->GetRow(), 3);
    EXPECT_TRUE(row->Children().empty());

    row->SetRect({8, 9, 108, 49});
    // The row passes its rectangle on before it is shown, so this does not depend on the watch
    // that Show starts. The parent is a panel view, so the structure rectangle stays empty.
    EXPECT_EQ(ToCRect(sequencer.GetRect(CVisualOb::kPanelView)), (CRect{8, 9, 108, 49}));
    EXPECT_EQ(ToCRect(sequencer.GetRect(CVisualOb::kStructureView)), (CRect{})) << "only its own view";

    EXPECT_TRUE(sequencer.Watchers().empty());
    row->Show();
    // The second call must not register the row again, or the sequencer would have two entries for
    // one watcher.
    row->Show();
    EXPECT_EQ(sequencer.Watchers().size(), 1u);
    EXPECT_FALSE(row->IsVisible()) << "showing only starts the watch";
}

TEST(SequencerRow, GroupOutlivingItsSequencerForgetsIt)
{
    ViewRoot panel(nullptr, CVisualOb::kPanelView);
    auto sequencer = std::make_unique<CPattSeq>();
    auto* row = new ctl_step_seq(sequencer.get(), 0);
    panel.AddOwnedChild(row);
    // Showing starts the watch, so the row is registered with the sequencer when that is destroyed
    // and can drop its pointer.
    row->Show();
    sequencer.reset();
    EXPECT_EQ(row->GetSequencer(), nullptr);
    row->SetRect({0, 0, 10, 10}); // nothing left to tell
}

TEST(ModuleFrame, BuildingAViewFramesEachModuleInTheStructureViewAndPutsASequencersRowOnThePanel)
{
    // Fills the type registry, which CreateDocumentObject searches by name.
    doctest_types::EnsureTypes();
    const struct
    {
        // The two types differ in the row they are expected to give their group: 0 for the step
        // sequencer and 1 for the drum sequencer.
        const wchar_t* type;
        int32_t row;
    } sequencers[] = {{L"Step Sequencer", 0}, {L"Drum Sequencer", 1}};
    for (const auto& c : sequencers)
    {
        std::unique_ptr<CUG> module(ModuleRegistry::Instance().CreateDocumentObject(c.type));
        auto* sequencer = dynamic_cast<CPattSeq*>(module.get());
        ASSERT_NE(sequencer, nullptr) << c.type;
        module->Initialise(false);
        // Set before building, because the frame takes its place from the module's structure
        // rectangle.
        module->SetRect(CVisualOb::kStructureView, {10, 20, 90, 60});

        // The structure view: a bordered box at the structure rectangle, titled, around the controls.
        ViewRoot structure(nullptr, CVisualOb::kStructureView);
        // BuildPanelObjects adds the frame with the controls inside it, whereas
        // BuildPanelContents, used for the panel below, puts the row group straight into the view.
        module->BuildPanelObjects(&structure, 0);
        ASSERT_EQ(structure.Children().size(), 1u) << c.type;
        auto* frame = dynamic_cast<Ctl_Wnd*>(structure.Children()[0]);
        ASSERT_NE(frame, nullptr) << c.type;
        EXPECT_EQ(frame->GetModule(), static_cast<CDocOb*>(module.get()));
        EXPECT_EQ(frame->GetRect(), (CRect{10, 20, 90, 60}));
        ASSERT_EQ(frame->Children().size(), 1u);
        // The frame holds a single child, a stack, and the title is the first item in it, ahead of
        // any controls.
        const CVisualOb* stack = frame->Children()[0];
        ASSERT_FALSE(stack->Children().empty());
        EXPECT_NE(dynamic_cast<const CUGWndTitle*>(stack->Children()[0]), nullptr) << "always titled";

        // The panel: the sequencer's row group, with the sequencer's row.
        ViewRoot panel(nullptr, CVisualOb::kPanelView);
        sequencer->BuildPanelContents(&panel, 0);
        ASSERT_EQ(panel.Children().size(), 1u) << c.type;
        auto* row = dynamic_cast<ctl_step_seq*>(panel.Children()[0]);
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_EQ(row->GetSequencer(), sequencer);
        EXPECT_EQ(row->GetRow(), c.row) << c.type;
        EXPECT_TRUE(row->HasFlags(kVisOwnedByParent));
        // The widgets point at the module, so both views release theirs while it still exists. The
        // module is declared before the views, so it also outlives the views themselves.
        panel.DestroyOwnedChildren();
        structure.DestroyOwnedChildren();
    }
}
