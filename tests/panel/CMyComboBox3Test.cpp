#include "panel/CMyComboBox3.h"

#include "gui/ContextMenuBuilder.h"

#include <gtest/gtest.h>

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
