#include "panel/CMyComboBox3.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/Skins.h"
#include "platform/windows/PopupMenuWindow.h"
#include "support/TypedKeys.h"

#include <gtest/gtest.h>

#include <memory>

// The drop-down list's six pins: value, list, style, right-click entries, their choice, hint.

TEST(CMyComboBox3Pins, ValueListMenuAndHintDriveTheList)
{
    CMyComboBox3 box(nullptr, {{L"Sine", 0}, {L"Saw", 4}, {L"Square", 5}}, 4, L"control_edit", false);
    EXPECT_EQ(box.GetCurSel(), 1);
    EXPECT_EQ(box.m_style.GetValue(), L"control_edit");

    // A number that is not in the list shows the first entry.
    box.m_value.SetValueFromText(L"9");
    EXPECT_EQ(box.GetCurSel(), 0);
    box.m_value.SetValueFromText(L"5");
    EXPECT_EQ(box.GetCurSel(), 2);

    // A new list replaces the entries and selects by the value again.
    box.m_list.SetValueFromText(L"Low=5,High=7");
    ASSERT_EQ(box.GetCount(), 2);
    EXPECT_EQ(box.GetText(0), L"Low");
    EXPECT_EQ(box.GetItemData(1), 7);
    EXPECT_EQ(box.GetCurSel(), 0);

    box.m_hint.SetValueFromText(L"Waveform");
    EXPECT_EQ(box.GetCaption(), L"Waveform");

    // "Menu Items" become right-click entries; choosing one pulses "Menu Selection".
    box.m_menuItems.SetValueFromText(L"Learn=1,Forget=2");
    ContextMenuBuilder& builder = ContextMenuBuilder::Instance();
    builder.Clear();
    box.AddContextMenuItems(builder, 0, 0);
    WindowScript::ChooseNextMenuItem(L"Forget");
    Window* owner = Window::CreateTopLevel({10, 10}, nullptr);
    builder.Show(0, 0, owner);
    const PopupMenu& shown = WindowScript::LastMenu();
    ASSERT_EQ(shown.entries.size(), 2u);
    EXPECT_EQ(shown.entries[0].text, L"Learn");
    box.OnContextMenuCommand(41301 + 2, 0, 0);
    EXPECT_EQ(box.m_menuSelection.GetValue(), 0) << "back to 0 after the pulse";
    Window::Destroy(owner);
    PumpMessages();
    builder.Clear();
}

// The panel face's open list lies in a window of its own, whole on the screen wherever the field sits:
// below it, past the editor's edge when the screen goes on, above it when the screen ends.
namespace
{
const wchar_t* const kWaves = L"Sine,Saw=4,Square,Triangle,Pulse,White Noise,Pink Noise";

class ComboNearTheEdge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        skin->AddFont(std::make_unique<SkinFontInfo>(L"control_edit", L"Arial", 12, RGB(0, 0, 0)));
        SkinManager::Instance().AddSkin(std::move(skin));
        editor = Window::CreateTopLevel({160, 150}, nullptr);
        root = std::make_unique<PanelRoot>(editor);
        root->SetRect({0, 0, 160, 150});
        box = new CMyComboBox3;
        box->m_style.SetValueFromText(L"control_edit");
        box->m_list.SetValueFromText(kWaves);
        box->m_value.SetValueFromText(L"4");
        root->AddOwnedChild(box);
        // Near the editor's bottom edge.
        box->SetRect({30, 122, 130, 142});
        root->Show();
    }
    void TearDown() override
    {
        SetMenuScreenArea(nullptr);
        root->Hide();
        root.reset();
        Window::Destroy(editor);
        SkinManager::Instance().DeleteAll();
        EXPECT_EQ(Window::LiveCount(), 0u);
    }
    // The screen ends `below` pixels under the editor's bottom edge.
    static void ScreenEndsBelowTheEditor(int32_t below)
    {
        SetMenuScreenArea([below](Window*) { return KvRect{0, 0, 160, 150 + below}; });
    }
    void ClickField() { Click({40, 132}); }
    void Click(KvPoint at)
    {
        WindowScript::MouseDown(editor, at.x, at.y);
        WindowScript::MouseUp(editor, at.x, at.y);
    }
    // The list's window: the only top-level besides the editor.
    static Window* ListWindow()
    {
        Window* found = nullptr;
        for (Window* w : Window::TopLevels())
            if (w->Owner() != nullptr)
                found = w;
        return found;
    }
    // The middle of a row of the open list, in the editor's coordinates.
    KvPoint RowCentre(int32_t row) const
    {
        const KvRect list = ListWindow()->Rect();
        return {list.left + 20,
                list.top + 1 + (row - box->GetTopIndex()) * box->GetItemHeight() + box->GetItemHeight() / 2};
    }

    Window* editor = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyComboBox3* box = nullptr;
};
} // namespace

TEST_F(ComboNearTheEdge, ListBelowReachesPastTheEditorsEdgeWholeAndItsLastRowIsPicked)
{
    ScreenEndsBelowTheEditor(200);
    ClickField();
    ASSERT_TRUE(box->GetDroppedState());
    Window* list = ListWindow();
    ASSERT_NE(list, nullptr) << "the open list has a window of its own";
    EXPECT_EQ(list->Rect().top, 142) << "right below the field";
    EXPECT_EQ(list->Rect().Height(), 7 * box->GetItemHeight() + 2) << "every entry shown";
    EXPECT_GT(list->Rect().bottom, 150) << "past the editor's bottom edge";
    EXPECT_EQ(box->GetWindow()->Rect().Height(), 20) << "the field keeps its size";

    Click(RowCentre(6));
    EXPECT_EQ(box->m_value.GetValue(), 9) << "\"Pink Noise\"";
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(ListWindow(), nullptr);
    EXPECT_EQ(::GetCapture(), nullptr);
}

TEST_F(ComboNearTheEdge, ListAboveWhereTheScreenEndsMovesByWheelAndKeysAndClosesByEscapeOrAClickElsewhere)
{
    ScreenEndsBelowTheEditor(0);
    ClickField();
    Window* list = ListWindow();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Rect().bottom, 122) << "right above the field";
    EXPECT_EQ(list->Rect().Height(), 7 * box->GetItemHeight() + 2);

    // Picture: the open list above the field, whole, over the panel.
    ASSERT_TRUE(reference_image::Matches(WindowScript::CaptureScreen({0, 0, 160, 150}),
                                         "drop_down_near_bottom", 0.08));

    // Wheel and keys move the choice while the list stays open; every step reaches the value.
    WindowScript::Wheel(editor, 80, 20, -WHEEL_DELTA);
    EXPECT_EQ(box->m_value.GetValue(), 5) << "\"Square\"";
    typed_keys::Type(VK_END);
    EXPECT_EQ(box->m_value.GetValue(), 9);
    EXPECT_EQ(box->GetText(box->GetCurSel()), L"Pink Noise");
    typed_keys::Type(VK_HOME);
    typed_keys::Type(VK_NEXT);
    EXPECT_EQ(box->m_value.GetValue(), 9) << "a page is the list less one row: six rows on";
    typed_keys::Type(VK_PRIOR);
    EXPECT_EQ(box->m_value.GetValue(), 0);
    WindowScript::Wheel(editor, 80, 20, 2 * WHEEL_DELTA);
    EXPECT_EQ(box->m_value.GetValue(), 0) << "held at the first";
    EXPECT_TRUE(box->GetDroppedState());
    typed_keys::Type(VK_DOWN);
    typed_keys::Type(VK_RETURN);
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(ListWindow(), nullptr);
    EXPECT_EQ(box->m_value.GetValue(), 4) << "\"Saw\"";

    // A click on a row above the field picks it.
    ClickField();
    Click(RowCentre(3));
    EXPECT_EQ(box->m_value.GetValue(), 6) << "\"Triangle\"";

    // Escape and a click elsewhere close it and change nothing; Escape also undoes the choice the keys
    // made while it was open.
    for (int way = 0; way < 3; ++way)
    {
        ClickField();
        ASSERT_NE(ListWindow(), nullptr);
        if (way == 2)
        {
            typed_keys::Type(VK_HOME);
            EXPECT_EQ(box->m_value.GetValue(), 0);
        }
        if (way != 1)
            typed_keys::Type(VK_ESCAPE);
        else
            Click({150, 145});
        EXPECT_FALSE(box->GetDroppedState()) << way;
        EXPECT_EQ(ListWindow(), nullptr) << way;
        EXPECT_EQ(box->m_value.GetValue(), 6) << way;
    }

    // Closed, the wheel moves the choice only while the field has the focus.
    WindowScript::Wheel(editor, 40, 132, -WHEEL_DELTA);
    EXPECT_EQ(box->m_value.GetValue(), 7) << "\"Pulse\"";
    ::SetFocus(nullptr);
    WindowScript::Wheel(editor, 40, 132, WHEEL_DELTA);
    EXPECT_EQ(box->m_value.GetValue(), 7);
}

TEST_F(ComboNearTheEdge, HidingTheFaceTakesItsOpenListAlong)
{
    ClickField();
    ASSERT_NE(ListWindow(), nullptr);
    EXPECT_EQ(ListWindow()->Rect().top, 142) << "no screen known: below";
    box->Hide();
    EXPECT_EQ(ListWindow(), nullptr);
    EXPECT_FALSE(box->GetDroppedState());
    EXPECT_EQ(::GetCapture(), nullptr);
}
