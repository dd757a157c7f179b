/*
 * Turns a 32-bit phase into sound by bending it through breakpoint shapes and looking the result
 * up in a cosine table. OpenModule prepares the table, the breakpoints and the first routine;
 * after that, pin changes and streamed pitch samples go through PdPitchToIncrement, which sets the
 * phase step and the too-high state. ChooseRoutine then picks distortion or silence for static or
 * streaming pitch. BuildBreakpoints has to run before ChooseRoutine, because the distortion loop
 * relies on at least one stored wave.
 */
#include "modules/sources/ug_oscillator_pd.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"
#include "modules/sources/OscillatorWaveTables.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"Pitch", kPinInput, DT_AUDIO, L"5", L"100, 0, 10, 0", kPinFlagNonLinear,
     L"1 Volt per Octave, 5V = Middle A"},
    {L"Modulation Depth", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
     L"Controls Waveshape distortion. 0 to 10 Volts = 0 to 100%"},
    {L"Audio Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Wave1", kPinInput, DT_ENUM, L"0", L"Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3",
     kPinFlagNonLinear, L"Selects different wave shapes"},
    {L"Wave2", kPinInput, DT_ENUM, L"0", L"None=-1,Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3",
     kPinFlagNonLinear, L"Selects different wave shapes"},
    {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", kPinFlagIsMinimised,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};
// Only the counts are compared here. The rows must also keep the order of the Pin enum, since the
// code indexes pins by it.
static_assert(std::size(kPins) == ug_oscillator_pd::kPinCount);

using Breakpoint = ug_oscillator_pd::Breakpoint;

// One cycle's shape, with the first count points in use. In the first shape the middle point sits
// at 0.5 - 0.5 x depth: at depth 0 the phase passes unbent, at 0.8 the first half of the cosine is
// squeezed into the first tenth of the cycle.
struct WaveShape
{
    bool resonant;
    int32_t count;
    Breakpoint points[ug_oscillator_pd::kMaxBreakpoints];
};

// Indexed by wave value. Plain waves: (x, value, depth slope); resonant: (x, x, envelope).
const WaveShape kShapes[ug_oscillator_pd::kWaveCount] = {
    {false, 3, {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, -0.5f}, {1.0f, 1.0f, 0.0f}}},
    {false,
     6,
     {{0.0f, 0.0f, 0.0f},
      {0.0f, 0.0f, 0.25f},
      {0.5f, 0.5f, -0.25f},
      {0.5f, 0.5f, 0.25f},
      {1.0f, 1.0f, -0.25f},
      {1.0f, 1.0f, 0.0f}}},
    {false, 4, {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, -0.5f}, {1.0f, 1.0f, 0.0f}}},
    {false, 3, {{0.0f, 0.0f, 0.0f}, {0.5f, 1.0f, -0.5f}, {1.0f, 2.0f, 0.0f}}},
    {false, 4, {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.0f}, {1.0f, 1.0f, -0.5f}, {1.0f, 1.0f, 0.0f}}},
    {true, 2, {{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f}}},
    {true, 3, {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 1.0f}, {1.0f, 1.0f, 0.0f}}},
    {true, 3, {{0.0f, 0.0f, 1.0f}, {0.5f, 0.5f, 1.0f}, {1.0f, 1.0f, 0.0f}}},
};

constexpr double kTwoTo32 = 4294967296.0;

// Cosine table at 2^32 = one cycle: top 9 bits index, low 23 bits interpolate.
inline float ReadCosine(const float* t, uint32_t tablePhase)
{
    // The index reaches 511, so the read of t[i + 1] needs an entry 512 behind the cycle. Phase
    // 0x00C00000 gives index 1 and fraction 0.5, halfway between t[1] and t[2].
    const uint32_t i = tablePhase >> 23;
    const float r = static_cast<float>(tablePhase & 0x7FFFFFu) * (1.0f / 8388608.0f);
    return t[i] + (t[i + 1] - t[i]) * r;
}

// Phase of a transfer value (turns): the low 32 bits of value x 2^32, truncated.
inline uint32_t TurnsToPhase(float turns)
{
    // The 64-bit step matters because values exceed one turn, and converting such a double
    // straight to 32 bits is undefined. 1.25 turns wraps to 0x40000000, a quarter turn.
    return static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(turns) * kTwoTo32));
}
} // namespace

const LibraryModuleRecord ug_oscillator_pd::kRegistration = {
    L"Phase Dist Osc", StringId::kNamePhaseDistOsc, StringId::kGroupWaveform,
    &ModuleFrame::Factory<ug_oscillator_pd>, kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_oscillator_pd::ug_oscillator_pd() = default;

void ug_oscillator_pd::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kPitch, &pitch), BufferMember(kModulationDepth, &modulationDepth),
              BufferMember(kAudioOut, &output), ValueMember(kWave1, &wave1), ValueMember(kWave2, &wave2),
              ValueMember(kFreqScale, &freqScale)});
}

void ug_oscillator_pd::OpenModule()
{
    sampleRate = SampleRate();
    ug_base::OpenModule();
    increment = 0;
    const ULookup& table = OscillatorWaveTables::Instance().cosine;
    cosineSamples = table.GetValues() + OscillatorWaveTables::kHeaderWords;
    upperLimit = OscillatorWaveTables::HeaderWord(table, 1);
    BuildBreakpoints();
    // At 44100 Hz this is about 0.001, so the tracked mean follows the wave over roughly a
    // thousand samples.
    dcCoefficient = 2.0f * std::sin(21.99115f / sampleRate);
    ChooseRoutine();
    ScheduleCallback(clock, &ug_oscillator_pd::StartCallback);
}

void ug_oscillator_pd::StartCallback()
{
    pins[kAudioOut]->TransmitStreamingState(clock, UPlug::kStreaming);
}

void ug_oscillator_pd::BuildBreakpoints()
{
    // The old indices may point past the new breakpoints, so the search restarts at the first
    // wave. The phase is kept, and the new shape enters mid-cycle.
    currentWave = 0;
    searchIndex = 0;
    waveCount = 0;
    breakpointCount = 0;
    for (const int16_t wave : {wave1, wave2})
    {
        // A value outside the list (a damaged or newer project) counts as None: it takes no slot, so
        // the search never runs over a wave without breakpoints.
        if (wave < 0 || wave >= kWaveCount)
        {
            continue;
        }
        const WaveShape& shape = kShapes[wave];
        waveStarts[waveCount] = breakpointCount;
        resonant[waveCount] = shape.resonant;
        ++waveCount;
        for (int32_t i = 0; i < shape.count; ++i)
        {
            breakpoints[breakpointCount++] = shape.points[i];
        }
    }
    // Zero marks the end of the list, which works because only the first wave can start at 0.
    // Shapes of 3 and 6 points give starts 0, 3, 0 and a breakpoint count of 9.
    waveStarts[waveCount] = 0;
}

uint32_t ug_oscillator_pd::PdPitchToIncrement(float v)
{
    uint32_t result = 0;
    if (freqScale == 1)
    {
        double f = static_cast<double>(v) * 10000.0;
        f = f > 0.0 ? std::min(f, static_cast<double>(sampleRate) * 0.5) : 0.0; // NaN too gives 0
        // Adding 0.5 rounds to the nearest step. A signal of 0.1 means 1000 Hz, and the cap at
        // half the sample rate gives 2^31.
        result = static_cast<uint32_t>(static_cast<int64_t>(f * kTwoTo32 / sampleRate + 0.5));
    }
    else if (v > -11.0f && v < 12.0f)
    {
        // A signal of 0.5 gives 440 Hz and each further 0.1 doubles it; at 44100 Hz, 440 Hz is a
        // step of 42852281. Values outside the range, and NaN, keep the step at 0, which holds the
        // phase still.
        const float p = static_cast<float>(440.0 * std::exp2(10.0 * static_cast<double>(v) - 5.0) * kTwoTo32);
        const double step = static_cast<double>(p) / sampleRate + 0.5;
        // A pitch above the sample rate itself would wrap to a low tone; it saturates instead and
        // plays silence like any pitch above the table's limit.
        result = step < kTwoTo32 ? static_cast<uint32_t>(static_cast<int64_t>(step)) : 0xFFFFFFFFu;
    }
    const bool high = upperLimit < result;
    // Streaming pitch comes here for every sample, so the routine is chosen again only on a flip.
    // A loop already running still finishes its own count.
    if (high != tooHigh)
    {
        tooHigh = high;
        ChooseRoutine();
    }
    return result;
}

void ug_oscillator_pd::ChooseRoutine()
{
    const bool pitchStreams = pins[kPitch]->GetStreamingState() == UPlug::kStreaming;
    // Without waves the distortion loop would compute a last index of -1 and an invalid clamp
    // range, so that case has to end in silence.
    if (tooHigh || !cosineSamples || waveCount == 0)
    {
        if (pitchStreams)
            SetProcess(&ug_oscillator_pd::ProcessSilence<true>);
        else
            SetProcess(&ug_oscillator_pd::ProcessSilence<false>);
    }
    else if (pitchStreams)
    {
        SetProcess(&ug_oscillator_pd::ProcessDistortion<true>);
    }
    else
    {
        SetProcess(&ug_oscillator_pd::ProcessDistortion<false>);
    }
}

void ug_oscillator_pd::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    // A streaming pitch is converted inside the process routines instead.
    if ((pin == pins[kPitch] || pin == pins[kFreqScale]) && state < UPlug::kStreaming)
    {
        increment = PdPitchToIncrement(pins[kPitch]->GetValue());
    }
    if (pin == pins[kWave1] || pin == pins[kWave2])
    {
        BuildBreakpoints();
    }
    // Needed even when the pitch did not flip the limit: the pitch may have started or stopped
    // streaming, or the last wave may have gone.
    ChooseRoutine();
}

template<bool TPitch>
void ug_oscillator_pd::ProcessDistortion(int32_t offset, int32_t count)
{
    const float* depthIn = modulationDepth + offset;
    const float* pitchIn = pitch + offset;
    float* out = output + offset;
    const float* table = cosineSamples;
    int32_t start = waveStarts[currentWave];
    // A start of 0 in the next slot means this wave is the final one and runs to the end of the
    // stored breakpoints.
    int32_t last = (waveStarts[currentWave + 1] != 0 ? waveStarts[currentWave + 1] : breakpointCount) - 1;
    bool isResonant = resonant[currentWave];
    int32_t i = std::clamp(searchIndex, start, last - 1);
    uint32_t step = increment;
    float dc = dcState;
    for (int32_t n = 0; n < count; ++n)
    {
        float depth = depthIn[n];
        depth = depth > 0.0f ? std::min(depth, kMaxDepth) : 0.0f; // NaN counts as 0
        // Float holds 23 bits exactly, so u stays below 1. Converting the full phase could round
        // up to 1 and land on the last breakpoint.
        const float u = static_cast<float>(phase >> 9) * (1.0f / 8388608.0f);
        // In resonant shapes the slope field holds the envelope, so it must not move the
        // positions.
        const float c = isResonant ? 0.0f : depth;
        // The breakpoints of a wave rise from 0 to 1 at every allowed depth: the first never lies
        // above u and the last never at or below it, so the walk stays inside the wave.
        while (i + 1 < last && breakpoints[i + 1].position + breakpoints[i + 1].slope * c <= u)
            ++i;
        while (i > start && breakpoints[i].position + breakpoints[i].slope * c > u)
            --i;
        const Breakpoint& a = breakpoints[i];
        const Breakpoint& b = breakpoints[i + 1];
        const float xa = a.position + a.slope * c;
        const float xb = b.position + b.slope * c;
        // The walk ends with xa <= u < xb. Points that coincide at depth 0 are stepped over, so
        // the divisor is never zero.
        const float t = (u - xa) / (xb - xa);
        float y;
        if (isResonant)
        {
            const float e = a.slope + (b.slope - a.slope) * t;
            // Depth 0.5 reads 6 cosine turns per cycle. The envelope falls to 0 at the cycle's
            // end, which fades out the incomplete turn that a fractional multiple such as 10.7
            // leaves; there y rests at 0.5.
            y = 0.5f - 0.5f * e + e * ReadCosine(table, TurnsToPhase((10.0f * depth + 1.0f) * u));
        }
        else
        {
            y = ReadCosine(table, TurnsToPhase(a.value + (b.value - a.value) * t));
        }
        // Subtracts the running mean, then moves it towards y, which removes the constant offset
        // of asymmetric shapes.
        out[n] = y - dc;
        dc -= (dc - y) * dcCoefficient;

        if constexpr (TPitch)
        {
            step = PdPitchToIncrement(pitchIn[n]);
        }
        const uint32_t before = phase;
        phase += step;
        // A sum smaller than before means the unsigned phase wrapped. The remainder carries over,
        // so switching waves does not disturb the pitch.
        if (phase < before)
        {
            ++currentWave;
            if (waveStarts[currentWave] == 0)
                currentWave = 0;
            start = waveStarts[currentWave];
            last = (waveStarts[currentWave + 1] != 0 ? waveStarts[currentWave + 1] : breakpointCount) - 1;
            isResonant = resonant[currentWave];
            i = start;
        }
    }
    increment = step;
    dcState = dc;
    searchIndex = i;
}

template<bool TPitch>
void ug_oscillator_pd::ProcessSilence(int32_t offset, int32_t count)
{
    // One sample per call is enough here, and the call that sees the pitch drop is still silent.
    // Phase and mean stay frozen, so the wave resumes where it stopped.
    if constexpr (TPitch)
    {
        // Watches the pitch so that the wave returns once it falls below the limit.
        increment = PdPitchToIncrement(pitch[offset]);
    }
    std::fill(output + offset, output + offset + count, 0.0f);
}
