/*
 * Runs a two-integrator filter: the low-pass state takes in part of the band-pass state, the
 * high-pass is what remains of the input, and the band-pass state takes in part of that.
 * OnPlugStateChange turns pin values into coefficients and picks a process routine by which
 * outputs are connected and which inputs stream. The static low-pass case works in groups of four
 * samples, alone or banked with its clones. CheckSettled hands a resting filter to ProcessHold,
 * which leads to sleep. The event handlers first call FinishLowPassGroup, because both states lag
 * behind the clock while a group is part done.
 */
#include "modules/sources/ug_filter_sv.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "modules/sources/VoiceLanes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
// Rows follow the order of the Pin enum, which indexes pins; the assert below compares just the
// count, so two swapped rows would still compile.
const LibraryPin kPins[] = {
    {L"Signal", kPinInput, DT_AUDIO, L"0", L"", kPinFlagLinearInput, L""},
    {L"Pitch", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
     L"Controls the Filter's 'Cutoff'. 1 Volt per Octave"},
    {L"Resonance", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear, L"Emphasises the Cutoff frequency"},
    {L"Low Pass", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Hi Pass", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Band Pass", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Band Reject", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ",
     kPinFlagIsMinimised | kPinFlagNonLinear,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
};
static_assert(std::size(kPins) == ug_filter_sv::kPinCount);

// Both tables are filled with three entries more, 0 to 516. A pitch of 1.0 reads entry 512 and its
// interpolation partner 513.
constexpr int32_t kEntries = 514;

// Shared by the filters of the whole process, and atomic so that increments from several threads
// still give distinct numbers. The first stamp handed out is 1; a groupStamp of 0 means no
// coefficients were prepared yet.
std::atomic<uint64_t> lastGroupStamp{0};
constexpr float kTwoPi = 6.2831855f;

// Four floats as one vector; the compiler keeps these in SSE registers at the baseline flags.
using V4 = float __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));

// The copy works at an address that is not a multiple of 16, such as a buffer plus an odd offset,
// where a direct vector load could fault.
V4 Load4(const float* p)
{
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store4(float* p, V4 v)
{
    std::memcpy(p, &v, sizeof v);
}

V4 Splat(float x)
{
    return V4{x, x, x, x};
}

template<int L>
V4 Lane(V4 v)
{
    return V4{v[L], v[L], v[L], v[L]};
}

// Lanes from 1, 2 or 3 on. A masked lane becomes +0 whatever the product was, so a sample the group
// has not seen yet (or a NaN in one) never reaches an earlier lane.
constexpr V4i kFrom1 = {0, -1, -1, -1};
constexpr V4i kFrom2 = {0, 0, -1, -1};
constexpr V4i kFrom3 = {0, 0, 0, -1};

// The AND acts on the bits of the float; multiplying by 0 instead would leave a NaN a NaN.
V4 Masked(V4 v, V4i keep)
{
    return reinterpret_cast<V4>(reinterpret_cast<V4i>(v) & keep);
}

// Loads the eleven coefficient rows once for a run of groups. They are copies, so a later
// PrepareLowPassGroup does not reach an existing object.
struct GroupVectors
{
    explicit GroupVectors(const ug_filter_sv::LowPassGroup& g)
        : outLp(Load4(g.outFromLp)), outBp(Load4(g.outFromBp)), outX0(Load4(g.outFromX[0])),
          outX1(Load4(g.outFromX[1])), outX2(Load4(g.outFromX[2])), bpLp(Load4(g.bpFromLp)),
          bpBp(Load4(g.bpFromBp)), bpX0(Load4(g.bpFromX[0])), bpX1(Load4(g.bpFromX[1])),
          bpX2(Load4(g.bpFromX[2])), bpX3(Load4(g.bpFromX[3]))
    {
    }
    V4 outLp, outBp, outX0, outX1, outX2, bpLp, bpBp, bpX0, bpX1, bpX2, bpX3;
};

// Lane k of out is the low-pass output of the group's sample k, lane k of bp the band-pass state
// after it; lp and bp hold the group's start states in every lane. The input terms do not depend on
// the states, so the chain from one group's states to the next is one multiply and two adds.
struct GroupStep
{
    V4 out;
    V4 bp;
};

[[gnu::always_inline]] inline GroupStep StepGroup(const GroupVectors& c, V4 lp, V4 bp, V4 x)
{
    const V4 x0 = Lane<0>(x);
    const V4 x1 = Lane<1>(x);
    const V4 x2 = Lane<2>(x);
    const V4 x3 = Lane<3>(x);
    // The fourth sample has no term here: the low-pass moves before the input is taken in, so a
    // sample first shows in the output one sample later.
    const V4 outX =
        (Masked(c.outX0 * x0, kFrom1) + Masked(c.outX1 * x1, kFrom2)) + Masked(c.outX2 * x2, kFrom3);
    const V4 bpX = ((c.bpX0 * x0 + Masked(c.bpX1 * x1, kFrom1)) + Masked(c.bpX2 * x2, kFrom2)) +
                   Masked(c.bpX3 * x3, kFrom3);
    return {(c.outLp * lp + c.outBp * bp) + outX, (c.bpLp * lp + c.bpBp * bp) + bpX};
}
} // namespace

const LibraryModuleRecord ug_filter_sv::kRegistration = {L"SV Filter", 412, StringId::kGroupFilters,
                                                         &ModuleFrame::Factory<ug_filter_sv>,
                                                         kModuleFlagListsOwnPins | kModuleFlagStructureView};

const ug_base::LaneBank ug_filter_sv::kLowPassBank = {&ug_filter_sv::LowPassBankQualifies,
                                                      &ug_filter_sv::StepLowPassBank};

ug_filter_sv::ug_filter_sv()
{
    laneBank = &kLowPassBank;
}

ug_filter_sv::~ug_filter_sv() = default;

bool ug_filter_sv::LowPassBankQualifies(const ug_base& clone, int32_t sampleCount)
{
    // Whole groups from a group start; a tail shorter than a group goes on as the routine's own.
    const auto& f = static_cast<const ug_filter_sv&>(clone);
    // At clock 8 with 10 samples a clone qualifies, with two groups and a tail of two; at clock
    // 10, or with 3 samples, it does not.
    return f.IsProcess(static_cast<ProcessRoutine>(&ug_filter_sv::ProcessLowPass)) && f.groupFill == 0 &&
           (f.clock & 3) == 0 && sampleCount >= 4;
}

namespace
{
// Gathers the clones into lanes, steps their whole groups together, then writes the states back
// and plays the tails. count must not exceed kMaxBankLanes, the size of laned.
void StepBank(VoiceLanes::SvLowPassBank& bank, ug_base* const* clones, int32_t count, int32_t offset,
              int32_t sampleCount, int32_t voiceLanes)
{
    const int32_t groups = sampleCount & ~3;
    ug_filter_sv* laned[ug_base::kMaxBankLanes];
    int32_t lanes = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        auto& f = static_cast<ug_filter_sv&>(*clones[i]);
        // One part-way through a group (its coefficients changed off a group start) finishes it alone.
        if (f.groupFill != 0)
        {
            f.ProcessLowPass(offset, sampleCount);
            continue;
        }
        bank.SetLane(lanes, f, f.signal + offset, f.lowPass + offset);
        // Lanes are numbered apart from i, since a clone finished alone above takes none; laned
        // leads from a lane back to its filter.
        laned[lanes++] = &f;
    }
    bank.lanes = lanes;
    bank.Step(groups, VoiceLanes::IsaFor(voiceLanes));
    for (int32_t l = 0; l < lanes; ++l)
    {
        ug_filter_sv& f = *laned[l];
        // The tail starts from the filter's own states, so the lane has to be stored back before
        // StepPartGroup runs.
        bank.StoreLane(l, f);
        if (groups < sampleCount)
        {
            f.StepPartGroup(f.signal + offset + groups, f.lowPass + offset + groups, sampleCount - groups,
                            f.clock + groups);
        }
    }
}
} // namespace

void ug_filter_sv::StepLowPassBank(ug_base* const* clones, int32_t count, int32_t offset, int32_t sampleCount,
                                   int32_t voiceLanes)
{
    // The kept bank belongs to the first clone of the container, which need not be the first one
    // in this call.
    auto* head = static_cast<ug_filter_sv*>(clones[0]->FirstClone());
    if (head->keptBank)
    {
        StepBank(*head->keptBank, clones, count, offset, sampleCount, voiceLanes);
        return;
    }
    // Without a kept bank the lanes live for this call alone, and the next call has to set them up
    // again.
    VoiceLanes::SvLowPassBank bank;
    StepBank(bank, clones, count, offset, sampleCount, voiceLanes);
}

void ug_filter_sv::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignal, &signal), BufferMember(kPitch, &pitch),
              BufferMember(kResonance, &resonance), BufferMember(kLowPass, &lowPass),
              BufferMember(kHiPass, &hiPass), BufferMember(kBandPass, &bandPass),
              BufferMember(kBandReject, &bandReject), ValueMember(kFreqScale, &freqScale)});
}

void ug_filter_sv::OpenModule()
{
    ScheduleCallback(clock, static_cast<CallbackRoutine>(&ug_filter_sv::StartFromInput));
    sampleRate = SampleRate();
    // The entries depend on the sample rate, so the table is shared under a key for that rate; the
    // resonance table below does not and uses the fixed key -1.
    GetSharedLookup(L"ug_filter_sv Cutoff", &cutoffTable, ModuleFrame::RateKey(*this), true);
    if (!cutoffTable->IsInitialised())
    {
        cutoffTable->SetSize(kEntries + 3);
        for (int32_t i = 0; i < kEntries + 3; ++i)
        {
            // Entry i stands for a pitch of i / 512: entry 0 is 13.75 Hz, entry 256 is 440 Hz and
            // entry 512 is 14080 Hz. The hold at half the sample rate matters at low rates, for
            // example above 11025 Hz at a rate of 22050.
            long double f = 440.0L * std::exp2(10.0L * i * 0.001953125L - 5.0L);
            if (!(sampleRate / 2.0L > f))
            {
                f = sampleRate / 2.0L;
            }
            cutoffTable->SetValue(i, static_cast<float>(f * kTwoPi / sampleRate));
        }
        cutoffTable->MarkInitialised();
    }
    GetSharedLookup(L"ug_filter_sv Resonance Limit", &resonanceLimitTable, -1, true);
    if (!resonanceLimitTable->IsInitialised())
    {
        resonanceLimitTable->SetSize(kEntries + 3);
        for (int32_t i = 0; i < kEntries + 3; ++i)
        {
            const float x = static_cast<float>(i);
            // The limit rises from 0.78 at entry 0 to about 1.89 at entry 511. The recursion can
            // grow once f * f + 2 * f * damping reaches 4: with damping 2 at entry 0 the limit
            // gives about 3.73, and with damping 0.0016 at the top about 3.59.
            resonanceLimitTable->SetValue(i, ((x * 0.000025f + 0.009f) * x + 7.8f) * 0.1f);
        }
        resonanceLimitTable->MarkInitialised();
    }
    cutoffTableData = cutoffTable->GetValues();
    resonanceLimitData = resonanceLimitTable->GetValues();
    // A filter with no further clone has nothing to share lanes with. A bank from an earlier
    // opening is kept.
    if (cloneHead == this && nextClone != nullptr && !keptBank)
    {
        keptBank = std::make_unique<VoiceLanes::SvLowPassBank>();
    }

    ug_base::OpenModule();
    // ProcessAll works out its coefficients from the pin buffers, so it can run before
    // OnPlugStateChange has replaced the start values of cutoffCoef and damping.
    SetProcess(&ug_filter_sv::ProcessAll);
    lowPassOnly = false;
    highPassOnly = false;
    if (pins[kBandPass]->IsConnected() || pins[kBandReject]->IsConnected())
    {
        return;
    }
    // With neither output connected both flags become true; OnPlugStateChange asks for lowPassOnly
    // first, so the low-pass routine is chosen then.
    lowPassOnly = !pins[kHiPass]->IsConnected();
    highPassOnly = !pins[kLowPass]->IsConnected();
}

bool ug_filter_sv::OutputIsWriteOnly(const UPlug& pin) const
{
    return pin.index == kHiPass || pin.index == kBandPass || pin.index == kBandReject;
}

float ug_filter_sv::CutoffCoefficient(float v) const
{
    float f;
    if (freqScale == 1)
    {
        // This scale is linear, 0.1 giving 1000 Hz, and has no upper bound here; the callers apply
        // the resonance limit afterwards.
        f = 10000.0f * v * kTwoPi / sampleRate;
    }
    else if (v >= 0.0f)
    {
        // A pitch above 1.0 is held at entry 512. For 0.501, x is 256.512, so the result lies
        // about half way from entry 256 to 257.
        const float x = 512.0f * std::min(v, 1.0f);
        const int32_t i = static_cast<int32_t>(x);
        const float* t = cutoffTableData;
        f = t[i] + (t[i + 1] - t[i]) * (x - static_cast<float>(i));
    }
    else
    {
        // A negative pitch would index before the table, so it is computed directly. A NaN also
        // comes here, since it fails the comparison above, and leaves as kMinimumCutoff.
        f = static_cast<float>(440.0 * std::exp2(10.0 * v - 5.0) * kTwoPi / sampleRate);
    }
    // A negative or lost coefficient would make the integrators grow without bound: hold it to the
    // smallest cutoff the filter is meant to play.
    return f >= kMinimumCutoff ? f : kMinimumCutoff;
}

float ug_filter_sv::CalcCutoff(float v) const
{
    return CutoffCoefficient(v);
}

float ug_filter_sv::ClampResonance(float r)
{
    // Written as a negation so that a NaN becomes 0 too; it would otherwise reach the table index
    // in ResonanceLimit.
    if (!(r > 0.0f))
    {
        return 0.0f;
    }
    return std::min(r, kMaximumResonance);
}

float ug_filter_sv::ResonanceLimit(float r) const
{
    // Takes the entry below without interpolation. The argument has to come from ClampResonance,
    // which keeps the index within 0 to 511.
    return resonanceLimitData[static_cast<int32_t>(512.0f * r)];
}

void ug_filter_sv::StartFromInput()
{
    FinishLowPassGroup();
    if (pins[kSignal]->GetStreamingState() != UPlug::kStreaming)
    {
        // With the low-pass state at the input and the band-pass state at 0 the high-pass is 0, so
        // a steady input starts at rest instead of ramping up. An unfinished group would later
        // overwrite this value, hence the call above.
        lowPassState = pins[kSignal]->GetValue();
    }
}

void ug_filter_sv::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    // The samples already played used the old coefficients, so their group is closed before these
    // change.
    FinishLowPassGroup();
    if ((pin == pins[kResonance] || pin == pins[kPitch] || pin == pins[kFreqScale]) &&
        state < UPlug::kStreaming)
    {
        const float r = ClampResonance(pins[kResonance]->GetValue());
        damping = 2.0f - 2.0f * r;
        cutoffLimit = ResonanceLimit(r);
        cutoffCoef = std::min(CalcCutoff(pins[kPitch]->GetValue()), cutoffLimit);
        // Derives the group rows from cutoffCoef and damping, so it has to follow both
        // assignments.
        PrepareLowPassGroup();
    }
    if (pin == pins[kSignal])
    {
        for (int32_t out = kLowPass; out <= kBandReject; ++out)
        {
            pins[out]->TransmitStreamingState(clock, UPlug::kStreaming);
        }
    }
    const bool resonanceStreams = pins[kResonance]->GetStreamingState() == UPlug::kStreaming;
    const bool pitchStreams = pins[kPitch]->GetStreamingState() == UPlug::kStreaming;
    if (resonanceStreams)
    {
        // Of the routines here just ProcessAll reads resonance per sample; the others rely on the
        // stored damping or hold their output.
        SetProcess(&ug_filter_sv::ProcessAll);
    }
    else if (lowPassOnly)
    {
        SetProcess(pitchStreams ? &ug_filter_sv::ProcessLowPassModulated : &ug_filter_sv::ProcessLowPass);
    }
    else if (highPassOnly && !pitchStreams)
    {
        // ProcessHighPass uses the fixed cutoffCoef, so a streaming pitch falls through to
        // ProcessAll.
        SetProcess(&ug_filter_sv::ProcessHighPass);
    }
    else
    {
        SetProcess(&ug_filter_sv::ProcessAll);
    }
    (void)time;
    // A change wakes a resting filter and restarts the periodic check. This comes after the choice
    // of routine because CheckSettled may put ProcessHold in its place at once. If isStatic is
    // already false, a check is pending.
    if (isStatic)
    {
        isStatic = false;
        CheckSettled();
    }
}

void ug_filter_sv::CheckSettled()
{
    FinishLowPassGroup();
    // A NaN or infinity would feed back through the recursion for good, so each state is checked
    // and restarted from 0 on its own.
    if (!std::isfinite(lowPassState))
    {
        lowPassState = 0.0f;
    }
    if (!std::isfinite(bandPassState))
    {
        bandPassState = 0.0f;
    }
    if (isStatic)
    {
        return;
    }
    const int64_t again = clock + static_cast<int64_t>(sampleRate);
    if (pins[kSignal]->GetStreamingState() == UPlug::kStreaming)
    {
        ScheduleCallback(again, static_cast<CallbackRoutine>(&ug_filter_sv::CheckSettled));
        return;
    }
    const float x = pins[kSignal]->GetValue();
    const int32_t blockSize = master->BlockSize();
    const int32_t p = BlockPosition();
    // Compares neighbouring samples of the block as a ring: with a block size of 96 and p at 0 the
    // other index is 95, not -1.
    const bool outputFlat = lowPass[p] == lowPass[(blockSize + p - 1) % blockSize];
    if (outputFlat || std::fabs(bandPassState) + std::fabs(lowPassState - x) < 0.000001f)
    {
        // Moves the states exactly onto the resting point, so that ProcessHold repeats the input
        // value itself rather than one close to it.
        lowPassState = x;
        bandPassState = 0.0f;
        isStatic = true;
        ResetSleepCountdown();
        SetProcess(&ug_filter_sv::ProcessHold);
        return;
    }
    ScheduleCallback(again, static_cast<CallbackRoutine>(&ug_filter_sv::CheckSettled));
}

void ug_filter_sv::ProcessAll(int32_t offset, int32_t count)
{
    float lp = lowPassState;
    float bp = bandPassState;
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    const float* resIn = resonance + offset;
    float* lpOut = lowPass + offset;
    float* hpOut = hiPass + offset;
    float* bpOut = bandPass + offset;
    float* brOut = bandReject + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        const float r = ClampResonance(resIn[i]);
        const float q = 2.0f - 2.0f * r;
        const float f = std::min(CutoffCoefficient(pitchIn[i]), ResonanceLimit(r));
        // The order matters: lp uses the old bp, hp the new lp, and bp the new hp. From rest with
        // f 0.1, q 1 and an input of 1, the first sample gives lp 0, hp 1, bp 0.1, and the second
        // lp 0.01, hp 0.89, bp 0.189.
        lp += f * bp;
        const float hp = in[i] - q * bp - lp;
        bp += f * hp;
        lpOut[i] = lp;
        hpOut[i] = hp;
        bpOut[i] = bp;
        brOut[i] = hp + lp;
    }
    lowPassState = lp;
    bandPassState = bp;
}

void ug_filter_sv::PrepareLowPassGroup()
{
    // The step as a linear map of the states s = (lp, bp): s' = M s + u x with M = [1 f; -f a],
    // a = 1 - fq - f^2 (the high-pass folded in), u = (0, f); the output is (1, f) s. The powers are
    // taken in double and each coefficient rounded once.
    groupStamp = lastGroupStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    const double f = cutoffCoef;
    const double a = 1.0 - f * damping - f * f;
    // r must not be the same array as v, because r[0] is written before v[0] is read for the
    // second line.
    auto times = [f, a](const double v[2], double r[2])
    {
        r[0] = v[0] + f * v[1];
        r[1] = -f * v[0] + a * v[1];
    };
    double fromLp[5][2] = {{1.0, 0.0}}; // M^k (1, 0)
    double fromBp[5][2] = {{0.0, 1.0}}; // M^k (0, 1)
    double fromX[4][2] = {{0.0, f}};    // M^k u
    for (int32_t k = 0; k < 4; ++k)
    {
        times(fromLp[k], fromLp[k + 1]);
        times(fromBp[k], fromBp[k + 1]);
        if (k < 3)
        {
            times(fromX[k], fromX[k + 1]);
        }
    }
    LowPassGroup& g = lowPassGroup;
    for (int32_t k = 0; k < 4; ++k)
    {
        // The output of sample k follows from the states after k steps. With f 0.1 and damping 1,
        // outFromLp starts 1, 0.99 and outFromBp starts with 0.1.
        g.outFromLp[k] = static_cast<float>(fromLp[k][0] + f * fromLp[k][1]);
        g.outFromBp[k] = static_cast<float>(fromBp[k][0] + f * fromBp[k][1]);
        for (int32_t j = 0; j < 3; ++j)
        {
            // Sample j has passed through k - 1 - j further steps when output k is formed; with f
            // 0.1, outFromX[0][1] is 0.01.
            g.outFromX[j][k] =
                k > j ? static_cast<float>(fromX[k - 1 - j][0] + f * fromX[k - 1 - j][1]) : 0.0f;
        }
        g.bpFromLp[k] = static_cast<float>(fromLp[k + 1][1]);
        g.bpFromBp[k] = static_cast<float>(fromBp[k + 1][1]);
        for (int32_t j = 0; j < 4; ++j)
        {
            g.bpFromX[j][k] = k >= j ? static_cast<float>(fromX[k - j][1]) : 0.0f;
        }
    }
}

void ug_filter_sv::FinishLowPassGroup()
{
    if (groupFill == 0)
    {
        return;
    }
    const GroupStep s =
        StepGroup(GroupVectors(lowPassGroup), Splat(lowPassState), Splat(bandPassState), Load4(groupInput));
    // The lane of the last sample played holds the states to go on from, lane 1 when groupFill is
    // 2. The low-pass output is itself the low-pass state.
    lowPassState = s.out[groupFill - 1];
    bandPassState = s.bp[groupFill - 1];
    groupFill = 0;
}

int32_t ug_filter_sv::StepPartGroup(const float* in, float* out, int32_t count, int64_t time)
{
    if (groupFill == 0)
    {
        // A group begun at time 10 has length 2 and ends at 12; one begun at 8 has length 4.
        groupLength = 4 - static_cast<int32_t>(time & 3);
        std::fill(groupInput, groupInput + 4, 0.0f);
    }
    // The samples the group has not seen yet count as 0; their lanes are masked anyway.
    const int32_t take = std::min(groupLength - groupFill, count);
    std::copy(in, in + take, groupInput + groupFill);
    // The group is worked out again from its start states on each call, so earlier lanes come out
    // as before and just the new ones, from groupFill on, are written.
    const GroupStep s =
        StepGroup(GroupVectors(lowPassGroup), Splat(lowPassState), Splat(bandPassState), Load4(groupInput));
    for (int32_t k = 0; k < take; ++k)
    {
        out[k] = s.out[groupFill + k];
    }
    groupFill += take;
    // The states move on when the group is full; until then they stay at its start for the next
    // call to use.
    if (groupFill == groupLength)
    {
        lowPassState = s.out[groupLength - 1];
        bandPassState = s.bp[groupLength - 1];
        groupFill = 0;
    }
    return take;
}

// With clock 10 and count 9, two samples finish a short group, the next four form a whole one, and
// the last three open a group at clock 16 that stays part done.
void ug_filter_sv::ProcessLowPass(int32_t offset, int32_t count)
{
    const float* in = signal + offset;
    float* out = lowPass + offset;
    int32_t i = 0;
    // Groups end where the module's clock is a multiple of four, so every voice's clone steps in the
    // same groups; one begun at another sample (a coefficient change) ends at the next such sample.
    if (groupFill > 0 || (clock & 3) != 0)
    {
        i = StepPartGroup(in, out, count, clock);
        if (groupFill > 0)
        {
            return;
        }
    }
    const VoiceLanes::Isa isa = VoiceLanes::IsaFor(master);
    // Returns how many samples it took, which moves i on; whole groups it leaves are stepped by
    // the loop below.
    i += VoiceLanes::SvLowPassGroups(*this, lowPassState, bandPassState, in + i, out + i, count - i, isa);
    if (i + 4 <= count)
    {
        const GroupVectors c(lowPassGroup);
        V4 lp = Splat(lowPassState);
        V4 bp = Splat(bandPassState);
        for (; i + 4 <= count; i += 4)
        {
            const GroupStep s = StepGroup(c, lp, bp, Load4(in + i));
            Store4(out + i, s.out);
            // The last lane is the state after the fourth sample, spread over the lanes as the
            // start of the next group.
            lp = Lane<3>(s.out);
            bp = Lane<3>(s.bp);
        }
        lowPassState = lp[0];
        bandPassState = bp[0];
    }
    if (i < count)
    {
        StepPartGroup(in + i, out + i, count - i, clock + i);
    }
}

void ug_filter_sv::ProcessLowPassModulated(int32_t offset, int32_t count)
{
    float lp = lowPassState;
    float bp = bandPassState;
    const float q = damping;
    const float limit = cutoffLimit;
    const float* in = signal + offset;
    const float* pitchIn = pitch + offset;
    float* lpOut = lowPass + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // Resonance stands still while this routine runs, so one limit and one damping value serve
        // the whole call.
        const float f = std::min(CutoffCoefficient(pitchIn[i]), limit);
        lp += f * bp;
        const float hp = in[i] - q * bp - lp;
        bp += f * hp;
        lpOut[i] = lp;
    }
    lowPassState = lp;
    bandPassState = bp;
}

void ug_filter_sv::ProcessHighPass(int32_t offset, int32_t count)
{
    float lp = lowPassState;
    float bp = bandPassState;
    const float f = cutoffCoef;
    const float q = damping;
    const float* in = signal + offset;
    float* hpOut = hiPass + offset;
    const float a = 1.0f - f * q - f * f;
    for (int32_t i = 0; i < count; ++i)
    {
        // Folds the high-pass into the band-pass update: f * (in - q * bp - (lp + f * bp)) added
        // to bp gives this form. It needs lp before its update, and bp is replaced last because
        // the two lines between still use the old one.
        const float nextBp = a * bp + f * (in[i] - lp);
        lp += f * bp;
        hpOut[i] = in[i] - q * bp - lp;
        bp = nextBp;
    }
    lowPassState = lp;
    bandPassState = bp;
}

void ug_filter_sv::ProcessHold(int32_t offset, int32_t count)
{
    const float lp = lowPassState;
    // At rest the low-pass and band-reject outputs equal the input, while the high-pass and
    // band-pass are 0.
    std::fill(lowPass + offset, lowPass + offset + count, lp);
    std::fill(bandReject + offset, bandReject + offset + count, lp);
    std::fill(hiPass + offset, hiPass + offset + count, 0.0f);
    std::fill(bandPass + offset, bandPass + offset + count, 0.0f);
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
        for (int32_t out = kLowPass; out <= kBandReject; ++out)
        {
            // The outputs turn static at clock + count, just after the samples written in this
            // call.
            pins[out]->TransmitStreamingState(clock + count, UPlug::kStatic);
        }
    }
}
