#include "engine/VoiceList.h"

#include "engine/ConnectPins.h"
#include "engine/DspEventPool.h"
#include "support/AllocationCounter.h"
#include "support/TestVoiceModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{
using Pin = TestAudioModule::Pin;

constexpr int32_t kSoft = VoiceList::kSoftSteal;
constexpr int32_t kHard = VoiceList::kHardSteal;
constexpr int32_t kMonoLow = VoiceList::kMono + 256 * VoiceList::kPriorityLow;
constexpr int32_t kMonoLast = VoiceList::kMono + 256 * VoiceList::kPriorityLast;

// note source -> oscillator -> output (which may take a sum of voices), built into voices.
class PolyPatch
{
public:
    PolyPatch(int32_t polyphony, int32_t reserve, bool withVoiceMute = false) : g(withVoiceMute)
    {
        source = g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource);
        osc = g.Add(ContainerGraph::kAudio);
        out = g.Add<TestOutputModule>(ContainerGraph::kOutput);
        ConnectPins(source->pins[Pin::kOut], osc->pins[Pin::kIn]);
        ConnectPins(osc->pins[Pin::kOut], out->pins[0]);
        // A host-control output serving Voice/Gate, wired to every voice's oscillator.
        controls = g.Add(ContainerGraph::kAudio);
        gate = new UPlug(controls, UPlug::kOutput, DT_FLOAT);
        controls->AddPlug(gate);
        gate->CreateBuffer();
        ConnectPins(gate, osc->pins[Pin::kValue]);
        list().AddVoiceControlPin(6, gate);
        list().SetPolyphony(polyphony);
        list().SetReserveVoices(reserve);
        g.top->FinishGraph();
        list().SetVoiceStartListener(&listener);
    }

    VoiceList& list() { return *g.top; }
    Voice* voice(int32_t i) { return g.top->voices[i]; }
    int32_t IndexOf(const Voice* v) const
    {
        for (size_t i = 0; i < g.top->voices.size(); ++i)
        {
            if (g.top->voices[i] == v)
                return static_cast<int32_t>(i);
        }
        return -1;
    }
    TestNoteSourceModule* SourceOf(int32_t i)
    {
        return dynamic_cast<TestNoteSourceModule*>(voice(i)->noteSource);
    }
    std::vector<HeardVoiceEvent> Queued(int32_t i) { return SourceOf(i)->TakeQueued(); }
    int32_t ActiveCount()
    {
        int32_t n = 0;
        for (Voice* v : g.top->voices)
            n += v->state == Voice::kActive && v->releaseTime != 0 ? 1 : 0;
        return n;
    }

    ContainerGraph g;
    TestNoteSourceModule* source;
    TestAudioModule* osc;
    TestOutputModule* out;
    TestAudioModule* controls;
    UPlug* gate;
    TestPatchManager listener;
};

HeardVoiceEvent NoteOnEvent(int64_t time, int32_t key, int32_t velocity)
{
    return {time, UET_VOICE_NOTE_ON, key * 16384, key, velocity};
}

HeardVoiceEvent NoteOffEvent(int64_t time, int32_t key)
{
    return {time, UET_VOICE_NOTE_OFF, 0, key, 0};
}
} // namespace

TEST(VoiceList, FinishedGraphHasOneVoiceOfClonesPerPolyphonyAndReserve)
{
    for (bool withMute : {false, true})
    {
        SCOPED_TRACE(withMute ? "with voice mutes" : "without voice mutes");
        PolyPatch p(3, 1, withMute);
        ASSERT_EQ(p.list().VoiceCount(), 4);
        auto adders = p.g.ModulesOf<ug_adder2>();
        auto monitors = p.g.ModulesOf<TestVoiceMonitorModule>();
        ASSERT_EQ(monitors.size(), 4u);
        adders.erase(std::remove_if(adders.begin(), adders.end(),
                                    [](ug_adder2* a) { return dynamic_cast<TestVoiceMonitorModule*>(a); }),
                     adders.end());
        ASSERT_EQ(adders.size(), 1u) << "the voices meet in one adder";
        ug_adder2* mix = adders[0];
        EXPECT_NE(mix->flags & ug_base::kFlagVoiceBoundary, 0u);
        EXPECT_EQ(mix->flags & ug_base::kFlagPolyphonic, 0u);
        EXPECT_EQ(mix->pins.size(), 5u) << "one adder input per voice";
        ASSERT_EQ(p.out->pins[0]->connections.size(), 1u);
        EXPECT_EQ(p.out->pins[0]->connections[0]->from->owner, mix);

        for (int32_t v = 0; v < 4; ++v)
        {
            SCOPED_TRACE(v);
            Voice* voice = p.voice(v);
            EXPECT_EQ(voice->voiceId, v);
            ASSERT_NE(p.SourceOf(v), nullptr);
            EXPECT_EQ(p.SourceOf(v)->cloneHead, p.source);
            EXPECT_EQ(static_cast<TestVoiceMonitorModule*>(voice->voiceMonitor)->voice, voice);
            // Each voice's oscillator reaches the mix (through its own mute when there is one), and its
            // gate input hears the one monophonic host-control output.
            ug_base* osc = nullptr;
            for (ug_base* m : voice->modules)
            {
                if (m->cloneHead == p.osc)
                    osc = m;
            }
            ASSERT_NE(osc, nullptr);
            EXPECT_NE(osc->flags & ug_base::kFlagPolyphonic, 0u);
            EXPECT_EQ(osc->pins[Pin::kValue]->connections.at(0)->from, p.gate);
            ug_base* feedsMix = osc;
            if (withMute)
            {
                ASSERT_EQ(osc->pins[Pin::kOut]->connections.size(), 1u);
                feedsMix = osc->pins[Pin::kOut]->connections[0]->to->owner;
                EXPECT_NE(dynamic_cast<TestVoiceMuteModule*>(feedsMix), nullptr);
            }
            bool reachesMix = false;
            for (UPlugConnection* w : feedsMix->pins[2]->connections)
                reachesMix |= w->to->owner == mix;
            EXPECT_TRUE(reachesMix);
            // Processing order: note source, oscillator, mix, output.
            EXPECT_GT(p.SourceOf(v)->sortOrder, osc->sortOrder);
            EXPECT_GT(osc->sortOrder, mix->sortOrder);
        }
        EXPECT_GT(mix->sortOrder, p.out->sortOrder);
    }
}

TEST(VoiceList, SoftStealReusesTheVoiceOfARepeatedKey)
{
    PolyPatch p(4, 0);
    Voice* first = p.list().NoteOn(0, 60, 100, kSoft, -1);
    Voice* again = p.list().NoteOn(10, 60, 90, kSoft, -1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_EQ(p.ActiveCount(), 1);
    EXPECT_EQ(p.Queued(p.IndexOf(first)),
              (std::vector<HeardVoiceEvent>{NoteOnEvent(0, 60, 100), NoteOnEvent(10, 60, 90)}));
}

TEST(VoiceList, HardStealReleasesTheOldVoiceAndStartsAnother)
{
    PolyPatch p(4, 0);
    Voice* first = p.list().NoteOn(0, 60, 100, kHard, -1);
    Voice* second = p.list().NoteOn(10, 60, 100, kHard, -1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->state, Voice::kStolen);
    EXPECT_EQ(first->releaseTime, 10);
    EXPECT_EQ(first->activeValue, 0.0f) << "a voice took over: active 0.0";
    EXPECT_EQ(p.Queued(p.IndexOf(first)),
              (std::vector<HeardVoiceEvent>{NoteOnEvent(0, 60, 100), NoteOffEvent(10, 60)}));
    EXPECT_EQ(p.Queued(p.IndexOf(second)), (std::vector<HeardVoiceEvent>{NoteOnEvent(10, 60, 100)}));
}

TEST(VoiceList, NinthNoteStealsReleasedVoicesFirstThenTheOldestSoftestHeld)
{
    PolyPatch p(8, 3);
    ASSERT_EQ(p.list().VoiceCount(), 11);
    std::map<int32_t, Voice*> byKey;
    for (int32_t i = 0; i < 8; ++i)
    {
        const int32_t key = 60 + i;
        byKey[key] = p.list().NoteOn(i * 100, key, key == 64 ? 20 : 100, kSoft, -1);
        ASSERT_NE(byKey[key], nullptr);
    }
    // Held voices only: the softest (key 64) scores highest, though key 60 is older.
    Voice* ninth = p.list().NoteOn(1000, 70, 100, kSoft, -1);
    ASSERT_NE(ninth, nullptr);
    EXPECT_EQ(byKey[64]->state, Voice::kStolen);
    EXPECT_EQ(byKey[64]->activeValue, 0.0f);
    EXPECT_EQ(byKey[60]->state, Voice::kActive);

    // A released voice goes before any held one.
    p.list().NoteOff(1100, 62);
    Voice* tenth = p.list().NoteOn(1200, 71, 100, kSoft, -1);
    ASSERT_NE(tenth, nullptr);
    EXPECT_EQ(byKey[62]->state, Voice::kStolen);
    EXPECT_EQ(byKey[60]->state, Voice::kActive);
    EXPECT_EQ(p.ActiveCount(), 8);
}

TEST(VoiceList, NoteWaitsWhileEveryVoiceIsBusyAndStartsWhenTheStolenVoiceIsSuspended)
{
    PolyPatch p(2, 0);
    Voice* a = p.list().NoteOn(0, 60, 100, kSoft, -1);
    Voice* b = p.list().NoteOn(10, 62, 100, kSoft, -1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(p.list().NoteOn(20, 64, 77, kSoft, -1), nullptr);
    EXPECT_EQ(p.list().waiting[64], 77);
    EXPECT_EQ(a->state, Voice::kStolen);
    EXPECT_EQ(a->activeValue, -1.0f) << "no voice took over: active -1.0";

    // The voice monitor reports the stolen voice silent.
    DspEvent suspend(30, UET_SUSPEND, 0, 0, p.IndexOf(a));
    p.g.top->OnVoiceEvent(&suspend);
    EXPECT_EQ(a->state, Voice::kFree);
    EXPECT_EQ(a->releaseTime, 0);
    // Voice 0's note source (sorted ahead) is told to start the waiting note.
    auto queued = p.Queued(0);
    EXPECT_EQ(std::count_if(queued.begin(), queued.end(),
                            [](const HeardVoiceEvent& e) { return e.type == UET_START_PENDING_NOTE; }),
              1);

    p.list().StartPendingNote(40);
    EXPECT_EQ(p.list().waiting[64], 0);
    EXPECT_EQ(a->state, Voice::kActive);
    EXPECT_EQ(a->key, 64);
    EXPECT_EQ(p.Queued(p.IndexOf(a)), (std::vector<HeardVoiceEvent>{NoteOnEvent(40, 64, 77)}));
}

// Keys struck at one frame beyond the voices wait (no voice started before them to steal). Whatever ends
// them before a voice is free, an all-off or their release under the hold pedal, the voices freed later
// start nothing: a note started then would have no note-off to come.
TEST(VoiceList, NotesWaitingForAVoiceEndWithAnAllOffOrTheirReleaseUnderTheHoldPedal)
{
    struct Case
    {
        const char* name;
        std::function<void(VoiceList&)> end;
    };
    const Case cases[] = {
        {"all-off", [](VoiceList& list) { list.NoteOff(200, -1); }},
        {"released under the hold pedal",
         [](VoiceList& list)
         {
             list.SetHoldPedal(150, true);
             for (int32_t key : {60, 62, 64, 65})
                 list.NoteOffWithRetrigger(200, key, 0, kSoft);
             list.SetHoldPedal(250, false);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PolyPatch p(2, 0);
        VoiceList& list = p.list();
        ASSERT_NE(list.NoteOn(100, 60, 100, kSoft, -1), nullptr);
        ASSERT_NE(list.NoteOn(100, 62, 100, kSoft, -1), nullptr);
        EXPECT_EQ(list.NoteOn(100, 64, 90, kSoft, -1), nullptr);
        EXPECT_EQ(list.NoteOn(100, 65, 90, kSoft, -1), nullptr);
        EXPECT_EQ(list.waiting[64], 90);

        c.end(list);
        EXPECT_TRUE(
            std::all_of(std::begin(list.waiting), std::end(list.waiting), [](uint8_t v) { return v == 0; }));
        for (int32_t i = 0; i < list.VoiceCount(); ++i)
        {
            p.Queued(i);
            DspEvent suspend(300, UET_SUSPEND, 0, 0, i);
            p.g.top->OnVoiceEvent(&suspend);
        }
        auto queued = p.Queued(0);
        EXPECT_TRUE(std::none_of(queued.begin(), queued.end(),
                                 [](const HeardVoiceEvent& e) { return e.type == UET_START_PENDING_NOTE; }));
        list.StartPendingNote(400);
        EXPECT_EQ(p.ActiveCount(), 0);
    }
}

TEST(VoiceList, HeldVoiceIsNeverSuspended)
{
    PolyPatch p(2, 0);
    Voice* a = p.list().NoteOn(0, 60, 100, kSoft, -1);
    DspEvent suspend(30, UET_SUSPEND, 0, 0, p.IndexOf(a));
    p.g.top->OnVoiceEvent(&suspend);
    EXPECT_EQ(a->state, Voice::kActive);
    DspEvent outOfRange(30, UET_SUSPEND, 0, 0, 99);
    p.g.top->OnVoiceEvent(&outOfRange); // ignored
}

TEST(VoiceList, VictimThatStartedAtTheSameTimeIsReleasedOneSampleLater)
{
    PolyPatch p(1, 1);
    Voice* first = p.list().NoteOn(100, 60, 100, kSoft, -1);
    p.list().NoteOff(100, 60);
    p.Queued(p.IndexOf(first));
    Voice* second = p.list().NoteOn(100, 62, 100, kSoft, -1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->releaseTime, 101);
    EXPECT_EQ(p.Queued(p.IndexOf(first)), (std::vector<HeardVoiceEvent>{NoteOffEvent(101, 60)}));
}

TEST(VoiceList, MonoLowPriorityKeepsTheLowestKeySounding)
{
    PolyPatch p(4, 0);
    VoiceList& list = p.list();
    EXPECT_EQ(list.NoteOn(0, 60, 100, kMonoLow, -1), p.voice(0));
    EXPECT_EQ(list.NoteOn(10, 64, 90, kMonoLow, -1), p.voice(0));
    EXPECT_EQ(p.Queued(0), (std::vector<HeardVoiceEvent>{NoteOnEvent(0, 60, 100)})) << "64 is held silently";

    list.NoteOffWithRetrigger(20, 60, 0, kMonoLow);
    EXPECT_EQ(p.Queued(0), (std::vector<HeardVoiceEvent>{NoteOnEvent(20, 64, 90)}));
    EXPECT_EQ(p.voice(0)->key, 64);
    ASSERT_EQ(p.listener.voiceStarts.size(), 2u);
    EXPECT_EQ(p.listener.voiceStarts[1], (TestPatchManager::VoiceStart{20, 64, false, false}))
        << "the next key sounds without a retrigger";
}

TEST(VoiceList, MonoLastPriorityWalksBackThroughTheKeyHistory)
{
    PolyPatch p(4, 0);
    VoiceList& list = p.list();
    list.NoteOn(0, 60, 100, kMonoLast, -1);
    list.NoteOn(10, 64, 101, kMonoLast, -1);
    list.NoteOn(20, 67, 102, kMonoLast, -1);
    p.Queued(0);

    list.NoteOffWithRetrigger(30, 67, 0, kMonoLast);
    EXPECT_EQ(p.Queued(0), (std::vector<HeardVoiceEvent>{NoteOnEvent(30, 64, 101)}));
    list.NoteOffWithRetrigger(40, 64, 0, kMonoLast);
    EXPECT_EQ(p.Queued(0), (std::vector<HeardVoiceEvent>{NoteOnEvent(40, 60, 100)}));
    // Only the key that sounds again is left in the history; the entries passed over are cleared.
    int entries = 0;
    for (int8_t key : list.keyHistory)
        entries += key >= 0 ? 1 : 0;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(list.keyHistory[list.historyTop], 60);

    list.NoteOffWithRetrigger(50, 60, 0, kMonoLast);
    EXPECT_EQ(p.Queued(0), (std::vector<HeardVoiceEvent>{NoteOffEvent(50, 60)}));
}

TEST(VoiceList, ReleasingAKeyThatIsNotTheNewestLeavesTheMonoNoteAlone)
{
    PolyPatch p(4, 0);
    VoiceList& list = p.list();
    list.NoteOn(0, 60, 100, kMonoLast, -1);
    list.NoteOn(10, 64, 100, kMonoLast, -1);
    p.Queued(0);
    list.NoteOffWithRetrigger(20, 60, 0, kMonoLast);
    // 60 was not sounding: the voice playing 64 is not the key's voice, nothing is retriggered.
    for (const auto& e : p.Queued(0))
        EXPECT_NE(e.type, UET_VOICE_NOTE_ON);
    EXPECT_EQ(p.voice(0)->key, 64);
}

TEST(VoiceList, HoldPedalDefersNoteOffsUntilReleased)
{
    PolyPatch p(4, 0);
    VoiceList& list = p.list();
    Voice* v = list.NoteOn(0, 60, 100, kSoft, -1);
    const int32_t index = p.IndexOf(v);
    p.Queued(index);
    list.SetHoldPedal(5, true);
    list.NoteOffWithRetrigger(10, 60, 0, kSoft);
    EXPECT_TRUE(v->sustained);
    EXPECT_TRUE(p.Queued(index).empty());
    list.SetHoldPedal(20, false);
    EXPECT_FALSE(v->sustained);
    EXPECT_EQ(v->releaseTime, 20);
    EXPECT_EQ(p.Queued(index), (std::vector<HeardVoiceEvent>{NoteOffEvent(20, 60)}));
}

TEST(VoiceList, NoteOffForEveryKeyReleasesEveryVoiceWithActiveZero)
{
    PolyPatch p(3, 0);
    VoiceList& list = p.list();
    list.NoteOn(0, 60, 100, kSoft, -1);
    list.NoteOn(0, 62, 100, kSoft, -1);
    EXPECT_EQ(list.NoteOff(50, -1), 0);
    for (int32_t i = 0; i < list.VoiceCount(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.voice(i)->activeValue, 0.0f);
        EXPECT_EQ(p.voice(i)->releaseTime, 50);
        EXPECT_EQ(p.Queued(i).back(), NoteOffEvent(50, p.voice(i)->key));
    }
    EXPECT_EQ(list.NoteOff(60, 99), -1) << "no voice plays the key";
}

TEST(VoiceList, PolyphonyAndReserveAreHeldToTheirLimits)
{
    PolyPatch p(2, 0);
    const struct
    {
        int32_t polyphony, reserve, expectPolyphony, expectReserve;
    } cases[] = {{200, 50, 128, 32}, {128, 32, 128, 32}, {16, 3, 16, 3}};
    for (const auto& c : cases)
    {
        p.list().SetPolyphony(c.polyphony);
        p.list().SetReserveVoices(c.reserve);
        EXPECT_EQ(p.list().Polyphony(), c.expectPolyphony);
        EXPECT_EQ(p.list().ReserveVoices(), c.expectReserve);
    }
}

TEST(VoiceList, TuningMessagesRetuneSoundingNotesAndLaterNoteOns)
{
    PolyPatch p(4, 0);
    VoiceList& list = p.list();
    Voice* v = list.NoteOn(0, 60, 100, kSoft, -1);
    const int32_t index = p.IndexOf(v);
    p.Queued(index);
    const unsigned char quarterToneUp[] = {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00,
                                           0x01, 60,   0x3C, 0x40, 0x00, 0xF7};
    list.OnTuningSysex(25, quarterToneUp, sizeof quarterToneUp);
    EXPECT_EQ(p.Queued(index), (std::vector<HeardVoiceEvent>{{25, UET_VOICE_RETUNE, 991232, 60, 0}}));
    list.NoteOff(30, 60);
    p.Queued(index);
    Voice* again = list.NoteOn(40, 60, 100, kSoft, -1);
    EXPECT_EQ(p.Queued(p.IndexOf(again)),
              (std::vector<HeardVoiceEvent>{{40, UET_VOICE_NOTE_ON, 991232, 60, 100}}));
}

TEST(VoiceList, GateGoesOnlyToTheModulesOfTheVoice)
{
    PolyPatch p(3, 0);
    p.g.Run(64); // opens the voices: clones know their voice ids
    Voice* v = p.list().NoteOn(p.g.engine.SampleClock(), 60, 100, kSoft, -1);
    ASSERT_NE(v, nullptr);
    p.g.Run(64);
    for (int32_t i = 0; i < p.list().VoiceCount(); ++i)
    {
        for (ug_base* m : p.voice(i)->modules)
        {
            if (m->cloneHead == p.osc)
            {
                EXPECT_EQ(static_cast<TestAudioModule*>(m)->value, p.voice(i) == v ? 1.0f : 0.0f) << i;
            }
        }
    }
    p.list().NoteOff(p.g.engine.SampleClock(), 60);
    p.g.Run(64);
    for (ug_base* m : v->modules)
    {
        if (m->cloneHead == p.osc)
        {
            EXPECT_EQ(static_cast<TestAudioModule*>(m)->value, 0.0f);
        }
    }
}

TEST(VoiceList, GateParameterReleaseMovesTheMonoNoteWithoutNoteEvents)
{
    const struct
    {
        const char* name;
        int32_t mode;
        int32_t nextKey; // -1: nothing follows
        bool retrigger;
    } cases[] = {
        {"last-note priority", VoiceList::kMono + 256 * VoiceList::kPriorityLast, 60, false},
        {"last-note priority with retrigger", VoiceList::kMonoRetrigger + 256 * VoiceList::kPriorityLast, 60,
         true},
        {"high priority", VoiceList::kMono + 256 * VoiceList::kPriorityHigh, 60, false},
        {"low priority: the lower key keeps sounding, nothing above", kMonoLow, -1, false},
        {"no priority", VoiceList::kMono, -1, false},
        {"poly mode", kSoft, -1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PolyPatch p(4, 0);
        VoiceList& list = p.list();
        list.NoteOn(0, 60, 100, c.mode, 0);
        list.NoteOn(10, 64, 100, c.mode, 0);
        p.Queued(0);
        p.listener.voiceStarts.clear();

        list.MonoKeyReleased(20, 64, c.mode);
        EXPECT_EQ(list.held[64], 0);
        EXPECT_TRUE(p.Queued(0).empty()) << "no note event is queued";
        if (c.nextKey < 0)
        {
            EXPECT_TRUE(p.listener.voiceStarts.empty());
            EXPECT_EQ(list.monoKey, -1);
            continue;
        }
        EXPECT_EQ(list.monoKey, c.nextKey);
        EXPECT_EQ(p.voice(0)->key, c.nextKey);
        EXPECT_EQ(p.listener.voiceStarts,
                  (std::vector<TestPatchManager::VoiceStart>{{20, c.nextKey, false, c.retrigger}}));
    }
}

TEST(VoiceList, ReleasingAKeysVoicesStopsThemWithoutNoteEvents)
{
    PolyPatch p(4, 0);
    VoiceList& list = p.list();
    Voice* v = list.NoteOn(0, 60, 100, kSoft, -1);
    const int32_t index = p.IndexOf(v);
    p.Queued(index);
    list.ReleaseKeyVoices(30, 60);
    EXPECT_EQ(v->state, Voice::kStolen);
    EXPECT_EQ(v->releaseTime, 30);
    EXPECT_EQ(v->activeValue, 0.0f);
    EXPECT_EQ(list.held[60], 0);
    EXPECT_TRUE(p.Queued(index).empty());
}

TEST(VoiceList, AftertouchGoesToTheVoiceOfTheKey)
{
    PolyPatch p(4, 0);
    VoiceList& list = p.list();
    list.NoteOn(0, 60, 100, kSoft, -1);
    Voice* v = list.NoteOn(0, 62, 100, kSoft, -1);
    for (int32_t i = 0; i < list.VoiceCount(); ++i)
        p.Queued(i);
    list.PostVoiceEvent(40, 62, 0x1234);
    list.PostVoiceEvent(40, 70, 5); // nobody plays 70
    EXPECT_EQ(p.Queued(p.IndexOf(v)),
              (std::vector<HeardVoiceEvent>{{40, UET_VOICE_AFTERTOUCH, 0x1234, 62, 0}}));
    for (int32_t i = 0; i < list.VoiceCount(); ++i)
    {
        if (p.voice(i) != v)
        {
            EXPECT_TRUE(p.Queued(i).empty()) << i;
        }
    }
}

TEST(VoiceList, KeysOutsideTheMidiRangeAreIgnored)
{
    PolyPatch p(2, 0);
    VoiceList& list = p.list();
    for (int32_t key : {128, 300, -5})
    {
        SCOPED_TRACE(key);
        EXPECT_EQ(list.NoteOn(0, key, 100, kSoft, -1), nullptr);
        list.NoteOffWithRetrigger(0, key, 0, kMonoLast);
        list.MonoKeyReleased(0, key, kMonoLast);
    }
    EXPECT_EQ(p.ActiveCount(), 0);
}

TEST(VoiceList, RunningEngineDeliversNotesAndSuspendedVoicesLeaveTheRunList)
{
    PolyPatch p(2, 0);
    p.g.Run(128);
    for (int32_t i = 0; i < p.list().VoiceCount(); ++i)
        p.SourceOf(i)->heard.clear();

    const int64_t start = p.g.engine.SampleClock() + 10;
    Voice* v = p.list().NoteOn(start, 60, 100, kSoft, -1);
    ASSERT_NE(v, nullptr);
    TestNoteSourceModule* source = p.SourceOf(p.IndexOf(v));
    p.g.Run(128);
    EXPECT_EQ(source->heard, (std::vector<HeardVoiceEvent>{NoteOnEvent(start, 60, 100)}));

    const int64_t release = p.g.engine.SampleClock() + 5;
    p.list().NoteOff(release, 60);
    p.g.Run(128);
    // The voice monitor finds the voice silent and asks the container to suspend it.
    p.g.top->InsertEvent(new DspEvent(p.g.engine.SampleClock(), UET_SUSPEND, 0, 0, p.IndexOf(v)));
    p.g.Run(128);
    EXPECT_EQ(v->state, Voice::kFree);
    EXPECT_NE(source->flags & ug_base::kFlagSuspended, 0u);
    EXPECT_FALSE(source->IsInRunList());

    // The next note on that voice brings its modules back.
    Voice* again = p.list().NoteOn(p.g.engine.SampleClock(), 62, 90, kSoft, 0);
    EXPECT_EQ(again, v);
    EXPECT_EQ(source->flags & ug_base::kFlagSuspended, 0u);
    p.g.Run(128);
    EXPECT_EQ(source->heard.back().param2, 62);
}

namespace
{
// Counts up by one each sample and remembers where each call began (clock, buffer offset).
class RampModule : public TestAudioModule
{
public:
    ug_base* CreateInstance() override { return new RampModule; }
    void OpenModule() override
    {
        TestAudioModule::OpenModule();
        SetProcess(&RampModule::Ramp);
    }
    void Ramp(int32_t offset, int32_t count)
    {
        starts.push_back({clock, offset});
        for (int32_t i = 0; i < count; ++i)
            out[offset + i] = ++level;
    }
    float level = 0.0f;
    std::vector<std::pair<int64_t, int32_t>> starts;
};

// Plays a note on a chosen voice from inside the engine's pass, as a note source does.
class NotePlayerModule : public TestAudioModule
{
public:
    NotePlayerModule() { flags |= kFlagSortAhead; }
    ug_base* CreateInstance() override { return new NotePlayerModule; }
    void PlayAt(int64_t time, int32_t voice)
    {
        voiceIndex = voice;
        ScheduleCallback(time, &NotePlayerModule::Play);
    }
    void Play() { static_cast<ug_container*>(parentContainer)->NoteOn(clock, 60, 100, kSoft, voiceIndex); }
    int32_t voiceIndex = 0;
};

// Two voices of note source -> ramp -> output, and a player that starts notes from inside the pass.
struct RampVoices
{
    RampVoices()
    {
        g.Register(L"Test Ramp", &MakeTestModule<RampModule>);
        g.Register(L"Test Player", &MakeTestModule<NotePlayerModule>);
        auto* source = g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource);
        auto* ramp = g.Add<RampModule>(L"Test Ramp");
        auto* out = g.Add<TestOutputModule>(ContainerGraph::kOutput);
        player = g.Add<NotePlayerModule>(L"Test Player");
        ConnectPins(source->pins[Pin::kOut], ramp->pins[Pin::kIn]);
        ConnectPins(ramp->pins[Pin::kOut], out->pins[0]);
        g.top->SetPolyphony(2);
        g.top->SetReserveVoices(0);
        g.top->FinishGraph();
    }
    RampModule* VoiceRamp(size_t voice) const
    {
        for (ug_base* m : g.top->voices[voice]->modules)
        {
            if (auto* r = dynamic_cast<RampModule*>(m))
                return r;
        }
        return nullptr;
    }
    // Runs to the frame in host blocks of the given size.
    void RunTo(int64_t until, int32_t hostBlock)
    {
        while (g.engine.SampleClock() < until)
            g.Run(static_cast<int32_t>(std::min<int64_t>(hostBlock, until - g.engine.SampleClock())));
    }

    ContainerGraph g;
    NotePlayerModule* player = nullptr;
};
} // namespace

// Voice 1 is suspended at frame 128 and then woken by a note at frame 421, inside the internal block
// 384 ... 511. However the host cuts its blocks, the voice's module stops at the same frame, first runs
// again at the note's frame, and the part of the sub-block before the note holds the last sample it
// wrote before it left.
TEST(VoiceList, VoiceWokenByANoteStartsAtTheNotesFrameForEveryHostBlockSplit)
{
    constexpr int64_t kNote = 421;
    for (const int32_t hostBlock : {128, 50, 7, 1})
    {
        SCOPED_TRACE(hostBlock);
        RampVoices rig;
        ASSERT_EQ(rig.g.engine.BlockSize(), 128);
        ContainerGraph& g = rig.g;
        NotePlayerModule* player = rig.player;
        RampModule* voiceRamp = rig.VoiceRamp(1);
        ASSERT_NE(voiceRamp, nullptr);
        const auto runTo = [&](int64_t until) { rig.RunTo(until, hostBlock); };
        runTo(128);
        g.top->InsertEvent(new DspEvent(128, UET_SUSPEND, 0, 0, 1));
        runTo(320);
        // The voice is free at once; its running module stops at the end of the next internal block,
        // having counted every sample up to it.
        ASSERT_EQ(g.top->voices[1]->state, Voice::kFree);
        EXPECT_FALSE(voiceRamp->IsInRunList());
        EXPECT_EQ(voiceRamp->clock, 256);
        const float held = voiceRamp->level;
        EXPECT_EQ(held, 256.0f);
        voiceRamp->starts.clear();

        player->PlayAt(kNote, 1);
        runTo(512);
        // The host blocks from 320 on; the one holding the note may begin before the internal block.
        const int64_t hostBlockStart = 320 + (kNote - 320) / hostBlock * hostBlock;
        const auto subBlockStart = static_cast<int32_t>(std::max<int64_t>(hostBlockStart, 384) - 384);
        ASSERT_FALSE(voiceRamp->starts.empty());
        EXPECT_EQ(voiceRamp->starts.front(), (std::pair<int64_t, int32_t>{kNote, kNote - 384}));
        for (int32_t i = subBlockStart; i < kNote - 384; ++i)
            EXPECT_EQ(voiceRamp->out[i], held) << "position " << i;
        EXPECT_EQ(voiceRamp->out[kNote - 384], held + 1.0f);
        EXPECT_EQ(voiceRamp->out[127], held + static_cast<float>(512 - kNote));
    }
}

// A note just after the frame where the free voice stops (256) may reach the voice before its module
// has carried out the stop, when the host's block holds both: the module still stops there and starts
// again at the note, as it does when the host cuts between them, so its state at the note is the same.
TEST(VoiceList, NoteRightAfterAPendingSuspensionStartsTheVoiceAsIfItHadStopped)
{
    constexpr int64_t kNote = 258;
    for (const int32_t hostBlock : {128, 50, 7, 1})
    {
        SCOPED_TRACE(hostBlock);
        RampVoices rig;
        ASSERT_EQ(rig.g.engine.BlockSize(), 128);
        ContainerGraph& g = rig.g;
        NotePlayerModule* player = rig.player;
        RampModule* voiceRamp = rig.VoiceRamp(1);
        ASSERT_NE(voiceRamp, nullptr);
        const auto runTo = [&](int64_t until) { rig.RunTo(until, hostBlock); };
        runTo(128);
        g.top->InsertEvent(new DspEvent(128, UET_SUSPEND, 0, 0, 1));
        player->PlayAt(kNote, 1);
        runTo(384);
        // Counted up to 256, held for two frames, counting again from the note.
        ASSERT_FALSE(voiceRamp->starts.empty());
        const auto firstAfterStop =
            std::find_if(voiceRamp->starts.begin(), voiceRamp->starts.end(),
                         [](const std::pair<int64_t, int32_t>& s) { return s.first >= 256; });
        ASSERT_NE(firstAfterStop, voiceRamp->starts.end());
        EXPECT_EQ(*firstAfterStop, (std::pair<int64_t, int32_t>{kNote, kNote - 256}));
        EXPECT_EQ(voiceRamp->out[kNote - 256], 257.0f);
        EXPECT_EQ(voiceRamp->out[127], 256.0f + static_cast<float>(384 - kNote));
    }
}

// A voice that has not played since it opened is parked by its monitor at the end of a block: it is free
// at once, its module stops at the boundary (at once when it has run up to it, else when it gets
// there) and runs again only from its first note, so nothing that moved while it waited is part of the
// state that note starts from. A voice that has played is left to its monitor's usual stages.
TEST(VoiceList, AnUnplayedVoiceParksAtABlockBoundaryUntilItsFirstNote)
{
    constexpr int64_t kNote = 600;
    for (const int64_t boundary : {128, 256})
    {
        SCOPED_TRACE(boundary);
        RampVoices rig;
        ASSERT_EQ(rig.g.engine.BlockSize(), 128);
        rig.RunTo(128, 128);
        Voice* voice = rig.g.top->voices[1];
        RampModule* voiceRamp = rig.VoiceRamp(1);
        ASSERT_NE(voiceRamp, nullptr);
        ASSERT_TRUE(voice->IsUnplayed());
        EXPECT_TRUE(voice->ParkUnplayed(boundary));
        EXPECT_EQ(voice->state, Voice::kFree);
        rig.RunTo(512, 128);
        EXPECT_FALSE(voiceRamp->IsInRunList());
        EXPECT_EQ(voiceRamp->level, static_cast<float>(boundary)) << "it counted up to the boundary only";

        rig.player->PlayAt(kNote, 1);
        rig.RunTo(768, 128);
        EXPECT_EQ(voiceRamp->level, static_cast<float>(boundary + 768 - kNote));
        EXPECT_FALSE(voice->IsUnplayed());
        EXPECT_FALSE(voice->ParkUnplayed(768)) << "it has played";
        EXPECT_EQ(voice->state, Voice::kActive);
        EXPECT_TRUE(voiceRamp->IsInRunList());
    }
}

// Sanitizer builds give every event record its own allocation so the sanitizer sees its life.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kEventRecordsRecycled = false;
#else
constexpr bool kEventRecordsRecycled = true;
#endif

// Notes wake suspended voices in the middle of sub-blocks, the voices are released and suspended
// again, round after round: once warm, none of it allocates.
TEST(VoiceList, WakingSuspendedVoicesMidBlockAllocatesNothingOnceWarm)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    RampVoices rig;
    ContainerGraph& g = rig.g;
    NotePlayerModule* player = rig.player;
    for (Voice* v : g.top->voices)
    {
        for (ug_base* m : v->modules)
        {
            if (auto* r = dynamic_cast<RampModule*>(m))
                r->starts.reserve(1 << 14);
            if (auto* s = dynamic_cast<TestNoteSourceModule*>(m))
                s->heard.reserve(1 << 10);
        }
    }

    // One round: a note on voice 1 at an odd frame of the block, its release, its suspension.
    const auto round = [&](int32_t n)
    {
        // This thread plays the audio thread: the records it makes come from the engine's pool too.
        DspEventPool::Scope events(g.engine.EventPool());
        const int64_t now = g.engine.SampleClock();
        player->PlayAt(now + 17 + n % 50, 1);
        g.Run(96);
        g.top->NoteOff(g.engine.SampleClock() + 3, 60);
        g.Run(96);
        g.top->InsertEvent(new DspEvent(g.engine.SampleClock() + 5, UET_SUSPEND, 0, 0, 1));
        g.Run(96);
        ASSERT_EQ(g.top->voices[1]->state, Voice::kFree);
    };
    for (int32_t n = 0; n < 4; ++n)
        round(n);
    AllocationScope scope;
    for (int32_t n = 0; n < 64; ++n)
        round(n);
    if (kEventRecordsRecycled)
    {
        EXPECT_EQ(scope.Count(), 0);
    }
}

namespace
{
// A ramp whose clones across voices may run as one bank; each clone notes the banks it ran in
// (clock, members) and otherwise does exactly what its own routine does.
class BankedRampModule : public RampModule
{
public:
    BankedRampModule() { laneBank = &kBank; }
    ug_base* CreateInstance() override { return new BankedRampModule; }
    void Nothing() {}

    static bool Qualifies(const ug_base& clone, int32_t /*sampleCount*/)
    {
        return clone.IsProcess(static_cast<ProcessRoutine>(&RampModule::Ramp));
    }
    static void Step(ug_base* const* clones, int32_t count, int32_t offset, int32_t sampleCount,
                     int32_t /*voiceLanes*/)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            auto* ramp = static_cast<BankedRampModule*>(clones[i]);
            ramp->banks.push_back({ramp->clock, count});
            ramp->Ramp(offset, sampleCount);
        }
    }
    static constexpr LaneBank kBank{&BankedRampModule::Qualifies, &BankedRampModule::Step};

    std::vector<std::pair<int64_t, int32_t>> banks;
};

// Plays its own key on a chosen voice from inside the engine's pass.
class KeyPlayerModule : public TestAudioModule
{
public:
    KeyPlayerModule() { flags |= kFlagSortAhead; }
    ug_base* CreateInstance() override { return new KeyPlayerModule; }
    void PlayAt(int64_t time, int32_t voice)
    {
        voiceIndex = voice;
        ScheduleCallback(time, &KeyPlayerModule::Play);
    }
    void Play()
    {
        static_cast<ug_container*>(parentContainer)->NoteOn(clock, 60 + voiceIndex, 100, kSoft, voiceIndex);
    }
    int32_t voiceIndex = 0;
};

// Four voices of a banked ramp, each with a player for its own key.
class BankedRampPatch
{
public:
    explicit BankedRampPatch(int32_t lanes)
    {
        g.Register(L"Test Banked Ramp", &MakeTestModule<BankedRampModule>);
        g.Register(L"Test Key Player", &MakeTestModule<KeyPlayerModule>);
        auto* source = g.Add<TestNoteSourceModule>(ContainerGraph::kNoteSource);
        auto* ramp = g.Add<BankedRampModule>(L"Test Banked Ramp");
        auto* out = g.Add<TestOutputModule>(ContainerGraph::kOutput);
        for (int32_t v = 0; v < 4; ++v)
            players.push_back(g.Add<KeyPlayerModule>(L"Test Key Player"));
        ConnectPins(source->pins[Pin::kOut], ramp->pins[Pin::kIn]);
        ConnectPins(ramp->pins[Pin::kOut], out->pins[0]);
        g.top->SetPolyphony(4);
        g.top->SetReserveVoices(0);
        g.top->FinishGraph();
        for (int32_t v = 0; v < 4; ++v)
        {
            for (ug_base* m : g.top->voices[v]->modules)
            {
                if (auto* r = dynamic_cast<BankedRampModule*>(m))
                    ramps.push_back(r);
            }
        }
        g.Run(0);
        g.engine.voiceLanes = lanes;
    }

    ContainerGraph g;
    std::vector<KeyPlayerModule*> players;
    std::vector<BankedRampModule*> ramps;
};
} // namespace

// Ramps run as one bank for a sub-block only with the clones that are awake, at the bank's clock and
// have nothing due inside it: a voice with an event due runs alone, split at the event, and joins the
// bank again at the next sub-block. Each clone runs over the same spans either way.
TEST(VoiceList, ClonesRunAsOneBankOnlyWhenAwakeAtOneClockWithNothingDue)
{
    const auto play = [](int32_t lanes)
    {
        auto p = std::make_unique<BankedRampPatch>(lanes);
        if (p->ramps.size() != 4)
            return p;
        for (int32_t v = 0; v < 4; ++v)
            p->players[v]->PlayAt(0, v);
        p->g.Run(64);
        p->g.Run(64);
        p->ramps[1]->ScheduleCallback(150, &BankedRampModule::Nothing);
        for (int32_t b = 0; b < 3; ++b)
            p->g.Run(64);
        return p;
    };
    const auto alone = play(IKvAudioMaster::kLanesOff);
    const auto banked = play(IKvAudioMaster::kLanesWidest);
    ASSERT_EQ(banked->ramps.size(), 4u);
    for (int32_t v = 0; v < 4; ++v)
    {
        SCOPED_TRACE(v);
        EXPECT_TRUE(alone->ramps[v]->banks.empty());
        EXPECT_EQ(banked->ramps[v]->starts, alone->ramps[v]->starts);
        EXPECT_EQ(banked->ramps[v]->level, alone->ramps[v]->level);
        EXPECT_GT(banked->ramps[v]->level, 0.0f);
    }
    using Banks = std::vector<std::pair<int64_t, int32_t>>;
    const auto banksFrom = [&](int32_t v)
    {
        Banks from64;
        for (const auto& b : banked->ramps[v]->banks)
        {
            if (b.first >= 64)
                from64.push_back(b);
        }
        return from64;
    };
    // Voice 1 has its callback due inside the sub-block from 128: it runs alone there.
    EXPECT_EQ(banksFrom(0), (Banks{{64, 4}, {128, 3}, {192, 4}, {256, 4}}));
    EXPECT_EQ(banksFrom(1), (Banks{{64, 4}, {192, 4}, {256, 4}}));
    EXPECT_EQ(banksFrom(2), (Banks{{64, 4}, {128, 3}, {192, 4}, {256, 4}}));
    EXPECT_EQ(banksFrom(3), (Banks{{64, 4}, {128, 3}, {192, 4}, {256, 4}}));
}

// The banked path in the steady state: three voices held in one bank while a fourth is woken mid-block,
// released and suspended round after round; once warm, nothing allocates.
TEST(VoiceList, BankedClonesAllocateNothingOnceWarm)
{
    ASSERT_TRUE(AllocationScope::IsCounting());
    BankedRampPatch p(IKvAudioMaster::kLanesWidest);
    ASSERT_EQ(p.ramps.size(), 4u);
    for (BankedRampModule* r : p.ramps)
    {
        r->starts.reserve(1 << 14);
        r->banks.reserve(1 << 14);
    }
    for (ug_base* m : p.g.Modules())
    {
        if (auto* s = dynamic_cast<TestNoteSourceModule*>(m))
            s->heard.reserve(1 << 10);
    }
    for (int32_t v = 0; v < 3; ++v)
        p.players[v]->PlayAt(0, v);
    const auto round = [&](int32_t n)
    {
        // This thread plays the audio thread: the records it makes come from the engine's pool too.
        DspEventPool::Scope events(p.g.engine.EventPool());
        const int64_t now = p.g.engine.SampleClock();
        p.players[3]->PlayAt(now + 17 + n % 50, 3);
        p.g.Run(96);
        p.g.top->NoteOff(p.g.engine.SampleClock() + 3, 63);
        p.g.Run(96);
        p.g.top->InsertEvent(new DspEvent(p.g.engine.SampleClock() + 5, UET_SUSPEND, 0, 0, 3));
        p.g.Run(96);
        ASSERT_EQ(p.g.top->voices[3]->state, Voice::kFree);
    };
    for (int32_t n = 0; n < 4; ++n)
        round(n);
    const size_t banksBefore = p.ramps[0]->banks.size();
    AllocationScope scope;
    for (int32_t n = 0; n < 64; ++n)
        round(n);
    EXPECT_GT(p.ramps[0]->banks.size(), banksBefore + 64);
    if (kEventRecordsRecycled)
    {
        EXPECT_EQ(scope.Count(), 0);
    }
}

// A bank is gathered from the clones that run: voices released and suspended out of the middle of the
// chain are left out, the others still bank together, voices that come back in another order join them
// again, and a voice that leaves after that takes no other voice's place with it.
TEST(VoiceList, BankFollowsVoicesThatLeaveAndComeBack)
{
    BankedRampPatch p(IKvAudioMaster::kLanesWidest);
    ASSERT_EQ(p.ramps.size(), 4u);
    const auto leave = [&](std::initializer_list<int32_t> voices)
    {
        for (const int32_t v : voices)
            p.g.top->NoteOff(p.g.engine.SampleClock() + 3, 60 + v);
        p.g.Run(64);
        for (const int32_t v : voices)
            p.g.top->InsertEvent(new DspEvent(p.g.engine.SampleClock() + 5, UET_SUSPEND, 0, 0, v));
        p.g.Run(128);
        for (const int32_t v : voices)
            ASSERT_EQ(p.g.top->voices[v]->state, Voice::kFree);
    };
    const auto come = [&](std::initializer_list<int32_t> voices)
    {
        int64_t at = p.g.engine.SampleClock() + 3;
        for (const int32_t v : voices)
            p.players[v]->PlayAt(at += 6, v);
        p.g.Run(64);
    };
    // The size of the bank each voice ran in over the next block; 0 for one that ran in none.
    const auto banksOfNextBlock = [&]
    {
        const int64_t clock = p.g.engine.SampleClock();
        p.g.Run(64);
        std::vector<int32_t> sizes;
        for (const BankedRampModule* r : p.ramps)
            sizes.push_back(!r->banks.empty() && r->banks.back().first == clock ? r->banks.back().second : 0);
        return sizes;
    };

    come({0, 1, 2, 3});
    EXPECT_EQ(banksOfNextBlock(), (std::vector<int32_t>{4, 4, 4, 4}));
    leave({0, 2});
    EXPECT_EQ(banksOfNextBlock(), (std::vector<int32_t>{0, 2, 0, 2}));
    come({2, 0});
    EXPECT_EQ(banksOfNextBlock(), (std::vector<int32_t>{4, 4, 4, 4}));
    leave({3});
    EXPECT_EQ(banksOfNextBlock(), (std::vector<int32_t>{3, 3, 3, 0}));
}
