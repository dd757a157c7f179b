/*
 * Turns a gate signal into MIDI note messages. A streaming gate is scanned for samples that cross
 * zero, while a still one is checked once per change, after which the module sleeps. Both paths
 * end in CheckGate, which compares the sample at the module's clock with gateOn, flips that flag
 * and sends the message, so the clock must be set to the moment of the change before the call.
 */
#include "modules/sources/ug_cv_midi.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Gate", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L"Triggers the Note on message"},
    {L"Pitch", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear, L"Sets the note pitch"},
    {L"Velocity", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear, L"Sets the note velocity"},
    {L"Channel", kPinInput, DT_ENUM, L"0", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L""},
    {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", kPinFlagIsMinimised,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};
static_assert(std::size(kPins) == ug_cv_midi::kPinCount);

// Anything not above zero, NaN included, is a low gate.
bool IsHigh(float sample)
{
    return sample > 0.0f;
}
} // namespace

const LibraryModuleRecord ug_cv_midi::kRegistration = {L"Trigger to MIDI", 484, StringId::kGroupMidi,
                                                       &ModuleFrame::Factory<ug_cv_midi>,
                                                       kModuleFlagListsOwnPins | kModuleFlagStructureView};

void ug_cv_midi::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // Pitch and Velocity have no buffer here; CheckGate reads them through their plugs when the
    // gate rises.
    PushPins(list, kPins,
             {BufferMember(kGate, &gateSamples), ValueMember(kChannel, &midiChannel),
              ValueMember(kMidiOut, &midiOut), ValueMember(kFreqScale, &freqScale)});
}

int32_t ug_cv_midi::Velocity(float level)
{
    const float scaled = level * 127.0f;
    if (!(scaled > 1.0f)) // NaN too
    {
        return 1;
    }
    if (scaled >= 127.0f)
    {
        return 127;
    }
    // The fraction is dropped: a level of 0.5 gives 63.5 and so velocity 63.
    return static_cast<int32_t>(scaled);
}

int32_t ug_cv_midi::NoteNumber(float pitch, int16_t scale)
{
    const float volts = pitch * 10.0f;
    float note = 0.0f;
    if (scale == kVoltPerKhz)
    {
        // log2 of zero or less is no pitch at all: the lowest note.
        const float ratio = volts * 2.2727273f;
        // At 1 V the ratio is about 2.27, which gives 83.2 and so note 83.
        note = ratio > 0.0f ? 12.0f * std::log2(ratio) + 69.0f : 0.0f;
    }
    else
    {
        // 5 V is note 69 and each volt adds 12. The extra half makes the truncation below round to
        // the nearest note: 5.06 V gives 70.22, note 70.
        note = (volts - 5.0f) * 12.0f + 69.5f;
    }
    // Written as a negated test so that NaN ends up at note 0 as well.
    if (!(note > 0.0f))
    {
        return 0;
    }
    if (note >= 127.0f)
    {
        return 127;
    }
    return static_cast<int32_t>(note);
}

void ug_cv_midi::CheckGate()
{
    const int32_t position = BlockPosition();
    const bool high = IsHigh(gateSamples[position]);
    if (high == gateOn)
    {
        return;
    }
    gateOn = high;
    // "All" sends on MIDI channel 1.
    const int32_t channel = midiChannel >= 0 ? (midiChannel & 0x0F) : 0;
    unsigned char message[3];
    if (high)
    {
        const int32_t velocity = Velocity(pins[kVelocity]->GetValue());
        // Remembered so that the note off names the same note, even if Pitch has moved in the
        // meantime.
        lastNote = NoteNumber(pins[kPitch]->GetValue(), freqScale);
        message[0] = static_cast<unsigned char>(0x90 + channel);
        message[1] = static_cast<unsigned char>(lastNote);
        message[2] = static_cast<unsigned char>(velocity);
    }
    else
    {
        message[0] = static_cast<unsigned char>(0x80 + channel);
        message[1] = static_cast<unsigned char>(lastNote & 0x7F);
        message[2] = 0x40;
    }
    SendMidiFromPlug(&midiOut, clock, message, 3);
}

// Skips samples that agree with gateOn and calls CheckGate at the first that does not. That call
// flips gateOn, so the next pass searches for the opposite edge; without the flip the loop would
// stay on the same sample.
void ug_cv_midi::GateScanProcess(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    const int32_t end = offset + count;
    int32_t p = offset;
    for (;;)
    {
        if (gateOn)
        {
            while (p < end && IsHigh(gateSamples[p]))
            {
                ++p;
            }
        }
        else
        {
            while (p < end && !IsHigh(gateSamples[p]))
            {
                ++p;
            }
        }
        if (p >= end)
        {
            break;
        }
        // CheckGate finds its sample and its timestamp through the clock: with offset 32 and an
        // edge at 40, it is moved 8 samples on.
        clock = start + (p - offset);
        CheckGate();
    }
    // Put back, because the clock was moved only for the messages.
    clock = start;
}

void ug_cv_midi::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    Wake();
    if (pin != pins[kGate])
    {
        return;
    }
    if (state == UPlug::kStreaming)
    {
        // No check is needed here: the scan compares its very first sample with gateOn.
        SetProcess(&ug_cv_midi::GateScanProcess);
        return;
    }
    clock = time;
    CheckGate();
    SetProcess(&ug_base::SleepProcess);
}
