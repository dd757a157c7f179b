/*
 * Runs the voltage-to-list module on a test bench and checks which item values it sends, at which
 * sample, and whether it leaves the run list afterwards. A bench test hands the list text to the
 * module first, then sets, streams or connects its input, records "List Out" and runs the bench.
 * SentValues turns the recorded events into (time, value) pairs, which are compared as a whole.
 * StreamWindow is a source module that goes from static to streaming and back at chosen samples.
 * The pin table and cloning are checked without a bench run.
 */
#include "modules/samples_io/ug_voltage_to_enum.h"

#include "engine/DspEvent.h"
#include "modules/SignalTestModules.h"
#include "platform/win32/CodePages.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

TEST(VoltageToList, RegisteredPinTable)
{
    ExpectRegisteredPins(L"Voltage To List", 0x1100,
                         {{L"Signal in", 0, DT_AUDIO, L"0", L"", 0x200, L"Input signal"},
                          {L"List Out", 1, DT_ENUM, L"0", L"", 0}});
}

namespace
{
using Sent = std::pair<int64_t, int16_t>; // (sample time, item value)

// The values "List Out" sent, with their times.
std::vector<Sent> SentValues(const ModuleTestBench& bench, ug_base& module)
{
    std::vector<Sent> sent;
    for (const auto& heard : bench.Events(module, L"List Out"))
    {
        // Recorded events can be of other types too, such as streaming stops; taking those for
        // values would upset the exact comparisons in the tests.
        if (heard.type == UET_EVENT_SETPIN)
        {
            sent.emplace_back(heard.time, static_cast<int16_t>(heard.AsInt()));
        }
    }
    return sent;
}
} // namespace

TEST(VoltageToList, StaticInputSendsItsItemOnceAndSleeps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const wchar_t* list;
        float in; // signal units: 1.0 is 10 V
        std::vector<int16_t> sent;
    };
    // The expected items fit d = floor(in * (items - 1) + 0.5), held inside the list. Four items
    // at 0.17 give floor(0.51 + 0.5) = 1; the 1000 values of "range 100,1099" at 0.5 give
    // floor(499.5 + 0.5) = 500, so 100 + 500 = 600. NaN picks the first item.
    const Case cases[] = {
        {L"a,b,c,d", 0.0f, {0}},
        {L"a,b,c,d", 0.16f, {0}}, // d = floor(0.98)
        {L"a,b,c,d", 0.17f, {1}}, // d = floor(1.01)
        {L"a,b,c,d", 1.0f, {3}},
        {L"a,b,c,d", 2.5f, {3}}, // above 10 V: the last item
        {L"a,b,c,d", -0.4f, {0}},
        {L"a,b,c,d", nan, {0}},
        {L"a,b,c,d", inf, {3}},
        {L"a,b,c,d", -inf, {0}},
        {L"a,b,c,d", 1.0e30f, {3}},
        {L"x=0,y=10,z=20", 0.5f, {10}}, // values, not positions
        {L"x=0,y=10,z=20", 1.0f, {20}},
        {L"only=7", -3.0f, {7}},
        {L"only=7", 0.6f, {7}},
        {L"", 0.5f, {}}, // no items: nothing is ever sent
        {L"range 100,1099", 0.5f, {600}},
        {L"range 100,1099", 1.0f, {1099}},
        {L"range 0,2147483647", 0.0f, {0}}, // a list this wide opens without storing its items
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << WStringToUtf8(c.list) << " at " << c.in);
        ModuleTestBench bench(44100.0f, 64);
        auto& module = bench.Add<ug_voltage_to_enum>();
        module.SetupFromModule({c.list});
        bench.SetInput(module, L"Signal in", c.in);
        bench.Record(module, L"List Out");
        bench.Run(256);
        std::vector<Sent> expected;
        for (int16_t value : c.sent)
        {
            expected.emplace_back(0, value);
        }
        // Comparing whole vectors also catches an item sent twice, and for the empty list any send
        // at all.
        EXPECT_EQ(SentValues(bench, module), expected);
        EXPECT_FALSE(module.IsInRunList());
    }
}

TEST(VoltageToList, StreamingInputChangesItemAtTheHysteresisEdgesOnTheSampleItCrossesThem)
{
    // Four items: up 0 -> 3 V ... 10 V, then back down; each change lands a third of a step past the
    // boundary the choice rounds at, so the way up and the way down switch at different voltages.
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<ug_voltage_to_enum>();
    module.SetupFromModule({L"a,b,c,d"});
    // Rises by 0.001 a sample to 1.0 at sample 1000, then falls through 0 at sample 2000 and ends
    // slightly below it, where the first item stays chosen.
    bench.StreamInput(module, L"Signal in",
                      [](int64_t t) { return 0.001f * static_cast<float>(t <= 1000 ? t : 2000 - t); });
    bench.Record(module, L"List Out");
    bench.Run(2048);
    // On the way up the changes come at 0.334, 0.584 and 0.834; on the way down at 0.666 (sample
    // 1334), 0.416 and 0.166. Items 0 and 1 thus switch at 0.334 rising but 0.166 falling, and
    // between those two levels the current item holds.
    const std::vector<Sent> expected = {{0, 0},    {334, 1},  {584, 2}, {834, 3},
                                        {1334, 2}, {1584, 1}, {1834, 0}};
    EXPECT_EQ(SentValues(bench, module), expected);
    EXPECT_TRUE(module.IsInRunList()) << "a streaming input keeps the module running";
}

namespace
{
// Static at its first value, streams its generator from startAt, static again from stopAt.
class StreamWindow : public ug_base
{
public:
    StreamWindow(std::function<float(int64_t)> g, int64_t start, int64_t stop)
        : generator(std::move(g)), startAt(start), stopAt(stop)
    {
        SetProcess(&StreamWindow::Run);
    }
    ug_base* CreateInstance() override { return new StreamWindow(generator, startAt, stopAt); }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"Out", 1, DT_AUDIO, L"0", L"", 0, L"", &out));
    }
    void OpenModule() override
    {
        ug_base::OpenModule();
        // Declares the output static before any sample is written; Run changes that at startAt.
        pins[0]->TransmitStreamingState(clock, UPlug::kOneShot);
    }
    void Run(int32_t offset, int32_t count)
    {
        for (int32_t k = 0; k < count; ++k)
        {
            // Time is counted per sample, not per block, so a change that falls inside a block,
            // such as sample 100 with blocks of 64, is announced at its exact sample.
            const int64_t t = clock + k;
            if (t == startAt)
            {
                pins[0]->TransmitStreamingState(t, UPlug::kStreaming);
            }
            if (t == stopAt)
            {
                pins[0]->TransmitStreamingState(t, UPlug::kOneShot);
            }
            out[offset + k] = generator(t);
        }
    }

    std::function<float(int64_t)> generator;
    int64_t startAt;
    int64_t stopAt;
    // ListInterface gives the pin the address of this pointer, and Run writes the samples through
    // it, starting at the offset it is passed.
    float* out = nullptr;
};
} // namespace

TEST(VoltageToList, StaticNotANumberThenAStreamThatStopsPicksAnewEachTimeAndSleepsAtTheEnd)
{
    // The NaN picks the first item and must not leave a window that no later sample can leave.
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<ug_voltage_to_enum>();
    module.SetupFromModule({L"a=1,b=2,c=3"});
    auto& source = bench.Add<StreamWindow>(
        [](int64_t t)
        {
            if (t < 100)
            {
                return std::numeric_limits<float>::quiet_NaN();
            }
            return t < 200 ? 1.0f : 0.0f;
        },
        100, 200);
    bench.Connect(source.pins[0], module.pins[ug_voltage_to_enum::kSignalIn]);
    bench.Record(module, L"List Out");
    // Stops before sample 200, while the source still streams, so the module must still be in the
    // run list; the second run passes that sample and lets it sleep.
    bench.Run(150);
    EXPECT_EQ(SentValues(bench, module), (std::vector<Sent>{{0, 1}, {100, 3}}));
    EXPECT_TRUE(module.IsInRunList());

    bench.Run(256);
    EXPECT_EQ(SentValues(bench, module), (std::vector<Sent>{{0, 1}, {100, 3}, {200, 1}}));
    EXPECT_FALSE(module.IsInRunList());
}

TEST(VoltageToList, VoiceCloneCarriesTheList)
{
    ug_voltage_to_enum prototype;
    prototype.SetupFromModule({L"lo=5,hi=9"});
    CloneMap clones;
    std::unique_ptr<ug_base> clone(prototype.CloneModule(clones));
    // The unique_ptr owns the clone and, being declared later, destroys it before the prototype
    // goes. With nextClone cleared, the prototype holds no pointer to a deleted module by then.
    prototype.nextClone = nullptr;
    auto* typed = dynamic_cast<ug_voltage_to_enum*>(clone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->listText, L"lo=5,hi=9");
    EXPECT_EQ(typed->pins.size(), size_t{ug_voltage_to_enum::kPinCount});
}
