/*
 * Checks the two switch modules: one routes a single input to a chosen output, the other passes a
 * chosen input to a single output. Signal sources feed the switches, and taps or a recording keep
 * what comes out, while timed changes of Choice move the selection during a run. Besides the
 * samples, the tests look at the streaming state passed on and at whether the switch has left the
 * run list, which it has to do once its selected signal is steady.
 */
#include "modules/samples_io/ug_switch.h"

#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

TEST(Switches, RegisteredPinTables)
{
    ExpectRegisteredPins(
        L"Switch (1->Many)", 0x1100,
        {{L"Choice", 0, DT_ENUM, L"0", L"{AUTO}", 0,
          L"Chooses which output to route the input signal to.  Connect to a 'List Entry' module."},
         {L"Input", 0, DT_AUDIO, L"0", L"", 0x200},
         {L"Spare Output", 1, DT_AUDIO, L"", L"", 0x4c}});
    ExpectRegisteredPins(L"Switch (Many->1)", 0x1100,
                         {{L"Choice", 0, DT_ENUM, L"0", L"{AUTO}", 0},
                          {L"Output", 1, DT_AUDIO, L"", L"", 0},
                          {L"Spare Input", 0, DT_AUDIO, L"", L"", 0x24c}});
}

namespace
{
// "Switch (1->Many)" with three outputs, each tapped.
struct OneToManyRig
{
    // The output pins are added and given buffers first, because the connections below find them
    // by index. The source's streaming flag decides whether the switch sees a moving or a steady
    // input.
    explicit OneToManyRig(std::function<float(int64_t)> input, bool streaming) : bench(44100.0f, 64)
    {
        module = &bench.Add<ug_switch>();
        for (int i = 0; i < 3; ++i)
        {
            AddDuplicatePin(*module, UPlug::kOutput, ug_switch::kSpareOutput)->CreateBuffer();
        }
        auto& source = bench.Add<SignalSource>(std::move(input), streaming);
        bench.Connect(source.pins[0], module->pins[ug_switch::kInput]);
        for (int i = 0; i < 3; ++i)
        {
            auto& tap = bench.Add<SignalTap>();
            bench.Connect(module->pins[static_cast<size_t>(2 + i)], tap.pins[0]);
            taps.push_back(&tap);
        }
    }
    ModuleTestBench bench;
    ug_switch* module = nullptr;
    std::vector<SignalTap*> taps; // taps[k] is output k, pin k + 2
};
} // namespace

TEST(Switches, OneToManyRoutesToTheChosenOutputAndSilencesTheOldOne)
{
    struct Case
    {
        int choiceBefore;
        int choiceAfter;
        int pinBefore; // pin index of the selected output
        int pinAfter;
    };
    // Choice 3 in the last row is also out of range, as three outputs are numbered 0 to 2, so it
    // selects output 2 on pin 4.
    const Case cases[] = {
        {2, 1, 4, 3},  // from output 2 to output 1
        {9, 0, 4, 2},  // beyond the last selects the last
        {-3, 3, 2, 4}, // a negative choice selects output 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.choiceBefore);
        // The added 1 keeps the input above zero at every sample, so silence cannot be mistaken
        // for signal. The period of 97 does not fit the 64-sample block, so reading from the wrong
        // block position gives a different value.
        OneToManyRig rig([](int64_t t) { return 0.001f * static_cast<float>(t % 97 + 1); }, true);
        rig.bench.SetInput(*rig.module, L"Choice", static_cast<float>(c.choiceBefore), 0);
        // Sample 200 lies 8 samples into the block that starts at 192, so the routing has to
        // change in the middle of a block.
        rig.bench.SetInput(*rig.module, L"Choice", static_cast<float>(c.choiceAfter), 200);
        rig.bench.Run(512);
        auto tapFor = [&](int pin) { return rig.taps[static_cast<size_t>(pin - 2)]; };
        const float at150 = 0.001f * static_cast<float>(150 % 97 + 1);
        const float at300 = 0.001f * static_cast<float>(300 % 97 + 1);
        // The checks apply only where the choice really moves to another pin, since a pin that
        // stays selected would not fall silent. In all three rows it moves.
        if (SignalTap* before = tapFor(c.pinBefore); c.pinBefore != c.pinAfter)
        {
            EXPECT_EQ(before->samples[150], at150) << "the chosen output follows the input";
            EXPECT_EQ(before->samples[300], 0.0f) << "the deselected output falls silent";
            EXPECT_EQ(before->samples[511], 0.0f);
        }
        if (SignalTap* after = tapFor(c.pinAfter); c.pinBefore != c.pinAfter)
        {
            EXPECT_EQ(after->samples[150], 0.0f);
            EXPECT_EQ(after->samples[200], 0.001f * static_cast<float>(200 % 97 + 1))
                << "from the same sample";
            EXPECT_EQ(after->samples[300], at300);
        }
    }
}

TEST(Switches, OneToManyWithAStaticInputHoldsItsValueAndSleeps)
{
    OneToManyRig rig([](int64_t) { return 0.3f; }, false);
    rig.bench.SetInput(*rig.module, L"Choice", 2.0f, 0);
    rig.bench.Run(512);
    EXPECT_EQ(rig.taps[2]->samples[511], 0.3f);
    EXPECT_EQ(rig.taps[0]->samples[511], 0.0f);
    // A steady input must not be announced as streaming, even on the selected output.
    EXPECT_EQ(rig.taps[2]->Count(UPlug::kStreaming), 0);
    EXPECT_FALSE(rig.module->IsInRunList());
}

TEST(Switches, ManyToOnePassesTheChosenInputWithItsRecordedState)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<ug_switch2>();
    // Inputs: pin 2 unconnected, pins 3 and 4 fed by sources.
    AddDuplicatePin(module, UPlug::kInput, ug_switch2::kSpareInput);
    // Choice counts from the first spare input, which is pin 2, so choices 0, 1 and 2 stand for
    // pins 2, 3 and 4.
    AddDuplicatePin(module, UPlug::kInput, ug_switch2::kSpareInput);
    AddDuplicatePin(module, UPlug::kInput, ug_switch2::kSpareInput);
    auto& steady = bench.Add<SignalSource>([](int64_t) { return 0.25f; }, false);
    auto& moving =
        bench.Add<SignalSource>([](int64_t t) { return 0.001f * static_cast<float>(t % 50); }, true);
    bench.Connect(steady.pins[0], module.pins[3]);
    bench.Connect(moving.pins[0], module.pins[4]);
    auto& tap = bench.Add<SignalTap>();
    bench.Connect(module.pins[ug_switch2::kOutput], tap.pins[0]);
    // The selection goes from the steady source to the moving one at 300 and to the unconnected
    // pin at 600, so a single run covers each kind of input.
    bench.SetInput(module, L"Choice", 1.0f, 0);
    bench.SetInput(module, L"Choice", 2.0f, 300);
    bench.SetInput(module, L"Choice", 0.0f, 600);
    bench.Run(1024);
    EXPECT_EQ(tap.samples[100], 0.25f);
    EXPECT_EQ(tap.Count(UPlug::kStreaming), 1) << "only the streaming input's selection streams";
    EXPECT_EQ(tap.samples[300], 0.001f * static_cast<float>(300 % 50));
    EXPECT_EQ(tap.samples[450], 0.001f * static_cast<float>(450 % 50));
    EXPECT_EQ(tap.samples[700], 0.0f) << "the unconnected spare passes its default";
    // The moving source still feeds pin 4 at the end, but that pin is no longer selected, so it
    // must not keep the switch awake.
    EXPECT_FALSE(module.IsInRunList());
}

TEST(Switches, WithoutDuplicatedPinsBothSwitchesWriteSilenceAndSleep)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& many = bench.Add<ug_switch2>();
    auto& one = bench.Add<ug_switch>();
    // There is no output this value could be routed to, so the switch has nothing to pass on and
    // should go to sleep.
    bench.SetInput(one, L"Input", 0.5f);
    // A change of Choice while running has to be handled with no inputs to choose from: the output
    // stays at zero and the module goes back to sleep.
    bench.SetInput(many, L"Choice", 3.0f, 100);
    bench.Record(many, L"Output");
    bench.Run(512);
    for (float v : bench.Output(many, L"Output"))
    {
        ASSERT_EQ(v, 0.0f);
    }
    EXPECT_FALSE(many.IsInRunList());
    EXPECT_FALSE(one.IsInRunList());
}
