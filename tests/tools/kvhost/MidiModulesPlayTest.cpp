// MIDI modules played from a Standard MIDI File through the plug-in by the command-line host.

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
#include <sstream>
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
constexpr int kRate = 48000;
constexpr int kSamplesPerTick = 50; // 480 ticks a quarter at 120 bpm: 1/960 s

// Host MIDI -> MIDI Filter (notes 60 to 72) -> host MIDI; host MIDI -> Controllers, whose "Bender"
// and first "Controller" (volume) are the plug-in's two audio outputs.
std::vector<uint8_t> FilterAndControllersProject()
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueId = L"KvMm";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Midi Modules");
    auto* filter = writer.AddModule(top, L"MIDI Filter", L"Filter");
    auto* controllers = writer.AddModule(top, L"Controllers", L"Controllers");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [midiIn, insideIn] = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto [midiOut, insideOut] = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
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
    writer.Connect(insideIn, writer.PlugNamed(controllers, L"MIDI In"));
    writer.SetPlugDefault(writer.PlugNamed(controllers, L"Type"), L"7");
    writer.Connect(writer.PlugNamed(controllers, L"Bender"), bender);
    writer.Connect(writer.PlugNamed(controllers, L"Controller"), volume);
    return writer.Write();
}

struct FileEvent
{
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

void PutVariableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int count = 0;
    do
    {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
    {
        out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

// A format-0 file, 480 ticks a quarter note, default tempo.
std::vector<uint8_t> StandardMidiFile(const std::vector<FileEvent>& events)
{
    std::vector<uint8_t> track;
    uint32_t last = 0;
    for (const FileEvent& e : events)
    {
        PutVariableLength(track, e.tick - last);
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        last = e.tick;
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        file.push_back(static_cast<uint8_t>(size >> shift));
    }
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

class PlayFolder
{
public:
    PlayFolder()
    {
        path = std::filesystem::temp_directory_path() / ("kv-midi-play-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~PlayFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs the host with an argument vector; its standard output goes to a file that is read back.
std::string RunHost(const std::vector<std::string>& arguments, const std::filesystem::path& stdoutFile,
                    int& status)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KV_KVHOST_PATH));
    for (const std::string& a : arguments)
    {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    status = -1;
    if (posix_spawn(&pid, KV_KVHOST_PATH, &actions, nullptr, argv.data(), environ) == 0)
    {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(stdoutFile);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The channels of a 32-bit float WAV file, de-interleaved.
std::vector<std::vector<float>> ReadFloatWav(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&](size_t at)
    {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    uint16_t channels = 0;
    std::vector<std::vector<float>> result;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const uint32_t size = word(at + 4);
        if (id == "fmt ")
        {
            std::memcpy(&channels, bytes.data() + at + 10, 2);
        }
        else if (id == "data" && channels > 0)
        {
            const size_t frames = size / (4u * channels);
            result.assign(channels, std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f)
            {
                for (uint16_t c = 0; c < channels; ++c)
                {
                    std::memcpy(&result[c][f], bytes.data() + at + 8 + 4 * (f * channels + c), 4);
                }
            }
        }
        at += 8 + size + (size & 1);
    }
    return result;
}

struct Printed
{
    long long sample;
    std::vector<int> bytes;
    bool operator==(const Printed&) const = default;
};

void PrintTo(const Printed& p, std::ostream* os)
{
    *os << "@" << p.sample << std::hex;
    for (int b : p.bytes)
    {
        *os << " " << b;
    }
    *os << std::dec;
}

std::vector<Printed> PrintedMidi(const std::string& output)
{
    std::vector<Printed> printed;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("MIDI out @", 0) != 0)
        {
            continue;
        }
        std::istringstream fields(line.substr(10));
        Printed p{};
        char colon = 0;
        fields >> p.sample >> colon;
        int byte = 0;
        while (fields >> std::hex >> byte)
        {
            p.bytes.push_back(byte);
        }
        p.bytes.resize(3); // the host's record carries a fourth, empty byte
        printed.push_back(p);
    }
    return printed;
}
} // namespace

TEST(MidiModulesPlay, FilterAndControllersFollowAMidiFileAtTheRightSamples)
{
    PlayFolder folder;
    std::vector<uint8_t> archive = FilterAndControllersProject();
    ScrambleResourceBytes(archive.data(), archive.size());
    const std::string plugin = (folder.path / "MidiModules.so").string();
    std::string error;
    ASSERT_TRUE(WriteLibraryWithResources(
        KV_PLUGIN_PATH, plugin, {{kProjectResourceType, kProjectResourceId, std::move(archive)}}, &error))
        << error;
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
    const std::string output = RunHost({plugin, "--midi", (folder.path / "take.mid").string(), "--print-midi",
                                        "-q", "--rate", std::to_string(kRate), "--block", "512", "--seconds",
                                        "0.75", "-o", (folder.path / "take.wav").string()},
                                       folder.path / "stdout.txt", status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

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
    const int bendAt = 200 * kSamplesPerTick;
    EXPECT_EQ(bender[bendAt - 1], 0.0f);
    EXPECT_NEAR(bender[bendAt], 0.5f / kGlide, 1e-6);
    EXPECT_LT(bender[bendAt + kGlide - 2], 0.5f);
    EXPECT_EQ(bender[bendAt + kGlide - 1], 0.5f);
    EXPECT_EQ(bender.back(), 0.5f);
    const int volumeAt = 500 * kSamplesPerTick;
    EXPECT_EQ(volume[volumeAt - 1], 0.0f);
    EXPECT_GT(volume[volumeAt], 0.0f);
    EXPECT_EQ(volume[volumeAt + kGlide - 1], 1.0f);
    EXPECT_EQ(volume.back(), 1.0f);
}
