/*
 * Checks that the list module passes values arriving at its patchValue input on to Choice, and
 * that its panel and MIDI pins leave Choice alone. The bench queues timed inputs, runs the blocks
 * and keeps the events heard, from which a helper takes the sent values as integers. The pin table
 * is checked on a bare module without a bench.
 */
#include "modules/sources/ug_combobox.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
// (time, value) of every value "Choice" sent.
std::vector<std::pair<int64_t, int32_t>> ChoicesSent(const ModuleTestBench& bench, ug_combobox& module)
{
    return ValuesSent(bench, module, L"Choice", &ModuleTestBench::Heard::AsInt);
}
} // namespace

TEST(ListEntry, PinTableInPinOrder)
{
    ug_combobox module;
    // The order of the entries is part of the check: the MIDI pins shared by panel controls come
    // first, then the module's own.
    ExpectPinTable(module,
                   Concat(PanelControlMidiPins(),
                          {{L"Choice", 1, DT_ENUM, L"", L"", 0x2000000,
                            L"Connect this to any input needing a list of values"},
                           {L"Appearance", 0, DT_ENUM, L"0",
                            L"Combo Box=0, LED Stack, Labeled LED Stack, Selector, Button Stack, Rotary "
                            L"Switch, Rotary (No Text), "
                            L"Up/Down Select",
                            0x40000, L"Sets the appearance of the control"},
                           {L"Show Title On Panel", 0, DT_BOOL, L"1", L"", 0x40000,
                            L"Leaves control's title blank on Control Panel"},
                           {L"patchValue", 0, DT_ENUM, L"0", L"", 0x10100, L""},
                           {L"patchValue", 1, DT_ENUM, L"", L"", 0x10500, L""},
                           {L"Hint", 1, DT_TEXT, L"", L"", 0x40400, L""}}));
}

TEST(ListEntry, EveryParameterValueIsPassedOnAtItsTime)
{
    ModuleTestBench bench(44100.0f, 256);
    auto& module = bench.Add<ug_combobox>();
    bench.Record(module, L"Choice");
    bench.SetInput(module, L"patchValue", 0.0f, 0);
    bench.SetInput(module, L"patchValue", 3.0f, 1000);  // a program change selects entry 3
    bench.SetInput(module, L"patchValue", 3.0f, 1500);  // the same value again is sent again
    bench.SetInput(module, L"patchValue", 7.0f, 2048);  // at a block boundary
    bench.SetInput(module, L"patchValue", -1.0f, 3000); // no entry
    bench.Run(4096);
    // Each input gives one entry, with no merging of equal values and no clamping: 3 appears twice
    // and -1 goes through as -1.
    const std::vector<std::pair<int64_t, int32_t>> expected = {
        {0, 0}, {1000, 3}, {1500, 3}, {2048, 7}, {3000, -1}};
    EXPECT_EQ(ChoicesSent(bench, module), expected);
    // The member keeps the last value received.
    EXPECT_EQ(module.choice, -1);
}

TEST(ListEntry, PanelAndAutomationPinsChangeNothing)
{
    ModuleTestBench bench(44100.0f, 256);
    auto& module = bench.Add<ug_combobox>();
    bench.Record(module, L"Choice");
    bench.SetInput(module, L"patchValue", 2.0f, 0);
    const wchar_t* pins[] = {L"Channel",   L"MIDI Controller ID", L"Ignore Program Change",
                             L"MIDI NRPN", L"Appearance",         L"Show Title On Panel"};
    int64_t time = 500;
    // The time is advanced before it is passed, so the pins change at 600, 700 and so on to 1100,
    // after Choice has sent its 2.
    for (const wchar_t* pin : pins)
        bench.SetInput(module, pin, 5.0f, time += 100);
    bench.Run(4096);
    const std::vector<std::pair<int64_t, int32_t>> expected = {{0, 2}};
    EXPECT_EQ(ChoicesSent(bench, module), expected);
    EXPECT_EQ(module.midiControllerId, 5) << "stored for the parameter side";
    EXPECT_TRUE(module.asleep) << "it lives on its input events";
    // The flag and the sleep are checked together: a module carrying this flag can still be asleep
    // once its events are handled.
    EXPECT_NE(module.flags & ug_base::kFlagNeverSuspend, 0u);
}
