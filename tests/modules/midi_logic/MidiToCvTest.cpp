/*
 * Plays MIDI into the converter inside a polyphonic container and checks its outputs sample by
 * sample. Instrument builds the graph, then collects the converter and the recording probe of each
 * voice. A test queues messages at absolute sample times, advances with RunTo, looks up the voice
 * by its key and reads that voice's recorded outputs at the times of interest. The same setup
 * shows the state the note source keeps for each MIDI channel.
 */
#include "modules/midi_logic/ug_midi_to_cv.h"

#include "engine/ConnectPins.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Pin = ug_midi_to_cv::Pin;

// Samples recorded per output. Tests index the recording by engine time, so their times must stay
// below 32768.
constexpr int64_t kLength = 1 << 15;

// Records the four outputs of each voice.
using VoiceProbe = RecordingProbe<4, kLength>;

// Holds one constant on its output (a Portamento Time source).
class ConstantSource : public ug_base
{
public:
    ug_base* CreateInstance() override { return new ConstantSource; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    void OpenModule() override
    {
        ug_base::OpenModule();
        // The buffer is filled once and the module then sleeps, so the constant simply stays
        // there. The value must therefore be set before the module opens, as Instrument does.
        std::fill(out, out + master->BlockSize(), value);
        SetProcess(&ug_base::SleepProcess);
    }
    float* out = nullptr;
    float value = 0.0f;
};

// The order must match the probe pins connected in Instrument, since the value is used as an index
// into the recording.
enum Output
{
    kGateOut,
    kPitchOut,
    kVelocityOut,
    kAftertouchOut,
};

// Midi to CV in a polyphonic container, each voice's outputs recorded.
class Instrument
{
public:
    explicit Instrument(int32_t polyphony, float portamento = 0.0f)
    {
        g.Register(L"Midi to CV", &ModuleFrame::Factory<ug_midi_to_cv>);
        g.Register(L"Probe", &MakeTestModule<VoiceProbe>);
        g.Register(L"Constant", &MakeTestModule<ConstantSource>);
        source = g.Add<ug_midi_to_cv>(L"Midi to CV");
        auto* probe = g.Add<VoiceProbe>(L"Probe");
        ConnectPins(source->pins[Pin::kGate], probe->pins[0]);
        ConnectPins(source->pins[Pin::kPitch], probe->pins[1]);
        ConnectPins(source->pins[Pin::kVelocity], probe->pins[2]);
        ConnectPins(source->pins[Pin::kAftertouch], probe->pins[3]);
        auto* constant = g.Add<ConstantSource>(L"Constant");
        constant->value = portamento;
        ConnectPins(constant->pins[0], source->pins[Pin::kPortamentoTime]);
        g.top->SetPolyphony(polyphony);
        g.top->SetReserveVoices(0);
        g.top->FinishGraph();
        // Each voice holds its own converter and probe. Both lists are filled in the same walk, so
        // index i means the same voice in each, and VoiceOf and Out depend on that.
        for (Voice* v : g.top->voices)
        {
            for (ug_base* m : v->modules)
            {
                if (auto* p = dynamic_cast<VoiceProbe*>(m))
                    probes.push_back(p);
                if (auto* s = dynamic_cast<ug_midi_to_cv*>(m))
                    sources.push_back(s);
            }
        }
        Set(
            [](ug_midi_to_cv& m)
            {
                m.retrigger = 1;
                m.monoNotePriority = 3;
            });
        // The first 256 samples run here, after the settings are in place, so tests must schedule
        // their messages later than that.
        g.Run(256);
    }

    // Writes members of every voice's converter directly, without an event through the pins, so
    // whatever a pin change would trigger does not happen.
    template<class F>
    void Set(F f)
    {
        for (ug_midi_to_cv* s : sources)
            f(*s);
    }

    // Messages go to the one converter that was added to the graph; the tests then look at how
    // they reach the individual voices.
    void Midi(int64_t time, std::vector<uint8_t> bytes)
    {
        source->InsertEvent(DspEvent::MakeDataEvent(time, UET_EVENT_MIDI, 0, bytes.data(),
                                                    static_cast<int32_t>(bytes.size()), nullptr, 0));
    }
    void RunTo(int64_t time)
    {
        // Advances in whole steps of 256, so it can pass the requested time: RunTo(1500) stops at
        // 1536. Later messages must lie beyond that point.
        while (g.engine.SampleClock() < time)
            g.Run(256);
    }
    // at() throws for the -1 of a key that no voice plays, instead of reading outside the list.
    const std::vector<float>& Out(int32_t voice, Output which) { return probes.at(voice)->recorded[which]; }
    // The voice that plays a key (-1 none).
    int32_t VoiceOf(int32_t key)
    {
        // A released voice can still be found, because its currentKey remains after the gate
        // falls; the release tests use this.
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i]->currentKey == key)
                return static_cast<int32_t>(i);
        return -1;
    }

    ContainerGraph g;
    ug_midi_to_cv* source;
    std::vector<VoiceProbe*> probes;
    std::vector<ug_midi_to_cv*> sources;
};
} // namespace

TEST(MidiToCv, KeyGivesPitchVelocityAndAGateThreeSamplesLate)
{
    struct Case
    {
        int key;
        float pitch;
    };
    // Key 69 is 0.5 and an octave is 0.1, so a semitone is 1/120: key 60 lies nine below and gives
    // 0.5 - 9 / 120 = 0.425.
    for (const Case& c : {Case{69, 0.5f}, Case{57, 0.4f}, Case{60, 0.425f}, Case{72, 0.525f}})
    {
        SCOPED_TRACE(c.key);
        Instrument in(2);
        const int64_t t = 1000;
        in.Midi(t, {0x90, static_cast<uint8_t>(c.key), 100});
        in.RunTo(3000);
        const int32_t v = in.VoiceOf(c.key);
        ASSERT_GE(v, 0);
        EXPECT_NEAR(in.Out(v, kPitchOut)[t], c.pitch, 1e-6f);
        EXPECT_FLOAT_EQ(in.Out(v, kVelocityOut)[t], 100 * 0.007874016f) << "velocity steps at the note";
        // Pitch and velocity are in place at the note's own sample, while the gate waits three
        // more.
        EXPECT_EQ(in.Out(v, kGateOut)[t + 2], 0.0f);
        EXPECT_EQ(in.Out(v, kGateOut)[t + 3], 1.0f);
    }
}

TEST(MidiToCv, NoteOffAtItsNoteOnsSampleStillGivesAOneSampleGate)
{
    Instrument in(2);
    in.Midi(1000, {0x90, 60, 90});
    in.Midi(1000, {0x80, 60, 0});
    in.RunTo(2000);
    // The gate rises three samples after the note as usual and falls one sample later; without
    // that minimum the pair would cancel out and the note would be lost.
    const std::vector<float>& gate = in.Out(0, kGateOut);
    EXPECT_EQ(gate[1002], 0.0f);
    EXPECT_EQ(gate[1003], 1.0f);
    EXPECT_EQ(gate[1004], 0.0f);
}

TEST(MidiToCv, VelocityZeroNoteOnReleasesLikeANoteOff)
{
    Instrument in(2);
    in.Midi(1000, {0x90, 64, 90});
    in.Midi(1500, {0x90, 64, 0});
    in.RunTo(2000);
    const std::vector<float>& gate = in.Out(in.VoiceOf(64), kGateOut);
    // The fall of the gate has the same delay of three samples as its rise.
    EXPECT_EQ(gate[1502], 1.0f);
    EXPECT_EQ(gate[1503], 0.0f);
}

TEST(MidiToCv, PitchBendGlidesToTheBendRangeIn1Over60Second)
{
    Instrument in(1);
    in.Midi(1000, {0x90, 69, 100});
    in.Midi(2000, {0xE0, 127, 127}); // 8191/8192 up
    in.RunTo(4000);
    const std::vector<float>& pitch = in.Out(0, kPitchOut);
    // The default range is 2 semitones of 1/120 each, so the target is about 0.51667.
    const float bent = 0.5f + 2.0f * (8191.0f / 8192.0f) / 120.0f;
    EXPECT_NEAR(pitch[1999], 0.5f, 1e-6f);
    EXPECT_GT(pitch[2000 + 300], 0.5f);
    EXPECT_LT(pitch[2000 + 300], bent);
    // 44100 / 60 = 735 samples, when the glide must be complete; sample 300 is checked on the way
    // there.
    EXPECT_NEAR(pitch[2000 + 735], bent, 1e-5f);
    EXPECT_NEAR(pitch[3999], bent, 1e-6f);
}

TEST(MidiToCv, NoteStartsWithTheBendOfItsOwnChannel)
{
    Instrument in(2);
    // No note sounds yet, so the bend has to be remembered for the channel. The note at 2000 must
    // then start at the bent pitch, with no glide towards it.
    in.Midi(500, {0xE1, 0, 0}); // channel 2 bent fully down
    in.Midi(2000, {0x91, 69, 100});
    in.Midi(2000, {0x90, 72, 100});
    in.RunTo(2600);
    const float down = -2.0f / 120.0f;
    EXPECT_NEAR(in.Out(in.VoiceOf(69), kPitchOut)[2000], 0.5f + down, 1e-6f) << "channel 2's note";
    EXPECT_NEAR(in.Out(in.VoiceOf(72), kPitchOut)[2000], 0.525f, 1e-6f) << "channel 1 is not bent";
}

TEST(MidiToCv, MonoLegatoGlidesByConstantTimeOrConstantRate)
{
    // 2^(5 - 26/3) is about 0.0787 s, or 3473 samples. At constant rate that is the time for an
    // octave, so a fifth takes 7/12 of it, about 2026 samples.
    const double glide = std::exp2(5.0 - 26.0 / 3.0) * 44100.0; // Portamento Time 5 V: 78.7 ms
    struct Case
    {
        const char* name;
        int16_t rate;
        int secondKey;
        double samples;
    };
    const Case cases[] = {
        {"constant time, octave", 0, 81, glide},
        {"constant time, fifth", 0, 76, glide},
        {"constant rate, octave", 1, 81, glide},
        {"constant rate, fifth", 1, 76, glide * 7.0 / 12.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Instrument in(2, 0.5f);
        in.Set(
            [&](ug_midi_to_cv& m)
            {
                m.monoMode = 1;
                m.retrigger = 0;
                m.portamentoRate = c.rate;
            });
        in.Midi(1000, {0x90, 69, 100});
        in.Midi(3000, {0x90, static_cast<uint8_t>(c.secondKey), 100});
        in.RunTo(12000);
        const std::vector<float>& pitch = in.Out(0, kPitchOut);
        const std::vector<float>& gate = in.Out(0, kGateOut);
        const float target = 0.5f + (c.secondKey - 69) / 120.0f;
        EXPECT_NEAR(pitch[2999], 0.5f, 1e-6f) << "the first note does not glide in from nowhere";
        int64_t arrived = 3000;
        // The comparison is exact, so the glide has to land on the target value itself and not
        // merely come close to it.
        while (arrived < 12000 && pitch[arrived] != target)
            ++arrived;
        EXPECT_NEAR(arrived - 3000, c.samples, 3.0);
        EXPECT_TRUE(std::all_of(gate.begin() + 1003, gate.begin() + 12000, [](float s) { return s == 1.0f; }))
            << "legato keeps the gate high";
    }
}

// 0 V, the default, and a time far below a sample give no glide: a legato note's pitch jumps at its frame.
TEST(MidiToCv, MonoLegatoNoteJumpsWithoutAPortamentoTime)
{
    // By the formula of the glide test, -0.8 stands for -8 V and gives about 0.4 samples.
    for (const float portamento : {0.0f, -0.8f})
    {
        SCOPED_TRACE(portamento);
        Instrument in(2, portamento);
        in.Set(
            [](ug_midi_to_cv& m)
            {
                m.monoMode = 1;
                m.retrigger = 0;
            });
        in.Midi(1000, {0x90, 69, 100});
        in.Midi(3000, {0x90, 81, 100});
        in.RunTo(4000);
        const std::vector<float>& pitch = in.Out(0, kPitchOut);
        EXPECT_FLOAT_EQ(pitch[1000], 0.5f);
        EXPECT_FLOAT_EQ(pitch[2999], 0.5f);
        EXPECT_FLOAT_EQ(pitch[3000], 0.6f);
        EXPECT_FLOAT_EQ(pitch[3999], 0.6f);
    }
}

TEST(MidiToCv, AutoGlideGlidesOnlyLegatoNotes)
{
    Instrument in(1, 0.5f);
    in.Set(
        [](ug_midi_to_cv& m)
        {
            m.monoMode = 1;
            m.autoGlide = 1;
        });
    in.Midi(1000, {0x90, 60, 100});
    in.Midi(2000, {0x80, 60, 0});
    // The first gate fell at 2003, so no note is held here and the pitch is right at once.
    in.Midi(4000, {0x90, 72, 100}); // after the gate fell: jumps
    in.Midi(6000, {0x90, 84, 100}); // legato: glides
    in.RunTo(7000);
    const std::vector<float>& pitch = in.Out(0, kPitchOut);
    EXPECT_NEAR(pitch[4000], 0.525f, 1e-6f);
    // After 100 of about 3473 samples the pitch has barely left 0.525 on its way to 0.625.
    EXPECT_LT(pitch[6100], 0.62f);
    EXPECT_GT(pitch[6100], 0.525f);
}

TEST(MidiToCv, PolyphonicKeyPressureReachesOnlyTheVoiceOfItsKey)
{
    Instrument in(2);
    in.Midi(1000, {0x90, 60, 100});
    in.Midi(1000, {0x90, 64, 100});
    in.Midi(2000, {0xA0, 60, 127});
    in.RunTo(3000);
    EXPECT_FLOAT_EQ(in.Out(in.VoiceOf(60), kAftertouchOut)[2900], 1.0f);
    EXPECT_FLOAT_EQ(in.Out(in.VoiceOf(64), kAftertouchOut)[2900], 0.0f);
}

TEST(MidiToCv, ChannelPressureReachesEveryVoiceOverFourSamples)
{
    Instrument in(2);
    in.Midi(1000, {0x90, 60, 100});
    in.Midi(1000, {0x90, 64, 100});
    in.Midi(2000, {0xD0, 127});
    in.RunTo(3000);
    for (int key : {60, 64})
    {
        const std::vector<float>& at = in.Out(in.VoiceOf(key), kAftertouchOut);
        // The rise is spread evenly: a quarter at the message's own sample and the full value at
        // the fourth.
        EXPECT_FLOAT_EQ(at[2000], 0.25f);
        EXPECT_FLOAT_EQ(at[2003], 1.0f);
    }
}

TEST(MidiToCv, SwitchingMonoModeOnReleasesEveryVoice)
{
    Instrument in(2);
    in.Midi(1000, {0x90, 60, 100});
    in.Midi(1000, {0x90, 64, 100});
    in.RunTo(1500);
    const int16_t on = 1;
    // Sent as an event and not through Set, because the release is the reaction to the pin change.
    // RunTo has stopped at 1536, so sample 1600 is still ahead.
    in.source->PostDataEvent(1600, Pin::kMonoMode, DT_ENUM, &on, sizeof on);
    in.RunTo(2000);
    for (int key : {60, 64})
        EXPECT_EQ(in.Out(in.VoiceOf(key), kGateOut)[1999], 0.0f) << key;
}

TEST(MidiToCv, ChannelFilterAndAllNotesOff)
{
    Instrument in(2);
    in.Set(
        [](ug_midi_to_cv& m)
        {
            // Channels count from zero, so 9 lets through status bytes ending in 9. Both fields
            // are written so that they agree with each other.
            m.channel = 9;
            m.previousChannel = 9;
        });
    in.Midi(1000, {0x90, 60, 100}); // channel 1: filtered out
    in.Midi(1000, {0x99, 64, 100}); // channel 10
    in.Midi(2000, {0xB9, 123, 0});  // all notes off
    in.RunTo(3000);
    EXPECT_EQ(in.VoiceOf(60), -1);
    const int32_t v = in.VoiceOf(64);
    ASSERT_GE(v, 0);
    EXPECT_EQ(in.Out(v, kGateOut)[1500], 1.0f);
    EXPECT_EQ(in.Out(v, kGateOut)[2999], 0.0f);
}

TEST(NoteSource, RegisteredParameterZeroSetsTheBendRangeOfOneChannel)
{
    Instrument in(1);
    // Controllers 101 and 100 select parameter 0, then controller 6 gives whole semitones and 38 a
    // fraction in 128ths: 12 + 64 / 128 = 12.5. The status 0xB2 addresses record 2.
    in.Midi(1000, {0xB2, 101, 0});
    in.Midi(1000, {0xB2, 100, 0});
    in.Midi(1000, {0xB2, 6, 12});
    in.Midi(1000, {0xB2, 38, 64});
    in.Midi(1100, {0xB3, 99, 5}); // an NRPN: data entry no longer acts
    in.Midi(1100, {0xB3, 6, 7});
    in.Midi(1200, {0xB4, 101, 0}); // MSB alone does not re-select RPN 0
    in.Midi(1200, {0xB4, 6, 3});
    in.RunTo(1500);
    const ug_notesource::ChannelRecord* records = in.source->channelRecords;
    ASSERT_NE(records, nullptr);
    // Only record 2 changes; the others keep the default of 2 semitones.
    EXPECT_FLOAT_EQ(records[2].bendRange, 12.5f);
    EXPECT_FLOAT_EQ(records[3].bendRange, 2.0f);
    EXPECT_FLOAT_EQ(records[4].bendRange, 2.0f);
    EXPECT_FLOAT_EQ(records[0].bendRange, 2.0f);
    EXPECT_EQ(in.source->rpnNumber, 127);
}

TEST(NoteSource, PitchBendBytesMapToTheBendRecord)
{
    struct Case
    {
        uint8_t lsb, msb;
        float bend;
    };
    // The low seven bits come first: 0, 64 is 64 * 128 = 8192, the centre, and gives 0. The top
    // value stops just short of 1 because the scale divides by 8192.
    for (const Case& c : {Case{0, 64, 0.0f}, Case{127, 127, 8191.0f / 8192.0f}, Case{0, 0, -1.0f}})
    {
        Instrument in(1);
        in.Midi(1000, {0xE5, c.lsb, c.msb});
        in.RunTo(1100);
        // Status 0xE5 lands in record 5, although no note has been played on that channel.
        EXPECT_FLOAT_EQ(in.source->channelRecords[5].bend, c.bend);
    }
}
