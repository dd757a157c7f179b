#include "modules/midi_logic/ug_led.h"
#include "modules/midi_logic/ug_peak_meter.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr int64_t kTick = 7350; // 44.1 kHz / 6

using Report = std::pair<int64_t, float>;

std::vector<Report> Reports(const ModuleTestBench& bench, ug_base& module)
{
    return ValuesSent(bench, module, L"patchValue", &ModuleTestBench::Heard::AsFloat);
}

const std::vector<ExpectedPinRow> kPanelPins = {
    {L"patchValue", 1, DT_FLOAT, L"0", L"", 0x10102, L""},
    {L"patchValue", 1, DT_FLOAT, L"", L"", 0x10502, L""},
    {L"Show Title On Panel", 0, DT_BOOL, L"1", L"", 0x500, L""},
};

// Streams a constant from the start, then stops streaming (one-shot) at a given time with another value.
class StreamThenStop : public ug_base
{
public:
    StreamThenStop(float streamedValue, float finalValue, int64_t stopTime)
        : streamed(streamedValue), final(finalValue), stopAt(stopTime)
    {
    }
    ug_base* CreateInstance() override { return new StreamThenStop(streamed, final, stopAt); }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    void OpenModule() override
    {
        SetProcess(&StreamThenStop::Fill);
        ug_base::OpenModule();
        pins[0]->TransmitStreamingState(0, UPlug::kStreaming);
        ScheduleCallback(stopAt, &StreamThenStop::Stop);
    }
    void Stop() { pins[0]->TransmitStreamingState(clock, UPlug::kOneShot); }
    void Fill(int32_t offset, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            out[offset + i] = clock + i < stopAt ? streamed : final;
    }

    float* out = nullptr;
    float streamed;
    float final;
    int64_t stopAt;
};

std::vector<ExpectedPinRow> WithPanelPins(std::vector<ExpectedPinRow> rows)
{
    return Concat(std::move(rows), kPanelPins);
}
} // namespace

TEST(LedIndicator, ListsItsPinsAndRegistrations)
{
    ug_led led;
    ExpectPinTable(led, WithPanelPins({
                            {L"Signal in", 0, DT_AUDIO, L"0", L"", 0x200, L"Input signal"},
                            {L"Threshold", 0, DT_AUDIO, L"3.333", L"100, 0, 10, 0", 0x200,
                             L"Voltage where light switches on"},
                            {L"Appearance", 0, DT_ENUM, L"0", L"LED", 0x100, L"Not currently Used"},
                            {L"MIDI In", 0, DT_MIDI, L"0", L"", 0x100, L""},
                            {L"MIDI Out", 1, DT_MIDI, L"", L"", 0x100, L""},
                        }));
    ug_peak_meter meter;
    ExpectPinTable(meter, WithPanelPins({
                              {L"Signal in", 0, DT_AUDIO, L"0", L"", 0x200, L"Input signal"},
                              {L"Response", 0, DT_ENUM, L"0", L"Decibel, Linear", 0, L""},
                              {L"MIDI In", 0, DT_MIDI, L"0", L"", 0x100, L""},
                              {L"MIDI Out", 1, DT_MIDI, L"", L"", 0x100, L""},
                              {L"Dummy", 0, DT_BOOL, L"0", L"", 0x100, L""},
                          }));
    struct Registration
    {
        const LibraryModuleRecord& record;
        const wchar_t* id;
        int32_t nameStringId;
    };
    for (const Registration& r : {Registration{ug_led::kRegistration, L"LED Indicator", 449},
                                  Registration{ug_peak_meter::kRegistration, L"Peak Meter", 460}})
    {
        EXPECT_STREQ(r.record.id, r.id);
        EXPECT_EQ(r.record.nameStringId, r.nameStringId);
        EXPECT_EQ(r.record.groupStringId, 32829);
        EXPECT_EQ(r.record.flags, 0x1180u);
    }
    EXPECT_EQ(led.flags & 0x42u, 0x42u);
    EXPECT_EQ(meter.flags & 0x42u, 0x42u);
    EXPECT_EQ(led.meterMode, 0);
    EXPECT_EQ(meter.meterMode, 1);
}

// The first tick runs at sample 0, after the input's first state: a dark LED reports 0 because nothing
// was shown yet; a lit one lights in the first call (the receiver keeps only the newer value of that
// time) and sleeps lit after the tick that closes the first period.
TEST(LedIndicator, StaticInputAtOpenReportsOnceAndSleeps)
{
    struct Case
    {
        const char* name;
        float input;
        std::vector<Report> reports;
    };
    const Case cases[] = {
        {"below threshold", 0.0f, {{0, 0.0f}}},
        {"above threshold", 0.5f, {{0, 1000.0f}}},
        {"at threshold", 0.3333f, {{0, 0.0f}}},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), {{0, 0.0f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& led = bench.Add<ug_led>();
        bench.SetInput(led, L"Signal in", c.input);
        bench.SetInput(led, L"Threshold", 0.3333f);
        bench.Record(led, L"patchValue");
        bench.Run(kTick + 1024);
        EXPECT_EQ(Reports(bench, led), c.reports);
        EXPECT_TRUE(led.asleep);
        EXPECT_FALSE(led.tickRunning);
    }
}

// A single sample above the threshold lights the LED at the start of the call that holds it (calls end at
// the engine's 128-sample blocks and at ticks); the tick closing its period keeps it lit and the next
// one turns it dark.
TEST(LedIndicator, SingleCrossingLightsUntilTheEndOfTheFollowingPeriod)
{
    struct Case
    {
        int64_t crossing;
        int64_t litAt;
        int64_t darkAt;
    };
    for (const Case& c : {Case{1000, 896, 2 * kTick}, Case{kTick + 50, kTick, 3 * kTick},
                          Case{2 * kTick - 1, 14592, 3 * kTick}})
    {
        SCOPED_TRACE(c.crossing);
        ModuleTestBench bench(44100.0f, 512);
        auto& led = bench.Add<ug_led>();
        bench.StreamInput(led, L"Signal in", [&](int64_t t) { return t == c.crossing ? 0.9f : 0.1f; });
        bench.Record(led, L"patchValue");
        bench.Run(6 * kTick);
        const std::vector<Report> expected = {{0, 0.0f}, {c.litAt, 1000.0f}, {c.darkAt, 0.0f}};
        EXPECT_EQ(Reports(bench, led), expected);
        EXPECT_FALSE(led.asleep);
    }
}

TEST(LedIndicator, ThresholdChangeWhileAsleepReevaluatesNothingUntilTheInputChanges)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& led = bench.Add<ug_led>();
    bench.SetInput(led, L"Signal in", 0.2f);
    bench.Record(led, L"patchValue");
    bench.SetInput(led, L"Threshold", 0.3333f);
    bench.SetInput(led, L"Threshold", 0.1f, 20000);
    bench.SetInput(led, L"Signal in", 0.25f, 30000);
    bench.Run(29000);
    EXPECT_TRUE(led.asleep);
    EXPECT_EQ(Reports(bench, led), (std::vector<Report>{{0, 0.0f}}));
    bench.Run(1024);
    EXPECT_EQ(Reports(bench, led), (std::vector<Report>{{0, 0.0f}, {30000, 1000.0f}}));
}

TEST(LedIndicator, MidiAndAppearanceChangeNothing)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& led = bench.Add<ug_led>();
    bench.StreamInput(led, L"Signal in", [](int64_t t) { return t < 3000 ? 0.5f : 0.0f; });
    bench.SetInput(led, L"Appearance", 3.0f, 100);
    bench.SendMidi(led, L"MIDI In", {0x90, 60, 100}, 200);
    bench.Record(led, L"patchValue");
    bench.Run(3 * kTick);
    EXPECT_EQ(Reports(bench, led), (std::vector<Report>{{0, 1000.0f}, {2 * kTick, 0.0f}}));
}

// Once the input stops streaming the LED settles on the static input for one more period, then sleeps.
TEST(LedIndicator, InputThatStopsStreamingSettlesThenSleeps)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& source = bench.Add<StreamThenStop>(0.5f, 0.0f, 20000);
    auto& led = bench.Add<ug_led>();
    bench.Connect(source, L"Out", led, L"Signal in");
    bench.SetInput(led, L"Threshold", 0.3333f);
    bench.Record(led, L"patchValue");
    bench.Run(6 * kTick);
    EXPECT_EQ(Reports(bench, led), (std::vector<Report>{{0, 1000.0f}, {4 * kTick, 0.0f}}));
    EXPECT_TRUE(led.asleep);
    EXPECT_FALSE(led.tickRunning);
}

// Reports of the meter, from a static input at open.
TEST(PeakMeter, StaticInputReportsAndStopsTicking)
{
    struct Case
    {
        const char* name;
        float input;
        float response;
        std::vector<float> reports;
    };
    const Case cases[] = {
        // Display -1.0: delta is 0, but the shown value differs from the period maximum 0.
        {"silence, decibel", 0.0f, 0.0f, {-10.0f}},
        {"silence, linear", 0.0f, 1.0f, {0.0f}},
        // 50 log10(2 x 0.5) + 100 = 100 -> 1.0.
        {"5 V, decibel", 0.5f, 0.0f, {-10.0f, 10.0f, 10.0f}},
        {"3 V, linear", 0.3f, 1.0f, {0.0f, 6.0f, 6.0f}},
        // Always negative: the floor on the decibel scale, a negative value on the linear one.
        {"-2 V, decibel", -0.2f, 0.0f, {-10.0f, -10.0f}},
        {"-2 V, linear", -0.2f, 1.0f, {0.0f, -4.0f, -4.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& meter = bench.Add<ug_peak_meter>();
        bench.SetInput(meter, L"Signal in", c.input);
        bench.SetInput(meter, L"Response", c.response);
        bench.Record(meter, L"patchValue");
        bench.Run(8 * kTick);
        std::vector<float> values;
        for (const Report& r : Reports(bench, meter))
        {
            EXPECT_EQ(r.first % kTick, 0);
            values.push_back(r.second);
        }
        ASSERT_EQ(values.size(), c.reports.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], c.reports[i], 1e-4) << i;
        EXPECT_FALSE(meter.tickRunning);
        EXPECT_FALSE(meter.asleep); // the peak routine keeps running
    }
}

// A 10 V sine shows 50 log10(2) + 100 = 115.05 at once; silence then brings the display down by 0.5
// per tick to the floor: 1.1505 -> 0.6505 -> 0.1505 -> -0.3495 -> -0.8495 -> -1.0.
TEST(PeakMeter, RisesAtOnceAndFallsByHalfAUnitPerTick)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& meter = bench.Add<ug_peak_meter>();
    bench.StreamInput(
        meter, L"Signal in",
        [](int64_t t)
        { return t < 2 * kTick ? static_cast<float>(std::sin(2 * std::numbers::pi * t / 100.0)) : 0.0f; });
    bench.Record(meter, L"patchValue");
    bench.Run(9 * kTick);
    const std::vector<float> expected = {-10.0f,  11.505f, 11.505f, 6.505f, 1.505f,
                                         -3.495f, -8.495f, -10.0f,  -10.0f};
    const std::vector<Report> reports = Reports(bench, meter);
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(reports[i].first, static_cast<int64_t>(i) * kTick);
        EXPECT_NEAR(reports[i].second, expected[i], 1e-3) << i;
    }
    EXPECT_TRUE(meter.tickRunning); // the input still streams
}

// A NaN sample takes the period maximum until the next sample replaces it; held at a tick, the decibel
// scale reads it as the floor and the linear one falls by 0.5.
TEST(PeakMeter, NotANumberAtATick)
{
    struct Case
    {
        const char* name;
        float response;
        float atTick; // linear: the tick at 0 showed 0, the NaN makes it fall by 0.5
    };
    for (const Case& c : {Case{"decibel", 0.0f, -10.0f}, Case{"linear", 1.0f, -5.0f}})
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& meter = bench.Add<ug_peak_meter>();
        bench.SetInput(meter, L"Response", c.response);
        // 2.5 V through the first period, NaN as its last sample.
        bench.StreamInput(meter, L"Signal in",
                          [](int64_t t)
                          { return t == kTick - 1 ? std::numeric_limits<float>::quiet_NaN() : 0.25f; });
        bench.Record(meter, L"patchValue");
        bench.Run(kTick + 512);
        const std::vector<Report> reports = Reports(bench, meter);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[1].first, kTick);
        EXPECT_NEAR(reports[1].second, c.atTick, 1e-4);
    }
}

TEST(PeakMeter, ResponseChangeTakesEffectAtTheNextTick)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& meter = bench.Add<ug_peak_meter>();
    bench.StreamInput(meter, L"Signal in", [](int64_t) { return 0.25f; });
    bench.SetInput(meter, L"Response", 1.0f, kTick + 100);
    bench.Record(meter, L"patchValue");
    bench.Run(2 * kTick + 512);
    const std::vector<Report> reports = Reports(bench, meter);
    ASSERT_EQ(reports.size(), 3u);
    // Decibel at 0 (floor) and at 7350 (50 log10(0.5) + 100 = 84.95); linear 0.5 at 14700.
    EXPECT_NEAR(reports[0].second, -10.0f, 1e-4);
    EXPECT_NEAR(reports[1].second, 8.4949f, 1e-3);
    EXPECT_NEAR(reports[2].second, 5.0f, 1e-4);
}

// The meter falls after the input stops, through a display of 0 (equal to the silent peak) down to the
// floor, and stops ticking at the first tick where nothing moves.
TEST(PeakMeter, InputThatStopsStreamingStopsTheTickOnceSettled)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& source = bench.Add<StreamThenStop>(0.5f, 0.0f, 20000);
    auto& meter = bench.Add<ug_peak_meter>();
    bench.Connect(source, L"Out", meter, L"Signal in");
    bench.Record(meter, L"patchValue");
    bench.Run(10 * kTick);
    const std::vector<float> expected = {-10.0f, 10.0f, 10.0f, 10.0f, 5.0f, 0.0f, -5.0f, -10.0f, -10.0f};
    const std::vector<Report> reports = Reports(bench, meter);
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(reports[i].first, static_cast<int64_t>(i) * kTick);
        EXPECT_NEAR(reports[i].second, expected[i], 1e-4) << i;
    }
    EXPECT_FALSE(meter.tickRunning);
    EXPECT_FALSE(meter.asleep);
}

// The panel's copy of the reported value follows every report.
TEST(PeakMeter, PublishesEachReportForThePanel)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& meter = bench.Add<ug_peak_meter>();
    auto display = std::make_shared<MeterDisplay>();
    meter.SetDisplay(display);
    bench.SetInput(meter, L"Signal in", 0.5f);
    bench.Record(meter, L"patchValue");
    bench.Run(2 * kTick);
    const float* level = nullptr;
    EXPECT_TRUE(display->level.ReadLatest(level));
    EXPECT_EQ(*level, Reports(bench, meter).back().second);
    EXPECT_FALSE(display->level.ReadLatest(level));
}

TEST(MeterThreadsTest, PanelReadsTheLevelWhileBlocksRun)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& meter = bench.Add<ug_peak_meter>();
    auto display = std::make_shared<MeterDisplay>();
    meter.SetDisplay(display);
    bench.SetInput(meter, L"Response", 1.0f);
    bench.StreamInput(meter, L"Signal in",
                      [](int64_t t) { return static_cast<float>(std::sin(t * 0.001)) * 0.5f; });
    std::atomic<bool> done{false};
    bool inRange = true;
    int fresh = 0;
    // Reads once more after the last block, so the newest value is seen however late the thread starts.
    std::thread panel(
        [&]
        {
            bool last = false;
            do
            {
                last = done.load();
                const float* level = nullptr;
                if (display->level.ReadLatest(level))
                {
                    ++fresh;
                    inRange = inRange && *level >= -10.0f && *level <= 10.0f;
                }
            } while (!last);
        });
    bench.Run(44100 * 4);
    done = true;
    panel.join();
    EXPECT_TRUE(inRange);
    EXPECT_GT(fresh, 0);
}

// Below six samples a second the tick period would round to nothing; it is held at one sample.
TEST(LedIndicator, TinySampleRateStillAdvances)
{
    ModuleTestBench bench(4.0f, 16);
    auto& led = bench.Add<ug_led>();
    bench.StreamInput(led, L"Signal in", [](int64_t t) { return t % 2 ? 0.5f : 0.0f; });
    bench.Record(led, L"patchValue");
    bench.Run(64);
    EXPECT_EQ(led.tickPeriod, 1);
    EXPECT_FALSE(Reports(bench, led).empty());
}
