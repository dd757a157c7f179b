#pragma once

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/ug_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One row of a module's pin table as the user and saved projects see it: direction 0 in / 1 out,
// the raw flag word.
struct ExpectedPinRow
{
    std::wstring name;
    int32_t direction;
    int32_t datatype;
    std::wstring defaultText;
    std::wstring listText;
    int32_t flags;
    std::optional<std::wstring> help; // nullopt: not checked
    // The buffer pointer (audio pins) or value the pin binds to; nullopt: not checked.
    std::optional<const void*> member = std::nullopt;
};

// The pin list every module and saved project shares for a MIDI channel choice.
inline constexpr const wchar_t* kMidiChannelList = L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

// The rows of `first` followed by those of `then`.
inline std::vector<ExpectedPinRow> Concat(std::vector<ExpectedPinRow> first,
                                          const std::vector<ExpectedPinRow>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The MIDI pins a panel control lists first: its channel, MIDI through and the controller it follows.
inline std::vector<ExpectedPinRow> PanelControlMidiPins()
{
    return {{L"Channel", 0, DT_ENUM, L"-1", kMidiChannelList, 0x103, L"MIDI Channel"},
            {L"MIDI In", 0, DT_MIDI, L"0", L"", 0x100, L""},
            {L"MIDI Out", 1, DT_MIDI, L"", L"", 0x100, L""},
            {L"MIDI Controller ID", 0, DT_ENUM, L"-1", L"", 0x101, L""},
            {L"Ignore Program Change", 0, DT_BOOL, L"0", L"", 0x100, L""},
            {L"MIDI NRPN", 0, DT_ENUM, L"0", L"range 0,16255", 0x100, L""}};
}

// Checks every description the module lists against the table, in pin order. A length mismatch fails
// but the common rows are still compared, so a missing or extra pin shows where the tables part.
inline void ExpectPinTable(ug_base& module, const std::vector<ExpectedPinRow>& expected)
{
    std::vector<InterfaceObject*> listed;
    module.ListInterface(listed);
    EXPECT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < std::min(listed.size(), expected.size()); ++i)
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
        if (row.help)
        {
            EXPECT_EQ(pin.GetNotes(), *row.help);
        }
        if (row.member)
        {
            const void* bound =
                row.datatype == DT_AUDIO ? pin.GetSamplePointerMember() : pin.GetValueMember();
            EXPECT_EQ(bound, *row.member);
        }
    }
    for (InterfaceObject* pin : listed)
    {
        delete pin;
    }
}
