/*
 * Checks Ctl_Combo from its rotary label arithmetic up to finished faces on a panel. The fixture
 * puts the combo and a module with a list input in one document; a line between them gives the
 * combo its entries. A test sets an appearance, has BuildPanelContents create the face, then
 * searches the resulting tree by class to inspect or operate it. Build() uses a bare panel, where
 * the drop-down is not attached to a parameter, while a PatchAutomationDecorator_ui above the
 * panel gives a drop-down attached to the patch parameter. The appearance has to be set before the
 * face is built.
 */
#include "panel/Ctl_Combo.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "catalogue/IPlug.h"
#include "catalogue/ModuleRegistry.h"
#include "document/DocumentTestSupport.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl.h"
#include "panel/CMyComboBox3.h"
#include "panel/CMyTextLabel.h"
#include "panel/EntryEditors.h"
#include "panel/GroupLoose.h"
#include "panel/MultiLine.h"
#include "panel/ui_entry3.h"
#include "presets/CPatchManager.h"
#include "presets/CPatchSelDecorator.h"
#include "presets/PatchParameter_base.h"
#include "support/DropDownRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

// The list selector: where the rotary switch puts its labels, the list it offers, and the faces it
// builds for each appearance.

using namespace doctest_types;

namespace
{
constexpr double kPi = std::numbers::pi;

// A square picture of `frames` frames stacked downwards, frame n a little lighter than frame n - 1.
CAnimBitmap* Picture(const wchar_t* name, int32_t size, int32_t frames, uint32_t colour)
{
    auto* image = new CAnimBitmap(name, CSkinBitmap::kColour);
    std::vector<uint32_t> pixels(size_t(size) * size_t(size * frames));
    for (int32_t y = 0; y < size * frames; ++y)
    {
        for (int32_t x = 0; x < size; ++x)
        {
            // y % size is the row inside the current frame, so each frame has its own white
            // border: with size 10, rows 0, 9, 10 and 19 are white. Inside it, frame 0 is dark
            // grey and later frames take `colour`, which makes the two frames of a lamp differ in
            // a capture.
            const bool edge = x == 0 || y % size == 0 || x == size - 1 || y % size == size - 1;
            pixels[size_t(y) * size_t(size) + size_t(x)] =
                edge ? 0x00FFFFFF : (y / size == 0 ? 0x00303030 : colour);
        }
    }
    image->SetPixels(size, size * frames, std::move(pixels));
    image->m_type = CAnimBitmap::kKnob;
    image->m_frameSize = {size, size};
    image->m_lastFrame = frames - 1;
    return image;
}

// A "List Entry" module whose "Choice" is wired to an input listing `list`.
class ListSelector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the types have to be registered before Find looks up "List Entry",
        // and GetRoot() is used after OnNewDocument has set the document up.
        EnsureTypes();
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        skin->AddImage(Picture(L"led", 8, 2, 0x00FF2020));
        skin->AddImage(Picture(L"button_sm", 10, 2, 0x0020A0FF));
        skin->AddImage(Picture(L"arrow_left", 10, 2, 0x0020FF20));
        skin->AddImage(Picture(L"arrow_right", 10, 2, 0x0020FF20));
        skin->AddImage(Picture(L"switch_rotary", 30, 1, 0x00808080));
        skin->AddFont(std::make_unique<SkinFontInfo>(L"switch_label", L"Arial", 12, 0x0000C0));
        skin->AddFont(std::make_unique<SkinFontInfo>(L"selector_text", L"Arial", 12, 0x00E0E0));
        SkinManager::Instance().AddSkin(std::move(skin));
        document.OnNewDocument();
        combo = new Ctl_Combo(ModuleRegistry::Instance().Find(L"List Entry"));
        document.GetRoot()->AddChild(combo);
        combo->Initialise(false);
        // An entry without a number takes the previous one plus 1, and the first starts at 0, so
        // the values are Sine 0, Saw 4 and Square 5. The gap keeps a row index from passing for a
        // value.
        listType.Add(false, 0, L"Mode", 0, 0, 0, L"0", L"Sine,Saw=4,Square");
        target = new CUG(&listType);
        document.GetRoot()->AddChild(target);
        target->Initialise(false);
    }
    void TearDown() override
    {
        // `root` is null in a test that never called Build(), and then there is no window to
        // destroy either.
        if (root)
        {
            root->Hide();
            root.reset();
            Window::Destroy(host);
        }
        SkinManager::Instance().DeleteAll();
    }
    // A failing ASSERT_NE returns from this helper alone; the test that called it goes on with an
    // unwired list.
    void WireChoice()
    {
        ASSERT_NE(
            document.GetRoot()->CreateLine(combo->FindPlugById(Ctl_Combo::kChoicePin), target->GetPlug(0)),
            nullptr);
    }
    void SetAppearance(int32_t appearance)
    {
        combo->FindPlugByName(L"Appearance")->SetDefault(std::to_wstring(appearance));
    }
    // Builds the face into a fresh panel view of a headless window and shows it.
    CGroupStack* Build(int32_t width = 160, int32_t height = 100)
    {
        // A second call destroys the earlier face with its window, so control pointers gathered
        // from that face must not be used afterwards.
        if (root)
        {
            root->Hide();
            root.reset();
            Window::Destroy(host);
        }
        host = Window::CreateTopLevel({width, height}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, width, height});
        combo->BuildPanelContents(view, 0);
        view->SetRect({0, 0, width, height});
        root->Show();
        host->PaintPending();
        // Null means that nothing was built or that the first child is not a CGroupStack; All()
        // turns a null into an empty result.
        return view->Children().empty() ? nullptr : dynamic_cast<CGroupStack*>(view->Children()[0]);
    }

    // Declared before `document` so that it is destroyed after it: members go in reverse order,
    // and `target` was given the address of this type.
    HandMadeType listType{L"KvTest ListInput"};
    CKorvaneDocBase document;
    Ctl_Combo* combo = nullptr;
    CUG* target = nullptr;
    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    // Belongs to `root`, and is replaced by each Build().
    CMyView* view = nullptr;
};

// Collects matches depth first, a parent before its children and siblings in child order, so an
// index such as buttons[1] follows the order of the entries. dynamic_cast accepts derived classes
// too. The pointers stay owned by the tree.
template<class T>
std::vector<T*> All(CVisualOb* node)
{
    std::vector<T*> found;
    if (node == nullptr)
    {
        return found;
    }
    if (auto* t = dynamic_cast<T*>(node))
    {
        found.push_back(t);
    }
    for (CVisualOb* child : node->Children())
    {
        for (T* t : All<T>(child))
        {
            found.push_back(t);
        }
    }
    return found;
}
} // namespace

// In these cases n labels in a column get lines of 70 / n, but at least 14: 4 labels give 17.5,
// while 6 would give 11.7 and stay at 14. The outermost of 4 lies 1.5 x 17.5 = 26.25 from the
// middle, hence asin(26.25 / 35) = asin(0.75). With two sides of 6 the radius is 6 x 14 / 2 = 42
// and the start lies 2.5 steps of pi / 6 above the middle. A single label has step 0.
TEST(ListSelectorGeometry, RotaryLabelsSpreadOnOneOrTwoSides)
{
    const struct
    {
        int32_t count;
        bool twoSided;
        int32_t perColumn;
        double lineHeight;
        double radius;
        double start;
        double step;
    } cases[] = {
        // Few labels are spread over the knob's height.
        {4, false, 4, 17.5, 35.0, -std::asin(0.75), 2.0 * std::asin(0.75) / 3.0},
        // Too tall for one column: two of six, the radius grown to reach them.
        {12, true, 6, 14.0, 42.0, -5.0 * kPi / 12.0, kPi / 6.0},
        // An odd count leaves one more on the second side: the step divides by k + 1.
        {13, true, 6, 14.0, 42.0, -kPi / 7.0 * 2.5, kPi / 7.0},
        {1, false, 1, 70.0, 35.0, 0.0, 0.0},
        {6, false, 6, 14.0, 35.0, -std::asin(35.0 / 35.0), 2.0 * std::asin(1.0) / 5.0},
    };
    for (const auto& c : cases)
    {
        const Ctl_Combo::RotaryLayout layout = Ctl_Combo::LayRotary(c.count, 14.0);
        EXPECT_EQ(layout.twoSided, c.twoSided) << c.count;
        EXPECT_EQ(layout.perColumn, c.perColumn) << c.count;
        // Heights and radii are simple products and quotients and are compared almost to the last
        // bit; the angles pass through asin and pi and get a small tolerance.
        EXPECT_DOUBLE_EQ(layout.lineHeight, c.lineHeight) << c.count;
        EXPECT_DOUBLE_EQ(layout.radius, c.radius) << c.count;
        EXPECT_NEAR(layout.start, c.start, 1e-12) << c.count;
        EXPECT_NEAR(layout.step, c.step, 1e-12) << c.count;
    }
}

TEST(ListSelectorGeometry, LabelsLinesAndElbows)
{
    using Line = std::vector<std::pair<int32_t, int32_t>>;
    // The label box is 10 high although the layouts below are made for lines of 14: the line
    // height spaces the entries, and the box is then centred on its own entry's height.
    const int32_t lw = 20;
    const int32_t lh = 10;
    const double rim = 12.0; // 0.4 of a 30-pixel knob
    // Coordinates are relative to the knob's centre, with y growing downwards. For entry 0 of 4
    // the ray leaves the rim at 12 x (0.661, -0.75) = (7.9, -9), cut to (7, -9), and ends at (23,
    // -26). The box starts 4 pixels further right, at 27, and half its height higher, at -26 - 5 =
    // -31.
    const struct
    {
        int32_t count;
        int32_t index;
        double x;
        double y;
        // Two points for a straight ray, three when it bends. For entry 0 of 12 the ray rises at
        // 75 degrees; at a height of 35 it has moved 35 / tan(75) = 9.4 across, hence the elbow at
        // (9, -35) before it runs level to x = 23.
        Line line;
        // In the left column the box ends 4 pixels short of the point instead of starting after
        // it: -23 - 4 - 20 = -47.
        int32_t left;
        int32_t top;
    } cases[] = {
        // One-sided: the ray ends at the label, no elbow; labels right of the knob, top to bottom.
        {4, 0, std::sqrt(35.0 * 35.0 - 26.25 * 26.25), -26.25, {{7, -9}, {23, -26}}, 27, -31},
        {4, 3, std::sqrt(35.0 * 35.0 - 26.25 * 26.25), 26.25, {{7, 9}, {23, 26}}, 27, 21},
        // Two-sided: the top entry's ray overshoots its height, so it bends at y = -35 towards the label.
        {12, 0, std::sqrt(42.0 * 42.0 - 35.0 * 35.0), -35.0, {{3, -11}, {9, -35}, {23, -35}}, 27, -40},
        // Entry 6 starts the left column at the bottom.
        {12, 6, -std::sqrt(42.0 * 42.0 - 35.0 * 35.0), 35.0, {{-3, 11}, {-9, 35}, {-23, 35}}, -47, 30},
        // Beyond the radius the label sits below the knob, centred.
        {13, 6, 0.0, 49.0, {{0, 12}, {0, 42}}, -10, 48},
        {1, 0, 35.0, 0.0, {{12, 0}, {35, 0}}, 39, -5},
    };
    for (const auto& c : cases)
    {
        const Ctl_Combo::RotaryLayout layout = Ctl_Combo::LayRotary(c.count, 14.0);
        const Ctl_Combo::RotaryLabel label = Ctl_Combo::PlaceRotaryLabel(layout, c.index, rim, lw, lh);
        EXPECT_NEAR(label.x, c.x, 1e-9) << c.count << "/" << c.index;
        EXPECT_NEAR(label.y, c.y, 1e-9) << c.count << "/" << c.index;
        EXPECT_EQ(label.line, c.line) << c.count << "/" << c.index;
        EXPECT_EQ(label.left, c.left) << c.count << "/" << c.index;
        EXPECT_EQ(label.top, c.top) << c.count << "/" << c.index;
    }
}

TEST_F(ListSelector, ListComesFromWhatChoiceIsWiredTo)
{
    // Held by a unique_ptr because this object is not added to a document, unlike the fixture's
    // combo.
    std::unique_ptr<CUG> fromCatalogue(ModuleRegistry::Instance().CreateDocumentObject(L"List Entry"));
    EXPECT_NE(dynamic_cast<Ctl_Combo*>(fromCatalogue.get()), nullptr) << "a new module is the list selector";
    // The unwired state has to be read first, as WireChoice() replaces it for the rest of the
    // test.
    EXPECT_EQ(combo->GetEnumList(), L"<none>");
    WireChoice();
    EXPECT_EQ(combo->GetEnumList(), L"Sine,Saw=4,Square");
}

TEST_F(ListSelector, EachAppearanceBuildsItsFace)
{
    WireChoice();
    // The counts rest on the three entries of the wired list: a labelled lamp stack has 3 lamps
    // plus the step button, hence 4 bitmaps, and 3 texts. They are exact, so a surplus control
    // fails a case just as a missing one does.
    const struct
    {
        int32_t appearance;
        size_t bitmaps;
        size_t textEntries;
        size_t labels;
        size_t lines;
        size_t dropDowns;
    } cases[] = {
        {0, 0, 0, 0, 0, 1}, // the drop-down box
        {1, 4, 0, 0, 0, 0}, // three lamps and the step button
        {2, 4, 3, 0, 0, 0}, // ... with the entries' texts
        {3, 1, 0, 1, 0, 0}, // step button and the chosen entry
        {4, 3, 3, 0, 0, 0}, // three latching buttons with texts
        {5, 1, 0, 3, 3, 0}, // the switch, three labels joined to it by lines
        {6, 1, 0, 0, 0, 0}, // the switch alone
        {7, 2, 0, 1, 0, 0}, // arrows and the chosen entry
        {8, 0, 0, 0, 0, 0}, // unknown: an empty stack
        {-1, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SetAppearance(c.appearance);
        CGroupStack* stack = Build();
        // Null fails for the unknown appearances 8 and -1 as well: they must still give a stack,
        // with nothing in it.
        ASSERT_NE(stack, nullptr) << c.appearance;
        EXPECT_TRUE(stack->HasFlags(kVisCaptionFromParent | kVisOwnedByParent)) << c.appearance;
        EXPECT_EQ(All<CMyBmpCtrl>(stack).size(), c.bitmaps) << c.appearance;
        EXPECT_EQ(All<ui_text_entry3>(stack).size(), c.textEntries) << c.appearance;
        EXPECT_EQ(All<CMyTextLabel>(stack).size(), c.labels) << c.appearance;
        EXPECT_EQ(All<MultiLine>(stack).size(), c.lines) << c.appearance;
        EXPECT_EQ(All<CMyComboBox3>(stack).size(), c.dropDowns) << c.appearance;
    }
    // Unbound, the drop-down box shows the list and the choice as they are.
    SetAppearance(Ctl_Combo::kComboBox);
    // No parameter is attached to the box here, so the value goes in before the face is built.
    combo->SetIntValue(0, 5);
    std::vector<CMyComboBox3*> box = All<CMyComboBox3>(Build());
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0]->m_list.GetValue(), L"Sine,Saw=4,Square");
    EXPECT_EQ(box[0]->m_value.GetValue(), 5);
    EXPECT_EQ(box[0]->m_style.GetValue(), L"control_edit");
    EXPECT_TRUE(box[0]->HasFlags(kVisUserWidth | kVisFillWidth | kVisOwnedByParent));
    ASSERT_EQ(box[0]->GetCount(), 3);
    // 5 is a value, not a row: among the values 0, 4 and 5 it is found in row 2.
    EXPECT_EQ(box[0]->GetText(box[0]->GetCurSel()), L"Square") << "the entry whose number is the value";
}

TEST_F(ListSelector, LampsShowTheChoiceAndButtonsAndArrowsChangeIt)
{
    WireChoice();
    SetAppearance(Ctl_Combo::kButtonStack);
    std::vector<CMyBmpCtrl*> buttons = All<CMyBmpCtrl>(Build());
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[1]->GetId(), 4) << "a button's id is its entry's value";
    // Feeding the mapper takes the place of a mouse press. The buttons share the combo's one
    // value, so choosing 4 leaves button 0 reading 0 without a call to it.
    buttons[1]->GetMapper()->OnControlValue(1.0f);
    EXPECT_EQ(combo->GetIntValue(0), 4);
    EXPECT_EQ(buttons[1]->GetMapper()->GetControlValue(), 1.0f);
    EXPECT_EQ(buttons[0]->GetMapper()->GetControlValue(), 0.0f);

    // The step button of a lamp column moves to the next entry and wraps after the last.
    SetAppearance(Ctl_Combo::kLedStack);
    std::vector<CMyBmpCtrl*> lamps = All<CMyBmpCtrl>(Build());
    ASSERT_EQ(lamps.size(), 4u);
    // The step button precedes the three lamps in the tree, so it is element 0.
    CMyBmpCtrl* step = lamps[0];
    EXPECT_EQ(step->GetTabOrder(), 1);
    for (CMyBmpCtrl* lamp : {lamps[1], lamps[2], lamps[3]})
    {
        EXPECT_TRUE(lamp->HasFlags(kVisReadOnly)) << "a lamp only shows the choice";
    }
    // The buttons above left the value at 4, and it survives the new Build(): one step gives 5,
    // the next wraps to 0 and the third gives 4.
    const int32_t sequence[] = {5, 0, 4};
    for (int32_t expected : sequence)
    {
        step->GetMapper()->OnControlValue(1.0f);
        EXPECT_EQ(combo->GetIntValue(0), expected);
    }

    // The up/down arrows: left goes back, right forward; the label shows the chosen entry's text.
    SetAppearance(Ctl_Combo::kUpDownSelect);
    CGroupStack* stack = Build();
    std::vector<CMyBmpCtrl*> arrows = All<CMyBmpCtrl>(stack);
    ASSERT_EQ(arrows.size(), 2u);
    // Starts from 4, where the step sequence ended: back to 0, then forward to 4 again, which is
    // "Saw".
    arrows[0]->GetMapper()->OnControlValue(1.0f);
    EXPECT_EQ(combo->GetIntValue(0), 0);
    arrows[1]->GetMapper()->OnControlValue(1.0f);
    EXPECT_EQ(combo->GetIntValue(0), 4);
    EXPECT_EQ(All<CMyTextLabel>(stack)[0]->GetText(), L"Saw");
}

// A list whose first entry is numbered 1 and whose last is 0, as the VCA's curves are: every face offers
// the four entries, in the list's order, and shows the chosen one's text, the drop-down box also when it
// is bound through the panel's automator.
TEST_F(ListSelector, AVcasResponseCurveReachesEveryFace)
{
    CUG* vca = ModuleRegistry::Instance().CreateDocumentObject(L"VCA");
    ASSERT_NE(vca, nullptr);
    document.GetRoot()->AddChild(vca);
    vca->Initialise(false);
    ASSERT_NE(document.GetRoot()->CreateLine(combo->FindPlugById(Ctl_Combo::kChoicePin),
                                             vca->FindPlugByName(L"Response Curve")),
              nullptr);
    // Numbering runs on from the explicit 1, so Linear is 2 and Decibel 3, until =0 restarts it
    // for the last entry. Rows 0 to 3 thus hold the values 1, 2, 3 and 0, and a face that confused
    // row with value would fail in every row.
    const std::wstring list = L"Exponential=1,Linear,Decibel,Decibel (old)=0";
    EXPECT_EQ(combo->GetEnumList(), list);
    combo->SetIntValue(0, 2);

    SetAppearance(Ctl_Combo::kLabeledLedStack);
    std::vector<ui_text_entry3*> labels = All<ui_text_entry3>(Build());
    ASSERT_EQ(labels.size(), 4u);
    SetAppearance(Ctl_Combo::kButtonStack);
    std::vector<CMyBmpCtrl*> buttons = All<CMyBmpCtrl>(Build());
    ASSERT_EQ(buttons.size(), 4u);
    const int32_t values[] = {1, 2, 3, 0};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(buttons[i]->GetId(), values[i]) << i;
    EXPECT_EQ(buttons[1]->GetMapper()->GetControlValue(), 1.0f) << "\"Linear\" is lit";
    SetAppearance(Ctl_Combo::kSelector);
    std::vector<CMyTextLabel*> shown = All<CMyTextLabel>(Build());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->GetText(), L"Linear");

    // The drop-down box bound to the patch parameter's value and list.
    SetAppearance(Ctl_Combo::kComboBox);
    auto* manager = dynamic_cast<CPatchManager*>(document.GetRoot()->GetPatchManager());
    ASSERT_NE(manager, nullptr);
    // A second window beside the fixture's: the panel from the last Build() lives on until
    // TearDown, which does not know of this one, so the test has to destroy it itself.
    Window* window = Window::CreateTopLevel({160, 40}, nullptr);
    auto decorator = std::make_unique<PatchAutomationDecorator_ui>(manager);
    auto* panel = new PanelRoot(window);
    decorator->SetChild(panel);
    auto* face = new CMyView;
    panel->AddOwnedChild(face);
    decorator->SetRect({0, 0, 160, 40});
    face->SetRect({0, 0, 160, 40});
    // The decorator, panel and face are joined before this call, because the box is attached to
    // the parameter through the decorator above it.
    combo->BuildPanelContents(face, 0);
    decorator->Show();
    std::vector<CMyComboBox3*> box = All<CMyComboBox3>(face);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_TRUE(box[0]->m_list.IsAttached());
    EXPECT_EQ(box[0]->m_list.GetValue(), list);
    ASSERT_EQ(box[0]->GetCount(), 4);
    EXPECT_EQ(box[0]->GetText(3), L"Decibel (old)");
    EXPECT_EQ(box[0]->GetText(box[0]->GetCurSel()), L"Linear");
    combo->SetIntValue(0, 0);
    EXPECT_EQ(box[0]->GetText(box[0]->GetCurSel()), L"Decibel (old)")
        << "the entry numbered 0, last in the list";
    // The panel hangs below the decorator, so the decorator has to go before the window they sit
    // in.
    decorator->Hide();
    decorator.reset();
    Window::Destroy(window);
}

TEST_F(ListSelector, RotaryFaceCentresTheSwitchAmongItsLabels)
{
    WireChoice();
    SetAppearance(Ctl_Combo::kRotarySwitch);
    CGroupStack* stack = Build();
    std::vector<GroupLoose*> loose = All<GroupLoose>(stack);
    ASSERT_EQ(loose.size(), 1u);
    // Well above any coordinate in the 160 x 100 panel, so the first child measured replaces it.
    int32_t left = 1000;
    int32_t top = 1000;
    for (CVisualOb* child : loose[0]->Children())
    {
        // The joining lines stay out of the bounds. PlaceRotaryLabel works from the knob's centre
        // and gives negative offsets, so a minimum of 0 shows that the face was shifted until its
        // leftmost and topmost parts touch the group's edge.
        if (dynamic_cast<MultiLine*>(child) == nullptr)
        {
            left = std::min(left, child->GetRect().left);
            top = std::min(top, child->GetRect().top);
        }
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    CMyBmpCtrl* knob = All<CMyBmpCtrl>(stack)[0];
    // The knob of three positions turns from the first label's angle to the last's.
    combo->SetIntValue(0, 4);
    // The knob works with the position in the list, not the value: Saw = 4 is entry 1 of 0 to 2,
    // so 1 / 2 = 0.5. On the way back, 1.0 means entry 2, whose value is 5.
    EXPECT_FLOAT_EQ(knob->GetMapper()->GetControlValue(), 0.5f);
    knob->GetMapper()->OnControlValue(1.0f);
    EXPECT_EQ(combo->GetIntValue(0), 5) << "the last entry, Square = 5";
}

TEST_F(ListSelector, PicturesOfTheFaces)
{
    WireChoice();
    // The value belongs to the combo and lasts through the rebuilds, so the four pictures all have
    // "Saw" chosen.
    combo->SetIntValue(0, 4);
    const struct
    {
        int32_t appearance;
        const char* name;
    } faces[] = {
        {Ctl_Combo::kLabeledLedStack, "list_selector_labeled_leds"},
        {Ctl_Combo::kButtonStack, "list_selector_buttons"},
        {Ctl_Combo::kRotarySwitch, "list_selector_rotary"},
        {Ctl_Combo::kUpDownSelect, "list_selector_up_down"},
    };
    for (const auto& face : faces)
    {
        SetAppearance(face.appearance);
        Build(120, 90);
        root->Hide();
        root->Show();
        host->PaintPending();
        EXPECT_TRUE(reference_image::Matches(WindowScript::Capture(host), face.name, 0.03)) << face.name;
    }
}

TEST_F(ListSelector, DropDownFollowsThePatchParameterBothWays)
{
    WireChoice();
    SetAppearance(Ctl_Combo::kComboBox);
    auto* manager = dynamic_cast<CPatchManager*>(document.GetRoot()->GetPatchManager());
    ASSERT_NE(manager, nullptr);
    // The lookup takes the module and the pin index; pin 0 is the one GetIntValue and SetIntValue
    // use here.
    PatchParameter_base* parameter = manager->FindParameter(combo, 0);
    ASSERT_NE(parameter, nullptr);
    Window* window = Window::CreateTopLevel({120, 40}, nullptr);
    auto decorator = std::make_unique<PatchAutomationDecorator_ui>(manager);
    auto* panel = new PanelRoot(window);
    decorator->SetChild(panel);
    auto* face = new CMyView;
    panel->AddOwnedChild(face);
    decorator->SetRect({0, 0, 120, 40});
    face->SetRect({0, 0, 120, 40});
    combo->BuildPanelContents(face, 0);
    std::vector<CMyComboBox3*> box = All<CMyComboBox3>(face);
    ASSERT_EQ(box.size(), 1u);
    // Building the face is enough to attach the box; the decorator is not shown in this test.
    EXPECT_TRUE(box[0]->m_value.IsAttached());
    EXPECT_TRUE(box[0]->m_list.IsAttached());

    combo->SetIntValue(0, 4);
    EXPECT_EQ(box[0]->m_value.GetValue(), 4);
    // The lines above went from the combo to the box. This is a change made by the box, which has
    // to travel the other way through the parameter.
    box[0]->m_value.SetValueFromControl(5);
    EXPECT_EQ(combo->GetIntValue(0), 5);

    decorator->Hide();
    decorator.reset();
    Window::Destroy(window);
}

TEST_F(ListSelector, DropDownFaceIsReadableOnADarkPanelAndAPressOpensItsList)
{
    WireChoice();
    SetAppearance(Ctl_Combo::kComboBox);
    auto* manager = dynamic_cast<CPatchManager*>(document.GetRoot()->GetPatchManager());
    ASSERT_NE(manager, nullptr);
    Window* window = Window::CreateTopLevel({160, 100}, nullptr);
    auto decorator = std::make_unique<PatchAutomationDecorator_ui>(manager);
    auto* panel = new PanelRoot(window);
    decorator->SetChild(panel);
    auto* face = new CMyView;
    panel->AddOwnedChild(face);
    decorator->SetRect({0, 0, 160, 100});
    face->SetRect({0, 0, 160, 100});
    combo->BuildPanelContents(face, 0);
    combo->SetIntValue(0, 4);
    decorator->Show();
    std::vector<CMyComboBox3*> box = All<CMyComboBox3>(face);
    ASSERT_EQ(box.size(), 1u);
    // Window coordinates, as used by both the captured picture and the injected mouse events
    // below.
    const CRect r = box[0]->GetRectInHostWindow();
    ASSERT_GT(r.Width(), 20);
    const WindowScript::Image image = WindowScript::Capture(window);
    int light = 0;
    int dark = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
    {
        for (int32_t x = r.left; x < r.right; ++x)
        {
            const uint32_t p = image.At(x, y);
            // Green sits in bits 8 to 15. Values from 0x40 to 0xC0 count as neither light nor
            // dark, so half-blended edges of the text do not affect the totals.
            const int green = int((p >> 8) & 0xFF);
            light += green > 0xC0 ? 1 : 0;
            dark += green < 0x40 ? 1 : 0;
        }
    }
    EXPECT_GT(light, r.Width() * r.Height() / 3) << "a light field, whatever the panel's colour";
    EXPECT_GT(dark, 10) << "dark text on it";

    // A press drops the list down; a row chosen there reaches the parameter and the list closes.
    WindowScript::MouseDown(window, r.left + 5, (r.top + r.bottom) / 2);
    WindowScript::MouseUp(window, r.left + 5, (r.top + r.bottom) / 2);
    ASSERT_TRUE(box[0]->GetDroppedState()) << "the drop-down opened";
    // Read again with the list open instead of reusing `r`, so that the row is measured from where
    // the box is now.
    const CRect at = box[0]->GetRectInHostWindow();
    const int32_t row = 2; // "Square", value 5
    // DroppedRowCentre gives an offset from the top of the box, hence the addition of at.top.
    const int32_t y = at.top + DroppedRowCentre(*box[0], row);
    WindowScript::MouseDown(window, at.left + 10, y);
    WindowScript::MouseUp(window, at.left + 10, y);
    EXPECT_EQ(box[0]->m_value.GetValue(), 5);
    EXPECT_EQ(combo->GetIntValue(0), 5);
    EXPECT_FALSE(box[0]->GetDroppedState());

    // The face stays when the focus goes, and opens again.
    ::SetFocus(nullptr);
    // Searched afresh, since a pointer from before could not show whether the box is still in the
    // tree; a count of 1 does.
    std::vector<CMyComboBox3*> still = All<CMyComboBox3>(face);
    ASSERT_EQ(still.size(), 1u);
    WindowScript::MouseDown(window, r.left + 5, (r.top + r.bottom) / 2);
    WindowScript::MouseUp(window, r.left + 5, (r.top + r.bottom) / 2);
    EXPECT_TRUE(still[0]->GetDroppedState());

    // The list is open again at this point, so the panel is also taken down with its list dropped.
    decorator->Hide();
    decorator.reset();
    Window::Destroy(window);
}
