#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"
#include "modules/sources/OscillatorWaveTables.h"

#include <cstdint>
#include <vector>

// "Oscillator": sine, saw, ramp, triangle and pulse from band-limited wave tables, white and pink
// noise. Phases are 32-bit unsigned, 2^32 one cycle. The output always streams.
class ug_oscillator2 : public ug_base
{
public:
    enum Pin
    {
        kPitch,
        kPulseWidth,
        kWaveform,
        kAudioOut,
        kSync,
        kPhaseMod,
        kFreqScale,
        kPmDepth,
        kSmoothPeaks,
        kSyncXFade,
        kPinCount,
    };
    enum Waveform
    {
        kSine,
        kSaw,
        kRamp,
        kTriangle,
        kPulse,
        kWhiteNoise,
        kPinkNoise,
    };
    enum Group
    {
        kPlain,
        kRampGroup,
        kPulseGroup,
    };

    // Wave table layout (OscillatorWaveTables): three header words, then 514 samples.
    static constexpr int32_t kHeaderWords = OscillatorWaveTables::kHeaderWords;
    static constexpr int32_t kTableFade = 20;
    static constexpr int32_t kSyncFade = 4;

    static const LibraryModuleRecord kRegistration;

    ug_oscillator2();

    ug_base* CreateInstance() override { return new ug_oscillator2; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    uint32_t PitchToIncrement(float pitch) const;
    void SelectTableSet();
    void SelectTable(uint32_t phaseIncrement);
    void ChooseRoutine(int32_t sampleIndex);
    void StartCallback();

    // Header words of a wave table.
    static uint32_t HeaderWord(const ULookup* table, int32_t word);
    static void SetHeaderWord(ULookup* table, int32_t word, uint32_t value);
    // The top harmonic of each table of a kind, richest first.
    static std::vector<int32_t> TableTopHarmonics(int32_t kind);

    // Process routines.
    template<int TGroup, bool TPitch, bool TPhaseMod, bool TPulseWidth>
    void ProcessWave(int32_t offset, int32_t count);
    void CrossfadeProcess(int32_t offset, int32_t count);
    void SyncProcess(int32_t offset, int32_t count);
    void SyncCrossfade(int32_t offset, int32_t count);
    void WhiteNoiseProcess(int32_t offset, int32_t count);
    void PinkNoiseProcess(int32_t offset, int32_t count);

    // The phase-modulation offset of a modulation x depth product.
    static uint32_t PhaseModOffset(float product);
    // The phase distance of the pulse's second saw for a Pulse Width signal.
    static uint32_t PulseOffset(float width);

    uint32_t phase = 0;
    uint32_t increment = 0;
    uint32_t upperLimit = 0;
    uint32_t lowerLimit = 0;
    const ULookup* currentTable = nullptr;
    const float* currentSamples = nullptr;
    const ULookup* targetTable = nullptr;
    // The process's tables, read-only and shared by every oscillator.
    const OscillatorWaveTables* waveTables = nullptr;
    const OscillatorWaveTables::Set* selectedSet = nullptr;
    ULookup_Integer* pitchTable = nullptr;
    const int32_t* pitchTableData = nullptr;
    int32_t tableFadeCountdown = 0;
    // A streaming pitch is checked against the table's limits at internal block boundaries counted from
    // clock 0 and after events, never at a call boundary the host's cuts alone make.
    bool tableCheckDue = true;
    int32_t syncFadeCountdown = 0;
    uint32_t syncJump = 0;
    bool syncLow = true;
    float lastSyncSample = 0.0f;
    uint32_t phaseModOffset = 0;
    uint32_t pulseOffset = 0x80000000u;
    float pink[6] = {};
    uint32_t noiseState = 0; // per module: two oscillators never play one noise sequence
    ProcessRoutine innerRoutine = &ug_base::ProcessNothing;
    ProcessRoutine behindSyncRoutine = &ug_base::ProcessNothing;

    float* pitch = nullptr;
    float* pulseWidth = nullptr;
    float* output = nullptr;
    float* sync = nullptr;
    float* phaseMod = nullptr;
    float* pmDepth = nullptr;
    int16_t waveform = kSaw;
    int16_t freqScale = 0;
    bool smoothPeaks = true;
    // The choice the tables were last set for: a pin that sends the same choice again changes nothing.
    int16_t tablesWaveform = -1;
    bool tablesSmoothPeaks = true;
    bool syncXFade = true;

    // The static plain and ramp routines' clones across voices, run as one bank.
    static const LaneBank kPlainWaveBank;
    static bool PlainWaveBankQualifies(const ug_base& clone, int32_t sampleCount);
    static void StepPlainWaveBank(ug_base* const* clones, int32_t count, int32_t offset, int32_t sampleCount,
                                  int32_t voiceLanes);

private:
    void SetCurrentTable(const ULookup* table);
    float SampleRateF() const { return sampleRate; }
    float sampleRate = 44100.0f;
};
