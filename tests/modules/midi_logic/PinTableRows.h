#pragma once

#include "catalogue/InterfaceObject.h"
#include "engine/ug_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// One row of a module's pin table as the user and saved projects see it.
struct PinRow
{
    const wchar_t* name;
    int32_t direction;
    int32_t datatype;
    const wchar_t* defaultText;
    const wchar_t* listText;
    int32_t flags;
    const wchar_t* help; // null: not checked
};

// The module's own pin list, row by row, in pin order.
inline void ExpectPinRows(ug_base& module, const std::vector<PinRow>& expected)
{
    std::vector<InterfaceObject*> list;
    module.ListInterface(list);
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        const PinRow& row = expected[i];
        const InterfaceObject& pin = *list[i];
        EXPECT_EQ(pin.GetName(), row.name);
        EXPECT_EQ(pin.GetDirection(), row.direction);
        EXPECT_EQ(pin.GetDatatype(), row.datatype);
        EXPECT_EQ(pin.GetDefault(), row.defaultText);
        EXPECT_EQ(pin.GetListText(), row.listText);
        EXPECT_EQ(pin.GetFlags(), row.flags);
        if (row.help)
        {
            EXPECT_EQ(pin.GetNotes(), row.help);
        }
    }
    for (InterfaceObject* pin : list)
        delete pin;
}
