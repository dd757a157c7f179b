#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <memory>
#include <vector>

class ULookup;
namespace VoiceLanes
{
class SvLowPassBank;
}

// "SV Filter": two-integrator state-variable filter with low-pass, high-pass, band-pass and
// band-reject outputs. Settles and sleeps once its input is static.
class ug_filter_sv : public ug_base
{
public:
    enum Pin
    {
        kSignal,
        kPitch,
        kResonance,
        kLowPass,
        kHiPass,
        kBandPass,
        kBandReject,
        kFreqScale,
        kPinCount,
    };

    // The smallest cutoff coefficient the filter is driven with.
    static constexpr float kMinimumCutoff = 0.00001f;
    static constexpr float kMaximumResonance = 0.9992f;

    static const LibraryModuleRecord kRegistration;

    ug_filter_sv();
    ~ug_filter_sv() override;

    ug_base* CreateInstance() override { return new ug_filter_sv; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    // Settling reads the low-pass output back; the other three are only written.
    bool OutputIsWriteOnly(const UPlug& pin) const override;

    // The static cutoff coefficient of a pitch, before the resonance limit.
    float CalcCutoff(float pitch) const;
    // Per-sample coefficient of a pitch, before the resonance limit.
    float CutoffCoefficient(float pitch) const;
    static float ClampResonance(float resonance);
    float ResonanceLimit(float clampedResonance) const;

    void StartFromInput();
    void CheckSettled();
    // The static low-pass routine's four-sample step for the current cutoffCoef and damping.
    void PrepareLowPassGroup();
    // Brings the states to the current sample when a low-pass group is part done.
    void FinishLowPassGroup();
    // Steps up to count samples of a group that begins or ends inside the call, the first at time;
    // returns the samples taken.
    int32_t StepPartGroup(const float* in, float* out, int32_t count, int64_t time);

    // Process routines.
    void ProcessAll(int32_t offset, int32_t count);
    void ProcessLowPass(int32_t offset, int32_t count);
    void ProcessLowPassModulated(int32_t offset, int32_t count);
    void ProcessHighPass(int32_t offset, int32_t count);
    void ProcessHold(int32_t offset, int32_t count);

    float bandPassState = 0.0f;
    float lowPassState = 0.0f;
    ULookup* cutoffTable = nullptr;
    ULookup* resonanceLimitTable = nullptr;
    float cutoffLimit = 1234567.875f;
    int16_t freqScale = 0;
    bool lowPassOnly = false;
    bool highPassOnly = false;
    const float* cutoffTableData = nullptr;
    const float* resonanceLimitData = nullptr;
    float cutoffCoef = 1234567.875f;
    float damping = 1234567.875f;
    float* signal = nullptr;
    float* pitch = nullptr;
    float* resonance = nullptr;
    float* lowPass = nullptr;
    float* hiPass = nullptr;
    float* bandPass = nullptr;
    float* bandReject = nullptr;
    bool isStatic = true;

    // The static low-pass routine steps four samples as one vector, in groups that end where the clock
    // is a multiple of four (a group begun at a coefficient change is shorter). While a group is part
    // done the two states hold the group's start and groupInput the samples it has seen, so a call cut
    // inside a group plays the very samples an uncut group would.
    struct LowPassGroup
    {
        float outFromLp[4];
        float outFromBp[4];
        float outFromX[3][4]; // lane k takes sample j (< k) of the group
        float bpFromLp[4];
        float bpFromBp[4];
        float bpFromX[4][4]; // lane k takes sample j (<= k)
    };
    LowPassGroup lowPassGroup{};
    // New for every coefficient change (unique across filters), so a bank that kept this filter's rows
    // from an earlier block can tell whether they still hold.
    uint64_t groupStamp = 0;
    float groupInput[4] = {};
    int32_t groupFill = 0;
    int32_t groupLength = 4;

    // The static low-pass routine's clones across voices, stepped in vector lanes.
    static const LaneBank kLowPassBank;
    static bool LowPassBankQualifies(const ug_base& clone, int32_t sampleCount);
    static void StepLowPassBank(ug_base* const* clones, int32_t count, int32_t offset, int32_t sampleCount,
                                int32_t voiceLanes);

    // The first clone of a voice container's filters keeps the bank's lanes here from block to block,
    // so rows are copied in only for a lane whose filter or coefficients changed.
    std::unique_ptr<VoiceLanes::SvLowPassBank> keptBank;

private:
    float sampleRate = 44100.0f;
};
