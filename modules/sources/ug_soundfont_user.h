#pragma once

#include "engine/DspEvent.h"
#include "modules/sources/SoundfontBank.h"

#include <cstdint>

// The sample-playing part the SoundFont oscillator and the SoundFont player share: the zone sounding, its
// sample positions and loop, the 8.24 step and phase, and the 8-tap interpolated read.
//
// Positions are sample indexes into the bank's sample data. StartZone clamps every point to the data
// (and, for a stereo pair, so that the linked sample's positions stay inside it too), so a read at any
// position from start to end keeps its taps inside the data and its guard samples.
class ug_soundfont_user
{
public:
    virtual ~ug_soundfont_user() = default;

    // Looks the zone up and sets the sample points. False with no zone; true with a zone whose primary
    // header is a ROM sample leaves the points as they were (callers test primaryHeader->IsRom()).
    bool StartZone(int channel, int key, int velocity);

    // 8-tap windowed-sinc read at (index + phase / 2^24); the table holds 33 rows of 8 weights. A
    // constant full-scale stream reads as 32767 / 131072.
    static float InterpolateSample(const float* table, const int16_t* samples, int64_t index, uint32_t phase)
    {
        const int16_t* s = samples + index - 3;
        const float* rowA = table + (phase >> 19) * 8;
        const float* rowB = rowA + 8;
        float a = 0.0f;
        float b = 0.0f;
        for (int k = 0; k < 8; ++k)
        {
            a += float(s[k]) * rowA[k];
            b += float(s[k]) * rowB[k];
        }
        const double blend = double(phase & 0x7FFFF);
        return float(((524288.0 - blend) * a + blend * b) * (1.0 / 68719476736.0));
    }
    float InterpolateSample(int64_t index, uint32_t phase) const
    {
        return InterpolateSample(interpolationTable, sampleData, index, phase);
    }

    // 8.24 step for a rate ratio, limited so that phase + step never overflows 32 bits.
    static uint32_t RatioToStep(double ratio);

    // Moves the read point one output sample on. False when a non-looping sample has run out.
    // releasing: loop mode 3 plays on to the end.
    bool Advance(bool releasing)
    {
        phase += step;
        if (phase > 0xFFFFFF)
        {
            position += phase >> 24;
            phase &= 0xFFFFFF;
            if (position >= wrapPoint)
            {
                if (loopMode == 1 || (loopMode == 3 && !releasing))
                {
                    position = loopStart + (position - loopEnd) % (loopEnd - loopStart);
                }
                else
                {
                    wrapPoint = end;
                    if (position >= end)
                        return false;
                }
            }
            secondaryPosition = position + stereoOffset;
        }
        return true;
    }

    bool IsStereo() const { return secondaryHeader != nullptr; }

    // Whether a value for the pin waits among the events from `first` due by `time`: the values of one
    // moment are all set before any is handled, in the order the modules upstream ran, not the order
    // the host wrote them.
    static bool PinValueWaits(const DspEvent* first, int32_t pinIndex, int64_t time)
    {
        for (const DspEvent* e = first; e != nullptr && e->time <= time; e = e->next)
        {
            if (e->type == UET_EVENT_SETPIN && e->param1 == pinIndex)
                return true;
        }
        return false;
    }

    // The zone sounding, copied: rebuilding the bank's zones never changes a playing note.
    const SoundfontZone* zone = nullptr;
    SoundfontZone zoneCopy;
    const SoundfontSampleHeader* primaryHeader = nullptr;   // the right sample of a pair
    const SoundfontSampleHeader* secondaryHeader = nullptr; // the left sample; null for mono
    uint8_t loopMode = 0;
    uint32_t step = 0;
    uint32_t phase = 0;
    int64_t position = 0;
    int64_t secondaryPosition = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    int64_t end = 0;
    int64_t wrapPoint = 0;
    int64_t stereoOffset = 0;
    SoundfontBank* bank = nullptr;
    const int16_t* sampleData = nullptr;
    const float* interpolationTable = nullptr;
    int32_t romFlag = 0;
};
