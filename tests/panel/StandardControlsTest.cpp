/*
 * Checks both directions between a control and the value it watches: injected mouse and key input
 * has to end up in the parameter's write lists, and a change notification has to end up in the
 * control's text or position. The fixture builds a host window, a panel root and a view for each
 * test, and Place binds a control to a parameter and adds it to that view. Input and screen
 * captures come after ShowAll. Parameters are locals of the test body, so they are gone before
 * TearDown takes the panel apart.
 */
#include "panel/CMyEdit.h"
#include "panel/CMySliderCtrl.h"
#include "panel/CMyTextLabel.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "gui/PanelView.h"
#include "gui/WndOb.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The window controls over a value facade, inside a headless panel window, driven by injected input.

namespace
{
// Shared by the tests here and never set back, so time stands still until a test adds to it.
// Adding 1000 before a press keeps that press well apart from one made by an earlier test.
uint32_t g_now = 500000;
uint32_t FakeClock()
{
    return g_now;
}

using Root = PanelRoot;

// A float value seen through the facade; records every write.
class TestParameter : public generic_parameter
{
public:
    float GetNormalised() override { return normalised; }
    void SetNormalised(float x) override
    {
        normalisedWrites.push_back(x);
        normalised = x;
        // Sent after the store, so a watcher that reads the value back during the call gets the
        // new one.
        NotifyValueChanged();
    }
    bool KeepsPerPatchValues() override { return false; }
    std::wstring GetValueText() override { return text; }
    void SetValueFromText(const std::wstring& t) override
    {
        textWrites.push_back(t);
        text = t;
        NotifyValueChanged();
    }
    std::wstring GetName() override { return L"Level"; }
    void SetName(const std::wstring&) override {}
    int32_t GetDatatype() override { return 3; }
    std::wstring GetEnumList() override { return {}; }
    std::wstring GetHint() override { return L"How loud"; }

    // A change made elsewhere (another control, the host).
    void ChangeFromOutside(const std::wstring& t)
    {
        // Leaves textWrites alone, which lets a test tell an outside change from a write made by
        // the control.
        text = t;
        NotifyValueChanged();
    }

    float normalised = 0.0f;
    std::wstring text = L"0.5";
    std::vector<float> normalisedWrites;
    std::vector<std::wstring> textWrites;
};

class StandardControls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CVisualOb::SetClock(&FakeClock);
        host = Window::CreateTopLevel({120, 100}, nullptr);
        root = std::make_unique<Root>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 120, 100});
        view->SetRect({0, 0, 120, 100});
    }
    void TearDown() override
    {
        // The root was built on the host window, so it is hidden and destroyed while that window
        // still exists.
        root->Hide();
        root.reset();
        Window::Destroy(host);
        CVisualOb::SetClock(nullptr);
        // Counted once the host is gone: a window that a control left behind fails the test that
        // created it.
        EXPECT_EQ(Window::LiveCount(), 0u);
        EXPECT_EQ(CVisualOb::GetFocused(), nullptr);
    }

    // Rects are in view coordinates, which equal host coordinates because root and view both start
    // at (0, 0). A press at host (20, 15) therefore lands in a box placed at {10, 10, 60, 26}.
    template<class T>
    T* Place(T* control, generic_parameter* parameter, const CRect& rect)
    {
        control->Watch(parameter);
        // Sized by the test, as their creators size them.
        control->SetFlags(kVisUserWidth | kVisUserHeight, true);
        view->AddChild(control);
        control->SetRect(rect);
        return control;
    }
    void ShowAll()
    {
        root->Show();
        host->PaintPending();
    }

    Window* host = nullptr;
    std::unique_ptr<Root> root;
    CMyView* view = nullptr;
};

void TypeText(const wchar_t* text)
{
    for (const wchar_t* c = text; *c; ++c)
        typed_keys::Char(uint32_t(*c));
}
} // namespace

TEST_F(StandardControls, TypingThenTabWritesTheValueOnceAndMovesTheFocus)
{
    TestParameter first;
    TestParameter second;
    CMyEdit* a = Place(new CMyEdit, &first, {10, 10, 60, 26});
    CMyEdit* b = Place(new CMyEdit, &second, {10, 40, 60, 56});
    a->SetTabOrder(1);
    b->SetTabOrder(2);
    ShowAll();
    EXPECT_EQ(a->GetWindowText(), L"0.5");

    g_now += 1000;
    WindowScript::MouseDown(host, 20, 15);
    WindowScript::MouseUp(host, 20, 15);
    EXPECT_EQ(::GetFocus(), a->GetWindow());
    EXPECT_EQ(a->GetSelStart(), 0) << "the focus selects the whole text";
    // "0.5" has three characters, so 0 to 3 covers it all and the first typed character replaces
    // it. Without the selection the old text would remain beside the typed one.
    EXPECT_EQ(a->GetSelEnd(), 3);
    TypeText(L"0.75");
    EXPECT_TRUE(a->IsModified());
    EXPECT_TRUE(first.textWrites.empty()) << "typing is only remembered";
    typed_keys::Type(VK_TAB);
    // Comparing the whole list checks the number of writes as well as the text.
    EXPECT_EQ(first.textWrites, (std::vector<std::wstring>{L"0.75"}));
    EXPECT_EQ(::GetFocus(), b->GetWindow()) << "Tab moved on to the next box";
    EXPECT_EQ(CVisualOb::GetFocused(), b);
    EXPECT_EQ(a->GetWindowText(), L"0.75");
    EXPECT_FALSE(a->IsModified());

    // Moving on again without typing writes nothing.
    typed_keys::Type(VK_TAB);
    EXPECT_EQ(::GetFocus(), a->GetWindow()) << "the tab order wraps";
    // This box gained and lost the focus untouched, so leaving a box is not enough to cause a
    // write.
    EXPECT_TRUE(second.textWrites.empty());
    EXPECT_EQ(first.textWrites.size(), 1u);
    ::SetFocus(nullptr);
}

// An outside change wins over unfinished typing: it replaces the text and clears the modified
// state, so nothing is left to write when the focus goes.
TEST_F(StandardControls, AValueChangedWhileTypingReplacesTheTypedText)
{
    TestParameter value;
    CMyEdit* edit = Place(new CMyEdit, &value, {10, 10, 60, 26});
    ShowAll();
    g_now += 1000;
    WindowScript::MouseDown(host, 20, 15);
    TypeText(L"9");
    EXPECT_EQ(edit->GetWindowText(), L"9");
    value.ChangeFromOutside(L"0.1");
    EXPECT_EQ(edit->GetWindowText(), L"0.1");
    EXPECT_FALSE(edit->IsModified());
    ::SetFocus(nullptr);
    // Losing the focus is the moment typed text gets written, so this check means something only
    // after the focus has been taken away.
    EXPECT_TRUE(value.textWrites.empty()) << "the forgotten typing is never written";
    EXPECT_EQ(edit->GetCaption(), L"How loud");
}

TEST_F(StandardControls, TrackbarShowsTheValueUpsideDownAndDraggingSetsIt)
{
    TestParameter value;
    value.normalised = 0.25f;
    CMySliderCtrl* slider = Place(new CMySliderCtrl, &value, {10, 10, 40, 66});
    // The answer is the size of the rect set by Place (40 - 10 by 66 - 10), not the 100 x 100 on
    // offer.
    EXPECT_EQ(slider->Measure(100, 100), (CSize{30, 56}));
    ShowAll();
    // Position is 100 * (1 - normalised): 0.25 gives 75.
    EXPECT_EQ(slider->GetPos(), 75);

    const CSize client{30, 56};
    const int32_t x = 10 + 15;
    // ThumbCentre answers in the slider's own coordinates, so its top edge, 10, is added to get
    // host coordinates. The drag has to begin on the thumb, which sits at 75.
    WindowScript::Drag(host, {x, 10 + slider->ThumbCentre(75, client)},
                       {x, 10 + slider->ThumbCentre(40, client)});
    EXPECT_EQ(slider->GetPos(), 40);
    ASSERT_FALSE(value.normalisedWrites.empty());
    // Only the last write is compared, as a drag may write several times on its way. Position 40
    // gives 1 - 40 / 100 = 0.6.
    EXPECT_FLOAT_EQ(value.normalisedWrites.back(), 0.6f);

    // The ends: the top is 1.0, the bottom 0.
    const struct
    {
        float normalised;
        // 0.504 gives 49.6, which must round to 50; cutting off the fraction would give 49.
        int32_t position;
    } cases[] = {{1.0f, 0}, {0.0f, 100}, {0.504f, 50}};
    for (const auto& c : cases)
    {
        // Set directly, then announced by hand, so the slider moves without an entry in
        // normalisedWrites.
        value.normalised = c.normalised;
        value.NotifyValueChanged();
        EXPECT_EQ(slider->GetPos(), c.position) << c.normalised;
    }
    ::SetFocus(nullptr);
}

TEST_F(StandardControls, PicturesOfTheTrackbarAndTheEditBox)
{
    TestParameter level;
    level.normalised = 0.25f;
    TestParameter text;
    text.text = L"12.35";
    Place(new CMySliderCtrl, &level, {4, 4, 34, 60});
    CMyEdit* edit = Place(new CMyEdit, &text, {44, 4, 100, 22});
    ShowAll();
    const WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(picture, "trackbar_and_edit", 0.02));
    // The box itself is geometry: its border is where its rect says.
    EXPECT_EQ(picture.At(44, 4), 0x00A0A0A0u);
    // Right and bottom edges are exclusive: the last pixel of {44, 4, 100, 22} is (99, 21).
    EXPECT_EQ(picture.At(99, 21), 0x00A0A0A0u);
    EXPECT_EQ(edit->GetWindowText(), L"12.35");
}

TEST_F(StandardControls, LabelShowsTheValueTextAndTextNotifications)
{
    TestParameter value;
    value.text = L"0.25";
    auto* label = new CMyTextLabel(L"start", false, {10, 10, 80, 30});
    label->SetFlags(kVisUserWidth | kVisUserHeight, true);
    view->AddChild(label);
    label->Watch(&value);
    EXPECT_EQ(label->GetText(), L"0.25") << "watching reads the value at once";
    value.ChangeFromOutside(L"0.5");
    EXPECT_EQ(label->GetText(), L"0.5");
    Notifier source;
    source.AddWatcher(label);
    const std::wstring text = L"Renamed";
    // The text travels as the address of a std::wstring packed into an integer, so the string has
    // to stay alive during the call.
    source.NotifyAll(kNotifyText, reinterpret_cast<intptr_t>(&text));
    EXPECT_EQ(label->GetText(), L"Renamed");
    source.RemoveWatcher(label);

    // Without a skin the text is black on the label's own background, filled unless transparent.
    label->SetBackColour(RGB(0, 0, 0xFF));
    ShowAll();
    EXPECT_EQ(label->GetTextColour(), RGB(0, 0, 0));
    const WindowScript::Image opaque = WindowScript::Capture(host);
    // (79, 29) is the label's last pixel, away from the text. RGB(0, 0, 0xFF) is 0x00FF0000 as a
    // COLORREF, while captured pixels keep blue in the low byte.
    EXPECT_EQ(opaque.At(79, 29), 0x000000FFu);
    EXPECT_TRUE(reference_image::Matches(opaque, "label", 0.02));
    label->SetTransparent(true);
    EXPECT_NE(WindowScript::Capture(host).At(79, 29), 0x000000FFu);
    const CSize measured = label->Measure(200, 200);
    // Just lower bounds, since the exact size depends on the font.
    EXPECT_GT(measured.cx, 10);
    EXPECT_GT(measured.cy, 5);
}
