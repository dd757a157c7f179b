/*
 * Builds small module graphs, wires pins with ConnectPins and reads back where each wire ended up.
 * The InsertVoiceMutes tests wire the graph first, because that call works on the wires already
 * leaving a polyphonic module, then check which adders and mutes now stand in between. Each test
 * or table case has its own ContainerGraph, so the module and message counts start afresh.
 */
#include "engine/ConnectPins.h"

#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

namespace
{
using Pin = TestAudioModule::Pin;

// Looks at the first wire only and gives null for an unwired input, so tests check the connection
// count as well where a second wire could hide behind the first.
ug_base* SourceOf(UPlug* input)
{
    return input->connections.empty() ? nullptr : input->connections.front()->from->owner;
}
} // namespace

TEST(ConnectPins, AudioWiresIntoOneInputMeetInOneAdder)
{
    ContainerGraph g;
    auto* a = g.Add(ContainerGraph::kAudio);
    auto* b = g.Add(ContainerGraph::kAudio);
    auto* c = g.Add(ContainerGraph::kAudio);
    auto* sink = g.Add(ContainerGraph::kAudio);
    UPlug* input = sink->pins[Pin::kIn];

    // A lone wire goes straight to the input; the adder appears only with the second one.
    ConnectPins(a->pins[Pin::kOut], input);
    EXPECT_EQ(SourceOf(input), a);
    EXPECT_TRUE(g.ModulesOf<ug_adder2>().empty());

    ConnectPins(b->pins[Pin::kOut], input);
    auto adders = g.ModulesOf<ug_adder2>();
    ASSERT_EQ(adders.size(), 1u);
    ug_adder2* adder = adders[0];
    ASSERT_EQ(input->connections.size(), 1u);
    EXPECT_EQ(SourceOf(input), adder);
    // This redirect is what carries later wires to the adder, although callers still name the
    // sink's own input.
    EXPECT_EQ(input->GetRedirect(), adder->pins[1]);
    ASSERT_EQ(adder->pins.size(), 3u);
    EXPECT_EQ(SourceOf(adder->pins[1]), b) << "the newer wire takes the adder's first input";
    EXPECT_EQ(SourceOf(adder->pins[2]), a);
    EXPECT_EQ(adder->handle, -1) << "an adder takes no handle";
    EXPECT_EQ(adder->parentContainer, g.top);

    // The third wire follows the redirect and the adder grows by one input, from 3 pins to 4,
    // instead of a second adder being chained on.
    ConnectPins(c->pins[Pin::kOut], input);
    EXPECT_EQ(g.ModulesOf<ug_adder2>().size(), 1u);
    ASSERT_EQ(adder->pins.size(), 4u);
    EXPECT_EQ(SourceOf(adder->pins[3]), c);
    EXPECT_EQ(input->connections.size(), 1u);
}

TEST(ConnectPins, MidiInputsTakeAnyNumberOfWires)
{
    ContainerGraph g;
    auto* sink = g.Add(ContainerGraph::kAudio);
    for (int i = 0; i < 3; ++i)
        ConnectPins(g.Add(ContainerGraph::kAudio)->pins[Pin::kMidiOut], sink->pins[Pin::kMidiIn]);
    EXPECT_EQ(sink->pins[Pin::kMidiIn]->connections.size(), 3u);
    EXPECT_TRUE(g.ModulesOf<ug_adder2>().empty());
}

TEST(ConnectPins, RedirectsAreFollowedOnBothEnds)
{
    ContainerGraph g;
    auto* a = g.Add(ContainerGraph::kAudio);
    auto* target = g.Add(ContainerGraph::kAudio);
    auto* proxy = g.Add(ContainerGraph::kAudio);
    // The redirects lead to the second input and second output, so a wire that reached the right
    // module but the wrong pin would fail the test.
    proxy->pins[Pin::kIn]->SetRedirect(target->pins[Pin::kIn2]);
    proxy->pins[Pin::kOut]->SetRedirect(a->pins[Pin::kOut2]);
    ConnectPins(proxy->pins[Pin::kOut], proxy->pins[Pin::kIn]);
    EXPECT_TRUE(proxy->pins[Pin::kIn]->connections.empty());
    ASSERT_EQ(target->pins[Pin::kIn2]->connections.size(), 1u);
    EXPECT_EQ(target->pins[Pin::kIn2]->connections.front()->from, a->pins[Pin::kOut2]);
}

TEST(ConnectPins, SecondWireIntoAnInputThatCannotSumKeepsTheNewerWire)
{
    ContainerGraph g;
    auto* older = g.Add(ContainerGraph::kAudio);
    auto* newer = g.Add(ContainerGraph::kAudio);
    auto* sink = g.Add(ContainerGraph::kAudio);
    // Two float outputs: the default setter's are floats.
    auto* olderOut = new UPlug(older, UPlug::kOutput, DT_FLOAT);
    older->AddPlug(olderOut);
    olderOut->CreateBuffer();
    auto* newerOut = new UPlug(newer, UPlug::kOutput, DT_FLOAT);
    newer->AddPlug(newerOut);
    newerOut->CreateBuffer();

    UPlug* input = sink->pins[Pin::kValue];
    ConnectPins(olderOut, input);
    ConnectPins(newerOut, input);
    ASSERT_EQ(input->connections.size(), 1u);
    EXPECT_EQ(input->connections.front()->from, newerOut);
    // The older wire must be gone from its source's list too, not just from the input's.
    EXPECT_TRUE(olderOut->connections.empty());
    EXPECT_TRUE(g.ModulesOf<ug_adder2>().empty());
    ASSERT_EQ(g.MessageTexts().size(), 1u);
    EXPECT_NE(g.MessageTexts()[0].find(L"older wire was removed"), std::wstring::npos);
}

TEST(InsertVoiceMutes, PolyphonicOutputMeetingMonophonicInput)
{
    const struct
    {
        const char* name;
        // The two middle flags set up the graph; the last is the expected result.
        bool muteTypeExists;
        bool destinationAcceptsPolyphony;
        bool expectMute;
    } cases[] = {
        {"no voice-mute type: wired straight into the adder", false, false, false},
        {"voice-mute type: a mute before the adder", true, false, true},
        {"destination takes polyphony: no mute", true, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ContainerGraph g(c.muteTypeExists);
        auto* osc = g.Add(ContainerGraph::kAudio);
        auto* filter = g.Add(ContainerGraph::kAudio);
        osc->flags |= ug_base::kFlagPolyphonic;
        if (c.destinationAcceptsPolyphony)
            filter->flags |= ug_base::kFlagAcceptsPolyphony;
        ConnectPins(osc->pins[Pin::kOut], filter->pins[Pin::kIn]);

        InsertVoiceMutes(osc);

        auto adders = g.ModulesOf<ug_adder2>();
        // Even a single wire gets an adder here, in all three cases; only the mute depends on the
        // case.
        ASSERT_EQ(adders.size(), 1u);
        ug_adder2* adder = adders[0];
        EXPECT_NE(adder->flags & ug_base::kFlagVoiceBoundary, 0u);
        // The adder accepts polyphony exactly when its destination does.
        EXPECT_EQ((adder->flags & ug_base::kFlagAcceptsPolyphony) != 0, c.destinationAcceptsPolyphony);
        EXPECT_EQ(SourceOf(filter->pins[Pin::kIn]), adder);
        EXPECT_EQ(filter->pins[Pin::kIn]->GetRedirect(), adder->pins[1]);

        auto mutes = g.ModulesOf<TestVoiceMuteModule>();
        EXPECT_EQ(mutes.size(), c.expectMute ? 1u : 0u);
        if (c.expectMute)
        {
            TestVoiceMuteModule* mute = mutes[0];
            // Comparing the masked value demands both bits, 0x200000 and 0x4, while leaving other
            // flags free.
            EXPECT_EQ(mute->flags & 0x200004u, 0x200004u);
            EXPECT_LE(mute->handle, -20) << "a mute takes an engine handle";
            // With a mute the chain runs oscillator, mute, adder, filter.
            EXPECT_EQ(SourceOf(mute->pins[0]), osc);
            EXPECT_EQ(SourceOf(adder->pins[1]), mute);
        }
        else
        {
            EXPECT_EQ(SourceOf(adder->pins[1]), osc);
        }
        EXPECT_TRUE(g.MessageTexts().empty());
    }
}

TEST(InsertVoiceMutes, SummingInputTakesTheVoicesItself)
{
    ContainerGraph g;
    auto* osc = g.Add(ContainerGraph::kAudio);
    osc->flags |= ug_base::kFlagPolyphonic;
    // The mixer is itself an adder, so a count of one afterwards means none was inserted.
    ug_base* mixer = g.top->CreateAdder(DT_AUDIO);
    ConnectPins(osc->pins[Pin::kOut], mixer->pins[1]);

    InsertVoiceMutes(osc);

    EXPECT_EQ(g.ModulesOf<ug_adder2>().size(), 1u) << "no second adder";
    EXPECT_EQ(SourceOf(mixer->pins[1]), osc);
    EXPECT_NE(mixer->flags & ug_base::kFlagVoiceBoundary, 0u);
}

TEST(InsertVoiceMutes, LeavesPolyphonicDestinationsAndMidiAlone)
{
    // The mute type is available, so finding no mute below is not due to its absence.
    ContainerGraph g(true);
    auto* osc = g.Add(ContainerGraph::kAudio);
    auto* polyFilter = g.Add(ContainerGraph::kAudio);
    auto* midiSink = g.Add(ContainerGraph::kAudio);
    osc->flags |= ug_base::kFlagPolyphonic;
    // This destination is itself polyphonic, unlike the earlier case that merely accepts polyphony
    // and still gets an adder.
    polyFilter->flags |= ug_base::kFlagPolyphonic;
    ConnectPins(osc->pins[Pin::kOut], polyFilter->pins[Pin::kIn]);
    ConnectPins(osc->pins[Pin::kMidiOut], midiSink->pins[Pin::kMidiIn]);

    InsertVoiceMutes(osc);

    EXPECT_EQ(SourceOf(polyFilter->pins[Pin::kIn]), osc);
    EXPECT_EQ(SourceOf(midiSink->pins[Pin::kMidiIn]), osc);
    EXPECT_TRUE(g.ModulesOf<ug_adder2>().empty());
    EXPECT_TRUE(g.ModulesOf<TestVoiceMuteModule>().empty());
}
