#include "engine/MidiHelpers.h"

#include <bit>

void MidiSetLsb7(int16_t& number, int value)
{
    number = static_cast<int16_t>((value & 0x7F) + (number & 0x3F80));
}

void MidiSetMsb7(int16_t& number, int value)
{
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
    return static_cast<float>(value) * kScale;
}

bool IsPerVoiceAutomationType(int automationType)
{
    return automationType >= 19;
}
