/*
 * Decodes MIDI and host transport data into automation for the patch manager. OnMidiData splits
 * messages by status and passes controllers to OnController and system-exclusive data to OnSysex;
 * values reach the manager through Automate or AutomateValue, program changes through SetProgram.
 * OnHostTimeInfo sets the pulse period and countdown that PulseProcess then runs down to report
 * the song position between host calls. OpenModule may also start a timer event that renews itself
 * and services the master's queues.
 */
#include "modules/automation/ug_patch_automator.h"

#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/IDspPatchManager.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_container.h"
#include "platform/vst/VstAbi.h"

#include <algorithm>
#include <cmath>

namespace
{
// Single-precision constants of the decoder.
constexpr float kOver127 = 1.0f / 127.0f;
// Full scale of a 14-bit value: 127 * 128 + 127 is 16383.
constexpr float kOver16383 = 1.0f / 16383.0f;
// 16256 is 127 * 128, so a 7-bit controller value moved up by seven bits still reaches 1.0 at 127.
constexpr float kOver16256 = 1.0f / 16256.0f;
// Release velocity for keys let go by a controller, which carries no velocity of its own; about
// 0.504.
constexpr float kVelocityOffOnReset = 64.0f / 127.0f;
} // namespace

// Rows must follow the Pin enum, which indexes them in ListInterface and GetPinStorage.
const LibraryPin ug_patch_automator::kPins[] = {
    {L"Channel", kPinInput, DT_ENUM, L"", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange | kPinFlagPrivate, L""},
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L""},
    {L"Hidden Output", kPinOutput, DT_MIDI, L"0", L"", kPinFlagPrivate, L""},
    {L"Send All On Patch Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised, L""},
};

// Names repeat here: PatchCommands is a list input, a number input and a text output. Rows can
// therefore not be told apart by name alone, and their position matters.
const LibraryPin ug_patch_automator::kGuiPins[] = {
    {L"Program", kPinInput, DT_INT, L"", L"", kPinFlagHostControlPin | kPinFlagPrivate, L""},
    {L"ProgramName", kPinInput, DT_TEXT, L"", L"", kPinFlagHostControlPin | kPinFlagPrivate, L""},
    {L"Program", kPinOutput, DT_INT, L"", L"", kPinFlagPrivate, L""},
    {L"Program Name", kPinOutput, DT_TEXT, L"", L"", kPinFlagPrivate, L""},
    {L"I", kPinInput, DT_BOOL, L"", L"", kPinFlagPrivate, L""},
    {L"D", kPinInput, DT_BOOL, L"", L"", kPinFlagPrivate, L""},
    {L"ProgramNamesList", kPinInput, DT_TEXT, L"", L"", kPinFlagHostControlPin | kPinFlagPrivate, L""},
    {L"Program Names List", kPinOutput, DT_TEXT, L"", L"", kPinFlagPrivate, L""},
    {L"Channel", kPinOutput, DT_INT, L"", L"", 0, L""},
    {L"Channel Item List", kPinOutput, DT_TEXT, L"", L"", 0, L""},
    {L"MidiChannelIn", kPinInput, DT_INT, L"", L"", kPinFlagHostControlPin | kPinFlagPrivate, L""},
    {L"Copy Button", kPinOutput, DT_BOOL, L"", L"", kPinFlagPrivate, L""},
    {L"File Dropdown", kPinOutput, DT_INT, L"", L"", kPinFlagPrivate, L""},
    // Carries the host control's enum list rather than its value.
    {L"PatchCommands", kPinInput, DT_TEXT, L"", L"", kPinFlagHostControlPin | kPinFlagPrivate,
     L"{FT_ENUM_LIST}"},
    {L"PatchCommands", kPinInput, DT_INT, L"", L"", kPinFlagHostControlPin | kPinFlagPrivate, L""},
    {L"PatchCommands", kPinOutput, DT_TEXT, L"", L"", kPinFlagPrivate, L""},
    {L"Show On Panel", kPinInput, DT_BOOL, L"1", L"", kPinFlag8000000 | kPinFlagNoAutomation, L""},
};

ug_patch_automator::ug_patch_automator()
{
    flags |= kFlagSortAhead;
}

void ug_patch_automator::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "KV Patch Automator";
    identity->menuPath = L"MIDI/Patch Automator";
    identity->flags = kModuleFlagNoPanelObject | kModuleFlagPanelView;
}

bool ug_patch_automator::GetPinDescription(int32_t index, PinDescription* pin)
{
    return PinFromTable(kGuiPins, index, pin);
}

const ModuleDescriptionDsp ug_patch_automator::kDspDescription = {
    "KV Patch Automator",
    415,
    StringId::kGroupMidi,
    &ug_patch_automator::Create,
    kModuleFlagNeverExpand,
    kPins,
    kPinCount,
};

IDspObject* ug_patch_automator::Create(Module_Info* /*info*/)
{
    return new ug_patch_automator;
}

ug_base* ug_patch_automator::CreateInstance()
{
    return new ug_patch_automator;
}

void ug_patch_automator::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace PinTable;
    PushPins(list, kPins,
             {ValueMember(kChannel, &midiChannel), ValueMember(kMidiOut, &midiOut),
              ValueMember(kHiddenOutput, &hiddenOut), ValueMember(kSendAllOnPatchChange, &sendAll)});
}

// Binds the same members as ListInterface by another route, so a change to a pin's member has to
// be made in both. MIDI In has no member and falls to the default.
void ug_patch_automator::GetPinStorage(int32_t pinIndex, UPlug* pin)
{
    switch (pinIndex)
    {
        case kChannel:
            pin->SetValuePtr(&midiChannel);
            break;
        case kMidiOut:
            pin->SetValuePtr(&midiOut);
            break;
        case kHiddenOutput:
            pin->SetValuePtr(&hiddenOut);
            break;
        case kSendAllOnPatchChange:
            pin->SetValuePtr(&sendAll);
            break;
        default:
            break;
    }
}

IDspPatchManager* ug_patch_automator::Manager()
{
    return PatchHost();
}

// Without a patch manager the event is dropped.
void ug_patch_automator::Automate(int64_t time, int32_t id, float value)
{
    if (IDspPatchManager* manager = Manager())
    {
        manager->OnMidiAutomation(time, id, value);
    }
}

void ug_patch_automator::AutomateValue(int64_t time, int32_t id, float value)
{
    if (IDspPatchManager* manager = Manager())
    {
        // The pointer is to this call's own parameter, so it is valid only until the call returns;
        // 4 is the size of the float in bytes.
        manager->OnAutomationValue(time, id, &value, 4);
    }
}

int32_t ug_patch_automator::PumpPeriod(float sampleRate, int32_t blockSize)
{
    // Keeps a block size of zero or less from causing a division by zero below.
    blockSize = std::max(blockSize, 1);
    const int32_t rate = static_cast<int32_t>(sampleRate);
    // The integer division rounds down to whole blocks: 44100 Hz with blocks of 64 gives 44100 /
    // 6400 = 6 blocks, or 384 samples. With blocks of 512 it gives 0, which is raised to one
    // block, so the period is then 512 samples and longer than 10 ms.
    return std::max(1, rate / (blockSize * 100)) * blockSize;
}

void ug_patch_automator::OpenModule()
{
    ug_midi_device::OpenModule();
    // A program the host has no number for would play values nobody can see or choose.
    if (master != nullptr)
    {
        SetProgramCount(master->PluginProgramCount());
    }
    if (sendAll)
    {
        if (IDspPatchManager* manager = Manager())
        {
            manager->ResendProgram();
        }
    }
    // Only the engine root's top container pumps the queues; inside an oversampler the master differs.
    if (parentContainer != nullptr && parentContainer->parentContainer != nullptr)
    {
        return;
    }
    if (dynamic_cast<KvAudioMaster*>(master) == nullptr)
    {
        return;
    }
    pumpPeriod = PumpPeriod(master->SampleRate(), master->BlockSize());
    InsertEvent(new DspEvent(clock + pumpPeriod, UET_QUEUE_TIMER));
}

void ug_patch_automator::HandleEvent(DspEvent* event)
{
    if (event->type == UET_QUEUE_TIMER)
    {
        // The master is used unchecked because OpenModule posts the first timer only after finding
        // a KvAudioMaster.
        master->ServiceQueues();
        // Counting from the event's own time rather than from the clock keeps small delays from
        // adding up.
        InsertEvent(new DspEvent(event->time + pumpPeriod, UET_QUEUE_TIMER));
        return;
    }
    ug_midi_device::HandleEvent(event);
}

void ug_patch_automator::OnKeyTuningChanged(int64_t time, int key, int32_t /*tuning*/)
{
    // The key is ORed into the automation id, so a number outside 0 to 127 would disturb the other
    // bits.
    if (key < 0 || key > 127)
    {
        return;
    }
    // Twelve steps make an octave, and an octave is 0.1: a tuning of 69 gives (5.75 - 0.75) * 0.1
    // = 0.5.
    const float pitch = static_cast<float>((KeyTuning(key) / 12.0 - 0.75) * 0.1);
    Automate(time, kVoicePitch | key, pitch);
}

void ug_patch_automator::OnMidiData(int32_t size, const unsigned char* bytes)
{
    if (size <= 0 || bytes == nullptr)
    {
        return;
    }
    int32_t status = bytes[0] & 0xF0;
    // Data bytes that did not arrive read as zero, so a note-on without its velocity byte is
    // handled as a note-off.
    const int32_t d1 = size > 1 ? bytes[1] & 0x7F : 0;
    const int32_t d2 = size > 2 ? bytes[2] & 0x7F : 0;
    // By MIDI convention a note-on with velocity 0 releases the key.
    if (status == 0x90 && d2 == 0)
    {
        status = 0x80;
    }
    // The events of one message share this time, so only the order of the calls separates them:
    // release velocity comes before the gate closes, while an opening gate comes before its pitch
    // and velocity.
    const int64_t time = clock;
    switch (status)
    {
        case 0x80:
            Automate(time, kVoiceVelocityOff | d1, static_cast<float>(d2) * kOver127);
            Automate(time, kVoiceGate | d1, 0.0f);
            break;
        case 0x90:
        {
            Automate(time, kVoiceGate | d1, 1.0f);
            const float pitch = static_cast<float>((KeyTuning(d1) / 12.0 - 0.75) * 0.1);
            Automate(time, kVoicePitch | d1, pitch);
            Automate(time, kVoiceVelocityOn | d1, static_cast<float>(d2) * kOver127);
            break;
        }
        case 0xA0:
            Automate(time, kVoiceAftertouch | d1, static_cast<float>(d2) * kOver127);
            break;
        case 0xB0:
            OnController(d1, d2);
            break;
        case 0xC0:
            // Until OpenModule has asked the master, the count is 128 and lets any 7-bit program
            // number through.
            if (d1 < programCount)
            {
                if (IDspPatchManager* manager = Manager())
                {
                    manager->SetProgram(time, d1);
                }
            }
            break;
        case 0xD0:
            Automate(time, kChannelPressure, static_cast<float>(d1) * kOver127);
            break;
        case 0xE0:
            // The second data byte is the high half: a centred wheel sends 0 and 64, which makes
            // 8192 and a value just above 0.5.
            Automate(time, kBender, static_cast<float>(d2 * 128 + d1) * kOver16383);
            break;
        case 0xF0:
            // Of the system messages only system-exclusive ones are decoded; others in this group,
            // such as clock, are dropped.
            if (bytes[0] == 0xF0)
            {
                OnSysex(size, bytes);
            }
            break;
        default:
            break;
    }
}

// Controllers 98 to 101 choose a parameter number, and 6 and 38 then set its value. These six
// return early and do not reach the general controller event at the end. A number of 0xFFFF means
// that none is chosen.
void ug_patch_automator::OnController(int32_t controller, int32_t value)
{
    const int64_t time = clock;
    switch (controller)
    {
        case 98:
            // Replaces the low seven bits and keeps the high ones; an unset number counts as 0, or
            // its set bits would leak in. Controller 99 with 1 and then 98 with 8 selects 128 + 8
            // = 136.
            nrpnNumber = static_cast<uint16_t>(((nrpnNumber == 0xFFFF ? 0 : nrpnNumber) & 0x3F80) | value);
            // Choosing one kind cancels the other, so at most one of the two numbers is set when
            // data entry arrives.
            rpnNumber = 0xFFFF;
            return;
        case 99:
            nrpnNumber =
                static_cast<uint16_t>(((nrpnNumber == 0xFFFF ? 0 : nrpnNumber) & 0x7F) | (value << 7));
            rpnNumber = 0xFFFF;
            return;
        case 100:
            rpnNumber = static_cast<uint16_t>(((rpnNumber == 0xFFFF ? 0 : rpnNumber) & 0x3F80) | value);
            nrpnNumber = 0xFFFF;
            return;
        case 101:
            rpnNumber = static_cast<uint16_t>(((rpnNumber == 0xFFFF ? 0 : rpnNumber) & 0x7F) | (value << 7));
            nrpnNumber = 0xFFFF;
            return;
        case 6:
        case 38:
        {
            int32_t key = kNoParameterKey;
            if (nrpnNumber != 0xFFFF)
            {
                key = nrpnNumber;
            }
            else if (rpnNumber != 0xFFFF)
            {
                // 0x4000 lies just above the largest 14-bit number, so the RPN slots cannot
                // overlap the NRPN slots.
                key = rpnNumber | 0x4000;
            }
            // A reference, so the merge below updates the table itself and a parameter gets its
            // other half back when it is chosen again.
            uint16_t& stored = dataEntryValues[static_cast<size_t>(key)];
            if (controller == 6)
            {
                // From 0, controller 6 with 64 stores 8192; controller 38 with 5 then makes it
                // 8197. Both messages send the merged value at once, so a pair produces two
                // events.
                stored = static_cast<uint16_t>((stored & 0x7F) | (value << 7));
            }
            else
            {
                stored = static_cast<uint16_t>((stored & 0x3F80) | value);
            }
            dataEntry = static_cast<int16_t>(stored);
            // With no parameter chosen, both halves are reported as controller 6.
            int32_t id = kController | 6;
            if (rpnNumber != 0xFFFF)
            {
                id = kRpn | rpnNumber;
            }
            else if (nrpnNumber != 0xFFFF)
            {
                id = kNrpn | nrpnNumber;
            }
            Automate(time, id, static_cast<float>(stored) * kOver16383);
            return;
        }
        default:
            break;
    }
    // 127 * 128 scales to 1.0, and the cap holds back whatever rounding could push above it.
    Automate(time, kController | controller, std::min(static_cast<float>(value * 128) * kOver16256, 1.0f));
    // 120 and 123 are all sound off and all notes off in MIDI, so besides their own controller
    // event they release all 128 keys.
    if (controller == 123 || controller == 120)
    {
        for (int32_t key = 0; key < 128; ++key)
        {
            Automate(time, kVoiceVelocityOff | key, kVelocityOffOnReset);
            Automate(time, kVoiceGate | key, 0.0f);
        }
    }
}

void ug_patch_automator::OnSysex(int32_t size, const unsigned char* bytes)
{
    if (size < 2)
    {
        return;
    }
    int32_t maker = bytes[1];
    if (maker == 0 && size >= 4)
    {
        maker = bytes[2] * 256 + bytes[3];
    }
    if (maker == 0x41)
    {
        if (size >= 4)
        {
            // The third byte from the end is the last data byte when a checksum and the closing
            // 0xF7 follow it. At the smallest size, 4, this reads bytes[1], still inside the
            // message.
            Automate(clock, kSysex, static_cast<float>(bytes[size - 3]) / 255.0f);
        }
        return;
    }
    if (maker == 0x7F && size >= 4)
    {
        // In this form bytes[6] is the key and bytes[7] the controller; 0x78 is 120, the all sound
        // off number.
        if (bytes[3] == 0x0A && size >= 8 && bytes[7] == 0x78)
        {
            const int32_t key = bytes[6];
            auto* container = dynamic_cast<ug_container*>(parentContainer);
            // The key byte was not masked to seven bits, so it is checked here; a parent that is
            // not a ug_container gives null.
            if (key <= 127 && container != nullptr)
            {
                container->ReleaseKeyVoices(clock, key);
            }
        }
        else if (bytes[3] == 0x08)
        {
            OnTuningSysex(clock, bytes, size);
        }
    }
}

void ug_patch_automator::RegisterForHostTime()
{
    // A call made before there is a master leaves the flag clear, so a later one can still
    // register.
    if (hostTimeRegistered || master == nullptr)
    {
        return;
    }
    hostTimeRegistered = true;
    master->RegisterTimeInfoClient(this);
}

void ug_patch_automator::OnHostTimeInfo(const VstTimeInfo& info)
{
    Wake();
    const float tempo = static_cast<float>(info.tempo);
    const bool playing = (info.flags & kVstTransportPlaying) != 0;
    if (tempo != lastTempo)
    {
        // -1 marks that no host time has arrived yet.
        if (lastTempo == -1.0f)
        {
            transportPlaying = !playing; // the first call always announces the transport state
        }
        lastTempo = tempo;
        AutomateValue(clock, kTempo, tempo);
        // A sixteenth lasts 15 / tempo seconds: 48000 Hz at 120 BPM gives 6000 samples. A tempo of
        // 0 gives a period of 0, which PulseProcess takes as no pulses.
        pulsePeriod = tempo > 0.0f ? SampleRate() * 15.0f / tempo : 0.0f;
    }
    if (playing != transportPlaying)
    {
        transportPlaying = playing;
        Automate(clock, kTransport, playing ? 1.0f : 0.0f);
        if (playing)
        {
            SetProcess(&ug_patch_automator::PulseProcess);
        }
        else
        {
            // songPosition counts sixteenths, so a quarter of it is in quarter notes. This is
            // still the position from before this call; the new one follows at the end.
            AutomateValue(clock, kSongPosition, songPosition * 0.25f);
            SetProcess(&ug_base::SleepProcess);
        }
    }
    const double sixteenths = info.ppqPos * 4.0;
    songPosition = static_cast<float>(std::floor(sixteenths));
    const float frac = static_cast<float>(sixteenths - std::floor(sixteenths));
    // The error between the running countdown and the host's position. At ppqPos 2.3 there are 9.2
    // sixteenths, so with a period of 6000 the next pulse is due in 0.8 * 6000 = 4800 samples.
    float f = pulseCountdown - (1.0f - frac) * pulsePeriod;
    // Wraps the error to within half a period. With a countdown of 5900 and a pulse due in 100,
    // that pulse has already been sent: 5800 becomes -200 and the countdown 6100 instead of 100,
    // so it is not sent twice.
    if (f > pulsePeriod / 2.0f)
    {
        f -= pulsePeriod;
    }
    else if (f < -pulsePeriod / 2.0f)
    {
        f += pulsePeriod;
    }
    pulseCountdown -= f;
    AutomateValue(clock, kSongPosition, songPosition * 0.25f);
}

void ug_patch_automator::PulseProcess(int32_t bufferOffset, int32_t sampleCount)
{
    float remaining = static_cast<float>(sampleCount);
    // A period of zero would never advance: no tempo, no pulses.
    if (pulsePeriod <= 0.0f)
    {
        return;
    }
    while (remaining > 0.0f)
    {
        if (pulseCountdown > remaining)
        {
            pulseCountdown -= remaining;
            return;
        }
        // Pulses fall on whole samples. A negative countdown, left by the correction in
        // OnHostTimeInfo, means that a pulse is overdue, and it goes out after one sample.
        float s = std::floor(pulseCountdown);
        if (s < 0.0f)
        {
            s = 1.0f;
        }
        remaining -= s;
        songPosition += 1.0f;
        // The fraction cut off by floor is carried over, so pulses do not drift: a countdown and
        // period of 6000.5 use 6000 samples now and leave 6001.
        pulseCountdown = pulsePeriod - s + pulseCountdown;
        // Buffer start plus the samples used so far: with 64 samples and a countdown of 10, 54
        // remain and the event falls 10 samples in.
        const int64_t time = clock + bufferOffset + sampleCount - static_cast<int64_t>(std::trunc(remaining));
        AutomateValue(time, kSongPosition, songPosition * 0.25f);
    }
}
