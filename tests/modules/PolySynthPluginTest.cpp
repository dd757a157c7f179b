#include "examples/poly_synth.h"

#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 512;

std::vector<float> Render(PluginUnderTest& plugin, int32_t blocks)
{
    std::vector<float> out;
    for (int32_t b = 0; b < blocks; ++b)
    {
        const auto buffers = plugin.Block(kBlock, 0.0f);
        out.insert(out.end(), buffers[0].begin(), buffers[0].end());
    }
    return out;
}

// The strongest frequency within +-1.5 Hz of a guess: Goertzel filters over a Hann-windowed stretch.
double PeakNear(const std::vector<float>& x, size_t from, size_t n, double guess)
{
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(2.0 * M_PI * i / n)) * x[from + i];
    double best = guess;
    double bestPower = -1.0;
    for (double hz = guess - 1.5; hz <= guess + 1.5; hz += 0.01)
    {
        const double c = 2.0 * std::cos(2.0 * M_PI * hz / kRate);
        double s1 = 0.0, s2 = 0.0;
        for (double v : windowed)
        {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > bestPower)
        {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}
} // namespace

TEST(PolySynthPlugin, ChordPlaysTheNotesFrequenciesAndFallsSilentAfterTheRelease)
{
    EnsureRegistered();
    BoundFile file(PolySynthProject(ModuleRegistry::Instance()));
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    plugin->setSampleRate(kRate);
    plugin->setBlockSize(kBlock);
    plugin->resume();
    Render(plugin, 4);

    HostEvents chordOn({MidiEvent(0, 0x90, 60, 100), MidiEvent(0, 0x90, 64, 100), MidiEvent(0, 0x90, 67, 100)});
    plugin->processEvents(chordOn.Get());
    const std::vector<float> chord = Render(plugin, 200); // 2.3 s
    const size_t from = 22050;
    const size_t n = 65536;
    ASSERT_GE(chord.size(), from + n);
    for (int key : {60, 64, 67})
    {
        const double expected = 440.0 * std::exp2((key - 69) / 12.0);
        EXPECT_NEAR(PeakNear(chord, from, n, expected), expected, 0.05) << key;
    }
    const float peak = *std::max_element(chord.begin(), chord.end());
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);

    HostEvents chordOff({MidiEvent(0, 0x80, 60, 0), MidiEvent(0, 0x80, 64, 0), MidiEvent(0, 0x80, 67, 0)});
    plugin->processEvents(chordOff.Get());
    const std::vector<float> release = Render(plugin, 200);
    // Release 3 V from 10 V is about 79 ms; afterwards every voice has been suspended and the
    // output is exact silence.
    EXPECT_TRUE(std::all_of(release.end() - 44100, release.end(), [](float s) { return s == 0.0f; }));
}
