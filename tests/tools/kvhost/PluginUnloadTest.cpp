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
#include "examples/poly_synth.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"
#include "shell/LoadTimeRegistrations.h"
#include "support/HeapBytes.h"
#include "support/MappedFiles.h"
#include "support/TestSdk3GainType.h"
#include "tools/kvhost/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

// Last: Xlib's macros would clash with the headers above.
#include "support/XvfbDisplay.h"

#if !defined(KV_TEST_SDK2_MODULE_PATH) || !defined(KV_TEST_SDK3_MODULE_PATH)
#error "the module libraries of tests/hosting/plugins are needed"
#endif
#if !defined(KV_KVRELOAD_PATH) || !defined(KV_DEFAULT_SKIN_FOLDER)
#error "the reloading host and the default skin are needed"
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

// Plays one block through a host's calls and answers whether the library's module was heard: the
// tone's peak times the module's gain.
bool PlaysTheLibrary(const std::string& plugin, float gain)
{
    PluginHost host(plugin);
    AEffect* effect = host.Effect();
    host.Dispatch(effOpen);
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
        if (mapped_files::IsMapped(plugin))
        {
            std::_Exit(20 + load);
        }
        if (mapped_files::IsMapped(library))
        {
            std::_Exit(30 + load);
        }
    }
    std::exit(0);
}

// No display for the processes started meanwhile, whatever the developer's session has.
class NoDisplay
{
public:
    NoDisplay()
    {
        if (const char* display = std::getenv("DISPLAY"))
        {
            kept_ = display;
        }
        ::unsetenv("DISPLAY");
    }
    ~NoDisplay()
    {
        if (kept_)
        {
            ::setenv("DISPLAY", kept_->c_str(), 1);
        }
    }
    NoDisplay(const NoDisplay&) = delete;
    NoDisplay& operator=(const NoDisplay&) = delete;

private:
    std::optional<std::string> kept_;
};

#if KV_TEST_X11
// A display of our own with a mapped window, as a host gives the editor its window.
class HostWindowDisplay
{
public:
    HostWindowDisplay()
    {
        if (!server_.Ok())
        {
            return;
        }
        dpy_ = XOpenDisplay(nullptr);
        if (dpy_ == nullptr)
        {
            return;
        }
        window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 640, 300, 0, 0, 0);
        XMapWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    ~HostWindowDisplay()
    {
        if (dpy_ != nullptr)
        {
            if (window_ != 0)
            {
                XDestroyWindow(dpy_, window_);
            }
            XCloseDisplay(dpy_);
        }
    }
    HostWindowDisplay(const HostWindowDisplay&) = delete;
    HostWindowDisplay& operator=(const HostWindowDisplay&) = delete;

    bool Ok() const { return window_ != 0; }
    std::string WindowId() const { return std::to_string(window_); }

private:
    XvfbDisplay server_;
    Display* dpy_ = nullptr;
    XWindowId window_ = 0;
};
#endif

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

// A host that scans plug-ins or reloads one project after another: kvreload, which links none of the
// plug-in's libraries, loads the plug-in again and again (dlopen, effOpen, one block, effClose,
// dlclose) and tells how many heap bytes each load leaves behind: the median of the slopes between every
// two loads after a warm-up. A library unloaded with the plug-in leaves a new copy of what it set up at
// load with each load (12 KB a load, when they all went); kept in the process, it sets up once. The
// figure does not move with the machine's load: kvreload counts without the malloc threads' own caches
// and only once the libraries' worker threads sleep, so it sees what is held, not work in flight.
TEST_F(PluginUnload, LoadingAgainAndAgainInAHostOfItsOwnLeavesNothingBehindPerLoad)
{
    RunLoadTimeRegistrations();
    const auto folder = scratch.path / "poly";
    std::filesystem::create_directories(folder);
    // The skin beside the copy, as a user installs it: the panel's images and texts are drawn.
    std::filesystem::copy(KV_DEFAULT_SKIN_FOLDER, folder / "default",
                          std::filesystem::copy_options::recursive);
    const std::string poly = (folder / "PolySynth.so").string();
    ASSERT_TRUE(WritePluginWithProject(PolySynthProject(ModuleRegistry::Instance()), poly));
    const std::string library = WritePlugin(kKinds[0]);

    enum class Editor
    {
        Off,
        Headless,
        X11Window
    };
    struct Case
    {
        const char* label;
        const std::string& plugin;
        Editor editor;
        // After the warm-up: enough that a one-off step (a cache filled once) moves few of the slopes;
        // each load costs 15-80 ms.
        const char* loads;
    };
    // An editor's load does all that a load without one does; the small project keeps that road cheap.
    const Case cases[] = {
        {"a project with a module library, no editor", library, Editor::Off, "12"},
        {"the poly synth, its editor opened without a window", poly, Editor::Headless, "12"},
        {"the poly synth, its editor opened in a host's X11 window", poly, Editor::X11Window, "12"},
    };
    // Under a sanitizer its allocator keeps the heap's books; a few loads show the road still works.
    const bool sanitized = heap_bytes::UnderSanitizer();
    constexpr double kBytesPerLoad = 1024.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments = {
            c.plugin, "--quiet", "--loads", sanitized ? "2" : c.loads, "--warm-up", sanitized ? "1" : "3"};
        std::optional<NoDisplay> noDisplay;
#if KV_TEST_X11
        std::optional<HostWindowDisplay> display;
#endif
        if (c.editor == Editor::X11Window)
        {
#if KV_TEST_X11
            display.emplace();
            if (!display->Ok())
#endif
            {
                std::printf("no X display could be started: %s left out\n", c.label);
                continue;
            }
#if KV_TEST_X11
            arguments.insert(arguments.end(), {"--parent", display->WindowId()});
#endif
        }
        else
        {
            noDisplay.emplace();
            if (c.editor == Editor::Headless)
            {
                arguments.push_back("--editor");
            }
        }
        int status = -1;
        const std::string printed =
            RunProgram(KV_KVRELOAD_PATH, arguments, scratch.path / "reload.txt", status, true);
        // 3: the plug-in was still mapped after its last unload.
        ASSERT_TRUE(ExitedCleanly(status)) << "status " << status << "\n" << printed;
        const std::string key = "bytes per load: ";
        const size_t at = printed.find(key);
        ASSERT_NE(at, std::string::npos) << printed;
        const double perLoad = std::strtod(printed.c_str() + at + key.size(), nullptr);
        std::printf("%s: %.1f bytes per load\n", c.label, perLoad);
        if (!sanitized)
        {
            EXPECT_LT(perLoad, kBytesPerLoad) << printed;
        }
    }
}
