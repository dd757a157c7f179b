#include "modules/sources/VoiceLanes.h"

#include "modules/sources/ug_filter_sv.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_LANES_X86 1
#endif

namespace VoiceLanes
{
namespace
{
Isa DetectIsa()
{
#if KV_LANES_X86
    __builtin_cpu_init(); // may run before main, from another file's static initialiser
    return __builtin_cpu_supports("avx2") ? Isa::kAvx2 : Isa::kSse2;
#else
    return Isa::kSse2;
#endif
}
} // namespace

const Isa kBestIsa = DetectIsa();

namespace
{
// The coefficient rows of SvLowPassBank, named after the lane of ug_filter_sv::LowPassGroup they hold.
enum Row
{
    kOutLp0,
    kOutBp0 = kOutLp0 + 4,
    kOutX0For1 = kOutBp0 + 4,
    kOutX0For2,
    kOutX1For2,
    kOutX0For3,
    kOutX1For3,
    kOutX2For3,
    kBpLp3,
    kBpBp3,
    kBpX0For3,
    kBpX1For3,
    kBpX2For3,
    kBpX3For3,
    kRowCount,
};
static_assert(kRowCount == SvLowPassBank::kRows);

template<class T>
[[gnu::always_inline]] inline void LoadRow(T& v, const float* p)
{
    std::memcpy(&v, p, sizeof v);
}

// The coefficient rows of the lanes from `lane` on; they hold for the whole call.
template<class T>
[[gnu::always_inline]] inline void LoadRows(const SvLowPassBank& b, int32_t lane, T (&c)[kRowCount])
{
#pragma GCC unroll 20
    for (int32_t r = 0; r < kRowCount; ++r)
    {
        LoadRow(c[r], b.rows[r] + lane);
    }
}

// One group of four samples: the operations of the filter's own group step, lane k of its vectors
// becoming out[k] here. The terms that step masks to +0 are added as +0, which is not a no-op for a
// -0 sum.
template<class T>
[[gnu::always_inline]] inline void StepGroup(const T (&c)[kRowCount], T& lp, T& bp, const T (&x)[4],
                                             T (&out)[4])
{
    const T zero{};
    T outX[4];
    outX[0] = (zero + zero) + zero;
    outX[1] = (c[kOutX0For1] * x[0] + zero) + zero;
    outX[2] = (c[kOutX0For2] * x[0] + c[kOutX1For2] * x[1]) + zero;
    outX[3] = (c[kOutX0For3] * x[0] + c[kOutX1For3] * x[1]) + c[kOutX2For3] * x[2];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k)
    {
        out[k] = (c[kOutLp0 + k] * lp + c[kOutBp0 + k] * bp) + outX[k];
    }
    const T bpX = ((c[kBpX0For3] * x[0] + c[kBpX1For3] * x[1]) + c[kBpX2For3] * x[2]) + c[kBpX3For3] * x[3];
    bp = (c[kBpLp3] * lp + c[kBpBp3] * bp) + bpX;
    lp = out[3];
}
} // namespace

void SvLowPassBank::SetLane(int32_t lane, const ug_filter_sv& filter, const float* input, float* output)
{
    lowPass[lane] = filter.lowPassState;
    bandPass[lane] = filter.bandPassState;
    inputs[lane] = input;
    outputs[lane] = output;
    if (owners[lane] == &filter && stamps[lane] == filter.groupStamp)
    {
        return;
    }
    owners[lane] = &filter;
    stamps[lane] = filter.groupStamp;
    const ug_filter_sv::LowPassGroup& g = filter.lowPassGroup;
    for (int32_t k = 0; k < 4; ++k)
    {
        rows[kOutLp0 + k][lane] = g.outFromLp[k];
        rows[kOutBp0 + k][lane] = g.outFromBp[k];
    }
    rows[kOutX0For1][lane] = g.outFromX[0][1];
    rows[kOutX0For2][lane] = g.outFromX[0][2];
    rows[kOutX1For2][lane] = g.outFromX[1][2];
    rows[kOutX0For3][lane] = g.outFromX[0][3];
    rows[kOutX1For3][lane] = g.outFromX[1][3];
    rows[kOutX2For3][lane] = g.outFromX[2][3];
    rows[kBpLp3][lane] = g.bpFromLp[3];
    rows[kBpBp3][lane] = g.bpFromBp[3];
    for (int32_t j = 0; j < 4; ++j)
    {
        rows[kBpX0For3 + j][lane] = g.bpFromX[j][3];
    }
}

void SvLowPassBank::StoreLane(int32_t lane, ug_filter_sv& filter) const
{
    filter.lowPassState = lowPass[lane];
    filter.bandPassState = bandPass[lane];
}

namespace
{
// Lanes the vector kernels leave: one at a time, with the same operations.
void StepScalar(SvLowPassBank& b, int32_t from, int32_t samples)
{
    for (int32_t l = from; l < b.lanes; ++l)
    {
        float lp = b.lowPass[l];
        float bp = b.bandPass[l];
        float c[kRowCount];
        LoadRows(b, l, c);
        for (int32_t i = 0; i < samples; i += 4)
        {
            const float x[4] = {b.inputs[l][i], b.inputs[l][i + 1], b.inputs[l][i + 2], b.inputs[l][i + 3]};
            float out[4];
            StepGroup(c, lp, bp, x, out);
            std::memcpy(b.outputs[l] + i, out, sizeof out);
        }
        b.lowPass[l] = lp;
        b.bandPass[l] = bp;
    }
}

#if KV_LANES_X86
int32_t StepSse2(SvLowPassBank& b, int32_t l, int32_t samples)
{
    for (; l + 4 <= b.lanes; l += 4)
    {
        __m128 lp = _mm_load_ps(b.lowPass + l);
        __m128 bp = _mm_load_ps(b.bandPass + l);
        __m128 c[kRowCount];
        LoadRows(b, l, c);
        const float* in[4] = {b.inputs[l], b.inputs[l + 1], b.inputs[l + 2], b.inputs[l + 3]};
        float* outp[4] = {b.outputs[l], b.outputs[l + 1], b.outputs[l + 2], b.outputs[l + 3]};
        for (int32_t i = 0; i < samples; i += 4)
        {
            // Rows are voices, columns samples; transposed, x[j] holds sample j of each voice.
            __m128 x[4] = {_mm_loadu_ps(in[0] + i), _mm_loadu_ps(in[1] + i), _mm_loadu_ps(in[2] + i),
                           _mm_loadu_ps(in[3] + i)};
            _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]);
            __m128 out[4];
            StepGroup(c, lp, bp, x, out);
            _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
#pragma GCC unroll 4
            for (int32_t v = 0; v < 4; ++v)
            {
                _mm_storeu_ps(outp[v] + i, out[v]);
            }
        }
        _mm_store_ps(b.lowPass + l, lp);
        _mm_store_ps(b.bandPass + l, bp);
    }
    return l;
}

// Transposes four rows of eight (two voices per row, voice v in the low half and v + 4 in the high)
// the way _MM_TRANSPOSE4_PS does within each half.
[[gnu::target("avx2")]] inline void Transpose4x2(__m256 (&r)[4])
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

[[gnu::target("avx2")]] int32_t StepAvx2(SvLowPassBank& b, int32_t l, int32_t samples)
{
    for (; l + 8 <= b.lanes; l += 8)
    {
        __m256 lp = _mm256_load_ps(b.lowPass + l);
        __m256 bp = _mm256_load_ps(b.bandPass + l);
        __m256 c[kRowCount];
        LoadRows(b, l, c);
        for (int32_t i = 0; i < samples; i += 4)
        {
            __m256 x[4];
#pragma GCC unroll 4
            for (int32_t v = 0; v < 4; ++v)
            {
                x[v] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(b.inputs[l + v] + i)),
                                            _mm_loadu_ps(b.inputs[l + 4 + v] + i), 1);
            }
            Transpose4x2(x);
            // Lane order of the vectors is then 0 1 2 3 | 4 5 6 7, as the rows are stored.
            __m256 out[4];
            StepGroup(c, lp, bp, x, out);
            Transpose4x2(out);
#pragma GCC unroll 4
            for (int32_t v = 0; v < 4; ++v)
            {
                _mm_storeu_ps(b.outputs[l + v] + i, _mm256_castps256_ps128(out[v]));
                _mm_storeu_ps(b.outputs[l + 4 + v] + i, _mm256_extractf128_ps(out[v], 1));
            }
        }
        _mm256_store_ps(b.lowPass + l, lp);
        _mm256_store_ps(b.bandPass + l, bp);
    }
    return l;
}
#endif
} // namespace

namespace
{
float Interpolate(const float* t, uint32_t phase)
{
    const uint32_t i = phase >> 23;
    const float r = static_cast<float>(phase & 0x7FFFFFu) * (1.0f / 8388608.0f);
    return t[i] + (t[i + 1] - t[i]) * r;
}

#if KV_LANES_X86
uint32_t PlainWaveSse2(const float* t, uint32_t p, uint32_t inc, float* out, int32_t& i, int32_t count,
                       bool negate)
{
    const __m128i steps = _mm_set_epi32(static_cast<int32_t>(3 * inc), static_cast<int32_t>(2 * inc),
                                        static_cast<int32_t>(inc), 0);
    const __m128i fractionBits = _mm_set1_epi32(0x7FFFFF);
    const __m128 scale = _mm_set1_ps(1.0f / 8388608.0f);
    const __m128 sign = _mm_set1_ps(negate ? -0.0f : 0.0f);
    for (; i + 4 <= count; i += 4)
    {
        const __m128i ph = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(p)), steps);
        const __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(ph, fractionBits)), scale);
        const auto* e0 = reinterpret_cast<const __m64*>(t + (p >> 23));
        const auto* e1 = reinterpret_cast<const __m64*>(t + ((p + inc) >> 23));
        const auto* e2 = reinterpret_cast<const __m64*>(t + ((p + 2 * inc) >> 23));
        const auto* e3 = reinterpret_cast<const __m64*>(t + ((p + 3 * inc) >> 23));
        const __m128 v01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), e0), e1);
        const __m128 v23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), e2), e3);
        const __m128 lo = _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 hi = _mm_shuffle_ps(v01, v23, _MM_SHUFFLE(3, 1, 3, 1));
        // Negation flips the sign bit, as the scalar minus does.
        const __m128 y = _mm_xor_ps(_mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), r)), sign);
        _mm_storeu_ps(out + i, y);
        p += 4 * inc;
    }
    return p;
}

// Two table entries with their neighbours: e0, e0 + 1, e1, e1 + 1.
[[gnu::always_inline]] inline __m128 PairsAt(const float* e0, const float* e1)
{
    // Two-float loads through the 64-bit forms, which need only the floats' own alignment.
    const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(e0));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(e1));
}

[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t PlainWaveAvx2Run(const float* t, uint32_t p,
                                                                             uint32_t inc, float* out,
                                                                             int32_t& done, int32_t count,
                                                                             bool negate)
{
    const __m256i steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                             _mm256_set1_epi32(static_cast<int32_t>(inc)));
    const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(8 * inc));
    const __m256i fractionBits = _mm256_set1_epi32(0x7FFFFF);
    const __m256 scale = _mm256_set1_ps(1.0f / 8388608.0f);
    const __m256 sign = _mm256_set1_ps(negate ? -0.0f : 0.0f);
    // Phases wrap as the scalar sum does, so stepping the vector by eight increments keeps it equal to
    // p + k inc in every lane.
    __m256i ph = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(p)), steps);
    int32_t i = done;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 r = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(ph, fractionBits)), scale);
        // Pair loads rather than gathers, which are slower than this on some processors. Samples
        // 0 1 4 5 and 2 3 6 7 go to the two vectors so the in-half shuffles leave them in order.
        // The entries' indices, shifted in one step and read back one at a time as load addresses.
        alignas(32) uint32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_srli_epi32(ph, 23));
        const __m128 p01 = PairsAt(t + at[0], t + at[1]);
        const __m128 p23 = PairsAt(t + at[2], t + at[3]);
        const __m128 p45 = PairsAt(t + at[4], t + at[5]);
        const __m128 p67 = PairsAt(t + at[6], t + at[7]);
        const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);
        const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);
        const __m256 lo = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 hi = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 y = _mm256_xor_ps(_mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(hi, lo), r)), sign);
        _mm256_storeu_ps(out + i, y);
        p += 8 * inc;
        ph = _mm256_add_epi32(ph, stride);
    }
    done = i;
    return p;
}

[[gnu::target("avx2")]] uint32_t PlainWaveAvx2(const float* t, uint32_t p, uint32_t inc, float* out,
                                               int32_t& done, int32_t count, bool negate)
{
    return PlainWaveAvx2Run(t, p, inc, out, done, count, negate);
}

// The voices' whole steps of eight in one call; returns the samples each has done.
[[gnu::target("avx2")]] int32_t PlainWavesAvx2(PlainWaveVoice* voices, int32_t count, int32_t samples,
                                               bool negate)
{
    int32_t done = 0;
    for (int32_t v = 0; v < count; ++v)
    {
        PlainWaveVoice& w = voices[v];
        done = 0;
        w.phase = PlainWaveAvx2Run(w.table, w.phase, w.increment, w.out, done, samples, negate);
    }
    return done;
}
#endif
} // namespace

namespace
{
// PlainWave by the widest steps there are, then narrower ones, then one sample at a time.
[[gnu::noinline]] uint32_t PlainWaveSteps(const float* table, uint32_t p, uint32_t inc, float* out,
                                          int32_t count, bool negate, Isa isa)
{
    int32_t i = 0;
#if KV_LANES_X86
    if (isa == Isa::kAvx2 && kBestIsa == Isa::kAvx2)
    {
        p = PlainWaveAvx2(table, p, inc, out, i, count, negate);
    }
    if (count - i >= 4)
    {
        p = PlainWaveSse2(table, p, inc, out, i, count, negate);
    }
#else
    (void)isa;
#endif
    for (; i < count; ++i)
    {
        const float x = Interpolate(table, p);
        out[i] = negate ? -x : x;
        p += inc;
    }
    return p;
}
} // namespace

uint32_t PlainWave(const float* table, uint32_t p, uint32_t inc, float* out, int32_t count, bool negate,
                   Isa isa)
{
#if KV_LANES_X86
    if (count % 8 == 0 && isa == Isa::kAvx2 && kBestIsa == Isa::kAvx2)
    {
        // Whole steps (a block of the usual sizes): straight on to the kernel.
        PlainWaveVoice voice{table, out, p, inc};
        PlainWavesAvx2(&voice, 1, count, negate);
        return voice.phase;
    }
#endif
    return PlainWaveSteps(table, p, inc, out, count, negate, isa);
}

void PlainWaves(PlainWaveVoice* voices, int32_t count, int32_t samples, bool negate, Isa isa)
{
    int32_t done = 0;
#if KV_LANES_X86
    if (isa == Isa::kAvx2 && kBestIsa == Isa::kAvx2 && count > 0)
    {
        done = PlainWavesAvx2(voices, count, samples, negate);
    }
#endif
    if (done == samples)
    {
        return;
    }
    for (int32_t v = 0; v < count; ++v)
    {
        PlainWaveVoice& w = voices[v];
        w.phase = PlainWave(w.table, w.phase, w.increment, w.out + done, samples - done, negate, Isa::kSse2);
    }
}

namespace
{
enum class GainLaw
{
    kStatic, // one gain for the block
    kLinear, // the volume input's sample, negative taken as silence
};

// The gain steps: each sample is the one-sample product, the signal the first operand as in the
// one-sample routine (which of two NaNs a product keeps follows the operand order).
template<GainLaw law>
[[gnu::always_inline]] inline float GainSample(const GainVoice& w, int32_t i)
{
    if constexpr (law == GainLaw::kStatic)
        return w.signal[i] * w.gain;
    else
        return w.signal[i] * std::max(w.volume[i], 0.0f);
}

#if KV_LANES_X86
// std::max(v, 0) keeps v unless v < 0, a NaN included.
[[gnu::always_inline]] inline __m128 NonNegative(__m128 v)
{
    return _mm_andnot_ps(_mm_cmplt_ps(v, _mm_setzero_ps()), v);
}

int32_t StaticGainsSse2(const GainVoice& w, int32_t samples)
{
    const __m128 g = _mm_set1_ps(w.gain);
    int32_t i = 0;
    for (; i + 8 <= samples; i += 8)
    {
        _mm_storeu_ps(w.out + i, _mm_mul_ps(_mm_loadu_ps(w.signal + i), g));
        _mm_storeu_ps(w.out + i + 4, _mm_mul_ps(_mm_loadu_ps(w.signal + i + 4), g));
    }
    for (; i + 4 <= samples; i += 4)
    {
        _mm_storeu_ps(w.out + i, _mm_mul_ps(_mm_loadu_ps(w.signal + i), g));
    }
    return i;
}

int32_t LinearGainsSse2(const GainVoice& w, int32_t samples)
{
    int32_t i = 0;
    for (; i + 4 <= samples; i += 4)
    {
        _mm_storeu_ps(w.out + i,
                      _mm_mul_ps(_mm_loadu_ps(w.signal + i), NonNegative(_mm_loadu_ps(w.volume + i))));
    }
    return i;
}

[[gnu::target("avx2")]] int32_t StaticGainsAvx2(const GainVoice* voices, int32_t count, int32_t samples)
{
    int32_t i = 0;
    for (int32_t v = 0; v < count; ++v)
    {
        const GainVoice& w = voices[v];
        const __m256 g = _mm256_set1_ps(w.gain);
        for (i = 0; i + 16 <= samples; i += 16)
        {
            _mm256_storeu_ps(w.out + i, _mm256_mul_ps(_mm256_loadu_ps(w.signal + i), g));
            _mm256_storeu_ps(w.out + i + 8, _mm256_mul_ps(_mm256_loadu_ps(w.signal + i + 8), g));
        }
        for (; i + 8 <= samples; i += 8)
        {
            _mm256_storeu_ps(w.out + i, _mm256_mul_ps(_mm256_loadu_ps(w.signal + i), g));
        }
    }
    return i;
}

[[gnu::target("avx2")]] int32_t LinearGainsAvx2(const GainVoice* voices, int32_t count, int32_t samples)
{
    int32_t i = 0;
    const __m256 zero = _mm256_setzero_ps();
    for (int32_t v = 0; v < count; ++v)
    {
        const GainVoice& w = voices[v];
        for (i = 0; i + 8 <= samples; i += 8)
        {
            const __m256 volume = _mm256_loadu_ps(w.volume + i);
            const __m256 kept = _mm256_andnot_ps(_mm256_cmp_ps(volume, zero, _CMP_LT_OQ), volume);
            _mm256_storeu_ps(w.out + i, _mm256_mul_ps(_mm256_loadu_ps(w.signal + i), kept));
        }
    }
    return i;
}
#endif
} // namespace

namespace
{
// The widest steps that fit, then each voice's tail one sample at a time.
template<GainLaw law>
void Gains(const GainVoice* voices, int32_t count, int32_t samples, Isa isa)
{
    constexpr bool kStatic = law == GainLaw::kStatic;
    int32_t done = 0;
#if KV_LANES_X86
    if (isa == Isa::kAvx2 && kBestIsa == Isa::kAvx2 && count > 0)
    {
        done = kStatic ? StaticGainsAvx2(voices, count, samples) : LinearGainsAvx2(voices, count, samples);
    }
#else
    (void)isa;
#endif
    for (int32_t v = 0; v < count && done < samples; ++v)
    {
        const GainVoice& w = voices[v];
        int32_t i = done;
#if KV_LANES_X86
        if (done == 0)
        {
            i = kStatic ? StaticGainsSse2(w, samples) : LinearGainsSse2(w, samples);
        }
#endif
        for (; i < samples; ++i)
        {
            w.out[i] = GainSample<law>(w, i);
        }
    }
}
} // namespace

void StaticGains(const GainVoice* voices, int32_t count, int32_t samples, Isa isa)
{
    Gains<GainLaw::kStatic>(voices, count, samples, isa);
}

void LinearGains(const GainVoice* voices, int32_t count, int32_t samples, Isa isa)
{
    Gains<GainLaw::kLinear>(voices, count, samples, isa);
}

namespace
{
#if KV_LANES_X86
[[gnu::target("avx2")]] inline __m256 Halves(const float* low, const float* high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

[[gnu::target("avx2")]] inline __m256 HalfMasks(int32_t lowFrom, int32_t highFrom)
{
    // Lanes of each half from the given one on are kept; the rest become +0.
    const auto keep = [](int32_t k, int32_t from) { return k >= from ? -1 : 0; };
    return _mm256_castsi256_ps(_mm256_setr_epi32(keep(0, lowFrom), keep(1, lowFrom), keep(2, lowFrom),
                                                 keep(3, lowFrom), keep(0, highFrom), keep(1, highFrom),
                                                 keep(2, highFrom), keep(3, highFrom)));
}

[[gnu::target("avx2")]] int32_t SvLowPassGroupsAvx2(const ug_filter_sv::LowPassGroup& g, float& lpState,
                                                    float& bpState, const float* in, float* out,
                                                    int32_t samples)
{
    // Low half: the terms of the group's four outputs; high half: those of the band-pass state after
    // each. The output's input terms are one fewer, so the last sum adds nothing to the low half.
    const __m256 fromLp = Halves(g.outFromLp, g.bpFromLp);
    const __m256 fromBp = Halves(g.outFromBp, g.bpFromBp);
    const __m256 from0 = Halves(g.outFromX[0], g.bpFromX[0]);
    const __m256 from1 = Halves(g.outFromX[1], g.bpFromX[1]);
    const __m256 from2 = Halves(g.outFromX[2], g.bpFromX[2]);
    const __m256 from3 = Halves(g.bpFromX[3], g.bpFromX[3]);
    const __m256 keep0 = HalfMasks(1, 0);
    const __m256 keep1 = HalfMasks(2, 1);
    const __m256 keep2 = HalfMasks(3, 2);
    // The output's half takes -0 for the last term, which leaves every sum as it is (+0 would turn a -0
    // sum into +0); the band-pass half takes +0 where the four-lane step masks.
    const __m256 lastTermRest = _mm256_setr_ps(-0.0f, -0.0f, -0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    const __m256i lastOut = _mm256_set1_epi32(3);
    const __m256i lastBp = _mm256_set1_epi32(7);
    __m256 lp = _mm256_set1_ps(lpState);
    __m256 bp = _mm256_set1_ps(bpState);
    int32_t i = 0;
#pragma GCC unroll 2
    for (; i + 4 <= samples; i += 4)
    {
        const __m256 p0 = _mm256_and_ps(_mm256_mul_ps(from0, _mm256_broadcast_ss(in + i)), keep0);
        const __m256 p1 = _mm256_and_ps(_mm256_mul_ps(from1, _mm256_broadcast_ss(in + i + 1)), keep1);
        const __m256 p2 = _mm256_and_ps(_mm256_mul_ps(from2, _mm256_broadcast_ss(in + i + 2)), keep2);
        const __m256 p3 =
            _mm256_blend_ps(lastTermRest, _mm256_mul_ps(from3, _mm256_broadcast_ss(in + i + 3)), 0x80);
        const __m256 s3 = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p0, p1), p2), p3);
        const __m256 r =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fromLp, lp), _mm256_mul_ps(fromBp, bp)), s3);
        _mm_storeu_ps(out + i, _mm256_castps256_ps128(r));
        lp = _mm256_permutevar8x32_ps(r, lastOut);
        bp = _mm256_permutevar8x32_ps(r, lastBp);
    }
    lpState = _mm256_cvtss_f32(lp);
    bpState = _mm256_cvtss_f32(bp);
    return i;
}
#endif
} // namespace

int32_t SvLowPassGroups(const ug_filter_sv& filter, float& lp, float& bp, const float* in, float* out,
                        int32_t samples, Isa isa)
{
#if KV_LANES_X86
    if (isa == Isa::kAvx2 && kBestIsa == Isa::kAvx2)
    {
        return SvLowPassGroupsAvx2(filter.lowPassGroup, lp, bp, in, out, samples);
    }
#else
    (void)filter, (void)lp, (void)bp, (void)in, (void)out, (void)samples, (void)isa;
#endif
    return 0;
}

namespace
{
// Lanes the vector kernels leave: one at a time, with the same operations.
void RampScalar(RampLanes& r, int32_t from, int32_t samples)
{
    for (int32_t l = from; l < r.lanes; ++l)
    {
        float out = r.output[l];
        float level = r.level[l];
        for (int32_t i = 0; i < samples; ++i)
        {
            out += r.outputStep[l];
            level += r.levelStep[l];
            r.outputs[l][i] = out;
        }
        r.output[l] = out;
        r.level[l] = level;
    }
}

#if KV_LANES_X86
int32_t RampSse2(RampLanes& r, int32_t l, int32_t samples)
{
    for (; l + 4 <= r.lanes; l += 4)
    {
        __m128 out = _mm_load_ps(r.output + l);
        __m128 level = _mm_load_ps(r.level + l);
        const __m128 outStep = _mm_load_ps(r.outputStep + l);
        const __m128 levelStep = _mm_load_ps(r.levelStep + l);
        for (int32_t i = 0; i < samples; i += 4)
        {
            // Rows are samples, columns voices; transposed, each row is one voice's four samples.
            __m128 rows[4];
#pragma GCC unroll 4
            for (int32_t k = 0; k < 4; ++k)
            {
                out = _mm_add_ps(out, outStep);
                level = _mm_add_ps(level, levelStep);
                rows[k] = out;
            }
            _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
#pragma GCC unroll 4
            for (int32_t v = 0; v < 4; ++v)
            {
                _mm_storeu_ps(r.outputs[l + v] + i, rows[v]);
            }
        }
        _mm_store_ps(r.output + l, out);
        _mm_store_ps(r.level + l, level);
    }
    return l;
}

// Rows of eight (row k: sample k of eight voices) become columns (row v: voice v's eight samples).
[[gnu::target("avx2")]] inline void Transpose8x8(__m256 (&r)[8])
{
    __m256 t[8];
    __m256 u[8];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 8; k += 2)
    {
        t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
    }
#pragma GCC unroll 2
    for (int32_t k = 0; k < 8; k += 4)
    {
        u[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
#pragma GCC unroll 4
    for (int32_t v = 0; v < 4; ++v)
    {
        r[v] = _mm256_permute2f128_ps(u[v], u[v + 4], 0x20);
        r[v + 4] = _mm256_permute2f128_ps(u[v], u[v + 4], 0x31);
    }
}

[[gnu::target("avx2")]] int32_t RampAvx2(RampLanes& r, int32_t l, int32_t samples)
{
    for (; l + 8 <= r.lanes; l += 8)
    {
        __m256 out = _mm256_load_ps(r.output + l);
        __m256 level = _mm256_load_ps(r.level + l);
        const __m256 outStep = _mm256_load_ps(r.outputStep + l);
        const __m256 levelStep = _mm256_load_ps(r.levelStep + l);
        for (int32_t i = 0; i < samples; i += 8)
        {
            __m256 rows[8];
#pragma GCC unroll 8
            for (int32_t k = 0; k < 8; ++k)
            {
                out = _mm256_add_ps(out, outStep);
                level = _mm256_add_ps(level, levelStep);
                rows[k] = out;
            }
            Transpose8x8(rows);
#pragma GCC unroll 8
            for (int32_t v = 0; v < 8; ++v)
            {
                _mm256_storeu_ps(r.outputs[l + v] + i, rows[v]);
            }
        }
        _mm256_store_ps(r.output + l, out);
        _mm256_store_ps(r.level + l, level);
    }
    return l;
}
#endif
} // namespace

void RampLanes::Step(int32_t samples, Isa isa)
{
    int32_t done = 0;
#if KV_LANES_X86
    const bool avx2 = isa == Isa::kAvx2 && kBestIsa == Isa::kAvx2;
    const int32_t width = avx2 ? 8 : 4;
    const int32_t voices = lanes;
    const int32_t padded = (voices + width - 1) / width * width;
    if (padded != voices && padded <= kMaxLanes && samples <= kPadSamples)
    {
        // Each lane steps on its own, so a padding lane changes no voice's samples.
        for (int32_t l = voices; l < padded; ++l)
        {
            output[l] = 0.0f;
            level[l] = 0.0f;
            outputStep[l] = 0.0f;
            levelStep[l] = 0.0f;
            outputs[l] = padOutput;
        }
        lanes = padded;
    }
    if (avx2)
    {
        done = RampAvx2(*this, done, samples);
    }
    done = RampSse2(*this, done, samples);
    lanes = voices;
#else
    (void)isa;
#endif
    RampScalar(*this, done, samples);
}

void SvLowPassBank::Step(int32_t samples, Isa isa)
{
    int32_t done = 0;
#if KV_LANES_X86
    const bool avx2 = isa == Isa::kAvx2 && kBestIsa == Isa::kAvx2;
    const int32_t width = avx2 ? 8 : 4;
    const int32_t voices = lanes;
    const int32_t padded = (voices + width - 1) / width * width;
    if (padded != voices && padded <= kMaxLanes && samples <= kPadSamples)
    {
        // Each lane steps on its own, so a padding lane changes no voice's samples. Its rows stay as
        // they were (finite), and from zero states on a silent input it plays zeros.
        for (int32_t l = voices; l < padded; ++l)
        {
            lowPass[l] = 0.0f;
            bandPass[l] = 0.0f;
            inputs[l] = padInput;
            outputs[l] = padOutput;
        }
        lanes = padded;
    }
    if (avx2)
    {
        done = StepAvx2(*this, done, samples);
    }
    done = StepSse2(*this, done, samples);
    lanes = voices;
#else
    (void)isa;
#endif
    StepScalar(*this, done, samples);
}
} // namespace VoiceLanes
