/*
 * Turns incoming MIDI into notes and controls for the voices of a container. The clones of a
 * module form a chain, and its root alone interprets raw MIDI: it passes notes, pedals and tunings
 * to the container's voice list, and queues bend and aftertouch for every clone. The voice events
 * that reach a module go through HandleEvent to virtual handlers such as NoteOn and PitchBend,
 * which derived classes override. The root owns the per-channel and per-key records, and the
 * clones borrow pointers to them, so the root must be opened before its clones.
 */
#include "modules/midi_logic/ug_notesource.h"

#include "core/Datatype.h"
#include "engine/DspEvent.h"
#include "engine/IDspPatchManager.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_container.h"

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L""},
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
};
static_assert(std::size(kPins) == ug_notesource::kPinCount);
} // namespace

ug_notesource::ug_notesource()
{
    flags |= kFlagPolyphonic | kFlagNoteSource | kFlagNeverSuspend | kFlagSortAhead;
    SetProcess(&ug_notesource::CallSubProcess);
}

ug_notesource::~ug_notesource() = default;

void ug_notesource::ListInterface(std::vector<InterfaceObject*>& list)
{
    ModuleFrame::PushPins(list, kPins, {ModuleFrame::ValueMember(kChannel, &channel)});
}

void ug_notesource::OpenModule()
{
    // Only the voices' own note source may start notes: a refused one that did too would give every
    // note a second voice, stealing or doubling what the kept one plays.
    auto* container = dynamic_cast<ug_container*>(parentContainer);
    refused = container != nullptr && !container->IsVoiceNoteSource(this);
    // Stays null for a refused source or a parent that is not a ug_container, which is why each
    // use of voiceList is guarded.
    voiceList = refused ? nullptr : container;
    if (!IsCloneRoot())
    {
        // Runs after its root in every sub-block.
        --sortOrder;
        // The clone copies the root's pointers without owning them; they would be null if the root
        // had not been opened yet.
        ug_notesource* root = CloneRoot();
        sharedView = root->sharedView;
        channelRecords = root->channelRecords;
        ug_base::OpenModule();
        return;
    }
    ug_base::OpenModule();
    shared = std::make_unique<Shared>();
    sharedView = shared.get();
    channelRecords = shared->records;
}

// Only the root frees the shared records. The clones' borrowed pointers end with them, so a clone
// must not use its own after the root has closed.
void ug_notesource::Close()
{
    if (IsCloneRoot())
    {
        shared.reset();
    }
    sharedView = nullptr;
    channelRecords = nullptr;
    ug_base::Close();
}

// Gives the channel of the last Note On for the key, asked through the root so that every clone
// gets the same answer. A key outside 0 to 127, or a root that is not open, gives 0.
int32_t ug_notesource::ChannelOfKey(int32_t key)
{
    ug_notesource* root = CloneRoot();
    if (!root->sharedView || key < 0 || key > 127)
    {
        return 0;
    }
    return root->sharedView->keyChannel[key];
}

// The pitch comes in 1/16384 semitone, and 1/120 per semitone makes 1 V per octave with key 69 at
// 5 V. Key 60 arrives as 983040, is 9 semitones below 69 and gives 0.425, or 4.25 V.
float ug_notesource::PitchSignal(int32_t voicePitch)
{
    return (static_cast<float>(voicePitch) * 0.000061035156f - 69.0f) * 0.008333334f + 0.5f;
}

// A polyphonyMode of -1 leaves the choice to the host, even in mono mode. Otherwise mono mode
// packs its settings into one number: retrigger on and note priority 2 give 4 + 1 + 512 = 517.
int32_t ug_notesource::GetVoiceAllocationMode()
{
    if (polyphonyMode == -1)
    {
        IDspPatchManager* host = PatchHost();
        return host ? host->GetVoiceAllocationMode() : 768;
    }
    if (monoMode != 0)
    {
        return 4 + (retrigger != 0 ? 1 : 0) + monoNotePriority * 256;
    }
    return polyphonyMode;
}

void ug_notesource::HandleEvent(DspEvent* event)
{
    switch (event->type)
    {
        case UET_VOICE_NOTE_ON:
            NoteOn(static_cast<int16_t>(event->param2), static_cast<int16_t>(event->param3), event->param1);
            break;
        case UET_VOICE_NOTE_OFF:
            NoteOff(static_cast<int16_t>(event->param2), static_cast<int16_t>(event->param3));
            break;
        case UET_VOICE_PITCH_BEND:
            // The factor is 1/8192, so the range from -8192 to 8191 becomes -1 to just under 1.
            PitchBend(static_cast<float>(event->param1) * 0.00012207031f);
            break;
        case UET_VOICE_AFTERTOUCH:
            Aftertouch(static_cast<float>(event->param1) * 0.007874016f);
            break;
        case UET_VOICE_RETUNE:
            Pitch(PitchSignal(event->param1));
            break;
        case UET_EVENT_MIDI:
        {
            // The root acts on behalf of the whole chain; if clones did so too, one message would
            // start its note several times.
            if (!IsCloneRoot() || refused)
            {
                break;
            }
            const int32_t length = event->PayloadLength();
            const auto* bytes = static_cast<const unsigned char*>(event->Payload());
            if (length <= 0)
            {
                break;
            }
            // Filters channel messages only. System messages, from 0xF0 up, have no channel in
            // their low four bits and pass whatever the setting.
            if (length <= 4 && bytes[0] < 0xF0 && channel != -1 && (bytes[0] & 0x0F) != channel)
            {
                break;
            }
            OnMidiData(length, bytes);
            break;
        }
        default:
            ug_base::HandleEvent(event);
            break;
    }
}

// Interprets one message, which must have at least its status byte; missing data bytes count as 0.
void ug_notesource::OnMidiData(int32_t length, const unsigned char* bytes)
{
    const int32_t status = bytes[0] & 0xF0;
    const int32_t ch = bytes[0] & 0x0F;
    const int32_t d1 = length > 1 ? bytes[1] & 0x7F : 0;
    const int32_t d2 = length > 2 ? bytes[2] & 0x7F : 0;
    const int64_t t = clock;
    ug_notesource* root = CloneRoot();
    switch (status)
    {
        case 0x90:
            // A Note On with velocity 0 falls through and is handled as a Note Off.
            if (d2 != 0)
            {
                if (sharedView)
                {
                    sharedView->keyChannel[d1] = static_cast<int8_t>(ch);
                }
                if (voiceList)
                {
                    voiceList->NoteOn(t, d1, d2, GetVoiceAllocationMode(), -1);
                }
                break;
            }
            [[fallthrough]];
        case 0x80:
            if (voiceList)
            {
                voiceList->NoteOffWithRetrigger(t, d1, d2, GetVoiceAllocationMode());
            }
            break;
        case 0xB0:
            switch (d1)
            {
                case 0:
                    // Bank 0 on channel index 9, the usual MIDI drum channel, is reported as bank
                    // 128 to set it apart from the melodic bank 0.
                    OnBankSelect(ch, (d2 == 0 && ch == 9) ? 128 : d2);
                    break;
                case 6:
                case 38:
                    // Data entry counts only while registered parameter 0, the pitch bend range,
                    // is selected.
                    if (rpnNumber == 0)
                    {
                        // Controller 6 replaces the upper seven bits and 38 the lower seven, each
                        // keeping the other half. The values 2 and 64 give 320, and 320 / 128 is a
                        // range of 2.5 semitones.
                        rpnData = static_cast<int16_t>(d1 == 6 ? (d2 << 7) | (rpnData & 0x7F)
                                                               : (rpnData & 0x3F80) | d2);
                        if (channelRecords)
                        {
                            channelRecords[ch].bendRange = static_cast<float>(rpnData) * 0.0078125f;
                        }
                    }
                    break;
                case 64:
                case 69:
                    if (voiceList)
                    {
                        voiceList->SetHoldPedal(t, d2 >= 64);
                    }
                    break;
                case 98:
                case 99:
                    // Selecting a non-registered parameter deselects the registered one, so that
                    // its data entry does not alter the bend range. From -1, both controllers 101
                    // and 100 must send 0 before the number is 0 again.
                    rpnNumber = -1;
                    break;
                case 100:
                    rpnNumber = static_cast<int16_t>((rpnNumber & 0x3F80) | d2);
                    break;
                case 101:
                    rpnNumber = static_cast<int16_t>((rpnNumber & 0x7F) | (d2 << 7));
                    break;
                case 120:
                case 123:
                    if (voiceList)
                    {
                        voiceList->NoteOff(t, -1);
                    }
                    break;
                default:
                    break;
            }
            break;
        case 0xC0:
            for (ug_base* m = root; m; m = m->nextClone)
            {
                m->OnProgramChange(t, d1);
            }
            break;
        case 0xD0:
            for (ug_base* m = root; m; m = m->nextClone)
            {
                // Queued for every clone with the raw value; HandleEvent does the scaling when the
                // event arrives.
                m->QueueControlEvent(t, UET_VOICE_AFTERTOUCH, d1, 0, kMaxPendingControls);
            }
            break;
        case 0xE0:
        {
            // Centres the 14-bit value: data bytes 0 and 64 give 0, 127 and 127 give 8191, 0 and 0
            // give -8192.
            const int32_t v = (d2 - 64) * 128 + d1;
            if (channelRecords)
            {
                channelRecords[ch].bend = static_cast<float>(v) * 0.00012207031f;
            }
            for (ug_base* m = root; m; m = m->nextClone)
            {
                m->QueueControlEvent(t, UET_VOICE_PITCH_BEND, v, 0, kMaxPendingControls);
            }
            break;
        }
        case 0xF0:
            // Accepts universal system exclusive messages with sub-ID 08, MIDI tuning, for any
            // device ID. The length test has to come first, as bytes[3] is read.
            if (length >= 4 && bytes[0] == 0xF0 && (bytes[1] == 0x7F || bytes[1] == 0x7E) &&
                bytes[3] == 0x08 && voiceList)
            {
                voiceList->OnTuningSysex(t, bytes, length);
            }
            break;
        default:
            break;
    }
}

void ug_notesource::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    // Notes still held from the old channel are released, since their Note Offs would now be
    // dropped by the channel filter. previousChannel is updated last, so OnChannelChanged can
    // still see both values.
    if (IsCloneRoot() && pin == pins[kChannel] && channel != previousChannel)
    {
        if (voiceList)
        {
            voiceList->NoteOff(master->SubBlockEnd(), -1);
        }
        OnChannelChanged();
        previousChannel = channel;
    }
    ug_base::OnPlugStateChange(time, pin, state);
}

void ug_notesource::SubProcess(int32_t /*offset*/, int32_t /*count*/)
{
    // With no outputs of its own to fill, the base version goes to sleep; a derived class that
    // writes signals overrides this.
    SleepProcess(0, 0);
}

void ug_notesource::OnBankSelect(int32_t /*channel*/, int32_t /*bank*/) {}

void ug_notesource::NoteOff(int16_t /*key*/, int16_t /*value*/) {}

void ug_notesource::NoteOn(int16_t key, int16_t /*velocity*/, int32_t /*pitch*/)
{
    currentKey = key;
}

void ug_notesource::Aftertouch(float /*value*/) {}

void ug_notesource::Pitch(float /*value*/) {}

void ug_notesource::PitchBend(float /*value*/) {}
