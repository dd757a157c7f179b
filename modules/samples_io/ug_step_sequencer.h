#pragma once

#include "core/SnapshotExchange.h"
#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class UPlug;

// One timed message of a bar: ticks since the previous event, and the message packed as
// status | data1 << 8 | data2 << 16 (channel 0).
struct MidiEvent
{
    int32_t delta = 0;
    int32_t reserved = 0;
    int32_t message = 0;
};
static_assert(sizeof(MidiEvent) == 12);

// One pattern rendered as timed events, and its length in ticks.
struct MidiBar
{
    static constexpr int32_t kNoPattern = -99;
    std::vector<MidiEvent> events;
    int64_t length = 6;
    int32_t pattern = kNoPattern;

    void Clear()
    {
        events.clear();
        length = 6;
    }
    // Appends an event at an absolute tick (not before the last one appended).
    void AddAt(int64_t tick, int64_t& lastTick, int32_t status, int32_t data1, int32_t data2);
};

// What the document hands the audio side, published whole from the GUI thread: the play mode, the
// pattern chain, the current pattern and every pattern already rendered into events.
struct StepSequencerSnapshot
{
    static constexpr int32_t kChainLength = 100;
    static constexpr int32_t kPatternCount = 32;
    uint8_t playMode = 0; // 1: play the chain
    std::array<int32_t, kChainLength> chain{};
    int32_t currentPattern = -1;
    std::array<MidiBar, kPatternCount> patterns;
};

// Shared by a sequencer document and the audio module it made; either may go first.
struct StepSequencerFeed
{
    PublishedSnapshot<StepSequencerSnapshot> snapshot;
    // GUI thread writes, audio thread reads.
    std::atomic<bool> reload{false};
    std::atomic<float> tempo{0.0f}; // 0: none set yet
    // Audio thread writes, GUI thread reads for its display.
    std::atomic<int32_t> chainPosition{0};
    std::atomic<int32_t> tick{0};
    std::atomic<int32_t> beatIndicator{0};
};

// "Step Sequencer" and "Drum Sequencer": plays the document's patterns one bar at a time at 24 ticks per
// beat, from its own tempo clock or from MIDI clock, and sends the notes (transposed by the last key
// received) and MIDI clock, start, continue and stop on "MIDI Out".
class ug_step_sequencer : public ug_base
{
public:
    enum Pin
    {
        kChannel,
        kMidiIn,
        kIgnoreProgramChange,
        kMidiOut,
        kClockSync,
        kPinCount,
    };

    static constexpr int32_t kTicksPerBeat = 24;
    static constexpr int32_t kNoNote = 9999;
    static constexpr size_t kBarCapacity = 32 * 16 * 2 + 64;

    static const LibraryModuleRecord kStepRegistration;
    static const LibraryModuleRecord kDrumRegistration;

    ug_step_sequencer();

    ug_base* CreateInstance() override { return new ug_step_sequencer; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void HandleEvent(DspEvent* event) override;

    void SetFeed(std::shared_ptr<StepSequencerFeed> shared) { feed = std::move(shared); }
    // BPM held to 1 ... 300 (a non-number becomes 1).
    void SetTempo(float bpm);
    static float ClampTempo(float bpm);
    float SamplesPerTick() const { return samplesPerTick; }

    // With the internal clock: sends MIDI Start and plays the first tick.
    void Begin();
    void Tick();
    void NextBar();
    void AllNotesOff();
    void Restart();
    void OnMidi(int32_t message);

    // Pins.
    int16_t channel = -1;
    bool ignoreProgramChange = false;
    UPlug* midiOut = nullptr;
    int32_t clockSync = 0; // 0 internal, 1 MIDI In

    // Playback state.
    int32_t chainPosition = -1;
    int64_t tick = 0;
    bool chainEnded = false;
    bool running = false;
    int32_t keyTransposition = 0;
    std::array<int32_t, 128> heldKeys{};

private:
    struct Reader
    {
        const MidiBar* bar = nullptr;
        size_t next = 0;
        int64_t waited = 0;
        bool IsIdle() const { return bar == nullptr || next >= bar->events.size(); }
    };

    void Send(int32_t status, int32_t data1, int32_t data2);
    void SendChannelMessage(int32_t message, int32_t ch);
    void PlayDue(Reader& reader, int32_t ch);
    void FillBar(int32_t pattern, MidiBar& bar);
    void TakeTempo();

    std::shared_ptr<StepSequencerFeed> feed;
    const StepSequencerSnapshot* current = nullptr;
    std::array<MidiBar, 2> bars;
    std::array<Reader, 2> readers;
    int32_t currentBar = 0;
    int32_t currentReader = 0;
    bool reload = false;
    float samplesPerTick = 918.75f;
    float tickFraction = 0.0f;
    float appliedTempo = 0.0f;
    int32_t beatIndicator = 0;
};
