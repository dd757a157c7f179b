/*
 * Checks the MIDI helpers against worked values: merging seven-bit halves into a fourteen-bit
 * number, scaling such numbers to a fraction, sorting automation types, and the controller name
 * table. The first three are plain calls on values; the names sit in a shared table that the test
 * fills through its init call before reading it.
 */
#include "engine/MidiHelpers.h"

#include <gtest/gtest.h>

TEST(MidiHelpers, SevenBitHalvesAssembleFourteenBitNumbers)
{
    // The high half sits seven bits up: 0x12 << 7 is 0x900, and the kept low half 0x05 makes
    // 0x0905. The setter works in place, so the loop hands it a copy of the row's start value.
    const struct
    {
        void (*set)(int16_t&, int);
        int16_t before;
        int value;
        int16_t after;
    } cases[] = {
        {MidiSetMsb7, 0x0005, 0x12, 0x0905},
        {MidiSetLsb7, 0x0905, 0x33, 0x0933},
        {MidiSetControllerMsb, 0x0005, 0x12, 0x0905},
        {MidiSetControllerLsb, 0x0905, 0x33, 0x0933},
        {MidiSetMsb7, 0x3FFF, 0x00, 0x007F},
        {MidiSetLsb7, 0x3FFF, 0x00, 0x3F80},
        // Only seven bits of the value are taken, so a stray status byte cannot spill into the other half.
        {MidiSetLsb7, 0x0900, 0xF3, 0x0973},
        {MidiSetMsb7, 0x0001, 0x80, 0x0001},
    };
    for (const auto& c : cases)
    {
        int16_t number = c.before;
        c.set(number, c.value);
        EXPECT_EQ(number, c.after) << std::hex << c.before << " <- " << c.value;
    }
}

TEST(MidiHelpers, FourteenBitValuesNormaliseAt16256)
{
    // Full scale is 127 * 128 = 16256, a full high half with an empty low half. Nothing is clamped
    // above it: 16383 / 16256 is about 1.0078.
    EXPECT_NEAR(MidiValueToNormalized(8128), 0.5f, 1e-7f);
    EXPECT_FLOAT_EQ(MidiValueToNormalized(16256), 1.0f);
    EXPECT_GT(MidiValueToNormalized(16383), 1.0f);
    EXPECT_LT(MidiValueToNormalized(16383), 1.008f);
    EXPECT_EQ(MidiValueToNormalized(0), 0.0f);
    EXPECT_LT(MidiValueToNormalized(-16256), -0.99f);
}

TEST(MidiHelpers, PerVoiceAutomationTypesStartAt19)
{
    for (int type : {2, 3, 9, 10, 18})
        EXPECT_FALSE(IsPerVoiceAutomationType(type)) << type;
    for (int type : {19, 22, 25, 27})
        EXPECT_TRUE(IsPerVoiceAutomationType(type)) << type;
}

TEST(MidiHelpers, ControllerNamesCoverEveryController)
{
    InitMidiControllerNames();
    const std::vector<std::wstring>& names = MidiControllerNames();
    // Stops the test on a short table, because the rows below index it up to 127.
    ASSERT_EQ(names.size(), 128u);
    const struct
    {
        int controller;
        const wchar_t* name;
    } cases[] = {
        {0, L"0 - Bank Select"},
        {3, L"3"},
        {7, L"7 - Volume"},
        {33, L"33 - Mod Wheel LSB"},
        {42, L"42 - Pan LSB"},
        {48, L"48 - General Purpose LSB"},
        {64, L"64 - Hold Pedal"},
        {98, L"98 - NRPN LO"},
        {99, L"98/99 - NRPN HI"},
        {101, L"100/101 - RPN HI"},
        {102, L"102"},
        {120, L"120 - All sound off"},
        {127, L"127 - Polyphonic"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names[c.controller], c.name) << c.controller;
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_FALSE(names[i].empty()) << i;
    EXPECT_EQ(&MidiControllerNames(), &names);
}
