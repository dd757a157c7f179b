// A hosted guest that asks for a display update (and reports a parameter change) from its processing,
// in the bound plug-in as a host loads it: the module reads the guest's program names again and sends
// its panel values at the next tick of the GUI timer, with the editor open or closed, and never calls
// into the guest for it from the audio thread.

#include "HostingTestSupport.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "presets/IGuiHostParameter.h"
#include "shell/EmbeddedFiles.h"
#include "shell/HandTick.h"
#include "shell/PluginTestSupport.h"
#include "shell/TimerService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
namespace fs = std::filesystem;

// Builds the project in memory: a container holding an IO module and the hosting module, whose
// Signal Out is wired to the container's audio output, so the guest takes part in processing.
std::vector<uint8_t> ProbeProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvGd";
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto* guest = writer.AddModule(top, L"VST Plugin", L"Guest");
    writer.SetPanelRect(guest, 10, 10, 210, 110);
    // A bare file name, with no folder: SetUp places a copy of the probe under this name in the
    // plug-in's data folder.
    writer.HostedPlugin(guest).fileName = L"Probe.so";
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out");
    writer.Connect(writer.PlugNamed(guest, L"Signal Out"), out.second);
    return writer.Write();
}

// Notes which handle and field were reported and drops the value; the tests ask only whether a
// report came.
struct RecordingClient : IGuiHostClient
{
    void OnParameterChanged(int32_t handle, int32_t field, int32_t, const void*, int32_t) override
    {
        heard.emplace_back(handle, field);
    }
    bool Heard(int32_t handle, int32_t field) const
    {
        return std::find(heard.begin(), heard.end(), std::make_pair(handle, field)) != heard.end();
    }
    std::vector<std::pair<int32_t, int32_t>> heard;
};

// The parameter says whether the editor is open. Everything else is the same in both runs.
class GuestDisplayUpdate : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // A timer client left by an earlier test would be ticked along with this plug-in's own.
        ASSERT_EQ(TimerService::Instance().ClientCount(), 0u);
        // From here on ticks happen only through TickByHand, so a test can look at the state
        // between the request and the tick that serves it.
        FreezeGuiTimer();
        MessageBoxSink::Clear();
        file = std::make_unique<BoundFile>(ProbeProject());
        data = fs::path(DefaultFolderFor(fs::path(file->Path()).wstring()));
        fs::create_directories(data);
        // The guest has to be in the data folder before the plug-in is created below, since the
        // module is expected to have it loaded right afterwards.
        fs::copy_file(fs::path(KV_PROBE_VST_PLUGIN_PATH), data / "Probe.so");
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        CContainer* top = (*plugin)->App().Document()->GetTopContainer();
        ASSERT_NE(top, nullptr);
        // Keeps the first hosting module found; later children do not replace it.
        for (CDocOb* child : top->GetChildren())
            module = module ? module : dynamic_cast<Ctl_VST_Plugin*>(child);
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(module->PluginLoader().IsLoaded());
        report = OpenProbeReport((data / "Probe.so").wstring());
        ASSERT_NE(report, nullptr);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 64, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        // One block and one tick use up what loading left pending, so the test starts from a quiet
        // state.
        AudioBlock();
        ASSERT_TRUE(TickByHand());
    }

    void TearDown() override
    {
        // The fixture is torn down even when an assertion ended SetUp early, so module and effect
        // may still be null. The client is removed while the module still exists, because
        // resetting plugin ends both.
        if (module != nullptr)
            module->RemoveClient(&client);
        if (effect != nullptr)
        {
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        }
        plugin.reset();
        file.reset();
        ThawGuiTimer();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }

    // One block on a thread of the host's audio side.
    void AudioBlock()
    {
        // Joined at once, so the block never overlaps the test's own thread. What matters is that
        // the calls come from a different thread, which lets the probe's report tell audio calls
        // from others.
        std::thread audio([&] { plugin->Block(64); });
        audio.join();
    }

    std::unique_ptr<BoundFile> file;
    fs::path data;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    Ctl_VST_Plugin* module = nullptr;
    ProbeReport* report = nullptr;
    RecordingClient client;
};
} // namespace

TEST_P(GuestDisplayUpdate, IsCarriedOutAtTheNextTickAndNeverOnTheAudioThread)
{
    const bool editorOpen = GetParam();
    if (editorOpen)
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0.0f), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f);
    }
    module->AddClient(&client);
    // Read after the editor has been opened, so name reads caused by opening do not count as an
    // answer to the request.
    const int32_t namesBefore = report->nameReads;
    ASSERT_EQ(module->GetProgramNameIndexed(0), L"");

    // The report is shared with the guest: the test writes the new name and the talk switch here,
    // and the guest picks them up.
    std::strcpy(report->programName, "Renamed");
    report->talkFromProcess = 1;
    for (int i = 0; i < 3; ++i) // asked in every block
        AudioBlock();
    // Switched off before the tick, so what the tick does stems from the three blocks already
    // processed.
    report->talkFromProcess = 0;
    EXPECT_GE(report->callCount, 4);
    EXPECT_EQ(report->nameReads, namesBefore) << "nothing is read while the guest processes";
    EXPECT_TRUE(client.heard.empty()) << "nothing of the panel runs on the audio thread";

    ASSERT_TRUE(TickByHand());
    EXPECT_GT(report->nameReads, namesBefore);
    EXPECT_EQ(module->GetProgramNameIndexed(0), L"Renamed") << "the names were read again";
    EXPECT_TRUE(client.Heard(Ctl_VST_Plugin::kHostPinFirst + 1, FT_VALUE));
    EXPECT_TRUE(client.Heard(Ctl_VST_Plugin::kHostPinFirst + 2, FT_VALUE));
    // A display update covers the whole panel, so each parameter must be sent, not only the one
    // the guest changed.
    for (int32_t index = 0; index < module->ParameterCount(); ++index)
        EXPECT_TRUE(client.Heard(index, FT_VALUE)) << "parameter " << index;
    EXPECT_TRUE(client.Heard(1, FT_NORMALIZED)) << "the value the guest reported while processing";
    EXPECT_EQ(report->dispatchesOnAudioThread, 0)
        << "opcode " << report->lastOpcodeOnAudioThread << " was called on the audio thread";

    // Carried out once, however many blocks asked.
    client.heard.clear();
    // Three blocks asked but one tick answered, so a second tick without a new request must read
    // no names and send nothing.
    const int32_t namesAfter = report->nameReads;
    ASSERT_TRUE(TickByHand());
    EXPECT_TRUE(client.heard.empty());
    EXPECT_EQ(report->nameReads, namesAfter);

    // A later request is carried out again.
    std::strcpy(report->programName, "Again");
    report->talkFromProcess = 1;
    AudioBlock();
    report->talkFromProcess = 0;
    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(module->GetProgramNameIndexed(0), L"Again");
    EXPECT_EQ(report->dispatchesOnAudioThread, 0);
}

// The name generator labels the two runs Closed and Open in place of bare indices.
INSTANTIATE_TEST_SUITE_P(Editor, GuestDisplayUpdate, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Open" : "Closed"; });
