// MIDI modules played from a Standard MIDI File through the plug-in by the command-line host.

#include "PlayTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace play_test;

namespace
{
// At this rate a tick is a whole number of samples, 48000 / 960 = 50, so the expected positions
// are exact. At 44100 it would be 45.9375.
constexpr int kRate = 48000;
constexpr int kSamplesPerTick = 50; // 480 ticks a quarter at 120 bpm: 1/960 s

// Host MIDI -> MIDI Filter (notes 60 to 72) -> host MIDI; host MIDI -> Controllers, whose "Bender"
// and first "Controller" (volume) are the plug-in's two audio outputs.
std::vector<uint8_t> FilterAndControllersProject()
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvMm";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Midi Modules");
    auto* filter = writer.AddModule(top, L"MIDI Filter", L"Filter");
    auto* controllers = writer.AddModule(top, L"Controllers", L"Controllers");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    // Each pair holds the container's outer plug and the matching plug inside on the IO module.
    // The wiring below needs the inner ones only.
    auto [midiIn, insideIn] = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto [midiOut, insideOut] = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    // The order of the two audio pairs matters: the test reads Bender as the first channel of the
    // WAV file and Volume as the second.
    auto [benderOuter, bender] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Bender");
    auto [volumeOuter, volume] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Volume");
    (void)midiIn;
    (void)midiOut;
    (void)benderOuter;
    (void)volumeOuter;
    writer.Connect(insideIn, writer.PlugNamed(filter, L"MIDI In"));
    writer.Connect(writer.PlugNamed(filter, L"MIDI Out"), insideOut);
    writer.SetPlugDefault(writer.PlugNamed(filter, L"Note Lo"), L"60");
    writer.SetPlugDefault(writer.PlugNamed(filter, L"Note Hi"), L"72");
    // The controllers are fed from the plug-in's input and not from the filter, so what the filter
    // drops has no bearing on the two audio outputs.
    writer.Connect(insideIn, writer.PlugNamed(controllers, L"MIDI In"));
    writer.SetPlugDefault(writer.PlugNamed(controllers, L"Type"), L"7");
    writer.Connect(writer.PlugNamed(controllers, L"Bender"), bender);
    writer.Connect(writer.PlugNamed(controllers, L"Controller"), volume);
    return writer.Write();
}
} // namespace

TEST(MidiModulesPlay, FilterAndControllersFollowAMidiFileAtTheRightSamples)
{
    PlayFolder folder("kv-midi-play-");
    const std::string plugin = (folder.path / "MidiModules.so").string();
    ASSERT_TRUE(WritePluginWithProject(FilterAndControllersProject(), plugin));
    // The events must stand in rising tick order, because StandardMidiFile stores the unsigned
    // difference to the previous tick.
    WriteBytes(folder.path / "take.mid", StandardMidiFile({
                                             {0, {0x90, 0x3B, 0x64}},   // note 59: below the range
                                             {96, {0x90, 0x3C, 0x64}},  // note 60
                                             {200, {0xE0, 0x00, 0x60}}, // bend to +0.5
                                             {300, {0x80, 0x3C, 0x40}},
                                             {400, {0x90, 0x49, 0x64}}, // note 73: above the range
                                             {500, {0xB0, 0x07, 0x7F}}, // volume to 1.0
                                             {520, {0xB0, 0x1F, 0x7F}}, // passes the filter, moves no output
                                         }));
    int status = -1;
    // 0.75 s is 720 ticks, which leaves room after the last event at tick 520 for the outputs to
    // settle. No expected event falls on a multiple of the 512-sample block: tick 96 is sample
    // 4800, 192 samples into its block. A host or plug-in that rounded to block starts would fail.
    const std::string output = RunHost({plugin, "--midi", (folder.path / "take.mid").string(), "--print-midi",
                                        "-q", "--rate", std::to_string(kRate), "--block", "512", "--seconds",
                                        "0.75", "-o", (folder.path / "take.wav").string()},
                                       folder.path / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << output;

    // Only the notes 59 and 73 are missing. The range applies to notes, so the bend and both
    // controller messages come through at their own samples.
    EXPECT_EQ(PrintedMidi(output), (std::vector<Printed>{{96 * kSamplesPerTick, {0x90, 0x3C, 0x64}},
                                                         {200 * kSamplesPerTick, {0xE0, 0x00, 0x60}},
                                                         {300 * kSamplesPerTick, {0x80, 0x3C, 0x40}},
                                                         {500 * kSamplesPerTick, {0xB0, 0x07, 0x7F}},
                                                         {520 * kSamplesPerTick, {0xB0, 0x1F, 0x7F}}}));

    const auto channels = ReadFloatWav(folder.path / "take.wav");
    ASSERT_EQ(channels.size(), 2u);
    const std::vector<float>& bender = channels[0];
    const std::vector<float>& volume = channels[1];
    ASSERT_EQ(bender.size(), static_cast<size_t>(kRate * 3 / 4));
    // Each glide takes 1/60 s: 800 samples at 48 kHz.
    constexpr int kGlide = kRate / 60;
    // The bend's data bytes 0x00 and 0x60 make 0x60 * 128 = 12288, which is 4096 above the centre
    // of 8192: 4096 / 8192 = 0.5.
    const int bendAt = 200 * kSamplesPerTick;
    EXPECT_EQ(bender[bendAt - 1], 0.0f);
    // The glide takes its first step on the event's own sample, 0.5 / 800 = 0.000625, so the 800th
    // step, at bendAt + 799, lands on the target.
    EXPECT_NEAR(bender[bendAt], 0.5f / kGlide, 1e-6);
    EXPECT_LT(bender[bendAt + kGlide - 2], 0.5f);
    // Compared exactly, not nearly: the glide has to end on the target itself, without a rounding
    // remainder.
    EXPECT_EQ(bender[bendAt + kGlide - 1], 0.5f);
    EXPECT_EQ(bender.back(), 0.5f);
    const int volumeAt = 500 * kSamplesPerTick;
    EXPECT_EQ(volume[volumeAt - 1], 0.0f);
    EXPECT_GT(volume[volumeAt], 0.0f);
    EXPECT_EQ(volume[volumeAt + kGlide - 1], 1.0f);
    // The volume glide ends at sample 25799 and controller 31 arrives at 26000, so a last sample
    // of 1.0 also shows that the other controller left this output alone.
    EXPECT_EQ(volume.back(), 1.0f);
}
