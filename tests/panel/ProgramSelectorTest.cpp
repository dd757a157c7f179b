/*
 * Checks the selector that a module puts on its panel by painting it in a headless window and
 * sending it scripted mouse clicks. The fixture lets a fake module build the selector into a view,
 * lays it out at (4, 4) and paints it, so a test starts from a shown panel. Clicks go in at the
 * host window and end as calls on the fake module, whose current program and counter the tests
 * then read.
 */
#include "document/ProgramSelector.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "document/CUG_with_patches.h"
#include "gui/PanelView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The program selector of a module with programs, on a headless panel: its picture, the "EDIT" word
// and the triangle that opens the program menu.

namespace
{
class ModuleWithPrograms : public CUG_with_patches
{
public:
    int32_t GetCurrentProgram() override { return current; }
    void SetCurrentProgram(int32_t program) override { current = program; }
    std::wstring GetProgramName() override { return GetProgramNameIndexed(current); }
    std::wstring GetProgramNameIndexed(int32_t index) override
    {
        // An index past the last name gives an empty string. The index counts from 0 and must not
        // be negative, since just the upper end is checked.
        return index < int32_t(names.size()) ? names[size_t(index)] : std::wstring();
    }
    int32_t GetProgramCount() override { return int32_t(names.size()); }
    void OpenPanelWindow() override { ++panelsOpened; }

    int32_t current = 1;
    std::vector<std::wstring> names{L"Init", L"Bright Lead", L"Pad"};
    int panelsOpened = 0;
};

// The panel's background, as a skin would give it.
class Backdrop : public CPaintObject
{
public:
    void OnPaint(CDC& dc) override { dc.FillSolidRect(GetClientRect(), RGB(0xD0, 0xD8, 0xE0)); }
};

class ProgramSelectorPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = Window::CreateTopLevel({140, 60}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 140, 60});
        view->SetRect({0, 0, 140, 60});
        module.BuildPanelContents(view, 0);
        // Checked before the backdrop goes in, as that becomes a second child.
        ASSERT_EQ(view->Children().size(), 1u);
        selector = dynamic_cast<ProgramSelector*>(view->Children().front());
        // Added after it, so drawn behind it.
        auto* backdrop = new Backdrop;
        view->AddOwnedChild(backdrop);
        backdrop->SetFlags(kVisUserWidth | kVisUserHeight, true);
        backdrop->SetRect({0, 0, 140, 60});
        ASSERT_NE(selector, nullptr);
        // The rectangle set below has just this size: 132 - 4 = 128 wide and 54 - 4 = 50 high.
        EXPECT_EQ(selector->Measure(500, 500), (CSize{128, 50}));
        selector->SetRect({4, 4, 132, 54});
        root->Show();
        host->PaintPending();
    }
    void TearDown() override
    {
        // The root's window is a child of the host's, so it goes first; the live count then shows
        // that neither was left behind.
        root->Hide();
        root.reset();
        Window::Destroy(host);
        EXPECT_EQ(Window::LiveCount(), 0u);
    }
    void Click(int32_t x, int32_t y)
    {
        WindowScript::MouseDown(host, 4 + x, 4 + y);
        WindowScript::MouseUp(host, 4 + x, 4 + y);
    }

    ModuleWithPrograms module;
    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
    ProgramSelector* selector = nullptr;
};
} // namespace

TEST_F(ProgramSelectorPanel, PictureShowsTheProgramTheEditWordAndTheTriangle)
{
    const WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(picture, "program_selector", 0.03));
    // The triangle is geometry: outlined bright green, filled darker.
    EXPECT_EQ(picture.At(4 + 118, 4 + 2), 0x0000FF00u);
    EXPECT_EQ(picture.At(4 + 122, 4 + 3), 0x00009B00u);
    const CRect edit = selector->GetEditRect();
    EXPECT_EQ(edit.right, 126);
    EXPECT_EQ(edit.top, 20);
    EXPECT_GT(edit.Width(), 10);
}

TEST_F(ProgramSelectorPanel, TheTriangleOpensTheProgramMenuAndAChoiceSelectsTheProgram)
{
    // Hits and near misses around the triangle: in row 4, columns 117 and 127 miss while 122 hits,
    // and in column 122, row 4 hits while row 7 misses.
    const struct
    {
        int32_t x, y;
        bool opens;
    } clicks[] = {{122, 4, true}, {117, 4, false}, {118, 2, true},
                  {126, 6, true}, {122, 7, false}, {127, 4, false}};
    for (const auto& c : clicks)
    {
        const int before = WindowScript::MenusShown();
        Click(c.x, c.y);
        EXPECT_EQ(WindowScript::MenusShown() - before, c.opens ? 1 : 0) << c.x << "," << c.y;
    }
    const PopupMenu& menu = WindowScript::LastMenu();
    ASSERT_EQ(menu.entries.size(), 3u);
    EXPECT_EQ(menu.entries[0].text, L"1:Init");
    // Ids run on from the first entry, so index 2 gives 34927 + 2 = 34929, while the texts number
    // the programs from 1.
    EXPECT_EQ(menu.entries[0].id, 34927);
    EXPECT_EQ(menu.entries[2].text, L"3:Pad");
    EXPECT_EQ(menu.entries[2].id, 34929);

    // The answer has to be set before the click, because the menu opens and takes its choice while
    // the click is handled. The text "3:Pad" stands for index 2.
    WindowScript::ChooseNextMenuItem(L"3:Pad");
    Click(122, 4);
    EXPECT_EQ(module.current, 2);
    WindowScript::ChooseNextMenuItem(L"");
    Click(122, 4);
    EXPECT_EQ(module.current, 2) << "a dismissed menu changes nothing";
    EXPECT_EQ(module.panelsOpened, 0);
}

TEST_F(ProgramSelectorPanel, TheEditWordOpensTheModulesPanel)
{
    const CRect edit = selector->GetEditRect();
    Click(edit.left + 1, edit.top + 1);
    EXPECT_EQ(module.panelsOpened, 1);
    Click(edit.left - 2, edit.top + 1);
    EXPECT_EQ(module.panelsOpened, 1);
}
