// A SoundFont project bound into the plug-in passes the conformance program's block-split check: the bank
// the panel loads while the graph is built reaches the engine without ending the first notes, so the
// render does not depend on where the host cuts its blocks.

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/Resources.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/SoundfontPlayerProject.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef KV_KVCONFORM_PATH
#error "KV_KVCONFORM_PATH names the built conformance program"
#endif

// Builds a looping SoundFont and a sampler project that points at it, binds the project into a
// copy of the plug-in, and runs the conformance program on that copy in a child process.
// Everything lives in one temporary folder, since the project refers to the font by path and the
// font must still be there while the child runs. The verdict comes from the child's exit status
// and its captured standard output.
extern char** environ;

namespace
{
namespace fs = std::filesystem;

// A one-second sine that loops while the key is held, as bank 0, program 0.
sf2_writer::Bytes LoopedFont()
{
    using namespace sf2_writer;
    Sample s;
    for (int i = 0; i < 44100; ++i)
        s.data.push_back(int16_t(std::lround(12000.0 * std::sin(i * 0.0627))));
    // The step of 0.0627 radians gives a period of about 100 samples, so the 43900-sample loop
    // spans about 438 whole cycles and its seam is nearly smooth.
    s.loopStart = 100;
    s.loopEnd = 44000;
    Font font;
    font.samples = {s};
    // Generator 54 is SoundFont's sampleModes; the value 1 turns looping on, without which the
    // loop points have no effect.
    font.instruments = {{"i", {SampleZone(0, {{54, 1}})}}};
    font.presets = {{"p", 0, 0, {InstrumentZone(0)}}};
    return Build(font);
}

std::vector<uint8_t> PlayerProject(const std::wstring& fontPath)
{
    return SoundfontPlayerProject(fontPath, L"KvSc", L"Sampler");
}
} // namespace

TEST(SoundfontConformance, BlockSplitRendersTheSameForAnyHostCut)
{
    const fs::path folder = fs::temp_directory_path() / ("kvconform-sf-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const sf2_writer::Bytes font = LoopedFont();
    // The temporary stream closes at the end of this statement, so the font is completely written
    // before anything opens it.
    std::ofstream(folder / "loop.sf2", std::ios::binary)
        .write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
    std::vector<uint8_t> archive = PlayerProject(Utf8ToWString((folder / "loop.sf2").string()));
    ScrambleResourceBytes(archive.data(), archive.size());
    const std::string plugin = (folder / "Sampler.so").string();
    std::string error;
    ASSERT_TRUE(WriteLibraryWithResources(
        KV_PLUGIN_PATH, plugin, {{kProjectResourceType, kProjectResourceId, std::move(archive)}}, &error))
        << error;

    std::vector<std::string> args = {KV_KVCONFORM_PATH, plugin, "--only", "block-split"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    // These pointers refer into the strings of env, so env must be complete by now: a later
    // push_back could move them.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const fs::path printed = folder / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    // If the spawn fails, status stays -1, whose low seven bits are all set, so WIFEXITED is false
    // and the test fails.
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(printed);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("PASS"), std::string::npos) << output;
}
