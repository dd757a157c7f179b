#pragma once

// Plays a plug-in file through the command-line host: the plug-in with its project, a Standard MIDI
// File to play, the host run and the WAV file it writes.

#include "platform/win32/Resources.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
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

namespace play_test
{
// A scratch folder of this process, removed with everything in it whether the test passed or not.
class PlayFolder
{
public:
    explicit PlayFolder(const std::string& prefix)
    {
        path = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~PlayFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    PlayFolder(const PlayFolder&) = delete;
    PlayFolder& operator=(const PlayFolder&) = delete;
    std::filesystem::path path;
};

inline void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The built plug-in with the project archive (unscrambled) as its resource, written to `plugin`.
inline testing::AssertionResult WritePluginWithProject(std::vector<uint8_t> archive,
                                                       const std::string& plugin)
{
    ScrambleResourceBytes(archive.data(), archive.size());
    std::string error;
    if (!WriteLibraryWithResources(KV_PLUGIN_PATH, plugin,
                                   {{kProjectResourceType, kProjectResourceId, std::move(archive)}}, &error))
    {
        return testing::AssertionFailure() << error;
    }
    return testing::AssertionSuccess();
}

// A project bound into a copy of the built plug-in named `fileName`, in a scratch folder of its own.
class BoundProjectCopy
{
public:
    BoundProjectCopy(const std::string& folderPrefix, const std::string& fileName,
                     std::vector<uint8_t> archive)
        : folder(folderPrefix), path((folder.path / fileName).string())
    {
        EXPECT_TRUE(WritePluginWithProject(std::move(archive), path));
    }

    PlayFolder folder;
    std::string path;
};

struct FileEvent
{
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

inline void PutVariableLength(std::vector<uint8_t>& out, uint32_t value)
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
inline std::vector<uint8_t> StandardMidiFile(const std::vector<FileEvent>& events)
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

// The environment for a spawned host. A plug-in unloaded before the host exits leaves the libraries it
// loaded (fontconfig's caches among them) to be reported as leaks without a module to name, so the
// spawned host does not check for leaks; the in-process tests do.
inline std::vector<std::string> SpawnEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

// Runs a program with an argument vector; its standard output (and, when asked, its standard error)
// goes to a file that is read back.
inline std::string RunProgram(const char* program, const std::vector<std::string>& arguments,
                              const std::filesystem::path& stdoutFile, int& status, bool withStderr = false)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : arguments)
    {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (withStderr)
    {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<std::string> env = SpawnEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    status = -1;
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(stdoutFile);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string RunHost(const std::vector<std::string>& arguments, const std::filesystem::path& stdoutFile,
                           int& status)
{
    return RunProgram(KV_KVHOST_PATH, arguments, stdoutFile, status);
}

// Runs the host with its standard error (the messages the plug-in shows) in the same file.
inline std::string RunHostWithMessages(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& outputFile, int& status)
{
    return RunProgram(KV_KVHOST_PATH, arguments, outputFile, status, true);
}

inline bool ExitedCleanly(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The channels of a 32-bit float WAV file, de-interleaved.
inline std::vector<std::vector<float>> ReadFloatWav(const std::filesystem::path& file)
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
// A MIDI message kvhost printed ("MIDI out @sample: bytes"), its bytes cut to the three of a short
// message (the host's record carries a fourth, empty byte).
struct Printed
{
    long long sample;
    std::vector<int> bytes;
    bool operator==(const Printed&) const = default;
};

inline void PrintTo(const Printed& p, std::ostream* os)
{
    *os << "@" << p.sample << std::hex;
    for (int b : p.bytes)
    {
        *os << " " << b;
    }
    *os << std::dec;
}

inline std::vector<Printed> PrintedMidi(const std::string& output)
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
        p.bytes.resize(3);
        printed.push_back(p);
    }
    return printed;
}
} // namespace play_test
