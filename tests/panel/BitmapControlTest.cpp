/*
 * Checks how the bitmap control turns a position between 0 and 1 into a picture, and how mouse,
 * keys and menu commands change its values. The fixture registers a skin of small made-up images
 * and puts a panel in a window; Place then adds a control attached to one shared position
 * variable. Tests either write that variable and read the frame or pixels, or send input and read
 * the position. The skin has to exist before a control is placed, because pictures are found by
 * name.
 */
#include "panel/CMyBmpCtrl3.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "gui/WndOb.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The skinned bitmap control inside a headless panel window, driven by injected mouse and keys.

namespace
{
uint32_t g_now = 100000;
uint32_t FakeClock()
{
    return g_now;
}

using Root = PanelRoot;

// The top byte counts transparency, not opacity, so the opaque colours below leave it at 0. With
// 0xFF on top they would vanish.
constexpr uint32_t kClear = 0xFF000000; // fully transparent
constexpr int32_t kFrame = 8;

// A picture of `frames` frames of kFrame x kFrame stacked downwards; frame n is grey level 20 n, with a
// fully transparent top-left pixel.
CAnimBitmap* FramedImage(const wchar_t* name, int32_t type, int32_t response, int32_t frames)
{
    auto* image = new CAnimBitmap(name, CSkinBitmap::kColour);
    std::vector<uint32_t> pixels(size_t(kFrame) * kFrame * frames);
    for (int32_t y = 0; y < kFrame * frames; ++y)
    {
        // Rows 16 to 23 give y / kFrame = 2, so frame 2 is grey 50. Ten frames reach 190; a
        // fourteenth would need 270 and spill into the next colour byte.
        const uint32_t level = uint32_t(20 * (y / kFrame) + 10);
        for (int32_t x = 0; x < kFrame; ++x)
        {
            pixels[size_t(y) * kFrame + x] =
                (y % kFrame == 0 && x == 0) ? kClear : (level << 16 | level << 8 | level);
        }
    }
    image->SetPixels(kFrame, kFrame * frames, std::move(pixels));
    image->m_type = type;
    image->m_mouseResponse = response;
    image->m_frameSize = {kFrame, kFrame};
    image->m_lastFrame = frames - 1;
    return image;
}

// A vertical slider: a 10 x 120 dark track, and below it in the image the 10 x 10 white handle picture;
// the handle moves from 5 (position 1) to 105 (position 0).
CAnimBitmap* SliderImage()
{
    auto* image = new CAnimBitmap(L"vslider", CSkinBitmap::kColour);
    std::vector<uint32_t> pixels(10 * 130, 0x00202020);
    std::fill(pixels.begin() + 10 * 120, pixels.end(), 0x00FFFFFF);
    image->SetPixels(10, 130, std::move(pixels));
    image->m_type = CAnimBitmap::kSlider;
    image->m_mouseResponse = 0;
    image->m_frameSize = {10, 120};
    image->m_lastFrame = 0;
    image->m_handleRect = {0, 120, 10, 130};
    image->m_handleRangeStart = 5;
    // The travel is 105 - 5 = 100 pixels, and at its lowest the 10-pixel handle ends at row 115,
    // still inside the 120-row track.
    image->m_handleRangeEnd = 105;
    return image;
}

// A bar graph 10 x 44 of 9 segments, each 4 rows from row 1: frame 0 lit (green), frame 1 unlit.
CAnimBitmap* BarImage()
{
    auto* image = new CAnimBitmap(L"bar", CSkinBitmap::kColour);
    std::vector<uint32_t> pixels(10 * 88, 0x00003000);
    std::fill(pixels.begin(), pixels.begin() + 10 * 44, 0x0000FF00);
    image->SetPixels(10, 88, std::move(pixels));
    image->m_type = CAnimBitmap::kBarGraph;
    image->m_frameSize = {10, 44};
    image->m_lastFrame = 1;
    image->m_segmentCount = 9;
    // For a bar these two fields describe the rows of a segment, not a handle's travel as they do
    // for the slider.
    image->m_handleRangeStart = 1;
    image->m_handleRangeEnd = 4;
    return image;
}

class BitmapControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CVisualOb::SetClock(&FakeClock);
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        skin->AddImage(FramedImage(L"knob", CAnimBitmap::kKnob, 0, 10));
        skin->AddImage(FramedImage(L"rotary", CAnimBitmap::kKnob, CMyBmpCtrl3::kRotary, 10));
        skin->AddImage(FramedImage(L"button", CAnimBitmap::kKnob, CMyBmpCtrl3::kClick, 2));
        skin->AddImage(FramedImage(L"stepper", CAnimBitmap::kKnob, CMyBmpCtrl3::kStep, 4));
        skin->AddImage(FramedImage(L"single", CAnimBitmap::kKnob, CMyBmpCtrl3::kStep, 1));
        skin->AddImage(SliderImage());
        skin->AddImage(BarImage());
        SkinManager::Instance().AddSkin(std::move(skin));

        host = Window::CreateTopLevel({200, 200}, nullptr);
        root = std::make_unique<Root>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 200, 200});
        view->SetRect({0, 0, 200, 200});
    }
    void TearDown() override
    {
        // The order matters: the panel is hidden and deleted while its host window still exists,
        // and the skins go after the controls that draw from them. The clock is put back so that
        // later tests in the process do not run on the fake one.
        root->Hide();
        root.reset();
        Window::Destroy(host);
        CVisualOb::SetClock(nullptr);
        SkinManager::Instance().DeleteAll();
        EXPECT_EQ(Window::LiveCount(), 0u);
    }

    // A control showing `image` at (x, y), its position pin wired to `position`, shown.
    CMyBmpCtrl3* Place(const wchar_t* image, int32_t x = 40, int32_t y = 40)
    {
        auto* control = new CMyBmpCtrl3;
        // The file name comes before Measure, since the size of the rectangle is taken from the
        // picture.
        control->FilenamePin().SetValueFromText(image);
        control->PositionPin().Attach(&position);
        view->AddChild(control);
        const CSize size = control->Measure(200, 200);
        control->SetRect({x, y, x + size.cx, y + size.cy});
        // Showing root for the first time shows the child just added as well. When a test places a
        // second control the root already has its window, so the new control is shown by itself.
        if (!root->GetWindow())
            root->Show();
        else
            control->Show();
        host->PaintPending();
        return control;
    }

    void Press(int32_t x, int32_t y)
    {
        g_now += 1000; // never a double click
        WindowScript::MouseDown(host, x, y);
    }

    // A press at `from`, moves of `steps` even steps with `flags`, and the release.
    void DragBy(CPoint from, CPoint delta, uint32_t flags, int steps = 5)
    {
        Press(from.x, from.y);
        // Multiplying before dividing keeps the steps even: a delta of -100 in 5 steps gives -20,
        // -40 and so on to -100. The last move already reaches the end, so the release adds no
        // travel.
        for (int i = 1; i <= steps; ++i)
            WindowScript::MouseMove(host, from.x + delta.x * i / steps, from.y + delta.y * i / steps,
                                    MK_LBUTTON | flags);
        WindowScript::MouseUp(host, from.x + delta.x, from.y + delta.y);
    }

    Window* host = nullptr;
    std::unique_ptr<Root> root;
    CMyView* view = nullptr;
    // Every control from Place is attached to this one variable, so a single SetValue moves all of
    // them, and a drag on one shows up here.
    variable<float, MetaData_none> position;
};
} // namespace

TEST_F(BitmapControl, KnobShowsTheFrameNearestItsPosition)
{
    CMyBmpCtrl3* knob = Place(L"knob");
    EXPECT_EQ(knob->FrameCountOutPin().GetValue(), 10);
    // With ten frames the frame is the position times 9, rounded: 0.05 gives 0.45 and frame 0,
    // 0.06 gives 0.54 and frame 1, 0.5 gives 4.5 and frame 5. Positions outside 0 to 1 are held at
    // the first or last frame.
    const struct
    {
        float position;
        int32_t frame;
    } cases[] = {{0.05f, 0}, {0.06f, 1}, {0.5f, 5}, {1.0f, 9}, {1.7f, 9}, {-0.3f, 0}};
    for (const auto& c : cases)
    {
        position.SetValue(c.position);
        EXPECT_EQ(knob->GetShownFrame(), c.frame) << c.position;
        EXPECT_EQ(knob->GetDrawnOffset(), c.frame * kFrame) << c.position;
        // The frame's own picture is on the panel: grey 20 n + 10 just inside the corner.
        const uint32_t level = uint32_t(20 * c.frame + 10);
        EXPECT_EQ(WindowScript::Capture(host).At(44, 44), level << 16 | level << 8 | level) << c.position;
    }
}

TEST_F(BitmapControl, VerticalDragMovesHalfAPositionPerHundredPixelsAndAFifthOfThatWithCtrl)
{
    // A pixel is worth 0.005, upwards positive, or 0.001 with Ctrl. Starting at 0.25 the cases end
    // at 0.75, 0.35 and 0.05, all inside 0 to 1, so no limit hides a wrong rate.
    const struct
    {
        uint32_t flags;
        int32_t dy;
        float change;
    } cases[] = {{0, -100, 0.5f}, {MK_CONTROL, -100, 0.1f}, {0, 40, -0.2f}};
    for (const auto& c : cases)
    {
        CMyBmpCtrl3* knob = Place(L"knob");
        position.SetValue(0.25f);
        DragBy({44, 44}, {0, c.dy}, c.flags);
        EXPECT_NEAR(knob->GetPosition(), 0.25f + c.change, 1e-5) << c.flags << " " << c.dy;
        EXPECT_NEAR(position.GetValue(), 0.25f + c.change, 1e-5) << "the pin carries the drag on";
        // The upward drags end at y = -56, outside the host window, so the knob needs the mouse
        // capture to follow them and must give it up on release.
        EXPECT_EQ(CVisualOb::GetCapture(), nullptr);
        view->DestroyChild(knob);
    }
}

TEST_F(BitmapControl, SliderHandleSpansItsRangeAndPositionOneIsTheTop)
{
    CMyBmpCtrl3* slider = Place(L"vslider", 20, 20);
    const struct
    {
        float position;
        int32_t offset;
    } cases[] = {{0.0f, 105}, {1.0f, 5}, {0.5f, 55}};
    // The offset is 105 - 100 x position, so 0.5 gives 55. With the slider placed at y = 20 the
    // handle then starts at panel row 75, and row 74 is still track.
    for (const auto& c : cases)
    {
        position.SetValue(c.position);
        EXPECT_EQ(slider->GetDrawnOffset(), c.offset) << c.position;
        const WindowScript::Image image = WindowScript::Capture(host);
        EXPECT_EQ(image.At(25, 20 + c.offset), 0x00FFFFFFu) << "handle top row " << c.position;
        EXPECT_EQ(image.At(25, 20 + c.offset - 1), 0x00202020u) << "track above the handle " << c.position;
    }
}

TEST_F(BitmapControl, BarGraphLightsWholeSegmentsFromTheBottom)
{
    CMyBmpCtrl3* bar = Place(L"bar", 20, 20);
    position.SetValue(0.5f);
    EXPECT_EQ(bar->GetDrawnOffset(), 20) << "round(10 x 0.5) segments of 4 rows, from row 1";
    const WindowScript::Image image = WindowScript::Capture(host);
    // The bar covers panel rows 20 to 63. Twenty lit rows counted from the bottom are 44 to 63,
    // which makes 43 the last unlit one.
    EXPECT_EQ(image.At(25, 20 + 44 - 20), 0x0000FF00u) << "top lit row";
    EXPECT_EQ(image.At(25, 20 + 43), 0x0000FF00u);
    EXPECT_EQ(image.At(25, 20 + 44 - 21), 0x00003000u) << "last unlit row";
    EXPECT_FALSE(bar->WantsMouse()) << "a bar graph takes no input";
    EXPECT_TRUE(bar->HasFlags(kVisMouseTransparent));
}

TEST_F(BitmapControl, ClickButtonIsMomentaryUnlessLatching)
{
    // Without latching, the press writes 1 and the release 0. With it, the press flips the value
    // and the release leaves it, so getting back to 0 takes a second click.
    const struct
    {
        bool latching;
        std::vector<float> afterPressRelease; // position after press, after release, twice
    } cases[] = {
        {false, {1, 0, 1, 0}},
        {true, {1, 1, 0, 0}},
    };
    for (const auto& c : cases)
    {
        CMyBmpCtrl3* button = Place(L"button");
        button->SetLatching(c.latching);
        std::vector<float> seen;
        std::vector<bool> mouseDown;
        for (int i = 0; i < 2; ++i)
        {
            Press(42, 42);
            seen.push_back(button->GetPosition());
            mouseDown.push_back(button->MouseDownOutPin().GetValue());
            WindowScript::MouseUp(host, 42, 42);
            seen.push_back(button->GetPosition());
            mouseDown.push_back(button->MouseDownOutPin().GetValue());
        }
        EXPECT_EQ(seen, c.afterPressRelease) << "latching " << c.latching;
        // This pin follows the mouse button and not the position, so the expected list is the same
        // whether or not the button latches.
        EXPECT_EQ(mouseDown, (std::vector<bool>{true, false, true, false}));

        // The space bar does the same.
        seen.clear();
        // Both expected sequences end at 0, so the keyboard round and the next case start from 0
        // without a reset.
        for (int i = 0; i < 2; ++i)
        {
            button->HandleKeyDown(VK_SPACE, 1, 0);
            seen.push_back(button->GetPosition());
            button->HandleKeyUp(VK_SPACE, 1, 0);
            seen.push_back(button->GetPosition());
        }
        EXPECT_EQ(seen, c.afterPressRelease) << "space, latching " << c.latching;
        view->DestroyChild(button);
    }
}

TEST_F(BitmapControl, StepControlCyclesThroughItsFramesAndASingleFrameStays)
{
    CMyBmpCtrl3* stepper = Place(L"stepper");
    std::vector<int32_t> frames;
    for (int i = 0; i < 4; ++i)
    {
        Press(42, 42);
        WindowScript::MouseUp(host, 42, 42);
        frames.push_back(stepper->GetShownFrame());
    }
    EXPECT_EQ(frames, (std::vector<int32_t>{1, 2, 3, 0}));

    // Arrow keys and drags do not move a step control.
    stepper->HandleKeyDown(0x26, 1, 0);
    // The stepper stands at frame 0 here. DragBy opens with a press, which takes it to 1; neither
    // the arrow key before nor the 50 pixels of travel after may add to that.
    DragBy({42, 42}, {0, -50}, 0);
    EXPECT_EQ(stepper->GetShownFrame(), 1) << "only the press stepped";

    view->DestroyChild(stepper);
    CMyBmpCtrl3* single = Place(L"single");
    const float before = single->GetPosition();
    Press(42, 42);
    WindowScript::MouseUp(host, 42, 42);
    EXPECT_EQ(single->GetPosition(), before) << "one frame: nothing to step to";
}

TEST_F(BitmapControl, FullyTransparentPixelOfTheShownFrameMissesTheControl)
{
    CMyBmpCtrl3* knob = Place(L"knob");
    position.SetValue(1.0f);
    // These coordinates are the control's own, so (0, 0) is the same pixel as (40, 40) in the
    // press below. Frame 9 starts at row 72 of the image.
    EXPECT_FALSE(knob->ContainsPoint(0, 0)) << "transparent corner of frame 9";
    EXPECT_TRUE(knob->ContainsPoint(1, 0));
    EXPECT_FALSE(knob->ContainsPoint(kFrame, 3)) << "outside the frame";
    // A press there reaches the view, not the knob.
    Press(40, 40);
    WindowScript::MouseUp(host, 40, 40);
    EXPECT_FALSE(knob->MouseDownOutPin().GetValue());
    EXPECT_FLOAT_EQ(knob->GetPosition(), 1.0f);
}

TEST_F(BitmapControl, ArrowKeysStepOnePercent)
{
    CMyBmpCtrl3* knob = Place(L"knob");
    position.SetValue(0.5f);
    const struct
    {
        uint32_t key;
        float expected;
    } cases[] = {{0x26, 0.51f}, {0x27, 0.52f}, {0x28, 0.51f}, {0x25, 0.50f}, {'A', 0.50f}};
    // The steps add up from case to case, so the order of the table matters. Up and right add
    // 0.01, down and left take it off, and a letter does nothing.
    for (const auto& c : cases)
    {
        knob->HandleKeyDown(c.key, 1, 0);
        EXPECT_NEAR(knob->GetPosition(), c.expected, 1e-5) << c.key;
    }

    // On the key road a key with Ctrl is a shortcut, the host's; Shift changes nothing.
    ::SetFocus(root->GetWindow());
    knob->SetFocus();
    const struct
    {
        uint32_t key;
        bool shift;
        bool control;
        bool taken;
        float expected;
    } road[] = {
        {0x26, false, false, true, 0.51f}, {0x26, true, false, true, 0.52f},
        {0x26, false, true, false, 0.52f}, {0x28, false, true, false, 0.52f},
        {0x25, true, true, false, 0.52f},  {0x28, true, false, true, 0.51f},
    };
    // Carries on from the 0.50 left above. A key with Ctrl is reported as not taken and leaves the
    // value alone, even with Shift held too; only the taken ones get a release.
    for (const auto& c : road)
    {
        EXPECT_EQ(PressKey(host, c.key, U"", c.shift, c.control), c.taken) << c.key;
        if (c.taken)
            ReleaseKey(host, c.key, c.shift, c.control);
        EXPECT_NEAR(knob->GetPosition(), c.expected, 1e-5) << c.key;
    }
}

TEST_F(BitmapControl, RotaryKnobFollowsTheCircle)
{
    CMyBmpCtrl3* knob = Place(L"rotary", 40, 40);
    position.SetValue(0.5f);
    // From the top of the knob clockwise to its right side, far from the centre: the turn wins.
    Press(44, 40);
    // The knob's centre is (44, 44). The pointer also ends 4 pixels lower, which on the plain knob
    // would take off 0.02, so a rise shows that the turn outweighs the vertical travel.
    for (CPoint p : {CPoint{46, 40}, CPoint{47, 41}, CPoint{47, 43}, CPoint{47, 44}})
        WindowScript::MouseMove(host, p.x, p.y, MK_LBUTTON);
    WindowScript::MouseUp(host, 47, 44);
    EXPECT_GT(knob->GetPosition(), 0.5f) << "clockwise raises the value";
}

TEST_F(BitmapControl, MenuItemsPulseTheirValueOnMenuSelection)
{
    // Records the items a control adds to its right-click menu.
    struct RecordingBuilder : IContextMenuBuilder
    {
        int32_t Show(int32_t, int32_t, Window*) override { return 0; }
        void AddItem(CVisualOb*, int32_t id, const std::wstring& text, int32_t group, int32_t) override
        {
            items.push_back(text + L"=" + std::to_wstring(id) + L"/" + std::to_wstring(group));
        }
        void AddHandlerItem(VisualOwner*, int32_t, const std::wstring&, int32_t, int32_t) override {}
        void AddItemWithId(CVisualOb*, int32_t, const std::wstring&, int32_t, int32_t) override {}
        int32_t GetViewType() const override { return CVisualOb::kPanelView; }
        std::vector<std::wstring> items;
    };
    // Hears every value the selection takes.
    struct SelectionWatch : control_std<int32_t, MetaData_none>
    {
        void OnValueChanged() override { seen.push_back(GetValue()); }
        std::vector<int32_t> seen;
    };

    CMyBmpCtrl3* knob = Place(L"knob");
    knob->FindPin(CMyBmpCtrl3::kMenuItems)->SetValueFromText(L"Reset=0,Random=3");
    RecordingBuilder builder;
    knob->AddContextMenuItems(builder, 1, 1);
    // An id is 41301 plus the entry's value, not its place in the list: Random is second but has
    // value 3, hence 41304.
    EXPECT_EQ(builder.items, (std::vector<std::wstring>{L"Reset=41301/101", L"Random=41304/101"}));

    variable<int32_t, MetaData_none> selection;
    knob->MenuSelectionPin().Attach(&selection);
    // Reading selection after the command would find only the closing 0; the watch is what catches
    // the value before it.
    SelectionWatch watch;
    watch.Attach(&selection);
    watch.seen.clear();
    knob->OnContextMenuCommand(41304, 1, 1);
    EXPECT_EQ(watch.seen, (std::vector<int32_t>{3, 0})) << "the entry's value, then 0";
    watch.seen.clear();
    knob->OnContextMenuCommand(41301, 1, 1);
    // The selection is already 0, so a pulse to 0 and back is no change and the watch hears
    // nothing.
    EXPECT_TRUE(watch.seen.empty()) << "an entry of value 0 changes nothing";
    EXPECT_EQ(selection.GetValue(), 0);
}

TEST_F(BitmapControl, EmptyFilenameMeasuresTwentySquareAndPublishesNoFrames)
{
    auto* control = new CMyBmpCtrl3;
    control->FilenamePin().SetValueFromText(L"");
    view->AddChild(control);
    control->SetRect({0, 0, 20, 20});
    EXPECT_EQ(control->Measure(200, 200), (CSize{20, 20}));
    EXPECT_EQ(control->FrameCountOutPin().GetValue(), 0);
    EXPECT_FALSE(control->WantsMouse());
    EXPECT_TRUE(control->ContainsPoint(5, 5));
}

TEST(BitmapControlRegistration, PinTableAndIdentity)
{
    ModuleIdentity identity;
    CMyBmpCtrl3::GetModuleIdentity(&identity);
    EXPECT_STREQ(identity.id, "Image2");
    EXPECT_EQ(identity.menuPath, L"Sub-Controls/Image2");
    EXPECT_EQ(identity.flags, 0x180);
    std::vector<std::wstring> names;
    PinDescription pin;
    // The call returns false past the last pin, which ends the loop. Two names occur twice, once
    // in each direction, so the arrow is needed to tell those pins apart.
    for (int32_t i = 0; CMyBmpCtrl3::GetPinDescription(i, &pin); ++i)
        names.push_back(std::wstring(pin.name) + (pin.direction == kPinOutput ? L">" : L"<"));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Animation Position<", L"Filename<", L"Hint<",
                                                L"Menu Items<", L"Menu Selection<", L"Mouse Down>",
                                                L"Mouse Down<", L"Frame Count<", L"Frame Count>"}));
    ASSERT_TRUE(CMyBmpCtrl3::GetPinDescription(1, &pin));
    EXPECT_EQ(pin.defaultText, L"knob_sm");
    EXPECT_EQ(pin.metadata, L"bmp");
    EXPECT_EQ(pin.flags, 0x10);
    std::unique_ptr<CVisualOb> made(CMyBmpCtrl3::CreateInstance(nullptr));
    auto* control = dynamic_cast<CMyBmpCtrl3*>(made.get());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->PinCount(), 9u);
}

TEST_F(BitmapControl, PicturesOfEachKind)
{
    Place(L"knob", 10, 10);
    Place(L"vslider", 30, 10);
    Place(L"bar", 50, 10);
    Place(L"button", 70, 10);
    // Placed by hand with a fixed size of 20 square. The right and bottom edges are exclusive,
    // which makes (90, 10) and (109, 29) its opposite corner pixels.
    auto* missing = new CMyBmpCtrl3;
    missing->FilenamePin().SetValueFromText(L"no_such_image");
    view->AddChild(missing);
    missing->SetRect({90, 10, 110, 30});
    missing->Show();
    position.SetValue(0.5f);
    WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(picture, "bitmap_controls"));
    // The no-image form is a grey outline.
    EXPECT_EQ(picture.At(90, 10), 0x007D7D7Du);
    EXPECT_EQ(picture.At(109, 29), 0x007D7D7Du);
}

TEST(BitmapControlRegistration, CatalogueMakesImage2PanelObjectsWithItsPins)
{
    RunLoadTimeRegistrations();
    Module_Info* type = ModuleRegistry::Instance().Find(L"Image2");
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(type->HasGui());
    EXPECT_EQ(type->GetName(), L"Image2");
    // The menu path Sub-Controls/Image2 is split: the last part is the name, the part before it
    // the group.
    EXPECT_EQ(type->GetGroupName(), L"Sub-Controls");
    ASSERT_EQ(type->GuiPins().size(), 9u);
    const InterfaceObject* filename = type->FindGuiPin(CMyBmpCtrl3::kFilename);
    ASSERT_NE(filename, nullptr);
    EXPECT_EQ(filename->GetName(), L"Filename");
    EXPECT_EQ(filename->GetDefault(), L"knob_sm");
    // The pin table gives this pin 0x10 alone, so 0x400 was added on the way into the catalogue.
    // Comparing with the whole mask demands both bits.
    EXPECT_EQ(filename->GetFlags() & 0x410, 0x410) << "a GUI pin holding a file name";
    std::unique_ptr<CVisualOb> made(type->CreateGuiObject());
    EXPECT_NE(dynamic_cast<CMyBmpCtrl3*>(made.get()), nullptr);
}
