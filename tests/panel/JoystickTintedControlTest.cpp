/*
 * Checks the joystick and tinted image controls on a view tree in a headless window, from knob
 * placement and dragging to tint colours and catalogue pins. The fixture fills a skin with two
 * small generated knob pictures, and a control picks one up by file name. Tests then change
 * variables attached to the control's pins or inject mouse events, and read the result from the
 * control, the pins or a captured picture. A capture needs a repaint before it to show the new
 * state. The clock and the skin manager are shared by all the tests, so tear-down clears both.
 */
#include "panel/CMyBmpCtrl3Joystick.h"
#include "panel/CMyBmpCtrl3Tinted.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// The joystick and tinted image controls in a headless panel window, driven by injected mouse moves.

namespace
{
// Not reset between tests; the drag test moves it forward before each press, so time runs on from
// case to case.
uint32_t g_now = 500000;
uint32_t FakeClock()
{
    return g_now;
}

constexpr uint32_t kKnobColour = 0x00C04000;

// A 20 x 20 solid knob picture (one frame) with a transparent top-left pixel.
CAnimBitmap* JoystickKnob()
{
    auto* image = new CAnimBitmap(L"stick", CSkinBitmap::kColour);
    std::vector<uint32_t> pixels(20 * 20, kKnobColour);
    // The joystick test aims at this corner when it expects a miss at the knob's own origin.
    pixels[0] = 0xFF000000;
    image->SetPixels(20, 20, std::move(pixels));
    image->m_type = CAnimBitmap::kKnob;
    image->m_mouseResponse = 0;
    image->m_frameSize = {20, 20};
    image->m_lastFrame = 0;
    return image;
}

// A coverage knob of three 10 x 10 frames: frame n is a solid square of coverage 255 inset by n pixels
// (coverage 0 around it), with a half-covered top-left pixel in every frame.
CAnimBitmap* CoverageKnob()
{
    auto* image = new CAnimBitmap(L"tint_knob", CSkinBitmap::kCoverage);
    std::vector<uint8_t> coverage(10 * 30, 0);
    for (int32_t y = 0; y < 30; ++y)
    {
        const int32_t frame = y / 10;
        const int32_t row = y % 10;
        for (int32_t x = 0; x < 10; ++x)
        {
            // The inset makes the frames distinguishable: frame 0 covers all 10 x 10 pixels, frame
            // 1 columns and rows 1 to 8, frame 2 columns and rows 2 to 7.
            const bool inside = x >= frame && x < 10 - frame && row >= frame && row < 10 - frame;
            coverage[size_t(y) * 10 + size_t(x)] = inside ? 255 : 0;
        }
        // Runs after the inner loop because it overwrites column 0 of the frame's first row, which
        // is 255 in frame 0 and 0 in the other two.
        if (row == 0)
            coverage[size_t(y) * 10] = 128;
    }
    image->SetCoverage(10, 30, std::move(coverage));
    image->m_type = CAnimBitmap::kKnob;
    image->m_mouseResponse = 0;
    image->m_frameSize = {10, 10};
    // An index, not a count: three frames give 2, so a position of 0.5 selects frame 1.
    image->m_lastFrame = 2;
    return image;
}

class ImageControls : public ::testing::Test
{
protected:
    // The images go into the skin before std::move hands it to the manager, as `skin` is null
    // afterwards. The view passes to the root through AddOwnedChild, so `view` is a borrowed
    // pointer.
    void SetUp() override
    {
        CVisualOb::SetClock(&FakeClock);
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        skin->AddImage(JoystickKnob());
        skin->AddImage(CoverageKnob());
        SkinManager::Instance().AddSkin(std::move(skin));

        host = Window::CreateTopLevel({160, 120}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 160, 120});
        view->SetRect({0, 0, 160, 120});
        // Shown empty, so that the view's own layout leaves the controls at the rects the tests give.
        root->Show();
    }
    // The root and the controls below it go before the window they draw in, while the clock and
    // the skin are still in place. The last check fails a test that leaves a window behind.
    void TearDown() override
    {
        root->Hide();
        root.reset();
        Window::Destroy(host);
        CVisualOb::SetClock(nullptr);
        SkinManager::Instance().DeleteAll();
        EXPECT_EQ(Window::LiveCount(), 0u);
    }

    // Adds `control` showing `image` with the rect `r` and shows it.
    template<class Control>
    Control* Place(Control* control, const wchar_t* image, CRect r)
    {
        // The file name comes before Measure because the measured size depends on the image.
        control->FilenamePin().SetValueFromText(image);
        view->AddChild(control);
        control->Measure(r.Width(), r.Height());
        control->SetRect(r);
        control->Show();
        host->PaintPending();
        return control;
    }

    CMyBmpCtrl3Joystick* PlaceJoystick(CRect r = {0, 0, 100, 100})
    {
        // Once attached, x.SetValue moves the knob, and a drag writes back into the same x and y.
        auto* stick = Place(new CMyBmpCtrl3Joystick, L"stick", r);
        stick->PositionXPin().Attach(&x);
        stick->PositionYPin().Attach(&y);
        return stick;
    }

    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
    // The joystick's pins are linked to these two. TearDown destroys the panel before the
    // fixture's members go, so the pins do not outlive the variables.
    variable<float, MetaData_none> x;
    variable<float, MetaData_none> y;
};
} // namespace

// The origin is x times 80 across and (1 - y) times 80 down, 80 being the 100-pixel control less
// the 20-pixel knob. So (0.25, 0.75) gives (20, 20), and (1.5, -2.0) is first held to (1, 0) and
// gives (80, 80).
TEST_F(ImageControls, JoystickKnobSitsAtItsPositionWithYZeroAtTheBottom)
{
    CMyBmpCtrl3Joystick* stick = PlaceJoystick();
    const struct
    {
        float x, y;
        CPoint origin;
    } cases[] = {
        {0.5f, 0.5f, {40, 40}},   {1.0f, 0.0f, {80, 80}},  {0.0f, 1.0f, {0, 0}},
        {0.25f, 0.75f, {20, 20}}, {1.5f, -2.0f, {80, 80}}, // pin values are held to 0 .. 1
    };
    for (const auto& c : cases)
    {
        x.SetValue(c.x);
        y.SetValue(c.y);
        EXPECT_EQ(stick->GetDrawOrigin(), c.origin) << c.x << ", " << c.y;
        host->PaintPending();
        const WindowScript::Image picture = WindowScript::Capture(host);
        EXPECT_EQ(picture.At(c.origin.x + 10, c.origin.y + 10), kKnobColour) << c.x << ", " << c.y;
        // The hit test follows the knob, and its transparent corner misses.
        EXPECT_TRUE(stick->ContainsPoint(c.origin.x + 10, c.origin.y + 10));
        EXPECT_FALSE(stick->ContainsPoint(c.origin.x, c.origin.y));
    }
    // At (0, 0) the knob fills x 0 to 19 and y 80 to 99, which leaves the middle of the control
    // empty.
    x.SetValue(0.0f);
    y.SetValue(0.0f);
    EXPECT_FALSE(stick->ContainsPoint(50, 50)) << "nothing but the knob takes a click";
}

// Dragging has its own scale, not the knob's 80 pixels of travel: 200 pixels cover the whole
// range. So {-20, 40} from the centre gives 0.5 - 0.1 = 0.4 and 0.5 - 0.2 = 0.3, and {50, -50}
// with Ctrl adds 0.25 / 5 = 0.05 to both.
TEST_F(ImageControls, JoystickDragMovesBothAxesAndHoldsThemInRange)
{
    const struct
    {
        CPoint delta;
        uint32_t flags;
        float x, y;
    } cases[] = {
        {{50, -50}, 0, 0.75f, 0.75f},          // right and up from the centre: +0.25 each
        {{-20, 40}, 0, 0.4f, 0.3f},            // left and down
        {{300, -300}, 0, 1.0f, 1.0f},          // past the edge: held at 1
        {{-300, 300}, 0, 0.0f, 0.0f},          // and at 0
        {{50, -50}, MK_CONTROL, 0.55f, 0.55f}, // Ctrl: a fifth of the step
    };
    for (const auto& c : cases)
    {
        CMyBmpCtrl3Joystick* stick = PlaceJoystick();
        // The case before left its end position in the shared variables, and the press at (50, 50)
        // has to land on the knob to start a drag.
        x.SetValue(0.5f);
        y.SetValue(0.5f);
        // The knob's centre is at (50, 50).
        g_now += 1000;
        WindowScript::MouseDown(host, 50, 50);
        // Multiplying before dividing puts the last step exactly on the target: a delta of 50
        // gives 10, 20, 30, 40, 50.
        for (int i = 1; i <= 5; ++i)
            WindowScript::MouseMove(host, 50 + c.delta.x * i / 5, 50 + c.delta.y * i / 5,
                                    MK_LBUTTON | c.flags);
        WindowScript::MouseUp(host, 50 + c.delta.x, 50 + c.delta.y);
        EXPECT_NEAR(stick->GetX(), c.x, 1e-5) << c.delta.x << " " << c.flags;
        EXPECT_NEAR(stick->GetY(), c.y, 1e-5) << c.delta.y << " " << c.flags;
        EXPECT_NEAR(x.GetValue(), c.x, 1e-5) << "the pins carry the drag on";
        EXPECT_NEAR(y.GetValue(), c.y, 1e-5);
        EXPECT_EQ(CVisualOb::GetCapture(), nullptr);
        // The next case attaches a new joystick to the same x and y, so this one has to leave the
        // panel first.
        view->DestroyChild(stick);
    }
}

// Each axis is clamped on its own between 20 and 40: 500 becomes 40 while 10 becomes 20 in the
// same call. Without a picture the answer is 20 x 20 even when 500 x 500 is offered.
TEST_F(ImageControls, JoystickMeasuresBetweenOnceAndTwiceItsKnob)
{
    const struct
    {
        const wchar_t* image;
        CSize offered;
        CSize measured;
    } cases[] = {
        {L"stick", {500, 10}, {40, 20}},
        {L"stick", {30, 35}, {30, 35}},
        {L"stick", {0, 0}, {20, 20}},
        {L"no_such_image", {500, 500}, {20, 20}},
    };
    for (const auto& c : cases)
    {
        CMyBmpCtrl3Joystick stick;
        stick.FilenamePin().SetValueFromText(c.image);
        EXPECT_EQ(stick.Measure(c.offered.cx, c.offered.cy), c.measured)
            << c.offered.cx << "x" << c.offered.cy;
    }
    CMyBmpCtrl3Joystick stick;
    EXPECT_TRUE(stick.WantsMouse()) << "even before it has an image";
    EXPECT_TRUE(stick.HasFlags(kVisUserWidth | kVisUserHeight));
    EXPECT_EQ(stick.GetFlags() & 0x8B2u, 0x8B2u);
}

// COLORREF keeps red in the low byte, hence 0x0000FF for red. Channels are raised to 1 / 2.2 and
// scaled to 255: 0.5 gives about 186.1, so 186 or 0xBA, and cyan at half brightness has that in
// green and blue with red at 0.
TEST(ImageTint, HueSaturationBrightnessGiveGammaEncodedColours)
{
    const struct
    {
        float h, s, v;
        COLORREF tint;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 0x0000FF},        // red
        {1.0f / 3.0f, 1.0f, 1.0f, 0x00FF00}, // green
        {2.0f / 3.0f, 1.0f, 1.0f, 0xFF0000}, // blue
        {1.0f, 1.0f, 1.0f, 0x0000FF},        // hue 1 is the last sector: red again
        {0.7f, 0.0f, 0.5f, 0xBABABA},        // grey 186 in every channel, whatever the hue
        {0.3f, 0.5f, 0.0f, 0x000000},          {0.5f, 1.0f, 0.5f, 0xBABA00}, // cyan at half brightness
        {-1.0f, 2.0f, 7.0f, 0x0000FF},                                       // held to 0 .. 1
        {std::nanf(""), 1.0f, 1.0f, 0x0000FF},                               // NaN reads as 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMyBmpCtrl3Tinted::HsvToTint(c.h, c.s, c.v), c.tint) << c.h << " " << c.s << " " << c.v;
}

TEST_F(ImageControls, TintedKnobShowsItsFrameInTheTintAndABoundOutputPinWins)
{
    auto* knob = Place(new CMyBmpCtrl3Tinted, L"tint_knob", {20, 20, 30, 30});
    variable<float, MetaData_none> position;
    knob->PositionPin().Attach(&position);
    position.SetValue(0.5f);
    EXPECT_EQ(knob->GetShownFrame(), 1);

    variable<float, MetaData_none> hue;
    variable<float, MetaData_none> saturation(1.0f);
    variable<float, MetaData_none> brightness(1.0f);
    auto pin = [&](int32_t index) { return static_cast<GuiPinIn<float>*>(knob->FindPin(index)); };
    pin(CMyBmpCtrl3Tinted::kHueIn)->Attach(&hue);
    pin(CMyBmpCtrl3Tinted::kSaturationIn)->Attach(&saturation);
    pin(CMyBmpCtrl3Tinted::kBrightnessIn)->Attach(&brightness);
    hue.SetValue(1.0f / 3.0f);
    EXPECT_EQ(knob->GetTint(), 0x00FF00u);
    host->PaintPending();
    // The knob's rect starts at (20, 20), so window pixel (20, 25) is frame pixel (0, 5), outside
    // the inset of frame 1, and (21, 21) is (1, 1), its first covered pixel.
    WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_EQ(picture.At(25, 25), 0x00FF00u) << "coverage 255 is exactly the tint";
    EXPECT_EQ(picture.At(20, 25), 0u) << "frame 1 leaves a one-pixel uncovered edge";
    EXPECT_EQ(picture.At(21, 21), 0x00FF00u);

    // A control bound to the "Hue" output decides the hue instead of the input pin.
    auto* hueOut = static_cast<GuiPinOut<float>*>(knob->FindPin(CMyBmpCtrl3Tinted::kHueOut));
    control_std<float, MetaData_none> editor;
    editor.Attach(hueOut);
    editor.SetValueFromControl(2.0f / 3.0f);
    EXPECT_EQ(knob->GetTint(), 0xFF0000u);
    // Hue 0 from the input would turn the tint red, 0x0000FF, so an unchanged blue shows which
    // source was read.
    hue.SetValue(0.0f);
    EXPECT_EQ(knob->GetTint(), 0xFF0000u) << "the input pin no longer counts";
    editor.Attach(nullptr);
    brightness.SetValue(0.99f);
    EXPECT_EQ(knob->GetTint(), 0x0000FEu) << "unbound again: the inputs decide (255 x 0.99^(1/2.2) = 253.9)";
}

TEST_F(ImageControls, PicturesOfJoystickAndTintedKnobs)
{
    PlaceJoystick({10, 10, 70, 70});
    x.SetValue(0.75f);
    y.SetValue(0.75f);
    const struct
    {
        float position, hue;
    } knobs[] = {{0.0f, 0.0f}, {0.5f, 0.2f}, {1.0f, 0.6f}};
    // Each variable has its own heap block because a pin is given its address; a plain vector of
    // variables would move them as it grows.
    std::vector<std::unique_ptr<variable<float, MetaData_none>>> values;
    int32_t left = 90;
    for (const auto& k : knobs)
    {
        auto* knob = Place(new CMyBmpCtrl3Tinted, L"tint_knob", {left, 20, left + 10, 30});
        values.push_back(std::make_unique<variable<float, MetaData_none>>(k.position));
        knob->PositionPin().Attach(values.back().get());
        knob->FindPin(CMyBmpCtrl3Tinted::kHueIn)->SetValueFromText(std::to_wstring(k.hue));
        knob->FindPin(CMyBmpCtrl3Tinted::kSaturationIn)->SetValueFromText(L"1");
        knob->FindPin(CMyBmpCtrl3Tinted::kBrightnessIn)->SetValueFromText(L"1");
        left += 20;
    }
    host->PaintPending();
    EXPECT_TRUE(reference_image::Matches(WindowScript::Capture(host), "joystick_and_tinted"));
}

TEST(ImageControlRegistration, CatalogueListsJoystickAndTintedPinsAfterThoseOfImage2)
{
    RunLoadTimeRegistrations();
    const struct
    {
        const wchar_t* id;
        const wchar_t* group;
        const wchar_t* filename;
        std::vector<std::wstring> added; // name, direction and default of the pins after pin 8
    } cases[] = {
        {L"ImageJoystick", L"Sub-Controls", L"joystick_knob", {L"Position X<", L"Position Y<"}},
        {L"ImageTinted",
         L"Sub-Controls",
         L"knob_sm",
         {L"Hue>", L"Saturation>", L"Brightness>", L"Hue<", L"Saturation<1", L"Brightness<1"}},
    };
    for (const auto& c : cases)
    {
        Module_Info* type = ModuleRegistry::Instance().Find(c.id);
        ASSERT_NE(type, nullptr) << c.id;
        EXPECT_TRUE(type->HasGui());
        EXPECT_EQ(type->GetGroupName(), c.group);
        // Indices 0 to 8 are the pins shared with the image control, so a type's own pins start at
        // 9.
        ASSERT_EQ(type->GuiPins().size(), 9u + c.added.size()) << c.id;
        EXPECT_EQ(type->FindGuiPin(CMyBmpCtrl3::kFilename)->GetDefault(), c.filename);
        std::vector<std::wstring> added;
        for (int32_t i = 9; i < int32_t(type->GuiPins().size()); ++i)
        {
            const InterfaceObject* pin = type->FindGuiPin(i);
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(pin->GetDatatype(), 6) << c.id << " " << i;
            // Packs a pin into one string so that the whole list compares at once: direction 1
            // gives ">", anything else "<", so the saturation input with default 1 becomes
            // "Saturation<1".
            added.push_back(std::wstring(pin->GetName()) + (pin->GetDirection() == 1 ? L">" : L"<") +
                            pin->GetDefault());
        }
        EXPECT_EQ(added, c.added);
        std::unique_ptr<CVisualOb> made(type->CreateGuiObject());
        auto* pins = dynamic_cast<HasGuiPins*>(made.get());
        ASSERT_NE(pins, nullptr);
        EXPECT_EQ(pins->PinCount(), 9u + c.added.size());
    }
    // The joystick has 9 + 2 = 11 pins and the tinted control 9 + 6 = 15, so 11 and 15 are the
    // first indices past the end.
    PinDescription pin;
    EXPECT_FALSE(CMyBmpCtrl3Joystick::GetPinDescription(11, &pin));
    EXPECT_FALSE(CMyBmpCtrl3Tinted::GetPinDescription(15, &pin));
    EXPECT_FALSE(CMyBmpCtrl3Tinted::GetPinDescription(-1, &pin));
}
