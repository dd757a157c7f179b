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
};

class HostValueRowsThreads : public ::testing::TestWithParam<TraceRow>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(TimerService::Instance().ClientCount(), 0u);
        FreezeGuiTimer();
        MessageBoxSink::Clear();
    }
    void TearDown() override
    {
        ThawGuiTimer();
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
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
