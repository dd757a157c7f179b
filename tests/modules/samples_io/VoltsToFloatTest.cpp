/*
 * Checks the volts-to-float meter: its pin description, the member each pin is bound to, the
 * reading of its responses and the times at which it reports. The behaviour tests go through
 * RunMeter, which builds a bench, sets the pins, feeds a stream or a constant, and returns the
 * values sent with their times and whether the meter sleeps at the end. Inputs are in signal
 * units, where 1.0 is 10 V, while readings are in volts or dB. Expected report times are multiples
 * of the update period in samples.
 */
#include "modules/samples_io/ug_volts_to_float.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"
#include "modules/ModuleFrame.h"
#include "support/DescriptionPinsModule.h"
#include "support/ModuleTestBench.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace
{
using BenchVoltsToFloat = DescriptionPinsModule<ug_volts_to_float>;

// What is left of a run once its bench is gone: the (sample time, value) pairs in the order they
// were sent, and the meter's sleep state after the last sample.
struct Reports
{
    std::vector<std::pair<int64_t, float>> sent;
    bool asleep;
};

// An empty stream function selects the constant, which is then set as a static input; with a
// stream the constant is ignored. The pins are set before Run, so the chosen response and rate
// hold from the first sample.
Reports RunMeter(int response, std::function<float(int64_t)> stream, float constant, int64_t samples,
                 int updateRate = 10)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& meter = bench.Add<BenchVoltsToFloat>();
    bench.SetInput(meter, L"Response", static_cast<float>(response));
    bench.SetInput(meter, L"Update Rate", static_cast<float>(updateRate));
    if (stream)
        bench.StreamInput(meter, L"Volts In", stream);
    else
        bench.SetInput(meter, L"Volts In", constant);
    bench.Record(meter, L"Float Out");
    bench.Run(samples);
    return {ValuesSent(bench, meter, L"Float Out", &ModuleTestBench::Heard::AsFloat), meter.asleep};
}

// A sine of the peak (signal units) at 441 Hz.
std::function<float(int64_t)> Sine(float peak)
{
    // At 44100 samples a second one cycle of 441 Hz is exactly 100 samples, so an update period of
    // 4396 samples spans about 44 cycles.
    return [peak](int64_t t)
    { return peak * std::sin(2.0f * std::numbers::pi_v<float> * 441.0f * static_cast<float>(t) / 44100.0f); };
}
} // namespace

TEST(VoltsToFloat, DescriptionPinsInPinOrder)
{
    struct Row
    {
        const wchar_t* name;
        int32_t direction;
        int32_t datatype;
        const wchar_t* defaultText;
        const wchar_t* list;
        int32_t flags;
    };
    // The rows stand in pin order, since the loop below pairs them by index. The spaces after some
    // commas in the response list are part of the expected text.
    const Row rows[] = {
        {L"Volts In", 0, DT_AUDIO, L"", L"None,Fast (4 samp),Smooth (30ms)", 0x200},
        {L"Response", 0, DT_ENUM, L"4",
         L"dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC Average, Volts RMS, Clip Detect", 0},
        {L"Update Rate", 0, DT_ENUM, L"10", L"1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40", 0},
        {L"Float Out", 1, DT_FLOAT, L"", L"", 0},
    };
    const ModuleDescriptionDsp& d = ug_volts_to_float::kDescription;
    EXPECT_STREQ(d.id, "VoltsToFloat");
    EXPECT_EQ(d.nameStringId, 142);
    EXPECT_EQ(d.groupStringId, 299);
    // Has to stop the test on a mismatch, because the loop runs to pinCount and would otherwise
    // index past the four rows.
    ASSERT_EQ(d.pinCount, 4);
    for (int i = 0; i < d.pinCount; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.pins[i].name, rows[i].name);
        EXPECT_EQ(d.pins[i].direction, rows[i].direction);
        EXPECT_EQ(d.pins[i].datatype, rows[i].datatype);
        EXPECT_EQ(d.pins[i].defaultText, rows[i].defaultText);
        EXPECT_EQ(d.pins[i].metadata, rows[i].list);
        EXPECT_EQ(d.pins[i].flags, rows[i].flags);
    }

    ug_volts_to_float module;
    // Both bits must be set; the mask leaves the other flags unchecked.
    EXPECT_EQ(module.flags & 0x42u, 0x42u);
    UPlug in(&module, UPlug::kInput, DT_AUDIO);
    UPlug response(&module, UPlug::kInput, DT_ENUM);
    UPlug rate(&module, UPlug::kInput, DT_ENUM);
    UPlug out(&module, UPlug::kOutput, DT_FLOAT);
    // GetPinStorage ties each plug to a member of the module. Comparing addresses afterwards shows
    // that no two pins are swapped, which comparing values could miss.
    module.GetPinStorage(ug_volts_to_float::kVoltsIn, &in);
    module.GetPinStorage(ug_volts_to_float::kResponse, &response);
    module.GetPinStorage(ug_volts_to_float::kUpdateRate, &rate);
    module.GetPinStorage(ug_volts_to_float::kFloatOut, &out);
    EXPECT_EQ(in.GetBufferVariable(), &module.input);
    EXPECT_EQ(response.GetValuePtr(), &module.response);
    EXPECT_EQ(rate.GetValuePtr(), &module.updateRate);
    EXPECT_EQ(out.GetValuePtr(), &module.outputValue);
}

TEST(VoltsToFloat, SettledReadingOfEachResponse)
{
    struct Case
    {
        const char* name;
        int response;
        std::function<float(int64_t)> stream;
        float reading;
        float tolerance;
    };
    // The expected figures follow from the input. A full-scale sine has an RMS of 0.7071, or -3.01
    // dB, and the VU case adds 3 dB, giving -0.01. A peak of 0.5 is 20 * log10(0.5) = -6.02 dB,
    // and an offset of 0.2 is 2 V. Silence must read exactly -157, hence the zero tolerance.
    const Case cases[] = {
        {"dB VU of a full-scale sine is about 0 dB", ug_volts_to_float::kDbVu, Sine(1.0f),
         20.0f * std::log10(std::sqrt(0.5f)) + 3.0f, 0.05f},
        {"dB VU of silence", ug_volts_to_float::kDbVu, [](int64_t) { return 0.0f; }, -157.0f, 0.0f},
        {"dB PPM of silence", ug_volts_to_float::kDbPpm, [](int64_t) { return 0.0f; }, -157.0f, 0.0f},
        // The peak envelope falls a little between the peaks of the sine (30 ms release).
        {"dB Peak of a 5 V sine", ug_volts_to_float::kDbPeak, Sine(0.5f), -6.02f, 0.35f},
        {"dB HeadRoom of a 5 V sine is the negated peak level", ug_volts_to_float::kDbHeadRoom, Sine(0.5f),
         6.02f, 0.35f},
        {"Volts DC Average of a 2 V offset sine", ug_volts_to_float::kVoltsDcAverage,
         [](int64_t t) { return 0.2f + Sine(0.3f)(t); }, 2.0f, 0.05f},
        {"Volts RMS of a 5 V sine", ug_volts_to_float::kVoltsRms, Sine(0.5f), 5.0f * std::sqrt(0.5f), 0.05f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Three seconds give the averaging and the envelopes time to settle; just the last report
        // is judged.
        const Reports reports = RunMeter(c.response, c.stream, 0.0f, 44100 * 3);
        ASSERT_FALSE(reports.sent.empty());
        EXPECT_NEAR(reports.sent.back().second, c.reading, c.tolerance);
    }
}

TEST(VoltsToFloat, ReportsComeAtTheUpdatePeriod)
{
    struct Case
    {
        int rate;
        int64_t period;
    };
    // period = rate / (update rate + 0.03), truncated; a rate that would give no period reads as 10 Hz.
    const Case cases[] = {{10, 4396}, {1, 42815}, {40, 1101}, {-5, 4396}};
    // 44100 / 10.03 = 4396.8 gives 4396, and 44100 / 1.03 = 42815.5 gives 42815. An update rate of
    // -5 would make the divisor negative, so it must behave like 10.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        // A steady ramp makes each reading differ from the one before, so no report is left out as
        // unchanged. At 1 Hz, 150000 samples leave room for the three reports needed.
        const Reports reports = RunMeter(
            ug_volts_to_float::kVoltsDcFast, [](int64_t t) { return static_cast<float>(t) * 1e-5f; }, 0.0f,
            150000, c.rate);
        ASSERT_GE(reports.sent.size(), 3u);
        // Measures between the second and third reports, leaving out the first, which belongs to
        // the start.
        EXPECT_EQ(reports.sent[2].first - reports.sent[1].first, c.period);
    }
}

TEST(VoltsToFloat, ClipDetectShowsAClipOnlyInThePeriodItHappened)
{
    // A single sample at 10 V inside the second period.
    const Reports reports = RunMeter(
        ug_volts_to_float::kClipDetect, [](int64_t t) { return t == 6000 ? 1.0f : 0.1f; }, 0.0f, 4396 * 5);
    // Sample 6000 lies between 4396 and 8792, so the clip shows in the report at 8792 and is gone
    // at 13188. The reports due at 4396 and 17584 would repeat the value before them and are not
    // sent.
    std::vector<std::pair<int64_t, float>> expected = {{0, 0.0f}, {2 * 4396, 10.0f}, {3 * 4396, 0.0f}};
    EXPECT_EQ(reports.sent, expected);
}

TEST(VoltsToFloat, StaticInputIsReportedThenTheMeterSleeps)
{
    // The null stream selects the constant 0.25, which is 2.5 V. A whole second passes, yet one
    // report at sample 0 is expected.
    const Reports reports = RunMeter(ug_volts_to_float::kVoltsDcFast, nullptr, 0.25f, 44100);
    std::vector<std::pair<int64_t, float>> expected = {{0, 2.5f}};
    EXPECT_EQ(reports.sent, expected);
    EXPECT_TRUE(reports.asleep);
}

TEST(VoltsToFloat, NonFiniteEnvelopeIsClearedAtTheNextReport)
{
    // NaN for a while, then a 5 V sine: the reading recovers instead of staying NaN, and no NaN is sent.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto sine = Sine(0.5f);
    // The NaN stretch lies inside the second period, 4396 to 8792, so the envelope is not finite
    // when that report falls due. About eight more periods follow for the reading to recover.
    const Reports reports = RunMeter(
        ug_volts_to_float::kDbPeak, [nan, sine](int64_t t) { return t >= 5000 && t < 6000 ? nan : sine(t); },
        0.0f, 44100);
    ASSERT_FALSE(reports.sent.empty());
    for (const auto& [time, value] : reports.sent)
        EXPECT_TRUE(std::isfinite(value)) << "at " << time;
    EXPECT_NEAR(reports.sent.back().second, -6.02f, 0.35f);
}
