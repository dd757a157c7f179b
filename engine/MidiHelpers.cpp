/*
 * Supplies MIDI controller names and the bit arithmetic for 14-bit numbers. One list text serves
 * two uses: it is handed out unchanged for controller choices, and parsed on the first request
 * into a 128-entry table that later calls share. The setters replace one 7-bit half at a time, so
 * the halves of a number can arrive in either order.
 */
#include "engine/MidiHelpers.h"

#include "core/AutomationId.h"
#include "core/EnumList.h"

#include <bit>

namespace
{
// Entry "<none>" (id -1) is the "no controller" choice of controller lists and has no slot here.
const wchar_t* const kControllerList =
    L"<none>=-1,0 - Bank Select,1 - Mod Wheel,2 - Breath,3,4 - Foot pedal,5 - Portamento Time,"
    L"6 - Data Entry Slider,7 - Volume,8 - Balance,9,10 - Pan,11 - Expression,12 - Effect 1 Control,"
    L"13 - Effect 2 Control,14,15,16 - General Purpose Slider,17 - General Purpose Slider,"
    L"18 - General Purpose Slider,19 - General Purpose Slider,20,21,22,23,24,25,26,27,28,29,30,31,32,"
    L"33 - Mod Wheel LSB=33,34 - Breath LSB,35 - LSB,36 - Foot LSB,37 - Portamento Time LSB,"
    L"38 - Data Entry Slider LSB,39 - Volume LSB,40 - Balance LSB,41,42 - Pan LSB=42,43 - Expression LSB,"
    L"44 - Effect 1 LSB,45 - Effect 2 LSB,46,47,48 - General Purpose LSB=48,49 - General Purpose LSB,"
    L"50 - General Purpose LSB,51 - General Purpose LSB,52,53,54,55,56,57,58,59,60,61,62,63,"
    L"64 - Hold Pedal=64,65 - Portamento,66 - Sustenuto,67 - Soft pedal,68 - Legato,69 - Hold 2 Pedal,"
    L"70 - Sound Variation,71 - Sound Timbre,72 - Release Time,73 - Attack Time,74 - Sound Brightness,"
    L"75 - Sound Control,76 - Sound Control,77 - Sound Control,78 - Sound Control,79 - Sound Control,"
    L"80 - General Purpose button,81 - General Purpose button,82 - General Purpose button,"
    L"83 - General Purpose button,84,85,86,87,88,89,90,91 - Effects Level,92 - Tremelo Level,"
    L"93 - Chorus Level,94 - Celeste level,95 - phaser level,96 - Data button Increment,"
    L"97 - data button decrement,98 - NRPN LO,98/99 - NRPN HI,100 - RPN LO,100/101 - RPN HI,102=102,103,"
    L"104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120 - All sound off,"
    L"121 - All controllers off,122 - local keybord on/off,123 - All notes off,124 - Omni Off,"
    L"125 - Omni on,126 - Monophonic,127 - Polyphonic";

std::vector<std::wstring> BuildControllerNames()
{
    // Slots start empty, so one still empty after the parse marks a controller without a text.
    std::vector<std::wstring> names(128);
    it_enum_list it(kControllerList);
    for (it.First(); !it.IsDone(); it.Next())
    {
        // The range check keeps id -1 from indexing outside the vector; for a repeated id the last
        // text wins.
        const enum_entry& entry = it.Current();
        if (entry.value >= 0 && entry.value < 128)
            names[entry.value] = entry.text;
    }
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (names[i].empty())
        {
            // "CC" and the number right-aligned in three places: "CC  7".
            std::wstring number;
            // Digits come out lowest first, so each goes in front; the empty() test lets 0 yield
            // one digit.
            for (size_t n = i; number.empty() || n > 0; n /= 10)
                number.insert(number.begin(), static_cast<wchar_t>(L'0' + n % 10));
            // Indices end at 127, so number has at most three digits and the subtraction cannot
            // wrap.
            names[i] = L"CC" + std::wstring(3 - number.size(), L' ') + number;
        }
    }
    return names;
}
} // namespace

const wchar_t* MidiControllerListText()
{
    return kControllerList;
}

void MidiSetLsb7(int16_t& number, int value)
{
    // The mask 0x3F80 also clears bits 14 and 15, keeping the result within 0 to 16383. Value 7 on
    // 261 (2 * 128 + 5) gives 256 + 7 = 263.
    number = static_cast<int16_t>((value & 0x7F) + (number & 0x3F80));
}

void MidiSetMsb7(int16_t& number, int value)
{
    // Value 3 on 261 gives 3 * 128 + 5 = 389; the largest result, 127 * 128 + 127 = 16383, fits
    // int16_t.
    number = static_cast<int16_t>((value & 0x7F) * 128 + (number & 0x7F));
}

void MidiSetControllerLsb(int16_t& number, int value)
{
    MidiSetLsb7(number, value);
}

void MidiSetControllerMsb(int16_t& number, int value)
{
    MidiSetMsb7(number, value);
}

float MidiValueToNormalized(int16_t value)
{
    // The single-precision constant nearest 1/16256.
    constexpr float kScale = std::bit_cast<float>(0x38810204u);
    // Nothing is clamped: 8192 gives about 0.504, and a negative value stays negative.
    return static_cast<float>(value) * kScale;
}

bool IsPerVoiceAutomationType(int automationType)
{
    // A single comparison decides, so the result depends on the numeric order of the automation
    // types.
    return automationType >= AT_VOICE_PITCH;
}

const std::vector<std::wstring>& MidiControllerNames()
{
    static const std::vector<std::wstring> names = BuildControllerNames();
    return names;
}

void InitMidiControllerNames()
{
    // The result is dropped; the call alone builds the static table.
    MidiControllerNames();
}
