/*
 * Checks the drum trigger on its own (pin list and note map) and wired into a container graph.
 * DrumKit builds that graph: its constructor connects a probe to each requested slot, a test may
 * add more wiring, Start finishes the graph and sets the user notes, Midi queues timed messages
 * and RunTo advances the engine while the probes record. The timing tests read the recordings by
 * absolute sample, so an expected edge is the note's time plus an offset. The voice tests look
 * instead at which voice holds which module once Start has run.
 */
#include "modules/sources/ug_drum_trigger.h"

#include "catalogue/InterfaceObject.h"
#include "engine/ConnectPins.h"
#include "modules/midi_logic/ug_inverter.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace
{
using Pin = ug_drum_trigger::Pin;

// 65,536 samples, about 1.5 s at 44.1 kHz. The longest case holds a note for 44,100 samples and
// runs on past sample 49,100, which has to fit.
constexpr int64_t kLength = 1 << 16;

// Records trigger, velocity and decay of one drum sound; it goes into the voice of the sound that feeds it.
using DrumProbe = RecordingProbe<3, kLength>;

// A summing module: a drum sound wired only into such modules has no module of its own.
class SummingSink : public ug_base
{
public:
    SummingSink() { flags |= kFlagSumming; }
    ug_base* CreateInstance() override { return new SummingSink; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0x200, L"", &in));
    }
    float* in = nullptr;
};

// A voice boundary such as the container's IO module: voice numbers stop there without taking it.
class BoundarySink : public ug_base
{
public:
    BoundarySink() { flags |= kFlagVoiceBoundary; }
    ug_base* CreateInstance() override { return new BoundarySink; }
    void ListInterface(std::vector<InterfaceObject*>& list) override
    {
        list.push_back(new InterfaceObject(nullptr, 0, L"In", 0, DT_AUDIO, L"0", L"", 0x200, L"", &in));
        list.push_back(new InterfaceObject(nullptr, 0, L"In2", 0, DT_AUDIO, L"0", L"", 0x200, L"", &in2));
    }
    float* in = nullptr;
    float* in2 = nullptr;
};

// The values index both the probe's pins and its recordings, so their order must stay that of the
// probe's three signals.
enum Signal
{
    kTrigger,
    kVelocity,
    kDecay,
};

// A drum trigger in a container with a probe on each chosen slot's outputs.
class DrumKit
{
public:
    // Only wires; nothing runs before Start, so a test can still connect modules of its own. A
    // slot's velocity pin is the one right after its trigger pin, and the hi-hat alone has a third
    // output, the decay. Slots left out of the list stay unconnected unless the test wires them
    // itself.
    explicit DrumKit(std::vector<int32_t> slots, std::map<int32_t, int16_t> userNotes = {})
    {
        g.Register(L"Drum Trigger", &ModuleFrame::Factory<ug_drum_trigger>);
        g.Register(L"Inverter", &ModuleFrame::Factory<ug_inverter>);
        g.Register(L"Probe", &MakeTestModule<DrumProbe>);
        g.Register(L"Sink", &MakeTestModule<SummingSink>);
        g.Register(L"Boundary", &MakeTestModule<BoundarySink>);
        drum = g.Add<ug_drum_trigger>(L"Drum Trigger");
        // Kept for Start: notes written to the drum now would be replaced when the pins' defaults
        // arrive.
        this->userNotes = userNotes;
        for (int32_t slot : slots)
        {
            auto* probe = g.Add<DrumProbe>(L"Probe");
            const int32_t trigger = ug_drum_trigger::kSlotTriggerPin[slot];
            ConnectPins(drum->pins[trigger], probe->pins[kTrigger]);
            ConnectPins(drum->pins[trigger + 1], probe->pins[kVelocity]);
            if (trigger == Pin::kHiHatTrig)
                ConnectPins(drum->pins[Pin::kHiHatDecay], probe->pins[kDecay]);
            probes[slot] = probe;
        }
    }

    // Call once, after all wiring and before RunTo. It already runs 256 samples, which is why the
    // tests place their first note at sample 1000.
    void Start()
    {
        // What the graph build gives the unconnected inputs.
        drum->pins[Pin::kOpenHhDecay]->SetDefaultFromText(L"5");
        drum->pins[Pin::kPedalHhDecay]->SetDefaultFromText(L"3.5");
        drum->pins[Pin::kCloseHhDecay]->SetDefaultFromText(L"2.5");
        g.top->FinishGraph();
        g.Run(256);
        // After the pins' defaults have arrived.
        for (auto [user, note] : userNotes)
            drum->userNote[user] = note;
    }

    // Puts the event straight into the drum's queue at an absolute sample time, so no MIDI source
    // has to be wired. Queue it before RunTo goes past that time.
    void Midi(int64_t time, std::vector<uint8_t> bytes)
    {
        drum->InsertEvent(DspEvent::MakeDataEvent(time, UET_EVENT_MIDI, 0, bytes.data(),
                                                  static_cast<int32_t>(bytes.size()), nullptr, 0));
    }
    void RunTo(int64_t time)
    {
        // Runs in steps of 256, so the clock can stop somewhat beyond `time`: a request for 4000
        // ends at 4096.
        while (g.engine.SampleClock() < time)
            g.Run(256);
    }
    // A slot without a probe makes `at` throw, so only sounds named in the constructor can be
    // read.
    const std::vector<float>& Out(int32_t slot, Signal which) { return probes.at(slot)->recorded[which]; }
    // The first sample at or after `from` where the signal holds `value`, -1 for none.
    int64_t FirstAt(int32_t slot, Signal which, float value, int64_t from)
    {
        // The match is exact, which suits the trigger with its two levels; a ramped velocity could
        // step over the value.
        const auto& s = Out(slot, which);
        for (int64_t t = from; t < static_cast<int64_t>(s.size()); ++t)
            if (s[t] == value)
                return t;
        return -1;
    }
    // Searches the container's voices for the module. The -1 for "in no voice" has to differ from
    // 0, because voice 0 is real and holds the drum trigger itself.
    int32_t VoiceHolding(const ug_base* module) const
    {
        for (const Voice* v : g.top->voices)
            if (std::find(v->modules.begin(), v->modules.end(), module) != v->modules.end())
                return v->voiceId;
        return -1;
    }

    ContainerGraph g;
    ug_drum_trigger* drum = nullptr;
    std::map<int32_t, DrumProbe*> probes;
    std::map<int32_t, int16_t> userNotes;
};

// Slot numbers, the index into drumSlots and kSlotTriggerPin; they are neither notes nor pins. The
// kick is slot 0 while its trigger is pin 5.
constexpr int32_t kKick = 0;
constexpr int32_t kSnare = 1;
constexpr int32_t kHiHat = 2;
constexpr int32_t kUser1 = 11;
constexpr int32_t kUser2 = 12;
constexpr int32_t kPulse = 882; // 20 ms at 44.1 kHz
} // namespace

TEST(DrumTrigger, PinTableAsSavedProjectsAddressIt)
{
    ug_drum_trigger module;
    std::vector<InterfaceObject*> list;
    module.ListInterface(list);
    ASSERT_EQ(list.size(), 40u);
    const wchar_t* const names[] = {
        L"MIDI In",
        L"Channel",
        L"Open HH Decay",
        L"Pedal HH Decay",
        L"Close HH Decay",
        L"Kick Trig",
        L"Vel",
        L"Snare Trig",
        L"Vel",
        L"Hi Hat Trig",
        L"Vel",
        L"Hi Hat Decay",
        L"Cow Bell Trig",
        L"Vel",
        L"Tom1 Trig",
        L"Vel",
        L"Tom2 Trig",
        L"Vel",
        L"Tom3 Trig",
        L"Vel",
        L"Clap Trig",
        L"Vel",
        L"Crash Trig",
        L"Vel",
        L"Tamb Trig",
        L"Vel",
        L"Ride Trig",
        L"Vel",
        L"User1 Trig",
        L"Vel",
        L"User2 Trig",
        L"Vel",
        L"User1 Note #",
        L"User2 Note #",
        L"User3 Note #",
        L"User4 Note #",
        L"User3 Trig",
        L"Vel",
        L"User4 Trig",
        L"Vel",
    };
    for (size_t i = 0; i < list.size(); ++i)
    {
        SCOPED_TRACE(i);
        const InterfaceObject& pin = *list[i];
        EXPECT_EQ(pin.GetName(), names[i]);
        // The user note inputs lie between outputs: pins 5 to 31 and 36 to 39 are outputs, 32 to
        // 35 are not. A single boundary would therefore get the direction wrong.
        const bool userNote = i >= 32 && i <= 35;
        const bool input = i <= 4 || userNote;
        EXPECT_EQ(pin.GetDirection(), input ? 0 : 1);
        if (i == 0)
            EXPECT_EQ(pin.GetDatatype(), DT_MIDI);
        else if (i == 1 || userNote)
            EXPECT_EQ(pin.GetDatatype(), DT_ENUM);
        else
            EXPECT_EQ(pin.GetDatatype(), DT_AUDIO);
        if (!input)
        {
            EXPECT_EQ(pin.GetDefault(), L"0");
            EXPECT_EQ(pin.GetFlags(), 0);
        }
    }
    // Rows for the nine inputs only, as the loop above has already held every output to one common
    // default and flag value.
    struct Row
    {
        size_t pin;
        const wchar_t* defaultText;
        const wchar_t* listText;
        int32_t flags;
        const wchar_t* help;
    } rows[] = {
        {0, L"", L"", 0, L""},
        {1, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 0x3, L"MIDI Channel"},
        {2, L"5", L"", 0x1,
         L"Three different MIDI notes can trigger a hi-hat, but each one will vary the 'Hi Hat Decay' "
         L"output, "
         L"which you can connect to an envelope module"},
        {3, L"3.5", L"", 0x1, L""},
        {4, L"2.5", L"", 0x1, L""},
        {32, L"62", L"range 0,127", 0x40000,
         L"Set this to the MIDI note number of the percussion you want to use"},
        {33, L"64", L"range 0,127", 0x40000, L""},
        {34, L"70", L"range 0,127", 0x40000,
         L"Set this to the MIDI note number of the percussion you want to use"},
        {35, L"37", L"range 0,127", 0x40000, L""},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.pin);
        EXPECT_EQ(list[r.pin]->GetDefault(), r.defaultText);
        EXPECT_EQ(list[r.pin]->GetListText(), r.listText);
        EXPECT_EQ(list[r.pin]->GetFlags(), r.flags);
        EXPECT_EQ(list[r.pin]->GetNotes(), r.help);
    }
    // ListInterface fills the list with raw pointers, and here the test is the one to delete them.
    for (InterfaceObject* pin : list)
        delete pin;
    EXPECT_EQ(ug_drum_trigger::kRegistration.nameStringId, 414);
    EXPECT_EQ(module.flags & 0x4, 0u); // one instance for every voice
    // Comparing with the whole mask demands all four bits; a plain truth test would pass with one
    // of them.
    EXPECT_EQ(module.flags & (0x20 | 0x200 | 0x400 | 0x2000), 0x20u | 0x200u | 0x400u | 0x2000u);
}

// Several notes can share one index: 41, 43 and 45 all give 45, and 42, 44 and 46 all give 42. The
// default user notes 62, 64, 70 and 37 give 0 to 3, and -1 stands for a note without an entry. An
// index is not yet a slot, as 52 shows: it has an entry here but strikes nothing in a later test.
TEST(DrumTrigger, NotesMapToDrumTableIndices)
{
    ug_drum_trigger drum;
    struct Case
    {
        int32_t note;
        int32_t index;
    } cases[] = {
        {35, 35}, {36, 35},  {38, 38}, {40, 38}, {41, 45}, {43, 45}, {45, 45}, {42, 42}, {44, 42},
        {46, 42}, {47, 47},  {48, 47}, {49, 49}, {57, 49}, {52, 52}, {56, 56}, {57, 49}, {58, -1},
        {60, -1}, {127, -1}, {62, 0},  {64, 1},  {70, 2},  {37, 3},  {0, 0},   {3, 3},   {4, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drum.MapNote(c.note), c.index) << c.note;

    drum.userNote[0] = 38; // a user note overrides the fixed map
    EXPECT_EQ(drum.MapNote(38), 0);
    // Only the note that was set is taken over; 40 keeps its place in the fixed map.
    EXPECT_EQ(drum.MapNote(40), 38);
}

TEST(DrumTrigger, ConnectedSoundsGetVoicesInSlotOrder)
{
    // The hi-hat is named first and so wired first, yet the kick must get voice 1: numbers follow
    // the slots, not the order of connection. The unconnected snare keeps -1 and uses up no
    // number.
    DrumKit kit({kHiHat, kKick});
    kit.Start();
    EXPECT_EQ(kit.drum->drumSlots[kKick].voice, 1);
    EXPECT_EQ(kit.drum->drumSlots[kSnare].voice, -1);
    EXPECT_EQ(kit.drum->drumSlots[kHiHat].voice, 2);
    EXPECT_EQ(kit.VoiceHolding(kit.probes[kKick]), 1);
    EXPECT_EQ(kit.VoiceHolding(kit.probes[kHiHat]), 2);
    EXPECT_EQ(kit.VoiceHolding(kit.drum), 0);
}

TEST(DrumTrigger, SoundReachingOnlySummingModulesGetsAnInverterOfItsOwn)
{
    DrumKit kit({kSnare});
    auto* sink = kit.g.Add<SummingSink>(L"Sink");
    // The kick's only cable leads to the summing sink, so without an added module its voice would
    // be empty.
    ConnectPins(kit.drum->pins[Pin::kKickTrig], sink->pins[0]);
    kit.Start();
    EXPECT_EQ(kit.drum->drumSlots[kKick].voice, 1);
    EXPECT_EQ(kit.drum->drumSlots[kSnare].voice, 2);
    ug_inverter* inverter = nullptr;
    // The inverter appears while the graph is being finished, so the test has no pointer to it and
    // must find it by type.
    for (ug_base* m : kit.g.Modules())
        if (auto* found = dynamic_cast<ug_inverter*>(m))
            inverter = found;
    ASSERT_NE(inverter, nullptr);
    EXPECT_EQ(kit.VoiceHolding(inverter), 1);
    // One cable, coming from the kick's trigger, shows that the inverter was added for that sound.
    ASSERT_EQ(inverter->pins[0]->connections.size(), 1u);
    EXPECT_EQ(inverter->pins[0]->connections[0]->from, kit.drum->pins[Pin::kKickTrig]);
}

// A sound whose voice would hold no module of its own: wired into a voice boundary (the container's IO
// module), or into a module another sound shares (which falls back to voice 0).
TEST(DrumTrigger, SoundsWithoutAModuleOfTheirOwnGetAnInverterEach)
{
    for (bool shared : {false, true})
    {
        SCOPED_TRACE(shared ? "a module both sounds feed" : "a voice boundary");
        DrumKit kit({});
        // The cast gives the conditional a type that both arms convert to; DrumProbe* and
        // BoundarySink* alone have none in common.
        ug_base* target = shared ? static_cast<ug_base*>(kit.g.Add<DrumProbe>(L"Probe"))
                                 : kit.g.Add<BoundarySink>(L"Boundary");
        ConnectPins(kit.drum->pins[Pin::kKickTrig], target->pins[0]);
        ConnectPins(kit.drum->pins[Pin::kSnareTrig], target->pins[1]);
        kit.Start();
        ASSERT_EQ(kit.drum->drumSlots[kKick].voice, 1);
        ASSERT_EQ(kit.drum->drumSlots[kSnare].voice, 2);
        // Counting per voice tells the wrong outcomes apart: one inverter shared by both sounds
        // leaves a single entry, and a doubled one gives a count of 2.
        std::map<int32_t, int> invertersByVoice;
        for (ug_base* m : kit.g.Modules())
            if (auto* inverter = dynamic_cast<ug_inverter*>(m))
                ++invertersByVoice[kit.VoiceHolding(inverter)];
        EXPECT_EQ(invertersByVoice, (std::map<int32_t, int>{{1, 1}, {2, 1}}));
        EXPECT_EQ(kit.VoiceHolding(target), 0);
    }
}

// Trigger low at the note, high three samples later, low three samples after the note-off but never
// sooner than 20 ms after the strike; velocity reaches v/127 over 4 samples.
TEST(DrumTrigger, TriggerPulseAndVelocityAtTheirSamples)
{
    // fallsAt is the later of held + 3 and the minimum pulse. A note held for 44 samples would
    // fall at 47, so 882 applies; one held for 2000 falls at 2003.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> on;
        std::vector<uint8_t> off;
        int32_t slot;
        int64_t held;    // samples from note-on to note-off
        int64_t fallsAt; // after the note-on
    } cases[] = {
        {"kick released after 1 ms stays high 20 ms", {0x90, 36, 127}, {0x80, 36, 0}, kKick, 44, kPulse},
        {"kick held one second", {0x99, 35, 127}, {0x89, 35, 0}, kKick, 44100, 44103},
        {"note on with velocity 0 releases", {0x90, 38, 64}, {0x90, 38, 0}, kSnare, 2000, 2003},
        {"snare by its second note", {0x90, 40, 64}, {0x80, 40, 64}, kSnare, 1000, 1003},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DrumKit kit({kKick, kSnare});
        kit.Start();
        const int64_t t0 = 1000;
        kit.Midi(t0, c.on);
        kit.Midi(t0 + c.held, c.off);
        kit.RunTo(t0 + c.held + 4000);
        EXPECT_EQ(kit.Out(c.slot, kTrigger)[t0 + 2], 0.0f);
        EXPECT_EQ(kit.FirstAt(c.slot, kTrigger, 1.0f, 0), t0 + 3);
        EXPECT_EQ(kit.FirstAt(c.slot, kTrigger, 0.0f, t0 + 3), t0 + c.fallsAt);
        // The factor is 1/127 rounded. Velocity 64 gives about 0.504, so the ramp reads about
        // 0.126 on the note's own sample, 0.252 on the next and the full value on the fourth.
        const float v = c.on[2] * 0.007874016f;
        const auto& vel = kit.Out(c.slot, kVelocity);
        EXPECT_FLOAT_EQ(vel[t0 - 1], 0.0f);
        EXPECT_FLOAT_EQ(vel[t0], v * 0.25f);
        EXPECT_FLOAT_EQ(vel[t0 + 1], v * 0.5f);
        EXPECT_FLOAT_EQ(vel[t0 + 3], v);
        EXPECT_FLOAT_EQ(vel[t0 + 100], v);
        // The sound that was not struck is connected too, so a note sent to the wrong slot would
        // show up here.
        const int32_t other = c.slot == kKick ? kSnare : kKick;
        EXPECT_EQ(kit.FirstAt(other, kTrigger, 1.0f, 0), -1);
    }
}

TEST(DrumTrigger, StrikeDuringThePulseStartsANewPulseTheOldNoteOffCannotCut)
{
    DrumKit kit({kKick});
    kit.Start();
    kit.Midi(1000, {0x90, 36, 100});
    kit.Midi(1010, {0x80, 36, 0});   // its trigger would fall at 1000 + 882
    kit.Midi(1500, {0x90, 35, 127}); // struck again inside the pulse
    kit.Midi(1510, {0x80, 35, 0});
    kit.RunTo(4000);
    const auto& trigger = kit.Out(kKick, kTrigger);
    EXPECT_EQ(trigger[1499], 1.0f);
    // The trigger is low for samples 1500 to 1502, so the second strike has a rising edge of its
    // own although the first pulse was still high.
    EXPECT_EQ(trigger[1500], 0.0f);
    EXPECT_EQ(trigger[1502], 0.0f);
    EXPECT_EQ(trigger[1503], 1.0f);
    // Sample 1882, where the first pulse would have ended. The new strike moves the end to 1500 +
    // 882 = 2382, and its own early note-off at 1510 cannot bring that forward.
    EXPECT_EQ(trigger[1000 + kPulse], 1.0f);
    EXPECT_EQ(kit.FirstAt(kKick, kTrigger, 0.0f, 1503), 1500 + kPulse);
    EXPECT_FLOAT_EQ(kit.Out(kKick, kVelocity)[1503], 127 * 0.007874016f);
}

TEST(DrumTrigger, HiHatNotesChooseTheDecayOutput)
{
    DrumKit kit({kHiHat});
    kit.Start();
    struct Case
    {
        int64_t time;
        uint8_t note;
        float decay;
    } cases[] = {
        {1000, 42, 0.25f}, // Close HH Decay default 2.5 V
        {3000, 44, 0.35f}, // Pedal HH Decay
        {5000, 46, 0.5f},  // Open HH Decay
        {7000, 42, 0.25f},
    };
    // Everything is queued before the run. Strikes are 2000 samples apart, so each 882-sample
    // pulse is over before the next one begins.
    for (const Case& c : cases)
    {
        kit.Midi(c.time, {0x90, c.note, 90});
        kit.Midi(c.time + 10, {0x80, c.note, 0});
    }
    kit.RunTo(9000);
    const auto& decay = kit.Out(kHiHat, kDecay);
    // The output stays at 0 until the first hi-hat note, even though the decay inputs already hold
    // their defaults.
    EXPECT_EQ(decay[999], 0.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        // The signal is 1.0 for 10 V, so 2.5 V reads 0.25. The decay is there on the strike's own
        // sample, before the trigger rises, and is still there long after the note-off.
        EXPECT_FLOAT_EQ(decay[c.time], c.decay);
        EXPECT_FLOAT_EQ(decay[c.time + 1500], c.decay);
        EXPECT_EQ(kit.Out(kHiHat, kTrigger)[c.time + 3], 1.0f);
    }
}

TEST(DrumTrigger, NotesWithoutAConnectedSoundAndOtherMessagesChangeNothing)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> message;
    } cases[] = {
        {"note 60 is beyond the table", {0x90, 60, 100}},
        {"note 52 maps to no slot", {0x90, 52, 100}},
        {"snare is not connected", {0x90, 38, 100}},
        {"pitch bend", {0xE0, 0x00, 0x7F}},
        {"controller", {0xB0, 0x07, 0x10}},
        {"program change", {0xC0, 0x05}},
        {"note off of a silent kick", {0x80, 36, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new kit for each message, so nothing one message leaves behind can affect the next
        // case.
        DrumKit kit({kKick});
        kit.Start();
        kit.Midi(1000, c.message);
        kit.RunTo(4000);
        const auto& trigger = kit.Out(kKick, kTrigger);
        // The check begins after the 256 samples that Start runs and extends well past the message
        // at 1000.
        EXPECT_TRUE(
            std::all_of(trigger.begin() + 256, trigger.begin() + 4000, [](float x) { return x == 0.0f; }));
    }
}

TEST(DrumTrigger, UserNotesStrikeTheUserSlots)
{
    DrumKit kit({kSnare, kUser1, kUser2}, {{0, 38}});
    kit.Start();
    kit.Midi(1000, {0x90, 38, 100}); // User1 instead of the snare
    kit.Midi(2000, {0x90, 40, 100}); // still the snare
    kit.Midi(3000, {0x90, 64, 100}); // User2's default note
    kit.RunTo(5000);
    EXPECT_EQ(kit.FirstAt(kUser1, kTrigger, 1.0f, 0), 1003);
    // Had note 38 also struck the snare, the first rise would be at 1003 instead.
    EXPECT_EQ(kit.FirstAt(kSnare, kTrigger, 1.0f, 0), 2003);
    EXPECT_EQ(kit.FirstAt(kUser2, kTrigger, 1.0f, 0), 3003);
}
