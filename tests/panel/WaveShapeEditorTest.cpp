#include "panel/CMyEdit2.h"
#include "panel/CMyTextLabel2.h"
#include "panel/Ctl_WaveShape.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "catalogue/IPlug.h"
#include "core/FileVersion.h"
#include "core/TypedValue.h"
#include "document/DocumentTestSupport.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "panel/CMyEdit.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CMemFile.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "shell/CKorvaneDocBase.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// The wave shapers' panel faces: the breakpoint editor and the formula plot.

using namespace doctest_types;

namespace
{
uint32_t g_now = 500000;
uint32_t FakeClock()
{
    return g_now;
}

constexpr uint32_t kGreen = 0x00FF00;
const std::wstring kIdentity =
    L"(-5.0,-5.0)(-4.0,-4.0)(-3.0,-3.0)(-2.0,-2.0)(-1.0,-1.0)(0.0,0.0)(1.0,1.0)(2.0,2.0)"
    L"(3.0,3.0)(4.0,4.0)(5.0,5.0)";

Module_Info* Type(const wchar_t* id)
{
    EnsureTypes();
    Module_Info* type = ModuleRegistry::Instance().Find(id);
    EXPECT_NE(type, nullptr) << "no module type";
    return type;
}

void AddSkin()
{
    auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
    skin->SetName(L"default");
    skin->AddFont(std::make_unique<SkinFontInfo>(L"tty", L"Courier New", 11, RGB(0, 200, 0)));
    SkinManager::Instance().AddSkin(std::move(skin));
}

// A module's face on a panel of its own, in a headless window; the drawn area at (kLeft, kTop).
template<class Module>
class ShaperPanel : public ::testing::Test
{
protected:
    static constexpr int32_t kLeft = 10;
    static constexpr int32_t kTop = 10;
    static constexpr int32_t kSize = 100;

    void Open(const wchar_t* type)
    {
        AddSkin();
        CVisualOb::SetClock(&FakeClock);
        module = std::make_unique<Module>(Type(type));
        module->Initialise(false);
        host = Window::CreateTopLevel({kSize + 2 * kLeft, kSize + 2 * kTop + 30}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, kSize + 2 * kLeft, kSize + 2 * kTop + 30});
        view->SetRect({0, 0, kSize + 2 * kLeft, kSize + 2 * kTop + 30});
        module->BuildPanelContents(view, 0);
        root->Show();
    }
    void TearDown() override
    {
        if (root)
        {
            root->Hide();
            root.reset();
            Window::Destroy(host);
        }
        module.reset();
        CVisualOb::SetClock(nullptr);
        SkinManager::Instance().DeleteAll();
    }

    // Points in the drawn area's own coordinates.
    // Presses are far apart in time: none makes a double click.
    void Press(int32_t x, int32_t y)
    {
        g_now += 1000;
        WindowScript::MouseDown(host, kLeft + x, kTop + y);
    }
    void Move(int32_t x, int32_t y) { WindowScript::MouseMove(host, kLeft + x, kTop + y, MK_LBUTTON); }
    void Release(int32_t x, int32_t y) { WindowScript::MouseUp(host, kLeft + x, kTop + y); }

    std::unique_ptr<Module> module;
    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
};

class WaveShapePanel : public ShaperPanel<Ctl_WaveShape>
{
protected:
    void SetUp() override
    {
        Open(L"WaveShaper");
        ASSERT_EQ(view->Children().size(), 1u);
        area = view->Children()[0];
        area->SetRect({kLeft, kTop, kLeft + kSize, kTop + kSize});
        host->PaintPending();
    }
    // Presses on point k (inside the area, within its box), moves the pointer by (dx, dy) in one step
    // and releases.
    void DragPoint(int32_t k, int32_t dx, int32_t dy)
    {
        const int32_t x = std::clamp(int32_t(module->Point(k).x), 1, kSize - 2);
        const int32_t y = std::clamp(int32_t(module->Point(k).y), 1, kSize - 2);
        Press(x, y);
        ASSERT_EQ(module->GetSelected(), k);
        Move(x + dx, y + dy);
        Release(x + dx, y + dy);
    }

    CVisualOb* area = nullptr;
};

class WaveShape2Panel : public ShaperPanel<Ctl_WaveShape2>
{
protected:
    void SetUp() override { Open(L"WaveShaper2"); }
};

struct Grid
{
    float x;
    float y;
};

std::vector<Grid> Points(const Ctl_WaveShape& module)
{
    std::vector<Grid> points;
    for (int32_t k = 0; k < Ctl_WaveShape::kPointCount; ++k)
    {
        points.push_back({module.Point(k).x, module.Point(k).y});
    }
    return points;
}
} // namespace

TEST(WaveShapeEditor, DefaultShapeIsTheIdentityLineAndWritesBackUnchanged)
{
    Ctl_WaveShape module(Type(L"WaveShaper"));
    module.Initialise(false);
    EXPECT_EQ(module.GetShapeText(), kIdentity);
    WaveShaperPoint points[Ctl_WaveShape::kPointCount];
    for (int32_t k = 0; k < Ctl_WaveShape::kPointCount; ++k)
    {
        EXPECT_FLOAT_EQ(module.Point(k).x, float(k * 10)) << k;
        EXPECT_FLOAT_EQ(module.Point(k).y, float(100 - k * 10)) << k;
        points[k] = module.Point(k);
    }
    EXPECT_EQ(Ctl_WaveShape::ShapeText(points), kIdentity) << "no \"-0.0\" at the centre";
    EXPECT_EQ(module.GetSelected(), -1);
}

TEST(WaveShapeEditor, PointsFollowEveryNewShapeText)
{
    Ctl_WaveShape module(Type(L"WaveShaper"));
    module.Initialise(false);
    // Twelve pairs: the first eleven are read.
    std::wstring twelve;
    for (int k = 0; k < 12; ++k)
    {
        twelve += L"(" + std::to_wstring(k - 5) + L",1)";
    }
    module.SetShapeText(twelve);
    EXPECT_FLOAT_EQ(module.Point(10).x, 100.0f);
    EXPECT_FLOAT_EQ(module.Point(10).y, 40.0f);
    // A text written to the value from elsewhere (a program change, the file) reaches the points too.
    IPlug* shape = module.FindPlugByName(L"shape");
    ASSERT_NE(shape, nullptr);
    auto* value = dynamic_cast<variable_base<std::wstring, MetaData_filename>*>(shape->GetGuiValue());
    ASSERT_NE(value, nullptr);
    value->SetValue(L"(-5,5)");
    EXPECT_FLOAT_EQ(module.Point(0).y, 0.0f);
    // Points the text does not give are (0, 0), as the DSP side reads them, whatever the text before.
    for (int32_t k = 1; k < Ctl_WaveShape::kPointCount; ++k)
    {
        EXPECT_FLOAT_EQ(module.Point(k).x, 0.0f) << k;
        EXPECT_FLOAT_EQ(module.Point(k).y, 0.0f) << k;
    }
}

TEST(WaveShapeEditor, ShapeTextTravelsBothWaysThroughTheModulesParameter)
{
    EnsureTypes();
    CKorvaneDocBase document;
    document.OnNewDocument();
    auto* module = new Ctl_WaveShape(Type(L"WaveShaper"));
    document.GetRoot()->AddChild(module);
    module->Initialise(false);
    auto* manager = dynamic_cast<CPatchManager*>(document.GetRoot()->GetPatchManager());
    ASSERT_NE(manager, nullptr);
    PatchParameter_base* parameter = manager->FindParameter(module, 0);
    ASSERT_NE(parameter, nullptr);
    const auto stored = [&]
    {
        const RawBytes bytes = parameter->GetValueBytes(0, parameter->EffectiveProgram());
        return RawToWString(bytes.data(), static_cast<int32_t>(bytes.size()));
    };
    EXPECT_EQ(stored(), kIdentity);

    // An edit on the panel is what the parameter stores and sends to the DSP side.
    const std::wstring bent =
        L"(-5.0,5.0)(-4.0,-4.0)(-3.0,-3.0)(-2.0,-2.0)(-1.0,-1.0)(0.0,0.0)(1.0,1.0)(2.0,2.0)"
        L"(3.0,3.0)(4.0,4.0)(5.0,5.0)";
    module->SetShapeText(bent);
    EXPECT_EQ(stored(), bent);
    // A program change or the host sets the parameter: the points follow.
    const std::u16string raw(kIdentity.begin(), kIdentity.end()); // a text field holds UTF-16
    parameter->SetField(FT_VALUE, raw.data(), int32_t(raw.size() * 2), 0, -1);
    EXPECT_EQ(module->GetShapeText(), kIdentity);
    EXPECT_FLOAT_EQ(module->Point(0).y, 100.0f);
}

TEST(WaveShapeEditor, RecordHoldsThePanelRectangleFromVersion95271)
{
    const std::vector<uint8_t> rect = {3, 0, 0, 0, 4, 0, 0, 0, 103, 0, 0, 0, 104, 0, 0, 0};
    for (int32_t version : {95270, 95271, 120000})
    {
        FileVersionScope scope(version);
        Ctl_WaveShape2 module;
        std::vector<uint8_t> bytes = rect;
        CMemFile file(bytes.data(), bytes.size());
        CArchive ar(&file, CArchive::load);
        module.ReadOwnRecord(ar);
        ar.Flush();
        const bool hasRect = version >= 95271;
        EXPECT_EQ(file.GetPosition(), hasRect ? 16u : 0u) << version;
        EXPECT_EQ(module.GetRect(CVisualOb::kPanelView), hasRect ? (DocRect{3, 4, 103, 104}) : DocRect{})
            << version;
    }
}

TEST(WaveShapeEditor, FormulaValueIsZeroWhereTheFormulaGivesNoNumber)
{
    const struct
    {
        const wchar_t* formula;
        double input;
        double output;
    } cases[] = {
        {L"x", 2.5, 2.5},
        {L"x", -5.0, -5.0},
        {L"5 * sin(x/PI)", 0.0, 0.0},
        {L"5 * sin(x/PI)", 1.5707963267948966 * 3.141592653589793, 5.0},
        {L"1/x", 0.0, 0.0}, // division by zero
        {L"1/x", 2.0, 0.5},
        {L"sqrt(x)", -1.0, 0.0}, // not a number
        {L"sqrt(x)", 4.0, 2.0},
        {L"x +* 2", 1.0, 0.0}, // syntax error
        {L"", 1.0, 0.0},
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR(Ctl_WaveShape2::FormulaValue(c.formula, c.input), c.output, 1e-9)
            << std::string(c.formula, c.formula + std::wcslen(c.formula)) << " at " << c.input;
    }
    // Only the first 200 characters are read: the rest of a longer formula is cut off.
    EXPECT_DOUBLE_EQ(Ctl_WaveShape2::FormulaValue(L"1" + std::wstring(199, L' ') + L"+5", 0.0), 1.0);
    EXPECT_DOUBLE_EQ(Ctl_WaveShape2::FormulaValue(L"1" + std::wstring(197, L' ') + L"+5", 0.0), 6.0);
}

TEST_F(WaveShapePanel, DraggingMovesAPointAtHalfThePointersSpeedWithinItsNeighbours)
{
    const struct
    {
        const char* what;
        const wchar_t* shape; // null: the identity line
        int32_t point;
        int32_t dx;
        int32_t dy;
        Grid expected;
    } cases[] = {
        {"point 5 right and down", nullptr, 5, 6, 8, {53.0f, 54.0f}},
        {"point 0 sideways keeps x at 0", nullptr, 0, 20, 0, {0.0f, 100.0f}},
        {"point 10 sideways keeps x at 100", nullptr, 10, -20, 0, {100.0f, 0.0f}},
        {"point 5 past point 6 stops one unit before it", nullptr, 5, 40, 0, {59.0f, 50.0f}},
        {"point 5 past point 4 stops one unit after it", nullptr, 5, -40, 0, {41.0f, 50.0f}},
        {"y is held to the grid", nullptr, 3, 0, -200, {30.0f, 0.0f}},
        // Points 4 and 6 both at x = 50 leave point 5 no room: it keeps its x, y still follows.
        {"equal neighbours keep x",
         L"(-5,-5)(-4,-4)(-3,-3)(-2,-2)(0,-1)(0,0)(0,1)(2,2)(3,3)(4,4)(5,5)",
         5,
         10,
         10,
         {50.0f, 55.0f}},
        {"a neighbour one unit away and one at the same x keep x",
         L"(-5,-5)(-4,-4)(-3,-3)(-2,-2)(-0.1,-1)(0,0)(0,1)(2,2)(3,3)(4,4)(5,5)",
         5,
         10,
         0,
         {50.0f, 50.0f}},
    };
    for (const auto& c : cases)
    {
        module->SetShapeText(c.shape != nullptr ? c.shape : kIdentity.c_str());
        const std::vector<Grid> before = Points(*module);
        DragPoint(c.point, c.dx, c.dy);
        const std::vector<Grid> after = Points(*module);
        EXPECT_FLOAT_EQ(after[size_t(c.point)].x, c.expected.x) << c.what;
        EXPECT_FLOAT_EQ(after[size_t(c.point)].y, c.expected.y) << c.what;
        for (size_t k = 0; k < after.size(); ++k)
        {
            if (int32_t(k) != c.point)
            {
                EXPECT_FLOAT_EQ(after[k].x, before[k].x) << c.what << ", point " << k;
                EXPECT_FLOAT_EQ(after[k].y, before[k].y) << c.what << ", point " << k;
            }
        }
        // The text holds the points in index order: reading it back gives the same points.
        Ctl_WaveShape reread(Type(L"WaveShaper"));
        reread.Initialise(false);
        reread.SetShapeText(module->GetShapeText());
        for (size_t k = 0; k < after.size(); ++k)
        {
            EXPECT_FLOAT_EQ(reread.Point(int32_t(k)).x, after[k].x) << c.what << ", point " << k;
            EXPECT_FLOAT_EQ(reread.Point(int32_t(k)).y, after[k].y) << c.what << ", point " << k;
        }
        EXPECT_EQ(module->GetSelected(), -1) << c.what;
        EXPECT_EQ(CVisualOb::GetCapture(), nullptr) << c.what;
    }
}

TEST_F(WaveShapePanel, PressBesideEveryPointOnlySelectsTheArea)
{
    const std::wstring before = module->GetShapeText();
    Press(20, 20);
    EXPECT_EQ(module->GetSelected(), -1);
    EXPECT_TRUE(area->IsSelected());
    Move(60, 60);
    Release(60, 60);
    EXPECT_EQ(module->GetShapeText(), before);
    // The box around a point reaches 3 pixels left and up of it and 2 right and down.
    for (const auto& [x, y, hit] : {std::tuple{47, 47, true}, std::tuple{52, 52, true},
                                    std::tuple{53, 50, false}, std::tuple{50, 46, false}})
    {
        Press(x, y);
        EXPECT_EQ(module->GetSelected() == 5, hit) << x << "," << y;
        Release(x, y);
    }
}

TEST_F(WaveShapePanel, FaceShowsTheCurveOverTheVoltGrid)
{
    module->SetShapeText(L"(-5,-5)(-4,-4.5)(-3,-4)(-2,-3)(-1,-1.5)(0,0)(1,1.5)(2,3)(3,4)(4,4.5)(5,5)");
    // While point 7 is dragged its coordinates show at the top left.
    Press(70, 20);
    ASSERT_EQ(module->GetSelected(), 7);
    const WindowScript::Image picture = WindowScript::Capture(host);
    Release(70, 20);
    EXPECT_TRUE(reference_image::Matches(picture, "wave_shape", 0.03));
    // The 7 x 7 box around the centre point (50, 50) is green on its edges and not inside.
    const int32_t cx = kLeft + 50;
    const int32_t cy = kTop + 50;
    EXPECT_EQ(picture.At(cx - 3, cy - 3), kGreen);
    EXPECT_EQ(picture.At(cx + 3, cy + 3), kGreen);
    EXPECT_EQ(picture.At(cx - 3, cy + 1), kGreen);
    EXPECT_NE(picture.At(cx + 4, cy + 2), kGreen);
}

// A shorter text after another (a program change, a restored state): the face draws that text's curve
// alone, the same whichever curve it showed before.
TEST_F(WaveShapePanel, FaceDrawsTheCurrentShapeOnlyWhateverItShowedBefore)
{
    const std::wstring shorter = L"(-5,5)(0,0)(5,-5)";
    std::vector<std::vector<uint32_t>> faces;
    for (const std::wstring& before : {kIdentity, std::wstring(L"(-5,-2.5)(-1,-0.5)(0,0)(1,0.5)(5,2.5)")})
    {
        module->SetShapeText(before);
        host->PaintPending();
        module->SetShapeText(shorter);
        faces.push_back(WindowScript::Capture(host).pixels);
    }
    EXPECT_TRUE(faces[0] == faces[1]);
}

TEST_F(WaveShape2Panel, FormulaIsPlottedAndEditedUnderTheGraph)
{
    ASSERT_EQ(view->Children().size(), 1u);
    CVisualOb* stack = view->Children()[0];
    ASSERT_EQ(stack->Children().size(), 2u);
    CVisualOb* graph = stack->Children()[0];
    auto* edit = dynamic_cast<CMyTextLabel2*>(stack->Children()[1]);
    ASSERT_NE(edit, nullptr) << "the formula is a label that opens an editor";
    EXPECT_TRUE(edit->m_text.IsAttached());
    EXPECT_TRUE(module->ShowTitleOnPanel());
    EXPECT_EQ(edit->m_text.GetValue(), L"5 * sin(x/PI)");

    // A new "shape" text shows in the label; the points keep their construction values.
    module->FormulaParameter().SetValueFromText(L"sqrt(x)");
    EXPECT_EQ(module->GetShapeText(), L"sqrt(x)");
    EXPECT_EQ(edit->m_text.GetValue(), L"sqrt(x)");
    EXPECT_FLOAT_EQ(module->Point(3).x, 0.0f);

    // The graph fills the cell above the one-line label once the panel has measured and laid itself out.
    stack->Measure(kSize, kSize + 20);
    const int32_t editHeight = edit->GetMeasuredSize().cy;
    EXPECT_GT(editHeight, 0);
    stack->SetRect({0, 0, kSize, kSize + editHeight});
    EXPECT_EQ(edit->GetRect(), (CRect{0, kSize, kSize, kSize + editHeight}));
    ASSERT_EQ(graph->GetRect(), (CRect{0, 0, kSize, kSize}));
    const WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(picture, "wave_shape2", 0.05));
    // sqrt gives no number below 0 V: those columns lie on the centre line.
    for (int32_t x = 1; x < 45; ++x)
    {
        EXPECT_EQ(picture.At(x, 50), kGreen) << x;
    }
    // A press on the plot cannot turn the formula into a list of points.
    Press(0, 0);
    Move(30, 30);
    Release(30, 30);
    EXPECT_EQ(module->GetShapeText(), L"sqrt(x)");
}

TEST_F(WaveShape2Panel, ClickOrEnterOnTheFormulaOpensAnEditBoxThatWritesWhenItLosesTheFocus)
{
    CVisualOb* stack = view->Children()[0];
    auto* label = dynamic_cast<CMyTextLabel2*>(stack->Children()[1]);
    ASSERT_NE(label, nullptr);
    stack->Measure(kSize, kSize + 30);
    stack->SetRect({0, 0, kSize, kSize + label->GetMeasuredSize().cy});
    const CRect at = label->GetRectInHostWindow();
    ASSERT_GT(at.Height(), 0);
    for (bool byKey : {false, true})
    {
        SCOPED_TRACE(byKey ? "Enter" : "click");
        if (byKey)
        {
            ::SetFocus(root->GetWindow());
            label->SetFocus();
            typed_keys::Type(VK_RETURN);
        }
        else
        {
            WindowScript::MouseDown(host, at.left + 5, at.top + 3);
            WindowScript::MouseUp(host, at.left + 5, at.top + 3);
        }
        CMyEdit2* box = label->Editor();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetWindowText(), module->GetShapeText()) << "the same text";
        EXPECT_EQ(box->GetRectInHostWindow(), at) << "over the label";
        // Typing replaces the selected text and is written only when the focus goes.
        const std::wstring typed = byKey ? L"x/2" : L"x*2";
        for (wchar_t c : typed)
            typed_keys::Char(uint32_t(c));
        EXPECT_NE(module->GetShapeText(), typed);
        ::SetFocus(root->GetWindow()); // the panel's window takes the focus, as a click on it does
        PumpMessages();
        EXPECT_EQ(module->GetShapeText(), typed);
        EXPECT_EQ(label->m_text.GetValue(), typed);
        EXPECT_EQ(label->Editor(), nullptr) << "the box went with the focus";
    }
}
