#pragma once

#include "engine/IKvAudioMaster.h"

#include <cstdint>

class ug_filter_sv;

// Kernels that step the clones of one module type across the voices of a container side by side, one
// voice per vector lane (structure of arrays). Each lane does exactly the operations of the voice's own
// routine in the same order, so a voice sounds the same whichever way it runs. SSE2 is the baseline;
// AVX2 is used where the processor has it, chosen at run time (the build stays at the baseline flags).
namespace VoiceLanes
{
enum class Isa
{
    kSse2,
    kAvx2,
};

// Found once at load, so the audio thread only reads it (SSE2 to anything that asks before then).
extern const Isa kBestIsa;

// The widest instruction set this processor runs.
inline Isa BestIsa()
{
    return kBestIsa;
}

// The set an engine's voice lanes run: the baseline when they are held to it, else the widest. Off an
// engine, the widest.
inline Isa IsaFor(int32_t voiceLanes)
{
    return voiceLanes == IKvAudioMaster::kLanesBaseline ? Isa::kSse2 : BestIsa();
}

inline Isa IsaFor(const IKvAudioMaster* engine)
{
    return engine != nullptr ? IsaFor(engine->voiceLanes) : BestIsa();
}

// The oscillator's plain wave (negated for the ramp) at a fixed phase increment, from phase p: out[i] is
// the table interpolated at p + i inc exactly as one sample at a time. Several samples a step (four on
// SSE2, eight on AVX2, each load fetching an entry with its neighbour); returns the phase after the
// last sample. The table holds 513 entries at least.
uint32_t PlainWave(const float* table, uint32_t p, uint32_t inc, float* out, int32_t count, bool negate,
                   Isa isa);

// One voice of a bank of plain waves: its table and where its samples go, its phase and increment.
struct PlainWaveVoice
{
    const float* table;
    float* out;
    uint32_t phase;
    uint32_t increment;
};
// PlainWave for each voice over the same count of samples, in one call; each phase is moved on.
void PlainWaves(PlainWaveVoice* voices, int32_t count, int32_t samples, bool negate, Isa isa);

// One voice of a bank of gains (the "VCA"'s static and linear routines): its signal, its volume and
// static gain, and where its samples go.
struct GainVoice
{
    const float* signal;
    const float* volume;
    float* out;
    float gain;
};
// out = signal x gain for each voice over the same count of samples.
void StaticGains(const GainVoice* voices, int32_t count, int32_t samples, Isa isa);
// out = signal x max(volume, 0) for each voice, a NaN volume kept as it is.
void LinearGains(const GainVoice* voices, int32_t count, int32_t samples, Isa isa);

// Envelope ramps of many voices side by side, one voice per vector lane: every sample each lane's level
// takes its increment and its output its step, and the output is written (the envelope's straight ramp
// with no end inside the call).
struct RampLanes
{
    static constexpr int32_t kMaxLanes = 64;
    // Steps every lane below `lanes` over `samples` (a multiple of eight) from the outputs' start.
    void Step(int32_t samples, Isa isa);

    int32_t lanes = 0;
    alignas(32) float output[kMaxLanes];
    alignas(32) float level[kMaxLanes];
    alignas(32) float outputStep[kMaxLanes];
    alignas(32) float levelStep[kMaxLanes];
    float* outputs[kMaxLanes];
    // Lanes past the last voice, up to a whole vector, ramp from zero by zero into padOutput, so the
    // last few voices take the vector kernel too; calls longer than this many samples go without.
    static constexpr int32_t kPadSamples = 256;
    float padOutput[kPadSamples];
};

// The "SV Filter"'s own static low-pass routine for one voice over whole four-sample groups from a
// group start: lp and bp carry its states. Each group takes the output's and the band-pass state's terms
// side by side in one eight-lane vector, the operations of the four-lane step in the same order.
// Returns the samples done: `samples` rounded down to a whole group on AVX2, none without it.
int32_t SvLowPassGroups(const ug_filter_sv& filter, float& lp, float& bp, const float* in, float* out,
                        int32_t samples, Isa isa);

// "SV Filter" clones on the static low-pass routine, over whole four-sample groups that start where
// the clock is a multiple of four (the groups ug_filter_sv::ProcessLowPass steps).
class SvLowPassBank
{
public:
    static constexpr int32_t kMaxLanes = 64;
    // One row per coefficient of the group step a lane uses.
    static constexpr int32_t kRows = 20;

    // Lane `lane` takes the filter's group coefficients and states, reads `input` and writes `output`.
    // The filter must have no group part done (groupFill 0). The rows are copied only when the lane
    // last held another filter or other coefficients (by the filter's groupStamp).
    void SetLane(int32_t lane, const ug_filter_sv& filter, const float* input, float* output);
    // Hands the lane's states back to the filter, as if its own routine had run.
    void StoreLane(int32_t lane, ug_filter_sv& filter) const;
    // Steps every lane below `lanes` over `samples` (a multiple of four) from the buffers' start.
    void Step(int32_t samples, Isa isa);

    int32_t lanes = 0;
    alignas(32) float lowPass[kMaxLanes] = {};
    alignas(32) float bandPass[kMaxLanes] = {};
    alignas(32) float rows[kRows][kMaxLanes] = {};
    const float* inputs[kMaxLanes] = {};
    float* outputs[kMaxLanes] = {};
    const ug_filter_sv* owners[kMaxLanes] = {};
    uint64_t stamps[kMaxLanes] = {};
    // Lanes past the last voice, up to a whole vector, step silence from padInput into padOutput, so the
    // last few voices take the vector kernel too; calls longer than this many samples go without.
    static constexpr int32_t kPadSamples = 256;
    float padInput[kPadSamples] = {};
    float padOutput[kPadSamples] = {};
};
} // namespace VoiceLanes
