// "Drum Trigger" played from a Standard MIDI File through the plug-in by the command-line host.

#include "catalogue/LoadTimeRegistrations.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/Resources.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef KV_PLUGIN_PATH
#error "KV_PLUGIN_PATH names the built plug-in"
#endif
#ifndef KV_KVHOST_PATH
#error "KV_KVHOST_PATH names the built command-line host"
#endif

extern char** environ;

namespace
{
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kSamplesPerTick = 50; // 480 ticks a quarter at 120 bpm: 1/960 s
constexpr int kPulse = 960;         // 20 ms at 48 kHz

// Host MIDI -> Drum Trigger; its kick trigger and velocity, snare trigger and hi-hat decay are the
// plug-in's four audio outputs. Host MIDI -> MIDI Recorder, into the plug-in's data folder.
std::vector<uint8_t> DrumProject()
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueId = L"KvDt";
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

struct FileEvent
{
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

// A format-0 file, 480 ticks a quarter note, default tempo; every delta here fits one byte.
std::vector<uint8_t> StandardMidiFile(const std::vector<FileEvent>& events)
{
    std::vector<uint8_t> track;
    uint32_t last = 0;
    for (const FileEvent& e : events)
    {
        const uint32_t delta = e.tick - last;
        if (delta >= 0x80)
            track.push_back(static_cast<uint8_t>(0x80 | (delta >> 7)));
        track.push_back(static_cast<uint8_t>(delta & 0x7F));
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        last = e.tick;
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<uint8_t>(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int RunHost(const std::vector<std::string>& arguments, const fs::path& stdoutFile)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KV_KVHOST_PATH));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, KV_KVHOST_PATH, &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// The channels of a 32-bit float WAV file, de-interleaved.
std::vector<std::vector<float>> ReadFloatWav(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint16_t channels = 0;
    std::vector<std::vector<float>> result;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (id == "fmt ")
            std::memcpy(&channels, bytes.data() + at + 10, 2);
        else if (id == "data" && channels > 0)
        {
            const size_t frames = size / (4u * channels);
            result.assign(channels, std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (uint16_t c = 0; c < channels; ++c)
                    std::memcpy(&result[c][f], bytes.data() + at + 8 + 4 * (f * channels + c), 4);
        }
        at += 8 + size + (size & 1);
    }
    return result;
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
    const fs::path folder = fs::temp_directory_path() / ("kv-drum-play-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<uint8_t> archive = DrumProject();
    ScrambleResourceBytes(archive.data(), archive.size());
    const std::string plugin = (folder / "Drums.so").string();
    std::string error;
    ASSERT_TRUE(WriteLibraryWithResources(
        KV_PLUGIN_PATH, plugin, {{kProjectResourceType, kProjectResourceId, std::move(archive)}}, &error))
        << error;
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
    const int status =
        RunHost({plugin, "--midi", (folder / "drums.mid").string(), "-q", "--rate", std::to_string(kRate),
                 "--block", "512", "--seconds", "0.5", "-o", (folder / "drums.wav").string()},
                folder / "stdout.txt");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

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

    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
