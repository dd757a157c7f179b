#include "engine/ug_container.h"

#include "engine/ConnectPins.h"
#include "engine/KvException.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using Pin = TestAudioModule::Pin;

void Wire(ug_base* from, ug_base* to, int32_t output = Pin::kOut, int32_t input = Pin::kIn)
{
    ConnectPins(from->pins[output], to->pins[input]);
}

KvException SortExpectingFeedback(ug_container* container)
{
    try
    {
        container->SortAll();
    }
    catch (const KvException& e)
    {
        return e;
    }
    ADD_FAILURE() << "no feedback error";
    return KvException(0, 0, 0, L"");
}
} // namespace

// ----------------------------------------------------------------------------------------------- sort

TEST(SortAll, ChainRunsFromSourceToSink)
{
    ContainerGraph g;
    auto* x = g.Add(ContainerGraph::kAudio);
    auto* y = g.Add(ContainerGraph::kAudio);
    auto* z = g.Add(ContainerGraph::kAudio);
    Wire(x, y);
    Wire(y, z);

    g.top->SortAll();
    EXPECT_EQ(x->sortOrder, 8);
    EXPECT_EQ(y->sortOrder, 4);
    EXPECT_EQ(z->sortOrder, 0);

    // A module that feeds the sorted Z and is met later from the work list is its own sink.
    auto* w = g.Add(ContainerGraph::kAudio);
    Wire(w, z, Pin::kOut, Pin::kIn2);
    g.top->SortAll();
    EXPECT_EQ(w->sortOrder, 1);
    EXPECT_EQ(x->sortOrder, 8);
}

TEST(SortAll, SortAheadFlagAdds200)
{
    ContainerGraph g;
    auto* a = g.Add(ContainerGraph::kAudio);
    auto* b = g.Add(ContainerGraph::kAudio);
    auto* c = g.Add(ContainerGraph::kAudio);
    a->flags |= ug_base::kFlagSortAhead;
    c->flags |= ug_base::kFlagSortAhead;
    Wire(a, b);
    Wire(b, c);
    g.top->SortAll();
    EXPECT_EQ(c->sortOrder, 200);
    EXPECT_EQ(b->sortOrder, 204);
    EXPECT_EQ(a->sortOrder, 408);
}

TEST(SortAll, EveryModuleRunsAfterEverythingThatFeedsIt)
{
    // Random acyclic graphs, wired only from lower to higher index, in a shuffled work list.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round)
    {
        ContainerGraph g;
        const int n = 40;
        std::vector<TestAudioModule*> modules;
        for (int i = 0; i < n; ++i)
            modules.push_back(g.Add(ContainerGraph::kAudio));
        for (int i = 0; i < n * 2; ++i)
        {
            int a = std::uniform_int_distribution<int>(0, n - 2)(random);
            int b = std::uniform_int_distribution<int>(a + 1, n - 1)(random);
            Wire(modules[a], modules[b], random() % 2 ? Pin::kOut : Pin::kOut2, random() % 2 ? Pin::kIn : Pin::kIn2);
        }
        auto& list = g.top->voices[0]->modules;
        std::shuffle(list.begin(), list.end(), random);

        g.top->SortAll();
        for (ug_base* module : g.Modules())
        {
            ASSERT_GE(module->sortOrder, 0);
            for (UPlug* pin : module->pins)
            {
                if (!pin->IsOutput())
                    continue;
                for (UPlugConnection* wire : pin->connections)
                    ASSERT_GT(module->sortOrder, wire->to->owner->sortOrder);
            }
        }
    }
}

TEST(SortAll, FeedbackLoopsRaiseCode1WithThePath)
{
    {
        SCOPED_TRACE("module wired to itself");
        ContainerGraph g;
        auto* x = g.Add(ContainerGraph::kAudio);
        Wire(x, x);
        KvException e = SortExpectingFeedback(g.top);
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.value1, 0);
        EXPECT_EQ(e.value2, 0);
        EXPECT_EQ(e.text, L"Test Audio");
        EXPECT_EQ(e.handles, (std::vector<int32_t>{x->handle}));
    }
    {
        SCOPED_TRACE("X -> Y -> X");
        ContainerGraph g;
        g.Register(L"Y type", &MakeTestModule<TestAudioModule>);
        auto* y = g.Add(L"Y type");
        auto* x = g.Add(ContainerGraph::kAudio);
        auto& list = g.top->voices[0]->modules;
        std::reverse(list.begin(), list.end());
        Wire(x, y);
        Wire(y, x);
        KvException e = SortExpectingFeedback(g.top);
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.text, L"Test Audio->Y type");
        EXPECT_EQ(e.handles, (std::vector<int32_t>{y->handle, x->handle}));
    }
    {
        SCOPED_TRACE("loop behind a clean chain");
        ContainerGraph g;
        auto* a = g.Add(ContainerGraph::kAudio);
        auto* b = g.Add(ContainerGraph::kAudio);
        auto* c = g.Add(ContainerGraph::kAudio);
        auto* d = g.Add(ContainerGraph::kAudio);
        Wire(a, b);
        Wire(b, c);
        Wire(c, d);
        Wire(d, b, Pin::kOut2, Pin::kIn2);
        KvException e = SortExpectingFeedback(g.top);
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.handles.size(), 3u);
    }
}

TEST(SortAll, LoopLongerThan101WiresStillFailsWithoutAPath)
{
    ContainerGraph g;
    std::vector<TestAudioModule*> ring;
    for (int i = 0; i < 102; ++i)
        ring.push_back(g.Add(ContainerGraph::kAudio));
    for (int i = 0; i < 102; ++i)
        Wire(ring[i], ring[(i + 1) % 102]);
    KvException e = SortExpectingFeedback(g.top);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.text, L"error: can't determin feedback path");
    EXPECT_TRUE(e.handles.empty());
}
