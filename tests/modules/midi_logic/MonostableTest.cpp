/*
 * These tests feed a signal into ug_monostable and check when its 5 V pulses start, how long they
 * last and which state changes it announces. MonoRig wires a SignalSource to the module and the
 * module to a SignalTap; after a run, Pulses() turns the tapped samples into start and length
 * pairs. Triggering needs an input above 1/3, and re-arming needs one below 1/6.
 */
#include "modules/midi_logic/ug_monostable.h"

#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace
{
// The bench creates the modules and the rig keeps plain pointers to them, so these are usable just
// as long as the rig itself lives.
struct MonoRig
{
    MonoRig(std::function<float(int64_t)> input, bool streaming, float pulseLength, int32_t block = 64)
        : bench(44100.0f, block)
    {
        module = &bench.Add<ug_monostable>();
        auto& source = bench.Add<SignalSource>(std::move(input), streaming);
        bench.Connect(source.pins[0], module->pins[ug_monostable::kSignalIn]);
        bench.SetInput(*module, L"Pulse Length", pulseLength);
        tap = &bench.Add<SignalTap>();
        bench.Connect(module->pins[ug_monostable::kSignalOut], tap->pins[0]);
    }

    // (first sample at 5 V, samples at 5 V) of each pulse.
    std::vector<std::pair<size_t, size_t>> Pulses() const
    {
        std::vector<std::pair<size_t, size_t>> pulses;
        for (size_t t = 0; t < tap->samples.size(); ++t)
        {
            if (tap->samples[t] == 0.5f && (t == 0 || tap->samples[t - 1] != 0.5f))
            {
                pulses.push_back({t, 0});
            }
            if (tap->samples[t] == 0.5f)
            {
                ++pulses.back().second;
            }
        }
        return pulses;
    }

    ModuleTestBench bench;
    ug_monostable* module = nullptr;
    SignalTap* tap = nullptr;
};

// The sample at t0 is already high, so a pulse is expected to start at t0 itself.
std::function<float(int64_t)> RiseAt(int64_t t0)
{
    return [t0](int64_t t) { return t >= t0 ? 0.5f : 0.0f; };
}
} // namespace

TEST(Monostable, RegisteredPinTable)
{
    ExpectRegisteredPins(L"Monostable", 0x1100,
                         {{L"Signal in", 0, DT_AUDIO, L"0", L"", 0x1},
                          {L"Pulse Length", 0, DT_AUDIO, L"0.1", L"", 0x1, L"10 Volt = 1 Second"},
                          {L"Signal Out", 1, DT_AUDIO, L"", L"", 0}});
}

TEST(Monostable, PulseLengthsFromTheLengthInputAtTheTrigger)
{
    struct Case
    {
        const char* name;
        float length; // signal units: 1.0 is one second
        int64_t rise;
        bool streaming;
        size_t expectedSamples;
    };
    // The sample count is length * 44100, so 0.01 gives 441, and anything that comes to less than
    // one sample, including negative and NaN, still gives a pulse of 1. A rise at 128 with 64
    // samples fills 128 to 191, exactly one call, so the fall has to be announced at the start of
    // the next.
    const Case cases[] = {
        {"default 0.1 V", 0.01f, 100, false, 441},
        {"zero", 0.0f, 100, false, 1},
        {"negative", -0.5f, 100, true, 1},
        {"below one sample", 0.00001f, 100, false, 1},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 100, false, 1},
        {"exactly one block", 64.0f / 44100.0f, 100, false, 64},
        {"one block ending on a call's last sample", 64.0f / 44100.0f, 128, false, 64},
        {"high from the first sample", 0.01f, 0, false, 441},
        {"streaming input", 0.01f, 100, true, 441},
        {"ten volts", 1.0f, 100, false, 44100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MonoRig rig(RiseAt(c.rise), c.streaming, c.length);
        // The run outlasts the longest pulse by 1000 samples, so an unwanted second pulse would
        // show up.
        rig.bench.Run(c.rise + 44100 + 1000);
        const auto pulses = rig.Pulses();
        ASSERT_EQ(pulses.size(), 1u);
        EXPECT_EQ(pulses[0].first, static_cast<size_t>(c.rise));
        EXPECT_EQ(pulses[0].second, c.expectedSamples);
        // Exactly two one-shots for the pulse (and the announcement at open), never streaming.
        EXPECT_EQ(rig.tap->Count(UPlug::kStreaming), 0);
        std::vector<int64_t> times;
        for (const auto& change : rig.tap->changes)
        {
            times.push_back(change.time);
        }
        const auto end = static_cast<int64_t>(c.rise + c.expectedSamples);
        // A pulse starting at sample 0 shares its time with the announcement at open, so one entry
        // stands for both. A rise at 100 with 441 samples gives 0, 100 and 541.
        if (c.rise == 0)
        {
            EXPECT_EQ(times, (std::vector<int64_t>{0, end}));
        }
        else
        {
            EXPECT_EQ(times, (std::vector<int64_t>{0, c.rise, end}));
        }
        // A streaming input keeps delivering samples to examine, so sleep is expected for the
        // static cases only.
        if (!c.streaming)
        {
            EXPECT_FALSE(rig.module->IsInRunList()) << "asleep once the pulse is over";
        }
    }
}

TEST(Monostable, RetriggersOnlyAfterFallingBelowTheLowThreshold)
{
    struct Case
    {
        const char* name;
        std::function<float(int64_t)> input;
        std::vector<size_t> starts;
    };
    // The first pulse covers samples 100 to 540, so the dip from 700 to 709 comes well after its
    // end. Both thresholds are strict: a value equal to 1/6 does not re-arm and one equal to 1/3
    // does not trigger.
    const Case cases[] = {
        // A second rise during the pulse (441 samples from 100) neither restarts nor lengthens it.
        {"rise during pulse",
         [](int64_t t) { return (t >= 100 && t < 200) || t >= 300 ? 0.5f : 0.0f; },
         {100}},
        // After the pulse, staying high (or dipping only to exactly 1/6) does not re-arm.
        {"dip to 1/6",
         [](int64_t t) { return t >= 100 && (t < 700 || t >= 710) ? 0.5f : (t >= 700 ? 1.0f / 6.0f : 0.0f); },
         {100}},
        // Falling below 1/6 and rising above 1/3 again triggers a second pulse.
        {"fall and rise",
         [](int64_t t) { return t >= 100 && (t < 700 || t >= 710) ? 0.5f : 0.0f; },
         {100, 710}},
        // Exactly 1/3 does not trigger.
        {"exactly 1/3", [](int64_t t) { return t >= 100 ? 1.0f / 3.0f : 0.0f; }, {}},
    };
    for (const Case& c : cases)
    {
        for (bool streaming : {false, true})
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(streaming);
            MonoRig rig(c.input, streaming, 0.01f);
            rig.bench.Run(2000);
            std::vector<size_t> starts;
            for (const auto& p : rig.Pulses())
            {
                starts.push_back(p.first);
                EXPECT_EQ(p.second, 441u);
            }
            EXPECT_EQ(starts, c.starts);
        }
    }
}

// 100000 seconds is 4.41e9 samples, more than a 32-bit integer holds, and converting such a float
// directly is undefined in C++. Floats just below 2^31 are 128 apart, hence the limit 2^31 - 128 =
// 2147483520.
TEST(Monostable, PulseLengthsBeyondTheIntegerRangeSaturate)
{
    for (float length : {100000.0f, std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(length);
        MonoRig rig(RiseAt(100), false, length);
        rig.bench.Run(256);
        EXPECT_EQ(rig.module->pulseEnd - 100, 2147483520) << "the largest float sample count below 2^31";
        EXPECT_EQ(rig.tap->samples[255], 0.5f);
    }
}
