/*
 * Drives the multistage envelope with gate edges and drawings and checks its output at known
 * samples. A drawing made of points is turned into records of level, rate and kind, published in a
 * channel found by the address of a document module, and picked up by the envelope while it runs.
 * After an edit the order is publish, notify, run: the new version shows once more samples have
 * been processed. Outputs are collected from the first sample of a bench, so indices count from
 * its start even after several runs. The last test publishes from a second thread.
 */
#include "modules/sources/ug_envelope_ms.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "engine/queues/QueueMessageHeader.h"
#include "support/ModuleTestBench.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// An envelope made from a document module, as the graph build makes it: it reads the drawings the
// module's editor publishes in the channel of that module. Here the module is a stand-in that only
// serves as the key; without one the envelope has no channel at all.
struct Multistage
{
    // The gate pin's default is 1 V, which counts as high, so it is set to 0 at the start unless a
    // test streams its own gate.
    explicit Multistage(bool withDocumentModule = true, bool gateLow = true)
    {
        env = &bench.Add<ug_envelope_ms>();
        if (withDocumentModule)
            env->SetDocumentModule(reinterpret_cast<CUG*>(&documentModule));
        if (gateLow)
            bench.SetInput(*env, L"Gate", 0.0f);
        bench.Record(*env, L"Signal Out");
    }
    // The registry finds channels by address, and a later fixture may get the same stack address.
    // Without the release it could find this one's last drawing.
    ~Multistage() { EnvelopeSegmentChannels::Release(&documentModule); }
    // What the editor publishes: a drawing, or records as they are.
    void Draw(const std::vector<EnvelopePoint>& points)
    {
        channel->Publish(EnvelopeSegmentList::FromPoints(points));
    }
    void DrawRecords(std::vector<EnvelopeSegment> records)
    {
        // Skips FromPoints, so lists can be published that no drawing would yield, such as one
        // without an end record.
        auto list = std::make_unique<EnvelopeSegmentList>();
        list->records = std::move(records);
        channel->Publish(std::move(list));
    }
    std::vector<float> Run(int64_t samples)
    {
        bench.Run(samples);
        return bench.Output(*env, L"Signal Out");
    }
    // What the panel editor sends after it has published a new version.
    void NotifyEdited()
    {
        // Eight bytes: the first four hold the notification code, the rest stay zero.
        std::vector<uint8_t> payload(8);
        const int32_t code = ug_envelope_ms::kNotifySegmentsEdited;
        std::memcpy(payload.data(), &code, 4);
        bench.SendToDsp(env->handle, QueueMessageId::noti, payload);
    }
    // The order of these members matters. The key comes first because the channel is obtained by
    // its address, and the bench, declared after the channel, is destroyed before it.
    int documentModule = 0;
    std::shared_ptr<EnvelopeSegmentChannel> channel = EnvelopeSegmentChannels::Obtain(&documentModule);
    ModuleTestBench bench{kRate, 256};
    ug_envelope_ms* env;
};

// Returns -1 when no sample matches, so a result must be checked before it is used as an index.
int64_t FirstWhere(const std::vector<float>& x, int64_t from, const std::function<bool(float)>& pred)
{
    for (int64_t i = from; i < static_cast<int64_t>(x.size()); ++i)
        if (pred(x[i]))
            return i;
    return -1;
}

// Where the output settles at the value it holds up to `to` (a ramp may drift past it by a rounding
// before its last sample lands on the target).
int64_t HoldStart(const std::vector<float>& x, int64_t to)
{
    // Walks back from the last sample of the range while the neighbour is equal: for 0.9, 0.8, 0.8
    // and to = 3 it returns 1.
    int64_t i = to - 1;
    while (i > 0 && x[static_cast<size_t>(i - 1)] == x[static_cast<size_t>(to - 1)])
        --i;
    return i;
}

bool AllEqual(const std::vector<float>& x, int64_t from, int64_t to, float value)
{
    return std::all_of(x.begin() + from, x.begin() + to, [value](float s) { return s == value; });
}
} // namespace

TEST(MultistageEnv, PinTableInPinOrder)
{
    ug_envelope_ms module;
    ExpectPinTable(module,
                   {{L"Gate", 0, DT_AUDIO, L"1", L"", kPinFlagNonLinear,
                     L"Triggers the Attack phase when greater then 0 V "},
                    {L"Overall Level", 0, DT_AUDIO, L"10", L"", kPinFlagNonLinear,
                     L"Controls the overall output level.  Handy for adding Velocity sensitivity"},
                    {L"Signal Out", 1, DT_AUDIO, L"0", L"", 0, L""},
                    {L"Ignore Program Change", 0, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
                     L"Prevents this control responding to patch changes from 'Patch Select' module"}});
}

TEST(MultistageEnv, RecordsOfADrawingCarryRatesAndKinds)
{
    struct Case
    {
        const char* name;
        std::vector<EnvelopePoint> points;
        std::vector<EnvelopeSegment> records;
    };
    // A rate is the level change divided by the time since the previous point, starting from level
    // 0 at time 0: 1.0 / 0.1 s = 10, then 0.2 / 0.3 s = 0.667. Kind 1 marks the sustain point, 2
    // an end and 0 the others. Each list closes with a spare record of level 0, rate 10 and kind
    // 2.
    const Case cases[] = {
        {"default drawing",
         {{0.1, 1.0f, false}, {0.4, 0.8f, true}, {1.0, 0.0f, false}},
         {{1.0f, 10.0f, 0}, {0.8f, 0.2f / 0.3f, 1}, {0.0f, 0.8f / 0.6f, 2}, {0.0f, 10.0f, 2}}},
        {"a sustain mark on the last point gives way to its end mark",
         {{0.5, 0.5f, false}, {1.0, 1.0f, true}},
         {{0.5f, 1.0f, 0}, {1.0f, 1.0f, 2}, {0.0f, 10.0f, 2}}},
        {"two points at one time: the time step counts as 0.0001 s",
         {{0.2, 0.0f, false}, {0.2, 0.5f, false}},
         {{0.0f, 0.0f, 0}, {0.5f, 5000.0f, 2}, {0.0f, 10.0f, 2}}},
        {"no points: only the spare record", {}, {{0.0f, 10.0f, 2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto list = EnvelopeSegmentList::FromPoints(c.points);
        ASSERT_EQ(list->records.size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i)
        {
            EXPECT_FLOAT_EQ(list->records[i].level, c.records[i].level) << i;
            // The tolerance is relative, so an expected rate of 0 has to be met exactly.
            EXPECT_NEAR(list->records[i].rate, c.records[i].rate, 1e-3 * c.records[i].rate) << i;
            EXPECT_EQ(list->records[i].kind, c.records[i].kind) << i;
        }
    }
}

TEST(MultistageEnv, WithoutAPublishedListPlaysTheDefaultDrawing)
{
    // No channel at all, and a channel nothing was published to: both fall back, neither throws.
    for (bool withChannel : {false, true})
    {
        SCOPED_TRACE(withChannel ? "empty channel" : "no channel");
        Multistage f(withChannel);
        const int64_t on = 1000;
        // The sustain level is reached after 0.4 s, about sample 18640, well before the gate falls
        // here.
        const int64_t off = 40000;
        f.bench.SetInput(*f.env, L"Gate", 1.0f, on);
        f.bench.SetInput(*f.env, L"Gate", 0.0f, off);
        std::vector<float> out;
        ASSERT_NO_THROW(out = f.Run(off + 30000));

        EXPECT_TRUE(AllEqual(out, 0, on, 0.0f));
        const int64_t peak = FirstWhere(out, on, [](float s) { return s >= 1.0f; });
        // The gate's own sample already counts as the first step, hence the + 1: samples 1000 to
        // 5409 make 4410, which is 0.1 s.
        EXPECT_NEAR(peak - on + 1, 0.1 * kRate, 2.0) << "0 to 10 V in 0.1 s";
        const int64_t sustain = HoldStart(out, off);
        EXPECT_NEAR(sustain - peak, 0.3 * kRate, 2.0) << "down to 8 V in 0.3 s";
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(sustain)], 0.8f) << "holds while the gate is high";
        const int64_t silent = FirstWhere(out, off, [](float s) { return s <= 0.0f; });
        EXPECT_NEAR(silent - off + 1, 0.6 * kRate, 2.0) << "released to 0 in 0.6 s";
        EXPECT_TRUE(AllEqual(out, silent, static_cast<int64_t>(out.size()), 0.0f));
        EXPECT_TRUE(f.env->asleep);
    }
}

TEST(MultistageEnv, DrawingPublishedForItsDocumentModuleIsPlayed)
{
    // The editor and the engine module meet by the document module; the module only uses it as a key.
    int documentModule = 0;
    const void* key = &documentModule;
    // The pointer returned is not kept here, so the registry itself has to hold the channel until
    // the envelope looks it up.
    EnvelopeSegmentChannels::Obtain(key)->Publish(
        EnvelopeSegmentList::FromPoints({{0.01, 0.5f, false}, {0.02, 0.3f, true}, {0.03, 0.0f, false}}));
    Multistage f(false);
    f.env->SetDocumentModule(reinterpret_cast<CUG*>(&documentModule));
    f.bench.SetInput(*f.env, L"Gate", 1.0f, 100);
    const std::vector<float> out = f.Run(5000);
    EXPECT_FLOAT_EQ(out.back(), 0.3f) << "holds at the published sustain point";
    EnvelopeSegmentChannels::Release(key);
}

TEST(MultistageEnv, GateAndShapeEdgeCases)
{
    struct Case
    {
        const char* name;
        std::vector<EnvelopePoint> points;
        int64_t gateOff;
        int64_t runTo;
        std::vector<std::pair<int64_t, float>> expect; // (sample, output)
    };
    const int64_t on = 1000;
    const int64_t offEarly = on + 2205; // 0.05 s into an attack of 0.1 s
    // In the first case, 4410 samples after the gate falls (0.1 s at 2.5 per second), 0.25 of the
    // 0.5 is gone. In the second the gate falls at 20000 without effect, because the shape has
    // already come to rest at 0.3.
    const Case cases[] = {
        // The final segment runs from the level reached (0.5) at its own rate (2.5 per second): 0.2 s.
        {"gate fall before the sustain point jumps to the final segment",
         {{0.1, 1.0f, false}, {0.5, 0.5f, true}, {0.7, 0.0f, false}},
         offEarly,
         offEarly + 10000,
         {{offEarly - 1, 0.5f}, {offEarly + 4410, 0.25f}, {offEarly + 8820, 0.0f}}},
        {"no sustain point: the whole shape plays and rests at the last point's level",
         {{0.05, 1.0f, false}, {0.1, 0.3f, false}},
         20000,
         30000,
         {{on + 2205 - 1, 1.0f}, {on + 4410, 0.3f}, {19999, 0.3f}, {29999, 0.3f}}},
        {"a single point is the final segment",
         {{0.1, 0.6f, false}},
         20000,
         30000,
         {{on + 4410, 0.6f}, {29999, 0.6f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Multistage f;
        f.Draw(c.points);
        f.bench.SetInput(*f.env, L"Gate", 1.0f, on);
        f.bench.SetInput(*f.env, L"Gate", 0.0f, c.gateOff);
        const std::vector<float> out = f.Run(c.runTo);
        for (const auto& [sample, value] : c.expect)
            EXPECT_NEAR(out[static_cast<size_t>(sample)], value, 2e-3f) << "at " << sample;
    }
}

TEST(MultistageEnv, MalformedListsNeverLeaveTheRecords)
{
    struct Case
    {
        const char* name;
        std::vector<EnvelopeSegment> records;
        float held; // output while the gate stays high
    };
    // The gate stays high to the end, so the last sample shows the level the list comes to rest
    // at: the sustain level 0.8 of the default drawing, or otherwise the level of the last record.
    const Case cases[] = {
        {"no records: the default drawing", {}, 0.8f},
        {"no last point: the last record ends it", {{0.4f, 10.0f, 0}, {0.9f, 10.0f, 1}}, 0.9f},
        {"a rate of 0 is a one-sample segment", {{0.7f, 0.0f, 2}}, 0.7f},
        {"kinds outside the list count as ordinary", {{0.3f, 10.0f, 5}, {0.6f, 10.0f, 2}}, 0.6f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Multistage f;
        f.DrawRecords(c.records);
        f.bench.SetInput(*f.env, L"Gate", 1.0f, 100);
        std::vector<float> out;
        ASSERT_NO_THROW(out = f.Run(30000));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); }));
        EXPECT_FLOAT_EQ(out.back(), c.held);
    }
}

TEST(MultistageEnv, EditedSustainLevelIsReachedByARamp)
{
    Multistage f;
    f.Draw({{0.1, 1.0f, false}, {0.4, 0.8f, true}, {1.0, 0.0f, false}});
    f.bench.SetInput(*f.env, L"Gate", 1.0f, 100);
    f.Run(20000);
    // The sustain point moves down to 4 V: its rate becomes 0.6 / 0.3 s = 2 per second.
    f.Draw({{0.1, 1.0f, false}, {0.4, 0.4f, true}, {1.0, 0.0f, false}});
    f.NotifyEdited();
    const std::vector<float> out = f.Run(20000);
    EXPECT_FLOAT_EQ(out[19999], 0.8f);
    const int64_t start = FirstWhere(out, 20000, [](float s) { return s < 0.8f; });
    // Stops here if the level never fell, since -1 would be used as an index below.
    ASSERT_GE(start, 20000);
    EXPECT_GT(out[static_cast<size_t>(start)], 0.799f) << "no jump";
    const int64_t reached = HoldStart(out, static_cast<int64_t>(out.size()));
    EXPECT_NEAR(reached - start + 1, 0.2 * kRate, 3.0);
    EXPECT_FLOAT_EQ(out.back(), 0.4f);
}

// An edit reaches the sounding note, held or releasing, and the version it replaced is freed at once;
// the next attack, also a retrigger during the release (from the level reached), plays the edit.
TEST(MultistageEnv, AnEditReachesTheSoundingNoteAndTheNextAttack)
{
    // Before: sustain 0.8, released at 8 per second. After: sustain 0.4, released at 1 per second.
    const std::vector<EnvelopePoint> before{{0.01, 1.0f, false}, {0.02, 0.8f, true}, {0.12, 0.0f, false}};
    const std::vector<EnvelopePoint> after{{0.01, 1.0f, false}, {0.02, 0.4f, true}, {0.42, 0.0f, false}};
    const int64_t on = 1000;
    const int64_t off = 10000;
    struct Case
    {
        const char* name;
        int64_t edit;
        int64_t next;   // the next attack
        float sustain;  // held up to the release
        int64_t silent; // where the first release ends, -1 for a retrigger before
    };
    // At 1 per second the held 0.4 takes 17640 samples to reach 0. In the other cases the release
    // first runs 441 samples at 8 per second and loses 0.08, and the remaining 0.72 would need
    // 31752 samples.
    const Case cases[] = {
        {"an edit while the note holds", 5000, off + 20000, 0.4f, off + 17640},
        // 0.72 left at the edit, then 1 per second.
        {"an edit while the note releases", off + 441, off + 35000, 0.8f, off + 441 + 31752},
        {"a retrigger after an edit during the release", off + 441, off + 882, 0.8f, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Multistage f;
        f.Draw(before);
        EnvelopeSegmentChannel* channel = f.channel.get();
        const int64_t nextOff = c.next + 4000;
        f.bench.SetInput(*f.env, L"Gate", 1.0f, on);
        f.bench.SetInput(*f.env, L"Gate", 0.0f, off);
        f.bench.SetInput(*f.env, L"Gate", 1.0f, c.next);
        f.bench.SetInput(*f.env, L"Gate", 0.0f, nextOff);
        f.Run(c.edit);
        f.Draw(after);
        f.NotifyEdited();
        // The envelope takes up the new version while it processes; without this sample the
        // replaced one could still be in use when the channel collects.
        f.Run(1);
        channel->CollectRetired();
        EXPECT_EQ(channel->Retired(), 0u) << "the sounding note let go of the replaced version";
        // Together with the samples already run this ends 20000 samples after the last gate fall,
        // enough for a release of 17640.
        const std::vector<float> out = f.Run(nextOff + 20000 - c.edit - 1);

        EXPECT_FLOAT_EQ(out[size_t(off - 1)], c.sustain);
        if (c.silent < 0)
        {
            // The second attack cuts the release off before it reaches 0. A further 441 samples at
            // 1 per second have taken 0.01 from 0.72, which leaves 0.71.
            EXPECT_NEAR(out[size_t(c.next - 1)], 0.72f - 441.0f / kRate, 2e-3f)
                << "the edited release so far";
        }
        else
        {
            const int64_t silent = FirstWhere(out, off, [](float s) { return s <= 0.0f; });
            EXPECT_NEAR(silent, c.silent, 3.0) << "released at the edited rate";
        }
        EXPECT_NEAR(out[size_t(nextOff - 1)], 0.4f, 1e-4f) << "the next note holds the edited sustain";
        const int64_t nextSilent = FirstWhere(out, nextOff, [](float s) { return s <= 0.0f; });
        EXPECT_NEAR(nextSilent - nextOff + 1, 0.4 * kRate, 3.0) << "and releases at the edited rate";
    }
}

TEST(MultistageEnv, NewOverallLevelWhileHoldingChangesTheOutputAtOnce)
{
    // Nothing is drawn, so the default drawing plays and holds 0.8 from about sample 17740.
    Multistage f;
    f.bench.SetInput(*f.env, L"Gate", 1.0f, 100);
    f.bench.SetInput(*f.env, L"Overall Level", 1.0f, 0);
    f.bench.SetInput(*f.env, L"Overall Level", 0.5f, 30000);
    const std::vector<float> out = f.Run(40000);
    EXPECT_FLOAT_EQ(out[29999], 0.8f);
    // 0.8 times a level of 0.5 is 0.4, from the very sample of the change and without a ramp.
    EXPECT_TRUE(AllEqual(out, 30000, 40000, 0.4f));
}

TEST(MultistageEnvThreads, ListsPublishedWhileBlocksRunAreReadWhole)
{
    // The gate streamed below is low for 700 samples and high for the next 1400.
    Multistage f(true, false);
    const std::shared_ptr<EnvelopeSegmentChannel> channel = f.channel;
    // A gate that keeps restarting the shape, so records are read all the time.
    f.bench.StreamInput(*f.env, L"Gate", [](int64_t t) { return (t / 700) % 3 == 0 ? 0.0f : 1.0f; });

    std::atomic<bool> stop{false};
    std::thread editor(
        [&]
        {
            // The lists change in length from 1 to 7 points, with levels from 0 to 1 and the
            // sustain mark on the middle point, so the envelope keeps meeting lists of another
            // size.
            for (int i = 0; !stop.load(); ++i)
            {
                std::vector<EnvelopePoint> points;
                const int count = 1 + i % 7;
                for (int p = 0; p < count; ++p)
                    points.push_back(
                        {0.001 * (p + 1), static_cast<float>((i + p) % 11) / 10.0f, p == count / 2});
                channel->Publish(EnvelopeSegmentList::FromPoints(points));
                if (i % 5 == 0)
                    std::this_thread::yield();
            }
            channel->CollectRetired();
        });
    std::vector<float> out;
    for (int block = 0; block < 300; ++block)
    {
        out = f.Run(256);
        f.NotifyEdited();
    }
    // The thread is joined before the assertions. A failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    stop.store(true);
    editor.join();

    ASSERT_EQ(out.size(), 300u * 256u);
    // The published levels lie between 0 and 1, so a value outside, beyond a small rounding
    // margin, cannot come from a whole list.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s >= -1e-3f && s <= 1.001f; }))
        << "every level read came from a whole list";
}
