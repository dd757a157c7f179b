#pragma once

#include "catalogue/InterfaceObject.h"
#include "engine/ug_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// One row of a module's pin table as the user and saved projects see it.
struct ExpectedPinRow
{
    const wchar_t* name;
    int32_t direction;
    int32_t datatype;
    const wchar_t* defaultText;
    const wchar_t* listText;
    int32_t flags;
    const wchar_t* help;
};

// Checks every description the module lists against the table, in pin order.
inline void ExpectPinTable(ug_base& module, const std::vector<ExpectedPinRow>& expected)
{
    std::vector<InterfaceObject*> listed;
    module.ListInterface(listed);
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const ExpectedPinRow& row = expected[i];
        const InterfaceObject& pin = *listed[i];
        SCOPED_TRACE(testing::Message() << "pin " << i);
        EXPECT_EQ(pin.GetName(), row.name);
        EXPECT_EQ(pin.GetDirection(), row.direction);
        EXPECT_EQ(pin.GetDatatype(), row.datatype);
        EXPECT_EQ(pin.GetDefault(), row.defaultText);
        EXPECT_EQ(pin.GetListText(), row.listText);
        EXPECT_EQ(pin.GetFlags(), row.flags);
        EXPECT_EQ(pin.GetNotes(), row.help);
    }
    for (InterfaceObject* pin : listed)
    {
        delete pin;
    }
}
