// Per-container host controls written by the project writer: the loaded document answers them from the
// root's preset manager, the nearest container that sets one wins, and the audio side's voice list takes
// the polyphony and reserve it was written with.

#include "document/DocumentTestSupport.h"

#include "core/HostControls.h"
#include "document/writer/ProjectWriter.h"
#include "engine/KvAudioMaster.h"
#include "engine/ug_container.h"
#include "examples/voice_bench.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace doctest_types;

namespace
{
// root > "Top" > "Voice" > "Inner" > "Osc", with a second module "Side" in Top.
struct NestedContainers
{
    NestedContainers() : writer(ModuleRegistry::Instance())
    {
        top = writer.AddContainer(writer.Root(), L"Top");
        voice = writer.AddContainer(top, L"Voice");
        inner = writer.AddContainer(voice, L"Inner");
        writer.AddModule(inner, L"KvTest Osc", L"Osc");
        writer.AddModule(top, L"KvTest Osc", L"Side");
    }
    ProjectWriter writer;
    ProjectWriter::Container* top;
    ProjectWriter::Container* voice;
    ProjectWriter::Container* inner;
};

class ProjectWriterHostControls : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTypes(); }
    MessageCapture messages;
};
} // namespace

TEST_F(ProjectWriterHostControls, LoadedContainersAnswerTheirOwnValuesOrTheNearestAncestors)
{
    NestedContainers project;
    project.writer.SetPolyphony(project.voice, 64);
    project.writer.SetReserveVoices(project.voice, 4);
    project.writer.SetHostControl(project.voice, HC_VOICE_ALLOCATION_MODE, 512);
    project.writer.SetHostControl(project.voice, HC_OVERSAMPLING_RATE, 4);
    project.writer.SetHostControl(project.voice, HC_OVERSAMPLING_FILTER, 7);
    project.writer.SetPolyphony(project.inner, 16);
    project.writer.SetPolyphony(project.inner, 12); // the last value set is kept

    RecordingHost host;
    CKorvaneDocVST document(&host);
    ASSERT_EQ(LoadArchive(document, project.writer.Write()), 1);
    EXPECT_TRUE(messages.Messages().empty());
    CContainer* root = document.GetRoot();

    struct Case
    {
        const wchar_t* title;
        int32_t polyphony, reserve, allocationMode, oversamplingRate, oversamplingFilter;
    };
    const Case cases[] = {
        {L"Top", 6, 3, 768, 0, 4},    // nothing set: the defaults
        {L"Side", 6, 3, 768, 0, 4},   // a sibling of the voice container inherits nothing from it
        {L"Voice", 64, 4, 512, 4, 7}, // its own values
        {L"Inner", 12, 4, 512, 0, 4}, // its own polyphony; the voice controls inherited, oversampling not
        {L"Osc", 12, 4, 512, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(c.title, c.title + wcslen(c.title)));
        CUG* module = FindTitled(root, c.title);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->GetPolyphony(), c.polyphony);
        EXPECT_EQ(module->GetReserveVoices(), c.reserve);
        EXPECT_EQ(module->GetVoiceAllocationMode(), c.allocationMode);
        EXPECT_EQ(module->GetOversamplingRate(), c.oversamplingRate);
        EXPECT_EQ(module->GetOversamplingFilter(), c.oversamplingFilter);
    }
}

TEST_F(ProjectWriterHostControls, PatchWideControlsAndOldFileVersionsAreRefused)
{
    NestedContainers project;
    for (int32_t id : {HC_NONE, HC_PATCH_COMMANDS, HC_VOICE_GATE, HC_BENDER, HC_UNUSED_13, HC_COUNT})
    {
        EXPECT_THROW(project.writer.SetHostControl(project.voice, id, 1), std::invalid_argument) << id;
    }
    // Nothing was stored by the refusals: every version still writes.
    EXPECT_NO_THROW(project.writer.Write(110001));

    project.writer.SetPolyphony(project.voice, 8);
    EXPECT_THROW(project.writer.Write(120242), std::invalid_argument);
    EXPECT_NO_THROW(project.writer.Write(120243));
    for (int32_t version : {120243, 120244, 120290})
    {
        SCOPED_TRACE(version);
        RecordingHost host;
        CKorvaneDocVST document(&host);
        ASSERT_EQ(LoadArchive(document, project.writer.Write(version)), 1);
        EXPECT_EQ(FindTitled(document.GetRoot(), L"Osc")->GetPolyphony(), 8);
    }
}

TEST_F(ProjectWriterHostControls, TheVoiceBenchContainerBuildsSixtyFourVoicesAndFourInReserve)
{
    RecordingHost host;
    CKorvaneDocVST document(&host);
    ASSERT_EQ(LoadArchive(document, VoiceBenchProject(ModuleRegistry::Instance())), 1);
    EXPECT_TRUE(messages.Messages().empty());
    KvAudioMaster engine{48000.0f, nullptr};
    ug_base* top = document.GetRoot()->CreateDspObject(&engine);
    engine.SetTopContainer(top);
    // The engine owns the graph: the document lets go of it before the engine goes.
    struct Forget
    {
        CContainer* root;
        ~Forget() { root->ForgetDspObject(); }
    } forget{document.GetRoot()};

    CUG* voice = FindTitled(document.GetRoot(), L"Voice");
    ASSERT_NE(voice, nullptr);
    auto* dsp = dynamic_cast<ug_container*>(voice->GetDspObject());
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->Polyphony(), voice_bench::kVoices);
    EXPECT_EQ(dsp->ReserveVoices(), 4);
}
