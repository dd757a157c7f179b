// Hosts that make and close instances on several threads at once (a session loaded by worker threads, a
// scanner beside a running session): each thread loads the plug-in file through its entry point and
// opens, plays, shows and closes instances at random. Whatever the instances share in the process (the
// module catalogue and its types' counts, skins, fonts, lookup tables, the timer service's thread) is
// guarded: the thread checker watches these runs.

#include "examples/poly_synth.h"
#include "shell/KnobPanelProject.h"
#include "shell/LocaleModifiersLockHolder.h"
#include "shell/PluginTestSupport.h"
#include "tools/kvhost/PluginHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "support/MappedFiles.h"
#include "support/XvfbDisplay.h"

#if KV_TEST_X11
using HostDisplay = Display;
#else
struct HostDisplay;
#endif

#if defined(KV_KVPACK_PATH) && defined(KV_PLUGIN_PATH)
// Named, so that no helper meets another test file's of the same name in a batch of the unity build.
namespace instance_threads
{
constexpr int32_t kBlock = 256;
constexpr float kRate = 44100.0f;

enum class EditorKind
{
    Headless,
    X11,
};

struct Case
{
    const char* what;
    int threads;
    int copies; // bound copies of the plug-in the threads pick from
    EditorKind editor;
    uint32_t seed;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.what;
}

// The dynamic loader's own lock orders one thread's load of a file (its initialisers) before another
// thread's use of it, and an unload's finalisers before the next load; the thread checker does not see
// that lock, so these hosts take one of their own around each load and unload. Each instance's
// PluginHost loads the file again inside a load held here, which only counts up.
std::mutex g_loader;

struct LoadHold
{
    explicit LoadHold(const std::string& file)
    {
        const std::lock_guard<std::mutex> lock(g_loader);
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~LoadHold()
    {
        const std::lock_guard<std::mutex> lock(g_loader);
        if (handle != nullptr)
            dlclose(handle);
    }
    LoadHold(const LoadHold&) = delete;
    LoadHold& operator=(const LoadHold&) = delete;
    void* handle = nullptr;
};

// One instance a host thread holds: its own load of the file, as a host makes each.
struct Instance
{
    std::unique_ptr<LoadHold> load; // goes after the host
    std::unique_ptr<PluginHost> host;
    bool resumed = false;
    bool editorOpen = false;
    unsigned long window = 0; // the host's window the X11 editor sits in
    int32_t level = -1;       // a host parameter named "Level", raised so that the copy sounds
};

class PluginInstancesThreads : public ::testing::TestWithParam<Case>
{
protected:
    // The poly synth (voices, notes, lookup tables; the default skin the copy carries) and the knob panel
    // (a skin of its project's own), each bound by the resource tool as a user binds a copy.
    static void SetUpTestSuite()
    {
        folder = std::filesystem::temp_directory_path() / ("kv-instances-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        plugin_test::EnsureRegistered();
        const std::vector<uint8_t> projects[] = {PolySynthProject(ModuleRegistry::Instance()),
                                                 knob_panel::KnobProject(true)};
        const char* names[] = {"PolySynth", "Knobs"};
        for (size_t i = 0; i < 2; ++i)
        {
            const std::filesystem::path project = folder / (std::string(names[i]) + ".kv1");
            std::ofstream(project, std::ios::binary)
                .write(reinterpret_cast<const char*>(projects[i].data()),
                       std::streamsize(projects[i].size()));
            const std::filesystem::path copy = folder / (std::string(names[i]) + ".so");
            const std::string bind = std::string("'") + KV_KVPACK_PATH + "' bind '" + KV_PLUGIN_PATH + "' '" +
                                     project.string() + "' '" + copy.string() + "' >/dev/null";
            if (std::system(bind.c_str()) == 0)
                copies.push_back(copy.string());
        }
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        copies.clear();
    }

    static inline std::filesystem::path folder;
    static inline std::vector<std::string> copies;
};

// What one host thread does: a seeded run of loads, plays, editors and closes over its own instances.
class HostThread
{
public:
    HostThread(const Case& c, int index, HostDisplay* dpy)
        : random_(c.seed * 131u + uint32_t(index)), copies_(c.copies), dpy_(dpy)
    {
    }

    void Run(const std::vector<std::string>& files, int steps)
    {
        for (int step = 0; step < steps; ++step)
        {
            const int action = Pick(7);
            if (open_.empty() || (action == 0 && open_.size() < 2))
            {
                Open(files[size_t(Pick(copies_))]);
                continue;
            }
            Instance& instance = open_[size_t(Pick(int(open_.size())))];
            switch (action)
            {
                case 1:
                case 2:
                    Play(instance);
                    break;
                case 3:
                case 4:
                    ToggleEditor(instance);
                    break;
                case 5:
                    instance.host->Dispatch(effMainsChanged, 0, 0);
                    instance.resumed = false;
                    break;
                default:
                    // Also with its editor open or while resumed, as a host removing a plug-in may.
                    Close(instance);
                    break;
            }
        }
        while (!open_.empty())
            Close(open_.back());
    }

    int loads = 0;
    int failedLoads = 0;
    int plays = 0;
    int silentPlays = 0;
    int badSamples = 0;
    int editors = 0;
    int failedEditors = 0;

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    void Open(const std::string& file)
    {
        Instance instance;
        instance.load = std::make_unique<LoadHold>(file);
        try
        {
            instance.host = std::make_unique<PluginHost>(file);
        }
        catch (const std::exception&)
        {
            ++failedLoads;
            return;
        }
        ++loads;
        PluginHost& host = *instance.host;
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
        host.Dispatch(effSetBlockSize, 0, kBlock);
        for (int32_t i = 0; i < host.Effect()->numParams; ++i)
        {
            if (host.Text(effGetParamName, i) == "Level")
                instance.level = i;
        }
        open_.push_back(std::move(instance));
    }

    void Play(Instance& instance)
    {
        PluginHost& host = *instance.host;
        AEffect* effect = host.Effect();
        if (!instance.resumed)
        {
            host.Dispatch(effMainsChanged, 0, 1);
            instance.resumed = true;
        }
        if (instance.level >= 0)
            effect->setParameter(effect, instance.level, 1.0f);
        plugin_test::HostEvents on({plugin_test::MidiEvent(0, 0x90, 60, 100)});
        host.Dispatch(effProcessEvents, 0, 0, on.Get());
        std::vector<std::vector<float>> out(size_t(std::max(effect->numOutputs, 1)),
                                            std::vector<float>(kBlock, 0.0f));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        float peak = 0.0f;
        for (int block = 0; block < 8; ++block)
        {
            effect->processReplacing(effect, nullptr, pointers.data(), kBlock);
            for (float sample : out[0])
            {
                badSamples += std::isfinite(sample) ? 0 : 1;
                peak = std::max(peak, std::fabs(sample));
            }
            if (instance.editorOpen)
                Idle(instance);
        }
        plugin_test::HostEvents off({plugin_test::MidiEvent(0, 0x80, 60, 0)});
        host.Dispatch(effProcessEvents, 0, 0, off.Get());
        ++plays;
        silentPlays += peak > 0.01f ? 0 : 1;
    }

    void ToggleEditor(Instance& instance)
    {
        if (instance.editorOpen)
        {
            Idle(instance);
            instance.host->Dispatch(effEditClose);
            instance.editorOpen = false;
            DestroyWindow(instance);
            return;
        }
        void* parent = nullptr;
#if KV_TEST_X11
        if (dpy_ != nullptr)
        {
            instance.window = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, kPolySynthPanelWidth,
                                                  kPolySynthPanelHeight, 0, 0, 0);
            XMapWindow(dpy_, instance.window);
            XSync(dpy_, False);
            parent = reinterpret_cast<void*>(instance.window);
        }
#endif
        ++editors;
        if (instance.host->Dispatch(effEditOpen, 0, 0, parent) != 1)
        {
            ++failedEditors;
            DestroyWindow(instance);
            return;
        }
        instance.editorOpen = true;
        Idle(instance);
    }

    void Idle(Instance& instance)
    {
#if KV_TEST_X11
        if (dpy_ != nullptr)
            XSync(dpy_, False);
#endif
        instance.host->Dispatch(effEditIdle);
    }

    void DestroyWindow(Instance& instance)
    {
#if KV_TEST_X11
        if (dpy_ != nullptr && instance.window != 0)
        {
            XDestroyWindow(dpy_, instance.window);
            XSync(dpy_, False);
        }
#endif
        instance.window = 0;
    }

    void Close(Instance& instance)
    {
        if (instance.resumed)
            instance.host->Dispatch(effMainsChanged, 0, 0);
        // effClose, then the host's unload of its load of the file.
        instance.host.reset();
        instance.load.reset();
        DestroyWindow(instance);
        const auto at = open_.begin() + (&instance - open_.data());
        open_.erase(at);
    }

    std::mt19937 random_;
    int copies_;
    HostDisplay* dpy_;
    std::vector<Instance> open_;
};
} // namespace instance_threads

using namespace instance_threads;

TEST_P(PluginInstancesThreads, InstancesOpenedPlayedShownAndClosedOnSeveralThreadsShareNothingUnguarded)
{
    const Case& c = GetParam();
    ASSERT_EQ(copies.size(), 2u) << "the resource tool bound the copies";
    std::unique_ptr<XvfbDisplay> server;
    if (c.editor == EditorKind::X11)
    {
#if KV_TEST_X11
        server = std::make_unique<XvfbDisplay>(400);
        if (!server->Ok())
            GTEST_SKIP() << "no X display can be started";
#else
        GTEST_SKIP() << "built without X11";
#endif
    }
    const std::vector<std::string> files(copies.begin(), copies.begin() + c.copies);
    constexpr int kSteps = 14;

    std::vector<std::unique_ptr<HostThread>> hosts;
    std::vector<HostDisplay*> displays;
    for (int t = 0; t < c.threads; ++t)
    {
        HostDisplay* dpy = nullptr;
#if KV_TEST_X11
        if (server != nullptr)
        {
            dpy = XOpenDisplay(nullptr);
            ASSERT_NE(dpy, nullptr);
        }
#endif
        displays.push_back(dpy);
        hosts.push_back(std::make_unique<HostThread>(c, t, dpy));
    }
    std::latch start(c.threads);
    std::vector<std::thread> threads;
    for (auto& host : hosts)
    {
        threads.emplace_back(
            [&, host = host.get()]
            {
                start.arrive_and_wait();
                host->Run(files, kSteps);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
#if KV_TEST_X11
    for (HostDisplay* dpy : displays)
    {
        if (dpy != nullptr)
            XCloseDisplay(dpy);
    }
#endif

    for (size_t t = 0; t < hosts.size(); ++t)
    {
        const HostThread& host = *hosts[t];
        SCOPED_TRACE("host thread " + std::to_string(t));
        EXPECT_GT(host.loads, 0);
        EXPECT_EQ(host.failedLoads, 0) << "every load made an instance";
        EXPECT_EQ(host.badSamples, 0) << "every sample is a number";
        EXPECT_EQ(host.silentPlays, 0)
            << "of " << host.plays << " plays, each held note or raised level sounds";
        EXPECT_EQ(host.failedEditors, 0) << "of " << host.editors << " editors, each opened";
    }
#if !defined(__SANITIZE_THREAD__)
    // Every instance closed, on whichever thread: nothing of the plug-in (no thread, no instance) keeps
    // a copy in the process once the host has let it go. Under the thread checker a copy that has drawn
    // an editor stays mapped even with one host thread (kvreload --editor shows it), so only the other
    // builds look.
    for (const std::string& file : files)
        EXPECT_FALSE(mapped_files::IsMapped(file)) << file;
#endif
}

#if KV_TEST_X11
namespace instance_threads
{
class EditorsOfTwoCopiesThreads : public PluginInstancesThreads
{
};
} // namespace instance_threads

// Two plug-in files in one host process, each opening its editor on a thread of its own, while another
// process of the user holds the lock file: the copies still take turns at Xlib's process-wide locale
// modifiers (the thread checker watches), and neither waits for the other process.
TEST_F(EditorsOfTwoCopiesThreads, OpenWhileAnotherProcessHoldsTheLocaleModifiersLock)
{
    ASSERT_EQ(copies.size(), 2u) << "the resource tool bound the copies";
    XvfbDisplay server(400);
    if (!server.Ok())
        GTEST_SKIP() << "no X display can be started";
    const pid_t holder = HoldLocaleModifiersLockElsewhere();
    if (holder == 0)
        GTEST_SKIP() << "no private folder for the lock file";
    constexpr int kRounds = 3;
    std::latch start(2);
    std::vector<int> opened(2, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < copies.size(); ++i)
    {
        // Each copy is made, shown and closed on its thread, as a host that gives each plug-in one.
        threads.emplace_back(
            [&, i]
            {
                Display* dpy = XOpenDisplay(nullptr);
                const LoadHold load(copies[i]);
                std::unique_ptr<PluginHost> host;
                try
                {
                    host = std::make_unique<PluginHost>(copies[i]);
                    host->Dispatch(effOpen);
                }
                catch (const std::exception&)
                {
                    host.reset();
                }
                start.arrive_and_wait();
                for (int round = 0; round < kRounds && dpy != nullptr && host != nullptr; ++round)
                {
                    const unsigned long parent =
                        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0, 0, 0);
                    XMapWindow(dpy, parent);
                    XSync(dpy, False);
                    if (host->Dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent)) == 1)
                    {
                        ++opened[i];
                        host->Dispatch(effEditIdle);
                        host->Dispatch(effEditClose);
                    }
                    XDestroyWindow(dpy, parent);
                    XSync(dpy, False);
                }
                host.reset();
                if (dpy != nullptr)
                    XCloseDisplay(dpy);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(::waitpid(holder, nullptr, WNOHANG), 0) << "the editors opened while the other process held on";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(opened, std::vector<int>(2, kRounds)) << "every editor of both copies opened";
}
#endif

namespace instance_threads
{
class EditorThreadOfItsOwnThreads : public PluginInstancesThreads
{
};
} // namespace instance_threads

// A host that makes the instance on its GUI thread and keeps a thread of its own for plug-in editors
// (Ardour's): the editor is opened, idled and closed there while the process's service thread runs the
// ticks the GUI thread leaves due. Both touch the document (a tick polls the open file dialogs, a close
// ends them), so they take turns: the thread checker watches.
TEST_F(EditorThreadOfItsOwnThreads, EditorCallsAndServiceTicksTakeTurnsOnTheDocument)
{
    ASSERT_FALSE(copies.empty()) << "the resource tool bound the copy";
    const LoadHold load(copies[0]);
    PluginHost host(copies[0]);
    host.Dispatch(effOpen);
    int opened = 0;
    std::thread editorThread(
        [&]
        {
            for (int round = 0; round < 12; ++round)
            {
                if (host.Dispatch(effEditOpen) == 1)
                {
                    ++opened;
                    host.Dispatch(effEditIdle);
                    // Long enough for the service thread to run the ticks this host leaves due.
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    host.Dispatch(effEditClose);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        });
    editorThread.join();
    EXPECT_EQ(opened, 12);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PluginInstancesThreads,
    ::testing::Values(Case{"one file, two threads, headless editors", 2, 1, EditorKind::Headless, 1},
                      Case{"two copies, three threads, headless editors", 3, 2, EditorKind::Headless, 2},
                      Case{"two copies, two threads, X11 editors", 2, 2, EditorKind::X11, 3}),
    [](const ::testing::TestParamInfo<Case>& info)
    {
        std::string name;
        for (const char* p = info.param.what; *p != 0; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });
#endif
