// What a host repeats for as long as a session lasts (restoring state, opening and closing
// instances) must leave the heap where it was.

#include "shell/HandTick.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
std::vector<uint8_t> BankChunk(PluginUnderTest& plugin)
{
    void* data = nullptr;
    const VstIntPtr size = plugin->getChunk(&data, false);
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// An active instance of the knob project with two saved states, quiet and loud, that sound apart.
class QuietAndLoudStates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(plugin.Get(), nullptr);
        plugin->setSampleRate(44100.0f);
        plugin->setBlockSize(512);
        plugin->resume();
        plugin->setParameter(0, 0.1f);
        quiet = BankChunk(plugin);
        quietRms = SettledRms();
        plugin->setParameter(0, 0.9f);
        loud = BankChunk(plugin);
        ASSERT_GT(SettledRms(), quietRms * 2.0);
    }

    double SettledRms()
    {
        for (int i = 0; i < 8; ++i)
        {
            plugin.Block(512);
        }
        return knob_panel::Rms(plugin.Block(512)[0]);
    }

    // Odd rounds restore the loud state, even ones the quiet.
    void Restore(int round)
    {
        std::vector<uint8_t> copy = (round % 2) != 0 ? loud : quiet;
        plugin->setChunk(copy.data(), static_cast<VstInt32>(copy.size()), false);
    }

    BoundFile file{knob_panel::KnobProject(true)};
    PluginUnderTest plugin{file};
    std::vector<uint8_t> quiet;
    std::vector<uint8_t> loud;
    double quietRms = 0.0;
};
} // namespace

#if defined(KV_KVRELOAD_PATH) && defined(KV_PLUGIN_PATH)
// This process links the plug-in's libraries and the test framework, whose caches and malloc arenas
// move its heap with the machine's load. kvreload links only the C library: it loads a copy of the
// plug-in, repeats the calls and tells the bytes each round leaves behind, by the median of the steps
// between heap counts taken every so many rounds (so that a cache filled once moves one of them).
TEST(RepeatedHostCallsMemory, WhatAHostRepeatsForASessionLeavesNothingBehindPerRoundInAHostOfItsOwn)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv-repeat-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string plugin = (folder / "Knob.so").string();
    std::vector<uint8_t> archive = knob_panel::KnobProject(true);
    ScrambleResourceBytes(archive.data(), archive.size());
    ASSERT_TRUE(WriteLibraryWithResources(KV_PLUGIN_PATH, plugin,
                                          {{kProjectResourceType, kProjectResourceId, archive}}));

    // Under a sanitizer its allocator keeps the heap's books; a few rounds show the road still works.
    const bool sanitized = ::dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes") != nullptr;
    struct Case
    {
        const char* what;
        const char* rounds; // between two heap counts
    };
    const Case cases[] = {
        // The state restored in turn with the program switched, a block after each.
        {"restores", "200"},
        // Active, with blocks too small and too rare to read all that restores send to the engine: what
        // waits for the engine is bounded by what it stands for, not by the number of restores.
        {"rare-block-restores", "200"},
        // Suspended: no block drains what restores send to the engine.
        {"suspended-restores", "200"},
        // Instances opened and closed while another stays open, as in a host's session.
        {"instances", "10"},
    };
    // Less than the smallest block malloc hands out: a block kept per round fails.
    constexpr double kBytesPerRound = 16.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> arguments = {plugin,
                                                    "--repeat",
                                                    c.what,
                                                    "--rounds",
                                                    sanitized ? "2" : c.rounds,
                                                    "--loads",
                                                    sanitized ? "2" : "16",
                                                    "--warm-up",
                                                    "2"};
        std::vector<char*> argv{const_cast<char*>(KV_KVRELOAD_PATH)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string printedFile = (folder / "printed.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, printedFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Under AddressSanitizer what the libraries keep until exit is no fault of the calls repeated.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
                env.emplace_back(*e);
        env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        int status = -1;
        if (::posix_spawn(&pid, KV_KVRELOAD_PATH, &actions, nullptr, argv.data(), envp.data()) == 0)
            ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        std::ifstream in(printedFile);
        const std::string printed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << printed;
        const std::string key = "bytes per round: ";
        const size_t at = printed.find(key);
        ASSERT_NE(at, std::string::npos) << printed;
        const double perRound = std::strtod(printed.c_str() + at + key.size(), nullptr);
        std::printf("%s: %.2f bytes per round\n", c.what, perRound);
        if (!sanitized)
        {
            EXPECT_LT(perRound, kBytesPerRound) << printed;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
#endif

// Many restores between blocks too small and too rare to read all they send to the engine: the engine
// plays the state restored last.
TEST_F(QuietAndLoudStates, RestoringStateWhileActiveWithTinyRareBlocksPlaysTheLastState)
{
    for (int i = 0; i < 2000; ++i)
    {
        Restore(i);
        if (i % (2 + i % 7) == 0)
        {
            plugin.Block(32);
        }
    }

    Restore(0); // the quiet state last
    // What still waits reaches the engine on the next ticks of the GUI side's timer; the bound on them
    // only keeps a state that never arrives from hanging the test.
    double rms = SettledRms();
    for (int i = 0; i < 400 && std::fabs(rms - quietRms) > quietRms * 0.01 && plugin_test::TickByHand(); ++i)
    {
        rms = SettledRms();
    }
    EXPECT_NEAR(rms, quietRms, quietRms * 0.01) << "the last restored state never reached the sound";
}

// Suspended, no block drains what restores send to the engine: the engine that resume makes plays the
// state restored last.
TEST_F(QuietAndLoudStates, RestoringStateWhileSuspendedAgainAndAgainThenResumingPlaysTheLastState)
{
    plugin->suspend();
    for (int i = 0; i < 2000; ++i)
    {
        Restore(i);
    }

    Restore(0); // the quiet state last
    plugin->resume();
    EXPECT_NEAR(SettledRms(), quietRms, quietRms * 0.01);
}
