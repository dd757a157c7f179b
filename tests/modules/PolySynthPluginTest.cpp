/*
 * Plays the example poly synth through its plug-in interface and judges it by the audio it
 * renders. The tests build a project file, start an instance, hand it MIDI events and render
 * blocks; Goertzel filters then measure the pitch or power of single notes. The voice tests
 * compare a chord played after some rough treatment with the same chord on a fresh instance, so a
 * voice that was never given back shows up as a weak or missing note. The last test searches knob
 * settings for the loudest peak.
 */
#include "examples/poly_synth.h"

#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 512;

// Runs the plug-in for the given number of blocks and keeps the first output channel. The
// plug-in's state moves on with each call, so callers also use it just to let time pass and drop
// the result.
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
    // Windowed once up front, because the loop below reads the same samples again for each
    // candidate frequency.
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(2.0 * M_PI * i / n)) * x[from + i];
    double best = guess;
    // Below any real power, so the first candidate is taken.
    double bestPower = -1.0;
    // About 300 steps of 0.01 Hz, finer than the 0.05 Hz tolerance the caller allows.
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
        // Squared magnitude taken from the last two filter states, with no need for complex
        // numbers.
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

    HostEvents chordOn(
        {MidiEvent(0, 0x90, 60, 100), MidiEvent(0, 0x90, 64, 100), MidiEvent(0, 0x90, 67, 100)});
    plugin->processEvents(chordOn.Get());
    const std::vector<float> chord = Render(plugin, 200); // 2.3 s
    // Skips the first half second, so the attack is left out of the measurement. The stretch ends
    // at 22050 + 65536 = 87586, inside the 200 * 512 = 102400 rendered samples.
    const size_t from = 22050;
    const size_t n = 65536;
    ASSERT_GE(chord.size(), from + n);
    for (int key : {60, 64, 67})
    {
        // Equal temperament with key 69 at 440 Hz: key 60 gives 440 * 2^(-9/12), about 261.63 Hz.
        const double expected = 440.0 * std::exp2((key - 69) / 12.0);
        EXPECT_NEAR(PeakNear(chord, from, n, expected), expected, 0.05) << key;
    }
    const float peak = *std::max_element(chord.begin(), chord.end());
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);

    HostEvents chordOff({MidiEvent(0, 0x80, 60, 0), MidiEvent(0, 0x80, 64, 0), MidiEvent(0, 0x80, 67, 0)});
    plugin->processEvents(chordOff.Get());
    // Of these 102400 samples the last 44100 are checked, so the release has about 1.3 s to end
    // first.
    const std::vector<float> release = Render(plugin, 200);
    // Release 3 V from 10 V is about 79 ms; afterwards every voice has been suspended and the
    // output is exact silence.
    EXPECT_TRUE(std::all_of(release.end() - 44100, release.end(), [](float s) { return s == 0.0f; }));
}

namespace
{
// Power of one frequency over a Hann-windowed stretch (Goertzel).
double PowerAt(const std::vector<float>& x, size_t from, size_t n, double hz)
{
    // The same recursion as in PeakNear, but for one frequency, so the window is applied on the
    // fly and no buffer is needed.
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / kRate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double v = (0.5 - 0.5 * std::cos(2.0 * M_PI * i / n)) * x[from + i];
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double KeyHz(int key)
{
    return 440.0 * std::exp2((key - 69) / 12.0);
}

// The power of each chord key in a render that starts with the chord's note-ons.
std::vector<double> ChordPowers(PluginUnderTest& plugin)
{
    HostEvents chordOn(
        {MidiEvent(0, 0x90, 60, 100), MidiEvent(0, 0x90, 64, 100), MidiEvent(0, 0x90, 67, 100)});
    plugin->processEvents(chordOn.Get());
    // 40 blocks are 20480 samples, enough for the stretch from 8192 to 16384 measured below. At
    // that length a Hann window spreads a tone by roughly 11 Hz to either side, while the chord's
    // keys lie more than 60 Hz apart, so each power belongs to one note.
    const std::vector<float> chord = Render(plugin, 40);
    std::vector<double> powers;
    for (int key : {60, 64, 67})
        powers.push_back(PowerAt(chord, 8192, 8192, KeyHz(key)));
    // Releases the chord and lets it fade, so the instance is handed back with no key held. The
    // powers come back in the order 60, 64, 67, which lets callers compare two results index by
    // index.
    HostEvents chordOff({MidiEvent(0, 0x80, 60, 0), MidiEvent(0, 0x80, 64, 0), MidiEvent(0, 0x80, 67, 0)});
    plugin->processEvents(chordOff.Get());
    Render(plugin, 40);
    return powers;
}

// Sample rate and block size are set before resume, because a VST plug-in takes them while
// suspended. Each call makes a new instance, so voices stuck in one case can't spoil the next.
std::unique_ptr<PluginUnderTest> StartedPolySynth(const BoundFile& file)
{
    auto plugin = std::make_unique<PluginUnderTest>(file);
    (*plugin)->setSampleRate(kRate);
    (*plugin)->setBlockSize(kBlock);
    (*plugin)->resume();
    Render(*plugin, 2);
    return plugin;
}
} // namespace

// Notes shorter than the note source's gate delay, released in the block they start in, in any order
// and spacing, all return their voices: a chord played afterwards sounds every one of its notes.
TEST(PolySynthPlugin, ShortNotesReturnTheirVoicesWhateverTheirSpacingInsideABlock)
{
    EnsureRegistered();
    BoundFile file(PolySynthProject(ModuleRegistry::Instance()));
    // The yardstick: the chord on an instance that has played nothing else. That instance is gone
    // at the end of this statement.
    const std::vector<double> reference = ChordPowers(*StartedPolySynth(file));

    // A set of events for one block; all frame numbers must stay below kBlock and be listed in
    // rising order.
    struct Pattern
    {
        const char* name;
        std::vector<VstMidiEvent> events;
    };
    std::vector<Pattern> patterns;
    // Gap 0 puts the note-off on the same frame as its note-on, listed after it. With the widest
    // gap the last event falls on frame 20 * 19 + 4 = 384, still inside the block.
    for (int32_t gap = 0; gap <= 4; ++gap)
    {
        Pattern p{"on then off a few frames later", {}};
        for (int32_t n = 0; n < 20; ++n)
        {
            const auto key = static_cast<uint8_t>(40 + n);
            p.events.push_back(MidiEvent(20 * n, 0x90, key, 90));
            p.events.push_back(MidiEvent(20 * n + gap, 0x80, key, 0));
        }
        patterns.push_back(p);
    }
    {
        Pattern p{"note-on with velocity 0 after a note-on", {}};
        for (int32_t n = 0; n < 20; ++n)
        {
            p.events.push_back(MidiEvent(10 * n, 0x90, static_cast<uint8_t>(70 + n), 90));
            // A note-on with velocity 0 counts as a note-off in MIDI. The n % 3 varies the
            // distance from 0 to 2 frames.
            p.events.push_back(MidiEvent(10 * n + n % 3, 0x90, static_cast<uint8_t>(70 + n), 0));
        }
        patterns.push_back(p);
    }
    {
        Pattern p{"twelve on/off pairs of one key", {}};
        for (int32_t n = 0; n < 12; ++n)
        {
            // On at even frames, off at odd ones, so the key is struck again one frame after each
            // release.
            p.events.push_back(MidiEvent(n * 2, 0x90, 50, 90));
            p.events.push_back(MidiEvent(n * 2 + 1, 0x80, 50, 0));
        }
        patterns.push_back(p);
    }
    {
        Pattern p{"sixteen keys on, then all off, inside one block", {}};
        for (int32_t n = 0; n < 16; ++n)
            p.events.push_back(MidiEvent(n, 0x90, static_cast<uint8_t>(30 + n), 90));
        // The offs start at frame 100, so all sixteen keys overlap from frame 15 until then.
        for (int32_t n = 0; n < 16; ++n)
            p.events.push_back(MidiEvent(100 + n, 0x80, static_cast<uint8_t>(30 + n), 0));
        patterns.push_back(p);
    }

    for (const Pattern& pattern : patterns)
    {
        auto plugin = StartedPolySynth(file);
        // Repeating the pattern lets losses add up: twenty notes a round make a hundred, so even a
        // voice lost now and then would leave the chord short.
        for (int32_t round = 0; round < 5; ++round)
        {
            // Events are handed over before the block they belong to, and their frames count from
            // its start.
            HostEvents events(pattern.events);
            (*plugin)->processEvents(events.Get());
            Render(*plugin, 1);
        }
        Render(*plugin, 20);
        const std::vector<double> powers = ChordPowers(*plugin);
        // A quarter of the power is half the amplitude. A note that got no voice leaves far less
        // than that at its frequency.
        for (size_t i = 0; i < powers.size(); ++i)
            EXPECT_GT(powers[i], 0.25 * reference[i]) << pattern.name << ", chord note " << i;
    }
}

// Held notes on every voice and more: all-notes-off, all-sound-off and a suspend each give every voice
// back.
TEST(PolySynthPlugin, AllNotesOffAllSoundOffAndSuspendReturnEveryVoice)
{
    EnsureRegistered();
    BoundFile file(PolySynthProject(ModuleRegistry::Instance()));
    const std::vector<double> reference = ChordPowers(*StartedPolySynth(file));

    enum Recovery
    {
        kAllNotesOff,
        kAllSoundOff,
        kSuspend,
    };
    for (Recovery recovery : {kAllNotesOff, kAllSoundOff, kSuspend})
    {
        auto plugin = StartedPolySynth(file);
        // Twelve keys that never get a note-off of their own, so only the recovery step below can
        // end them.
        std::vector<VstMidiEvent> held;
        for (int32_t n = 0; n < 12; ++n)
            held.push_back(MidiEvent(n, 0x90, static_cast<uint8_t>(40 + n), 90));
        HostEvents heldEvents(held);
        (*plugin)->processEvents(heldEvents.Get());
        Render(*plugin, 4);
        // Controller 123 is all-notes-off and 120 is all-sound-off. Both lists are built each
        // time, but at most one is sent.
        HostEvents allNotesOff({MidiEvent(3, 0xB0, 123, 0)});
        HostEvents allSoundOff({MidiEvent(3, 0xB0, 120, 0)});
        if (recovery == kSuspend)
        {
            (*plugin)->suspend();
            (*plugin)->resume();
        }
        else
        {
            (*plugin)->processEvents(recovery == kAllNotesOff ? allNotesOff.Get() : allSoundOff.Get());
        }
        Render(*plugin, 40);
        const std::vector<double> powers = ChordPowers(*plugin);
        for (size_t i = 0; i < powers.size(); ++i)
            EXPECT_GT(powers[i], 0.25 * reference[i]) << "recovery " << recovery << ", chord note " << i;
    }
}

// Whatever the knobs say, a held chord stays below 2.0 (+6 dBFS): each knob at either end of its range,
// and every knob at its top with each wave (the noises through a resonant filter are the loudest), with
// the quickest attack and the slowest.
TEST(PolySynthPlugin, NoCornerOfTheKnobsPeaksAboveSixDecibelsOnAHeldChord)
{
    EnsureRegistered();
    BoundFile file(PolySynthProject(ModuleRegistry::Instance()));
    // This instance serves only to read the parameter names; it must stay alive while effect is in
    // use, as it owns that pointer.
    auto probe = StartedPolySynth(file);
    AEffect* effect = (*probe)->getAeffect();
    std::map<std::string, int32_t> index;
    for (int32_t i = 0; i < effect->numParams; ++i)
    {
        char name[80] = {};
        effect->dispatcher(effect, effGetParamName, i, 0, name, 0);
        // Parameters are looked up by name from here on. A renamed knob makes index.at throw, so
        // the test fails instead of skipping it.
        index[name] = i;
    }
    const std::vector<std::string> knobs = {"Filter Cutoff",  "Filter Resonance", "Envelope Attack",
                                            "Envelope Decay", "Envelope Sustain", "Envelope Release"};
    const int32_t waves = 7;
    const int32_t wave = index.at("Oscillator Waveform");

    // One knob setting to try; parameters not listed in settings keep the value a new instance
    // starts with.
    struct Corner
    {
        std::string name;
        std::map<int32_t, float> settings;
    };
    // 6 knobs at 2 ends make 12 corners, and 7 waves with 2 attacks make 14 more, 26 in all.
    std::vector<Corner> corners;
    for (const std::string& knob : knobs)
    {
        for (float end : {0.0f, 1.0f})
            corners.push_back(
                {knob + (end == 0.0f ? " at its bottom" : " at its top"), {{index.at(knob), end}}});
    }
    for (int32_t w = 0; w < waves; ++w)
    {
        for (float attack : {0.0f, 1.0f})
        {
            Corner c{"every knob at its top, wave " + std::to_string(w) +
                         (attack == 0.0f ? ", quickest attack" : ""),
                     {}};
            for (const std::string& knob : knobs)
                c.settings[index.at(knob)] = 1.0f;
            // Must follow the loop above, which has just set the attack to 1 along with the other
            // knobs.
            c.settings[index.at("Envelope Attack")] = attack;
            // Spreads the waves evenly over the 0 to 1 parameter range: wave 0 gives 0, wave 3
            // gives 0.5 and wave 6 gives 1.
            c.settings[wave] = float(w) / float(waves - 1);
            corners.push_back(c);
        }
    }

    float loudest = 0.0f;
    for (const Corner& corner : corners)
    {
        auto plugin = StartedPolySynth(file);
        for (const auto& [parameter, value] : corner.settings)
            (*plugin)->setParameter(parameter, value);
        // A few blocks with the new settings before the first note arrives.
        Render(*plugin, 4);
        HostEvents chordOn(
            {MidiEvent(0, 0x90, 60, 127), MidiEvent(0, 0x90, 64, 127), MidiEvent(0, 0x90, 67, 127)});
        (*plugin)->processEvents(chordOn.Get());
        // The slowest attack takes several seconds to reach the top.
        const std::vector<float> chord = Render(*plugin, 1300); // 15 s
        float peak = 0.0f;
        for (float s : chord)
            peak = std::max(peak, std::abs(s));
        EXPECT_LE(peak, 2.0f) << corner.name;
        loudest = std::max(loudest, peak);
    }
    // Keeps the upper limit meaningful: a synth that stayed silent would pass each check above.
    EXPECT_GT(loudest, 0.5f) << "the loudest corner is still loud";
}
