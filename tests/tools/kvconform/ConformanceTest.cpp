// The conformance program run the way a user runs it: on every example project bound into the plug-in,
// and on a test plug-in with one deliberate fault at a time, which it must name.

#include "catalogue/ModuleRegistry.h"
#include "examples/ExampleProjects.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/Resources.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/EveryModuleProject.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifndef KV_KVCONFORM_PATH
#error "KV_KVCONFORM_PATH names the built conformance program"
#endif
#ifndef KV_FAULTY_PLUGIN_PATH
#error "KV_FAULTY_PLUGIN_PATH names the test plug-in with deliberate faults"
#endif

extern char** environ;

namespace
{
struct ProgramRun
{
    int exitCode = -1;
    std::string output;
};

// Runs the conformance program with its output captured; `fault` goes to the test plug-in.
ProgramRun Conform(const std::string& plugin, const std::vector<std::string>& arguments,
                   const std::string& fault = {})
{
    std::vector<std::string> args = {KV_KVCONFORM_PATH, plugin};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        if (entry.rfind("KV_FAULT=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0)
            env.emplace_back(entry);
    }
    // A plug-in unloaded before the program exits leaves what its libraries cached to be reported as
    // leaks without a module to name: the spawned program does not check for leaks.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    if (!fault.empty())
        env.push_back("KV_FAULT=" + fault);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    ProgramRun run;
    char chunk[4096];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        run.output.append(chunk, static_cast<size_t>(n));
    close(pipeEnds[0]);
    if (spawned != 0)
        return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each example project bound into a copy of the plug-in; the copies are removed with the folder.
class BoundExamples
{
public:
    BoundExamples()
    {
        RunLoadTimeRegistrations();
        folder_ = std::filesystem::temp_directory_path() / ("kvconform-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        for (const auto& [name, make] : kExampleProjects)
        {
            std::vector<uint8_t> archive = make(ModuleRegistry::Instance());
            ScrambleResourceBytes(archive.data(), archive.size());
            const std::string plugin = (folder_ / (std::string(name) + ".so")).string();
            std::string error;
            if (!WriteLibraryWithResources(KV_PLUGIN_PATH, plugin,
                                           {{kProjectResourceType, kProjectResourceId, std::move(archive)}},
                                           &error))
                ADD_FAILURE() << error;
            plugins_.push_back({name, plugin});
        }
    }
    ~BoundExamples()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::vector<std::pair<std::string, std::string>>& Plugins() const { return plugins_; }

private:
    std::filesystem::path folder_;
    std::vector<std::pair<std::string, std::string>> plugins_;
};

TEST(KvConform, EveryExampleProjectPassesEveryHostHabitCheck)
{
    const BoundExamples examples;
    for (const auto& [name, plugin] : examples.Plugins())
    {
        SCOPED_TRACE(name);
        const ProgramRun run = Conform(
            plugin, {"--quick", "--only",
                     "open,opcodes,hostile-opcodes,rates-and-blocks,suspend-resume,threads,state,realtime"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    }
}

// Host cuts of 1, 7 and random sizes within one announced block size render bit for bit as whole
// blocks do; the announced size itself is held (the engine's internal block follows it).
TEST(KvConform, EveryExampleProjectRendersTheSameForAnyHostCut)
{
    const BoundExamples examples;
    for (const auto& [name, plugin] : examples.Plugins())
    {
        SCOPED_TRACE(name);
        const ProgramRun run = Conform(plugin, {"--only", "block-split"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("PASS block-split"), std::string::npos) << run.output;
    }
}

// One of every module type that makes sound, each on outputs of its own: the outputs that differ name
// the types whose render depends on the host's cuts.
TEST(KvConform, EveryModuleTypeRendersTheSameForAnyHostCut)
{
    RunLoadTimeRegistrations();
    std::vector<std::wstring> channels;
    std::vector<uint8_t> archive = every_module::EveryModuleProject(ModuleRegistry::Instance(), &channels);
    // The registry's sound-making types are in, each on its outputs (a few that must be there, for a
    // registry that lost its types would pass with nothing to render).
    for (const wchar_t* must : {L"1 Pole LP: Output", L"SV Filter: Low Pass", L"ADSR (all fed): Signal Out",
                                L"Midi to CV: Gate", L"Oversampled NOT Gate: Signal Out"})
        EXPECT_NE(std::find(channels.begin(), channels.end(), must), channels.end()) << WStringToUtf8(must);
    ScrambleResourceBytes(archive.data(), archive.size());
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvconform-every-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string plugin = (folder / "every_module.so").string();
    std::string error;
    ASSERT_TRUE(WriteLibraryWithResources(
        KV_PLUGIN_PATH, plugin, {{kProjectResourceType, kProjectResourceId, std::move(archive)}}, &error))
        << error;
    const ProgramRun run = Conform(plugin, {"--only", "block-split"});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::string names;
    for (size_t c = 0; c < channels.size(); ++c)
        names += std::to_string(c) + " " + WStringToUtf8(channels[c]) + "\n";
    EXPECT_EQ(run.exitCode, 0) << run.output << names;
    EXPECT_NE(run.output.find("PASS block-split"), std::string::npos) << run.output << names;
}

TEST(KvConform, EachDeliberateFaultFailsTheCheckThatLooksForIt)
{
    const struct
    {
        const char* fault;
        const char* check;
        const char* detail;
    } cases[] = {
        {"nan", "rates-and-blocks", "NaN, infinity or denormal"},
        {"overrun", "rates-and-blocks", "wrote past its end"},
        {"null-text", "hostile-opcodes", "opcode 45 index 0 value 0 null"},
        {"state", "state", "bank chunk read back differs"},
        {"alloc", "realtime", "heap calls"},
        {"gesture", "rates-and-blocks", "gestures out of balance: 0 audioMasterEndEdit without a begin"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        const ProgramRun run = Conform(KV_FAULTY_PLUGIN_PATH, {"--quick", "--only", c.check}, c.fault);
        if (run.output.find(std::string("SKIP ") + c.check) != std::string::npos)
            continue; // the allocation probe is not in sanitizer builds
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("FAIL ") + c.check), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.detail), std::string::npos) << run.output;
    }
}

// Debian's own plug-ins, which hosts run every day: what a host sends they survive, state they restore
// as far as they are deterministic at all. A synth random by design, a compressor that snaps a
// switch on restore and a reverb whose instances differ from the start pass; null pointers and
// out-of-range arguments are a check of their own, run only when asked for.
TEST(KvConform, DebianPeersPassTheHostHabitsAndOnlyTheHostileCheckFindsFault)
{
    const struct
    {
        const char* plugin;
        const char* stateNote;
    } peers[] = {
        {"/usr/lib/vst/Kars-vst.so", "two fresh instances already sound different"},
        {"/usr/lib/vst/lsp-plugins/compressor-stereo.so", "a value snapped on restore"},
        {"/usr/lib/lxvst/DragonflyRoomReverb-vst.so", "two fresh instances already sound different"},
    };
    for (const auto& peer : peers)
    {
        SCOPED_TRACE(peer.plugin);
        const ProgramRun run = Conform(peer.plugin, {"--quick", "--only", "opcodes,state"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("PASS opcodes"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("PASS state"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(peer.stateNote), std::string::npos) << run.output;
        // Values print so that two different ones never read alike.
        EXPECT_NE(run.output.find("(0x"), std::string::npos) << run.output;
    }
    const ProgramRun hostile = Conform(peers[0].plugin, {"--hostile", "--only", "hostile-opcodes"});
    EXPECT_EQ(hostile.exitCode, 1) << hostile.output;
    EXPECT_NE(hostile.output.find("FAIL hostile-opcodes"), std::string::npos) << hostile.output;
}

TEST(KvConform, TheFaultlessTestPluginPassesAndBadArgumentsAreRefused)
{
    const ProgramRun clean = Conform(KV_FAULTY_PLUGIN_PATH, {"--quick"});
    EXPECT_EQ(clean.exitCode, 0) << clean.output;
    EXPECT_NE(clean.output.find("all checks passed"), std::string::npos) << clean.output;
    // Arguments no host sends are not among the checks run by default.
    const ProgramRun nullText = Conform(KV_FAULTY_PLUGIN_PATH, {"--quick"}, "null-text");
    EXPECT_EQ(nullText.exitCode, 0) << nullText.output;
    EXPECT_EQ(nullText.output.find("hostile-opcodes"), std::string::npos) << nullText.output;

    EXPECT_EQ(Conform(KV_FAULTY_PLUGIN_PATH, {"--only", "no-such-check"}).exitCode, 2);
    const ProgramRun missing = Conform("/nonexistent/plugin.so", {});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("FAIL load"), std::string::npos) << missing.output;
}
} // namespace
