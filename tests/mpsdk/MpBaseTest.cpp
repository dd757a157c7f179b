/*
 * Drives an audio module by hand through its base class and checks what it does with events, sleep
 * and interface requests. PinEvent and Chain build the event list and Process works through it,
 * while the module under test logs its runs and callbacks and the fake host stores outputs and
 * counts sleep requests. These records keep growing from call to call, so a test clears the runs
 * or the log before it checks a later call on its own. The module is given the host's address when
 * it is built and calls it later, so it has to be released while the host is still alive.
 */
#include "mpsdk/MpBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace gmpi;

namespace
{
// The host's audio face, recording what the module asks of it.
class RecordingHost final : public IMpHost
{
public:
    // One output call as the host received it. For a streaming change, bytes holds a single byte
    // with the flag.
    struct Sent
    {
        int32_t time;
        int32_t pin;
        std::vector<uint8_t> bytes;
    };

    // Hands out the object without counting a reference, because AddRef and Release do nothing
    // here: the host belongs to the fixture or to the test's stack, and no release may destroy it.
    int32_t QueryInterface(const InterfaceId* iid, void** out) override
    {
        if (*iid == kIidHost || *iid == kIidUnknown)
        {
            *out = this;
            return kResultOk;
        }
        *out = nullptr;
        return kResultNoInterface;
    }
    int32_t AddRef() override { return 0; }
    int32_t Release() override { return 0; }
    int32_t SetOutputValue(int32_t time, int32_t pinId, int32_t size, const void* value) override
    {
        // The bytes are copied because the record is read after Process has returned, when the
        // caller's buffer may be gone.
        const auto* bytes = static_cast<const uint8_t*>(value);
        values.push_back({time, pinId, std::vector<uint8_t>(bytes, bytes + size)});
        return kResultOk;
    }
    int32_t SetOutputStreaming(int32_t time, int32_t pinId, int32_t streaming) override
    {
        streams.push_back({time, pinId, {uint8_t(streaming)}});
        return kResultOk;
    }
    int32_t Sleep() override
    {
        ++sleeps;
        return kResultOk;
    }
    int32_t SendGuiMessage(int32_t, int32_t, const void*) override { return kResultOk; }
    int32_t GetBlockSize(int32_t* value) override
    {
        *value = blockSize;
        return kResultOk;
    }
    int32_t GetSampleRate(float* value) override
    {
        *value = 44100.0f;
        return kResultOk;
    }
    int32_t GetHandle(int32_t* value) override
    {
        *value = 1;
        return kResultOk;
    }
    int32_t GetHostName(int32_t, MpChar*) override { return kResultOk; }
    int32_t GetHostVersion(int32_t*) override { return kResultOk; }
    int32_t GetHostInfoText(int32_t, MpChar*) override { return kResultOk; }
    int32_t GetZero(int32_t*) override { return kResultOk; }
    int32_t IsPolyphonic(int32_t*) override { return kResultOk; }
    int32_t CreateCloneIterator(void**) override { return kResultFail; }
    int32_t GetSharedTable(const MpChar*, void**, float, int32_t, int32_t*) override { return kResultFail; }
    int32_t FindFile(const MpChar*, int32_t, MpChar*) override { return kResultFail; }
    int32_t OpenDataFile(const MpChar*, IProtectedFile**) override { return kResultFail; }

    std::vector<Sent> values;
    std::vector<Sent> streams;
    int32_t sleeps = 0;
    // The sleep test counts on this being shorter than the 32 samples of a call, so that a
    // countdown of one block ends halfway through.
    int32_t blockSize = 16;
};

// A module with an audio in, a float in, an audio out and a MIDI in; it records what the base asks it.
class Recorder final : public MpBase
{
public:
    // The ids given here are the ones events name in parm1 and the host sees in output calls. Gain
    // alone gets a handler, and the cast is needed because OnGain is a member of Recorder, not of
    // the class that EventHandler names.
    explicit Recorder(IMpUnknown* host) : MpBase(host)
    {
        InitializePin(0, in);
        InitializePin(1, gain, static_cast<MpPinBase::EventHandler>(&Recorder::OnGain));
        InitializePin(2, out);
        InitializePin(3, midi);
        InitializePin(4, level);
        SetSubProcess(&Recorder::Run);
    }
    // Notes every stretch of samples it is asked to process, so a call that was split shows up as
    // several entries.
    void Run(int32_t offset, int32_t count) { runs.emplace_back(offset, count); }
    // Logs the value as it stands when the handler runs, not the one its event carried. That is
    // how a test can tell that a later event of the same time has already been applied.
    void OnGain(const ModuleEvent*)
    {
        log.push_back("gain " + std::to_string(BlockPosition()) + " " + Text());
    }
    void OnSetPins() override { log.push_back("set pins " + Text()); }
    void OnMidiMessage(int32_t pin, const unsigned char* bytes, int32_t size) override
    {
        log.push_back("midi " + std::to_string(pin) + " " +
                      std::string(reinterpret_cast<const char*>(bytes), size));
    }
    // Cuts the value to a whole number to keep the log free of decimals, so gains in these tests
    // should be whole too.
    std::string Text() const { return std::to_string(int(gain.GetValue())); }

    AudioInPin in;
    FloatInPin gain;
    AudioOutPin out;
    MidiInPin midi;
    FloatOutPin level;
    std::vector<std::pair<int32_t, int32_t>> runs;
    std::vector<std::string> log;
};

// Packs a float the way an inline pin value travels: parm2 is the size in bytes and the float's
// bits are copied to parm3. The other fields start at zero, so next is null until Chain sets it.
ModuleEvent PinEvent(int32_t time, int32_t type, int32_t pin, float value = 0.0f)
{
    ModuleEvent e{};
    e.time = time;
    e.eventType = type;
    e.parm1 = pin;
    e.parm2 = 4;
    std::memcpy(&e.parm3, &value, 4);
    return e;
}

// Links the events into the chain the host hands over.
const ModuleEvent* Chain(std::vector<ModuleEvent>& events)
{
    // The links point into the vector itself, so it must not grow or be destroyed until Process is
    // done with the chain.
    for (size_t i = 0; i < events.size(); ++i)
    {
        events[i].next = i + 1 < events.size() ? &events[i + 1] : nullptr;
    }
    return events.empty() ? nullptr : events.data();
}

class MpBaseProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The count is 0 after construction, so AddRef makes the fixture the owner and the Release
        // in TearDown destroys the module before the host member goes. Sleep is switched off so
        // that the module runs without a streaming input or a countdown.
        module = new Recorder(&host);
        module->AddRef();
        module->SetSleep(false);
    }
    void TearDown() override { module->Release(); }

    RecordingHost host;
    Recorder* module = nullptr;
};
} // namespace

TEST_F(MpBaseProcess, TheCallIsSplitAtEventTimesAndValuesOfOneTimeLandBeforeAnyHandler)
{
    std::vector<ModuleEvent> events = {PinEvent(0, UET_GRAPH_START, 0),
                                       PinEvent(10, UET_EVENT_SETPIN, 1, 2.0f),
                                       PinEvent(10, UET_EVENT_SETPIN, 1, 3.0f)};
    module->Process(32, Chain(events));
    EXPECT_EQ(module->runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 10}, {10, 22}}))
        << "no zero-length run for the event at 0";
    // Both values for time 10 are stored before the handlers run, so the handler for the value 2
    // already reads 3. OnSetPins follows once for the pair, and the graph start at 0 adds no
    // entry.
    EXPECT_EQ(module->log, (std::vector<std::string>{"gain 10 3", "gain 10 3", "set pins 3"}));
    // Graph start: every output sends what it holds, at the events' position.
    ASSERT_EQ(host.streams.size(), 1u);
    EXPECT_EQ(host.streams[0].pin, 2);
    ASSERT_EQ(host.values.size(), 1u);
    EXPECT_EQ(host.values[0].pin, 4);
}

TEST_F(MpBaseProcess, MidiReachesTheModuleInlineOrByPointerAndEventsForUnknownPinsAreSkipped)
{
    // Six bytes without the closing zero, which is why the second event gives 6 as its size.
    char longMessage[] = "\xF0sysex";
    std::vector<ModuleEvent> events(4);
    // A message of 3 bytes travels inside the event from parm3 on, with no data pointer. The
    // longer one is passed by pointer, and parm2 is the length in both forms.
    events[0] = {3, UET_EVENT_MIDI, 3, 3, 0, 0, nullptr, nullptr};
    std::memcpy(&events[0].parm3, "abc", 3);
    events[1] = {3, UET_EVENT_MIDI, 3, 6, 0, 0, longMessage, nullptr};
    events[2] = PinEvent(5, UET_EVENT_SETPIN, 42, 9.0f);
    events[3] = PinEvent(6, UET_EVENT_MIDI, 42);
    module->Process(8, Chain(events));
    EXPECT_EQ(module->log, (std::vector<std::string>{"midi 3 abc", "midi 3 \xF0sysex"}))
        << "MIDI alone calls no OnSetPins; unknown pins change nothing";
    // The events for pin 42 still split the call at 5 and 6, though they have no other effect: 3,
    // 2, 1 and 2 samples add up to the 8 asked for.
    EXPECT_EQ(module->runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {3, 2}, {5, 1}, {6, 2}}));

    // Times outside the call count as its nearest edge: nothing runs outside the buffers.
    module->runs.clear();
    module->log.clear();
    // The event at -5 is taken at 0, so gain is 4 before the single run of 32 samples starts. The
    // one at 40 neither splits the call nor shows in its log.
    std::vector<ModuleEvent> careless = {PinEvent(-5, UET_EVENT_SETPIN, 1, 4.0f),
                                         PinEvent(40, UET_EVENT_SETPIN, 1, 6.0f)};
    module->Process(32, Chain(careless));
    EXPECT_EQ(module->runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 32}}));
    EXPECT_EQ(module->log, (std::vector<std::string>{"gain 0 4", "set pins 4"}));

    float samples[4] = {};
    EXPECT_EQ(module->SetPinBuffer(0, samples), kResultOk);
    EXPECT_EQ(module->SetPinBuffer(1, samples), kResultFail) << "a value pin takes no buffer";
    EXPECT_EQ(module->SetPinBuffer(9, samples), kResultFail);
}

TEST(MpBaseSleep, TheCountdownRunsTheModuleThenAsksToSleepUnlessAnEventFollows)
{
    RecordingHost host;
    // Sleep stays at its default here, unlike in the fixture, so the countdown and the streaming
    // pins decide whether the module runs.
    auto* module = new Recorder(&host);
    module->AddRef();

    // Nothing streams and the countdown starts at 0: the first call sleeps at once.
    module->Process(32, nullptr);
    EXPECT_TRUE(module->runs.empty());
    EXPECT_EQ(host.sleeps, 1);

    // A static output lets it run one block (16) before it sleeps; the rest is left unprocessed.
    module->out.SetStreaming(false);
    EXPECT_EQ(module->SleepCountdown(), 16);
    module->runs.clear();
    module->Process(32, nullptr);
    EXPECT_EQ(module->runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 16}}));
    EXPECT_EQ(host.sleeps, 2);

    // A countdown that runs out before an event runs on up to it, and after it.
    module->ResetSleepCounter();
    module->runs.clear();
    std::vector<ModuleEvent> events = {PinEvent(24, UET_EVENT_SETPIN, 1, 5.0f)};
    module->Process(32, Chain(events));
    // The countdown is spent after 16 samples, but the event at 24 keeps the module going for 8
    // more. The samples from 24 to 32 are not run.
    EXPECT_EQ(module->runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 16}, {16, 8}}));
    EXPECT_EQ(host.sleeps, 3) << "after the event the countdown is out: it sleeps";

    // A streaming input keeps it awake; when it stops, the module sleeps again.
    module->runs.clear();
    events = {PinEvent(0, UET_EVENT_STREAMING_START, 0)};
    module->Process(32, Chain(events));
    module->Process(32, nullptr);
    // The runs are not cleared between the two calls, so the second entry shows that the input
    // still counts as streaming in a later call without events.
    EXPECT_EQ(module->runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 32}, {0, 32}}));
    EXPECT_EQ(host.sleeps, 3);
    events = {PinEvent(0, UET_EVENT_STREAMING_STOP, 0)};
    module->runs.clear();
    module->Process(32, Chain(events));
    EXPECT_TRUE(module->runs.empty());
    EXPECT_EQ(host.sleeps, 4);

    // Sleep allowed always: streaming no longer keeps it awake; never: it always runs.
    events = {PinEvent(0, UET_EVENT_STREAMING_START, 0)};
    // A call of one sample is enough to mark the input as streaming before the sleep mode is
    // changed.
    module->Process(1, Chain(events));
    module->SetSleep(true);
    module->runs.clear();
    module->Process(32, nullptr);
    EXPECT_TRUE(module->runs.empty());
    EXPECT_EQ(host.sleeps, 5);
    module->SetSleep(false);
    module->Process(32, nullptr);
    EXPECT_EQ(module->runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 32}}));
    EXPECT_EQ(host.sleeps, 5);
    module->Release();
}

TEST(MpBaseInterfaces, OnlyItsOwnIdsAreAnsweredAndTheLastReleaseDestroys)
{
    RecordingHost host;
    auto* module = new Recorder(&host);
    // Starts as a bogus non-null pointer, so that the null checked below must have been written by
    // the refused request.
    void* face = reinterpret_cast<void*>(1);
    EXPECT_EQ(module->QueryInterface(&kIidUserInterface, &face), kResultNoInterface);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(module->QueryInterface(&kIidUnknown, &face), kResultOk);
    EXPECT_EQ(face, static_cast<IMpPlugin*>(module));
    EXPECT_EQ(module->QueryInterface(&kIidPlugin, &face), kResultOk);
    // The two granted requests took one reference each and the refused one took none, so the count
    // goes from 2 to 1 and then to 0.
    EXPECT_EQ(module->Release(), 1);
    EXPECT_EQ(module->Release(), 0);
}
