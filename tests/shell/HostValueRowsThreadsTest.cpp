// Host call sequences that once lost a value: a host restoring a session or a preset (often while
// suspended), writing automation from its own threads and saving right after. After every call the
// program read back, its name and the value read back agree with the host's model; after a settle, the
// level heard. At the end every program is heard and read back in turn, and again in a new instance
// given the bank chunk.

#include "shell/HostCallReplay.h"

#include <gtest/gtest.h>

namespace host_replay
{
namespace
{
struct TraceRow
{
    const char* name;
    const char* trace;
};

const TraceRow kTraceRows[] = {
    {"AValueFromTheAudioThreadThenOneFromTheGuiThread", "B aV0=4 B gV0=6 R"},
    {"AValueFromTheAutomationThreadThenOneFromTheGuiThread", "B tV0=4 B gV0=6 R"},
    {"AValueFromTheGuiThreadThenOneFromTheAudioThread", "gV0=3 aV0=0 R R R"},
    {"AProgramAndItsValueBeforeASuspendAndResume", "B gP1 gV0=5 S U R"},
    {"ASessionRestoredWhileSuspended", "B S gP3 gV0=6 U R"},
    {"ASessionRestoredWhileSuspendedWithAutomation", "B S gP3 tV0=6 U R"},
    {"ValuesSetAfterAResumeBeforeTheFirstBlock", "R S U gP1 gV0=10 R"},
    {"ValuesSetAfterAResumeInsideBeginSetProgram", "R S U gE1 gV0=10 R"},
    {"ABankRestoredWhileSuspendedThenAValue", "Cb B S Lb gV0=1 U R"},
    {"AProgramChunkGoesIntoTheProgramChosenOnAnotherThread", "gP1 gV0=7 Cp gP0 tP2 Lp R"},
    {"AProgramChunkGoesIntoTheProgramAMidiChangeChose", "gP1 gV0=7 Cp gP0 M2 Lp R"},
    {"AProgramChunkGoesIntoTheProgramChosenOnTheAudioThread", "gP1 gV0=7 Cp gP0 aP2 Lp R"},
    {"ABankSavedRightAfterAValueFromTheAudioThread", "aV0=4 B W Cb Lb R"},
    {"AProgramSavedRightAfterAValueFromTheAutomationThread", "tV0=4 Cp Lp R"},
    {"ASecondResumeWhileResumed", "B gP1 aV0=5 U R"},
    // A learned controller and a MIDI program change in one block, in either order, with the GUI side
    // idle between blocks (an offline render) or ticking.
    {"AControllerAfterAProgramChangeInOneBlockWithNoGuiSide", "M1K32 B B B B B B B B R"},
    {"AControllerAfterAProgramChangeInOneBlockWithTheGuiSide", "M1K32 W B W B R"},
    {"AControllerBeforeAProgramChangeInOneBlockWithNoGuiSide", "K32M1 B B B B B B B B R"},
    {"AControllerBeforeAProgramChangeInOneBlockWithTheGuiSide", "K32M1 W B W B R"},
    {"AControllerAfterAProgramChangeThenSaved", "M2K100 Cb gP0 Lb R gP2 R"},
    {"ControllersAroundProgramChangesInOneBlock", "K10M1K90M2K60 B B B B R gP1 R"},
};

class HostValueRowsThreads : public ReplayFixture<::testing::TestWithParam<TraceRow>>
{
};
} // namespace

TEST_P(HostValueRowsThreads, PlaysReadsBackAndSavesTheLatestValue)
{
    Replay replay;
    replay.strict = true;
    replay.Play(Trace(GetParam().trace));
    if (::testing::Test::HasFatalFailure())
        return;
    replay.CheckEveryProgramAndANewInstance();
}

INSTANTIATE_TEST_SUITE_P(Traces, HostValueRowsThreads, ::testing::ValuesIn(kTraceRows),
                         [](const ::testing::TestParamInfo<TraceRow>& info)
                         { return std::string(info.param.name); });
} // namespace host_replay

#include "shell/PolySynthPanel.h"

#include "engine/KvAudioMaster.h"
#include "engine/dsp_patch_parameter_base.h"

namespace
{
class PolySynthHostValuesThreads : public poly_synth_panel::PolySynthFixture<plugin_test::PluginFixture<>>
{
protected:
    void SetUp() override
    {
        plugin_test::FreezeGuiTimer();
        LoadPolySynth();
    }
    void TearDown() override
    {
        poly_synth_panel::PolySynthFixture<plugin_test::PluginFixture<>>::TearDown();
        plugin_test::ThawGuiTimer();
    }
    // The value the audio side plays for host parameter 5.
    float Played()
    {
        auto* adapter = dynamic_cast<param_info_new*>((*plugin)->Parameters().at(5));
        KvAudioMaster* engine = (*plugin)->App().Engine();
        auto* twin = adapter != nullptr && engine != nullptr
                         ? dynamic_cast<dsp_patch_parameter_base*>(
                               engine->HandleToObject(adapter->Parameter()->Handle()))
                         : nullptr;
        return twin != nullptr ? twin->GetNormalized(0) : -1.0f;
    }
};
} // namespace

// The poly synth's parameter 5 set on the audio or an automation thread, then on the GUI thread: the GUI
// thread's value plays, reads back, and is what a new instance given the bank chunk holds.
TEST_F(PolySynthHostValuesThreads, TheValueSetLastPlaysReadsBackAndIsSaved)
{
    ASSERT_GT(effect->numParams, 5);
    for (const bool automationThread : {false, true})
    {
        SCOPED_TRACE(automationThread ? "automation thread" : "audio thread");
        host_replay::HostThread audio;
        host_replay::HostThread automation;
        audio.Run([&] { plugin->Block(poly_synth_panel::kBlock); });
        (automationThread ? automation : audio).Run([&] { effect->setParameter(effect, 5, 0.4f); });
        audio.Run([&] { plugin->Block(poly_synth_panel::kBlock); });
        effect->setParameter(effect, 5, 0.6f);
        audio.Run(
            [&]
            {
                for (int i = 0; i < 4; ++i)
                    plugin->Block(poly_synth_panel::kBlock);
            });
        ASSERT_TRUE(plugin_test::TickByHand());
        EXPECT_FLOAT_EQ(effect->getParameter(effect, 5), 0.6f);
        EXPECT_FLOAT_EQ(Played(), 0.6f);

        void* data = nullptr;
        const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
        ASSERT_GT(size, 0);
        std::vector<uint8_t> bank(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        plugin.reset();
        plugin = std::make_unique<plugin_test::PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(poly_synth_panel::kBlock);
        ASSERT_EQ(effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(bank.size()), bank.data(),
                                     0.0f),
                  1);
        (*plugin)->resume();
        audio.Run([&] { plugin->Block(poly_synth_panel::kBlock); });
        EXPECT_FLOAT_EQ(effect->getParameter(effect, 5), 0.6f) << "in a new instance given the bank";
        EXPECT_FLOAT_EQ(Played(), 0.6f) << "in a new instance given the bank";
        effect->setParameter(effect, 5, 0.2f);
        audio.Run([&] { plugin->Block(poly_synth_panel::kBlock); });
    }
}
