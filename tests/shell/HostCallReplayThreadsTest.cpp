// Host call sequences as hosts make them: restoring a session (a program, then its values, with no block
// between), rendering offline, automating from the audio thread, choosing a program while a MIDI program
// change waits for the GUI side. After every call, what the host reads back, saves and hears agrees with
// one value per program and the host's latest program choice.

#include "shell/HostCallReplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// In the helper's namespace: the tests of this folder compile in batches, and its short names would
// meet those of neighbouring files.
namespace host_replay
{
namespace
{
struct Row
{
    const char* name;
    std::vector<Step> steps;
};

// Programs visited one by one after the calls, each heard and read back.
std::vector<Step> VisitAll(std::vector<Step> steps, int32_t back)
{
    for (int32_t p : {1, 2, 3, 0})
    {
        steps.push_back(Program(p));
        steps.push_back(Blocks());
    }
    steps.push_back(Program(back));
    steps.push_back(Blocks());
    return steps;
}

std::vector<Step> ValuesBetweenPrograms(From from)
{
    return VisitAll({Value(0.5f, from), Program(1, from), Value(0.8f, from), Program(0, from), Blocks(),
                     Tick(), Blocks(400), Suspend(), Resume(), Blocks(), Tick()},
                    0);
}

std::vector<Step> SessionRestore(From from)
{
    std::vector<Step> steps;
    const float values[kPrograms] = {0.3f, 0.6f, 0.9f, 0.45f};
    for (int32_t p = kPrograms - 1; p >= 0; --p)
    {
        steps.push_back(Program(p, from));
        steps.push_back(Value(values[p], from));
    }
    steps.push_back(Blocks());
    steps.push_back(Tick());
    return VisitAll(steps, 2);
}

const Row kRows[] = {
    {"ValuesSetBetweenProgramChangesOnTheGuiThread", ValuesBetweenPrograms(From::Gui)},
    {"ValuesSetBetweenProgramChangesOnTheAudioThread", ValuesBetweenPrograms(From::Audio)},
    {"ValuesSetBetweenProgramChangesOnAnAutomationThread", ValuesBetweenPrograms(From::Automation)},
    {"TheSameValueForTheNextProgramOnTheAudioThread",
     VisitAll({Value(0.5f, From::Audio), Program(1, From::Audio), Value(0.5f, From::Audio), Blocks(), Tick()},
              1)},
    {"AnotherProgramLeftWithItsValue",
     {Program(1), Value(0.8f), Program(2), Value(0.2f), Program(1), Blocks(), Program(2), Blocks(),
      Program(1), Blocks()}},
    {"SessionRestoredOnTheGuiThread", SessionRestore(From::Gui)},
    {"SessionRestoredOnTheAudioThread", SessionRestore(From::Audio)},
    {"ProgramsOnTheGuiThreadValuesFromTheAudioThread",
     VisitAll({Value(0.5f, From::Audio), Program(1), Value(0.8f, From::Audio), Program(2),
               Value(0.2f, From::Audio), Program(0), Blocks(), Tick()},
              1)},
    {"ProgramsOnTheAudioThreadValuesFromTheGuiThread",
     VisitAll({Value(0.5f), Program(1, From::Audio), Value(0.8f), Program(2, From::Audio), Value(0.2f),
               Program(0, From::Audio), Blocks(), Tick()},
              2)},
    {"OfflineRenderWithCallsBetweenSingleBlocks",
     VisitAll({Program(1, From::Audio), Value(0.7f, From::Audio), Blocks(1), Program(3, From::Audio),
               Value(0.4f, From::Audio), Blocks(1), Program(1, From::Audio), Blocks(), Tick()},
              3)},
    {"ValuesWaitingForTheEngineDoNotUndoARestoredBank",
     VisitAll({Value(0.5f), Program(1), Value(0.8f), Blocks(), Save(0), Value(0.3f), Program(0), Value(0.6f),
               Restore(0), Blocks(), Tick()},
              1)},
    {"ValuesWaitingForTheEngineDoNotUndoARestoredProgram",
     VisitAll({Value(0.5f), Blocks(), Save(0, true), Program(2), Value(0.9f), Program(0), Value(0.2f),
               Restore(0), Blocks()},
              2)},
    {"ValuesSetAfterARestoreStand", VisitAll({Value(0.5f), Program(1), Value(0.8f), Blocks(), Save(0),
                                              Restore(0), Value(0.25f), Program(0), Value(0.65f), Blocks()},
                                             1)},
    {"ValuesSetWhileSuspended",
     VisitAll({Suspend(), Value(0.5f), Program(1), Value(0.8f), Program(0), Resume(), Blocks(), Tick()}, 1)},
    {"TheHostsLaterChoiceWinsOverAWaitingMidiProgramChange",
     {Value(0.2f), Program(1), Value(0.6f), Program(3), Value(0.9f), Program(0), Blocks(), Midi(3),
      Program(1), Tick(), Tick(), Tick(), Blocks(), Tick(), Tick(), Blocks()}},
    {"TheHostsLaterChoiceOnTheAudioThreadWinsOverAWaitingMidiProgramChange",
     {Value(0.2f), Program(1), Value(0.6f), Program(3), Value(0.9f), Program(0), Blocks(), Midi(3),
      Program(1, From::Audio), Tick(), Tick(), Blocks(), Tick(), Tick(), Blocks()}},
    {"TheHostsLaterChoiceWinsInAnOfflineRender",
     {Value(0.2f), Program(1), Value(0.6f), Program(3), Value(0.9f), Program(0), Blocks(), Midi(3),
      Program(1), Blocks(40), Tick(), Blocks(), Tick()}},
    {"AChoiceOnTheGuiThreadStandsOverAnEarlierOneWaitingOnTheAudioThread",
     {Value(0.2f), Program(1), Value(0.6f), Program(2), Value(0.9f), Program(0), Blocks(),
      Program(1, From::Audio), Program(2), Blocks(), Tick(), Blocks()}},
    {"AMidiProgramChangeAloneMovesTheHostsProgram",
     {Value(0.2f), Program(1), Value(0.6f), Program(3), Value(0.9f), Program(0), Blocks(), Midi(3), Blocks(),
      Tick(), Blocks(), Midi(1), Midi(0), Tick(), Blocks()}},
};

class HostCallReplayThreads : public ReplayFixture<::testing::TestWithParam<Row>>
{
};
} // namespace

TEST_P(HostCallReplayThreads, EveryProgramKeepsItsValuesAndTheHostsLatestChoiceStands)
{
    Replay replay;
    replay.Play(GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Sequences, HostCallReplayThreads, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info)
                         { return std::string(info.param.name); });

// A host that chooses programs from its audio thread and suspends and resumes on its GUI thread, while
// the GUI side's ticks run whenever they can (the service thread, and every host call on the GUI thread):
// the program read back right after the resume is the one chosen last, every round.
TEST(ProgramAfterResumeThreads, TheProgramReadBackAfterAResumeIsTheOneChosenLast)
{
    TimerService& service = TimerService::Instance();
    ASSERT_EQ(service.ClientCount(), 0u);
    // Every tick is due at once: each pump runs one.
    std::atomic<int64_t> now{0};
    service.SetClock([&] { return now.fetch_add(TimerService::DefaultPeriodMs); }, 0);
    struct RestoreClock
    {
        ~RestoreClock() { TimerService::Instance().SetClock({}, -1); }
    } restoreClock;
    MessageBoxSink::Clear();

    int32_t wrong = 0;
    {
        Replay replay;
        ASSERT_TRUE(replay.Loaded());
        AEffect* effect = replay.effect;
        ASSERT_EQ(effect->numOutputs, 1);
        HostThread audio;
        constexpr int32_t kRounds = 2000;
        for (int32_t round = 0; round < kRounds; ++round)
        {
            const int32_t program = round % kPrograms;
            audio.Run(
                [&]
                {
                    effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0.0f);
                    std::vector<float> out(kFrames);
                    float* outputs[] = {out.data()};
                    effect->processReplacing(effect, nullptr, outputs, kFrames);
                    effect->dispatcher(effect, effSetProgram, 0, (program + 1) % kPrograms, nullptr, 0.0f);
                });
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
            if (replay.HostProgram() != (program + 1) % kPrograms)
                ++wrong;
            service.WakeServiceThread();
        }
    }
    EXPECT_EQ(wrong, 0) << "rounds whose program read back after the resume was an earlier one";
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}
} // namespace host_replay
