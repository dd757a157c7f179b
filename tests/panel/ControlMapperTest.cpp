/*
 * Checks both directions between a list value and a bitmap control. A mouse press or drag changes
 * the control, the mapper's OnControlValue turns that into an item and writes its text to the
 * parameter, and the parameter's notification makes the control show the frame for
 * GetControlValue. The first tests call a mapper directly; the fixture tests send mouse events to
 * a window with a control placed under the pointer. SetUp replaces the clock and adds a skin, both
 * shared by the process, and TearDown undoes them.
 */
#include "panel/CMyBmpCtrl.h"
#include "panel/control_mapper.h"

#include "PanelRoot.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "gui/WndOb.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// List values mapped onto bitmap controls: step buttons, fixed-item buttons and rotary switches.

namespace
{
// A list value "a=1,b=5,c=9" seen through the facade.
class ListValue : public generic_parameter
{
public:
    bool KeepsPerPatchValues() override { return false; }
    std::wstring GetValueText() override { return text; }
    // The text is stored before the notification, because watchers read the new value back while
    // they are being told. Tests that assign text directly leave no entry in writes and notify
    // nobody.
    void SetValueFromText(const std::wstring& t) override
    {
        writes.push_back(t);
        text = t;
        NotifyValueChanged();
    }
    std::wstring GetName() override { return L"Mode"; }
    void SetName(const std::wstring&) override {}
    int32_t GetDatatype() override { return 0; }
    std::wstring GetEnumList() override { return list; }
    std::wstring GetHint() override { return L"Pick one"; }

    // The items have the values 1, 5 and 9 but the positions 0, 1 and 2. The text holds an item's
    // value, never its name or position.
    std::wstring list = L"a=1,b=5,c=9";
    std::wstring text = L"9";
    std::vector<std::wstring> writes;
};

// Time as the controls see it. It stands still unless a test moves it on.
uint32_t g_now = 900000;
uint32_t FakeClock()
{
    return g_now;
}

using Root = PanelRoot;

// An image of `frames` frames of 8 x 8 with the given mouse response.
CAnimBitmap* Frames(const wchar_t* name, int32_t response, int32_t frames)
{
    auto* image = new CAnimBitmap(name, CSkinBitmap::kColour);
    // The frames are stacked downwards in one image 8 pixels wide. All have the same colour, so
    // tests check the frame number and not the picture.
    image->SetPixels(8, 8 * frames, std::vector<uint32_t>(size_t(64 * frames), 0x00808080));
    image->m_type = CAnimBitmap::kKnob;
    image->m_mouseResponse = response;
    image->m_frameSize = {8, 8};
    // Counted from zero: 11 frames give a last frame of 10.
    image->m_lastFrame = frames - 1;
    return image;
}

class MappedControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CVisualOb::SetClock(&FakeClock);
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        // The response numbers 0, 2 and 3 go with the linear drag, the button and the rotary
        // switch tested below.
        skin->AddImage(Frames(L"fader", 0, 11));
        skin->AddImage(Frames(L"button", 2, 2));
        skin->AddImage(Frames(L"switch", 3, 8));
        SkinManager::Instance().AddSkin(std::move(skin));
        host = Window::CreateTopLevel({100, 100}, nullptr);
        root = std::make_unique<Root>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 100, 100});
        view->SetRect({0, 0, 100, 100});
        root->Show();
    }
    void TearDown() override
    {
        // Torn down from the inside out: the root and its controls go first, then the window that
        // hosts them, and last the skin whose images the controls show.
        root->Hide();
        root.reset();
        Window::Destroy(host);
        CVisualOb::SetClock(nullptr);
        SkinManager::Instance().DeleteAll();
    }

    // Puts the control at (40, 40) in the size it measures, so an 8 x 8 frame has its middle at
    // (44, 44), where the tests press. A null mapper leaves the control with its own value.
    CMyBmpCtrl* Place(const char* image, control_mapper_bmc* mapper)
    {
        auto* control = new CMyBmpCtrl(image, mapper);
        view->AddChild(control);
        const CSize size = control->Measure(100, 100);
        control->SetRect({40, 40, 40 + size.cx, 40 + size.cy});
        control->Show();
        return control;
    }
    void Click()
    {
        // Keeps successive presses a second apart on the fake clock.
        g_now += 1000;
        WindowScript::MouseDown(host, 44, 44);
        WindowScript::MouseUp(host, 44, 44);
    }

    Window* host = nullptr;
    std::unique_ptr<Root> root;
    CMyView* view = nullptr;
};
} // namespace

TEST(ControlMapper, StepButtonsWrapAroundTheList)
{
    // From 9 the next item is 1, and from 1 the previous is 9. A text that isn't in the list, such
    // as 7, steps to the first item going forwards and to the last going backwards.
    const struct
    {
        int32_t mode;
        const wchar_t* from;
        const wchar_t* to;
    } cases[] = {
        {control_mapper_bmc_enum::kNext, L"9", L"1"},     {control_mapper_bmc_enum::kNext, L"1", L"5"},
        {control_mapper_bmc_enum::kPrevious, L"1", L"9"}, {control_mapper_bmc_enum::kPrevious, L"9", L"5"},
        {control_mapper_bmc_enum::kNext, L"7", L"1"},     {control_mapper_bmc_enum::kPrevious, L"7", L"9"},
    };
    for (const auto& c : cases)
    {
        ListValue value;
        value.text = c.from;
        control_mapper_bmc_enum mapper(&value, c.mode);
        // A value of 0 stands for the release and 1 for the press; only the press may write.
        mapper.OnControlValue(0.0f);
        EXPECT_TRUE(value.writes.empty()) << "a release steps nothing";
        mapper.OnControlValue(1.0f);
        EXPECT_EQ(value.text, c.to) << c.mode << " from " << c.from;
        EXPECT_EQ(value.writes.size(), 1u);
    }
}

TEST(ControlMapper, RotarySwitchShowsTheItemPositionAndSetsTheItemUnderIt)
{
    ListValue value;
    control_mapper_bmc_enum mapper(&value, control_mapper_bmc_enum::kDirect);
    // An item's position is its index divided by the last index, so 5, with index 1 of 0 to 2, is
    // shown at 0.5.
    const struct
    {
        const wchar_t* text;
        float shown;
    } cases[] = {{L"1", 0.0f}, {L"5", 0.5f}, {L"9", 1.0f}};
    for (const auto& c : cases)
    {
        value.text = c.text;
        EXPECT_FLOAT_EQ(mapper.GetControlValue(), c.shown) << c.text;
    }
    // 0.4 lies between stops and selects the middle item. Reading back gives that item's own 0.5
    // and not the 0.4 put in.
    mapper.OnControlValue(0.4f);
    EXPECT_EQ(value.text, L"5");
    EXPECT_FLOAT_EQ(mapper.GetControlValue(), 0.5f) << "no position is left pending";
    EXPECT_EQ(mapper.GetHint(), L"Pick one");
}

TEST(ControlMapper, FixedItemButtonLightsOnlyWhileItsItemIsSelected)
{
    ListValue value;
    // With a fixed item the step mode plays no part: pressing at 9 selects 5, where a plain kNext
    // would wrap to 1.
    control_mapper_bmc_enum mapper(&value, control_mapper_bmc_enum::kNext, L"5");
    EXPECT_FLOAT_EQ(mapper.GetControlValue(), 0.0f);
    mapper.OnControlValue(0.0f);
    EXPECT_TRUE(value.writes.empty());
    mapper.OnControlValue(1.0f);
    EXPECT_EQ(value.text, L"5");
    EXPECT_FLOAT_EQ(mapper.GetControlValue(), 1.0f);
    value.SetValueFromText(L"1");
    EXPECT_FLOAT_EQ(mapper.GetControlValue(), 0.0f);
}

TEST_F(MappedControl, ButtonThroughAMapperSelectsItsItemAndFollowsTheValue)
{
    ListValue value;
    // Starts at 1 so that the press tells the two kinds of button apart: stepping would give 5,
    // the fixed item gives 9.
    value.text = L"1";
    CMyBmpCtrl* button =
        Place("button", new control_mapper_bmc_enum(&value, control_mapper_bmc_enum::kNext, L"9"));
    EXPECT_EQ(button->GetShownFrame(), 0);
    Click();
    EXPECT_EQ(value.text, L"9");
    EXPECT_EQ(button->GetShownFrame(), 1) << "lit while its item is selected, after the release too";
    value.SetValueFromText(L"5");
    EXPECT_EQ(button->GetShownFrame(), 0);
    EXPECT_EQ(button->GetCaption(), L"Pick one");
}

TEST_F(MappedControl, StepButtonIsMomentaryAndStepsOncePerPress)
{
    ListValue value;
    value.text = L"1";
    CMyBmpCtrl* button = Place("button", new control_mapper_bmc_enum(&value, control_mapper_bmc_enum::kNext));
    Click();
    Click();
    // Two presses from 1 make exactly two writes, so neither release has written anything.
    EXPECT_EQ(value.writes, (std::vector<std::wstring>{L"5", L"9"}));
    EXPECT_EQ(button->GetValue(), 0.0f) << "released";
}

TEST_F(MappedControl, LinearDragMovesHalfAPercentPerPixelAndATenthWithCtrl)
{
    // The pointer goes up 40 pixels, from 44 to 4. At half a percent each that is 50 + 20 = 70;
    // with Ctrl it is 0.1 each, so 50 + 4 = 54.
    const struct
    {
        uint32_t flags;
        float expected;
    } cases[] = {{0, 70.0f}, {MK_CONTROL, 54.0f}};
    for (const auto& c : cases)
    {
        CMyBmpCtrl* fader = Place("fader", nullptr);
        fader->SetValue(50.0f);
        g_now += 1000;
        WindowScript::MouseDown(host, 44, 44);
        WindowScript::MouseMove(host, 44, 24, MK_LBUTTON | c.flags);
        WindowScript::MouseMove(host, 44, 4, MK_LBUTTON | c.flags);
        WindowScript::MouseUp(host, 44, 4);
        EXPECT_FLOAT_EQ(fader->GetValue(), c.expected) << c.flags;
        // The value 0 to 100 is spread over frames 0 to 10 and rounded: 70 gives 750 / 100 = 7,
        // and 54 gives 590 / 100 = 5.
        EXPECT_EQ(fader->GetShownFrame(), (int32_t(c.expected + 0.5f) * 10 + 50) / 100);
        // Removed so that the next case's fader is alone at the same spot and starts without a
        // drag behind it.
        view->DestroyChild(fader);
    }
}

TEST_F(MappedControl, RotarySwitchPointsAtItsStops)
{
    // Three stops over half a turn from a quarter: 0.25, 0.5 and 0.75 of the way round the 8 frames.
    ListValue value;
    CMyBmpCtrl* rotary =
        Place("switch", new control_mapper_bmc_enum(&value, control_mapper_bmc_enum::kDirect));
    rotary->SetRotarySwitch(3, 0.25f, 0.5f);
    // Stop i stands at 0.25 + i x 0.25 of a turn, and times 8 frames that is 2, 4 and 6.
    const struct
    {
        const wchar_t* text;
        int32_t frame;
    } cases[] = {{L"1", 2}, {L"5", 4}, {L"9", 6}};
    for (const auto& c : cases)
    {
        // Goes through SetValueFromText and not the text field, since the control moves only when
        // it is notified.
        value.SetValueFromText(c.text);
        EXPECT_EQ(rotary->GetShownFrame(), c.frame) << c.text;
    }
}
