#pragma once

#include "core/LookupTable.h"

#include <cstdint>
#include <vector>

// The oscillator's band-limited wave tables. They depend on nothing but the wave's kind, so the
// process builds them once, on first use, and every oscillator and every voice clone reads the same
// tables; after the build nothing writes them.
//
// A table is three header words (the lowest and highest phase increment it plays, and the highest
// increment of the next richer table), then 514 samples: 512 of one cycle and two more for the
// interpolation. A set lists its tables richest first.
class OscillatorWaveTables
{
public:
    static constexpr int32_t kHeaderWords = 3;
    static constexpr int32_t kPoints = 512;
    static constexpr int32_t kSamples = 514;
    static constexpr int32_t kSize = 517;

    using Set = std::vector<ULookup>;

    // Built by the first caller; a caller on another thread meanwhile waits for the build.
    static const OscillatorWaveTables& Instance();

    // Header words of a wave table.
    static uint32_t HeaderWord(const ULookup& table, int32_t word);
    static void SetHeaderWord(ULookup& table, int32_t word, uint32_t value);
    // The top harmonic of each table of a kind (0 sine, 2 saw, 5 triangle), richest first.
    static std::vector<int32_t> TopHarmonics(int32_t kind);

    Set sine;
    Set sawSmooth;
    Set saw;
    Set triangle;
    // All zeros, played above the poorest table's limit.
    ULookup silence;
    // One cycle of 0.5 cos, which the phase-distortion oscillator reads through its transfer; header
    // words 0, the highest increment it plays, 0.
    ULookup cosine;

private:
    OscillatorWaveTables();
    static Set Build(int32_t kind, bool smooth);
    static void FillCosine(ULookup& table);
};
