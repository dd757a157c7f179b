/*
 * Plays patterns as MIDI, driven by ticks that either schedule themselves from the tempo or follow
 * incoming MIDI clock. Each Tick sends a clock message, lets both readers play what is due and, at
 * the end of the bar, calls NextBar, which picks a pattern and makes sure one of two bars holds a
 * copy of it. Two readers and two bars let events that outlast their bar finish while the next one
 * starts. OpenModule must reserve the bars before the first NextBar, because copying stops at
 * their capacity.
 */
#include "modules/samples_io/ug_step_sequencer.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L"Used to Sync tempo to an external MIDI clock source."},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Prevents this responding to patch changes from 'Patch Select' module"},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0,
     L"Connect this to a Synth.  Also outputs MIDI time sync info."},
    {L"Clock Sync", kPinInput, DT_ENUM, L"0", L"Internal,MIDI In", kPinFlagIsMinimised,
     L"Synchronise Timing to MIDI Input, or Self-Generate Timing"},
};
static_assert(std::size(kPins) == ug_step_sequencer::kPinCount);

constexpr int32_t kMidiClock = 0xF8;
constexpr int32_t kMidiStart = 0xFA;
constexpr int32_t kMidiContinue = 0xFB;
constexpr int32_t kMidiStop = 0xFC;
constexpr int64_t kTicksPerIndicatorBeat = 48;
} // namespace

const LibraryModuleRecord ug_step_sequencer::kStepRegistration = {
    L"Step Sequencer", 444, StringId::kShared, &ModuleFrame::Factory<ug_step_sequencer>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};
const LibraryModuleRecord ug_step_sequencer::kDrumRegistration = {
    L"Drum Sequencer", 446, StringId::kShared, &ModuleFrame::Factory<ug_step_sequencer>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

// Stores the distance from the previous event, then moves lastTick on for the next call: with
// lastTick 12, an event at 18 gets delta 6. A negative delta would stall PlayDue, which counts up
// from 0 until it meets the delta.
void MidiBar::AddAt(int64_t at, int64_t& lastTick, int32_t status, int32_t data1, int32_t data2)
{
    MidiEvent event;
    event.delta = int32_t(at - lastTick);
    event.message = (status & 0xFF) | (data1 & 0xFF) << 8 | (data2 & 0xFF) << 16;
    events.push_back(event);
    lastTick = at;
}

ug_step_sequencer::ug_step_sequencer()
{
    // Zero is a valid transposition, so a key that is not sounding needs a value outside the range
    // -60 to 67.
    heldKeys.fill(kNoNote);
}

void ug_step_sequencer::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {ValueMember(kChannel, &channel), ValueMember(kIgnoreProgramChange, &ignoreProgramChange),
              ValueMember(kMidiOut, &midiOut), ValueMember(kClockSync, &clockSync)});
}

float ug_step_sequencer::ClampTempo(float bpm)
{
    // Negated so that a NaN, which fails the comparison, also ends up at 1.
    if (!(bpm > 1.0f))
    {
        return 1.0f;
    }
    return bpm < 300.0f ? bpm : 300.0f;
}

void ug_step_sequencer::SetTempo(float bpm)
{
    appliedTempo = ClampTempo(bpm);
    // At 120 BPM there are 2 * 24 = 48 ticks a second, so 44100 Hz gives 918.75 samples per tick.
    samplesPerTick = SampleRate() / (appliedTempo / 60.0f * float(kTicksPerBeat));
}

void ug_step_sequencer::TakeTempo()
{
    if (!feed)
    {
        return;
    }
    const float tempo = feed->tempo.load(std::memory_order_relaxed);
    if (tempo != 0.0f && tempo != appliedTempo)
    {
        SetTempo(tempo);
    }
}

void ug_step_sequencer::OpenModule()
{
    SetProcess(&ug_base::SleepProcess);
    ug_base::OpenModule();
    // Room for the largest pattern, so that filling a bar never allocates while playing.
    for (MidiBar& bar : bars)
    {
        bar.events.reserve(kBarCapacity);
    }
    // 48 ticks a second is 120 BPM, the rate until the document sets a tempo.
    samplesPerTick = SampleRate() / 48.0f;
    TakeTempo();
    currentBar = 0;
    // The first NextBar moves on to entry 0: playback starts at the head of the chain.
    chainPosition = -1;
    running = false;
    NextBar();
    // Decided at time 0, once the pins' values for that time have arrived.
    ScheduleCallback(0, &ug_step_sequencer::Begin);
}

void ug_step_sequencer::Begin()
{
    // With MIDI In sync nothing starts here; OnMidi calls Tick for each clock received while
    // running.
    if (clockSync == 0)
    {
        Send(kMidiStart, 0, 0);
        Tick();
    }
}

// Copies the pattern, so a reader still finishing this bar does not depend on a snapshot that a
// later Acquire may replace. Without a snapshot or with a pattern out of range the bar stays empty
// and 6 ticks long, so NextBar looks again a quarter of a beat later.
void ug_step_sequencer::FillBar(int32_t pattern, MidiBar& bar)
{
    bar.Clear();
    if (current == nullptr || pattern < 0 || pattern >= StepSequencerSnapshot::kPatternCount)
    {
        return;
    }
    const MidiBar& rendered = current->patterns[size_t(pattern)];
    // Within the reserved capacity: no allocation.
    const size_t count = std::min(rendered.events.size(), bar.events.capacity());
    bar.events.assign(rendered.events.begin(), rendered.events.begin() + std::ptrdiff_t(count));
    bar.length = rendered.length;
}

void ug_step_sequencer::NextBar()
{
    tick = 0;
    if (feed)
    {
        current = feed->snapshot.Acquire();
        if (feed->reload.exchange(false, std::memory_order_acq_rel))
        {
            reload = true;
        }
    }
    int32_t p = current ? current->currentPattern : -1;
    if (current != nullptr && current->playMode == 1 && !chainEnded)
    {
        ++chainPosition;
        if (chainPosition >= StepSequencerSnapshot::kChainLength)
        {
            // Past the last entry: nothing more is read from the chain; the current pattern plays.
            chainPosition = StepSequencerSnapshot::kChainLength - 1;
            chainEnded = true;
            reload = false;
        }
        else
        {
            // A negative entry ends the chain: this bar is empty and 6 ticks long, and from the
            // next bar on the current pattern plays.
            p = current->chain[size_t(chainPosition)];
            if (p < 0)
            {
                chainEnded = true;
                reload = false;
            }
        }
        if (feed)
        {
            feed->chainPosition.store(chainPosition, std::memory_order_relaxed);
        }
    }
    // The previous bar's reader may still hold events past the bar's end, such as late note-offs,
    // so the new bar goes to an idle reader where there is one.
    currentReader = readers[0].IsIdle() ? 0 : 1;
    // A new pattern goes into the other bar, since the old one may still be being read. If that
    // bar already holds the pattern it is reused: a chain alternating between two patterns copies
    // each of them once, until a reload.
    if (p != bars[size_t(currentBar)].pattern || reload)
    {
        currentBar ^= 1;
        MidiBar& bar = bars[size_t(currentBar)];
        if (bar.pattern != p || reload)
        {
            FillBar(p, bar);
            bar.pattern = p;
            reload = false;
        }
    }
    Reader& reader = readers[size_t(currentReader)];
    reader.bar = &bars[size_t(currentBar)];
    reader.next = 0;
    reader.waited = 0;
    tick = 0;
    RequestGuiRefresh();
}

void ug_step_sequencer::Send(int32_t status, int32_t data1, int32_t data2)
{
    const unsigned char bytes[3] = {uint8_t(status), uint8_t(data1), uint8_t(data2)};
    SendMidiFromPlug(&midiOut, clock, bytes, 3);
}

void ug_step_sequencer::SendChannelMessage(int32_t message, int32_t ch)
{
    int32_t status = message & 0xFF;
    int32_t data1 = (message >> 8) & 0xFF;
    const int32_t data2 = (message >> 16) & 0xFF;
    if ((status & 0xF0) != 0xF0)
    {
        status |= ch;
        const int32_t key = data1 & 0x7F;
        if ((status & 0xF0) == 0x80)
        {
            // The shift stored at the note-on is used, not the current one: key 60 sent as 72 is
            // released as 72 even if the transposition has changed since.
            const int32_t shift = heldKeys[size_t(key)] == kNoNote ? 0 : heldKeys[size_t(key)];
            data1 = std::clamp(key + shift, 0, 127);
            heldKeys[size_t(key)] = kNoNote;
        }
        else if ((status & 0xF0) == 0x90)
        {
            heldKeys[size_t(key)] = keyTransposition;
            data1 = std::clamp(key + keyTransposition, 0, 127);
        }
    }
    Send(status, data1, data2);
}

// Called once per tick for each reader. An event with delta 6 waits through six calls and goes out
// on the seventh; events with delta 0 behind it follow in the same call.
void ug_step_sequencer::PlayDue(Reader& reader, int32_t ch)
{
    while (!reader.IsIdle())
    {
        const MidiEvent& event = reader.bar->events[reader.next];
        if (reader.waited != event.delta)
        {
            ++reader.waited;
            return;
        }
        ++reader.next;
        reader.waited = 0;
        SendChannelMessage(event.message, ch);
    }
}

void ug_step_sequencer::Tick()
{
    Send(kMidiClock, 0, 0);
    const int32_t ch = channel < 0 ? 0 : (channel & 0x0F);
    PlayDue(readers[1], ch);
    PlayDue(readers[0], ch);

    // The indicator lights on ticks 0, 48, 96 and goes dark 12 ticks after each, keeping its value
    // in between.
    if (tick % kTicksPerIndicatorBeat == 0)
    {
        beatIndicator = 100;
        RequestGuiRefresh();
    }
    else if (tick % kTicksPerIndicatorBeat == 12)
    {
        beatIndicator = 0;
        RequestGuiRefresh();
    }
    if (feed)
    {
        feed->beatIndicator.store(beatIndicator, std::memory_order_relaxed);
        feed->tick.store(int32_t(tick), std::memory_order_relaxed);
    }
    ++tick;
    if (tick >= bars[size_t(currentBar)].length)
    {
        NextBar();
    }
    if (clockSync == 0)
    {
        TakeTempo();
        // The fraction is carried over so that rounding does not build up: 918.75 samples per tick
        // gives steps of 918, 919, 919 and 919, exactly 3675 over four ticks.
        const float d = samplesPerTick + tickFraction;
        const float whole = std::floor(d);
        tickFraction = d - whole;
        ScheduleCallback(clock + int64_t(whole), &ug_step_sequencer::Tick);
    }
}

void ug_step_sequencer::AllNotesOff()
{
    const int32_t ch = channel < 0 ? 0 : (channel & 0x0F);
    for (int32_t k = 0; k < 128; ++k)
    {
        if (heldKeys[size_t(k)] < kNoNote)
        {
            Send(0x80 | ch, std::clamp(k + heldKeys[size_t(k)], 0, 127), 0);
            heldKeys[size_t(k)] = kNoNote;
        }
    }
}

// Rewinds to the head of the bar now playing; the position in the chain stays.
void ug_step_sequencer::Restart()
{
    AllNotesOff();
    Reader& reader = readers[size_t(currentReader)];
    reader.next = 0;
    reader.waited = 0;
    tick = 0;
}

void ug_step_sequencer::OnMidi(int32_t message)
{
    const int32_t status = message & 0xFF;
    if ((status & 0xF0) == 0xF0)
    {
        if (clockSync != 1)
        {
            return;
        }
        switch (status)
        {
            case kMidiClock:
                if (running)
                {
                    Tick();
                }
                break;
            case kMidiStart:
                running = true;
                Restart();
                Send(kMidiStart, 0, 0);
                break;
            case kMidiContinue:
                running = true;
                Send(kMidiContinue, 0, 0);
                break;
            case kMidiStop:
                running = false;
                Send(kMidiStop, 0, 0);
                AllNotesOff();
                break;
            default:
                break;
        }
        return;
    }
    if ((status & 0xF0) == 0x90)
    {
        // Middle C (60) means no shift and 72 means an octave up. This applies to notes on any
        // channel and with either clock source, and affects only notes started afterwards.
        keyTransposition = ((message >> 8) & 0x7F) - 60;
    }
}

void ug_step_sequencer::HandleEvent(DspEvent* event)
{
    if (event->type == UET_EVENT_MIDI && event->PayloadLength() < 5)
    {
        const auto* bytes = static_cast<const unsigned char*>(event->Payload());
        const int32_t size = event->PayloadLength();
        int32_t message = 0;
        for (int32_t i = 0; i < size && bytes != nullptr; ++i)
        {
            // The first byte lands in the lowest bits, the same packing as MidiEvent: 0x90, 60,
            // 100 becomes 0x643C90.
            message |= int32_t(bytes[i]) << (8 * i);
        }
        OnMidi(message);
        return;
    }
    ug_base::HandleEvent(event);
}
