/*
 * Drives a text entry module in a test bench: text set on the input patchValue pin must leave Text
 * Out unchanged at the same sample time, and the module must be asleep when the run ends. A
 * separate test holds the pin table to its exact order, defaults and flags.
 */
#include "modules/samples_io/ug_text_entry.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(TextEntry, PinTableInPinOrder)
{
    ug_text_entry module;
    ExpectPinTable(module,
                   Concat(PanelControlMidiPins(), {{L"Text Out", 1, DT_TEXT, L"0", L"", 0x2000000, L""},
                                                   {L"Show Title On Panel", 0, DT_BOOL, L"1", L"", 0x40000,
                                                    L"Leaves control's title blank on Control Panel"},
                                                   {L"patchValue", 0, DT_TEXT, L"0", L"", 0x10100, L""},
                                                   {L"patchValue", 1, DT_TEXT, L"", L"", 0x10500, L""},
                                                   {L"Hint", 1, DT_TEXT, L"", L"", 0x40400, L""}}));
}

TEST(TextEntry, EveryTextIsForwardedUnchangedAtItsTime)
{
    const std::vector<std::pair<int64_t, std::wstring>> texts = {
        {0, L"first"},
        {700, L""}, // empty text is a value too
        {900, L"Grüße, 東京 \U0001F3B9"},
        {900 + 1, L"Grüße, 東京 \U0001F3B9"}, // the same text again
        {2048, std::wstring(3000, L'x')},
    };
    ModuleTestBench bench(44100.0f, 256);
    auto& module = bench.Add<ug_text_entry>();
    bench.Record(module, L"Text Out");
    bench.SetInput(module, L"Show Title On Panel", 0.0f, 300); // changes nothing
    for (const auto& [time, text] : texts)
        bench.SetInput(module, L"patchValue", text, time);
    bench.Run(4096);

    // Whole lists of (time, text) are compared, so an extra or missing send fails as well as a
    // wrong one: the title change at 300 must add no entry, and the repeat at 901 must not be
    // dropped as a duplicate.
    EXPECT_EQ(ValuesSent(bench, module, L"Text Out", &ModuleTestBench::Heard::AsText), texts);
    EXPECT_TRUE(module.asleep);
}
