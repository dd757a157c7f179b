/*
 * Tests a delay line in two variants that differ in how Modulation maps to delay: the first spans
 * the line from -0.5 to 0.5, the second from 0 to 1. Impulses reveal the delay in whole samples,
 * and ramps reveal it in fractions, because each output value tells when it was written. Other
 * tests cover the line length, clearing, feedback and sleep. AddDelay wires up most benches, and
 * extra pins are set before the run.
 */
#include "modules/sources/ug_delay.h"

#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// Index of the first non-zero sample, or -1.
int64_t FirstNonZero(const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return static_cast<int64_t>(i);
    return -1;
}

// A delay of either kind with a streaming Signal In.
ug_delay& AddDelay(ModuleTestBench& bench, bool second, float seconds, std::function<float(int64_t)> in)
{
    // Both variants are handled as ug_delay, so the tests can share their pins and checks.
    ug_delay& delay = second ? static_cast<ug_delay&>(bench.Add<ug_delay2>()) : bench.Add<ug_delay>();
    bench.SetInput(delay, L"Delay Time (secs)", seconds);
    bench.StreamInput(delay, L"Signal In", std::move(in));
    bench.Record(delay, L"Signal Out");
    return delay;
}
} // namespace

// For a line of n samples the delay is the modulated fraction of n, held between 0 and n - 1. The
// second variant at 0.25 gives 0.25 * 440 = 110 samples, while the first at 0 gives half the line,
// 220.
TEST(Delay, ImpulseComesOutAfterTheLineLengthLessTheModulatedPosition)
{
    struct Case
    {
        bool second;
        float seconds;
        float modulation; // signal units; NaN leaves the pin at its default
        int64_t delay;
    };
    // NaN serves as a marker only and is never sent to the pin; it has to be tested with isnan,
    // since comparing it with itself is false.
    const float kDefault = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {false, 0.01f, kDefault, 439}, // +5 V: the whole 440-sample line less one
        {false, 0.01f, 0.0f, 220},     // 0 V: half the line
        {false, 0.01f, -0.5f, 0},      // -5 V: the sample just written
        {false, 0.01f, -0.7f, 0},      // below the range: still no delay
        {false, 0.01f, 0.9f, 439},     // above the range: the longest delay
        {true, 0.01f, kDefault, 439},  // 10 V
        {true, 0.01f, 0.0f, 0},        {true, 0.01f, 0.25f, 110},
        {false, 0.0f, kDefault, 0}, // one-sample line
        {true, -3.0f, kDefault, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "Delay" << (c.second ? "2" : "") << " " << c.seconds << " s, mod " << c.modulation);
        ModuleTestBench bench(kRate, 512);
        auto& delay = AddDelay(bench, c.second, c.seconds, [](int64_t t) { return t == 100 ? 1.0f : 0.0f; });
        if (!std::isnan(c.modulation))
            bench.SetInput(delay, L"Modulation", c.modulation);
        bench.Run(2048);
        const std::vector<float> out = bench.Output(delay, L"Signal Out");
        // The impulse enters at sample 100, so the first non-zero output lies at 100 plus the
        // delay, and it must arrive with its level unchanged.
        EXPECT_EQ(FirstNonZero(out), 100 + c.delay);
        EXPECT_EQ(out[100 + c.delay], 1.0f);
    }
}

// Converting an infinite, NaN or oversized float to an integer is undefined in C++, so the length
// must be limited while still a float. The limits are 1 sample and 10 seconds, 441000 samples at
// this rate; NaN ends at the upper one.
TEST(Delay, LineLengthIsClampedBeforeConversion)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float seconds;
        int32_t samples;
    };
    // 0.01f is slightly less than 0.01, so the product with the rate falls just under 441 and is
    // cut to 440.
    const Case cases[] = {
        {0.25f, 11025},  {0.01f, 440},    {0.0f, 1},       {-1.0f, 1},    {-inf, 1},     {1e-9f, 1},
        {10.0f, 441000}, {20.0f, 441000}, {1e30f, 441000}, {inf, 441000}, {nan, 441000},
    };
    ModuleTestBench bench(kRate, 512);
    auto& delay = AddDelay(bench, false, 0.25f, [](int64_t) { return 0.1f; });
    bench.Run(1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        // One delay goes through all the cases, so its line grows and shrinks repeatedly; each new
        // time is sent at the bench's current position and takes effect in the next run.
        bench.SetInput(delay, L"Delay Time (secs)", c.seconds, bench.Now());
        bench.Run(64);
        EXPECT_EQ(delay.bufferSize, c.samples);
        EXPECT_TRUE(std::isfinite(bench.Output(delay, L"Signal Out").back()));
    }
}

TEST(Delay, DelayTimeChangeClearsTheLineWithoutReallocating)
{
    ModuleTestBench bench(kRate, 512);
    auto& delay = AddDelay(bench, true, 0.01f, [](int64_t) { return 0.5f; });
    bench.Run(1000);
    // The address is kept to show that the shorter line reuses the same memory.
    const float* line = delay.buffer.get();
    // 0.002 * 44100 is 88.2, cut to 88 samples. The longest delay is one less, which is why the
    // first new sample is heard 87 samples after the change.
    bench.SetInput(delay, L"Delay Time (secs)", 0.002f, 1000); // 88 samples
    bench.Run(1000);
    EXPECT_EQ(delay.buffer.get(), line);
    EXPECT_EQ(delay.bufferSize, 88);
    const std::vector<float> out = bench.Output(delay, L"Signal Out");
    EXPECT_EQ(out[999], 0.5f);
    // The line was cleared at the change: silence until the first new sample has gone round.
    EXPECT_EQ(FirstNonZero(std::vector<float>(out.begin() + 1000, out.end())), 87);
}

TEST(Delay, InterpolatedReadFollowsModulationBetweenSamples)
{
    // A ramp input makes each output sample tell its exact delay: out = t - delay.
    const int32_t n = 440; // 0.01f s falls just short of 441 samples
    // The modulation moves between 0.1 and 0.7, well inside the range, so the delay sweeps from 44
    // to 308 samples without reaching a limit.
    auto mod = [](int64_t t) { return 0.4f + 0.3f * std::sin(0.003f * static_cast<float>(t)); };
    for (bool interpolated : {false, true})
    {
        SCOPED_TRACE(interpolated);
        ModuleTestBench bench(kRate, 512);
        auto& delay = AddDelay(bench, true, 0.01f, [](int64_t t) { return static_cast<float>(t); });
        bench.SetInput(delay, L"Interpolate Output", interpolated ? 1.0f : 0.0f);
        bench.StreamInput(delay, L"Modulation", mod);
        bench.Run(4000);
        const std::vector<float> out = bench.Output(delay, L"Signal Out");
        // The check starts after one full line, when every slot that can be read holds a ramp
        // value.
        for (int64_t t = n; t < 4000; ++t)
        {
            // x is the read position counted from the oldest sample, so the delay is n - x. At a
            // modulation of 0.401, x is 263.56: the interpolated delay is 176.44 samples, while
            // cutting x to 263 gives 177.
            const float x = (1.0f - mod(t)) * n;
            const float expected =
                interpolated ? static_cast<float>(t) - (n - x) : static_cast<float>(t) - (n - std::trunc(x));
            ASSERT_NEAR(out[t], expected, 2e-3f) << "sample " << t;
        }
    }
}

TEST(Delay, InterpolationBelowTheRangeNeverBlendsNewestWithOldest)
{
    struct Case
    {
        bool second;
        float modulation;
    };
    // Each value lies just below its variant's lower end, where the delay must be held at exactly
    // 0. Unheld, -0.0001 * 440 is -0.044 samples, and interpolation would mix in 4.4 % of a sample
    // some 439 steps older, an error of about 19 on the ramp.
    const Case cases[] = {{false, -0.5001f}, {false, -0.6f}, {true, -0.0001f}, {true, -0.02f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.second << " " << c.modulation);
        ModuleTestBench bench(kRate, 512);
        auto& delay = AddDelay(bench, c.second, 0.01f, [](int64_t t) { return static_cast<float>(t); });
        bench.SetInput(delay, L"Interpolate Output", 1.0f);
        bench.StreamInput(delay, L"Modulation", [m = c.modulation](int64_t) { return m; });
        bench.Run(2000);
        const std::vector<float> out = bench.Output(delay, L"Signal Out");
        for (int64_t t = 0; t < 2000; ++t)
            ASSERT_EQ(out[t], static_cast<float>(t)) << "sample " << t;
    }
}

// The first echo comes after 439 samples but later ones are 440 apart, because an output sample
// re-enters the line one sample after it is heard.
TEST(Delay, FeedbackRepeatsEachLineLengthScaledByFeedback)
{
    struct Case
    {
        float feedback;
        bool streaming;
    };
    const Case cases[] = {{0.5f, false}, {0.5f, true}, {-0.5f, false}, {1.0f, false}, {1.0f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.feedback << (c.streaming ? " streaming" : " static"));
        ModuleTestBench bench(kRate, 512);
        auto& delay = AddDelay(bench, true, 0.01f, [](int64_t t) { return t == 0 ? 1.0f : 0.0f; });
        if (c.streaming)
            bench.StreamInput(delay, L"Feedback", [fb = c.feedback](int64_t) { return fb; });
        else
            bench.SetInput(delay, L"Feedback", c.feedback);
        // Six line lengths are 2640 samples, and the sixth echo falls at 439 + 5 * 440 = 2639, the
        // very last one.
        bench.Run(440 * 6);
        const std::vector<float> out = bench.Output(delay, L"Signal Out");
        float echo = 1.0f;
        int nonZero = 0;
        for (float s : out)
            nonZero += s != 0.0f;
        // Counting the non-zero samples proves that nothing sounds between the echoes, which the
        // loop below would not notice.
        EXPECT_EQ(nonZero, 6);
        for (int k = 0; k < 6; ++k)
        {
            // Exact equality works because each factor here, 0.5, -0.5 or 1, scales a float
            // without rounding: 1, -0.5, 0.25 and so on.
            EXPECT_EQ(out[439 + 440 * k], echo) << "echo " << k;
            echo *= c.feedback;
        }
    }
}

// A static input alone is not enough for sleep, as the line may still hold sound; the output must
// have been silent for a whole line length.
TEST(Delay, StaticInputSleepsOnceTheOutputStaysSilentForALine)
{
    struct Case
    {
        float input; // static Signal In after a one-sample pulse at 0
        float feedback;
        bool sleeps;
    };
    // With feedback 0.5 the pulse halves on every pass, and floats reach exact zero after about
    // 150 halvings, some 6600 samples on this 44-sample line and well within the run.
    const Case cases[] = {
        {0.0f, 0.0f, true},  // one line length of silence
        {0.0f, 0.5f, true},  // echoes decay to exact zeros
        {0.0f, 1.0f, false}, // feedback keeps the line alive
        {0.2f, 0.0f, false}, // a constant input keeps it running
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.input << " fb " << c.feedback);
        ModuleTestBench bench(kRate, 64);
        auto& delay = bench.Add<ug_delay2>();
        bench.SetInput(delay, L"Delay Time (secs)", 0.001f); // 44 samples
        bench.SetInput(delay, L"Feedback", c.feedback);
        bench.SetInput(delay, L"Signal In", 1.0f, 0);
        // The event at sample 1 ends the pulse and leaves the input static, so the pulse is
        // exactly one sample long.
        bench.SetInput(delay, L"Signal In", c.input, 1);
        bench.Record(delay, L"Signal Out");
        bench.Run(44100);
        EXPECT_EQ(delay.asleep, c.sleeps);
        const std::vector<float> out = bench.Output(delay, L"Signal Out");
        // The pulse has to come out at full level after 43 samples, so a delay that slept too
        // early would fail here.
        EXPECT_EQ(out[43], 1.0f);
        if (c.sleeps)
        {
            EXPECT_EQ(out.back(), 0.0f);
        }
    }
}
