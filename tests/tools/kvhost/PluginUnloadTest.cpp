// A host's whole life with the plug-in: load, play a project that carries a module library, close,
// unload, load again, exit. Each run is a process of its own, so that what the plug-in leaves behind
// at unload and at exit is seen.

#include "PlayTestSupport.h"

#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info_Plugin.h"
#include "core/Datatype.h"
#include "document/imbedded_file.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/HeapBytes.h"
#include "support/TestSdk3GainType.h"
#include "tools/kvhost/PluginHost.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#if !defined(KV_TEST_SDK2_MODULE_PATH) || !defined(KV_TEST_SDK3_MODULE_PATH)
#error "the module libraries of tests/hosting/plugins are needed"
#endif

using namespace play_test;

namespace
{
struct LibraryKind
{
    const char* label;
    const char* library;  // the built test library
    const wchar_t* file;  // its name in the project
    const wchar_t* id;    // the module type it brings
    const wchar_t* input; // its pins
    const wchar_t* output;
    float gain; // what it does to the tone
    bool sdk3;
};

const LibraryKind kKinds[] = {
    {"older form with makeModule", KV_TEST_SDK2_MODULE_PATH, L"TestGain2.kvp", L"KvTestSdk2Gain",
     L"Signal In", L"Signal Out", 2.0f, false},
    {"older form with main only", KV_TEST_SDK2_MAIN_MODULE_PATH, L"TestMainGain.kvp", L"KvTestSdk2MainGain",
     L"Signal In", L"Signal Out", 2.0f, false},
    {"older form with makeModule only", KV_TEST_SDK2_BARE_MODULE_PATH, L"TestBare.kvp", L"KvTestSdk2Bare",
     L"Signal In", L"Signal Out", 3.0f, false},
    {"built on the module SDK", KV_TEST_SDK3_MODULE_PATH, L"TestGain.kvm", L"KvTestSdk3Gain", L"Signal In",
     L"Signal Out", 2.0f, true},
};

// The type as the catalogue of this process knows it while the project is written: an SDK3 type from
// the description a project carries, an older one from its library.
Module_Info* DescribeType(const LibraryKind& kind, const std::vector<uint8_t>& library,
                          const std::filesystem::path& folder)
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    if (Module_Info* known = registry.Find(kind.id))
    {
        return known;
    }
    if (kind.sdk3)
    {
        return DescribeTestSdk3GainType(WStringToUtf8(kind.id), kind.file);
    }
    SetModuleDataFolder(Utf8ToWString(folder.string()));
    const std::wstring written =
        imbedded_file(kind.file, library).WriteToFolder(ModuleDataFolder(), int64_t(std::time(nullptr)));
    registry.RegisterPluginFile(L"", kind.file, written);
    SetModuleDataFolder(L"");
    return registry.Find(kind.id);
}

// Tone -> the library's module -> out, the library embedded in the project.
std::vector<uint8_t> LibraryProject(const LibraryKind& kind, const std::filesystem::path& scratch)
{
    RunLoadTimeRegistrations();
    std::vector<uint8_t> library;
    EXPECT_TRUE(ReadFileBytes(Utf8ToWString(kind.library), 64 << 20, library));
    std::filesystem::create_directories(scratch);
    Module_Info* type = DescribeType(kind, library, scratch);
    EXPECT_NE(type, nullptr) << kind.label;
    std::vector<uint8_t> bytes;
    {
        ProjectWriter writer(ModuleRegistry::Instance());
        writer.GetHeader().uniqueIdText = L"KvUl";
        auto* top = writer.AddContainer(writer.Root(), L"Unload");
        auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
        auto* module = writer.AddModule(top, kind.id, L"Library");
        auto* io = writer.AddModule(top, L"IO Mod", L"IO");
        auto [outer, inner] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
        (void)outer;
        if (kind.gain == 2.0f)
        {
            writer.SetPlugDefault(writer.PlugNamed(module, L"Gain"), L"2");
        }
        writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(module, kind.input));
        writer.Connect(writer.PlugNamed(module, kind.output), inner);
        writer.AddEmbeddedFile(std::wstring(L"C:\\Modules\\") + kind.file, std::move(library));
        bytes = writer.Write();
    }
    return bytes;
}

bool IsMapped(const std::filesystem::path& file)
{
    std::ifstream maps("/proc/self/maps");
    const std::string name = std::filesystem::weakly_canonical(file).string();
    std::string line;
    while (std::getline(maps, line))
    {
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
        {
            return true;
        }
    }
    return false;
}

// Plays one block through a host's calls and answers whether the library's module was heard: the
// tone's peak times the module's gain. With `editor`, the editor is opened first (headless, as a host
// without a window opens it), idled and closed again before the plug-in goes.
bool PlaysTheLibrary(const std::string& plugin, float gain, bool editor = false)
{
    PluginHost host(plugin);
    AEffect* effect = host.Effect();
    host.Dispatch(effOpen);
    if (editor)
    {
        if (host.Dispatch(effEditOpen, 0, 0, nullptr) != 1)
        {
            return false;
        }
        host.Dispatch(effEditIdle);
        host.Dispatch(effEditClose);
    }
    host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    host.Dispatch(effSetBlockSize, 0, 512);
    host.Dispatch(effMainsChanged, 0, 1);
    std::vector<float> out(512, 0.0f);
    float* outputs[] = {out.data()};
    effect->processReplacing(effect, nullptr, outputs, 512);
    host.Dispatch(effMainsChanged, 0, 0);
    float peak = 0.0f;
    for (float sample : out)
    {
        peak = std::max(peak, std::fabs(sample));
    }
    // The tone peaks at 0.5 within a 1 kHz period.
    return std::fabs(peak - 0.5f * gain) < 0.01f;
}

// A host process: load, play, close, unload, twice over, then exit. The exit code says what failed.
[[noreturn]] void HostLifeThenExit(const std::string& plugin, const std::filesystem::path& library)
{
    for (int load = 0; load < 2; ++load)
    {
        if (!PlaysTheLibrary(plugin, 2.0f))
        {
            std::_Exit(10 + load);
        }
        if (IsMapped(plugin))
        {
            std::_Exit(20 + load);
        }
        if (IsMapped(library))
        {
            std::_Exit(30 + load);
        }
    }
    std::exit(0);
}

// A host that scans or reloads plug-ins: load, play, close and unload, again and again. Every copy of the
// library must take what it allocated with it. Under a sanitizer the leak check at exit finds any record
// a copy left behind, however small; the plain build can only count the heap, which the C library's own
// records of loaded libraries also grow, so it catches what a copy keeps of its engine or project. The
// exit code says what failed.
[[noreturn]] void ReloadsThenExit(const std::string& plugin, bool editor)
{
    // One arena, so that the heap's count does not depend on which arena each load's threads took.
    ::mallopt(M_ARENA_MAX, 1);
    // The first rounds fill what the process keeps for any library (the loader's own tables).
    for (int round = 0; round < 4; ++round)
    {
        if (!PlaysTheLibrary(plugin, 2.0f, editor))
        {
            std::_Exit(10);
        }
    }
    const int64_t before = heap_bytes::HeapBytes();
    const int rounds = heap_bytes::UnderSanitizer() ? 4 : 40;
    for (int round = 0; round < rounds; ++round)
    {
        if (!PlaysTheLibrary(plugin, 2.0f, editor))
        {
            std::_Exit(11);
        }
    }
    const int64_t grown = heap_bytes::HeapBytes() - before;
    // The C library's records of loaded libraries, threads and exit handlers grow by up to about fifteen
    // kilobytes over these rounds, more on a busy machine: only what passes two kilobytes a load shows.
    constexpr int64_t kLoaderSlack = 96 * 1024;
    if (!heap_bytes::UnderSanitizer() && grown > kLoaderSlack)
    {
        std::fprintf(stderr, "the heap grew by %lld bytes over %d loads\n", static_cast<long long>(grown),
                     rounds);
        std::exit(1);
    }
    std::exit(0);
}

class PluginUnload : public ::testing::Test
{
protected:
    PluginUnload() : scratch("kv_unload_") {}

    std::string WritePlugin(const LibraryKind& kind)
    {
        const std::string plugin = (scratch.path / "Unload.so").string();
        EXPECT_TRUE(WritePluginWithProject(LibraryProject(kind, scratch.path / "writer"), plugin));
        return plugin;
    }

    PlayFolder scratch;
};
} // namespace

TEST_F(PluginUnload, TheHostExitsCleanlyAfterAProjectWithAModuleLibraryOfEachKind)
{
    for (const LibraryKind& kind : kKinds)
    {
        SCOPED_TRACE(kind.label);
        const std::string plugin = WritePlugin(kind);
        const auto wav = scratch.path / "out.wav";
        int status = -1;
        const std::string printed =
            RunHost({plugin, "-o", wav.string(), "--seconds", "0.05"}, scratch.path / "stdout.txt", status);
        EXPECT_TRUE(ExitedCleanly(status)) << "status " << status << "\n" << printed;
        const auto channels = ReadFloatWav(wav);
        ASSERT_EQ(channels.size(), 1u);
        float peak = 0.0f;
        for (float sample : channels[0])
        {
            peak = std::max(peak, std::fabs(sample));
        }
        EXPECT_NEAR(peak, 0.5f * kind.gain, 0.01f) << "the library's module played";
        std::filesystem::remove_all(scratch.path / "Unload");
    }
}

TEST_F(PluginUnload, AfterTheLastCloseTheLibrariesLeaveTheProcessAndASecondLoadPlaysAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const LibraryKind& kind = kKinds[0];
    const std::string plugin = WritePlugin(kind);
    // Where the plug-in writes the embedded library: the folder named after the plug-in file.
    const auto library = scratch.path / "Unload" / kind.file;
    // The child runs as a spawned host does: leaks of libraries it unloaded have no module to name.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string kept = asan != nullptr ? asan : "";
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    EXPECT_EXIT(HostLifeThenExit(plugin, library), ::testing::ExitedWithCode(0), "");
    if (asan != nullptr)
    {
        ::setenv("ASAN_OPTIONS", kept.c_str(), 1);
    }
    else
    {
        ::unsetenv("ASAN_OPTIONS");
    }
}

TEST_F(PluginUnload, LoadingAndUnloadingAgainAndAgainLeavesTheHeapWhereItWas)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string plugin = WritePlugin(kKinds[0]);
    EXPECT_EXIT(ReloadsThenExit(plugin, false), ::testing::ExitedWithCode(0), "");
}

// The same with the editor opened and closed before each unload: what the editor made (its fonts, its
// windows' records) goes with the plug-in.
TEST_F(PluginUnload, OpeningTheEditorBeforeEachUnloadLeavesTheHeapWhereItWas)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string plugin = WritePlugin(kKinds[0]);
    EXPECT_EXIT(ReloadsThenExit(plugin, true), ::testing::ExitedWithCode(0), "");
}
