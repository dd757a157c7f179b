/*
 * Checks a module that turns gate, pitch and velocity signals into MIDI note messages. The
 * conversions to note number and velocity are called directly with edge values; the remaining
 * behaviour is seen by running the module on a bench and comparing the messages sent, each with
 * its sample position and bytes. A rising gate takes pitch and velocity at that moment, and the
 * note off repeats the note number that was started.
 */
#include "modules/sources/ug_cv_midi.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"
#include "support/SentEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST(TriggerToMidi, PinTableAsSavedProjectsAddressIt)
{
    // Only the pin table is examined, so the module needs no bench. The order of the entries is
    // part of what is checked.
    ug_cv_midi module;
    ExpectPinTable(module, {
                               {L"Gate", 0, DT_AUDIO, L"0", L"", 0x1, L"Triggers the Note on message"},
                               {L"Pitch", 0, DT_AUDIO, L"5", L"", 0x1, L"Sets the note pitch"},
                               {L"Velocity", 0, DT_AUDIO, L"5", L"", 0x1, L"Sets the note velocity"},
                               {L"Channel", 0, DT_ENUM, L"0",
                                L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 0x3, L"MIDI Channel"},
                               {L"MIDI Out", 1, DT_MIDI, L"", L"", 0, L""},
                               {L"Freq Scale", 0, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", 0x40000,
                                L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
                           });
    EXPECT_EQ(ug_cv_midi::kRegistration.nameStringId, 484);
    EXPECT_EQ(ug_cv_midi::kRegistration.groupStringId, 292);
}

TEST(TriggerToMidi, PitchBecomesATruncatedNoteNumberWithinMidiRange)
{
    // At one volt per octave the note is 69 + 12 * (volts - 5). For 4.99 V that is 68.88, which
    // still has to give 69, so the truncation cannot act on the bare value. At one volt per kHz
    // the note follows from the frequency: 500 Hz is 71.2 and gives 71. Results outside 0 to 127
    // are clamped: 15 V would be note 189.
    struct Case
    {
        const char* name;
        float pitch; // signal value, 1.0 = 10 V
        int16_t scale;
        int32_t note;
    } cases[] = {
        {"5 V is A 440", 0.5f, ug_cv_midi::kVoltPerOctave, 69},
        {"a semitone up", 0.508333f, ug_cv_midi::kVoltPerOctave, 70},
        {"just below 5 V rounds to 69", 0.499f, ug_cv_midi::kVoltPerOctave, 69},
        {"far below note 0", -1.0f, ug_cv_midi::kVoltPerOctave, 0},
        {"far above note 127", 1.5f, ug_cv_midi::kVoltPerOctave, 127},
        {"NaN is note 0", kNaN, ug_cv_midi::kVoltPerOctave, 0},
        {"500 Hz at 1 V/kHz", 0.05f, ug_cv_midi::kVoltPerKhz, 71},
        {"1 kHz at 1 V/kHz", 0.1f, ug_cv_midi::kVoltPerKhz, 83},
        {"0 V at 1 V/kHz", 0.0f, ug_cv_midi::kVoltPerKhz, 0},
        {"negative at 1 V/kHz", -0.2f, ug_cv_midi::kVoltPerKhz, 0},
        {"10 kHz at 1 V/kHz", 1.0f, ug_cv_midi::kVoltPerKhz, 123},
        {"100 kHz at 1 V/kHz", 10.0f, ug_cv_midi::kVoltPerKhz, 127},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ug_cv_midi::NoteNumber(c.pitch, c.scale), c.note) << c.name;
}

TEST(TriggerToMidi, VelocityNeverZeroAndNeverAbove127)
{
    // The level is multiplied by 127 and truncated: 0.5 gives 63.5 and so 63, 0.99 gives 125.7 and
    // so 125. A result of 0 is raised to 1, because MIDI reads a note on with velocity 0 as a note
    // off.
    struct Case
    {
        float level;
        int32_t velocity;
    } cases[] = {
        {0.0f, 1}, {-0.5f, 1}, {kNaN, 1}, {0.005f, 1}, {0.5f, 63}, {1.0f, 127}, {3.0f, 127}, {0.99f, 125},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ug_cv_midi::Velocity(c.level), c.velocity) << c.level;
}

TEST(TriggerToMidi, StaticGateChangesSendNoteOnAndOffAtTheirSamples)
{
    // The channel value counts from 0 and lands in the low four bits of the status byte: 2.0 is
    // channel 3 and gives 0x92 and 0x82. A message can name only one channel, so All, which is -1,
    // goes out on the first.
    struct Case
    {
        const char* name;
        float channel;
        uint8_t on;
        uint8_t off;
    } cases[] = {
        {"channel 1 by default", 0.0f, 0x90, 0x80},
        {"All sends on channel 1", -1.0f, 0x90, 0x80},
        {"channel 3", 2.0f, 0x92, 0x82},
        {"channel 16", 15.0f, 0x9F, 0x8F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleTestBench bench(44100.0f, 512);
        auto& module = bench.Add<ug_cv_midi>();
        bench.SetInput(module, L"Channel", c.channel);
        bench.SetInput(module, L"Gate", 0.0f, 0);
        bench.SetInput(module, L"Gate", 1.0f, 100);
        // Sample 700 lies in the second block of 512, so the position sent must count from the
        // start of the run and not of the block.
        bench.SetInput(module, L"Gate", 0.0f, 700);
        bench.Record(module, L"MIDI Out");
        bench.Run(1024);
        // Pitch and velocity are left at their 5 V defaults, hence note 69 and velocity 63. The
        // note off carries a fixed release velocity of 0x40.
        const std::vector<SentMidi> expected = {{100, {c.on, 69, 63}}, {700, {c.off, 69, 0x40}}};
        EXPECT_EQ(MidiSent(bench, module, L"MIDI Out"), expected);
    }
}

// Gate changes inside one block each send at their own sample; zero, negative and NaN samples are low;
// a pitch change while the note sounds sends nothing and the note off names the note that started.
TEST(TriggerToMidi, StreamingGateSendsEachChangeAtItsSample)
{
    ModuleTestBench bench(44100.0f, 256);
    auto& module = bench.Add<ug_cv_midi>();
    bench.StreamInput(module, L"Gate",
                      [](int64_t t) -> float
                      {
                          if (t >= 10 && t < 20)
                              return 0.3f;
                          if (t >= 20 && t < 30)
                              return 0.0f; // exactly zero is low
                          // The smallest positive level already counts as high, so the gate
                          // threshold is strictly above zero.
                          if (t >= 30 && t < 40)
                              return 1e-30f;
                          // NaN follows a high gate here, so it has to end the note that is
                          // sounding.
                          if (t >= 40 && t < 50)
                              return kNaN;
                          if (t >= 300 && t < 600)
                              return 1.0f;
                          return -0.5f;
                      });
    // The pitch moves to 6 V, note 81, while the note from sample 300 sounds; its note off at 600
    // must still say 69.
    bench.StreamInput(module, L"Pitch", [](int64_t t) { return t < 400 ? 0.5f : 0.6f; });
    // Velocity is zero from sample 100 on, so the note at 300 starts with the minimum of 1.
    bench.StreamInput(module, L"Velocity", [](int64_t t) { return t < 100 ? 1.0f : 0.0f; });
    bench.Record(module, L"MIDI Out");
    bench.Run(1024);
    // The gate level of 0.3 does not affect the first note, whose velocity of 127 comes from the
    // velocity input.
    const std::vector<SentMidi> expected = {
        {10, {0x90, 69, 127}},  {20, {0x80, 69, 0x40}}, {30, {0x90, 69, 127}},
        {40, {0x80, 69, 0x40}}, {300, {0x90, 69, 1}},   {600, {0x80, 69, 0x40}},
    };
    EXPECT_EQ(MidiSent(bench, module, L"MIDI Out"), expected);
}

TEST(TriggerToMidi, NoteOffCarriesTheStartedNoteAfterPitchAndScaleChanges)
{
    ModuleTestBench bench(44100.0f, 512);
    auto& module = bench.Add<ug_cv_midi>();
    bench.SetInput(module, L"Gate", 1.0f, 50);
    bench.SetInput(module, L"Pitch", 0.5f, 0);
    // Both the pitch and the scale change while the note sounds. Computing the note afresh at the
    // gate's fall would give 114 in place of 69 and leave the started note hanging.
    bench.SetInput(module, L"Pitch", 0.6f, 60);
    bench.SetInput(module, L"Freq Scale", 1.0f, 70);
    bench.SetInput(module, L"Gate", 0.0f, 900);
    // The second note takes up the changed settings: 6 kHz is 69 + 12 * log2(6000 / 440) = 114.2,
    // so note 114.
    bench.SetInput(module, L"Gate", 1.0f, 1000);
    bench.Record(module, L"MIDI Out");
    bench.Run(1536);
    // 6 V at 1 V/kHz is 6 kHz.
    const std::vector<SentMidi> expected = {
        {50, {0x90, 69, 63}}, {900, {0x80, 69, 0x40}}, {1000, {0x90, 114, 63}}};
    EXPECT_EQ(MidiSent(bench, module, L"MIDI Out"), expected);
}
