/*
 * Passes audio or MIDI from an input half to an output half that delivers it one block later, as a
 * feedback loop needs. Pair links the two halves and makes the input half's output pins stand for
 * those of the output half, and cloning renews that link between the clones. Audio is written
 * directly into the partner's buffer, while changes of streaming state and MIDI messages travel as
 * events dated one block ahead. Walks that spread flags and voice ids cross between the halves
 * through the partner pointers.
 */
#include "modules/midi_logic/ug_feedback_delay.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace
{
// The pin constants index this table, so the entries must keep their order; the assert below
// catches a wrong count but not two entries swapped.
const LibraryPin kInputPins[] = {
    {L"Audio In", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
    {L"Audio Out", kPinOutput, DT_AUDIO, L"5", L"", 0, L""},
    {L"Delay Time Out", kPinOutput, DT_AUDIO, L"5", L"", 0,
     L"The delay in milliseconds that this module adds to the signal (OUTPUT ONLY)."},
};
static_assert(std::size(kInputPins) == ug_feedback_delay::kPinCount);

// With the nameless first entry in place, the two outputs sit at indices 1 and 2, just as they do
// in kInputPins.
const LibraryPin kOutputPins[] = {
    {L"", kPinInput, DT_ENUM, L"0", L"", 0, L""},
    {L"Audio Out", kPinOutput, DT_AUDIO, L"5", L"", 0, L""},
    {L"Delay Time Out", kPinOutput, DT_AUDIO, L"5", L"", 0, L""},
};
static_assert(std::size(kOutputPins) == ug_feedback_delay_out::kPinCount);

const LibraryPin kMidiInputPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", 0, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L""},
};
static_assert(std::size(kMidiInputPins) == ug_feedback_delay_midi::kPinCount);

// The nameless entry again puts the output at the index it has in the input half's table, here 1.
const LibraryPin kMidiOutputPins[] = {
    {L"", kPinInput, DT_ENUM, L"0", L"", 0, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L""},
};
static_assert(std::size(kMidiOutputPins) == ug_feedback_delay_midi_out::kPinCount);

// The input half tells the output half of a new input streaming state with this event code (param1
// the state). The engine uses the same number for notes waiting to start, which it sends only to note
// sources and parameter setters, never to an output half.
constexpr int32_t kInputStateEvent = UET_START_PENDING_NOTE;

// An output pin of the input half stands for the partner's pin of the same index: wires drawn from it
// are made from the partner's pin instead.
void MakeProxy(ug_base& input, int32_t inputPin, ug_base& output, int32_t outputPin)
{
    // A half whose pin list is still too short gets no proxy, although Pair has set both partner
    // pointers by then. Pairing therefore has to come after the pins exist for the wires to be
    // redirected.
    if (inputPin >= static_cast<int32_t>(input.pins.size()) ||
        outputPin >= static_cast<int32_t>(output.pins.size()))
    {
        return;
    }
    UPlug* proxy = input.pins[inputPin];
    UPlug* target = output.pins[outputPin];
    proxy->SetPartner(target);
    proxy->SetRedirect(target);
}

// The clone of a half, paired with the clone of its partner when the partner was cloned for this voice
// already (whichever half is cloned second makes the pair).
template<class Half>
ug_base* CloneHalf(Half& half, CloneMap& cloneMap)
{
    using Partner = std::remove_pointer_t<decltype(half.partner)>;
    // The qualified call skips the virtual override, which would come back to this function
    // without end.
    auto* clone = static_cast<Half*>(half.ug_base::CloneModule(cloneMap));
    if (half.partner == nullptr)
    {
        return clone;
    }
    // For the half cloned first this lookup finds nothing and the clone is returned without being
    // paired here. The second one finds it, provided both clonings share the same map.
    const auto it = cloneMap.find(half.partner);
    auto* other = it != cloneMap.end() ? dynamic_cast<Partner*>(it->second) : nullptr;
    if (other != nullptr)
    {
        // Pair belongs to the input halves, so this test tells at compile time which half is being
        // cloned and keeps the arguments in the order input, output.
        if constexpr (requires { Half::Pair(*clone, *other); })
        {
            Half::Pair(*clone, *other);
        }
        else
        {
            Partner::Pair(*other, *clone);
        }
    }
    return clone;
}
} // namespace

// ------------------------------------------------------------------------------------ audio, input half

const LibraryModuleRecord ug_feedback_delay::kRegistration = {
    L"Feedback Delay", 524, StringId::kGroupSpecial, &ModuleFrame::Factory<ug_feedback_delay>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_feedback_delay::Pair(ug_feedback_delay& input, ug_feedback_delay_out& output)
{
    // Both directions are needed: the input half delivers through its pointer, and the output half
    // sends upward walks back through the other.
    input.partner = &output;
    output.partner = &input;
    MakeProxy(input, kAudioOut, output, ug_feedback_delay_out::kAudioOut);
    MakeProxy(input, kDelayTimeOut, output, ug_feedback_delay_out::kDelayTimeOut);
}

ug_base* ug_feedback_delay::CloneModule(CloneMap& cloneMap)
{
    return CloneHalf(*this, cloneMap);
}

void ug_feedback_delay::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kInputPins,
             {BufferMember(kAudioIn, &audioIn), BufferMember(kAudioOut, &audioOut),
              BufferMember(kDelayTimeOut, &delayTimeOut)});
}

void ug_feedback_delay::OpenModule()
{
    ug_midi_device::OpenModule();
    // Copying starts in the streaming form, which does not count down to sleep; the first state
    // change reported for the input then picks the routine.
    SetProcess(&ug_feedback_delay::ProcessStreamingCopy);
    pins[kAudioOut]->TransmitStreamingState(0, UPlug::kOneShot);
    pins[kDelayTimeOut]->TransmitStreamingState(0, UPlug::kOneShot);
}

void ug_feedback_delay::CopyToPartner(int32_t bufferOffset, int32_t sampleCount)
{
    if (partner == nullptr || partner->audioOut == nullptr || audioIn == nullptr)
    {
        return; // a half made without its partner has nowhere to deliver
    }
    // No delay line is kept: sample k goes to place k of the partner's buffer, and the delay comes
    // from the consumers reading it in the next block.
    std::copy(audioIn + bufferOffset, audioIn + bufferOffset + sampleCount, partner->audioOut + bufferOffset);
}

void ug_feedback_delay::ProcessStreamingCopy(int32_t bufferOffset, int32_t sampleCount)
{
    CopyToPartner(bufferOffset, sampleCount);
}

void ug_feedback_delay::ProcessStaticCopy(int32_t bufferOffset, int32_t sampleCount)
{
    CopyToPartner(bufferOffset, sampleCount);
    // A static input is still copied until the countdown runs out, because sleeping at once would
    // leave older samples in the rest of the partner's buffer. With 96 left and calls of 32
    // samples, the third call ends in sleep.
    sleepCountdown -= sampleCount;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_feedback_delay::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin != pins[kAudioIn])
    {
        return;
    }
    // The partner's consumers see this block's samples in the next block, so they hear of the change
    // then too.
    const int64_t due = time + master->BlockSize();
    // A static state is passed on only if it brings news. After a static 0.5, another 0.5 sends
    // nothing and 0.7 sends an event; after streaming even an unchanged value is sent, since the
    // consumers must learn that the stream has ended.
    if (state == UPlug::kOneShot)
    {
        const float value = pin->GetValue();
        if (lastInputState != UPlug::kOneShot || value != lastStaticValue)
        {
            if (partner)
            {
                partner->InsertEvent(new DspEvent(due, kInputStateEvent, UPlug::kOneShot));
            }
        }
        lastStaticValue = value;
    }
    else if (partner)
    {
        partner->InsertEvent(new DspEvent(due, kInputStateEvent, state));
    }
    // Updated only after the comparison above, which needs the previous state.
    lastInputState = state;
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_feedback_delay::ProcessStreamingCopy);
    }
    else
    {
        // This also runs for a repeat that sent no event, so every report of a state other than
        // streaming starts a full countdown and sets a sleeping half copying again.
        ResetSleepCountdown();
        SetProcess(&ug_feedback_delay::ProcessStaticCopy);
    }
}

void ug_feedback_delay::PropagateFlagsDown()
{
    // The base walk is followed by one from the output half. Input halves hand on downward walks
    // and output halves upward ones, so the partner does not hand this walk straight back.
    ug_midi_device::PropagateFlagsDown();
    if (partner)
    {
        partner->PropagateFlagsDown();
    }
}

void ug_feedback_delay::PropagateVoiceIdDown(int32_t voice)
{
    // Voice ids cross to the output half in the same way as the flags.
    ug_midi_device::PropagateVoiceIdDown(voice);
    if (partner)
    {
        partner->PropagateVoiceIdDown(voice);
    }
}

// ----------------------------------------------------------------------------------- audio, output half

ug_base* ug_feedback_delay_out::CloneModule(CloneMap& cloneMap)
{
    return CloneHalf(*this, cloneMap);
}

void ug_feedback_delay_out::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kOutputPins,
             {ValueMember(kPlaceholder, &spare), BufferMember(kAudioOut, &audioOut),
              BufferMember(kDelayTimeOut, &delayTimeOut)});
}

void ug_feedback_delay_out::OpenModule()
{
    ug_base::OpenModule();
    // This routine serves only the delay time pin. The half may go to sleep afterwards without
    // silencing the audio, as the input half writes into audioOut itself.
    SetProcess(&ug_feedback_delay_out::ProcessDelayTime);
    pins[kAudioOut]->TransmitStreamingState(0, UPlug::kOneShot);
    pins[kDelayTimeOut]->TransmitStreamingState(0, UPlug::kOneShot);
}

void ug_feedback_delay_out::ProcessDelayTime(int32_t bufferOffset, int32_t sampleCount)
{
    // One internal block in milliseconds, on the 1.0 = 10 V scale: block * 1000 / rate / 10.
    const float delay = static_cast<float>(master->BlockSize()) * 100.0f / SampleRate();
    // For a block of 96 samples at 48000 Hz the value is 96 * 100 / 48000 = 0.2, which stands for
    // 2 ms. It is constant, so the routine can sleep once the countdown has let it fill the
    // buffer.
    std::fill(delayTimeOut + bufferOffset, delayTimeOut + bufferOffset + sampleCount, delay);
    sleepCountdown -= sampleCount;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_feedback_delay_out::HandleEvent(DspEvent* event)
{
    // The code is caught before the base class sees it, as the engine has another meaning for the
    // same number.
    if (event->type != kInputStateEvent)
    {
        ug_base::HandleEvent(event);
        return;
    }
    // The sender has already added the block of delay to the event's time, so nothing is added
    // here.
    pins[kAudioOut]->TransmitStreamingState(event->time, event->param1);
}

void ug_feedback_delay_out::PropagateFlagsUp()
{
    // The counterpart of the input half's downward walk: what is found below this half is carried
    // on to whatever feeds the input half.
    ug_base::PropagateFlagsUp();
    if (partner)
    {
        partner->PropagateFlagsUp();
    }
}

void ug_feedback_delay_out::PropagateVoiceIdUp(int32_t voice)
{
    ug_base::PropagateVoiceIdUp(voice);
    if (partner)
    {
        partner->PropagateVoiceIdUp(voice);
    }
}

// ------------------------------------------------------------------------------------- MIDI, input half

const LibraryModuleRecord ug_feedback_delay_midi::kRegistration = {
    L"Feedback Delay - MIDI", 526, StringId::kGroupSpecial, &ModuleFrame::Factory<ug_feedback_delay_midi>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_feedback_delay_midi::Pair(ug_feedback_delay_midi& input, ug_feedback_delay_midi_out& output)
{
    input.partner = &output;
    output.partner = &input;
    MakeProxy(input, kMidiOut, output, ug_feedback_delay_midi_out::kMidiOut);
}

ug_base* ug_feedback_delay_midi::CloneModule(CloneMap& cloneMap)
{
    return CloneHalf(*this, cloneMap);
}

void ug_feedback_delay_midi::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kMidiInputPins);
}

void ug_feedback_delay_midi::HandleEvent(DspEvent* event)
{
    // Only MIDI is delayed; all other events are meant for this half and are handled at their own
    // time.
    if (event->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(event);
        return;
    }
    // Without a partner the message is dropped, and its payload stays with the original event.
    if (partner == nullptr)
    {
        return;
    }
    // The copy takes over the payload block, so nothing is copied or allocated for long messages.
    auto* copy = new DspEvent(event->time + master->BlockSize(), event->type, event->param1, event->param2,
                              event->param3, event->param4, event->data);
    // Without this, two events would hold the same payload block. With a block of 96 samples, a
    // message at time 1000 is due at the partner at 1096.
    event->data = nullptr;
    partner->InsertEvent(copy);
}

void ug_feedback_delay_midi::PropagateFlagsDown()
{
    ug_midi_device::PropagateFlagsDown();
    if (partner)
    {
        // The walk goes on from the MIDI output half, whose consumers are wired to the partner's
        // pin and not to this half's.
        partner->PropagateFlagsDown();
    }
}

void ug_feedback_delay_midi::PropagateVoiceIdDown(int32_t voice)
{
    ug_midi_device::PropagateVoiceIdDown(voice);
    if (partner)
    {
        partner->PropagateVoiceIdDown(voice);
    }
}

// ------------------------------------------------------------------------------------ MIDI, output half

ug_base* ug_feedback_delay_midi_out::CloneModule(CloneMap& cloneMap)
{
    return CloneHalf(*this, cloneMap);
}

void ug_feedback_delay_midi_out::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kMidiOutputPins, {ValueMember(kPlaceholder, &spare), ValueMember(kMidiOut, &midiOut)});
}

void ug_feedback_delay_midi_out::OpenModule()
{
    // Nothing to do between messages.
    SetProcess(&ug_base::SleepProcess);
    ug_base::OpenModule();
}

void ug_feedback_delay_midi_out::HandleEvent(DspEvent* event)
{
    if (event->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(event);
        return;
    }
    // The message is sent at the current clock with no further offset, because the input half
    // dated the event one block ahead.
    SendMidiFromPlug(&midiOut, clock, event->Payload(), event->PayloadLength());
}

void ug_feedback_delay_midi_out::PropagateFlagsUp()
{
    ug_base::PropagateFlagsUp();
    if (partner)
    {
        // Upward walks that reach the MIDI output half continue at the input half, so they also
        // reach the source of the messages.
        partner->PropagateFlagsUp();
    }
}

void ug_feedback_delay_midi_out::PropagateVoiceIdUp(int32_t voice)
{
    ug_base::PropagateVoiceIdUp(voice);
    if (partner)
    {
        // The voice id takes the same way up; a half without a partner ends the walk here.
        partner->PropagateVoiceIdUp(voice);
    }
}
