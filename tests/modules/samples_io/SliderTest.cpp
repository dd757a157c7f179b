/*
 * Runs a slider on a test bench and checks the audio it puts out, the streaming events it sends
 * and whether it falls asleep. RunSlider builds a new bench for one sample rate, appearance and
 * list of timed values, and hands back a SliderRun whose output and events the tests then examine.
 * Values go in as volts and come out divided by ten, so 7.5 gives samples of 0.75. The pin table
 * test and the last test build their module themselves, the latter because it drives other pins
 * and reads a member of the slider afterwards.
 */
#include "modules/samples_io/ug_slider.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
struct SliderRun
{
    // Samples of the whole run, indexed by sample time, so out[1000] is the output at time 1000.
    std::vector<float> out;
    std::vector<ModuleTestBench::Heard> heard;
    // Read once the run is over, so it tells how the slider ended, not whether it slept in
    // between.
    bool asleep;
};

// A slider of the appearance that receives value v (volts) at each (time, v).
SliderRun RunSlider(float sampleRate, int appearance, const std::vector<std::pair<int64_t, float>>& values,
                    int64_t samples)
{
    ModuleTestBench bench(sampleRate, 256);
    auto& slider = bench.Add<ug_slider>();
    bench.SetInput(slider, L"Appearance", static_cast<float>(appearance));
    for (const auto& [time, value] : values)
        bench.SetInput(slider, L"patchValue", value, time);
    bench.Record(slider, L"Signal Out");
    bench.Run(samples);
    // The bench lives only as long as this call, so everything a test needs has to be placed in
    // the result here.
    return {bench.Output(slider, L"Signal Out"), bench.Events(slider, L"Signal Out"), slider.asleep};
}

// Counts events of one type at or after a time. The bound is inclusive, so a ramp beginning
// exactly at the change is counted while events from engine start are left out.
int CountOfType(const std::vector<ModuleTestBench::Heard>& heard, int32_t type, int64_t from)
{
    return static_cast<int>(std::count_if(heard.begin(), heard.end(),
                                          [&](const auto& h) { return h.type == type && h.time >= from; }));
}
} // namespace

TEST(Slider, PinTableInPinOrder)
{
    ug_slider module;
    ExpectPinTable(module,
                   Concat(PanelControlMidiPins(),
                          {{L"Signal Out", 1, DT_AUDIO, L"", L"", 0x2000000, L""},
                           {L"Lo Value", 0, DT_FLOAT, L"0", L"", 0x100, L""},
                           {L"Hi Value", 0, DT_FLOAT, L"10", L"", 0x100, L""},
                           {L"Appearance", 0, DT_ENUM, L"1",
                            L"None=-1,Plain Slider, Vert Slider, Horiz Slider, Knob, Button, Button "
                            L"(toggle),Plain Button, Small Knob, "
                            L"Small Button, Small Button (Toggle)",
                            0x40000, L"Sets the appearance of the control"},
                           {L"Show Readout", 0, DT_BOOL, L"1", L"", 0x40000, L"Adds text readout of value"},
                           {L"Show Title On Panel", 0, DT_BOOL, L"1", L"", 0x40000,
                            L"Leaves control's title blank on Control Panel"},
                           {L"patchValue", 0, DT_FLOAT, L"0", L"", 0x10100, L""},
                           {L"patchValue", 1, DT_FLOAT, L"", L"", 0x10500, L""},
                           {L"Hint", 1, DT_TEXT, L"", L"", 0x40400, L""}}));
}

TEST(Slider, FirstValueAtEngineStartIsTakenWithoutAGlide)
{
    // One appearance from each glide length, long and short, since neither may ramp up from zero
    // on the first value.
    for (int appearance : {ug_slider::kKnob, ug_slider::kButton})
    {
        SCOPED_TRACE(appearance);
        const SliderRun run = RunSlider(44100.0f, appearance, {{0, 7.5f}}, 2048);
        EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](float s) { return s == 0.75f; }));
        EXPECT_EQ(CountOfType(run.heard, UET_EVENT_STREAMING_START, 0), 0);
        EXPECT_TRUE(run.asleep);
    }
}

TEST(Slider, GlideLengthFollowsTheAppearanceAndTheSampleRate)
{
    struct Case
    {
        float rate;
        int appearance;
        int64_t length;
    };
    // The long glides equal a 32nd of a second cut to whole samples: 44100 / 32 = 1378.125 gives
    // 1378, and 48000 / 32 gives 1500. The button types take 4 samples at 44100 Hz.
    const Case cases[] = {
        {44100.0f, ug_slider::kKnob, 1378},      {48000.0f, ug_slider::kKnob, 1500},
        {44100.0f, ug_slider::kNone, 1378},      {44100.0f, ug_slider::kPlainSlider, 1378},
        {44100.0f, ug_slider::kSmallKnob, 1378}, {44100.0f, ug_slider::kButton, 4},
        {44100.0f, ug_slider::kButtonToggle, 4}, {44100.0f, ug_slider::kPlainButton, 4},
        {44100.0f, ug_slider::kSmallButton, 4},  {44100.0f, ug_slider::kSmallButtonToggle, 4},
    };
    // Not a multiple of the 256-sample block, so the glide has to begin inside a block.
    const int64_t at = 1000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, appearance " << c.appearance);
        const SliderRun run = RunSlider(c.rate, c.appearance, {{0, 0.0f}, {at, 10.0f}}, 8192);
        EXPECT_EQ(run.out[at - 1], 0.0f);
        // The first sample of the glide is already one step up, which is why the target is reached
        // at index at + length - 1: for 1378 samples that is 2377, with 2376 still below 1.
        EXPECT_NEAR(run.out[at], 1.0f / static_cast<float>(c.length), 1e-6f) << "a straight line";
        EXPECT_LT(run.out[static_cast<size_t>(at + c.length - 2)], 1.0f);
        EXPECT_FLOAT_EQ(run.out[static_cast<size_t>(at + c.length - 1)], 1.0f) << "reached after the length";
        EXPECT_TRUE(
            std::all_of(run.out.begin() + at + c.length, run.out.end(), [](float s) { return s == 1.0f; }));
        EXPECT_EQ(CountOfType(run.heard, UET_EVENT_STREAMING_START, at), 1);
        EXPECT_TRUE(run.asleep) << "holds one block, then sleeps";
    }
}

TEST(Slider, RepeatedValueWhileHoldingStartsNoRamp)
{
    const SliderRun run =
        RunSlider(44100.0f, ug_slider::kKnob, {{0, 0.0f}, {1000, 5.0f}, {5000, 5.0f}}, 8192);
    EXPECT_EQ(CountOfType(run.heard, UET_EVENT_STREAMING_START, 1000), 1);
    EXPECT_EQ(CountOfType(run.heard, UET_EVENT_STREAMING_START, 5000), 0);
    EXPECT_EQ(CountOfType(run.heard, UET_EVENT_STREAMING_STOP, 5000), 0);
    // The glide begun at 1000 ends at 2377, so from 3000 on the output has to stay at 0.5 straight
    // through the repeated value.
    EXPECT_TRUE(std::all_of(run.out.begin() + 3000, run.out.end(), [](float s) { return s == 0.5f; }));
}

TEST(Slider, LegacyAndPanelPinsChangeNothing)
{
    ModuleTestBench bench(44100.0f, 256);
    auto& slider = bench.Add<ug_slider>();
    bench.SetInput(slider, L"patchValue", 2.0f, 0);
    const wchar_t* pins[] = {L"Channel",      L"MIDI Controller ID", L"Ignore Program Change",
                             L"MIDI NRPN",    L"Lo Value",           L"Hi Value",
                             L"Show Readout", L"Show Title On Panel"};
    int64_t time = 1000;
    // The time is advanced before it is used, so the eight pins change at 1064, 1128 and so on up
    // to 1512, each on its own.
    for (const wchar_t* pin : pins)
        bench.SetInput(slider, pin, 3.0f, time += 64);
    bench.Record(slider, L"Signal Out");
    bench.Run(8192);
    const std::vector<float> out = bench.Output(slider, L"Signal Out");
    // 2 volts still give 0.2 after Lo Value and Hi Value have both become 3, so the range is not
    // applied to the signal.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.2f; }));
    EXPECT_EQ(CountOfType(bench.Events(slider, L"Signal Out"), UET_EVENT_STREAMING_START, 0), 0);
    EXPECT_FLOAT_EQ(slider.hiValue, 3.0f) << "stored for the panel";
    EXPECT_TRUE(slider.asleep);
}
