/*
 * Turns control changes, channel pressure and pitch bend into six gliding outputs. Messages that
 * pass the channel filter of ug_midi_device reach OnMidiData, which works out a value and gives it
 * to SetOutput; that aims the matching ramp and makes RampProcess the process routine. RampProcess
 * advances the ramps and puts the module to sleep when they have all settled. OpenModule has to
 * come first, since it attaches the ramps to their pins and sets their length.
 */
#include "modules/midi_logic/ug_midi_controllers.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/MidiHelpers.h"
#include "engine/UPlug.h"

#include <iterator>

namespace
{
const wchar_t* const kTypeHelp = L"Choose which MIDI controller you want converted to a Voltage output";

const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"0", L"", 0, L""},
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
    {L"Type", kPinInput, DT_ENUM, L"1", MidiControllerListText(), kPinFlagNonLinear, kTypeHelp},
    {L"Type", kPinInput, DT_ENUM, L"2", MidiControllerListText(), kPinFlagNonLinear, kTypeHelp},
    {L"Type", kPinInput, DT_ENUM, L"3", MidiControllerListText(), kPinFlagNonLinear, kTypeHelp},
    {L"Type", kPinInput, DT_ENUM, L"4", MidiControllerListText(), kPinFlagNonLinear, kTypeHelp},
    {L"Aftertouch", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Bender", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Controller", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Controller", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Controller", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Controller", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
};
// Checks the count only; the entries must also stand in the order of the Pin enum.
static_assert(std::size(kPins) == ug_midi_controllers::kPinCount);

constexpr float kPressureScale = 1.0f / 127.0f;
constexpr float kBendScale = 1.0f / 8192.0f;
} // namespace

const LibraryModuleRecord ug_midi_controllers::kRegistration = {
    L"Controllers", 431, StringId::kGroupMidi, &ModuleFrame::Factory<ug_midi_controllers>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_midi_controllers::ug_midi_controllers()
{
    for (ValueRamp& ramp : outputRamps)
    {
        ramp.Init(ValueRamp::kLinear, 0);
    }
}

void ug_midi_controllers::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    // kChannel is this class's own pin 1, not pin 0 of the base, but it fills the base's
    // midiChannel, so the inherited filter obeys it.
    PushPins(list, kPins,
             {ValueMember(kChannel, &midiChannel), ValueMember(kType1, &controllerNumber[0]),
              ValueMember(kType2, &controllerNumber[1]), ValueMember(kType3, &controllerNumber[2]),
              ValueMember(kType4, &controllerNumber[3])});
}

void ug_midi_controllers::OpenModule()
{
    ug_midi_device::OpenModule();
    // At 44100 Hz this is 735 samples.
    const int32_t duration = static_cast<int32_t>(SampleRate()) / 60;
    // Indexed by ramp number, so the order must agree with kAftertouchRamp, kBenderRamp and
    // kFirstControllerRamp.
    const int32_t firstPin[kRampCount] = {kAftertouch,  kBender,      kController1,
                                          kController2, kController3, kController4};
    for (int k = 0; k < kRampCount; ++k)
    {
        outputRamps[k].Init(ValueRamp::kLinear, duration);
        outputRamps[k].Attach(pins[firstPin[k]]);
    }
    for (int16_t& value : controllerValue)
    {
        value = 0;
    }
    // Must follow the base's OpenModule, which selects the sleep routine; the ramps then run at
    // least once before the module can sleep.
    SetProcess(&ug_midi_controllers::RampProcess);
}

void ug_midi_controllers::SetOutput(int ramp, float value)
{
    // The module may be asleep, and a new target would then never reach the output.
    SetProcess(&ug_midi_controllers::RampProcess);
    ValueRamp& r = outputRamps[ramp];
    r.SetTarget(clock, value);
    // RampProcess waits for this count to run out, so each new value restarts the wait at a full
    // block.
    r.holdCount = master->BlockSize();
}

void ug_midi_controllers::OnMidiData(int32_t size, const unsigned char* bytes)
{
    if (size <= 0 || bytes == nullptr)
    {
        return;
    }
    // Data bytes absent from a short message count as 0.
    const int d1 = size > 1 ? bytes[1] : 0;
    const int d2 = size > 2 ? bytes[2] : 0;
    switch (bytes[0] & 0xF0)
    {
        case 0xB0:
            // The loop does not stop at a match, because several outputs may follow the same
            // controller. An output set to 1 takes its high part from controller 1 and its low
            // part from controller 33, while one set to 33 reads controller 33 as its high part.
            for (int k = 0; k < kControllerCount; ++k)
            {
                const int16_t number = controllerNumber[k];
                if (d1 == number)
                {
                    MidiSetControllerMsb(controllerValue[k], d2);
                    SetOutput(kFirstControllerRamp + k, MidiValueToNormalized(controllerValue[k]));
                }
                if (HasLowPart(number) && d1 == number + 32)
                {
                    MidiSetControllerLsb(controllerValue[k], d2);
                    SetOutput(kFirstControllerRamp + k, MidiValueToNormalized(controllerValue[k]));
                }
            }
            break;
        case 0xD0:
            SetOutput(kAftertouchRamp, static_cast<float>(d1) * kPressureScale);
            break;
        case 0xE0:
            // Centre (d2 = 64, d1 = 0) gives 0, the lowest bend -8192 / 8192 = -1, and the highest
            // 8191 / 8192, just under 1.
            SetOutput(kBenderRamp, static_cast<float>((d2 - 64) * 128 + d1) * kBendScale);
            break;
        default:
            break;
    }
}

void ug_midi_controllers::RampProcess(int32_t offset, int32_t count)
{
    bool settled = true;
    for (ValueRamp& ramp : outputRamps)
    {
        // Stands apart from the test below so that every ramp advances even after an earlier one
        // was found unsettled.
        ramp.Process(offset, count);
        settled = settled && ramp.holding && ramp.holdCount <= 0;
    }
    if (settled)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_midi_controllers::Resume()
{
    ug_midi_device::Resume();
    for (ValueRamp& ramp : outputRamps)
    {
        ramp.ExtendHold();
    }
}
