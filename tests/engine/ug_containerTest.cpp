/*
 * Checks how a container arranges and runs the modules inside it: the order they are sorted in,
 * the error raised for feedback loops, and how host controls, messages, notes and clones find the
 * right voice or parent. Tests build a small graph under a top container, wire the pins, then
 * either sort it directly or finish it as a whole. Finishing includes more than sorting: container
 * boundaries are dissolved into direct wires and voices are set up, so modules and wires must be
 * in place before it is called.
 */
#include "engine/ug_container.h"

#include "engine/ConnectPins.h"
#include "engine/KvException.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
using Pin = TestAudioModule::Pin;

void Wire(ug_base* from, ug_base* to, int32_t output = Pin::kOut, int32_t input = Pin::kIn)
{
    ConnectPins(from->pins[output], to->pins[input]);
}

// Returns the caught error so that the caller can inspect it. If nothing is thrown, the failure is
// recorded here and an error with code 0 is returned, so the caller's checks still have an object
// to read.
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
    // Sort orders count upwards from the sink, and a higher number runs earlier. Each wire
    // upstream adds 4 in this chain: Z is 0, Y is 4 and X is 8.
    EXPECT_EQ(x->sortOrder, 8);
    EXPECT_EQ(y->sortOrder, 4);
    EXPECT_EQ(z->sortOrder, 0);

    // A module that feeds the sorted Z and is met later from the work list is its own sink.
    auto* w = g.Add(ContainerGraph::kAudio);
    Wire(w, z, Pin::kOut, Pin::kIn2);
    g.top->SortAll();
    // Z is already at 0 when W is reached, so W is placed just above it at 1. That is enough to
    // run before Z, and the orders of the existing chain stay as they were.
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
    // The 200 is added on top of the usual step and is carried upstream: C is 0 + 200, B is 200 +
    // 4, and A, flagged as well, is 204 + 4 + 200 = 408.
    EXPECT_EQ(c->sortOrder, 200);
    EXPECT_EQ(b->sortOrder, 204);
    EXPECT_EQ(a->sortOrder, 408);
}

TEST(SortAll, EveryModuleRunsAfterEverythingThatFeedsIt)
{
    // Random acyclic graphs, wired only from lower to higher index, in a shuffled work list.
    std::mt19937 random(7);
    // The generator has a fixed seed and is shared by the rounds, so the 20 graphs differ from
    // each other but are the same on each run with the same standard library.
    for (int round = 0; round < 20; ++round)
    {
        ContainerGraph g;
        const int n = 40;
        std::vector<TestAudioModule*> modules;
        for (int i = 0; i < n; ++i)
            modules.push_back(g.Add(ContainerGraph::kAudio));
        for (int i = 0; i < n * 2; ++i)
        {
            // The source is drawn from 0 to 38 and the target from the indexes above it, up to 39.
            // No wire can lead back to a lower index, so a loop, which would make the sort throw,
            // can't arise.
            int a = std::uniform_int_distribution<int>(0, n - 2)(random);
            int b = std::uniform_int_distribution<int>(a + 1, n - 1)(random);
            Wire(modules[a], modules[b], random() % 2 ? Pin::kOut : Pin::kOut2,
                 random() % 2 ? Pin::kIn : Pin::kIn2);
        }
        auto& list = g.top->voices[0]->modules;
        // Without the shuffle the work list would already be in feeding order, and a sort that
        // only kept the list's order could pass.
        std::shuffle(list.begin(), list.end(), random);

        g.top->SortAll();
        for (ug_base* module : g.Modules())
        {
            // For a module whose outputs are not wired this is the only check, as the loop over
            // wires below has nothing to compare.
            ASSERT_GE(module->sortOrder, 0);
            for (UPlug* pin : module->pins)
            {
                if (!pin->IsOutput())
                    continue;
                // Strictly greater, since two wired modules with equal orders would have no
                // defined order between them.
                for (UPlugConnection* wire : pin->connections)
                    ASSERT_GT(module->sortOrder, wire->to->owner->sortOrder);
            }
        }
    }
}

// The error carries the loop in two forms, a text with the type names and a list of module
// handles. The cases grow from one module to two and then to a loop that is only part of a longer
// chain.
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
        // The second module is given a type name of its own, so the text shows which end of the
        // loop comes first.
        g.Register(L"Y type", &MakeTestModule<TestAudioModule>);
        auto* y = g.Add(L"Y type");
        auto* x = g.Add(ContainerGraph::kAudio);
        auto& list = g.top->voices[0]->modules;
        // The work list is reversed so that the sort meets X before Y, which fixes where the
        // reported path begins.
        std::reverse(list.begin(), list.end());
        Wire(x, y);
        Wire(y, x);
        KvException e = SortExpectingFeedback(g.top);
        EXPECT_EQ(e.code, 1);
        // The names read along the wires, X and then Y, while the handles below are listed the
        // other way round.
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
        // The loop is B, C and D. A feeds it but can't be reached from it, so it must not be
        // reported.
        EXPECT_EQ(e.handles.size(), 3u);
    }
}

// The ring has 102 wires, one more than the longest path that can be reported. The loop must still
// be refused with code 1, only with a fixed text and no handles in place of the path. The
// remainder in the wiring joins the last module, 101, back to module 0.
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

// ------------------------------------------------------------------------------------------ container

namespace
{
// Writes the value low byte first, as the messages carry it: 5 becomes 05 00 00 00. The cast to
// unsigned comes before the shift, so a negative value is split by its bit pattern.
std::vector<uint8_t> Int32Payload(int32_t value)
{
    std::vector<uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    return bytes;
}

// A plug on a container's boundary and its partner inside.
UPlug* BoundaryPin(ug_container* container, int32_t direction, UPlug* inside)
{
    // The two plugs form one crossing of the boundary and have opposite directions: an input on
    // the container is paired with the output of the module inside that stands for it. Each is
    // told of the other, since the pair has to be followed from both sides.
    auto* pin = new UPlug(container, direction, DT_AUDIO);
    container->AddPlug(pin);
    pin->CreateBuffer();
    pin->SetPartner(inside);
    inside->SetPartner(pin);
    return pin;
}

// Looks at the first wire only, so it suits inputs with a single source. An unwired input gives
// null.
ug_base* SourceOf(UPlug* input)
{
    return input->connections.empty() ? nullptr : input->connections.front()->from->owner;
}
} // namespace

TEST(ug_container, PatchHostIsTheNearestContainerWithAPatchManager)
{
    ContainerGraph g;
    ug_container* inner = g.NewContainer(g.top);
    auto* module = g.Add(ContainerGraph::kAudio, inner);
    EXPECT_EQ(g.top->PatchHost(), nullptr);
    EXPECT_EQ(module->PatchHost(), nullptr);

    // The flag is declared after the graph and so goes out of scope before it. The container
    // therefore has to be deleted inside the test, while the manager's destructor can still write
    // here.
    bool deleted = false;
    auto* manager = new TestPatchManager;
    manager->deleted = &deleted;
    g.top->SetPatchManager(manager);
    EXPECT_TRUE(g.top->HasPatchManager());
    EXPECT_FALSE(inner->HasPatchManager());
    EXPECT_EQ(inner->PatchHost(), manager);
    EXPECT_EQ(module->PatchHost(), manager);
    EXPECT_EQ(module->patchHost, inner) << "a module's patch host is the container it was set up in";

    // Taking the top container away from the engine deletes it, so the graph's own pointer is
    // cleared straight after and can't be used or freed again.
    g.engine.SetTopContainer(nullptr);
    g.top = nullptr;
    EXPECT_TRUE(deleted) << "the container owns its patch manager";
}

TEST(ug_container, HiddenModulesAreMadeOnceThroughTheCatalogue)
{
    ContainerGraph g;
    g.Add(ContainerGraph::kAudio);
    struct Getter
    {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and the three
        // getters can share one loop, each beside the container field it fills.
        ug_base* (*get)(ug_container*);
        ug_base* ug_container::*field;
    } getters[] = {
        {"parameter setter", [](ug_container* c) { return c->GetParamSetter(); }, &ug_container::paramSetter},
        {"default setter", [](ug_container* c) { return c->GetDefaultSetter(); },
         &ug_container::defaultSetter},
        {"parameter watcher", [](ug_container* c) { return c->GetParamWatcher(); },
         &ug_container::paramWatcher},
    };
    for (const auto& getter : getters)
    {
        SCOPED_TRACE(getter.name);
        // The first call creates the module and stores it in the container's field. Later calls
        // must return that one, or a container could end up with two setters.
        ug_base* first = getter.get(g.top);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(getter.get(g.top), first);
        EXPECT_EQ(g.top->*getter.field, first);
        EXPECT_EQ(first->parentContainer, g.top);
        // Modules made by the engine get handles from -20 downwards.
        EXPECT_LE(first->handle, -20);
        EXPECT_EQ(g.top->voices.back()->modules.back(), first) << "joins the last voice";
    }

    // With no types registered nothing can be created, and the getters must answer null. The
    // registry is declared before the graph that uses it, so it is destroyed after it.
    ModuleRegistry empty;
    ContainerGraph bare;
    bare.top->SetModuleRegistry(&empty);
    EXPECT_EQ(bare.top->GetParamSetter(), nullptr);
    EXPECT_EQ(bare.top->CreateAdder(DT_AUDIO), nullptr);
    EXPECT_EQ(g.top->CreateAdder(DT_FLOAT), nullptr) << "only audio has a summing module";
}

TEST(ug_container, PatchAutomatorIsWiredToItsOutputAndTheParameterSetter)
{
    ContainerGraph g;
    g.top->CreatePatchAutomator();
    auto* automator = dynamic_cast<TestAutomatorModule*>(g.top->patchAutomator);
    auto* output = dynamic_cast<TestAutomatorModule*>(g.top->automatorOutput);
    ASSERT_NE(automator, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_NE(automator, output);
    EXPECT_EQ(output->automator, automator);
    EXPECT_EQ(automator->patchHost, g.top);
    // The automator's pin 2 is redirected to the same pin of its output module, while the
    // parameter setter is fed by the automator itself. The two modules have to be distinct for
    // that split to work.
    EXPECT_EQ(automator->pins[2]->GetRedirect(), output->pins[2]);
    EXPECT_EQ(SourceOf(g.top->GetParamSetter()->pins[0]), automator);

    // An automator the container already holds is used.
    ContainerGraph h;
    // The module is added before the call, so the container must find it by its type and take it
    // over instead of making a second.
    ug_base* existing = h.Add<ug_base>(ug_container::kPatchAutomatorType);
    h.top->CreatePatchAutomator();
    EXPECT_EQ(h.top->patchAutomator, existing);
}

// A channel message goes to both the automator and its output module, while a program message goes
// to the patch manager. Each stream must be read to its end, because whatever is left over would
// be taken for the start of the next message.
TEST(ug_container, ProgramAndChannelMessagesReachTheirReceivers)
{
    ContainerGraph g;
    auto* manager = new TestPatchManager;
    g.top->SetPatchManager(manager);
    g.top->CreatePatchAutomator();
    auto* automator = dynamic_cast<TestAutomatorModule*>(g.top->patchAutomator);
    auto* output = dynamic_cast<TestAutomatorModule*>(g.top->automatorOutput);

    const std::vector<uint8_t> channel3 = Int32Payload(3);
    BytesInputStream setc(channel3);
    g.top->OnMessage(QueueMessageId::setc, setc);
    EXPECT_EQ(automator->channels, (std::vector<int32_t>{3}));
    EXPECT_EQ(output->channels, (std::vector<int32_t>{3}));
    EXPECT_EQ(setc.Remaining(), 0);

    const std::vector<uint8_t> program5 = Int32Payload(5);
    BytesInputStream setp(program5);
    g.top->OnMessage(QueueMessageId::setp, setp);
    EXPECT_EQ(manager->programs, (std::vector<int32_t>{5}));
    EXPECT_EQ(setp.Remaining(), 0);

    // Without a patch manager the program is still read, so the next message starts where it should.
    ContainerGraph bare;
    BytesInputStream orphan(program5);
    bare.top->OnMessage(QueueMessageId::setp, orphan);
    EXPECT_EQ(orphan.Remaining(), 0);
}

TEST(ug_container, HostControlsFindTheirServer)
{
    ContainerGraph g;
    auto* manager = new TestPatchManager;
    // The manager takes only control 20 here, which makes 21 a control that nobody accepts.
    manager->acceptedHostControl = 20;
    g.top->SetPatchManager(manager);
    ug_container* owner = g.NewContainer(g.top);
    // Only a container that owns voices keeps these pins itself. The plain one passes the request
    // up, so the tests below look for the pin in its parent's lists.
    owner->SetVoiceOwner(true);
    ug_container* plain = g.NewContainer(g.top);
    UPlug pin(nullptr, UPlug::kOutput, DT_FLOAT);

    EXPECT_TRUE(owner->ConnectHostControl(11, &pin));
    // Control 11 ends up in the voice owner's list of id pins, and 12 in the list of active pins
    // of whichever container owns the voices.
    EXPECT_EQ(owner->idPins.Plugs(), (std::vector<UPlug*>{&pin}));
    EXPECT_TRUE(plain->ConnectHostControl(12, &pin));
    EXPECT_TRUE(plain->activePins.Empty());
    EXPECT_EQ(g.top->activePins.Plugs(), (std::vector<UPlug*>{&pin})) << "served by the parent";
    EXPECT_TRUE(plain->ConnectHostControl(20, &pin));
    EXPECT_EQ(manager->hostControlPins, (std::vector<UPlug*>{&pin}));
    EXPECT_FALSE(plain->ConnectHostControl(21, &pin)) << "nobody serves it";
    // Voice/Gate is per voice only when the note source starts the voices.
    EXPECT_FALSE(owner->ConnectHostControl(6, &pin));
    // The call that was just refused succeeds once the note source is present. The source is
    // looked up when the pin is connected, so it has to be in the container by then.
    g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource, owner);
    EXPECT_TRUE(owner->ConnectHostControl(6, &pin));
    EXPECT_EQ(owner->gatePins.Plugs(), (std::vector<UPlug*>{&pin}));
}

TEST(ug_container, NestedBoundariesDissolveIntoDirectWires)
{
    ContainerGraph g;
    auto* a = g.Add(ContainerGraph::kAudio);
    ug_container* inner = g.NewContainer(g.top);
    auto* c = g.Add(ContainerGraph::kAudio);
    // Before finishing, the signal crosses the inner container in pieces: A to its input plug, the
    // inner IO module to B, B to the other IO module, and the container's output plug to C.
    // Afterwards only A to B and B to C should be left.
    auto* ioIn = g.Add(ContainerGraph::kAudio, inner);
    auto* b = g.Add(ContainerGraph::kAudio, inner);
    auto* ioOut = g.Add(ContainerGraph::kAudio, inner);
    UPlug* in = BoundaryPin(inner, UPlug::kInput, ioIn->pins[Pin::kOut]);
    UPlug* out = BoundaryPin(inner, UPlug::kOutput, ioOut->pins[Pin::kIn]);
    ConnectPins(a->pins[Pin::kOut], in);
    ConnectPins(ioIn->pins[Pin::kOut], b->pins[Pin::kIn]);
    ConnectPins(b->pins[Pin::kOut], ioOut->pins[Pin::kIn]);
    ConnectPins(out, c->pins[Pin::kIn]);

    g.top->FinishGraph();

    EXPECT_EQ(SourceOf(b->pins[Pin::kIn]), a);
    EXPECT_EQ(SourceOf(c->pins[Pin::kIn]), b);
    EXPECT_TRUE(in->connections.empty());
    EXPECT_TRUE(out->connections.empty());
    // The orders can be compared across containers because the sort follows the direct wires: B
    // lies inside the inner container, yet falls between A and C.
    EXPECT_GT(a->sortOrder, b->sortOrder);
    EXPECT_GT(b->sortOrder, c->sortOrder);
}

TEST(ug_container, OpeningOpensEveryVoiceAndSendsInitialValues)
{
    ContainerGraph g;
    auto* manager = new TestPatchManager;
    manager->midiChannel = 7;
    g.top->SetPatchManager(manager);
    g.top->CreatePatchAutomator();
    auto* module = g.Add(ContainerGraph::kAudio);
    ug_container* inner = g.NewContainer(g.top);
    auto* innerModule = g.Add(ContainerGraph::kAudio, inner);
    g.top->FinishGraph();

    // The first run is what opens the modules. Both must report exactly one open, including the
    // one reached through the inner container.
    g.Run(64);
    EXPECT_NE(g.top->flags & ug_base::kFlagOpen, 0u);
    EXPECT_EQ(module->opens, 1);
    EXPECT_EQ(innerModule->opens, 1);
    EXPECT_TRUE(g.top->voices[0]->open);
    EXPECT_EQ(manager->initialValueSends, 1);
    // The channel comes from the patch manager and is passed on when the container opens, to the
    // automator and its output alike, without a message having been sent.
    EXPECT_EQ(dynamic_cast<TestAutomatorModule*>(g.top->patchAutomator)->channels, (std::vector<int32_t>{7}));
    EXPECT_EQ(dynamic_cast<TestAutomatorModule*>(g.top->automatorOutput)->channels,
              (std::vector<int32_t>{7}));

    // A program change reaches the modules the container serves, at the end of the sub-block.
    g.top->InsertEvent(new DspEvent(g.engine.SampleClock(), UET_PROG_CHANGE, 9));
    g.Run(64);
    ASSERT_EQ(module->programChanges.size(), 1u);
    EXPECT_EQ(module->programChanges[0].second, 9);
    EXPECT_TRUE(innerModule->programChanges.empty()) << "served by the inner container";

    g.top->Close();
    EXPECT_FALSE(g.top->voices[0]->open);
    EXPECT_EQ(g.top->flags & ug_base::kFlagOpen, 0u);
}

TEST(ug_container, DeactivatingAVoiceReleasesItUnlessItsKeyIsHeld)
{
    ContainerGraph g;
    auto* source = g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource);
    auto* osc = g.Add(ContainerGraph::kAudio);
    auto* out = g.Add<TestOutputModule>(ContainerGraph::kOutput);
    // The chain from the note source through the oscillator to the output is what gives the
    // container something to play in voices, so it has to be wired before the graph is finished.
    ConnectPins(source->pins[Pin::kOut], osc->pins[Pin::kIn]);
    ConnectPins(osc->pins[Pin::kOut], out->pins[0]);
    g.top->SetPolyphony(2);
    g.top->SetReserveVoices(0);
    g.top->FinishGraph();

    Voice* held = g.top->NoteOn(0, 60, 100, 0, -1);
    Voice* released = g.top->NoteOn(0, 62, 100, 0, -1);
    // Only key 62 is let go. Both voices then get the same event at 20, and the state of the key
    // is the only difference between them.
    g.top->NoteOff(10, 62);
    for (Voice* voice : {held, released})
    {
        // The event lives on the stack and is passed straight to the handler. It is never put in a
        // queue, and it names its voice by the id in its last argument.
        DspEvent deactivate(20, UET_DEACTIVATE_VOICE, 0, 0, voice->voiceId);
        g.top->HandleEvent(&deactivate);
    }
    EXPECT_EQ(held->state, Voice::kActive);
    EXPECT_EQ(held->activeValue, 1.0f);
    EXPECT_EQ(released->state, Voice::kStolen);
    EXPECT_EQ(released->activeValue, 0.0f);
}

TEST(ug_container, SecondNoteSourceInAVoiceIsRefusedWithOneMessageForAllItsClones)
{
    ContainerGraph g;
    auto* first = g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource);
    auto* second = g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource);
    second->flags |= ug_base::kFlagPolyphonic; // cloned per voice, as the library's note sources are
    auto* out = g.Add<TestOutputModule>(ContainerGraph::kOutput);
    // The kept source feeds the output through one module, the refused one through two.
    auto* osc = g.Add(ContainerGraph::kAudio);
    auto* refusedOsc = g.Add(ContainerGraph::kAudio);
    auto* refusedFilter = g.Add(ContainerGraph::kAudio);
    ConnectPins(first->pins[Pin::kOut], osc->pins[Pin::kIn]);
    ConnectPins(osc->pins[Pin::kOut], out->pins[0]);
    ConnectPins(second->pins[Pin::kOut], refusedOsc->pins[Pin::kIn]);
    ConnectPins(refusedOsc->pins[Pin::kOut], refusedFilter->pins[Pin::kIn]);
    ConnectPins(refusedFilter->pins[Pin::kOut], out->pins[0]);
    // The first source added is taken as the voice's note source at once, before anything is
    // finished, and the second does not replace it.
    EXPECT_EQ(g.top->voices[0]->noteSource, first);
    g.top->SetPolyphony(6);
    g.top->SetReserveVoices(3);
    g.top->FinishGraph();
    // Six playing voices and three in reserve make nine.
    ASSERT_EQ(g.top->VoiceCount(), 9);

    const auto texts = g.MessageTexts();
    ASSERT_EQ(texts.size(), 1u) << "not once for every cloned voice";
    const std::wstring expected =
        L"You have several 'MIDI to CV', 'Soundfont Player', or 'Drum Trigger' modules "
        L"together. Put each in it's own container.";
    // Only the end of the message is compared, as the text begins with a part that names the
    // module. The length is checked first because the subtraction below is unsigned and would wrap
    // round for a shorter text.
    ASSERT_GE(texts[0].size(), expected.size());
    EXPECT_EQ(texts[0].substr(texts[0].size() - expected.size()), expected);

    // Every voice plays from its clone of the source voice 0 kept, the one a module away from the output
    // (the refused one is two audio modules away).
    auto feedsOutput = [](const ug_base* module)
    {
        // Tells the two chains apart by what follows the oscillator: the kept one leads to the
        // output module, the refused one to another audio module.
        for (const UPlugConnection* wire : module->pins[Pin::kOut]->connections)
        {
            if (wire->to->owner->ModuleInfo()->GetUniqueId() == ContainerGraph::kAudio)
                return false;
        }
        return true;
    };
    for (Voice* voice : g.top->voices)
    {
        SCOPED_TRACE(voice->voiceId);
        ug_base* source = voice->noteSource;
        ASSERT_NE(source, nullptr);
        // The source must be in the voice's own module list. A clone that still pointed to voice
        // 0's source would pass the null check but fail here.
        EXPECT_NE(std::find(voice->modules.begin(), voice->modules.end(), source), voice->modules.end());
        ASSERT_EQ(source->pins[Pin::kOut]->connections.size(), 1u);
        EXPECT_TRUE(feedsOutput(source->pins[Pin::kOut]->connections[0]->to->owner));
        EXPECT_TRUE(g.top->IsVoiceNoteSource(source));
    }
    // The refused source and its clones play no voice's notes: they are told so when they open.
    size_t refusedClones = 0;
    for (ug_base* module : g.Modules())
    {
        if (module->cloneHead == second)
        {
            ++refusedClones;
            EXPECT_FALSE(g.top->IsVoiceNoteSource(module));
        }
    }
    // One refused source for each of the nine voices. The count also proves that the check inside
    // the loop was reached.
    EXPECT_EQ(refusedClones, 9u);
}

TEST(ug_container, DrumTriggerDistributesItsOutputsOverVoices)
{
    ContainerGraph g;
    auto* drum = g.Add<TestDrumTriggerModule>(ContainerGraph::kDrumTrigger);
    auto* kick = g.Add(ContainerGraph::kAudio);
    auto* snare = g.Add(ContainerGraph::kAudio);
    auto* out = g.Add<TestOutputModule>(ContainerGraph::kOutput);
    ConnectPins(drum->pins[Pin::kOut], kick->pins[Pin::kIn]);
    ConnectPins(drum->pins[Pin::kOut2], snare->pins[Pin::kIn]);
    ConnectPins(kick->pins[Pin::kOut], out->pins[0]);
    ConnectPins(snare->pins[Pin::kOut], out->pins[0]);

    g.top->FinishGraph();

    // Voice 0 stays as it is and each wired drum output gets a voice of its own, which makes three
    // for the two outputs.
    ASSERT_EQ(g.top->VoiceCount(), 3);
    const struct
    {
        int32_t voice;
        ug_base* module;
    } cases[] = {{1, kick}, {2, snare}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.voice);
        Voice* voice = g.top->voices[c.voice];
        // The modules themselves are moved to their voices and not cloned: the list must hold the
        // very pointers the test added.
        EXPECT_NE(std::find(voice->modules.begin(), voice->modules.end(), c.module), voice->modules.end());
        EXPECT_NE(c.module->flags & ug_base::kFlagPolyphonic, 0u);
        EXPECT_EQ(voice->noteSource, drum);
        // The voice's number serves as its key, so voice 1 answers to key 1 with the kick and
        // voice 2 to key 2 with the snare.
        EXPECT_EQ(voice->key, c.voice);
        ASSERT_NE(voice->voiceMonitor, nullptr);
        EXPECT_EQ(SourceOf(voice->voiceMonitor->pins[1]), c.module);
    }
    // The trigger remains in voice 0 although the other voices name it as their note source. A
    // voice's source is therefore not always found in that voice's own module list.
    EXPECT_EQ(drum->voiceId, 0);
    EXPECT_TRUE(g.top->IsVoiceNoteSource(drum)) << "one module plays every drum voice";
    EXPECT_EQ(out->flags & ug_base::kFlagPolyphonic, 0u);
}

TEST(ug_container, CloningCopiesTheVoicesAndPairsTheBoundaryPins)
{
    ContainerGraph g;
    ug_container* inner = g.NewContainer(g.top);
    inner->SetPolyphony(5);
    auto* io = g.Add(ContainerGraph::kAudio, inner);
    auto* body = g.Add(ContainerGraph::kAudio, inner);
    UPlug* in = BoundaryPin(inner, UPlug::kInput, io->pins[Pin::kOut]);
    ConnectPins(io->pins[Pin::kOut], body->pins[Pin::kIn]);

    VoiceCloneMap map;
    auto* clone = dynamic_cast<ug_container*>(inner->CloneInto(g.top, map));
    ASSERT_NE(clone, nullptr);
    // Cloning creates the copy without listing it in the parent, so it is added here and belongs
    // to the graph from then on.
    g.top->AddModule(clone);
    EXPECT_EQ(clone->cloneHead, inner);
    EXPECT_EQ(clone->Polyphony(), 5);
    ASSERT_EQ(clone->voices.size(), 1u);
    ASSERT_EQ(clone->voices[0]->modules.size(), 2u);
    // The map leads from each original to its copy, which is how a test, or the wiring of the
    // clone, finds the counterpart of a module inside.
    ug_base* ioClone = map.at(io);
    ug_base* bodyClone = map.at(body);
    EXPECT_EQ(ioClone->parentContainer, clone);
    EXPECT_EQ(ioClone->cloneHead, io);
    ASSERT_EQ(clone->pins.size(), 1u);
    // The copied pair must be closed on itself in both directions. A partner still pointing to the
    // prototype would join the clone's boundary to the wrong container.
    EXPECT_EQ(clone->pins[0]->GetPartner(), ioClone->pins[Pin::kOut]);
    EXPECT_EQ(ioClone->pins[Pin::kOut]->GetPartner(), clone->pins[0]);
    EXPECT_EQ(in->GetPartner(), io->pins[Pin::kOut]) << "the prototype keeps its own pairs";

    // Lookups: a clone, else a monophonic module itself, else nothing.
    auto* mono = g.Add(ContainerGraph::kAudio);
    auto* poly = g.Add(ContainerGraph::kAudio);
    poly->flags |= ug_base::kFlagPolyphonic;
    // Both extra modules were added after the cloning, so neither is in the map. The monophonic
    // one stands for itself because all voices share it, while the polyphonic one gives null, as
    // using the original would tie a voice to another's module. LookupOrSelf skips that
    // distinction and returns the original.
    EXPECT_EQ(map.Lookup(body), bodyClone);
    EXPECT_EQ(map.Lookup(mono), mono);
    EXPECT_EQ(map.Lookup(poly), nullptr);
    EXPECT_EQ(map.LookupOrSelf(poly), poly);
}
