/*
 * Compares the pins a module lists with a table of expected rows, field by field, and supplies the
 * list text of a channel pin.
 */
#pragma once

#include "catalogue/InterfaceObject.h"
#include "engine/ug_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace midi_rows
{
// One pin as the user and saved projects see it: direction 0 in / 1 out, the raw flag word.
struct Row
{
    std::wstring name;
    int32_t direction;
    int32_t datatype;
    std::wstring defaultText;
    std::wstring list;
    int32_t flags;
    std::wstring help;
};

// Uses EXPECT throughout so that a mismatch never returns early and the clean-up at the end is
// reached.
inline void ExpectPins(ug_base& module, const std::vector<Row>& expected)
{
    std::vector<InterfaceObject*> list;
    module.ListInterface(list);
    EXPECT_EQ(list.size(), expected.size());
    // Stops at the shorter list, so a wrong pin count is reported above without reading past
    // either end.
    for (size_t i = 0; i < std::min(list.size(), expected.size()); ++i)
    {
        SCOPED_TRACE(testing::Message() << "pin " << i);
        const Row& row = expected[i];
        const InterfaceObject& pin = *list[i];
        EXPECT_EQ(pin.GetName(), row.name);
        EXPECT_EQ(pin.GetDirection(), row.direction);
        EXPECT_EQ(pin.GetDatatype(), row.datatype);
        EXPECT_EQ(pin.GetDefault(), row.defaultText);
        EXPECT_EQ(pin.GetListText(), row.list);
        EXPECT_EQ(pin.GetFlags(), row.flags);
        EXPECT_EQ(pin.GetNotes(), row.help);
    }
    // The listed pin objects belong to the caller of ListInterface, so they are freed here.
    for (InterfaceObject* pin : list)
    {
        delete pin;
    }
}

// Points to a string literal, which stays valid and must not be freed.
inline const wchar_t* ChannelList()
{
    return L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
}
} // namespace midi_rows
