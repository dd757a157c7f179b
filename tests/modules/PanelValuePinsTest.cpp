/*
 * Builds each panel control on a test bench, sets three automation inputs by pin name and reads
 * the values back from the fields of the shared base, ug_panel_value. Another control is covered
 * by adding a row to the table.
 */
#include "modules/samples_io/ug_slider.h"
#include "modules/samples_io/ug_text_entry.h"
#include "modules/sources/ug_combobox.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <functional>

// The MIDI-automation pins that every panel control lists first land in the same stored settings,
// whichever control it is.
TEST(PanelValuePins, AutomationPinsOfEveryPanelControlAreStored)
{
    struct Case
    {
        const char* name;
        // Returns the new module as its base type. The lambdas spell out the reference return
        // type, since a deduced one would return a copy.
        std::function<ug_panel_value&(ModuleTestBench&)> add;
    };
    const Case cases[] = {
        {"Slider", [](ModuleTestBench& bench) -> ug_panel_value& { return bench.Add<ug_slider>(); }},
        {"Text Entry", [](ModuleTestBench& bench) -> ug_panel_value& { return bench.Add<ug_text_entry>(); }},
        {"List Entry", [](ModuleTestBench& bench) -> ug_panel_value& { return bench.Add<ug_combobox>(); }},
    };
    for (const Case& c : cases)
    {
        // A fresh bench for each control, so nothing set on one can reach the next.
        ModuleTestBench bench(44100.0f, 256);
        ug_panel_value& module = c.add(bench);
        bench.SetInput(module, L"MIDI Controller ID", 7.0f, 0);
        bench.SetInput(module, L"Ignore Program Change", 1.0f, 0);
        bench.SetInput(module, L"MIDI NRPN", 300.0f, 0);
        // The fields are read only after this run, which gives the inputs set above time to reach
        // the module.
        bench.Run(512);
        EXPECT_EQ(module.midiControllerId, 7) << c.name;
        EXPECT_TRUE(module.ignoreProgramChange) << c.name;
        EXPECT_EQ(module.midiNrpn, 300) << c.name;
    }
}
