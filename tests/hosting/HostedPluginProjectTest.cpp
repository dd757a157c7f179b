// Projects written with hosted VST 2 plug-ins load them from the data folder and hand back their stored
// state: parameter values per program, or the guest's own chunk.

#include "hosting/Ctl_VST_Plugin.h"

#include "HostingTestSupport.h"
#include "catalogue/IPlug.h"
#include "core/AutomationId.h"
#include "core/FileVersion.h"
#include "document/DocumentTestSupport.h"
#include "document/writer/ProjectWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using doctest_types::LoadArchive;

// Each test gets a fresh fixture and with it a fresh guest folder. The folder is a member, so it
// is filled and registered before SetUp runs and is removed after the test body has destroyed its
// documents.
class HostedPluginProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        doctest_types::EnsureTypes();
        MessageBoxSink::SetEchoToStderr(false);
    }

    // The guest module titled `title` in the loaded project's top container.
    Ctl_VST_Plugin* Find(CKorvaneDocVST& document, const std::wstring& title)
    {
        CContainer* top = document.GetTopContainer();
        if (top == nullptr)
        {
            return nullptr;
        }
        for (CDocOb* child : top->GetChildren())
        {
            if (child->GetTitle() == title)
            {
                // The search ends at the first matching title, so titles must be unique within the
                // top container. A match that is not a hosted plug-in module gives null, which the
                // tests catch with ASSERT_NE.
                return dynamic_cast<Ctl_VST_Plugin*>(child);
            }
        }
        return nullptr;
    }

    // Counts the audio plugs of one direction, where 0 means inputs and 1 means outputs. Both the
    // pin id and the direction must match, so the module's other plugs stay out of the count.
    static int32_t SignalPlugs(Ctl_VST_Plugin& module, int32_t direction)
    {
        int32_t n = 0;
        for (IPlug* plug : module.GetPlugs())
        {
            const int32_t pin = direction == 0 ? ug_vst_plugin::kSignalIn : ug_vst_plugin::kSignalOut;
            n += plug->GetPinId() == pin && plug->GetDirection() == direction ? 1 : 0;
        }
        return n;
    }

    GuestFolder guests{"kv-hosted-project-"};
};
} // namespace

// Writes one project per file version with a distinct value for neighbouring parameters and
// programs, loads it, and compares what the live plug-in holds with what was stored.
TEST_F(HostedPluginProject, ParameterFormProgramsComeBackPerProgramAtEachVersionGate)
{
    // The reverb's real counts, so that the stored values are taken as compatible.
    TestPluginHost host;
    VstPluginLoader probe(&host);
    ASSERT_EQ(probe.Load(kReverbPath), 0);
    const int32_t parameters = probe.GetParameterCount();
    // A plug-in that reports no programs still gets one stored record, which also keeps the last
    // index, programs - 1, from going negative.
    const int32_t programs = std::max(probe.ProgramCount(), 1);
    const int32_t uniqueId = probe.UniqueId();
    probe.Unload();
    // Two automation ids are stored further down, one for each of the first two parameters.
    ASSERT_GE(parameters, 2);

    // One version below the 111000 gate, one exactly on it, and the current one.
    for (int32_t version : {110001, 111000, kCurrentFileVersion})
    {
        SCOPED_TRACE(version);
        ProjectWriter writer(ModuleRegistry::Instance());
        auto* top = writer.AddContainer(writer.Root(), L"Top");
        auto* reverb = writer.AddModule(top, L"VST Plugin", L"Reverb");
        writer.AddRepeatedPlug(reverb, L"Signal in");
        writer.AddRepeatedPlug(reverb, L"Signal Out");
        writer.SetPanelRect(reverb, 3, 4, 203, 104);
        ProjectWriter::HostedPluginData& data = writer.HostedPlugin(reverb);
        data.fileName = L"MaFreeverb-vst.so";
        data.uniqueId = uniqueId;
        data.parameterCount = parameters;
        data.programs.assign(size_t(programs), {});
        for (int32_t p = 0; p < programs; ++p)
        {
            auto& program = data.programs[size_t(p)];
            program.name = L"Stored " + std::to_wstring(p);
            for (int32_t k = 0; k < parameters; ++k)
            {
                // The values run from 0 to 0.9 in steps of 0.05 and shift by one step per program:
                // parameter 3 is 0.15 in program 0 and 0.20 in program 1. Values loaded into the
                // wrong program or parameter therefore show up. At k + p = 19 the pattern starts
                // again at 0.
                program.values.push_back(0.05f * float((k + p) % 19));
            }
        }
        // Choosing the last program means that, with several programs, a loader left on the first
        // one fails the check.
        data.currentProgram = programs - 1;
        data.automationIds = {MakeAutomationId(AT_CC, 7), MakeAutomationId(AT_CC, 11)};

        CKorvaneDocVST document;
        ASSERT_EQ(LoadArchive(document, writer.Write(version)), 1);
        Ctl_VST_Plugin* module = Find(document, L"Reverb");
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(module->PluginLoader().IsLoaded());
        EXPECT_FALSE(module->IsDisabled());
        // Checked before the loop below, which moves the plug-in through its programs.
        EXPECT_EQ(module->GetCurrentProgram(), programs - 1);
        for (int32_t p = 0; p < programs; ++p)
        {
            // GetParameter answers for the selected program, so the program has to be switched
            // before its name and values are read.
            module->PluginLoader().SetProgram(p);
            EXPECT_EQ(module->PluginLoader().GetProgramName(), L"Stored " + std::to_wstring(p));
            for (int32_t k = 0; k < parameters; ++k)
            {
                EXPECT_NEAR(module->PluginLoader().GetParameter(k), 0.05f * float((k + p) % 19), 1e-6f)
                    << "program " << p << " parameter " << k;
            }
        }
        // One repeated plug was requested per direction, yet the expected counts come from the
        // loaded library: the plugs must follow its real channels.
        EXPECT_EQ(SignalPlugs(*module, 0), module->PluginLoader().NumInputs());
        EXPECT_EQ(SignalPlugs(*module, 1), module->PluginLoader().NumOutputs());
        // Assignments are read only from files older than 111000; the rectangle only from then on.
        const bool old = version < 111000;
        // Version 110001 gives the id for CC 7 and a right edge of 0; 111000 and later give -1, no
        // assignment, and a right edge of 203.
        EXPECT_EQ(module->Parameter(0)->GetAutomationId(), old ? MakeAutomationId(AT_CC, 7) : -1);
        EXPECT_EQ(module->PanelRect()[2], old ? 0 : 203);
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
}

// Each case stores a chunk and a set of program values that disagree with each other, so the
// parameters read afterwards tell which of the two was applied.
TEST_F(HostedPluginProject, TheGuestsChunkIsHandedBackAndMismatchedRecordsOnlyNameThePrograms)
{
    struct Case
    {
        const char* what;
        bool chunks;
        int32_t programs;
        // True when both the form and the program count suit the guest; either mismatch alone is
        // enough to keep the chunk out.
        bool chunkApplied;
    };
    const Case cases[] = {
        {"the guest's own form", true, 1, true},
        {"parameter form for a chunk guest", false, 1, false},
        {"another program count", true, 3, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProjectWriter writer(ModuleRegistry::Instance());
        auto* top = writer.AddContainer(writer.Root(), L"Top");
        auto* guest = writer.AddModule(top, L"VST Plugin", L"Probe");
        ProjectWriter::HostedPluginData& data = writer.HostedPlugin(guest);
        // The copy in the folder is called "Probe.so", so this name is found only if the lookup
        // ignores case.
        data.fileName = L"probe.SO";
        data.chunks = c.chunks;
        data.parameterCount = 2;
        // The chunk is the raw memory of two floats, 8 bytes in all. Both values are exact in
        // binary, so nothing is lost on the way through the file.
        const float state[2] = {0.25f, 0.875f};
        data.chunk.assign(reinterpret_cast<const uint8_t*>(state),
                          reinterpret_cast<const uint8_t*>(state) + 8);
        // 0.5 differs from both chunk values, and the name "Kept" is expected back in every case,
        // including those whose state is refused.
        data.programs.assign(size_t(c.programs), {L"Kept", {0.5f, 0.5f}});

        CKorvaneDocVST document;
        ASSERT_EQ(LoadArchive(document, writer.Write()), 1);
        Ctl_VST_Plugin* module = Find(document, L"Probe");
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(module->PluginLoader().IsLoaded());
        // The report is looked up by the path that was actually loaded, because the default path
        // names the original library and not the copy in the guest folder.
        ProbeReport* report = OpenProbeReport(module->PluginLoader().Path());
        ASSERT_NE(report, nullptr);
        if (c.chunkApplied)
        {
            // A lower bound, since setting the same chunk more than once does no harm to the
            // result.
            EXPECT_GE(report->chunksSet, 1);
            EXPECT_FLOAT_EQ(module->PluginLoader().GetParameter(0), 0.25f);
            EXPECT_FLOAT_EQ(module->PluginLoader().GetParameter(1), 0.875f);
        }
        else
        {
            // Neither source may have reached the guest: 0.875 would come from the chunk, 0.5 from
            // the program values.
            EXPECT_NE(module->PluginLoader().GetParameter(1), 0.875f);
            EXPECT_NE(module->PluginLoader().GetParameter(0), 0.5f) << "values of another form are skipped";
        }
        EXPECT_EQ(module->PluginLoader().GetCachedProgramName(0), L"Kept");
    }
}

// The missing guest is written ahead of the one that exists, so the second loads properly only if
// the first record was read to its end.
TEST_F(HostedPluginProject, AGuestMissingFromTheDataFolderLeavesTheModuleDisabledAndTheRestLoaded)
{
    ProjectWriter writer(ModuleRegistry::Instance());
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* gone = writer.AddModule(top, L"VST Plugin", L"Gone");
    writer.HostedPlugin(gone).fileName = L"NotThere-vst.so";
    writer.HostedPlugin(gone).parameterCount = 1;
    // A new record already has its first program, so it can be filled without sizing the list.
    writer.HostedPlugin(gone).programs[0].values = {0.5f};
    writer.SetPanelRect(gone, 1, 2, 3, 4);
    auto* present = writer.AddModule(top, L"VST Plugin", L"Present");
    writer.HostedPlugin(present).fileName = L"MaFreeverb-vst.so";
    {
        // A separate writer takes the refused call, which keeps the project under test out of it.
        // Hosted data may be requested only for a hosted plug-in module, and a VCA is not one.
        ProjectWriter other(ModuleRegistry::Instance());
        auto* vca = other.AddModule(other.AddContainer(other.Root(), L"Other"), L"VCA", L"Vca");
        EXPECT_THROW(other.HostedPlugin(vca), std::invalid_argument);
    }

    CKorvaneDocVST document;
    ASSERT_EQ(LoadArchive(document, writer.Write()), 1);
    Ctl_VST_Plugin* missing = Find(document, L"Gone");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->IsDisabled());
    // The name survives the failed load, so the module still knows which file it wants.
    EXPECT_EQ(missing->PluginFileName(), L"NotThere-vst.so");
    EXPECT_EQ(missing->PanelRect()[3], 4) << "the record after the name was read through";
    Ctl_VST_Plugin* loaded = Find(document, L"Present");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->PluginLoader().IsLoaded());
}
