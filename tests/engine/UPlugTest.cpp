/*
 * Tests plugs, the wires between them and the sample blocks they carry. The first group sends
 * streaming states from one module to another and reads the receiver's event queue. Later groups
 * cover where a plug keeps its value, how default texts find the plug that must hold them, links
 * across container boundaries, and the making and removal of wires. The last ones follow data and
 * MIDI from an output into its receivers' queues and check the block shared by unwired outputs.
 * Most tests build plugs by hand or through a bench, then create storage before wiring or setting
 * values.
 */
#include "engine/UPlug.h"

#include "catalogue/InterfaceObject.h"
#include "core/Datatype.h"
#include "engine/KvAudioMaster.h"
#include "engine/USampBlock.h"

#include "support/ModuleTestBench.h"
#include "support/TestGainModule.h"
#include "support/TestSpanModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A sender plug wired to input 0 of a receiving module, both on one engine.
class TransmitFixture : public ::testing::Test
{
protected:
    // Both modules need the engine before their pins and buffers are made, and the pins must exist
    // before the wire can join them.
    void SetUp() override
    {
        engine.SetBlockSizeFromHost(64);
        for (TestSpanModule* module : {&sender, &receiver})
        {
            module->master = &engine;
            module->AddPinsFromList();
            module->UpdateAudioBuffers();
        }
        UPlug::ConnectDirect(sender.pins[2], receiver.pins[0]);
    }

    // Reads the receiver's queue without taking anything out, so a test may call it after any
    // number of sends and sees all that is still pending.
    std::vector<std::pair<int64_t, int32_t>> Heard() const
    {
        std::vector<std::pair<int64_t, int32_t>> heard;
        for (const DspEvent* e = receiver.FirstEvent(); e; e = e->next)
        {
            heard.emplace_back(e->time, e->type);
        }
        return heard;
    }

    // Declared before the modules so that it is destroyed after them; both hold its address in
    // master.
    KvAudioMaster engine{44100.0f, nullptr};
    TestSpanModule sender;
    TestSpanModule receiver;
};

struct TransmitCase
{
    std::string name;
    // States are 0 for static, 1 for a one-shot and 2 for streaming.
    std::vector<std::pair<int64_t, int32_t>> sends; // (time, state)
    std::vector<std::pair<int64_t, int32_t>> heard; // (time, event type)
};

class Transmit : public TransmitFixture, public ::testing::WithParamInterface<TransmitCase>
{
};

constexpr int32_t kStart = UET_EVENT_STREAMING_START;
constexpr int32_t kStop = UET_EVENT_STREAMING_STOP;

TEST_P(Transmit, ReceiversHearEachChangeOfStreamingStateOnce)
{
    for (const auto& [time, state] : GetParam().sends)
    {
        sender.pins[2]->TransmitStreamingState(time, state);
    }
    EXPECT_EQ(Heard(), GetParam().heard);
}

// A one-shot is heard as a stop event, since the signal is steady again afterwards. In the last
// row, streaming at 0 gives a start, the one-shot at 5 gives a stop, and its repeat at 5 gives
// nothing because that time has already been sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, Transmit,
    ::testing::Values(
        TransmitCase{"OneShotTwiceAtOneTimeIsOneEvent", {{10, 1}, {10, 1}}, {{10, kStop}}},
        TransmitCase{"OneShotsAtTwoTimesAreTwoEvents", {{10, 1}, {11, 1}}, {{10, kStop}, {11, kStop}}},
        TransmitCase{"StreamingWhileStreamingSendsNothing", {{0, 2}, {5, 2}}, {{0, kStart}}},
        TransmitCase{"StaticAfterStreamingSendsAStop", {{0, 2}, {5, 0}}, {{0, kStart}, {5, kStop}}},
        TransmitCase{"StaticWhileStaticSendsNothing", {{3, 0}}, {}},
        TransmitCase{"OneShotEndsStreaming", {{0, 2}, {5, 1}, {5, 1}}, {{0, kStart}, {5, kStop}}}),
    [](const ::testing::TestParamInfo<TransmitCase>& info) { return info.param.name; });

TEST_F(TransmitFixture, OneShotLeavesThePlugStaticAndRemembersItsTime)
{
    UPlug* plug = sender.pins[2];
    // The marker for "nothing sent yet" must differ from every real time, including 0, or a first
    // one-shot at the start would be taken for a repeat.
    EXPECT_EQ(plug->lastTransmitTime, UPlug::kNoTransmitTime);
    plug->TransmitStreamingState(42, UPlug::kOneShot);
    // One-shot is a request, not a state the plug stays in: it falls back to static and leaves
    // only its time behind, which is what filters out a second one at 42.
    EXPECT_EQ(plug->streamingState, UPlug::kStatic);
    EXPECT_EQ(plug->lastTransmitTime, 42);
    plug->TransmitStreamingState(50, UPlug::kStreaming);
    EXPECT_EQ(plug->streamingState, UPlug::kStreaming);
}

// Only a one-shot marks its time: after a stop, a one-shot at time 0 (the sender's value changed once
// more at the very start) still reaches a receiver that has already handled the stop.
TEST_F(TransmitFixture, OneShotAtTimeZeroAfterAStopIsStillSent)
{
    UPlug* plug = sender.pins[2];
    plug->TransmitStreamingState(0, UPlug::kStreaming);
    plug->TransmitStreamingState(0, UPlug::kStatic);
    receiver.DeleteAllEvents(); // the receiver has handled them
    plug->TransmitStreamingState(0, UPlug::kOneShot);
    EXPECT_EQ(Heard(), (std::vector<std::pair<int64_t, int32_t>>{{0, kStop}}));
}

// A suspended receiver does not work through its queue, so state events would pile up. When the
// start at 30 arrives, the stop at 20 is the latest one pending and stays, while the start at 10
// is dropped: three sends leave two events.
TEST_F(TransmitFixture, ReceiverSuspendedOnRequestKeepsOnlyItsLatestStateEventBeforeTheNew)
{
    engine.ProcessBlock(128); // block start 64
    receiver.flags |= ug_base::kFlagSuspended;
    UPlug* plug = sender.pins[2];
    plug->TransmitStreamingState(10, UPlug::kStreaming);
    plug->TransmitStreamingState(20, UPlug::kStatic);
    plug->TransmitStreamingState(30, UPlug::kStreaming);
    EXPECT_EQ(Heard(), (std::vector<std::pair<int64_t, int32_t>>{{20, kStop}, {30, kStart}}));
}

struct FlagCase
{
    int32_t descriptionFlags;
    uint32_t plugFlags;
    int32_t direction;
};

TEST(UPlugFromDescription, TakesFlagsAndDirectionFromTheDescription)
{
    // kNoVoiceSum is the default and description flag 0x200 takes it away, which is why every
    // other row carries it. 0x8000 and 0x10000 give the same plug flag, but 0x8000 also turns the
    // direction round.
    const FlagCase cases[] = {
        {0, UPlug::kNoVoiceSum, UPlug::kInput},
        {0x200, 0, UPlug::kInput},
        {0x80, UPlug::kNoVoiceSum | UPlug::kSumsSources, UPlug::kInput},
        {0x8000, UPlug::kNoVoiceSum | UPlug::kDefaultFromParamSetter, UPlug::kOutput}, // reversed
        {0x10000, UPlug::kNoVoiceSum | UPlug::kDefaultFromParamSetter, UPlug::kInput},
        {0x200000, UPlug::kNoVoiceSum | UPlug::kNoDefault, UPlug::kInput},
        {0x4000000, UPlug::kNoVoiceSum | UPlug::kPassedFlag4000000, UPlug::kInput},
    };
    for (const FlagCase& c : cases)
    {
        float member = 0.0f;
        // The description carries the address of the module's variable, and the plug adopts it as
        // its value storage instead of making its own.
        InterfaceObject description(&member, 0, L"Pin", 0, DT_FLOAT, L"0", L"", c.descriptionFlags, L"",
                                    nullptr);
        UPlug plug(nullptr, description);
        EXPECT_EQ(plug.flags, c.plugFlags) << std::hex << c.descriptionFlags;
        EXPECT_EQ(plug.direction, c.direction) << std::hex << c.descriptionFlags;
        EXPECT_EQ(plug.GetValuePtr(), &member);
        EXPECT_EQ(plug.streamingState, UPlug::kStatic);
        EXPECT_EQ(plug.lastTransmitTime, UPlug::kNoTransmitTime);
    }
}

TEST(UPlugStorage, EachDatatypeGetsSomewhereToKeepItsValue)
{
    KvAudioMaster engine(44100.0f, nullptr);
    engine.SetBlockSizeFromHost(100);
    TestSpanModule owner;
    owner.master = &engine;

    UPlug audioOut(&owner, UPlug::kOutput, DT_AUDIO);
    audioOut.CreateBuffer();
    ASSERT_NE(audioOut.GetSamplePtr(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(audioOut.GetSamplePtr()) % 16, 0u);
    EXPECT_EQ(audioOut.GetSampleBlock()->GetBlockSize(), 100);
    // Reads three samples beyond the 100 of the block, which the allocation must cover and zero as
    // well.
    for (int i = 0; i < 100 + 3; ++i) // zeroed, with room past the block
    {
        ASSERT_EQ(audioOut.GetSamplePtr()[i], 0.0f);
    }

    UPlug audioIn(&owner, UPlug::kInput, DT_AUDIO);
    audioIn.CreateBuffer();
    EXPECT_EQ(audioIn.GetSampleBlock(), nullptr); // until a wire brings one
    // Wiring gives the input its source's block, so both ends read the same memory and nothing is
    // copied between them.
    UPlug::ConnectDirect(&audioOut, &audioIn);
    EXPECT_EQ(audioIn.GetSamplePtr(), audioOut.GetSamplePtr());

    UPlug text(&owner, UPlug::kOutput, DT_TEXT);
    text.CreateBuffer();
    // A string does not fit the plug's inline storage, so it is allocated and the flag records
    // that the plug must free it. The float further down fits inline and leaves the flag clear.
    EXPECT_TRUE(text.flags & UPlug::kOwnsStorage);
    text.ParseValue(L"hello");
    EXPECT_EQ(*static_cast<std::wstring*>(text.GetValuePtr()), L"hello");

    UPlug number(&owner, UPlug::kInput, DT_FLOAT);
    number.CreateBuffer();
    EXPECT_FALSE(number.flags & UPlug::kOwnsStorage); // inline
    number.ParseValue(L"2.5");
    EXPECT_EQ(*static_cast<float*>(number.GetValuePtr()), 2.5f);

    UPlug midiOut(&owner, UPlug::kOutput, DT_MIDI);
    midiOut.CreateBuffer();
    ASSERT_NE(midiOut.GetValuePtr(), nullptr);
    // A MIDI output's value is a cell holding a plug pointer. It is null until the first wire,
    // which writes the output's own address into it; a sender can therefore tell from the cell
    // whether anyone listens.
    EXPECT_EQ(*static_cast<UPlug**>(midiOut.GetValuePtr()), nullptr);
    UPlug midiIn(&owner, UPlug::kInput, DT_MIDI);
    midiIn.CreateBuffer();
    EXPECT_EQ(midiIn.GetValuePtr(), nullptr);
    UPlug::ConnectDirect(&midiOut, &midiIn);
    EXPECT_EQ(*static_cast<UPlug**>(midiOut.GetValuePtr()), &midiOut); // the module sends through its plug

    // Freeing drops both the pointer and the ownership flag, so a later cleanup has nothing left
    // to free a second time.
    text.FreeStorage();
    EXPECT_EQ(text.GetValuePtr(), nullptr);
    EXPECT_FALSE(text.flags & UPlug::kOwnsStorage);
    audioIn.DeleteConnections();
    midiIn.DeleteConnections();
}

TEST(UPlugStorage, AudioPlugsBindASamplePointerAndOtherPlugsAValue)
{
    KvAudioMaster engine(44100.0f, nullptr);
    engine.SetBlockSizeFromHost(16);
    TestSpanModule owner;
    owner.master = &engine;
    float* samples = nullptr;
    float member = 0.0f;

    UPlug audioOut(&owner, UPlug::kOutput, DT_AUDIO);
    // The bound variable is the module's own sample pointer. The plug stores the variable's
    // address, so it can redirect the module whenever the block behind the plug changes.
    audioOut.SetBufferVariable(&samples);
    // Has no effect on an audio plug: after CreateBuffer the value pointer is the block, not this
    // member.
    audioOut.SetValuePtr(&member); // an audio plug's value is its block
    audioOut.CreateBuffer();
    EXPECT_EQ(audioOut.GetBufferVariable(), &samples);
    EXPECT_EQ(audioOut.GetValuePtr(), audioOut.GetSampleBlock());
    audioOut.UseWriteOnlyBlock(engine.WriteOnlyBlock());
    EXPECT_EQ(audioOut.GetValuePtr(), engine.WriteOnlyBlock());
    EXPECT_EQ(audioOut.GetBufferVariable(), &samples) << "the block changes, the variable stays";
    audioOut.FreeStorage();
    EXPECT_EQ(audioOut.GetValuePtr(), nullptr);
    EXPECT_EQ(audioOut.GetBufferVariable(), &samples);

    UPlug value(&owner, UPlug::kInput, DT_FLOAT);
    value.SetBufferVariable(&samples); // only audio has one
    value.SetValuePtr(&member);
    // With a member already bound, no storage is made, and the parsed 1.5 lands directly in the
    // module's variable.
    value.CreateBuffer();
    EXPECT_EQ(value.GetBufferVariable(), nullptr);
    EXPECT_EQ(value.GetValuePtr(), &member);
    value.ParseValue(L"1.5");
    EXPECT_EQ(member, 1.5f);
    value.FreeStorage();
    EXPECT_EQ(value.GetValuePtr(), &member) << "a module's member is not the plug's to forget";
}

struct ParseCase
{
    int32_t datatype;
    const wchar_t* text;
    int32_t expectedWord; // the 4-byte value storage afterwards
};

TEST(UPlugValues, ParseValueReadsTextByDatatype)
{
    // An enum is kept in 16 bits, so 70000 becomes 70000 - 65536 = 4464. Any nonzero number makes
    // a bool true. Integer parsing skips leading blanks and stops at the first character that is
    // not a digit, so "  -42x" gives -42.
    const ParseCase cases[] = {
        {DT_ENUM, L"70000", 4464}, // low 16 bits
        {DT_ENUM, L"-1", -1},      {DT_BOOL, L"3", 1}, {DT_BOOL, L"0", 0}, {DT_INT, L"  -42x", -42},
    };
    for (const ParseCase& c : cases)
    {
        UPlug plug(nullptr, UPlug::kInput, c.datatype);
        plug.CreateBuffer();
        plug.ParseValue(c.text);
        int32_t word = 0;
        // Each datatype is read at its own width; reading four bytes for an enum or a bool would
        // take in bytes that are not part of the value.
        switch (c.datatype)
        {
            case DT_ENUM:
                word = *static_cast<int16_t*>(plug.GetValuePtr());
                break;
            case DT_BOOL:
                word = *static_cast<bool*>(plug.GetValuePtr()) ? 1 : 0;
                break;
            default:
                word = *static_cast<int32_t*>(plug.GetValuePtr());
                break;
        }
        EXPECT_EQ(word, c.expectedWord) << c.datatype << " " << std::wstring(c.text).size();
    }
}

TEST(UPlugDefaults, AudioInputDefaultFillsItsHiddenSourceInVolts)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& gain = bench.Add<TestGainModule>();
    UPlug* input = gain.pins[TestGainModule::kIn];
    // An unwired audio input gets a wire from a plug of the container's default setter, and the
    // default fills that plug's block. Ten volts are 1.0 in samples, so the text 5 becomes 0.5.
    input->SetDefaultFromText(L"5");
    ASSERT_EQ(input->connections.size(), 1u);
    UPlug* source = input->connections.front()->from;
    EXPECT_EQ(source->owner, bench.Container().GetDefaultSetter());
    EXPECT_TRUE(source->flags & UPlug::kDefaultPending);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ(source->GetSamplePtr()[i], 0.5f) << i;
    }
    EXPECT_EQ(input->GetSamplePtr(), source->GetSamplePtr());
}

TEST(UPlugDefaults, DefaultForAWiredInputGoesToTheWiresSource)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& upstream = bench.Add<TestGainModule>();
    auto& downstream = bench.Add<TestGainModule>();
    bench.Connect(upstream, L"Out", downstream, L"In");
    downstream.pins[TestGainModule::kIn]->SetDefaultFromText(L"3");
    UPlug* output = upstream.pins[TestGainModule::kOut];
    EXPECT_TRUE(output->flags & UPlug::kDefaultPending);
    EXPECT_FLOAT_EQ(output->GetSamplePtr()[0], 0.3f);
    EXPECT_EQ(downstream.pins[TestGainModule::kIn]->connections.size(), 1u);
}

TEST(UPlugDefaults, PinsThatTakeNoDefaultAreLeftAlone)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& module = bench.Add<TestSpanModule>();
    auto* midiIn = new UPlug(&module, UPlug::kInput, DT_MIDI);
    module.AddPlug(midiIn);
    midiIn->SetDefaultFromText(L"1");
    EXPECT_TRUE(midiIn->connections.empty());

    UPlug* noDefault = module.pins[0];
    // The flag is set by hand so that an input of an ordinary type is refused because of the flag
    // alone, unlike the MIDI input above, which is refused for its datatype.
    noDefault->flags |= UPlug::kNoDefault;
    noDefault->SetDefaultFromText(L"4");
    EXPECT_TRUE(noDefault->connections.empty());

    // An input marked for a parameter that no parameter setter feeds takes its default like any other.
    UPlug* parameterInput = module.pins[1];
    parameterInput->flags |= UPlug::kDefaultFromParamSetter;
    parameterInput->SetDefaultFromText(L"4");
    ASSERT_EQ(parameterInput->connections.size(), 1u);
    EXPECT_TRUE(parameterInput->connections.front()->from->flags & UPlug::kDefaultPending);
}

TEST(UPlugDefaults, DefaultAcrossAContainerBoundaryFollowsThePartnersRedirect)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& inner = bench.Add<TestSpanModule>();
    auto& boundary = bench.Add<TestSpanModule>();
    UPlug* input = boundary.pins[0];
    UPlug* partner = boundary.pins[1];
    // The default travels from the outer input to its partner on the other side of the boundary,
    // and from there along the redirect to the inner pin. That inner pin gets the wire from the
    // default setter, while the outer input stays unwired.
    input->SetPartner(partner);
    partner->SetRedirect(inner.pins[0]);
    input->SetDefaultFromText(L"6");
    EXPECT_TRUE(input->connections.empty());
    ASSERT_EQ(inner.pins[0]->connections.size(), 1u);
    EXPECT_EQ(inner.pins[0]->connections.front()->from->owner, bench.Container().GetDefaultSetter());
}

TEST(UPlugLinks, PartnerAndRedirectAreKeptApartAndGoWithThePlug)
{
    TestSpanModule owner;
    UPlug a(&owner, UPlug::kInput, DT_AUDIO);
    UPlug b(&owner, UPlug::kOutput, DT_AUDIO);
    EXPECT_EQ(a.GetPartner(), nullptr);
    EXPECT_EQ(a.GetRedirect(), nullptr);

    a.SetPartner(&b);
    // Pointing the redirect at the plug itself gives the two links different targets, so a mix-up
    // between them would show.
    a.SetRedirect(&a);
    b.SetRedirect(&a);
    EXPECT_EQ(a.GetPartner(), &b);
    EXPECT_EQ(a.GetRedirect(), &a);
    EXPECT_EQ(b.GetPartner(), nullptr) << "links are one plug's own";
    EXPECT_EQ(b.GetRedirect(), &a);

    a.SetRedirect(nullptr);
    EXPECT_EQ(a.GetPartner(), &b) << "clearing one keeps the other";
    EXPECT_EQ(a.GetRedirect(), nullptr);
    a.SetPartner(nullptr);
    // The flag covers both links and clears once neither is left.
    EXPECT_EQ(a.flags & UPlug::kHasLinks, 0u);

    b.SetPartner(&a);
    UPlug copy(&owner, b);
    EXPECT_EQ(copy.GetPartner(), nullptr) << "a copy is wired up by whoever makes it";
    EXPECT_EQ(copy.GetRedirect(), nullptr);

    // A plug made where a linked one was freed starts with none.
    alignas(UPlug) unsigned char place[sizeof(UPlug)];
    // Placement new puts a second plug at exactly the address of the first, the case where links
    // remembered for an address could turn up on the wrong plug.
    auto* linked = new (place) UPlug(&owner, UPlug::kInput, DT_FLOAT);
    linked->SetPartner(&b);
    linked->~UPlug();
    auto* fresh = new (place) UPlug(&owner, UPlug::kInput, DT_FLOAT);
    // With the flag forced on, the getters cannot answer null just because the flag is clear; they
    // must find that no links remain for this address.
    fresh->flags |= UPlug::kHasLinks; // even if a flag said otherwise
    EXPECT_EQ(fresh->GetPartner(), nullptr);
    EXPECT_EQ(fresh->GetRedirect(), nullptr);
    // Restores the flag to match a plug without links before its destructor runs.
    fresh->flags &= ~UPlug::kHasLinks;
    fresh->~UPlug();
}

TEST(UPlugConnections, IsConnectedIgnoresSourcesThatDoNotCount)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& a = bench.Add<TestGainModule>();
    auto& b = bench.Add<TestGainModule>();
    EXPECT_FALSE(b.pins[TestGainModule::kIn]->IsConnected());
    // The input now has a wire, but one from the default setter, and that must not count as a
    // connection made by the user's graph.
    b.pins[TestGainModule::kIn]->SetDefaultFromText(L"1");
    EXPECT_FALSE(b.pins[TestGainModule::kIn]->IsConnected()); // only the default setter feeds it
    EXPECT_FALSE(a.pins[TestGainModule::kOut]->IsConnected());
    bench.Connect(a, L"Out", b, L"Gain");
    EXPECT_TRUE(a.pins[TestGainModule::kOut]->IsConnected());
}

TEST(UPlugConnections, BypassProxyWiresOutsideSourcesStraightToInsideDestinations)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& outside = bench.Add<TestGainModule>();
    auto& boundary = bench.Add<TestGainModule>(); // stands for the container's pins
    auto& inside = bench.Add<TestGainModule>();
    UPlug* containerIn = boundary.pins[TestGainModule::kIn];
    UPlug* proxy = boundary.pins[TestGainModule::kOut];
    // The two boundary pins are partners of each other: the proxy on the inside finds the sources
    // through the container pin, and the destinations are on its own wires.
    containerIn->SetPartner(proxy);
    proxy->SetPartner(containerIn);
    bench.Connect(outside, L"Out", boundary, L"In");
    bench.Connect(proxy, inside.pins[TestGainModule::kIn]);

    // The caller supplies the function that makes each new wire. Here outside Out reaches inside
    // In directly, and both boundary pins end up with no wires.
    proxy->BypassProxy([](UPlug* from, UPlug* to) { UPlug::ConnectDirect(from, to); });

    EXPECT_TRUE(containerIn->connections.empty());
    EXPECT_TRUE(proxy->connections.empty());
    ASSERT_EQ(inside.pins[TestGainModule::kIn]->connections.size(), 1u);
    EXPECT_EQ(inside.pins[TestGainModule::kIn]->connections.front()->from,
              outside.pins[TestGainModule::kOut]);
    // With its wires gone, the outer pin still leads to the inside input through the redirect.
    EXPECT_EQ(containerIn->GetRedirect(), inside.pins[TestGainModule::kIn]);
}

// Every wire listed in a plug names that plug at its end, no wire is listed twice, and no record is
// shared by two live wires.
void ExpectWiresWhole(const std::vector<UPlug*>& outputs, const std::vector<UPlug*>& inputs)
{
    // Collects the wires seen from the output side; inserting one that is already there fails,
    // which exposes a record listed twice.
    std::set<const UPlugConnection*> fromOutputs;
    for (UPlug* output : outputs)
    {
        for (UPlugConnection* wire : output->connections)
        {
            EXPECT_EQ(wire->from, output);
            EXPECT_TRUE(fromOutputs.insert(wire).second);
        }
    }
    size_t intoInputs = 0;
    for (UPlug* input : inputs)
    {
        for (UPlugConnection* wire : input->connections)
        {
            EXPECT_EQ(wire->to, input);
            EXPECT_EQ(fromOutputs.count(wire), 1u);
            ++intoInputs;
        }
    }
    // Closes the comparison. The loops show that each wire at an input is known to an output, and
    // equal counts rule out an output wire that none of the given inputs lists. The inputs passed
    // in must therefore include every live destination.
    EXPECT_EQ(intoInputs, fromOutputs.size());
}

// Wires come from shared slabs: records freed by any removal path are handed out again, and a slab
// whose last wire goes is given back, while wires in other slabs stay untouched.
TEST(UPlugConnections, WiresStayWholeThroughEditsAndTeardownFromEitherEnd)
{
    constexpr size_t kInputs = 700; // spans several slabs
    std::vector<UPlug*> outputs;
    std::vector<UPlug*> inputs;
    for (int i = 0; i < 3; ++i)
        outputs.push_back(new UPlug(nullptr, UPlug::kOutput, DT_FLOAT));
    for (size_t i = 0; i < kInputs; ++i)
    {
        inputs.push_back(new UPlug(nullptr, UPlug::kInput, DT_FLOAT));
        UPlug::ConnectDirect(outputs[i % 3], inputs[i]);
    }
    ExpectWiresWhole(outputs, inputs);

    // A graph edit: every third wire removed, then made again from another output.
    for (size_t i = 0; i < kInputs; i += 3)
        UPlugConnection::Delete(inputs[i]->connections.front());
    ExpectWiresWhole(outputs, inputs);
    // Inputs 0, 3, 6 and so on move from output 0 to output 1, because (i + 1) % 3 is 1 for
    // multiples of three. Output 0 is left without wires.
    for (size_t i = 0; i < kInputs; i += 3)
        UPlug::ConnectDirect(outputs[(i + 1) % 3], inputs[i]);
    ExpectWiresWhole(outputs, inputs);

    // The inputs of the upper half go (a voice torn down), then one output with all its wires.
    for (size_t i = kInputs / 2; i < kInputs; ++i)
        delete inputs[i];
    // The upper pointers now dangle and have to go before the next check walks the list.
    inputs.resize(kInputs / 2);
    ExpectWiresWhole(outputs, inputs);
    // Output 1 feeds two of every three inputs by now, so its destructor must unhook many wires
    // from plugs that live on.
    delete outputs[1];
    outputs.erase(outputs.begin() + 1);
    ExpectWiresWhole(outputs, inputs);
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        // Recomputes which output fed the input after the edit: inputs 0 and 1 both give 1, input
        // 2 gives 2. Those fed by the deleted output must be empty, the others keep their single
        // wire.
        const size_t source = i % 3 == 0 ? (i + 1) % 3 : i % 3;
        EXPECT_EQ(inputs[i]->connections.size(), source == 1 ? 0u : 1u) << i;
    }

    // Outputs go first this time, and the inputs must already be empty when their own turn comes.
    for (UPlug* output : outputs)
        delete output;
    for (UPlug* input : inputs)
    {
        EXPECT_TRUE(input->connections.empty());
        delete input;
    }
}

// Engines are built on whatever thread loads them, so several may make and remove wires at once.
TEST(UPlugConnectionThreads, EnginesBuiltAtOnceKeepTheirWiresApart)
{
    constexpr int kThreads = 4;
    constexpr size_t kInputs = 300;
    std::vector<std::thread> builders;
    // Sized before the threads start, and each thread writes just its own element, so the counters
    // need no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
    {
        builders.emplace_back(
            [t, &failures]
            {
                UPlug output(nullptr, UPlug::kOutput, DT_FLOAT);
                // A deque can grow at its end without moving its elements, so the plugs keep their
                // addresses, which wires point to.
                std::deque<UPlug> inputs;
                for (size_t i = 0; i < kInputs; ++i)
                    inputs.emplace_back(nullptr, UPlug::kInput, DT_FLOAT);
                // Each round wires all inputs, removes every second wire from the input end and
                // the rest from the output end. Starting at round % 2 alternates between even and
                // odd inputs, so freed records come back in varying patterns while other threads
                // do the same.
                for (int round = 0; round < 4; ++round)
                {
                    for (size_t i = 0; i < kInputs; ++i)
                        UPlug::ConnectDirect(&output, &inputs[i]);
                    for (size_t i = round % 2; i < kInputs; i += 2)
                        inputs[i].DeleteConnections();
                    output.DeleteConnections();
                }
                // A last full set of wires stays in place for the check, which also relies on the
                // output listing its wires in the order they were made.
                for (size_t i = 0; i < kInputs; ++i)
                    UPlug::ConnectDirect(&output, &inputs[i]);
                for (size_t i = 0; i < kInputs; ++i)
                {
                    if (inputs[i].connections.size() != 1 || inputs[i].connections.front()->from != &output ||
                        output.connections[i]->to != &inputs[i])
                        ++failures[t];
                }
            });
    }
    for (std::thread& builder : builders)
        builder.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST(UPlugData, DataGoesToEveryWireAndVoiceDataOnlyToThatVoice)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& sender = bench.Add<TestSpanModule>();
    auto* output = new UPlug(&sender, UPlug::kOutput, DT_FLOAT);
    output->CreateBuffer();
    sender.AddPlug(output);
    auto& voice1 = bench.Add<TestSpanModule>();
    auto& voice2 = bench.Add<TestSpanModule>();
    auto& mono = bench.Add<TestSpanModule>();
    voice1.SetVoiceId(1);
    voice2.SetVoiceId(2);
    for (TestSpanModule* receiver : {&voice1, &voice2, &mono})
    {
        bench.Connect(output, receiver->pins[0]);
    }
    const float value = 0.75f;
    // The arguments are time 5, voice 2 and 4 bytes. The receiver without a voice number is
    // skipped too, not treated as a member of every voice.
    output->SendDataToVoice(5, 2, 4, &value);
    EXPECT_TRUE(voice1.EventQueueEmpty());
    EXPECT_TRUE(mono.EventQueueEmpty());
    ASSERT_FALSE(voice2.EventQueueEmpty());
    EXPECT_EQ(voice2.FirstEvent()->type, UET_EVENT_SETPIN);

    output->SendData(6, 4, &value);
    // voice2 is left out because its queue still begins with the event from the earlier send.
    for (TestSpanModule* receiver : {&voice1, &mono})
    {
        ASSERT_FALSE(receiver->EventQueueEmpty());
        EXPECT_EQ(receiver->FirstEvent()->time, 6);
        EXPECT_EQ(receiver->FirstEvent()->param1, 0);
    }
}

TEST(UPlugData, MidiFromAPlugReachesEveryWireAndAnUnwiredOutputSendsNothing)
{
    ModuleTestBench bench(44100.0f, 64);
    auto& sender = bench.Add<TestSpanModule>();
    auto* output = new UPlug(&sender, UPlug::kOutput, DT_MIDI);
    output->CreateBuffer();
    sender.AddPlug(output);
    // The cell is what a module holds to send MIDI. It still contains null here, and the two sends
    // below must return quietly, with a null plug in the cell and with no cell at all.
    auto* cell = static_cast<UPlug* const*>(output->GetValuePtr());
    const uint8_t status[] = {0x90};
    const uint8_t data[] = {60, 100};
    SendMidiFromPlug(cell, 3, status, 1, data, 2); // not wired yet: nothing happens
    SendMidiFromPlug(nullptr, 3, status, 1);

    auto& a = bench.Add<TestSpanModule>();
    auto& b = bench.Add<TestSpanModule>();
    for (TestSpanModule* receiver : {&a, &b})
    {
        auto* input = new UPlug(receiver, UPlug::kInput, DT_MIDI);
        receiver->AddPlug(input);
        bench.Connect(output, input);
    }
    SendMidiFromPlug(cell, 9, status, 1, data, 2);
    for (TestSpanModule* receiver : {&a, &b})
    {
        ASSERT_FALSE(receiver->EventQueueEmpty());
        const DspEvent* e = receiver->FirstEvent();
        EXPECT_EQ(e->type, UET_EVENT_MIDI);
        EXPECT_EQ(e->time, 9);
        EXPECT_EQ(e->param1, 3);
        // param2 is the message length, one status byte plus two data bytes, and the payload holds
        // them back to back with the status first.
        EXPECT_EQ(e->param2, 3);
        const uint8_t expected[] = {0x90, 60, 100};
        EXPECT_EQ(std::memcmp(e->Payload(), expected, 3), 0);
    }
}

// The engine's write-only block serves unwired outputs until a wire needs the samples: then the output
// gets a block of its own and its module's variable follows. Giving the shared block up never frees it.
TEST(UPlugStorage, WriteOnlyBlockIsSharedUntilAWireMakesTheOutputOwnItsBlock)
{
    KvAudioMaster engine(44100.0f, nullptr);
    engine.SetBlockSizeFromHost(100);
    TestSpanModule owner;
    owner.master = &engine;
    USampBlock* shared = engine.WriteOnlyBlock();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->GetBlockSize(), 100);

    float* variable = nullptr;
    UPlug out(&owner, UPlug::kOutput, DT_AUDIO);
    out.SetBufferVariable(&variable);
    out.CreateBuffer();
    {
        // The inner scope ends this plug while it still refers to the shared block; the block must
        // outlive it, since it is put to use again right afterwards.
        UPlug other(&owner, UPlug::kOutput, DT_AUDIO);
        other.CreateBuffer();
        other.UseWriteOnlyBlock(shared);
        EXPECT_EQ(other.GetSampleBlock(), shared);
    } // forgets the shared block, frees nothing
    out.UseWriteOnlyBlock(shared);
    EXPECT_EQ(out.GetSampleBlock(), shared);
    // Marks the shared block, so that the 0.0 read after wiring proves the output received a
    // fresh, zeroed block and not the shared one or a copy of it.
    shared->FillAll(1.0f, 100);

    UPlug in(&owner, UPlug::kInput, DT_AUDIO);
    in.CreateBuffer();
    in.UseWriteOnlyBlock(shared); // inputs keep their source's block
    EXPECT_EQ(in.GetSampleBlock(), nullptr);
    UPlug::ConnectDirect(&out, &in);
    ASSERT_NE(out.GetSampleBlock(), nullptr);
    EXPECT_NE(out.GetSampleBlock(), shared);
    EXPECT_EQ(out.GetSamplePtr()[0], 0.0f);
    // The module writes through this variable. If it did not follow, the module would go on
    // filling the shared block and the new wire would carry silence.
    EXPECT_EQ(variable, out.GetSamplePtr());
    EXPECT_EQ(in.GetSamplePtr(), out.GetSamplePtr());
    out.UseWriteOnlyBlock(shared); // wired now: keeps its own
    EXPECT_NE(out.GetSampleBlock(), shared);

    // The block made for 100 samples still holds 64, so it stays; 128 would not fit.
    engine.SetBlockSizeFromHost(64);
    EXPECT_EQ(engine.WriteOnlyBlock(), shared);
    engine.SetBlockSizeFromHost(128);
    EXPECT_EQ(engine.WriteOnlyBlock(), nullptr); // too small for the new size: nobody shares it
}

TEST(USampBlock, FillStaysInsideTheBlock)
{
    std::unique_ptr<USampBlock> owned(USampBlock::Create(8));
    USampBlock& block = *owned;
    // Start 6 with count 10 would run to 15 and is cut to samples 6 and 7. Start -2 with count 3
    // covers -2 to 0, so only sample 0 is written. The ninth value checks that the room behind the
    // block stays zero.
    block.Fill(6, 10, 1.0f);
    block.Fill(-2, 3, 2.0f);
    const float expected[] = {2, 0, 0, 0, 0, 0, 1, 1, 0};
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ(block.samples[i], expected[i]) << i;
    }
    block.FillAll(3.0f, 8);
    EXPECT_EQ(block.samples[7], 3.0f);
    EXPECT_EQ(block.samples[8], 0.0f);
}

// Samples share the object's allocation: they must still start aligned for vector loads, be zeroed, and
// leave the vectorised routines their room past the block.
TEST(USampBlock, SamplesAreAlignedZeroedAndHaveRoomBehindTheBlock)
{
    for (const int32_t size : {0, 1, 3, 7, 64, 1000})
    {
        std::unique_ptr<USampBlock> block(USampBlock::Create(size));
        EXPECT_EQ(block->GetBlockSize(), size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block->GetSamples()) % 16, 0u) << size;
        // Even a block of size 0 must have these eight extra samples.
        for (int32_t i = 0; i < size + 8; ++i)
        {
            EXPECT_EQ(block->samples[i], 0.0f) << size << " " << i;
            block->samples[i] = 1.0f; // the sanitizer sees a write outside the allocation
        }
    }
    // A negative size is treated as 0 instead of reaching the allocation as a huge number.
    std::unique_ptr<USampBlock> negative(USampBlock::Create(-5));
    EXPECT_EQ(negative->GetBlockSize(), 0);
}
} // namespace
