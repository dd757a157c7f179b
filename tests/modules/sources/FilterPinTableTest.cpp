// The pin lists of the single-output filters as users and saved projects see them, and the member
// each pin binds to: the common pins are bound by the shared filter base, the rest by each module.

#include "core/Datatype.h"
#include "modules/sources/ug_filter_allpass.h"
#include "modules/sources/ug_filter_biquad.h"
#include "modules/sources/ug_filter_eq_parametric.h"
#include "support/PinTableCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr const wchar_t* kSwitchablePitch =
    L"Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable";
constexpr const wchar_t* kFreqScaleList = L"1 Volt/Octave, 1 Volt/kHz ";
constexpr const wchar_t* kFreqScaleHelp = L"Switches between 1 Volt per Octave or 1 Volt per kHz response.";
constexpr const wchar_t* kBoostCutHelp =
    L"For Parametric Filters, +ve = boost, -ve = cut. NOT USED AT PRESENT";
} // namespace

// The seven rows of a filter with "Mode" and "Boost/Cut", bound to that filter's members.
template<class Filter>
std::vector<ExpectedPinRow> BandRows(Filter& f, int32_t modeFlags, int32_t boostCutFlags)
{
    return {
        {L"Signal", 0, DT_AUDIO, L"0", L"", 0x200, L"", &f.signal},
        {L"Pitch", 0, DT_AUDIO, L"5", L"", 0x1, kSwitchablePitch, &f.pitch},
        {L"Resonance", 0, DT_AUDIO, L"5", L"", 0x1, L"Emphasises the Cutoff frequency", &f.resonance},
        {L"Output", 1, DT_AUDIO, L"0", L"", 0, L"", &f.output},
        {L"Mode", 0, DT_ENUM, L"0", L"4 Pole LP", modeFlags, L"Not used at present", &f.mode},
        {L"Boost/Cut", 0, DT_AUDIO, L"0", L"10,-10,10,-10", boostCutFlags, kBoostCutHelp, &f.boostCut},
        {L"Freq Scale", 0, DT_ENUM, L"0", kFreqScaleList, 0x40001, kFreqScaleHelp, &f.freqScale},
    };
}

TEST(FilterPinTables, MoogHidesModeAndBoostCutWhereTheEqShowsThem)
{
    {
        SCOPED_TRACE("Moog Filter: both private");
        ug_filter_biquad f;
        ExpectPinTable(f, BandRows(f, 0x100, 0x101));
    }
    {
        SCOPED_TRACE("Parametric EQ: both shown");
        ug_filter_eq_parametric f;
        ExpectPinTable(f, BandRows(f, 0, 0x1));
    }
}

TEST(FilterPinTables, AllPassHasFreqScaleRightAfterOutput)
{
    ug_filter_allpass f;
    ExpectPinTable(
        f, {
               {L"Signal", 0, DT_AUDIO, L"0", L"", 0x200, L"", &f.signal},
               {L"Pitch", 0, DT_AUDIO, L"5", L"", 0x1, L"Controls the Filter's 'Cutoff'. 1 Volt per Octave",
                &f.pitch},
               {L"Resonance", 0, DT_AUDIO, L"5", L"", 0x1, L"Controls the rollover frequency band width",
                &f.resonance},
               {L"Output", 1, DT_AUDIO, L"0", L"", 0, L"", &f.output},
               {L"Freq Scale", 0, DT_ENUM, L"0", kFreqScaleList, 0x40001, kFreqScaleHelp, &f.freqScale},
           });
}
