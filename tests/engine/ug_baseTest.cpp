/*
 * Exercises the engine's base module class through small purpose-built modules: when a module
 * runs, sleeps, wakes, suspends and resumes, how its pins are bound, and how its clones relate to
 * the module they were copied from. Most tests add modules to a bench, run it in blocks of 64
 * samples, and then read back the recorded output, the event queue or the messages sent to the
 * GUI. The bench's clock carries on from one run to the next, so an event's time must be chosen
 * with the samples already run in mind. A few tests build a master, a container or bare modules by
 * hand, where the bench would hide the step under test.
 */
#include "engine/ug_base.h"

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "engine/IDspPatchManager.h"
#include "engine/KvAudioMaster.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/queues/QueueMessageHeader.h"

#include "support/ModuleTestBench.h"
#include "support/TestGainModule.h"
#include "support/TestSpanModule.h"
#include "support/TestValuesModule.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <memory>

namespace
{
// A static output is held for one more internal block, then the module leaves the run list; a value
// event wakes it and its output changes at the event's sample.
TEST(Sleep, StaticModuleHoldsOneBlockThenSleepsUntilAnEventWakesItAtItsSample)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& gain = bench.Add<TestGainModule>();
    // The two inputs multiply to 0.5 * 2.0 = 1.0, a value that stays constant, so after the first
    // block the module has nothing new to compute.
    bench.SetInput(gain, L"In", 0.5f, 0);
    bench.SetInput(gain, L"Gain", 2.0f, 0);
    bench.Record(gain, L"Out");

    bench.Run(64);
    EXPECT_TRUE(gain.IsInRunList());
    EXPECT_EQ(gain.samplesWritten, 64);
    // The countdown of one block is used up here: 64 samples were written in the first run, none
    // are written in the second, and the module is off the run list when the second ends.
    bench.Run(64);
    EXPECT_FALSE(gain.IsInRunList());
    EXPECT_TRUE(gain.asleep);
    EXPECT_EQ(gain.samplesWritten, 64); // the block still holds the value: nothing more to write
    bench.Run(64);
    EXPECT_EQ(gain.samplesWritten, 64);

    // Three runs have brought the clock to 192, so time 200 lies eight samples into the next
    // block, 192 to 255. Choosing a time inside the block, not at its start, shows that the change
    // is placed at the sample and not at the block edge.
    bench.SetInput(gain, L"Gain", 3.0f, 200);
    bench.Run(64);
    EXPECT_TRUE(gain.IsInRunList());
    EXPECT_FALSE(gain.asleep);

    const std::vector<float> out = bench.Output(gain, L"Out");
    ASSERT_EQ(out.size(), 256u);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ(out[i], 1.0f) << i;
    }
    // From sample 200 the product is 0.5 * 3.0 = 1.5. The first eight samples of this block still
    // have to carry the old 1.0, which the loop above checks up to 199.
    for (int i = 200; i < 256; ++i)
    {
        ASSERT_EQ(out[i], 1.5f) << i;
    }
    // The receiver heard one-shots at 0 and at 200, nothing while the module slept.
    std::vector<int64_t> oneShots;
    for (const auto& heard : bench.Events(gain, L"Out"))
    {
        // A change to a new constant level is announced downstream as a streaming stop, not as a
        // start followed by a stop, so a receiver learns of it from one event.
        EXPECT_EQ(heard.type, UET_EVENT_STREAMING_STOP);
        oneShots.push_back(heard.time);
    }
    EXPECT_EQ(oneShots, (std::vector<int64_t>{0, 200}));
}

// The input differs from one sample to the next, running 0 to 6 and starting over, so the output
// never becomes constant and the module must still be on the run list after eight blocks. A wrong
// sleep would show as samples that stop following 2 * (i % 7).
TEST(Sleep, StreamingInputKeepsTheModuleRunning)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& gain = bench.Add<TestGainModule>();
    bench.StreamInput(gain, L"In", [](int64_t t) { return static_cast<float>(t % 7); });
    bench.SetInput(gain, L"Gain", 2.0f, 0);
    bench.Record(gain, L"Out");
    bench.Run(512);
    EXPECT_TRUE(gain.IsInRunList());
    const std::vector<float> out = bench.Output(gain, L"Out");
    ASSERT_EQ(out.size(), 512u);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ(out[i], 2.0f * static_cast<float>(i % 7)) << i;
    }
}

// Start and stop are sent to input 0 in separate blocks, 70 in the one from 64 and 130 in the one
// from 128, so the state between them can be seen. The module is told of the stop as a one-shot,
// but the pin itself is left static: the one-shot exists only in the notification.
TEST(PinStates, StreamingEventsSetTheInputStateAndAStopIsHeardAsAOneShot)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    bench.Run(64);
    module.changes.clear(); // the defaults at start
    module.InsertEvent(new DspEvent(70, UET_EVENT_STREAMING_START, 0));
    bench.Run(64);
    EXPECT_EQ(module.pins[0]->streamingState, UPlug::kStreaming);
    module.InsertEvent(new DspEvent(130, UET_EVENT_STREAMING_STOP, 0));
    bench.Run(64);
    ASSERT_EQ(module.changes.size(), 2u);
    EXPECT_EQ(module.changes[0].state, UPlug::kStreaming);
    EXPECT_EQ(module.changes[1].state, UPlug::kOneShot);
    EXPECT_EQ(module.changes[1].time, 130);
    EXPECT_EQ(module.pins[0]->streamingState, UPlug::kStatic);
}

// The module has pins 0 to 2, so the three events cover an index far too high, a negative one, and
// 3, which is just past the end. They go through both ways in, a posted value and an inserted
// event.
TEST(PinStates, EventsForAPinTheModuleDoesNotHaveAreIgnored)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    bench.Run(64);
    module.changes.clear(); // the defaults at start
    const float value = 4.0f;
    module.PostDataEvent(74, 9, DT_FLOAT, &value, 4);
    module.PostDataEvent(75, -1, DT_FLOAT, &value, 4);
    module.InsertEvent(new DspEvent(76, UET_EVENT_STREAMING_START, 3));
    bench.Run(64);
    EXPECT_TRUE(module.changes.empty());
    // An empty queue shows that the events were taken off and dropped. Had they stayed queued, the
    // module would be kept busy by work it can never do.
    EXPECT_TRUE(module.EventQueueEmpty());
    EXPECT_EQ(module.a, 0.0f);
}

TEST(OpenModule, BindsSampleBuffersJoinsTheRunListAndQueuesGraphStart)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    bench.Run(64);
    // Opening writes the address of the pin's sample buffer into the module's own pointer
    // variable, which is what its processing code uses afterwards. The buffer starts on a 16-byte
    // boundary, the alignment that aligned SSE loads and stores require.
    EXPECT_EQ(module.out, module.pins[2]->GetSamplePtr());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(module.out) % 16, 0u);
    EXPECT_TRUE(module.flags & ug_base::kFlagOpen);
    // Among the events at clock 0 (the inputs' defaults arrive there too) is the graph start.
    const auto start = std::find_if(module.handled.begin(), module.handled.end(),
                                    [](const auto& h) { return h.type == UET_GRAPH_START; });
    ASSERT_NE(start, module.handled.end());
    EXPECT_EQ(start->clock, 0);
    // The countdown starts at one full block, so a newly opened module gets at least a block of
    // processing before it may sleep.
    EXPECT_EQ(module.sleepCountdown, 64);
    module.Close();
    EXPECT_FALSE(module.flags & ug_base::kFlagOpen);
}

// One row of the resume test: the state forced on a suspended module and whether it should be back
// on the run list afterwards. The name is only printed when a check fails, to tell which row it
// was.
struct ResumeCase
{
    const char* name;
    bool asleep;
    bool eventQueued;
    bool expectInRunList;
};

// Suspending takes a module off the run list whatever it was doing, so resuming has to work out
// from the sleep flag and the event queue whether it belongs there again. Only a sleeping module
// with an empty queue stays off.
TEST(SuspendAndResume, ResumeWakesOnlyWhatHasWorkOrWasRunning)
{
    const ResumeCase cases[] = {
        {"asleep with events", true, true, true},
        {"asleep without events", true, false, false},
        {"running", false, false, true},
    };
    for (const ResumeCase& c : cases)
    {
        ModuleTestBench bench(44100.0f, 64);
        auto& module = bench.Add<TestSpanModule>();
        bench.Run(64);
        module.SuspendRequest();
        EXPECT_TRUE(module.flags & ug_base::kFlagSuspended) << c.name;
        EXPECT_FALSE(module.IsInRunList()) << c.name;
        // The flag is written directly, after the suspension, so that each row starts from the
        // same suspended module and differs only in what it remembers about sleeping.
        module.asleep = c.asleep;
        if (c.eventQueued)
        {
            module.InsertEvent(new DspEvent(80, UET_MODULE_PRIVATE_14)); // does not wake a suspended module
            EXPECT_FALSE(module.IsInRunList()) << c.name;
        }
        // Any value other than 64 would do: it makes visible that resuming restarts the countdown
        // at a full block and does not carry on from where it stood.
        module.sleepCountdown = 3;
        module.Resume();
        EXPECT_FALSE(module.flags & ug_base::kFlagSuspended) << c.name;
        EXPECT_EQ(module.IsInRunList(), c.expectInRunList) << c.name;
        EXPECT_EQ(module.sleepCountdown, 64) << c.name;
    }
}

// The flag is set before the first run and has to win over a later request: the request changes
// neither the run list nor the suspended flag.
TEST(SuspendAndResume, ModuleMarkedNeverSuspendedStaysInTheRunList)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    module.flags |= ug_base::kFlagNeverSuspend;
    bench.Run(64);
    module.SuspendRequest();
    EXPECT_TRUE(module.IsInRunList());
    EXPECT_FALSE(module.flags & ug_base::kFlagSuspended);
}

// A GUI message is addressed by handle, and clones carry the same handle as the module they came
// from, so one message has to be spread along the clone chain. Each member gets an event of its
// own in its own queue.
TEST(GuiMessages, NotiQueuesANotifyOnTheModuleAndEachClone)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    bench.Run(64);
    CloneMap map;
    std::vector<std::unique_ptr<ug_base>> clones;
    for (int i = 0; i < 3; ++i)
    {
        clones.emplace_back(module.CloneModule(map));
    }
    // The first clone made sits directly behind the head, and later clones leave that link alone,
    // so the chain can be walked from the head through nextClone.
    EXPECT_EQ(module.nextClone, clones[0].get());
    EXPECT_EQ(clones[2]->cloneHead, &module);
    EXPECT_EQ(clones[1]->handle, module.handle);

    // The payload is two 32-bit integers, low byte first: 1 and 7. They arrive as the event's
    // param1 and param2.
    bench.SendToDsp(module.handle, QueueMessageId::noti, {1, 0, 0, 0, 7, 0, 0, 0});
    // The count is needed because the checks inside the loops pass silently when a queue is empty.
    // One head and three clones make four.
    int notifications = 0;
    for (it_ug_clones it(&module); !it.IsDone(); it.Next())
    {
        for (const DspEvent* e = it.Current()->FirstEvent(); e; e = e->next)
        {
            EXPECT_EQ(e->type, UET_UI_NOTIFY);
            EXPECT_EQ(e->time, 64); // the end of the last sub-block
            EXPECT_EQ(e->param1, 1);
            EXPECT_EQ(e->param2, 7);
            ++notifications;
        }
    }
    EXPECT_EQ(notifications, 4);
}

// Binds a value kept outside the module object: its clones cannot borrow the prototype's pin list.
class OutsideValueModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new OutsideValueModule; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        // The two pins are bound by different arguments. The audio pin passes the address of the
        // buffer pointer inside the object, while the gain pin passes the address of a float in a
        // separate heap block. That address has no fixed distance from the module, so it can't be
        // worked out for a clone from the prototype's list.
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0, L"", &in));
        list.push_back(
            new InterfaceObject(&settings->gain, 0, L"Gain", 0, DT_FLOAT, L"1", L"", 0, L"", nullptr));
    }
    struct Settings
    {
        float gain = 1.0f;
    };
    // Made by the member initialiser, so each instance has its own block and it already exists
    // when ListInterface takes the address of the gain inside it.
    std::unique_ptr<Settings> settings = std::make_unique<Settings>();
    float* in = nullptr;
};

// Clones share their prototype's pin descriptions where that is safe; either way each clone's plugs are
// bound to the clone's own variables and found by their names.
TEST(Clones, EveryCloneBindsItsOwnVariablesWhetherOrNotItSharesThePinList)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& gain = bench.Add<TestGainModule>();
    auto& outside = bench.Add<OutsideValueModule>();
    bench.Run(64);
    CloneMap map;
    std::vector<std::unique_ptr<ug_base>> clones;
    // Clones of both kinds are made alternately and share one map, so neither prototype's pin
    // handling can depend on its clones being made in a row.
    for (int i = 0; i < 3; ++i)
    {
        clones.emplace_back(gain.CloneModule(map));
        clones.emplace_back(outside.CloneModule(map));
    }
    for (const auto& clone : clones)
    {
        if (auto* g = dynamic_cast<TestGainModule*>(clone.get()))
        {
            ASSERT_EQ(g->pins.size(), 3u);
            EXPECT_EQ(g->pins[TestGainModule::kIn]->GetBufferVariable(), &g->in);
            EXPECT_EQ(g->pins[TestGainModule::kGain]->GetValuePtr(), &g->gain);
            EXPECT_EQ(g->pins[TestGainModule::kOut]->GetBufferVariable(), &g->out);
            EXPECT_EQ(g->FindPlugByName(L"Gain"), g->pins[TestGainModule::kGain]);
            // The default text is asked for through the clone, so the pin descriptions must stay
            // reachable from it even where they belong to the prototype.
            EXPECT_EQ(*g->DescribedDefault(*g->pins[TestGainModule::kGain]), L"10");
        }
        else
        {
            // Casting to a reference throws std::bad_cast if the clone is neither type, which
            // fails the test instead of skipping the clone.
            auto& o = dynamic_cast<OutsideValueModule&>(*clone);
            ASSERT_EQ(o.pins.size(), 2u);
            EXPECT_EQ(o.pins[0]->GetBufferVariable(), &o.in);
            EXPECT_EQ(o.pins[1]->GetValuePtr(), &o.settings->gain);
            EXPECT_EQ(o.FindPlugByName(L"Gain"), o.pins[1]);
        }
    }
    // The prototypes keep their own bindings.
    EXPECT_EQ(gain.pins[TestGainModule::kGain]->GetValuePtr(), &gain.gain);
    // Cloning must not redirect the prototype: a binding changed in a shared list would leave it
    // reading a clone's variable.
    EXPECT_EQ(outside.pins[1]->GetValuePtr(), &outside.settings->gain);
}

// A module's listed plugs share one allocation; one of them deleted on its own (as a dissolved IO
// plug is) is only destroyed, and a run-time plug added later is a block of its own. The sanitizer
// builds see any double or wrong free.
TEST(Clones, ListedPlugsShareOneBlockAndAreDeletedOneByOneOrWithTheModule)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& gain = bench.Add<TestGainModule>();
    bench.Run(64);
    CloneMap map;
    std::unique_ptr<ug_base> clone(gain.CloneModule(map));
    ASSERT_EQ(clone->pins.size(), 3u);
    // The plugs lie next to each other in index order, so plug i is found i places after plug 0,
    // and the flag on each tells the delete that its memory belongs to the block.
    for (size_t i = 0; i < clone->pins.size(); ++i)
    {
        EXPECT_NE(clone->pins[i]->flags & UPlug::kInModuleBlock, 0u);
        EXPECT_EQ(clone->pins[i], clone->pins[0] + i);
    }
    UPlug* in = clone->pins[TestGainModule::kIn];
    // The plug leaves the list before it is deleted, so the module's destructor does not meet it
    // again. Erasing the first entry removes the same plug only while kIn is index 0.
    clone->pins.erase(clone->pins.begin());
    delete in;
    auto* extra = new UPlug(clone.get(), UPlug::kOutput, DT_AUDIO);
    clone->AddPlug(extra);
    extra->CreateBuffer();
    EXPECT_EQ(extra->flags & UPlug::kInModuleBlock, 0u);
    // Deleting the module now has to deal with both kinds at once: the two plugs left in the
    // shared block and the added one, which was allocated alone. The test itself deletes neither.
    clone.reset();
}

// A module with no pins, made and deleted in any order by the test itself.
class BareModule : public ug_base
{
public:
    ug_base* CreateInstance() override { return new BareModule; }
};

// A lane-bank type: every clone is one too.
class BankedBareModule : public BareModule
{
public:
    // Set in the constructor, so a clone made through CreateInstance is a lane-bank module from
    // the start, before it is linked into a chain.
    BankedBareModule() { laneBank = &kBank; }
    // Must be overridden again here: the inherited version would create a plain BareModule, and
    // the clones would have no lane bank.
    ug_base* CreateInstance() override { return new BankedBareModule; }
    static constexpr LaneBank kBank{};
};

// The head of a lane-bank chain holds room for itself and every clone linked to it, so a clone that
// joins the run list never makes its list grow on the audio thread; other chains reserve nothing. The
// same holds where clones are made from clones too (the voices of a container nested in a polyphonic
// one are cloned from each outer voice's module): the chain's one list has room for every member.
TEST(Clones, LaneBankHeadReservesRoomForEveryLinkedClone)
{
    // Both functions are stubs, one answering false and the other doing nothing, because only the
    // pointer to a bank matters to the reservation. It is static so that it outlasts the modules
    // that point to it.
    static const ug_base::LaneBank bank{[](const ug_base&, int32_t) { return false; },
                                        [](ug_base* const*, int32_t, int32_t, int32_t, int32_t) {}};
    ModuleTestBench bench(44100.0f, 64);
    auto& banked = bench.Add<TestGainModule>();
    auto& plain = bench.Add<TestGainModule>();
    banked.laneBank = &bank;
    bench.Run(64);
    CloneMap map;
    std::vector<std::unique_ptr<ug_base>> clones;
    for (size_t linked = 1; linked <= 5; ++linked)
    {
        clones.emplace_back(banked.CloneModule(map));
        clones.emplace_back(plain.CloneModule(map));
        // The extra place is for the head: with five clones linked, the list must have room for
        // six. Checking after each clone shows that the room is there as soon as the clone is
        // linked.
        EXPECT_GE(banked.RunningClones().capacity(), linked + 1);
    }
    EXPECT_EQ(plain.RunningClones().capacity(), 0u);
    clones.clear();
    banked.laneBank = nullptr;

    auto head = std::make_unique<BankedBareModule>();
    std::vector<std::unique_ptr<ug_base>> nested;
    // Two clones come from the head and three from those clones, yet all five count towards the
    // head's list, which therefore needs room for six. A clone of a clone joins the same chain and
    // does not start a new one.
    nested.emplace_back(head->CloneModule(map));
    nested.emplace_back(head->CloneModule(map));
    nested.emplace_back(nested[0]->CloneModule(map));
    nested.emplace_back(nested[1]->CloneModule(map));
    nested.emplace_back(nested[0]->CloneModule(map));
    EXPECT_GE(head->RunningClones().capacity(), nested.size() + 1);
}

// Has a name that differs from its unique id, "Gain" against "Test Gain", so a test can see which
// of the two a message was built from.
struct NamedInfo : Module_Info
{
    NamedInfo() : Module_Info(L"Test Gain") {}
    std::wstring GetName() const override { return L"Gain"; }
};

// The clones of a chain read one record: the type and document module set on the head are every
// clone's, a document module that goes away is gone for every clone, and the record lasts as long as
// any member (voice 0's modules, the heads, are deleted before the other voices').
TEST(Clones, CloneChainSharesTypeAndDocumentModuleAndOutlivesItsHead)
{
    NamedInfo info;
    int document = 0;
    // Only the address is compared. It points to an int, so nothing may call through it or read a
    // document module from it.
    CUG* documentModule = reinterpret_cast<CUG*>(&document);
    auto head = std::make_unique<BareModule>();
    head->SetModuleInfo(&info);
    head->SetDocumentModule(documentModule);
    CloneMap map;
    std::unique_ptr<ug_base> first(head->CloneModule(map));
    std::unique_ptr<ug_base> second(head->CloneModule(map));
    for (const ug_base* clone : {first.get(), second.get()})
    {
        EXPECT_EQ(clone->ModuleInfo(), &info);
        EXPECT_EQ(clone->DocumentModule(), documentModule);
        EXPECT_EQ(clone->FirstClone(), head.get());
    }
    // Cleared on the head alone, yet both clones read null at once, which would not hold if each
    // had taken a copy when it was cloned.
    head->SetDocumentModule(nullptr);
    EXPECT_EQ(first->DocumentModule(), nullptr);
    EXPECT_EQ(second->DocumentModule(), nullptr);
    // The head goes first and then the first clone, so the last reader is neither the member the
    // data was set on nor the one next to it.
    head.reset();
    EXPECT_EQ(second->ModuleInfo(), &info);
    first.reset();
    EXPECT_EQ(second->ModuleInfo(), &info);

    // A module nothing was stored on reads an empty record.
    BareModule alone;
    EXPECT_EQ(alone.ModuleInfo(), nullptr);
    EXPECT_EQ(alone.DocumentModule(), nullptr);
    EXPECT_TRUE(alone.RunningClones().empty());
}

// The shell's message box is addressed to the fixed handle -4, not to the module. Its payload is
// four bytes, then the text at two bytes a character, then the style as a 32-bit integer. For the
// empty text, "Gain : " has 7 characters, so the payload is 2 * 7 + 8 = 22 bytes and the style is
// at offset 4 + 14 = 18.
TEST(GuiMessages, ShowMessageSendsTheTypeNameTheTextAndTheStyleToTheShell)
{
    ModuleTestBench bench(44100.0f, 64);
    NamedInfo info;
    auto& module = bench.Add<TestGainModule>();
    module.SetModuleInfo(&info);

    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L"Gain : "}, {L"Error writing file", L"Gain : Error writing file"}};
    for (const auto& [text, expected] : cases)
    {
        bench.ClearMessages();
        module.ShowMessage(text, 0x10);
        const auto messages = bench.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].handle, -4);
        EXPECT_EQ(messages[0].id, QueueMessageId::mbox);
        EXPECT_EQ(messages[0].payload.size(), 2 * expected.size() + 8);
        EXPECT_EQ(messages[0].Text(), expected);
        EXPECT_EQ(messages[0].IntAt(4 + 2 * expected.size()), 0x10);
    }

    // A type without a name of its own speaks by its unique id.
    Module_Info unnamed(L"Test Unnamed");
    module.SetModuleInfo(&unnamed);
    bench.ClearMessages();
    module.ShowMessage(L"Error writing file", 0);
    ASSERT_EQ(bench.Messages().size(), 1u);
    EXPECT_EQ(bench.Messages()[0].Text(), L"Test Unnamed : Error writing file");
    module.SetModuleInfo(&info);

    // A refresh request differs from the message box in two ways: it goes to the module's own
    // handle, and it has no payload because the handle says it all.
    bench.ClearMessages();
    module.RequestGuiRefresh();
    ASSERT_EQ(bench.Messages().size(), 1u);
    EXPECT_EQ(bench.Messages()[0].handle, module.handle);
    EXPECT_EQ(bench.Messages()[0].id, QueueMessageId::refr);
    EXPECT_TRUE(bench.Messages()[0].payload.empty());
}

// Inputs come first in the pin list and outputs follow in the same order, so output kOutputs + i
// is wired to input i of the second module. The first run delivers the starting values, which
// keeps them apart from the ones sent later.
TEST(PinValues, EveryDatatypeCrossesAWireUnchanged)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& sender = bench.Add<TestValuesModule>();
    auto& receiver = bench.Add<TestValuesModule>();
    for (int i = 0; i < TestValuesModule::kOutputs; ++i)
    {
        bench.Connect(sender.pins[TestValuesModule::kOutputs + i], receiver.pins[i]);
    }
    bench.Run(64);

    sender.out.enumValue = -3;
    // The text has a character outside ASCII and one beyond the 16-bit range, which UTF-16 stores
    // as a pair of units. A conversion that treats characters as single bytes or single units
    // would damage it.
    sender.out.text = L"h\u00e9llo \U0001F600";
    // One third has no exact binary form, so the exact comparison below would fail if the value
    // passed through a float on the way.
    sender.out.doubleValue = 1.0 / 3.0;
    sender.out.boolValue = true;
    sender.out.floatValue = -2.5f;
    sender.out.intValue = 123456789;
    const uint8_t bytes[] = {9, 8, 7, 6, 5};
    sender.out.blob.SetValueRaw(5, bytes);
    for (int i = 0; i < TestValuesModule::kOutputs; ++i)
    {
        // Assigning to the output variables sends nothing: each value leaves only when
        // SendPinValue is called for its pin. Time 100 lies in the second block, 64 to 127, and is
        // the time the receiver reports.
        sender.SendPinValue(100, sender.pins[TestValuesModule::kOutputs + i]);
    }
    bench.Run(64);

    EXPECT_EQ(receiver.in.enumValue, -3);
    EXPECT_EQ(receiver.in.text, sender.out.text);
    EXPECT_EQ(receiver.in.doubleValue, 1.0 / 3.0);
    EXPECT_TRUE(receiver.in.boolValue);
    EXPECT_EQ(receiver.in.floatValue, -2.5f);
    EXPECT_EQ(receiver.in.intValue, 123456789);
    EXPECT_TRUE(receiver.in.blob.Equals(5, bytes));
    EXPECT_EQ(receiver.lastChangeTime, 100);
}

// An enum and a bool are both widened to a 32-bit integer, low byte first: -2 becomes FE FF FF FF
// and true becomes 01 00 00 00. Text takes two bytes a character and its length comes from the
// event's size, so "ab" is four bytes with no closing zero.
TEST(PinValues, SmallValuesTravelAsFourBytesAndTextWithoutTerminator)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& sender = bench.Add<TestValuesModule>();
    bench.Record(sender, L"Enum Out");
    bench.Record(sender, L"Bool Out");
    bench.Record(sender, L"Text Out");
    bench.Run(64);
    sender.out.enumValue = -2;
    sender.out.boolValue = true;
    sender.out.text = L"ab";
    sender.SendPinValue(70, sender.FindPlugByName(L"Enum Out"));
    sender.SendPinValue(70, sender.FindPlugByName(L"Bool Out"));
    sender.SendPinValue(70, sender.FindPlugByName(L"Text Out"));
    bench.Run(64);

    const auto enumEvents = bench.Events(sender, L"Enum Out");
    ASSERT_EQ(enumEvents.size(), 1u);
    EXPECT_EQ(enumEvents[0].bytes, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    const auto boolEvents = bench.Events(sender, L"Bool Out");
    ASSERT_EQ(boolEvents.size(), 1u);
    EXPECT_EQ(boolEvents[0].bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
    const auto textEvents = bench.Events(sender, L"Text Out");
    ASSERT_EQ(textEvents.size(), 1u);
    EXPECT_EQ(textEvents[0].bytes, (std::vector<uint8_t>{'a', 0, 'b', 0}));
}

// The later time is scheduled first, so the order of the calls must come from the times and not
// from the order of the requests. Two blocks are run: 10 falls in the first and 90 in the second.
TEST(Callbacks, ScheduledRoutineIsCalledWhenTheClockReachesItsTime)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    module.ScheduleCallback(90, &TestSpanModule::Tick);
    module.ScheduleCallback(10, &TestSpanModule::Tick);
    bench.Run(128);
    EXPECT_EQ(module.ticks, (std::vector<int64_t>{10, 90}));
}

TEST(Pins, PinsAreFoundByNameAndIdAndNumberedWhenAdded)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    ASSERT_EQ(module.pins.size(), 3u);
    EXPECT_EQ(module.FindPlugByName(L"B"), module.pins[1]);
    EXPECT_EQ(module.FindPlugByName(L"Nothing"), nullptr);
    EXPECT_EQ(module.FindPlugById(2), module.pins[2]);
    // A plug added at run time takes the next free number, 3 after pins 0 to 2, as both its
    // position and its id.
    auto* extra = new UPlug(&module, UPlug::kOutput, DT_FLOAT);
    module.AddPlug(extra);
    EXPECT_EQ(extra->index, 3);
    EXPECT_EQ(extra->pinId, 3);
}

// Records what a module made by the engine asks of its patch host's manager.
class RecordingPatchManager : public IDspPatchManager
{
public:
    void SendInitialValues() override {}
    void OnVoiceStart(int64_t, int32_t, bool, bool) override {}
    void ResendProgram() override {}
    void OnQueMessage(int32_t, my_input_stream&) override {}
    void OnMidiAutomation(int64_t, int32_t, float) override {}
    void OnAutomationValue(int64_t, int32_t, const void*, int32_t) override {}
    dsp_patch_parameter_base* FindParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* CreateParameterOfType(int32_t) override { return nullptr; }
    // Notes which parameter and pin the engine passed and returns the one shared twin. The handle
    // the test gave the twin is how the later request to the setter is recognised.
    dsp_patch_parameter_base* CreateParameterFromDescription(ParameterDescription* parameter,
                                                             InterfaceObject* pin) override
    {
        made.emplace_back(parameter, pin);
        return &twin;
    }
    void ConnectParameterPin(int32_t handle, UPlug* plug) override { connected.emplace_back(handle, plug); }
    bool ConnectHostControlPin(int32_t, UPlug*) override { return false; }
    void AddPlugToParameter(int32_t, UPlug*) override {}
    void SetProgramField(int32_t) override {}
    int32_t GetProgram() override { return 0; }
    void SetProgram(int64_t, int32_t) override {}
    void SetMidiChannelField(int32_t) override {}
    int32_t MidiChannel() override { return -1; }
    void SetVoiceAllocationMode(int32_t) override {}
    int32_t GetVoiceAllocationMode() override { return 0; }
    void SetAutomationId(dsp_patch_parameter_base*, int32_t) override {}
    ug_base* GetContainer() override { return nullptr; }

    dsp_patch_parameter_float twin;
    std::vector<std::pair<ParameterDescription*, InterfaceObject*>> made;
    std::vector<std::pair<int32_t, UPlug*>> connected;
};

// A parameter setter that only records which inputs it was asked to feed.
class RecordingParameterSetter : public ug_base, public IParameterSetter
{
public:
    ug_base* CreateInstance() override { return new RecordingParameterSetter; }
    // Returns null because no output is made here: the test needs only the handle and the input it
    // was asked to feed.
    UPlug* AddParameterOutput(int32_t handle, UPlug* input) override
    {
        parameterInputs.emplace_back(handle, input);
        return nullptr;
    }
    UPlug* AddHostControlOutput(int32_t id, UPlug* input) override
    {
        hostControlInputs.emplace_back(id, input);
        return nullptr;
    }
    std::vector<std::pair<int32_t, UPlug*>> parameterInputs;
    std::vector<std::pair<int32_t, UPlug*>> hostControlInputs;
};

// Plays both parts a new module looks for above itself: the patch host that creates its parameter
// and the container whose setter feeds it. Both are plain members, so the test can read their
// records after the setup.
class PatchHostContainer : public ug_base
{
public:
    ug_base* CreateInstance() override { return new PatchHostContainer; }
    IDspPatchManager* PatchHost() override { return &manager; }
    ug_base* GetParamSetter() override { return &setter; }
    RecordingPatchManager manager;
    RecordingParameterSetter setter;
};

TEST(SetupFromModuleInfo, EngineMadeModuleGetsAHandleItsPinsAndAParameterFeedingAParameterPin)
{
    KvAudioMaster engine(44100.0f, nullptr);
    engine.SetBlockSizeFromHost(64);
    PatchHostContainer container;
    container.master = &engine;
    // An arbitrary number that is easy to recognise: it must come back as the handle in the
    // setter's record.
    container.manager.twin.handle = 77;

    static const PinDescription pins[] = {
        {L"Value", kPinInput, DT_FLOAT, L"1", L"", 0x10000, L""}, // bound to parameter 0
        {L"Spare", kPinInput, DT_FLOAT, L"0", L"", 0x8, L""},     // automatic duplicate: no plug
        {L"Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    };
    ModuleDescriptionDsp record;
    record.id = "Test Engine Module";
    record.pins = pins;
    record.pinCount = 3;
    Module_Info info(L"Test Engine Module");
    info.ApplyDspDescription(record);

    TestSpanModule module;
    // The parent must be set before the setup call, since the module gets its master from the
    // container it is placed in.
    module.parentContainer = &container;
    module.SetupFromModuleInfo(&info);

    EXPECT_EQ(module.master, &engine);
    EXPECT_EQ(module.handle, -20);
    EXPECT_EQ(engine.HandleToObject(-20), &module);
    // Three pins are described but the spare one makes no plug. The remaining plugs sit at
    // positions 0 and 1 yet keep the ids 0 and 2 from the description, so an id can't be used as
    // an index into the list.
    ASSERT_EQ(module.pins.size(), 2u);
    EXPECT_EQ(module.pins[0]->pinId, 0);
    EXPECT_EQ(module.pins[1]->pinId, 2);
    EXPECT_NE(module.pins[1]->GetSamplePtr(), nullptr); // audio buffers made

    ASSERT_EQ(container.manager.made.size(), 1u);
    EXPECT_EQ(container.manager.made[0].first, info.FindParameter(0));
    EXPECT_EQ(container.manager.made[0].second, info.FindDspPin(0));
    // The bound input is fed through an output of the container's parameter setter.
    const std::vector<std::pair<int32_t, UPlug*>> parameterFed = {{77, module.pins[0]}};
    EXPECT_EQ(container.setter.parameterInputs, parameterFed);
    EXPECT_TRUE(container.setter.hostControlInputs.empty());
    EXPECT_TRUE(container.manager.connected.empty());
}

// The table is read as rows of eight weights, row r starting at index 8 * r, for positions from
// one sample to the next in steps of 1/32. That makes 33 rows, because both end positions are
// included.
TEST(SharedTables, SincInterpolationTableRowsSumToOneAndPhaseZeroIsTheSampleItself)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    ULookup* table = module.GetSincInterpolationTable();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->IsInitialised());
    EXPECT_EQ(table->size, 320);
    for (int r = 0; r < 33; ++r)
    {
        double sum = 0.0;
        for (int j = 0; j < 8; ++j)
        {
            sum += table->GetValue(8 * r + j);
        }
        // Weights that add up to one keep a constant signal at its level whichever row is used.
        EXPECT_NEAR(sum, 1.0, 1e-6) << "row " << r;
    }
    for (int j = 0; j < 8; ++j)
    {
        EXPECT_NEAR(table->GetValue(j), j == 3 ? 1.0f : 0.0f, 1e-6);
        EXPECT_NEAR(table->GetValue(256 + j), j == 4 ? 1.0f : 0.0f, 1e-6); // row 0 moved one tap on
        EXPECT_NEAR(table->GetValue(8 * 16 + j), table->GetValue(8 * 16 + 7 - j), 1e-7); // half a sample
    }
    // A second request returns the same object, so the table is shared and not built again.
    EXPECT_EQ(module.GetSincInterpolationTable(), table);
}

// Tables are stored under name and rate without their kind, so a float and an integer table can
// collide. The typed getter has to notice this, since handing out the integer table as floats
// would misread its contents.
TEST(SharedTables, TableOfTheOtherKindIsNotHandedOutAsThisKind)
{
    KvAudioMaster engine(44100.0f, nullptr);
    TestSpanModule module;
    module.master = &engine;
    ULookup_Integer* integerTable = nullptr;
    module.GetSharedLookupInteger(L"kinds test table", &integerTable, 44100, true);
    ASSERT_NE(integerTable, nullptr);

    LookupTable* raw = nullptr;
    engine.SharedLookup(L"kinds test table", &raw, 44100, false, true);
    EXPECT_EQ(raw, integerTable); // the key is name and rate only
    // Starts as an invalid non-null pointer, so the null check below passes only if the call
    // really wrote to it.
    ULookup* floatTable = reinterpret_cast<ULookup*>(0x1);
    module.GetSharedLookup(L"kinds test table", &floatTable, 44100, true);
    EXPECT_EQ(floatTable, nullptr);
    integerTable->MarkInitialised();
}
} // namespace
