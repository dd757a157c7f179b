// Guests brought up by a project in the bound plug-in, as a host loads it: the module asks whether the
// guest sends MIDI and leaves "MIDI Out" unused when it does not, a new module's signal plugs carry the
// guest's pin names, a guest that asks for idle gets its idle calls with its editor closed, and a
// program copy leaves the guest on the program it was on.

#include "HostingTestSupport.h"
#include "catalogue/IPlug.h"
#include "document/CContainer.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/EmbeddedFiles.h"
#include "shell/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace plugin_test;

namespace
{
namespace fs = std::filesystem;

const fs::path kProbeLibrary = KV_PROBE_VST_PLUGIN_PATH;
const fs::path kAmsynthLibrary = "/usr/lib/vst/amsynth_vst.so";

// amsynth loses objects it allocates when its entry point is called (41 of them, every load): that
// guest's own leak is left out of the sanitized build's report by loading it with the leak checker off.
class GuestLeaksIgnored
{
public:
    explicit GuestLeaksIgnored(const fs::path& library) : on(library == kAmsynthLibrary)
    {
#if defined(__SANITIZE_ADDRESS__)
        if (on)
            __lsan_disable();
#endif
    }
    ~GuestLeaksIgnored()
    {
#if defined(__SANITIZE_ADDRESS__)
        if (on)
            __lsan_enable();
#endif
    }
    GuestLeaksIgnored(const GuestLeaksIgnored&) = delete;
    GuestLeaksIgnored& operator=(const GuestLeaksIgnored&) = delete;

private:
    bool on;
};

// The guest's output feeds the top container's audio output.
std::vector<uint8_t> StartupProject(const std::wstring& fileName)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvGs";
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto* guest = writer.AddModule(top, L"VST Plugin", L"Guest");
    writer.HostedPlugin(guest).fileName = fileName;
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out");
    writer.Connect(writer.PlugNamed(guest, L"Signal Out"), out.second);
    return writer.Write();
}

// A plug-in file carrying the project, started with a copy of the guest's library in its data folder.
// `prepare` sees the copy before the plug-in starts; for the probe, the copy is opened first so that its
// settings can be given.
class StartedGuest
{
public:
    explicit StartedGuest(const fs::path& library, const std::function<void(ProbeSettings&)>& prepare = {})
        : file(StartupProject(library.filename().wstring()))
    {
        MessageBoxSink::Clear();
        data = fs::path(DefaultFolderFor(fs::path(file.Path()).wstring()));
        fs::create_directories(data);
        copy = data / library.filename();
        fs::copy_file(library, copy);
        if (prepare)
        {
            probe = ::dlopen(copy.c_str(), RTLD_NOW);
            auto settings =
                probe ? reinterpret_cast<ProbeSettingsFunction>(::dlsym(probe, "ProbeVstSettings")) : nullptr;
            if (settings == nullptr)
            {
                ADD_FAILURE() << "no probe settings in " << copy;
                return;
            }
            prepare(*settings());
        }
        {
            GuestLeaksIgnored ignored(library);
            plugin = std::make_unique<PluginUnderTest>(file);
        }
        if (plugin->Get() == nullptr)
        {
            return;
        }
        top = plugin->Get()->App().Document()->GetTopContainer();
        if (top == nullptr)
        {
            return;
        }
        for (CDocOb* child : top->GetChildren())
        {
            module = module ? module : dynamic_cast<Ctl_VST_Plugin*>(child);
        }
    }
    ~StartedGuest()
    {
        plugin.reset();
        if (probe != nullptr)
        {
            ::dlclose(probe);
        }
    }

    ProbeReport* Report() const { return OpenProbeReport(copy.wstring()); }

    BoundFile file;
    fs::path data;
    fs::path copy;
    void* probe = nullptr;
    std::unique_ptr<PluginUnderTest> plugin;
    CContainer* top = nullptr;
    Ctl_VST_Plugin* module = nullptr;
};

// The names of a module's plugs of one pin, in order.
std::vector<std::wstring> PinPlugNames(CUG& module, int32_t pinId)
{
    std::vector<std::wstring> names;
    for (IPlug* plug : module.GetPlugs())
    {
        if (plug->GetPinId() == pinId)
        {
            names.push_back(plug->GetName());
        }
    }
    return names;
}

// What the guest, hosted on its own, answers: whether it sends MIDI, and its pin names as the module
// shows them.
struct GuestAnswers
{
    bool sendsMidi = false;
    std::vector<std::wstring> inputs;
    std::vector<std::wstring> outputs;
};
GuestAnswers AskGuestDirectly(const fs::path& library)
{
    TestPluginHost host;
    VstPluginLoader loader(&host);
    GuestAnswers answers;
    {
        GuestLeaksIgnored ignored(library);
        EXPECT_EQ(loader.Load(library.wstring()), 0);
    }
    answers.sendsMidi = loader.CanDo(L"sendVstMidiEvent");
    for (int32_t i = 0; i < loader.NumInputs(); ++i)
    {
        const std::wstring label = loader.GetPinLabel(true, i);
        answers.inputs.push_back(label.empty() ? L"Input" : label);
    }
    for (int32_t i = 0; i < loader.NumOutputs(); ++i)
    {
        const std::wstring label = loader.GetPinLabel(false, i);
        answers.outputs.push_back(label.empty() ? L"Output" : label);
    }
    return answers;
}
} // namespace

TEST(GuestStartupProject, MidiOutIsLeftUnusedUnlessTheGuestSaysItSendsMidi)
{
    struct Case
    {
        const char* what;
        fs::path library;
        bool probeDenies;
    };
    const Case cases[] = {
        {"the probe, which sends", kProbeLibrary, false},
        {"the probe, saying it does not", kProbeLibrary, true},
        {"a Debian effect", "/usr/lib/vst/MaFreeverb-vst.so", false},
        {"a Debian synth", kAmsynthLibrary, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool isProbe = c.library == kProbeLibrary;
        std::function<void(ProbeSettings&)> prepare;
        if (isProbe)
        {
            prepare = [&c](ProbeSettings& settings) { settings.deniesMidiOut = c.probeDenies ? 1 : 0; };
        }
        const bool sends = isProbe ? !c.probeDenies : AskGuestDirectly(c.library).sendsMidi;
        StartedGuest guest(c.library, prepare);
        ASSERT_NE(guest.module, nullptr);
        ASSERT_TRUE(guest.module->PluginLoader().IsLoaded());
        IPlug* midiOut = guest.module->FindPlugByName(L"MIDI Out");
        ASSERT_NE(midiOut, nullptr);
        EXPECT_EQ(midiOut->IsHidden(), !sends);
        if (isProbe)
        {
            ProbeReport* report = guest.Report();
            ASSERT_NE(report, nullptr);
            EXPECT_GE(report->canDoCalls, 1);
            EXPECT_STREQ(report->lastCanDo, "sendVstMidiEvent");
        }
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
}

TEST(GuestStartupProject, ANewModulesSignalPlugsCarryTheGuestsPinNames)
{
    for (const fs::path& library : {kProbeLibrary, fs::path("/usr/lib/vst/MaFreeverb-vst.so"),
                                    fs::path("/usr/lib/vst/3BandSplitter-vst.so")})
    {
        SCOPED_TRACE(library.string());
        const GuestAnswers direct = AskGuestDirectly(library);
        StartedGuest guest(library, library == kProbeLibrary ? [](ProbeSettings&) {}
                                                             : std::function<void(ProbeSettings&)>{});
        ASSERT_NE(guest.module, nullptr);
        // A module the user adds beside the loaded one, given the same guest.
        auto* fresh =
            dynamic_cast<Ctl_VST_Plugin*>(ModuleRegistry::Instance().CreateDocumentObject(L"VST Plugin"));
        ASSERT_NE(fresh, nullptr);
        fresh->SetParent(guest.top);
        ASSERT_TRUE(fresh->FindAndLoadPlugin(library.filename().wstring()));
        fresh->Initialise(false);
        guest.top->AddChild(fresh);
        EXPECT_EQ(PinPlugNames(*fresh, ug_vst_plugin::kSignalIn), direct.inputs);
        EXPECT_EQ(PinPlugNames(*fresh, ug_vst_plugin::kSignalOut), direct.outputs);
    }
}

TEST(GuestStartupProject, AGuestThatAsksForIdleGetsItWithItsEditorClosed)
{
    // The host opcode for idle now (3) and for idle from now on (14), asked when the project opens the
    // guest (before the module is in the document), when the guest is resumed, or from its processing.
    enum When
    {
        kProcessing,
        kOpened,
        kResumed
    };
    const struct
    {
        const char* what;
        int32_t opcode;
        When when;
    } cases[] = {
        {"idle now, from processing", 3, kProcessing},
        {"idle from now on, from processing", 14, kProcessing},
        {"idle from now on, when opened", 14, kOpened},
        {"idle from now on, when resumed", 14, kResumed},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        StartedGuest guest(kProbeLibrary,
                           [&c](ProbeSettings& settings)
                           {
                               settings.askIdleWhenOpened = c.when == kOpened ? c.opcode : 0;
                               settings.askIdleWhenResumed = c.when == kResumed ? c.opcode : 0;
                           });
        ASSERT_NE(guest.module, nullptr);
        ProbeReport* report = guest.Report();
        ASSERT_NE(report, nullptr);
        KvVst& plugin = *guest.plugin->Get();
        plugin.setSampleRate(44100.0f);
        plugin.setBlockSize(64);
        plugin.resume();
        guest.plugin->Block(64);
        plugin.App().OnTimer();
        if (c.when == kProcessing)
        {
            EXPECT_EQ(report->idleCalls, 0) << "nothing asked yet";
            report->askIdle = c.opcode;
            guest.plugin->Block(64);
            EXPECT_EQ(report->askIdle, 0) << "the probe asked";
        }
        for (int i = 0; i < 3; ++i)
        {
            plugin.App().OnTimer();
        }
        const auto& clients = plugin.App().IdleClients();
        EXPECT_NE(std::find(clients.begin(), clients.end(), static_cast<IdleClient*>(guest.module)),
                  clients.end())
            << "the module is on the application's idle list";
        EXPECT_FALSE(guest.module->PluginLoader().EditorOpen());
        EXPECT_EQ(report->editorIdleCalls, 0);
        if (c.opcode == 14)
        {
            EXPECT_GE(report->idleCalls, 3) << "an idle call at every tick";
        }
        EXPECT_EQ(report->idleCallsInsideHostCall, 0) << "never while the guest waits for our answer";
        plugin.suspend();
    }
}

TEST(GuestStartupProject, AProgramCopyABankLoadAndADisplayUpdateLeaveTheGuestOnItsProgram)
{
    // amsynth names its programs only when each is selected in turn, and keeps its own names and values
    // of every program.
    StartedGuest guest(kAmsynthLibrary);
    ASSERT_NE(guest.module, nullptr);
    Ctl_VST_Plugin& module = *guest.module;
    ASSERT_TRUE(module.PluginLoader().IsLoaded());
    ASSERT_GT(module.GetProgramCount(), 8);
    // A bank in the parameter form, as the module writes and reads it for a guest without chunks.
    const std::wstring bank = (guest.data.parent_path() / "amsynth.fxb").wstring();
    module.SaveFxParamsFile(false, bank);
    const struct
    {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"a copy", [&] { module.CopyPrograms(5, 6); }},
        {"a bank load", [&] { module.LoadFxParamsFile(false, bank); }},
        {"a display update",
         [&]
         {
             VstPluginLoader::HostCallback(module.PluginLoader().Effect(), audioMasterUpdateDisplay, 0, 0,
                                           nullptr, 0.0f);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        module.SetCurrentProgram(3);
        const std::wstring name = module.GetProgramName();
        std::vector<float> values;
        for (int32_t i = 0; i < module.ParameterCount(); ++i)
        {
            values.push_back(module.PluginLoader().GetParameter(i));
        }
        ASSERT_FALSE(values.empty());
        c.run();
        EXPECT_EQ(module.GetCurrentProgram(), 3);
        EXPECT_EQ(module.GetProgramName(), name);
        for (int32_t i = 0; i < module.ParameterCount(); ++i)
        {
            EXPECT_NEAR(module.PluginLoader().GetParameter(i), values[size_t(i)], 1e-6f) << "parameter " << i;
        }
    }
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}
