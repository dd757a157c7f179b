/*
 * Runs a meter on constant or streamed input and checks the value, timing and end of its reports.
 * Readings are in volts, ten times the signal unit, and leave on patchValue at a period set by
 * Update Rate. RunMeter covers the tests with fixed settings and returns the sent readings with
 * the final sleep state. The mode-change test keeps its own bench, because it must carry on with a
 * meter that has already gone to sleep.
 */
#include "modules/samples_io/ug_volt_meter.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace
{
struct Reports
{
    std::vector<std::pair<int64_t, float>> sent; // (time, volts) of each reading
    bool asleep;
};

// A meter in the mode, fed either a constant (static) or a stream.
Reports RunMeter(int mode, int updateRate, std::function<float(int64_t)> stream, float constant,
                 int64_t samples)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& meter = bench.Add<ug_volt_meter>();
    bench.SetInput(meter, L"Mode", static_cast<float>(mode));
    bench.SetInput(meter, L"Update Rate", static_cast<float>(updateRate));
    // An empty function selects the constant, which makes the input static; the meter can sleep
    // only in that case. A stream that returns a constant still counts as streaming.
    if (stream)
        bench.StreamInput(meter, L"Signal in", stream);
    else
        bench.SetInput(meter, L"Signal in", constant);
    bench.Record(meter, L"patchValue");
    bench.Run(samples);
    return {ValuesSent(bench, meter, L"patchValue", &ModuleTestBench::Heard::AsFloat), meter.asleep};
}
} // namespace

TEST(VoltMeter, PinTableInPinOrder)
{
    ug_volt_meter module;
    ExpectPinTable(module, {{L"Signal in", 0, DT_AUDIO, L"0", L"", 0x200, L"Input signal"},
                            {L"Mode", 0, DT_ENUM, L"0", L"DC,AC RMS", 0x40000,
                             L"Choose between DC Average Voltage, or AC RMS Voltage Readout"},
                            {L"Update Rate", 0, DT_ENUM, L"2", L"Regular=2, Fast=5", 0x40000,
                             L"Chooses how often the display is updated"},
                            {L"MIDI In", 0, DT_MIDI, L"0", L"", 0x100, L""},
                            {L"MIDI Out", 1, DT_MIDI, L"", L"", 0x100, L""},
                            {L"patchValue", 1, DT_FLOAT, L"0", L"", 0x10102, L""},
                            {L"patchValue", 1, DT_FLOAT, L"", L"", 0x10502, L""}});
    EXPECT_EQ(module.flags & 0x42u, 0x42u) << "a polyphonic aggregator that keeps no voice alive";
}

TEST(VoltMeter, DcReadingOfAConstantConvergesThenTheMeterSleeps)
{
    // Sixty seconds give the smoothed average time to settle within 1e-5 of 0.25 * 10 = 2.5 V. The
    // first report is 0 because it goes out at sample 0, before any input has been averaged.
    const Reports reports = RunMeter(ug_volt_meter::kDc, 2, nullptr, 0.25f, 44100 * 60);
    ASSERT_GE(reports.sent.size(), 3u);
    EXPECT_EQ(reports.sent.front(), std::make_pair(int64_t{0}, 0.0f)) << "the first report comes at once";
    // Times are checked against multiples of 22050 from zero, not just as gaps, so a drift that
    // builds up over the run would show.
    for (size_t i = 1; i < reports.sent.size(); ++i)
        EXPECT_EQ(reports.sent[i].first, static_cast<int64_t>(i) * 22050) << "a report every half second";
    EXPECT_NEAR(reports.sent.back().second, 2.5f, 1e-5f);
    EXPECT_TRUE(reports.asleep) << "the reading holds and the input is static";
}

TEST(VoltMeter, AcRmsReadingIsTenTimesTheSmoothedMeanSquare)
{
    // A 5 V peak sine: mean square 0.125 per sample in signal units, read as 1.25 (no square root).
    auto sine = [](int64_t t)
    { return 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 441.0f * t / 44100.0f); };
    // At 441 Hz a period is 100 samples, so a 512-sample block holds 5.12 periods and its sum of
    // squares varies a little from block to block. The tolerance of 0.02 allows for that ripple.
    const Reports reports = RunMeter(ug_volt_meter::kAcRms, 5, sine, 0.0f, 44100 * 4);
    ASSERT_FALSE(reports.sent.empty());
    for (size_t i = 1; i < reports.sent.size(); ++i)
        EXPECT_EQ(reports.sent[i].first - reports.sent[i - 1].first, 8820) << "Fast: five reports a second";
    // The block sums 512 squares: the accumulator settles at 0.125 x 512 / 512 per block.
    EXPECT_NEAR(reports.sent.back().second, 1.25f, 0.02f);
    EXPECT_FALSE(reports.asleep) << "a streaming input keeps it reporting";
}

TEST(VoltMeter, UpdateRateSetsTheReportPeriod)
{
    struct Case
    {
        int rate;
        int64_t period;
    };
    // "Regular", "Fast", and values from outside the list that would stall the timer.
    const Case cases[] = {{2, 22050}, {5, 8820}, {0, 22050}, {-3, 22050}};
    // The period is the sample rate divided by the setting: 44100 / 2 = 22050 and 44100 / 5 =
    // 8820. Zero and negative settings must give the same period as 2.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        const Reports reports = RunMeter(
            ug_volt_meter::kDc, c.rate, [](int64_t) { return 0.1f; }, 0.0f, 100000);
        ASSERT_GE(reports.sent.size(), 3u);
        EXPECT_EQ(reports.sent[2].first - reports.sent[1].first, c.period);
    }
}

TEST(VoltMeter, NonFiniteReadingIsReportedOnceThenCleared)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two seconds at five reports a second span ten periods, and the input is NaN throughout, yet
    // just one non-finite value may be sent.
    const Reports reports = RunMeter(
        ug_volt_meter::kDc, 5, [nan](int64_t) { return nan; }, 0.0f, 44100 * 2);
    int nonFinite = 0;
    for (const auto& [time, value] : reports.sent)
        nonFinite += std::isfinite(value) ? 0 : 1;
    EXPECT_EQ(nonFinite, 1);
}

TEST(VoltMeter, ModeChangeWakesASleepingMeterAndRestartsItsReports)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& meter = bench.Add<ug_volt_meter>();
    bench.SetInput(meter, L"Mode", 0.0f);
    bench.SetInput(meter, L"Signal in", 0.25f);
    bench.Record(meter, L"patchValue");
    bench.Run(44100 * 30);
    ASSERT_TRUE(meter.asleep);
    // The recording goes on across both runs, so this count marks where the events after the mode
    // change begin.
    const size_t before = bench.Events(meter, L"patchValue").size();

    // The change lies 100 samples ahead, so the event has to wake the meter in the middle of the
    // next run.
    const int64_t change = bench.Now() + 100;
    bench.SetInput(meter, L"Mode", 1.0f, change);
    bench.Run(44100 * 30);
    std::vector<std::pair<int64_t, float>> after;
    const auto heard = bench.Events(meter, L"patchValue");
    for (size_t i = before; i < heard.size(); ++i)
        if (heard[i].type == UET_EVENT_SETPIN)
            after.emplace_back(heard[i].time, heard[i].AsFloat());
    ASSERT_FALSE(after.empty());
    // Unlike the first start, which reports at once, a mode change waits a full period before its
    // first reading.
    EXPECT_EQ(after.front().first, change + 22050) << "the first report one period after the change";
    // The signal is 0.25, its square 0.0625, and ten times that is 0.625.
    EXPECT_NEAR(after.back().second, 0.625f, 1e-3f) << "ten times the mean square of 2.5 V";
    EXPECT_TRUE(meter.asleep) << "asleep again once the reading holds";
}
