/*
 * Drives a patch manager and its parameters on a small rig and checks where each value ends up.
 * Values enter as MIDI controllers, host writes or GUI messages, pass through a parameter bound to
 * a source's output, and are read back as events queued on the receiver wired to it. Traffic
 * towards the GUI is seen at the recording shell, either as a pending request that a test serves
 * or as bytes already written. Each test builds its own rig, so stored programs, queued events and
 * shell records start afresh.
 */
#include "engine/DspPatchManager.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ParameterDescription.h"
#include "engine/DspEvent.h"
#include "engine/KvAudioMaster.h"
#include "engine/PatchStorageBase.h"
#include "engine/UPlug.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/dsp_patch_parameter_values.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/ug_container.h"
#include "modules/automation/ug_patch_automator.h"
#include "presets/PresetsTestSupport.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A module with one float input that keeps the value events it receives.
class Receiver : public ug_base
{
public:
    Receiver()
    {
        input = new UPlug(this, UPlug::kInput, DT_FLOAT);
        input->CreateBuffer();
        AddPlug(input);
    }
    ug_base* CreateInstance() override { return new Receiver; }
    // Walks the queue without removing anything, so values add up over a test: a size that stays
    // at 1 after a second call proves that nothing more was sent. The first four bytes of each
    // event's payload are taken as a float, whatever the event's type.
    std::vector<float> Values()
    {
        std::vector<float> list;
        for (DspEvent* e = FirstEvent(); e != nullptr; e = e->next)
        {
            float v = 0;
            std::memcpy(&v, e->Payload(), 4);
            list.push_back(v);
        }
        return list;
    }
    UPlug* input;
};

class Source : public ug_base
{
public:
    ug_base* CreateInstance() override { return new Source; }
};

// Member order matters: the engine takes the shell's address and the container gets the engine's,
// so each is declared after what it points to and is destroyed before it.
struct Fixture
{
    Fixture()
    {
        RegisterDspParameterTypes();
        container.master = &engine;
        manager = new DspPatchManager(&container);
        container.SetPatchManager(manager);
        output = new UPlug(&source, UPlug::kOutput, DT_FLOAT);
        output->CreateBuffer();
        source.AddPlug(output);
        // With this link, a value that a parameter sends to the source's output shows up as an
        // event in the receiver's list.
        UPlug::ConnectDirect(output, receiver.input);
    }

    // The cast is unchecked, so type number 22 must stand for the float parameter. SetRange takes
    // the top of the range first: a normalized 0.25 then arrives as 0.25 and not as 0.75. An
    // automation id of -1 binds no controller.
    dsp_patch_parameter_float* AddFloat(int32_t handle, int32_t automationId, int32_t programs = 128)
    {
        auto* p = static_cast<dsp_patch_parameter_float*>(manager->CreateParameterOfType(22));
        p->CreateStorage(programs, 1);
        p->SetRange(1.0f, 0.0f);
        p->RegisterHandle(handle);
        p->SetAutomationId(automationId);
        return p;
    }

    RecordingShell shell;
    KvAudioMaster engine{48000.0f, &shell};
    ug_container container;
    DspPatchManager* manager = nullptr;
    Source source;
    Receiver receiver;
    UPlug* output = nullptr;
};
} // namespace

TEST(DspPatchManager, ControllerReachesBoundPinAndReturnsPpc)
{
    Fixture f;
    auto* p = f.AddFloat(1234, 0x02000007);
    p->AddPlug(f.output);
    f.manager->OnMidiAutomation(100, 0x02000007, 1.0f);
    EXPECT_EQ(f.receiver.Values(), std::vector<float>{1.0f});
    ASSERT_EQ(f.shell.pending.size(), 1u);
    // The parameter only queued itself with the shell; the bytes are written when it is served.
    // The header fills bytes 0 to 11, so the flag is byte 12 and the fields after it are
    // unaligned: key at 13, program at 17, value at 21, end mark at 25.
    const std::vector<uint8_t> message = f.shell.ServeOne();
    // handle, "ppc", length 17: flag 0 (changed here), key 0, program 0, the float, -1.
    ASSERT_EQ(message.size(), 12u + 17u);
    EXPECT_EQ(Int32At(message, 0), 1234);
    EXPECT_EQ(Int32At(message, 4), QueueMessageId::ppc);
    EXPECT_EQ(Int32At(message, 8), 17);
    EXPECT_EQ(message[12], 0);
    EXPECT_EQ(Int32At(message, 13), 0);
    EXPECT_EQ(Int32At(message, 17), 0);
    EXPECT_EQ(FloatAt(message, 21), 1.0f);
    EXPECT_EQ(Int32At(message, 25), -1);

    // The same value again sends nothing anywhere.
    f.manager->OnMidiAutomation(200, 0x02000007, 1.0f);
    // Still the one event from the first call, as the list is never drained.
    EXPECT_EQ(f.receiver.Values().size(), 1u);
    EXPECT_TRUE(f.shell.pending.empty());
}

TEST(DspPatchManager, HostAutomationReachesTheGuiWithFlagOne)
{
    Fixture f;
    auto* p = f.AddFloat(7, -1);
    p->SetNormalized(0.5f);
    // Byte 12 is the flag, the first byte after the header. It is 1 for a value set this way,
    // where a MIDI controller gives 0.
    const std::vector<uint8_t> message = f.shell.ServeOne();
    ASSERT_GE(message.size(), 13u);
    EXPECT_EQ(message[12], 1);
}

// A host value written to the parameter's home on another thread reaches the twin at its next block, in
// the program it was written for: heard only when that is the current one, and never queued back to the
// GUI side, which takes it from the home itself. A parameter that keeps one program takes it whatever
// program it was meant for; a later write to the current program replaces what was sent before.
TEST(DspPatchManager, HostValuesFromTheHomeReachTheirProgramAtTheNextBlock)
{
    struct Write
    {
        int32_t program;
        float value;
    };
    struct Case
    {
        const char* what;
        int32_t programs;
        std::vector<Write> writes;
        // Program that must hold 0.5 afterwards. It differs from the program written to when only
        // one is kept: a write for 3 then lands in 0.
        int32_t storedIn;
        std::vector<float> heard;
    };
    // The value expected in storedIn is 0.5 in each case, which the check below relies on. In the
    // third case program 0 gets 0.25 and then 0.5 before the block, and just the 0.5 is heard.
    const Case cases[] = {
        {"another program", 128, {{3, 0.5f}}, 3, {}},
        {"the current program", 128, {{0, 0.5f}}, 0, {0.5f}},
        {"a later write in the same block", 128, {{0, 0.25f}, {3, 0.25f}, {0, 0.5f}}, 0, {0.5f}},
        {"one program kept", 1, {{3, 0.5f}}, 0, {0.5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f;
        auto* p = f.AddFloat(9, -1, c.programs);
        p->AddPlug(f.output);
        SharedProgramValues home;
        home.SetSingleProgram(c.programs == 1);
        p->FollowSharedValues(&home, std::vector<uint32_t>(static_cast<size_t>(c.programs), 0));
        // A first block before any write shows that following the home sends nothing by itself, so
        // what is heard later comes from the writes.
        f.manager->FollowHost(0, false);
        ASSERT_TRUE(f.receiver.Values().empty());

        std::thread host(
            [&]
            {
                for (const Write& w : c.writes)
                {
                    home.Write(w.program, w.value);
                }
            });
        // Joining before the next block makes all writes visible to it, which keeps the result the
        // same on every run although they came from another thread.
        host.join();
        f.manager->FollowHost(0, false);
        EXPECT_EQ(p->GetTypedValue(0, c.storedIn), 0.5f);
        if (c.storedIn != 0)
        {
            EXPECT_EQ(p->GetTypedValue(0, 0), 0.0f);
        }
        EXPECT_EQ(f.receiver.Values(), c.heard);
        EXPECT_TRUE(f.shell.pending.empty());
    }
}

TEST(DspPatchManager, LearnSkipsTransportTakesTheNextControllerAndDispatchesIt)
{
    Fixture f;
    auto* p = f.AddFloat(55, -1);
    p->AddPlug(f.output);
    // The id -2 starts learning instead of binding a controller; the manager then names this
    // parameter as its learn target.
    p->SetAutomationId(-2);
    EXPECT_EQ(f.manager->LearnTarget(), p);
    f.manager->OnMidiAutomation(0, 0x09000000, 1.0f);
    EXPECT_EQ(f.manager->LearnTarget(), p);
    EXPECT_TRUE(f.shell.gui.bytes.empty());

    // One call does three things: it ends learning, gives the parameter this id, and passes the
    // value on to the pin. The "lern" message goes straight to the GUI bytes, 12 of header and 4
    // of id, without waiting to be served.
    f.manager->OnMidiAutomation(10, 0x0200000A, 0.25f);
    EXPECT_EQ(f.manager->LearnTarget(), nullptr);
    EXPECT_EQ(p->automationId, 0x0200000A);
    const std::vector<uint8_t>& gui = f.shell.gui.bytes;
    ASSERT_EQ(gui.size(), 16u);
    EXPECT_EQ(Int32At(gui, 0), 55);
    EXPECT_EQ(Int32At(gui, 4), QueueMessageId::lern);
    EXPECT_EQ(Int32At(gui, 8), 4);
    EXPECT_EQ(Int32At(gui, 12), 0x0200000A);
    EXPECT_EQ(f.receiver.Values(), std::vector<float>{0.25f});

    // Unlearn takes it out of the index.
    p->SetAutomationId(-1);
    f.manager->OnMidiAutomation(20, 0x0200000A, 0.75f);
    EXPECT_EQ(f.receiver.Values().size(), 1u);
}

TEST(DspPatchManager, ProgramsFromTheGui)
{
    Fixture f;
    auto* p = f.AddFloat(9, -1);
    p->AddPlug(f.output);
    const float a = 0.1f;
    const float b = 0.9f;
    // Storing sends nothing, even for the current program 0. The program is the third argument
    // here, while GetValueData and GetTypedValue take it last.
    p->StorePatchValue(&a, 4, 0, 0);
    p->StorePatchValue(&b, 4, 3, 0);

    // "setp" with the current program changes nothing.
    std::vector<uint8_t> payload(4, 0);
    BytesInputStream same(payload);
    f.manager->OnQueMessage(QueueMessageId::setp, same);
    EXPECT_TRUE(f.receiver.Values().empty());

    payload[0] = 3;
    BytesInputStream other(payload);
    f.manager->OnQueMessage(QueueMessageId::setp, other);
    EXPECT_EQ(f.manager->GetProgram(), 3);
    EXPECT_EQ(f.receiver.Values(), std::vector<float>{0.9f});

    // Programs outside the bank are refused.
    f.manager->SetProgram(0, 128);
    f.manager->SetProgram(0, -1);
    EXPECT_EQ(f.manager->GetProgram(), 3);
}

TEST(DspPatchManager, ValueFromTheGuiForAnotherProgramIsStoredNotSent)
{
    Fixture f;
    auto* p = f.AddFloat(9, -1);
    p->AddPlug(f.output);
    // Incoming form of the message, nine bytes: flag at 0, program at 1, value at 5. Unlike the
    // outgoing form it has no key and no end mark.
    const auto ppc = [](uint8_t flag, int32_t program, float value)
    {
        std::vector<uint8_t> bytes(9);
        bytes[0] = flag;
        std::memcpy(&bytes[1], &program, 4);
        std::memcpy(&bytes[5], &value, 4);
        return bytes;
    };
    const std::vector<uint8_t> forFive = ppc(0, 5, 0.5f);
    BytesInputStream five(forFive);
    p->OnMessage(QueueMessageId::ppc, five);
    EXPECT_TRUE(f.receiver.Values().empty());
    float stored = 0;
    std::memcpy(&stored, p->GetValueData(0, 5), 4);
    EXPECT_EQ(stored, 0.5f);

    const std::vector<uint8_t> forCurrent = ppc(1, 0, 0.75f);
    BytesInputStream current(forCurrent);
    p->OnMessage(QueueMessageId::ppc, current);
    EXPECT_EQ(f.receiver.Values(), std::vector<float>{0.75f});

    // A program outside the stores is read and dropped.
    const std::vector<uint8_t> outside = ppc(0, 500, 0.3f);
    BytesInputStream far(outside);
    p->OnMessage(QueueMessageId::ppc, far);
    // The bytes must be consumed even though the value is dropped.
    EXPECT_EQ(far.Remaining(), 0);
}

TEST(DspPatchManager, LongBacklogIsSplitHighestProgramsFirst)
{
    Fixture f;
    auto* p = f.AddFloat(3, -1);
    // Marks all 128 programs as waiting without setting a value. The whole backlog would take 5 +
    // 128 * 12 = 1541 bytes, far more than the room given below.
    for (int32_t program = 0; program < 128; ++program)
    {
        p->GetStore(0)->SetFlag(program, true);
    }
    // Set by hand because no value went through a setter. It must stay true after a partial write,
    // as entries are still waiting.
    p->changedHere = true;
    // Room for five entries of 12 bytes besides the flag and the end mark.
    const int32_t room = 5 + 5 * 12;
    EXPECT_EQ(p->MessageSize(room), room);
    ByteSink sink;
    p->WriteMessage(sink, room);
    ASSERT_EQ(sink.bytes.size(), 12u + room);
    // The first entry's program follows the 12-byte header, the flag and the 4-byte key, hence 17;
    // the next entry lies 12 bytes on.
    EXPECT_EQ(Int32At(sink.bytes, 17), 127);
    EXPECT_EQ(Int32At(sink.bytes, 17 + 12), 126);
    EXPECT_EQ(Int32At(sink.bytes, 12 + room - 4), -1);
    EXPECT_TRUE(p->changedHere);
    // Five entries cover programs 127 down to 123, and writing them clears their flags. Program
    // 122 is the first one left for the next message.
    EXPECT_FALSE(p->GetStore(0)->GetFlag(127));
    EXPECT_TRUE(p->GetStore(0)->GetFlag(122));
    ASSERT_FALSE(f.shell.pending.empty()); // asks to be served again
    EXPECT_EQ(f.shell.pending.back().first, p);
}

TEST(DspPatchManager, PolyphonyFromTheGuiRequestsRestartButProgramChangeDoesNot)
{
    Fixture f;
    f.engine.SetActive(true);
    auto* p = static_cast<dsp_patch_parameter_int*>(f.manager->CreateParameterOfType(24));
    p->CreateStorage(1, 1);
    p->hostControlId = 21;
    p->RegisterHandle(77);
    f.manager->SetProgram(0, 4);
    // The program change may write other messages to the GUI, so an empty buffer is not required,
    // only that the first message is no restart.
    EXPECT_TRUE(f.shell.gui.bytes.empty() || Int32At(f.shell.gui.bytes, 4) != QueueMessageId::rest);
    f.shell.gui.bytes.clear();

    std::vector<uint8_t> payload(9, 0);
    const int32_t voices = 12;
    std::memcpy(&payload[5], &voices, 4);
    BytesInputStream stream(payload);
    p->OnMessage(QueueMessageId::ppc, stream);
    ASSERT_GE(f.shell.gui.bytes.size(), 12u);
    EXPECT_EQ(Int32At(f.shell.gui.bytes, 4), QueueMessageId::rest);
}

TEST(DspPatchManager, APolyphonyValueAlreadyHeldRequestsNoRestart)
{
    Fixture f;
    f.engine.SetActive(true);
    auto* p = static_cast<dsp_patch_parameter_int*>(f.manager->CreateParameterOfType(24));
    p->CreateStorage(1, 1);
    p->hostControlId = 21;
    p->RegisterHandle(77);
    // Each value arrives as a restored chunk would send it; a restart is asked only for a change.
    const struct
    {
        int32_t voices;
        bool restart;
    } steps[] = {{12, true}, {12, false}, {13, true}, {13, false}, {12, true}};
    // The return to 12 at the end asks for a restart again: the comparison is with the value held
    // now, not with values seen before.
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.voices);
        // Without this, the restart message of one step would be counted again in the next, which
        // expects none.
        f.shell.gui.bytes.clear();
        std::vector<uint8_t> payload(9, 0);
        payload[0] = 1; // from a chunk
        std::memcpy(&payload[5], &step.voices, 4);
        BytesInputStream stream(payload);
        p->OnMessage(QueueMessageId::ppc, stream);
        int32_t stored = 0;
        std::memcpy(&stored, p->GetValueData(0, 0), 4);
        EXPECT_EQ(stored, step.voices);
        const bool restarted =
            f.shell.gui.bytes.size() >= 12u && Int32At(f.shell.gui.bytes, 4) == QueueMessageId::rest;
        EXPECT_EQ(restarted, step.restart);
    }
}

TEST(DspPatchManager, AudioOnlyParameterFromDescription)
{
    Fixture f;
    ParameterDescription description;
    description.datatype = DT_INT;
    description.automationId = 0x1b000000; // Voice/VirtualVoiceId
    description.flags = 0x2;
    InterfaceObject pin(nullptr, 0, L"Id", 0, DT_INT, L"", L"", 0x400000, L"", nullptr);
    dsp_patch_parameter_base* p = f.manager->CreateParameterFromDescription(&description, &pin);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->audioOnly);
    EXPECT_TRUE(p->isPolyphonic);
    // No handle is registered here; the manager picks a negative one itself.
    EXPECT_LE(p->handle, -20);
    ASSERT_EQ(p->StoreCount(), 128);
    // The stores are indexed by key, and each starts out holding its own key number, so key 100
    // reads 100.
    int32_t key100 = 0;
    std::memcpy(&key100, p->GetValueData(100, 0), 4);
    EXPECT_EQ(key100, 100);

    description.datatype = DT_MIDI;
    EXPECT_EQ(f.manager->CreateParameterFromDescription(&description, &pin), nullptr);
}

namespace
{
// Puts the fixture's manager in place of the automator's usual patch host and lets a test feed raw
// MIDI bytes in directly.
class AutomatorFor : public ug_patch_automator
{
public:
    explicit AutomatorFor(IDspPatchManager* host) : manager(host) {}
    IDspPatchManager* PatchHost() override { return manager; }
    void Midi(std::vector<uint8_t> bytes) { OnMidiData(static_cast<int32_t>(bytes.size()), bytes.data()); }
    IDspPatchManager* manager;
};
} // namespace

TEST(DspPatchManager, MidiControllerThroughTheAutomatorReachesThePin)
{
    Fixture f;
    auto* p = f.AddFloat(31, 0x02000007);
    p->AddPlug(f.output);
    AutomatorFor automator(f.manager);
    // Controller 7 on the first channel becomes id 0x02000007, the one the parameter was bound to,
    // and its highest value 127 becomes 1.0.
    automator.Midi({0xB0, 7, 127});
    EXPECT_EQ(f.receiver.Values(), std::vector<float>{1.0f});
    ASSERT_EQ(f.shell.pending.size(), 1u);
    const std::vector<uint8_t> message = f.shell.ServeOne();
    EXPECT_EQ(Int32At(message, 4), QueueMessageId::ppc);
    EXPECT_EQ(FloatAt(message, 21), 1.0f);
}
