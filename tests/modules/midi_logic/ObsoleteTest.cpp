/*
 * Runs three obsolete modules on a test bench with streamed inputs and timed pin changes, then
 * checks that each put up one notice and that the recorded outputs stayed at zero. A second test
 * skips the bench, builds the modules directly and compares the names and order of their pins with
 * fixed lists. The bench collects messages, samples and events during Run, so inputs and
 * recordings are set up before it and the checks come after it.
 */
#include "modules/midi_logic/ug_obsolete.h"

#include "../SharedTablesRelease.h"
#include "catalogue/InterfaceObject.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Matches on part of the text, so wording around the phrase may vary and unrelated messages are
// not counted.
int MessageBoxes(const ModuleTestBench& bench)
{
    int count = 0;
    for (const auto& message : bench.Messages())
    {
        if (message.Text().find(L"This patch contains an obsolete module, it will be disabled") !=
            std::wstring::npos)
        {
            ++count;
        }
    }
    return count;
}
} // namespace

TEST(ObsoleteModules, EachOpenedInstanceSaysItIsDisabledAndCutsItsSignal)
{
    ModuleTestBench bench(44100.0f, 256);
    auto& sw = bench.Add<ug_obs_USwitch_v1>();
    auto& sw2 = bench.Add<ug_obs_USwitch2_v1>();
    auto& button = bench.Add<ug_obs_UPushButton>();
    bench.StreamInput(sw, L"Input", [](int64_t t) { return 0.5f * std::sin(t * 0.1f); });
    bench.StreamInput(sw2, L"Input 1", [](int64_t) { return 0.7f; });
    // These changes arrive in mid-run, so the outputs must stay silent after a pin change as well
    // as at the start.
    bench.SetInput(sw, L"Choice", 2.0f, 300);
    bench.SetInput(button, L"Toggle", 1.0f, 400);
    bench.SetInput(button, L"Hi Value", 0.9f, 500);
    for (const wchar_t* out : {L"Output 1", L"Output 2", L"Output 3", L"Output 4"})
        bench.Record(sw, out);
    bench.Record(sw2, L"Output");
    bench.Record(button, L"Signal Out");
    bench.Record(button, L"Inverse Out");
    bench.Run(1024);

    EXPECT_EQ(MessageBoxes(bench), 3);
    // An empty recording counts as a failure; otherwise a pin that delivered no samples would pass
    // as silent.
    auto silent = [&](ug_base& module, const wchar_t* pin)
    {
        for (float s : bench.Output(module, pin))
            if (s != 0.0f)
                return false;
        return !bench.Output(module, pin).empty();
    };
    for (const wchar_t* out : {L"Output 1", L"Output 2", L"Output 3", L"Output 4"})
        EXPECT_TRUE(silent(sw, out));
    EXPECT_TRUE(silent(sw2, L"Output"));
    EXPECT_TRUE(silent(button, L"Signal Out"));
    EXPECT_TRUE(silent(button, L"Inverse Out"));
    // Beyond zero samples, this output must not have announced a single change.
    EXPECT_TRUE(bench.Events(sw, L"Output 1").empty());
}

TEST(ObsoleteModules, PinListsKeepTheirOldOrder)
{
    struct Case
    {
        ug_base* module;
        std::vector<std::wstring> names;
    };
    ug_obs_USwitch_v1 sw;
    ug_obs_USwitch2_v1 sw2;
    ug_obs_UPushButton button;
    const Case cases[] = {
        {&sw, {L"Choice", L"Input", L"Output 1", L"Output 2", L"Output 3", L"Output 4"}},
        {&sw2, {L"Choice", L"Input 1", L"Input 2", L"Input 3", L"Input 4", L"Output"}},
        {&button,
         {L"Channel", L"MIDI In", L"MIDI Out", L"MIDI Controller ID", L"Ignore Program Change", L"MIDI NRPN",
          L"Signal Out", L"Inverse Out", L"Lo Value", L"Hi Value", L"Toggle"}},
    };
    for (const Case& c : cases)
    {
        std::vector<InterfaceObject*> list;
        c.module->ListInterface(list);
        // Stops the test on a length mismatch, because the loop indexes both lists with the same
        // i.
        ASSERT_EQ(list.size(), c.names.size());
        for (size_t i = 0; i < list.size(); ++i)
        {
            EXPECT_EQ(list[i]->GetName(), c.names[i]);
            // ListInterface hands its pin objects to the caller, which has to delete them.
            delete list[i];
        }
    }
}
