/*
 * Builds small graphs of wired test modules and checks the feedback loop that BuildFeedbackPath
 * reports for a start module. The result has two views of one loop: a text that follows the signal
 * from the start, and a list of handles that begins with the module feeding the start. When no
 * loop is found, the text is an error message and the handles are empty.
 */
#include "engine/FeedbackPath.h"

#include "engine/ConnectPins.h"
#include "engine/KvException.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

namespace
{
using Pin = TestAudioModule::Pin;

// A ring of n modules wired Out -> In; returns them in ring order.
std::vector<TestAudioModule*> Ring(ContainerGraph& g, int n)
{
    std::vector<TestAudioModule*> ring;
    for (int i = 0; i < n; ++i)
        ring.push_back(g.Add(ContainerGraph::kAudio));
    // The modulo closes the ring: with n = 5, module 4 feeds module 0.
    for (int i = 0; i < n; ++i)
        ConnectPins(ring[i]->pins[Pin::kOut], ring[(i + 1) % n]->pins[Pin::kIn]);
    return ring;
}
} // namespace

TEST(FeedbackPath, NamesEveryModuleFromTheStartAlongTheSignal)
{
    ContainerGraph g;
    g.Register(L"Second", &MakeTestModule<TestAudioModule>);
    auto* x = g.Add(ContainerGraph::kAudio);
    auto* y = g.Add(L"Second");
    auto* side = g.Add(ContainerGraph::kAudio);
    // A dead end: it leaves x but never returns, so it must not show up in either path.
    ConnectPins(x->pins[Pin::kOut2], side->pins[Pin::kIn]);
    ConnectPins(x->pins[Pin::kOut], y->pins[Pin::kIn]);
    ConnectPins(y->pins[Pin::kOut], x->pins[Pin::kIn]);

    FeedbackPath fromX = BuildFeedbackPath(x);
    // The types have no display names: their ids stand in, so the message names every module.
    EXPECT_EQ(fromX.text, L"Test Audio->Second");
    // The start comes last in the handles, although it comes first in the text.
    EXPECT_EQ(fromX.handles, (std::vector<int32_t>{y->handle, x->handle}));

    FeedbackPath fromY = BuildFeedbackPath(y);
    EXPECT_EQ(fromY.text, L"Second->Test Audio");
    EXPECT_EQ(fromY.handles, (std::vector<int32_t>{x->handle, y->handle}));
}

TEST(FeedbackPath, FindsTheShortestWayBack)
{
    ContainerGraph g;
    auto ring = Ring(g, 5);
    // A shortcut from the second module straight back to the first.
    ConnectPins(ring[1]->pins[Pin::kOut2], ring[0]->pins[Pin::kIn2]);
    // Two ways lead back to the start, one of five wires and one of two (0 to 1 to 0). The shorter
    // must win.
    FeedbackPath path = BuildFeedbackPath(ring[0]);
    EXPECT_EQ(path.handles, (std::vector<int32_t>{ring[1]->handle, ring[0]->handle}));
}

TEST(FeedbackPath, LoopsUpTo101WiresAreFoundLongerOnesAreNot)
{
    for (int length : {101, 102})
    {
        SCOPED_TRACE(length);
        ContainerGraph g;
        auto ring = Ring(g, length);
        FeedbackPath path = BuildFeedbackPath(ring[0]);
        if (length == 101)
        {
            EXPECT_EQ(path.handles.size(), 101u);
            // The handles run against the signal: the first is the last module of the ring, whose
            // output feeds the start.
            EXPECT_EQ(path.handles.front(), ring.back()->handle);
        }
        else
        {
            EXPECT_EQ(path.text, L"error: can't determin feedback path");
            EXPECT_TRUE(path.handles.empty());
        }
    }
}

TEST(FeedbackPath, ManyParallelWaysStaySmall)
{
    // Thirty stages of two parallel modules: 2^30 distinct ways, yet one search node per module.
    ContainerGraph g;
    auto* start = g.Add(ContainerGraph::kAudio);
    std::vector<TestAudioModule*> previous{start};
    for (int stage = 0; stage < 30; ++stage)
    {
        std::vector<TestAudioModule*> current{g.Add(ContainerGraph::kAudio), g.Add(ContainerGraph::kAudio)};
        for (auto* from : previous)
        {
            // Both modules of a stage receive from every module of the stage before, which doubles
            // the number of ways at each stage.
            ConnectPins(from->pins[Pin::kMidiOut], current[0]->pins[Pin::kMidiIn]);
            ConnectPins(from->pins[Pin::kMidiOut], current[1]->pins[Pin::kMidiIn]);
        }
        previous = current;
    }
    FeedbackPath path = BuildFeedbackPath(start);
    // No wire returns to the start, so the search must exhaust the graph. It is 61 modules and 30
    // wires deep, well within the 101-wire limit, so the error here means that there is no loop.
    EXPECT_EQ(path.text, L"error: can't determin feedback path");
}
