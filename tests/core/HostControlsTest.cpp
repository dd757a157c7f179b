/*
 * Pins down the table of host controls and the packing of automation ids. A control's id is its
 * row number, which leads to its name, datatype, automation id and per-module flag, and a name
 * leads back to the id. An automation id carries a type from bit 24 upwards and a number in the
 * low bits, while two special values stand outside this scheme. The expected values are mostly
 * written as plain numbers, so a shifted row or a changed constant fails here.
 */
#include "core/HostControls.h"
#include "core/AutomationId.h"

#include <gtest/gtest.h>

#include <string>

TEST(HostControls, TableRows)
{
    // Names and ids reach saved files; the automation ids are what MIDI and host time drive.
    struct Row
    {
        const wchar_t* name;
        int32_t datatype;
        // -1 marks a control without an automation id.
        int32_t automationId;
    };
    // The order must follow the ids. A control added without a row here leaves a zeroed last row
    // with a null name, so extend both together.
    const Row rows[HC_COUNT] = {
        {L"PatchCommands", 8, -1},
        {L"MidiChannelIn", 8, -1},
        {L"ProgramNamesList", 1, -1},
        {L"Program", 8, -1},
        {L"ProgramName", 1, -1},
        {L"Voice/Trigger", 6, 0x18000000},
        {L"Voice/Gate", 6, 0x14000000},
        {L"Voice/Pitch", 6, 0x13000000},
        {L"Voice/VelocityKeyOn", 6, 0x15000000},
        {L"Voice/VelocityKeyOff", 6, 0x16000000},
        {L"Voice/Aftertouch", 6, 0x17000000},
        {L"Voice/VirtualVoiceId", 8, 0x1B000000},
        {L"Voice/Active", 6, 0x19000000},
        {L"XXXXXXXXXX", 6, -1},
        {L"VoiceAllocationMode", 8, -1},
        {L"Bender", 6, 0x06000000},
        {L"HoldPedal", 6, 0x02000040},
        {L"Channel Pressure", 6, 0x07000000},
        {L"Time/BPM", 6, 0x08000000},
        {L"Time/SongPosition", 6, 0x0A000000},
        {L"Time/TransportPlaying", 4, 0x09000000},
        {L"Polyphony", 8, -1},
        {L"ReserveVoices", 8, -1},
        {L"Oversampling/Rate", 0, -1},
        {L"Oversampling/Filter", 0, -1},
    };
    for (int32_t id = 0; id < HC_COUNT; ++id)
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(HostControlName(id), rows[id].name);
        EXPECT_EQ(HostControlDatatype(id), rows[id].datatype);
        EXPECT_EQ(HostControlAutomationId(id), rows[id].automationId);
        // The way back from name to id works only while no two rows share a name.
        EXPECT_EQ(HostControlIdFromName(rows[id].name), id);
        ASSERT_NE(FindHostControlInfo(id), nullptr);
        EXPECT_EQ(FindHostControlInfo(id)->id, id);
    }
}

TEST(HostControls, IdsOutsideTheTableHaveNoRow)
{
    // 25 is the first id after the last row and has to move when a control is added.
    for (int32_t id : {25, 100, -1, -2, INT32_MIN, INT32_MAX})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(HostControlName(id), L"");
        EXPECT_EQ(HostControlDatatype(id), -1);
        EXPECT_EQ(HostControlAutomationId(id), -1);
        EXPECT_FALSE(HostControlIsPerModule(id));
        EXPECT_EQ(FindHostControlInfo(id), nullptr);
    }
}

TEST(HostControls, IdFromNameIsExactAndCaseSensitive)
{
    struct Case
    {
        std::wstring name;
        int32_t id;
    };
    // Near misses must fail: other case, a trailing blank, a missing blank and the bare start
    // "Oversampling" of two longer names.
    const Case cases[] = {
        {L"Voice/Gate", 6},    {L"voice/gate", -1},       {L"", -1},
        {L"Voice/Gate ", -1},  {L"Channel Pressure", 17}, {L"ChannelPressure", -1},
        {L"Oversampling", -1}, {L"HoldPedal", 16},
    };
    for (const Case& c : cases)
    {
        // The narrowing copy for the message loses nothing, as the names here are plain ASCII.
        EXPECT_EQ(HostControlIdFromName(c.name), c.id) << std::string(c.name.begin(), c.name.end());
    }
}

TEST(HostControls, PerModuleControls)
{
    for (int32_t id = 0; id < HC_COUNT; ++id)
    {
        // These rows are VoiceAllocationMode, Polyphony, ReserveVoices and the two Oversampling
        // controls.
        const bool perModule = id == 14 || id == 21 || id == 22 || id == 23 || id == 24;
        EXPECT_EQ(HostControlIsPerModule(id), perModule) << id;
    }
}

TEST(AutomationId, PacksTypeAndNumber)
{
    // Type 2 moved up 24 bits is 0x02000000, and 64 is 0x40 in the low bits.
    EXPECT_EQ(MakeAutomationId(AT_CC, 64), 0x02000040);
    EXPECT_EQ(MakeAutomationId(AT_NRPN, 0x3FFF), 0x04003FFF);
    EXPECT_EQ(MakeAutomationId(AT_VOICE_VIRTUAL_VOICE_ID, 0), 0x1B000000);

    struct Case
    {
        int32_t id;
        int32_t type;
        int32_t number;
        bool perVoice;
        bool hostTime;
    };
    // Types 8, 9 and 10 are host time, and 7 just below them is not. The two special ids give type
    // -1 and number 0 instead of being unpacked.
    const Case cases[] = {
        {0x02000040, 2, 64, false, false},        {0x03001234, 3, 0x1234, false, false},
        {0x08000000, 8, 0, false, true},          {0x09000000, 9, 0, false, true},
        {0x0A000000, 10, 0, false, true},         {0x07000000, 7, 0, false, false},
        {0x13000000, 19, 0, true, false},         {0x1B00007F, 27, 0x7F, true, false},
        {kAutomationIdNone, -1, 0, false, false}, {kAutomationIdLearn, -1, 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AutomationIdType(c.id), c.type);
        EXPECT_EQ(AutomationIdNumber(c.id), c.number);
        EXPECT_EQ(IsPerVoiceAutomationId(c.id), c.perVoice);
        EXPECT_EQ(IsHostTimeAutomationId(c.id), c.hostTime);
    }
}

TEST(AutomationId, PerVoiceIdsCarryTheKeyInTheLowSevenBits)
{
    const int32_t gate = HostControlAutomationId(HC_VOICE_GATE);
    EXPECT_EQ(AutomationIdForKey(gate, 60), 0x1400003C);
    // Only the low seven bits of the key are kept: 133 is 128 + 5, so the result carries key 5 and
    // the extra bit does not spill into the id.
    EXPECT_EQ(AutomationIdForKey(gate, 128 + 5), 0x14000005);
    EXPECT_EQ(AutomationIdKey(0x1400003C), 60);
    EXPECT_EQ(AutomationIdWithoutNumber(0x1400003C), 0x14000000);
    // The learn value is not a packed id, so it must come back unchanged.
    EXPECT_EQ(AutomationIdWithoutNumber(kAutomationIdLearn), kAutomationIdLearn);
}
