#pragma once

#include "catalogue/PinTable.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "engine/ug_base.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

// What the single-output filters share: "Signal", "Pitch" and "Resonance" in and "Output" out on the
// first four pins, the "Freq Scale" switch, a static or a per-sample process routine, the opening of
// the timed settle check and the held output a settled filter plays before it sleeps.
class ug_filter_base : public ug_base
{
public:
    enum CommonPin
    {
        kSignal,
        kPitch,
        kResonance,
        kOutput,
        kFirstOwnPin,
    };

    // The smallest cutoff coefficient a filter is driven with.
    static constexpr float kMinimumCutoff = 0.00001f;

    // The seven-pin layout of the filters with "Mode" and "Boost/Cut" pins; only the flags of those two
    // rows differ between them.
    static constexpr std::array<LibraryPin, 7> BandPins(int32_t modeFlags, int32_t boostCutFlags)
    {
        return {{
            {L"Signal", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
            {L"Pitch", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
             L"Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable"},
            {L"Resonance", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
             L"Emphasises the Cutoff frequency"},
            {L"Output", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
            {L"Mode", kPinInput, DT_ENUM, L"0", L"4 Pole LP", modeFlags, L"Not used at present"},
            {L"Boost/Cut", kPinInput, DT_AUDIO, L"0", L"10,-10,10,-10", boostCutFlags,
             L"For Parametric Filters, +ve = boost, -ve = cut. NOT USED AT PRESENT"},
            {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ",
             kPinFlagIsMinimised | kPinFlagNonLinear,
             L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
        }};
    }

    int16_t freqScale = 0;
    float* signal = nullptr;
    float* pitch = nullptr;
    float* resonance = nullptr;
    float* output = nullptr;
    bool isStatic = true;

protected:
    // Lists the whole table: the four common pins bound here, the rest to the members named in own.
    void ListFilterPins(std::vector<InterfaceObject*>& list, const LibraryPin* rows, int32_t rowCount,
                        std::initializer_list<PinTable::PinMember> own);

    bool Streams(int32_t pin) const;
    // "Output" streams from the moment "Signal" changes.
    void FollowSignal(UPlug* changed);

    template<class Derived>
    void ChooseProcess(bool modulated, void (Derived::*fixed)(int32_t, int32_t),
                       void (Derived::*perSample)(int32_t, int32_t))
    {
        if (modulated)
        {
            SetProcess(perSample);
        }
        else
        {
            SetProcess(fixed);
        }
    }

    // The common start of a settle check: true when there is nothing to test this time, because the
    // filter is already static or its input still streams (then the check runs again a second later).
    template<class Derived>
    bool SettleCheckWaits(void (Derived::*check)())
    {
        if (isStatic)
        {
            return true;
        }
        if (Streams(kSignal))
        {
            ScheduleCallback(clock + static_cast<int64_t>(sampleRate), check);
            return true;
        }
        return false;
    }

    // Plays value on "Output" for one sleep countdown, then sleeps and announces the static output at
    // announceAt.
    void HoldThenSleep(int32_t offset, int32_t count, float value, int64_t announceAt);

    float sampleRate = 44100.0f;
};
