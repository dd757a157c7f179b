// "Drum Trigger" played from a Standard MIDI File through the plug-in by the command-line host.

#include "PlayTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace play_test;

namespace
{
constexpr int kRate = 48000;
constexpr int kSamplesPerTick = 50; // 480 ticks a quarter at 120 bpm: 1/960 s
constexpr int kPulse = 960;         // 20 ms at 48 kHz

// Host MIDI -> Drum Trigger; its kick trigger and velocity, snare trigger and hi-hat decay are the
// plug-in's four audio outputs. Host MIDI -> MIDI Recorder, into the plug-in's data folder.
std::vector<uint8_t> DrumProject()
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvDt";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Drums");
    auto* drums = writer.AddModule(top, L"Drum Trigger", L"Drums");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto kick = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Kick");
    auto kickVelocity = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Kick Vel");
    auto snare = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Snare");
    auto decay = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Hi Hat Decay");
    writer.Connect(midiIn.second, writer.PlugNamed(drums, L"MIDI In"));
    writer.Connect(writer.PlugNamed(drums, L"Kick Trig"), kick.second);
    writer.Connect(writer.PlugNamed(drums, L"Vel"), kickVelocity.second); // the first "Vel" is the kick's
    writer.Connect(writer.PlugNamed(drums, L"Snare Trig"), snare.second);
    writer.Connect(writer.PlugNamed(drums, L"Hi Hat Decay"), decay.second);
    auto* recorder = writer.AddModule(top, L"MIDI Recorder", L"Recorder");
    writer.Connect(midiIn.second, writer.PlugNamed(recorder, L"MIDI In"));
    writer.SetPlugDefault(writer.PlugNamed(recorder, L"File Name"), L"drums-take");
    return writer.Write();
}

// The first sample at or after `from` holding `value`, -1 for none.
long FirstAt(const std::vector<float>& signal, float value, long from)
{
    for (long t = from; t < static_cast<long>(signal.size()); ++t)
        if (signal[static_cast<size_t>(t)] == value)
            return t;
    return -1;
}
} // namespace

// The drums and the recorder hear the same file; the recorder's take is completed when the host closes
// the plug-in.
TEST(DrumTriggerPlay, DrumNotesFromAMidiFileGiveTriggersVelocitiesAndDecayAtTheirSamples)
{
    PlayFolder play("kv-drum-play-");
    const std::filesystem::path& folder = play.path;
    const std::string plugin = (folder / "Drums.so").string();
    ASSERT_TRUE(WritePluginWithProject(DrumProject(), plugin));
    WriteBytes(folder / "drums.mid", StandardMidiFile({
                                         {20, {0x90, 36, 127}}, // kick by its second note
                                         {21, {0x80, 36, 0}},   // released after 1 ms
                                         {100, {0x99, 38, 64}}, // snare on MIDI channel 10
                                         {200, {0x89, 38, 0}},
                                         {300, {0x90, 44, 80}}, // pedal hi-hat
                                         {310, {0x80, 44, 0}},
                                         {400, {0x90, 60, 127}}, // no drum
                                         {410, {0xE0, 0x00, 0x7F}},
                                     }));
    int status = -1;
    const std::string output =
        RunHost({plugin, "--midi", (folder / "drums.mid").string(), "-q", "--rate", std::to_string(kRate),
                 "--block", "512", "--seconds", "0.5", "-o", (folder / "drums.wav").string()},
                folder / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << output;

    const auto channels = ReadFloatWav(folder / "drums.wav");
    ASSERT_EQ(channels.size(), 4u);
    const std::vector<float>& kick = channels[0];
    const std::vector<float>& kickVelocity = channels[1];
    const std::vector<float>& snare = channels[2];
    const std::vector<float>& decay = channels[3];
    ASSERT_EQ(kick.size(), static_cast<size_t>(kRate / 2));

    const long kickAt = 20 * kSamplesPerTick;
    EXPECT_EQ(FirstAt(kick, 1.0f, 0), kickAt + 3);
    EXPECT_EQ(FirstAt(kick, 0.0f, kickAt + 3), kickAt + kPulse); // a short note still gives 20 ms
    EXPECT_EQ(kickVelocity[kickAt - 1], 0.0f);
    EXPECT_FLOAT_EQ(kickVelocity[kickAt], 0.25f);
    EXPECT_FLOAT_EQ(kickVelocity[kickAt + 3], 1.0f);
    EXPECT_FLOAT_EQ(kickVelocity.back(), 1.0f);

    const long snareAt = 100 * kSamplesPerTick;
    EXPECT_EQ(FirstAt(snare, 1.0f, 0), snareAt + 3);
    EXPECT_EQ(FirstAt(snare, 0.0f, snareAt + 3), 200 * kSamplesPerTick + 3);

    const long hiHatAt = 300 * kSamplesPerTick;
    EXPECT_EQ(decay[hiHatAt - 1], 0.0f);
    EXPECT_FLOAT_EQ(decay[hiHatAt], 0.35f); // "Pedal HH Decay" 3.5 V
    EXPECT_FLOAT_EQ(decay.back(), 0.35f);

    // Nothing moves after the last drum note's pulse.
    for (const auto* signal : {&kick, &snare})
        EXPECT_EQ(FirstAt(*signal, 1.0f, 400 * kSamplesPerTick), -1);

    // Sample times at 48 kHz become whole milliseconds; every message is kept, on channel 1.
    std::ifstream in(folder / "Drums" / "drums-take.mid", std::ios::binary);
    const std::vector<uint8_t> take((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> expected = {
        'M', 'T',  'h',  'd', 0,   0,    0,    6,    0,    0,    0,    1,    0xE7, 0x28, 'M',
        'T', 'r',  'k',  0,   0,   0,    36,   20,   0x90, 36,   127,  1,    0x80, 36,   0,
        83,  0x90, 38,   64,  104, 0x80, 38,   0,    104,  0x90, 44,   80,   10,   0x80, 44,
        0,   94,   0x90, 60,  127, 11,   0xE0, 0x00, 0x7F, 0,    0xFF, 0x2F, 0,
    };
    EXPECT_EQ(take, expected);
}
