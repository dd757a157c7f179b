/*
 * Tests the engine's scheduling and its dealings with the host: how host blocks are cut into
 * sub-blocks and further at events, the order in which modules run, sleep and wake, messages sent
 * by handle, host time, restart and fade requests, and the floating-point mode. Small modules
 * record the clock, offset and count of each call of their process routine, and the tests compare
 * these spans with worked-out values. All spans are counted from clock zero, so the earlier runs
 * in a test decide where its later spans fall.
 */
#include "engine/KvAudioMaster.h"

#include "engine/UPlug.h"
#include "engine/queues/QueueMessageHeader.h"
#include "platform/win32/FloatingPointGuard.h"

#include "support/ModuleTestBench.h"
#include "support/TestSpanModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
TEST(InternalBlockSize, FollowsTheHostBlockSize)
{
    // Every positive host size is a whole multiple of its expected result. The largest divisor up
    // to 128 does not always win: 1000 gives 100, although 125 divides it too. The rows fit the
    // divisor nearest to 96, with 128 preferred to 64 when they tie. Zero and negative sizes give
    // 1.
    const std::pair<int32_t, int32_t> cases[] = {
        {512, 128}, {1000, 100}, {441, 63},   {150, 75},   {97, 97},   {64, 64}, {1, 1},  {95, 95},
        {96, 96},   {192, 96},   {4096, 128}, {2048, 128}, {256, 128}, {0, 1},   {-5, 1},
    };
    for (const auto& [host, expected] : cases)
    {
        EXPECT_EQ(KvAudioMaster::InternalBlockSize(host), expected) << "host block " << host;
    }
}

struct SplitCase
{
    std::string name;
    int32_t blockSizeHost; // sets the internal block size
    int64_t startClock;    // samples run before
    int32_t hostBlock;     // the block under test
    // Each span is the clock at the call, the offset inside the internal block and the number of
    // samples.
    std::vector<TestSpanModule::Span> expected;
};

class SubBlocks : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SubBlocks, HostBlockIsSplitAtInternalBlockBoundariesCountedFromClockZero)
{
    const SplitCase& c = GetParam();
    ModuleTestBench bench(44100.0f, c.blockSizeHost);
    auto& module = bench.Add<TestSpanModule>();
    // Brings the clock to the start position; the spans this leaves behind are cleared so that
    // only the block under test counts.
    bench.Run(c.startClock, c.blockSizeHost);
    module.spans.clear();
    bench.Run(c.hostBlock, c.hostBlock);
    EXPECT_EQ(module.spans, c.expected);
}

// In the first case the clock is 100 and the internal block 128, so 28 samples reach the boundary,
// three full blocks follow and 100 samples remain: 28 + 384 + 100 = 512. With an internal block of
// 100, clock 250 lies at offset 50, so the first span is 50 samples long.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubBlocks,
    ::testing::Values(
        SplitCase{"Block512At100",
                  512,
                  100,
                  512,
                  {{100, 100, 28}, {128, 0, 128}, {256, 0, 128}, {384, 0, 128}, {512, 0, 100}}},
        SplitCase{"SmallHostBlocksFillOneInternalBlock", 512, 64, 64, {{64, 64, 64}}},
        SplitCase{"HostBlockOfOneSample", 512, 127, 1, {{127, 127, 1}}},
        SplitCase{"Block250WithInternal100", 1000, 250, 250, {{250, 50, 50}, {300, 0, 100}, {400, 0, 100}}},
        SplitCase{"AlignedStart", 512, 256, 256, {{256, 0, 128}, {384, 0, 128}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Records the spans it runs from a given clock on.
class LateSpanModule : public ug_base
{
public:
    LateSpanModule() { SetProcess(&LateSpanModule::Run); }
    ug_base* CreateInstance() override { return new LateSpanModule; }
    void Run(int32_t offset, int32_t count)
    {
        // Without this limit the run up to 2^32 would store over 33 million spans of 128 samples.
        if (clock >= from)
        {
            spans.push_back({clock, offset, count});
        }
    }
    int64_t from = 0;
    std::vector<TestSpanModule::Span> spans;
};

// Past 2^32 samples (about 27 hours at 44.1 kHz) the boundary test must still see the whole clock.
TEST(SubBlockSplit, BoundariesHoldPastTwoToThe32Samples)
{
    constexpr int64_t kWrap = int64_t{1} << 32;
    ModuleTestBench bench(44100.0f, 512);
    auto& module = bench.Add<LateSpanModule>();
    module.from = kWrap - 100;
    // The very large host blocks only reduce the number of calls; the internal block stays at 128,
    // as set by the bench's 512.
    bench.Run(kWrap - 100, 1 << 30);
    ASSERT_EQ(bench.Now(), kWrap - 100);
    bench.Run(512, 512);
    // 2^32 is a multiple of 128, so 100 samples before it the offset is 28, and the first span
    // ends exactly on the boundary.
    EXPECT_EQ(module.spans, (std::vector<TestSpanModule::Span>{{kWrap - 100, 28, 100},
                                                               {kWrap, 0, 128},
                                                               {kWrap + 128, 0, 128},
                                                               {kWrap + 256, 0, 128},
                                                               {kWrap + 384, 0, 28}}));
}

// A 64-sample sub-block at 1000 (internal block 100, so 1000 is a boundary) with values for both inputs
// at 1010 and a callback at 1064.
TEST(ProcessWithEvents, RoutineRunsBetweenEventsWithAllValuesOfAMomentAppliedFirst)
{
    ModuleTestBench bench(44100.0f, 1000);
    auto& module = bench.Add<TestSpanModule>();
    bench.Run(1000);
    module.spans.clear();
    module.changes.clear();

    const float a = 1.5f;
    const float b = 2.5f;
    // Both events carry the same time, so they must be applied together, and the routine must not
    // run between them.
    module.PostDataEvent(1010, 0, DT_FLOAT, &a, 4);
    module.PostDataEvent(1010, 1, DT_FLOAT, &b, 4);
    // 1064 is the end of the sub-block, which covers 1000 to 1063, so this event has to stay in
    // the queue.
    module.ScheduleCallback(1064, &TestSpanModule::Tick);
    bench.Run(64, 64);

    // The split at 1010 gives 10 samples before the values and 54 after them, 64 in all.
    EXPECT_EQ(module.spans, (std::vector<TestSpanModule::Span>{{1000, 0, 10}, {1010, 10, 54}}));
    ASSERT_EQ(module.changes.size(), 2u);
    for (const auto& change : module.changes)
    {
        EXPECT_EQ(change.time, 1010);
        EXPECT_EQ(change.state, UPlug::kOneShot);
        EXPECT_EQ(change.a, 1.5f); // both values are in place before the first notification
        EXPECT_EQ(change.b, 2.5f);
    }
    EXPECT_EQ(module.changes[0].pin, 0);
    EXPECT_EQ(module.changes[1].pin, 1);
    ASSERT_NE(module.FirstEvent(), nullptr);
    EXPECT_EQ(module.FirstEvent()->time, 1064);

    // An event due exactly at the start of the next sub-block: no zero-length call before it.
    module.spans.clear();
    // The 36 samples from offset 64 complete the internal block of 100. The callback is handled
    // first, then the routine runs once for the whole rest.
    bench.Run(36, 36);
    EXPECT_EQ(module.spans, (std::vector<TestSpanModule::Span>{{1064, 64, 36}}));
    EXPECT_TRUE(module.EventQueueEmpty());
}

TEST(ProcessWithEvents, EventLateForTheModulesClockIsHandledAtTheClock)
{
    ModuleTestBench bench(44100.0f, 128);
    auto& module = bench.Add<TestSpanModule>();
    bench.Run(256);
    module.handled.clear();
    module.spans.clear();
    // The time 100 has long passed, as the module's clock is at 256. The event must not move the
    // clock back, nor split the block.
    module.ScheduleCallback(100, &TestSpanModule::Tick);
    bench.Run(128);
    ASSERT_EQ(module.handled.size(), 1u);
    EXPECT_EQ(module.handled[0].clock, 256);
    EXPECT_EQ(module.spans, (std::vector<TestSpanModule::Span>{{256, 0, 128}}));
}

TEST(RunList, ModulesOfEqualSortOrderRunInTheOrderTheyJoined)
{
    ModuleTestBench bench(44100.0f, 64);
    std::vector<int> visits;
    // Higher numbers run first: modules 1 and 5 with order 7, then 0, 2 and 4 with order 2, then 3
    // with order 1.
    const int32_t orders[] = {2, 7, 2, 1, 2, 7};
    for (int i = 0; i < 6; ++i)
    {
        auto& module = bench.Add<TestSpanModule>();
        module.sortOrder = orders[i];
        module.tag = i;
        module.visitLog = &visits;
    }
    bench.Run(64);
    EXPECT_EQ(visits, (std::vector<int>{1, 5, 0, 2, 4, 3}));
}

// Records its spans and sleeps whenever it has no event; can post an event to another module at a
// given clock while it runs.
class WakerModule : public ug_base
{
public:
    WakerModule() { SetProcess(&WakerModule::Run); }
    ug_base* CreateInstance() override { return new WakerModule; }

    void Run(int32_t offset, int32_t count)
    {
        spans.push_back({clock, offset, count});
        // The event is stamped with the clock at the start of the waker's current span, which
        // decides whether the target finds it on time or late.
        if (target && clock == wakeAt)
        {
            target->InsertEvent(new DspEvent(clock, UET_MODULE_PRIVATE_14));
        }
        if (sleeps)
        {
            // Comes last in the routine, so the span is recorded before the module leaves the run
            // list.
            SuspendIfNoEvents();
        }
    }

    std::vector<TestSpanModule::Span> spans;
    ug_base* target = nullptr;
    int64_t wakeAt = -1;
    bool sleeps = false;
};

TEST(RunList, ModuleWokenAfterItsPredecessorRanStartsAtTheSubBlockEnd)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& first = bench.Add<WakerModule>();
    auto& sleeper = bench.Add<WakerModule>();
    auto& last = bench.Add<WakerModule>();
    first.sortOrder = 10;
    sleeper.sortOrder = 5;
    last.sortOrder = 1;
    // The sleeper runs between the other two and goes to sleep in its first call, as it has no
    // events.
    sleeper.sleeps = true;
    last.target = &sleeper;
    last.wakeAt = 128;
    bench.Run(128);
    EXPECT_TRUE(sleeper.asleep);
    sleeper.spans.clear();

    bench.Run(64); // the last module wakes the sleeper during this sub-block
    // Its turn in this sub-block had passed when the event came, so it does not run, but its clock
    // is moved to the end, 128 + 64 = 192, to start level with the others.
    EXPECT_TRUE(sleeper.spans.empty());
    EXPECT_EQ(sleeper.clock, 192);
    ASSERT_NE(sleeper.FirstEvent(), nullptr);
    EXPECT_EQ(sleeper.FirstEvent()->time, 128); // queued after the clock was aligned: handled at 192

    bench.Run(64);
    EXPECT_EQ(sleeper.spans, (std::vector<TestSpanModule::Span>{{192, 0, 64}}));
}

TEST(RunList, ModuleWokenBeforeItsPredecessorRanJoinsTheCurrentSubBlock)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& waker = bench.Add<WakerModule>();
    auto& sleeper = bench.Add<WakerModule>();
    waker.sortOrder = 10;
    sleeper.sortOrder = 5;
    sleeper.sleeps = true;
    // Here the waker runs ahead of the sleeper, so at 128 the sleeper's turn is still to come and
    // it loses no samples.
    waker.target = &sleeper;
    waker.wakeAt = 128;
    bench.Run(128);
    sleeper.spans.clear();

    bench.Run(64);
    EXPECT_EQ(sleeper.spans, (std::vector<TestSpanModule::Span>{{128, 0, 64}}));
}

// Reads one 32-bit integer from each message, so every payload sent to it must hold at least four
// bytes.
struct MessageTarget : dsp_msg_target
{
    void OnMessage(int32_t messageId, my_input_stream& stream) override
    {
        ids.push_back(messageId);
        values.push_back(stream.ReadInt32());
    }
    std::vector<int32_t> ids;
    std::vector<int32_t> values;
};

TEST(HandleMap, RegistersEngineObjectsAndDeliversMessagesByHandle)
{
    KvAudioMaster engine(44100.0f, nullptr);
    // The engine registers itself under the fixed handle -4, and the handles it assigns count down
    // from -20.
    EXPECT_EQ(engine.HandleToObject(-4), static_cast<dsp_msg_target*>(&engine));

    MessageTarget first;
    MessageTarget second;
    MessageTarget third;
    engine.AssignNewHandle(&first);
    engine.AssignNewHandle(&second);
    EXPECT_EQ(first.handle, -20);
    EXPECT_EQ(second.handle, -21);

    engine.RegisterHandle(&third, -20); // the earlier object keeps the handle
    // The object's own field takes the requested handle even though looking up that handle still
    // finds the earlier object.
    EXPECT_EQ(third.handle, -20);
    EXPECT_EQ(engine.HandleToObject(-20), &first);

    // The integer is stored with its low byte first, so these four bytes read as 42.
    const std::vector<uint8_t> payload = {42, 0, 0, 0};
    BytesInputStream stream(payload);
    engine.OnQueMessage(-21, QueueMessageId::noti, stream);
    EXPECT_EQ(second.ids, (std::vector<int32_t>{QueueMessageId::noti}));
    EXPECT_EQ(second.values, (std::vector<int32_t>{42}));

    // Delivery reads from the stream, so this message gets one of its own and does not reuse the
    // one already consumed.
    BytesInputStream unknown(payload);
    engine.OnQueMessage(12345, QueueMessageId::noti, unknown); // dropped
    EXPECT_TRUE(first.ids.empty());
}

// Asks the engine for host time from inside its process routine at a chosen clock.
class TimeAskerModule : public ug_base
{
public:
    TimeAskerModule() { SetProcess(&TimeAskerModule::Run); }
    ug_base* CreateInstance() override { return new TimeAskerModule; }
    void Run(int32_t /*offset*/, int32_t /*count*/)
    {
        // Asks at one clock only, so a later sub-block does not overwrite the answer.
        if (clock == askAt)
        {
            const VstTimeInfo* info = master->HostTimeInfo(filter);
            answered = info != nullptr;
            if (info)
            {
                // Copied at once, so the test can look at the answer after the run has ended.
                answer = *info;
            }
        }
    }
    int64_t askAt = 0;
    int32_t filter = 0;
    bool answered = false;
    VstTimeInfo answer{};
};

VstTimeInfo HostTime(bool playing)
{
    VstTimeInfo info{};
    info.samplePos = 1000.0;
    info.sampleRate = 48000.0;
    info.ppqPos = 8.0;
    info.tempo = 120.0;
    info.barStartPos = 4.0;
    info.samplesToNextClock = 17;
    // The playing flag is the only difference between the two records, so it alone decides whether
    // the musical position moves.
    info.flags = kVstPpqPosValid | kVstTempoValid | (playing ? kVstTransportPlaying : 0);
    return info;
}

TEST(HostTimeInfo, TransportStoppedAdvancesOnlyTheSamplePosition)
{
    ModuleTestBench bench(48000.0f, 512); // internal block 128
    auto& asker = bench.Add<TimeAskerModule>();
    asker.askAt = 256; // third internal block of the first host block: 256 samples in
    asker.filter = kVstPpqPosValid;
    bench.SetHostTimeInfo(HostTime(false));
    bench.Run(512);

    ASSERT_TRUE(asker.answered);
    // The host's 1000 plus the 256 samples already done. The musical position stays at 8.0 because
    // the transport is stopped.
    EXPECT_EQ(asker.answer.samplePos, 1256.0);
    EXPECT_EQ(asker.answer.ppqPos, 8.0);
    EXPECT_EQ(asker.answer.samplesToNextClock, 17);
    EXPECT_TRUE(asker.answer.flags & kVstPpqPosValid);
    // The module asked for the musical position only, yet the request to the host must also
    // include the bar position.
    ASSERT_FALSE(bench.TimeInfoRequests().empty());
    EXPECT_EQ(bench.TimeInfoRequests().back() & (kVstPpqPosValid | kVstBarsValid),
              kVstPpqPosValid | kVstBarsValid);
}

TEST(HostTimeInfo, TransportPlayingMovesTheMusicalPositionToTheInternalBlock)
{
    ModuleTestBench bench(48000.0f, 512);
    auto& asker = bench.Add<TimeAskerModule>();
    asker.askAt = 128;
    asker.filter = kVstPpqPosValid | kVstBarsValid;
    bench.SetHostTimeInfo(HostTime(true));
    bench.Run(512);

    ASSERT_TRUE(asker.answered);
    // 120 bpm at 48 kHz: 0.001 MIDI clocks per sample, 128 samples on is 0.128 clocks.
    const double clocks = 8.0 * 24.0 + 0.128;
    // 120 beats a minute are 48 MIDI clocks a second, or 0.001 for each of the 48000 samples. The
    // position becomes 192.128 clocks, and divided by 24 that is about 8.0053 quarter notes.
    EXPECT_DOUBLE_EQ(asker.answer.ppqPos, clocks * 0.041666666666666664);
    EXPECT_DOUBLE_EQ(asker.answer.barStartPos, 8.0);
    // The nearest clock, 192, has just passed, so the result is negative, about -128. The test
    // repeats the arithmetic so that the cut to an integer falls the same way.
    EXPECT_EQ(asker.answer.samplesToNextClock, static_cast<int32_t>((192.0 - clocks) / 0.001));
    EXPECT_EQ(asker.answer.samplePos, 1128.0);
}

TEST(HostTimeInfo, FilterWithoutMusicalPositionGetsTheHostRecordWithTheSamplePositionMoved)
{
    ModuleTestBench bench(48000.0f, 512);
    auto& asker = bench.Add<TimeAskerModule>();
    asker.askAt = 384;
    asker.filter = 0;
    bench.SetHostTimeInfo(HostTime(true));
    bench.Run(512);
    ASSERT_TRUE(asker.answered);
    EXPECT_EQ(asker.answer.samplePos, 1384.0);
    // The transport is playing, but the position is moved only when the filter asks for it, so the
    // host's 8.0 comes through unchanged.
    EXPECT_EQ(asker.answer.ppqPos, 8.0);
}

TEST(HostTimeInfo, NoHostRecordGivesNull)
{
    ModuleTestBench bench(48000.0f, 512);
    auto& asker = bench.Add<TimeAskerModule>();
    // The ask time is left at 0, so the question comes in the first sub-block, and the bench was
    // given no host record.
    asker.filter = kVstPpqPosValid;
    bench.Run(512);
    EXPECT_FALSE(asker.answered);
}

TEST(EngineRequests, RestartFadeAndStopReachTheShellAndThePlugin)
{
    ModuleTestBench bench(44100.0f, 64);
    bench.Run(64);
    bench.Engine().RequestRestart();
    bench.Engine().SetActive(false);
    bench.Engine().RequestRestart(); // inactive: nothing
    bench.Engine().OnFadeOutDone();
    EXPECT_TRUE(bench.MarkedInactive());

    const auto messages = bench.Messages();
    // One restart and one fade message: the restart requested while inactive left nothing behind,
    // but the end of a fade is reported even then.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].handle, -4);
    EXPECT_EQ(messages[0].id, QueueMessageId::rest);
    EXPECT_TRUE(messages[0].payload.empty());
    EXPECT_EQ(messages[1].id, QueueMessageId::fade);

    bench.ClearMessages();
    bench.Engine().StopDspFromModule();
    ASSERT_EQ(bench.Messages().size(), 1u);
    EXPECT_EQ(bench.Messages()[0].id, QueueMessageId::refr);
    EXPECT_EQ(bench.Messages()[0].handle, -4);
    EXPECT_FALSE(bench.Engine().IsActive());
}

TEST(EngineRequests, FadeRequestStartsTheOutputFadeOnceAtTheNextBlock)
{
    ModuleTestBench bench(44100.0f, 64);
    bench.Run(64);
    bench.RequestFadeOut();
    EXPECT_EQ(bench.FadeOutStarts(), 0);
    // Two blocks of 64 samples, of which only the first may start the fade. The request itself
    // merely leaves a note for the next block.
    bench.Run(128);
    EXPECT_EQ(bench.FadeOutStarts(), 1);
}

TEST(EngineRequests, TimeInfoClientsGetTheHostRecordInRegistrationOrder)
{
    struct Client : ITimeInfoClient
    {
        Client(std::vector<int>* calls, int clientId) : log(calls), id(clientId) {}
        void OnHostTimeInfo(const VstTimeInfo& info) override
        {
            // Packs the client and the tempo into one number, so 1090 means client 1 was told 90,
            // and the log shows the order as well.
            log->push_back(id * 1000 + static_cast<int>(info.tempo));
        }
        std::vector<int>* log;
        int id;
    };
    ModuleTestBench bench(44100.0f, 64);
    std::vector<int> calls;
    Client a(&calls, 1);
    Client b(&calls, 2);
    bench.Engine().RegisterTimeInfoClient(&a);
    bench.Engine().RegisterTimeInfoClient(&b);
    EXPECT_TRUE(bench.TimeInfoEnabled());
    VstTimeInfo info{};
    info.tempo = 90.0;
    bench.Engine().SetHostTimeInfo(info);
    EXPECT_EQ(calls, (std::vector<int>{1090, 2090}));
}

// Reads a denormal input inside the block and notes the control word it runs under.
class DenormalModule : public ug_base
{
public:
    DenormalModule() { SetProcess(&DenormalModule::Run); }
    ug_base* CreateInstance() override { return new DenormalModule; }
    void OpenModule() override
    {
        wordAtOpen = FloatingPointGuard::ControlWord();
        ug_base::OpenModule();
    }
    void Run(int32_t /*offset*/, int32_t /*count*/)
    {
        wordInBlock = FloatingPointGuard::ControlWord();
        // The volatile read forces the multiplication to happen at run time, under the current
        // control word; the compiler could otherwise work it out in advance.
        volatile float input = tiny;
        result = input * 2.0f;
    }
    volatile float tiny = 1e-39f; // below the smallest normal float
    // Starts at a value the routine cannot produce, so a result of 0 also proves that it ran.
    float result = -1.0f;
    uint32_t wordAtOpen = 0;
    uint32_t wordInBlock = 0;
};

TEST(Denormals, AreFlushedInsideEveryBlockAndAtStartAndTheCallersWordComesBack)
{
    const uint32_t before = FloatingPointGuard::ControlWord();
    // The test only makes sense if flushing is off for the caller; otherwise the last check could
    // not tell whether the word was restored.
    ASSERT_EQ(before & FloatingPointGuard::kFlushToZero, 0u);
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<DenormalModule>();
    bench.Run(64);

    const uint32_t flush = FloatingPointGuard::kFlushToZero | FloatingPointGuard::kDenormalsAreZero;
    // Both bits are required, one for denormal results and one for denormal inputs.
    EXPECT_EQ(module.wordAtOpen & flush, flush);
    EXPECT_EQ(module.wordInBlock & flush, flush);
    // Twice 1e-39 is still below the smallest normal float, about 1.18e-38, so with flushing on
    // the product is exactly zero.
    EXPECT_EQ(module.result, 0.0f);
    EXPECT_EQ(FloatingPointGuard::ControlWord(), before);

    volatile float tiny = 1e-39f;
    // The same product outside the block keeps its denormal value, which shows the effect of the
    // restored word and not just its bits.
    volatile float outside = tiny * 2.0f;
    EXPECT_NE(outside, 0.0f);
}
} // namespace
