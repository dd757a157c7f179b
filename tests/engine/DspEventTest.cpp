#include "engine/DspEvent.h"
#include "engine/DspEventPool.h"
#include "engine/KvAudioMaster.h"

#include "support/AllocationCounter.h"
#include "support/TestSpanModule.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Thread-exit destructor registrations the calling thread made (counted by the hook below).
constinit thread_local int32_t t_threadExitRegistrations = 0;
} // namespace

// Every thread-local object with a destructor in this program registers it here (the program's own
// definition is found before the C++ runtime's); counted, then passed on.
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* library) noexcept
{
    ++t_threadExitRegistrations;
    using Register = int (*)(void (*)(void*), void*, void*);
    static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_thread_atexit"));
    return next != nullptr ? next(destructor, object, library) : -1;
}

namespace
{
constexpr int32_t kCallback = UET_CALLBACK;
constexpr int32_t kValue = UET_EVENT_SETPIN;
constexpr int32_t kStart = UET_EVENT_STREAMING_START;
constexpr int32_t kStop = UET_EVENT_STREAMING_STOP;

struct Insert
{
    int64_t time;
    int32_t type;
    int32_t pin;
    int32_t tag; // kept in param4 to tell the events apart
};

// A module on an engine whose current internal block starts at the given clock.
class EventListFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.SetBlockSizeFromHost(64);
        module.master = &engine;
        module.AddPinsFromList();
        module.UpdateAudioBuffers();
    }

    void AdvanceEngineTo(int32_t samples) { engine.ProcessBlock(samples); }

    void Post(const Insert& insert)
    {
        module.InsertEvent(new DspEvent(insert.time, insert.type, insert.pin, 0, 0, insert.tag));
    }

    std::vector<int32_t> Tags() const
    {
        std::vector<int32_t> tags;
        for (const DspEvent* e = module.FirstEvent(); e; e = e->next)
        {
            tags.push_back(e->param4);
        }
        return tags;
    }

    KvAudioMaster engine{44100.0f, nullptr};
    TestSpanModule module;
};

struct OrderCase
{
    std::string name;
    std::vector<Insert> inserts;
    std::vector<int32_t> expectedTags;
};

class EventOrder : public EventListFixture, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(EventOrder, ListHoldsEventsInTimeOrderWithPinEventsFirstPerTime)
{
    for (const Insert& insert : GetParam().inserts)
    {
        Post(insert);
    }
    EXPECT_EQ(Tags(), GetParam().expectedTags);
    // Links agree in both directions.
    const DspEvent* last = nullptr;
    for (const DspEvent* e = module.FirstEvent(); e; e = e->next)
    {
        EXPECT_EQ(e->prev, last);
        last = e;
    }
    EXPECT_EQ(module.LastEvent(), last);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventOrder,
    ::testing::Values(
        OrderCase{
            "SecondValueOfAPinAtOneTimeReplacesTheFirst", {{10, kValue, 2, 1}, {10, kValue, 2, 2}}, {2}},
        OrderCase{"PinsInAscendingOrderThenOtherEventsInArrivalOrder",
                  {{10, kValue, 3, 1}, {10, kValue, 1, 2}, {10, kCallback, 0, 3}},
                  {2, 1, 3}},
        OrderCase{"PinEventGoesInFrontOfEarlierNonPinEventsOfItsTime",
                  {{10, kCallback, 0, 1}, {10, UET_UI_NOTIFY, 0, 2}, {10, kValue, 5, 3}},
                  {3, 1, 2}},
        OrderCase{"ReplacementIgnoresTheKindOfPinEvent",
                  {{10, kStart, 4, 1}, {10, kValue, 4, 2}, {10, kStop, 4, 3}},
                  {3}},
        OrderCase{"NonPinEventsOfEqualTimeKeepArrivalOrder",
                  {{10, kCallback, 0, 1}, {10, kCallback, 0, 2}, {10, kCallback, 0, 3}},
                  {1, 2, 3}},
        OrderCase{"EarlierEventPostedLaterGoesInFront",
                  {{20, kCallback, 0, 1}, {30, kValue, 1, 2}, {10, kValue, 1, 3}, {25, kCallback, 0, 4}},
                  {3, 1, 4, 2}},
        OrderCase{"SamePinAtAnotherTimeIsKept",
                  {{10, kValue, 1, 1}, {11, kValue, 1, 2}, {10, kValue, 1, 3}},
                  {3, 2}},
        OrderCase{"PinEventBehindLowerPinsOfItsTimeAndBeforeLaterTimes",
                  {{5, kCallback, 0, 1},
                   {10, kValue, 1, 2},
                   {10, kCallback, 0, 3},
                   {12, kValue, 0, 4},
                   {10, kValue, 7, 5},
                   {10, kValue, 3, 6}},
                  {1, 2, 6, 5, 3, 4}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(DspEventRecord, LayoutFromBlockOffsetOnIsTheExternalModuleRecord)
{
    EXPECT_EQ(offsetof(DspEvent, type) - offsetof(DspEvent, blockOffset), 4u);
    EXPECT_EQ(offsetof(DspEvent, param1) - offsetof(DspEvent, blockOffset), 8u);
    EXPECT_EQ(offsetof(DspEvent, param4) - offsetof(DspEvent, blockOffset), 20u);
    EXPECT_EQ(offsetof(DspEvent, data) - offsetof(DspEvent, blockOffset), 24u);
    EXPECT_EQ(offsetof(DspEvent, sdkLink) - offsetof(DspEvent, data), sizeof(void*));
}

TEST(DspEventRecord, DataEventKeepsUpToFourBytesInlineAndLongerPayloadsInItsOwnBlock)
{
    const uint8_t header[] = {0xF0, 0x7E};
    const uint8_t body[] = {0x01, 0x02, 0x03, 0xF7};

    std::unique_ptr<DspEvent> shortOne(DspEvent::MakeDataEvent(7, UET_EVENT_MIDI, 3, header, 2, nullptr, 0));
    EXPECT_EQ(shortOne->param1, 3);
    EXPECT_EQ(shortOne->param2, 2);
    EXPECT_EQ(shortOne->data, nullptr);
    uint8_t inlineBytes[4];
    std::memcpy(inlineBytes, &shortOne->param3, 4);
    EXPECT_EQ(inlineBytes[0], 0xF0);
    EXPECT_EQ(inlineBytes[1], 0x7E);
    EXPECT_EQ(inlineBytes[2], 0); // bytes beyond the payload are zero
    EXPECT_EQ(inlineBytes[3], 0);

    std::unique_ptr<DspEvent> joined(DspEvent::MakeDataEvent(7, UET_EVENT_MIDI, 0, header, 2, body, 4));
    EXPECT_EQ(joined->param2, 6);
    ASSERT_NE(joined->data, nullptr);
    const uint8_t expected[] = {0xF0, 0x7E, 0x01, 0x02, 0x03, 0xF7};
    EXPECT_EQ(std::memcmp(joined->Payload(), expected, 6), 0);

    std::unique_ptr<DspEvent> empty(DspEvent::MakeDataEvent(7, UET_EVENT_SETPIN, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(empty->param2, 0);
    EXPECT_EQ(empty->param3, 0);
    EXPECT_EQ(empty->data, nullptr);
}

TEST_F(EventListFixture, SyncClockMovesOverdueEventsToTheNewClock)
{
    Post({3, kCallback, 0, 1});
    Post({8, kCallback, 0, 2});
    Post({20, kCallback, 0, 3});
    module.SyncClock(10);
    EXPECT_EQ(module.clock, 10);
    std::vector<int64_t> times;
    for (const DspEvent* e = module.FirstEvent(); e; e = e->next)
    {
        times.push_back(e->time);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{10, 10, 20}));
    EXPECT_EQ(Tags(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(EventListFixture, PurgePinEventsKeepsOnlyTheLatestDueByTheBlockStart)
{
    AdvanceEngineTo(192); // the current internal block starts at 128
    ASSERT_EQ(engine.BlockStartClock(), 128);
    Post({100, kValue, 1, 1});
    Post({110, kStart, 1, 2});
    Post({115, kValue, 2, 3}); // another pin
    Post({128, kValue, 1, 4});
    Post({150, kValue, 1, 5}); // later than the block start: untouched
    module.PurgePinEvents(1);
    EXPECT_EQ(Tags(), (std::vector<int32_t>{3, 4, 5}));
}

TEST_F(EventListFixture, PurgeEventsOfTypeDeletesOnlyThoseDueByTheBlockStart)
{
    AdvanceEngineTo(128);
    Post({10, kCallback, 0, 1});
    Post({20, UET_UI_NOTIFY, 0, 2});
    Post({64, kCallback, 0, 3});
    Post({65, kCallback, 0, 4});
    module.PurgeEventsOfType(kCallback);
    EXPECT_EQ(Tags(), (std::vector<int32_t>{2, 4}));
}

TEST_F(EventListFixture, ValueEventForModuleSuspendedOnRequestPurgesOlderValuesAndDoesNotWakeIt)
{
    AdvanceEngineTo(128); // block start 64
    module.asleep = true;
    module.flags |= ug_base::kFlagSuspended;
    const float one = 1.0f;
    const float two = 2.0f;
    const float three = 3.0f;
    module.PostDataEvent(10, 0, DT_FLOAT, &one, 4);
    module.PostDataEvent(20, 0, DT_FLOAT, &two, 4);
    module.PostDataEvent(30, 0, DT_FLOAT, &three, 4);

    ASSERT_NE(module.FirstEvent(), nullptr);
    std::vector<float> values;
    for (const DspEvent* e = module.FirstEvent(); e; e = e->next)
    {
        float v;
        std::memcpy(&v, &e->param3, 4);
        values.push_back(v);
    }
    // Each post purges what came before it: the new event is queued, the older values go.
    EXPECT_EQ(values, (std::vector<float>{2.0f, 3.0f}));
    EXPECT_TRUE(module.asleep);
    EXPECT_FALSE(module.IsInRunList());
}
} // namespace

// Controller values for a voice: one per time, and a burst beyond the limit thins to the newest value at
// the newest time, per kind (type and param2), leaving other events alone.
TEST_F(EventListFixture, ControlEventsKeepOnePerTimeAndThinABurstToItsLatestValue)
{
    const int32_t bend = UET_VOICE_PITCH_BEND;
    const int32_t pressure = UET_VOICE_AFTERTOUCH;
    module.QueueControlEvent(10, bend, 1, 0, 3);
    module.QueueControlEvent(10, bend, 2, 0, 3); // same time: replaces
    Post({15, kCallback, 0, 0});
    module.QueueControlEvent(20, bend, 3, 0, 3);
    module.QueueControlEvent(20, pressure, 50, 60, 3); // another kind
    module.QueueControlEvent(30, bend, 4, 0, 3);
    module.QueueControlEvent(40, bend, 5, 0, 3); // the fourth bend: the one at 30 moves to 40
    module.QueueControlEvent(50, bend, 6, 0, 3); // and again

    std::vector<std::string> queued;
    for (const DspEvent* e = module.FirstEvent(); e; e = e->next)
        queued.push_back(std::to_string(e->time) + ":" + std::to_string(e->type) + ":" +
                         std::to_string(e->param1));
    const std::vector<std::string> expected = {"10:10:2", "15:21:0", "20:10:3", "20:11:50", "50:10:6"};
    EXPECT_EQ(queued, expected);
}

// Records made while a pool is named come from it; one that runs dry adds records from the allocator and
// keeps them, so the same burst again reaches no allocator. Each record goes back to its pool, also after
// the pool's owner has let go of it (the pool, with what it added, lives until the last record is back).
TEST(DspEventPoolRecords, ComeFromTheNamedPoolWhichKeepsWhatABurstAddedAndGoesWithItsLastRecord)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds give every record its own allocation";
#endif
    ASSERT_TRUE(AllocationScope::IsCounting());
    DspEventPool* pool = DspEventPool::Create(2);
    auto owner = [](DspEvent* e) { return (reinterpret_cast<DspEventPool::Header*>(e) - 1)->owner; };
    std::vector<DspEvent*> records;
    {
        DspEventPool::Scope scope(pool);
        for (int i = 0; i < 3; ++i)
            records.push_back(new DspEvent(i, UET_CALLBACK));
        EXPECT_EQ(DspEventPool::Current(), pool);
    }
    EXPECT_EQ(DspEventPool::Current(), nullptr);
    EXPECT_EQ(pool->Available(), 0u);
    EXPECT_EQ(pool->Capacity(), 3u);
    for (DspEvent* e : records)
        EXPECT_EQ(owner(e), pool);
    for (DspEvent* e : records)
        delete e; // back to the pool, wherever freed
    EXPECT_EQ(pool->Available(), 3u);

    {
        AllocationScope counted;
        DspEventPool::Scope scope(pool);
        for (DspEvent*& e : records)
            e = new DspEvent(0, UET_CALLBACK);
        EXPECT_EQ(counted.Count(), 0) << "the burst again";
    }
    DspEvent* unnamed = new DspEvent(0, UET_CALLBACK);
    EXPECT_EQ(owner(unnamed), nullptr) << "made where no pool is named";
    delete unnamed;

    delete records[2];
    delete records[0];
    pool->Release();   // one record still out: the pool stays
    delete records[1]; // the last one back frees it and what it added
}

// Payloads longer than an event holds come from the named pool's payload blocks: up to a block's size
// they reach no allocator, nor do texts up to the longest a wire carries (the long blocks); a longer one
// does. A block goes back to its pool with its event (or with the event that took it over), also after
// the pool's owner has let go of the pool.
TEST(DspEventPoolRecords, LongPayloadsComeFromThePoolsBlocksUpToABlocksSize)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds give every record its own allocation";
#endif
    ASSERT_TRUE(AllocationScope::IsCounting());
    constexpr auto kBlock = static_cast<int32_t>(DspEventPool::kPayloadBytes);
    constexpr auto kLongBlock = static_cast<int32_t>(DspEventPool::kLongPayloadBytes);
    DspEventPool* pool = DspEventPool::Create(4, 2);
    DspEventPool* payloads = pool->Payloads();
    DspEventPool* longPayloads = pool->LongPayloads();
    ASSERT_NE(payloads, nullptr);
    ASSERT_NE(longPayloads, nullptr);
    std::vector<char> bytes(DspEventPool::kLongPayloadBytes + 1);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    DspEvent* fits = nullptr;
    DspEvent* text = nullptr;
    DspEvent* longer = nullptr;
    {
        DspEventPool::Scope scope(pool);
        AllocationScope counted;
        fits = DspEvent::MakeDataEvent(0, UET_EVENT_SETPIN, 0, bytes.data(), kBlock - 8,
                                       bytes.data() + kBlock - 8, 8);
        EXPECT_EQ(counted.Count(), 0) << "a block's worth";
        text = DspEvent::MakeDataEvent(0, UET_EVENT_SETPIN, 0, bytes.data(), kLongBlock, nullptr, 0);
        EXPECT_EQ(counted.Count(), 0) << "the longest text";
        longer = DspEvent::MakeDataEvent(0, UET_EVENT_SETPIN, 0, bytes.data(), kLongBlock + 1, nullptr, 0);
        EXPECT_EQ(counted.Count(), 1) << "past a long block";
    }
    EXPECT_EQ(payloads->Available(), 1u);
    EXPECT_EQ(longPayloads->Available(), DspEventPool::kLongPayloadBlocks - 1);
    ASSERT_EQ(fits->PayloadLength(), kBlock);
    EXPECT_EQ(std::memcmp(fits->Payload(), bytes.data(), size_t(kBlock)), 0);
    ASSERT_EQ(text->PayloadLength(), kLongBlock);
    EXPECT_EQ(std::memcmp(text->Payload(), bytes.data(), size_t(kLongBlock)), 0);
    ASSERT_EQ(longer->PayloadLength(), kLongBlock + 1);
    EXPECT_EQ(std::memcmp(longer->Payload(), bytes.data(), bytes.size()), 0);
    delete longer;
    delete text;
    EXPECT_EQ(payloads->Available(), 1u);
    EXPECT_EQ(longPayloads->Available(), DspEventPool::kLongPayloadBlocks);

    // Another event takes the block over, as a delay line does.
    auto* taker = new DspEvent(1, UET_EVENT_SETPIN, 0, fits->param2, 0, 0, fits->data);
    fits->data = nullptr;
    delete fits;
    EXPECT_EQ(payloads->Available(), 1u);
    pool->Release();
    delete taker; // the last record and block back free both pools
}

// A thread-local object with a destructor registers it for the thread's end, and that registration keeps
// the library that holds it loaded after its host closes it. Records made and freed on a fresh thread,
// with and without a pool, register nothing.
TEST(DspEventRecords, AThreadThatMakesAndFreesRecordsLeavesNothingToDestroyAtItsEnd)
{
    DspEventPool* pool = DspEventPool::Create(1);
    int32_t registrations = -1;
    std::thread thread(
        [&]
        {
            delete new DspEvent(0, UET_CALLBACK);
            {
                DspEventPool::Scope scope(pool);
                DspEvent* first = new DspEvent(0, UET_CALLBACK);
                DspEvent* second = new DspEvent(1, UET_CALLBACK);
                delete first;
                delete second;
            }
            delete new DspEvent(2, UET_CALLBACK);
            registrations = t_threadExitRegistrations;
        });
    thread.join();
    pool->Release();
    EXPECT_EQ(registrations, 0);
}
