#pragma once

#include "core/SnapshotExchange.h"
#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The spectra the analyser's panel draws. The panel control makes one and gives it to the module
// before the engine opens it; the audio thread publishes each analysed frame and never waits for the
// panel, which reads the newest complete frame after "refr".
struct FreqAnalyserDisplay
{
    static constexpr int32_t kLinearBins = 512;
    static constexpr int32_t kBands = 528;
    // What the panel shows before the first frame arrives.
    static constexpr float kEmptyLevel = -100.0f;

    struct Frame
    {
        // Entry k: smoothed level of FFT bin k (k x rate / 1024 Hz), in dB.
        std::array<float, kLinearBins> linear;
        // Entry i: level of the 1/48-octave band centred on 10 x 2^(i/48) Hz, in dB.
        std::array<float, kBands> log;
    };

    FreqAnalyserDisplay();

    TripleBuffer<Frame> frames;
};

// "Freq Analyser": Hann-windowed 1024-point FFT of its input, shown as a smoothed linear-frequency
// display and a 1/48-octave display. It has no outputs and never sleeps.
class ug_freq_anal : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kFreqScale,
        kPinCount,
    };

    static constexpr int32_t kFrameSize = 1024;

    static const LibraryModuleRecord kRegistration;

    ug_freq_anal();

    ug_base* CreateInstance() override { return new ug_freq_anal; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;

    // GUI thread, before the engine opens the module.
    void SetDisplay(std::shared_ptr<FreqAnalyserDisplay> target) { display = std::move(target); }

    void CaptureProcess(int32_t offset, int32_t count);
    void RestartCapture(int32_t offset, int32_t count);
    void AnalyseFrame();

    // Forward transform of n real values in place: data[0] the DC term, data[1] the Nyquist term,
    // then (re, im) of bins 1 ... n/2 - 1. Unnormalised.
    static void RealFft(float* data, int32_t n, int32_t direction);
    // Radix-2 transform of `pairs` complex values (a power of two) in place.
    static void ComplexFft(float* data, int32_t pairs, int32_t direction);

    std::shared_ptr<FreqAnalyserDisplay> display;
    float captureBuffer[kFrameSize] = {};
    int16_t freqScale = 0; // the panel's choice; both displays are computed regardless
    float* signalIn = nullptr;
    int32_t captureCount = 0;
    float spectrum[kFrameSize] = {};
    float window[kFrameSize];
    int32_t bandCount = FreqAnalyserDisplay::kBands;
    // The smoothed linear levels, kept here because a published frame is not ours to read back.
    float linearLevels[FreqAnalyserDisplay::kLinearBins];
};
