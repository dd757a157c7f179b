#pragma once
// The user's choice in a panel's drop-down list, made with the mouse as on screen.

#include "support/DropDownRows.h"

#include "panel/CMyComboBox3.h"
#include "platform/win32/CodePages.h"
#include "platform/windows/Window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace drop_down_choice
{
// Opens `box` with a click on the editor's `host` window and clicks the row showing `entry`. Fails
// fatally when the list does not open or holds no such row: wrap in ASSERT_NO_FATAL_FAILURE.
inline void Choose(Window* host, CMyComboBox3& box, const std::wstring& entry)
{
    const CRect r = box.GetRectInHostWindow();
    WindowScript::MouseDown(host, r.left + 5, (r.top + r.bottom) / 2);
    WindowScript::MouseUp(host, r.left + 5, (r.top + r.bottom) / 2);
    ASSERT_TRUE(box.GetDroppedState());
    int32_t row = -1;
    for (int32_t i = 0; i < box.GetCount(); ++i)
        if (box.GetText(i) == entry)
            row = i;
    ASSERT_GE(row, 0) << WStringToUtf8(entry);
    const int32_t y = r.top + DroppedRowCentre(box, row);
    WindowScript::MouseDown(host, r.left + 10, y);
    WindowScript::MouseUp(host, r.left + 10, y);
}
} // namespace drop_down_choice
