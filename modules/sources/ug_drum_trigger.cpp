/*
 * Turns MIDI notes into trigger and velocity signals, one pair per drum sound. AssignDrumVoices
 * has to run before OpenModule, which makes only sounds with a voice number playable. OnMidiData
 * maps a note to a drum table index and passes it to the voice list; NoteOn and NoteOff work on
 * such an index and queue timed events to the module itself. HandleEvent turns an event into a new
 * trigger level, and SubProcess writes the slots' levels out until nothing is left to write, then
 * lets the module sleep.
 */
#include "modules/sources/ug_drum_trigger.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/ConnectPins.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/VoiceList.h"
#include "engine/ug_container.h"

#include <algorithm>
#include <iterator>

namespace
{
const wchar_t* const kChannelList = L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
const wchar_t* const kUserNoteHelp = L"Set this to the MIDI note number of the percussion you want to use";

// Row order has to match enum Pin, since pins are reached by enum value everywhere else. The four
// User Note inputs sit in the middle of the outputs, so a loop over the outputs has to step around
// them, as OpenModule does.
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", 0, L""},
    {L"Channel", kPinInput, DT_ENUM, L"-1", kChannelList, kPinFlagNonLinear | kPinFlagIgnorePatchChange,
     L"MIDI Channel"},
    {L"Open HH Decay", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
     L"Three different MIDI notes can trigger a hi-hat, but each one will vary the 'Hi Hat Decay' output, "
     L"which you can connect to an envelope module"},
    {L"Pedal HH Decay", kPinInput, DT_AUDIO, L"3.5", L"", kPinFlagNonLinear, L""},
    {L"Close HH Decay", kPinInput, DT_AUDIO, L"2.5", L"", kPinFlagNonLinear, L""},
    {L"Kick Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Snare Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Hi Hat Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Hi Hat Decay", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Cow Bell Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Tom1 Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Tom2 Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Tom3 Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Clap Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Crash Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Tamb Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Ride Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"User1 Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"User2 Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"User1 Note #", kPinInput, DT_ENUM, L"62", L"range 0,127", kPinFlagIsMinimised, kUserNoteHelp},
    {L"User2 Note #", kPinInput, DT_ENUM, L"64", L"range 0,127", kPinFlagIsMinimised, L""},
    {L"User3 Note #", kPinInput, DT_ENUM, L"70", L"range 0,127", kPinFlagIsMinimised, kUserNoteHelp},
    {L"User4 Note #", kPinInput, DT_ENUM, L"37", L"range 0,127", kPinFlagIsMinimised, L""},
    {L"User3 Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"User4 Trig", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Vel", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
};
static_assert(std::size(kPins) == ug_drum_trigger::kPinCount);
} // namespace

const int32_t ug_drum_trigger::kSlotTriggerPin[kSlotCount] = {
    kKickTrig,  kSnareTrig, kHiHatTrig, kCowBellTrig, kTom1Trig,  kTom2Trig,  kTom3Trig,  kClapTrig,
    kCrashTrig, kTambTrig,  kRideTrig,  kUser1Trig,   kUser2Trig, kUser3Trig, kUser4Trig,
};

// Runs parallel to kSlotTriggerPin: slot 2 is the hi-hat there and index 42 here. The last four
// slots have 0 to 3, the values MapNote returns for userNote[0] to userNote[3]. Each index has to
// be unique and below kTableSize, because OpenModule uses it to write slotByNote.
const int32_t ug_drum_trigger::kSlotNote[kSlotCount] = {35, 38, 42, 56, 45, 47, 50, 39,
                                                        49, 54, 51, 0,  1,  2,  3};

const LibraryModuleRecord ug_drum_trigger::kRegistration = {
    L"Drum Trigger", 414, StringId::kShared, &ModuleFrame::Factory<ug_drum_trigger>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagNeverExpand | kModuleFlagVoiceSource};

ug_drum_trigger::ug_drum_trigger()
{
    // One instance serves every voice of its container.
    flags &= ~kFlagPolyphonic;
    flags |= kFlagVoiceMuteOption;
    for (DrumSlot& slot : drumSlots)
    {
        slot.velocityRamp.Init(ValueRamp::kLinear, 4);
    }
    // An index that no playable slot claims stays at -1, which SlotOfKey passes on as no sound.
    std::fill(std::begin(slotByNote), std::end(slotByNote), -1);
    SetProcess(&ug_notesource::CallSubProcess);
}

void ug_drum_trigger::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {ValueMember(kChannel, &channel), ValueMember(kUser1Note, &userNote[0]),
              ValueMember(kUser2Note, &userNote[1]), ValueMember(kUser3Note, &userNote[2]),
              ValueMember(kUser4Note, &userNote[3])});
}

// User notes are tried first, so they override the fixed drums: with the defaults, 62 gives index
// 0 and 37 gives 3. Next, alternative notes fold onto the index their drum owns, such as 36 to 35
// for the kick. The rest keep their number if it fits the table: 56 stays 56, 60 gives -1.
int32_t ug_drum_trigger::MapNote(int32_t note) const
{
    for (int32_t j = 0; j < 4; ++j)
    {
        if (note == userNote[j])
        {
            return j;
        }
    }
    switch (note)
    {
        case 36:
            return 35;
        case 40:
            return 38;
        case 41:
        case 43:
            return 45;
        case 44:
        case 46:
            return 42;
        case 48:
            return 47;
        case 57:
            return 49;
        default:
            return note >= 0 && note < kTableSize ? note : -1;
    }
}

// Works in two passes. The first gives consecutive voice numbers to wired slots only: with just
// the kick and the hi-hat connected, they get 1 and 2 and the other slots get -1. The second
// checks, once the numbers have been passed down, that each sound still has a module carrying its
// number.
void ug_drum_trigger::AssignDrumVoices()
{
    if (pins.size() <= static_cast<size_t>(kKickTrig))
    {
        return;
    }
    auto* container = dynamic_cast<ug_container*>(parentContainer);
    const auto forEachDestination = [this](int32_t k, auto&& visit)
    {
        const int32_t first = kSlotTriggerPin[k];
        // The hi-hat's group includes its decay output.
        const int32_t last = first == kHiHatTrig ? kHiHatDecay : first + 1;
        for (int32_t p = first; p <= last && p < static_cast<int32_t>(pins.size()); ++p)
        {
            for (UPlugConnection* wire : pins[p]->connections)
            {
                visit(wire->to->owner);
            }
        }
    };

    int32_t counter = 1;
    for (int32_t k = 0; k < kSlotCount; ++k)
    {
        bool wired = false;
        forEachDestination(k,
                           [&](ug_base* destination)
                           {
                               wired = true;
                               if (destination->parentContainer == parentContainer)
                               {
                                   destination->PropagateVoiceIdDown(counter);
                               }
                           });
        drumSlots[k].voice = wired ? counter++ : -1;
    }

    // A voice needs a module of its own to wake and sleep. Summing modules and voice boundaries (the
    // container's IO module) take no voice number, and a module two sounds share falls back to voice 0,
    // so the check comes after every sound is numbered; a sound left without a module of its own gets
    // an inverter on its trigger.
    for (int32_t k = 0; k < kSlotCount && container != nullptr; ++k)
    {
        const int32_t voice = drumSlots[k].voice;
        if (voice < 0)
        {
            continue;
        }
        bool ownModule = false;
        forEachDestination(k,
                           [&](ug_base* destination)
                           {
                               ownModule = ownModule || (destination->parentContainer == parentContainer &&
                                                         (destination->flags & kFlagSumming) == 0 &&
                                                         destination->voiceId == voice);
                           });
        if (ownModule)
        {
            continue;
        }
        if (ug_base* inverter = container->CreateHiddenModule(L"Inverter"))
        {
            inverter->SetPolyphonic(true);
            if (!inverter->pins.empty())
            {
                ConnectPins(pins[kSlotTriggerPin[k]], inverter->pins[0]);
            }
            inverter->voiceId = static_cast<int16_t>(voice);
        }
    }
}

void ug_drum_trigger::OpenModule()
{
    ug_notesource::OpenModule();
    for (int32_t k = 0; k < kSlotCount; ++k)
    {
        DrumSlot& slot = drumSlots[k];
        slot.note = kSlotNote[k];
        slot.triggerPin = pins[kSlotTriggerPin[k]];
        slot.triggerBuffer = slot.triggerPin->GetSamplePtr();
        slot.velocityRamp.Attach(pins[kSlotTriggerPin[k] + 1]);
        // Unwired sounds are left out of the table, so their notes find no slot and are dropped in
        // OnMidiData.
        if (slot.voice > 0)
        {
            slotByNote[slot.note] = k;
        }
    }
    for (int32_t p = kKickTrig; p < kPinCount; ++p)
    {
        if (p < kUser1Note || p > kUser4Note)
        {
            pins[p]->TransmitStreamingState(clock, UPlug::kOneShot);
        }
    }
    hiHatDecayBuffer = pins[kHiHatDecay]->GetSamplePtr();
    // Starts with a full block of hold so that SubProcess writes the present decay value to the
    // buffer before the module may sleep.
    hiHatDecayHold = master->BlockSize();
    // Shortest time from a strike to the fall of its trigger, 20 ms: 882 samples at 44100 Hz. The
    // product is formed in 64 bits so that it cannot overflow before the division.
    pulseLength = static_cast<int32_t>(int64_t{20} * static_cast<int32_t>(SampleRate()) / 1000);
    SetProcess(&ug_notesource::CallSubProcess);
}

void ug_drum_trigger::Resume()
{
    ug_notesource::Resume();
    for (DrumSlot& slot : drumSlots)
    {
        slot.velocityRamp.ExtendHold();
    }
}

void ug_drum_trigger::OnMidiData(int32_t length, const unsigned char* bytes)
{
    if (length < 2 || voiceList == nullptr)
    {
        return;
    }
    const int32_t status = bytes[0] & 0xF0;
    const int32_t note = bytes[1] & 0x7F;
    // A message without a third byte gets velocity 0, so even a note-on status then takes the
    // note-off branch below.
    const int32_t velocity = length > 2 ? bytes[2] & 0x7F : 0;
    const int64_t t = clock;
    if (status != 0x80 && status != 0x90)
    {
        return;
    }
    const int32_t index = MapNote(note);
    const int32_t s = SlotOfKey(index);
    if (status == 0x80 || velocity == 0)
    {
        if (s >= 0)
        {
            voiceList->NoteOff(t, index);
        }
        return;
    }
    if (s < 0 || drumSlots[s].voice < 0)
    {
        return;
    }
    float decay = hiHatDecay;
    // Looks at the note as played, because MapNote folds 42, 44 and 46 into one index. Other notes
    // keep the last decay, so a kick leaves the hi-hat's value alone.
    switch (note)
    {
        case 42:
            decay = pins[kCloseHhDecay]->GetValue();
            break;
        case 44:
            decay = pins[kPedalHhDecay]->GetValue();
            break;
        case 46:
            decay = pins[kOpenHhDecay]->GetValue();
            break;
        default:
            break;
    }
    const bool decayChanged = decay != hiHatDecay;
    if (decayChanged)
    {
        hiHatDecay = decay;
        hiHatDecayHold = master->BlockSize();
        SetProcess(&ug_notesource::CallSubProcess);
    }
    voiceList->NoteOn(t, index, velocity, -1, drumSlots[s].voice);
    if (decayChanged)
    {
        pins[kHiHatDecay]->TransmitStreamingState(t, UPlug::kOneShot);
    }
}

// Takes a drum table index as key, not a MIDI note. The trigger is pulled low at once and raised
// kTriggerDelay samples later by the queued event, so a drum struck again while its trigger is
// still high gets a fresh rising edge: a strike at 1000 is low from 1000 and high from 1003.
void ug_drum_trigger::NoteOn(int16_t key, int16_t velocity, int32_t /*pitch*/)
{
    currentKey = key;
    SetProcess(&ug_notesource::CallSubProcess);
    const int32_t s = SlotOfKey(key);
    if (s < 0)
    {
        return;
    }
    const int64_t t = clock;
    DrumSlot& slot = drumSlots[s];
    slot.triggerValue = 0.0f;
    slot.triggerPin->TransmitStreamingState(t, UPlug::kOneShot);
    // Scales 0 to 127 to 0 to 1, so velocity 64 comes out at about 0.504.
    slot.velocityRamp.SetTargetWithDuration(t, static_cast<float>(velocity) * 0.007874016f, 4);
    // SlotBusy looks only at the velocity ramp, so this hold is also what keeps SubProcess writing
    // the trigger for a whole block after its level changes.
    slot.velocityRamp.holdCount = master->BlockSize();
    slot.triggerTime = t;
    InsertEvent(new DspEvent(t + kTriggerDelay, UET_DRUM_TRIGGER, s, 1));
}

void ug_drum_trigger::NoteOff(int16_t key, int16_t /*value*/)
{
    const int32_t s = (key & 0x8000) != 0 ? -1 : SlotOfKey(key);
    if (s < 0)
    {
        return;
    }
    // The fall is put off until the pulse has had its full length. At 44100 Hz, a strike at 1000
    // released at 1100 falls at 1882; released at 5000, it falls at 5003.
    const int64_t when = std::max(clock + kTriggerDelay, drumSlots[s].triggerTime + pulseLength);
    InsertEvent(new DspEvent(when, UET_DRUM_TRIGGER, s, 0));
}

void ug_drum_trigger::HandleEvent(DspEvent* event)
{
    if (event->type != UET_DRUM_TRIGGER)
    {
        ug_notesource::HandleEvent(event);
        return;
    }
    SetProcess(&ug_notesource::CallSubProcess);
    const int32_t s = event->param1;
    if (s < 0 || s >= kSlotCount)
    {
        return;
    }
    DrumSlot& slot = drumSlots[s];
    // A second strike moves triggerTime on, so the fall queued for the first no longer applies. At
    // 44100 Hz, with strikes at 1000 and 1500 and a fall due at 1882, 1500 is greater than 1882 -
    // 882 = 1000 and the fall is dropped. Without the second strike both sides are 1000, which is
    // why the test is strict.
    if (event->param2 == 0 && slot.triggerTime > event->time - pulseLength)
    {
        return; // struck again since this note-off was scheduled
    }
    slot.triggerValue = event->param2 != 0 ? 1.0f : 0.0f;
    slot.velocityRamp.holdCount = master->BlockSize();
    slot.triggerPin->TransmitStreamingState(event->time, UPlug::kOneShot);
}

void ug_drum_trigger::SubProcess(int32_t offset, int32_t count)
{
    bool done = true;
    for (int32_t k = kSlotCount - 1; k >= 0; --k)
    {
        DrumSlot& slot = drumSlots[k];
        if (!SlotBusy(slot))
        {
            continue;
        }
        slot.velocityRamp.Process(offset, count);
        done = false;
        if (slot.triggerBuffer != nullptr)
        {
            std::fill(slot.triggerBuffer + offset, slot.triggerBuffer + offset + count, slot.triggerValue);
        }
    }
    // Sleep is considered only on a call that finds the decay hold already used up and no slot
    // busy, so the call that writes the last held samples does not end in sleep.
    if (hiHatDecayHold > 0)
    {
        if (hiHatDecayBuffer != nullptr)
        {
            std::fill(hiHatDecayBuffer + offset, hiHatDecayBuffer + offset + count, hiHatDecay);
        }
        hiHatDecayHold -= count;
    }
    else if (done)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
