/*
 * Generates table-based waves and noise from a 32-bit phase in which 2^32 is one cycle, so
 * unsigned overflow is the wrap to the next cycle. Pin changes update the phase, the increment and
 * the table, then ChooseRoutine picks a ProcessWave variant for the inputs that stream. That inner
 * routine may be wrapped by CrossfadeProcess while tables change, and by SyncProcess outside both.
 * The wrappers render a span twice from a saved phase and mix the results, so an inner routine may
 * keep no other running state than phase and phaseModOffset. OpenModule must set up the pitch and
 * wave tables before a table is selected.
 */
#include "modules/sources/ug_oscillator2.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "modules/sources/OscillatorWaveTables.h"
#include "modules/sources/VoiceLanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace
{
const LibraryPin kPins[] = {
    {L"Pitch", kPinInput, DT_AUDIO, L"5", L"100, 0, 10, 0", kPinFlagNonLinear,
     L"1 Volt per Octave, 5V = Middle A"},
    {L"Pulse Width", kPinInput, DT_AUDIO, L"5", L"", kPinFlagNonLinear,
     L"Width of rectangular pulse. -10 to 10 Volts = 0 to 100%"},
    {L"Waveform", kPinInput, DT_ENUM, L"1", L"Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise",
     kPinFlagNonLinear, L"Selects different wave shapes"},
    {L"Audio Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Sync", kPinInput, DT_AUDIO, L"0", L"100, 0, 5, -5", kPinFlagNonLinear,
     L"Syncs this Oscillator to an external signal, usually another oscillator to produce a gnarly sound."},
    {L"Phase Mod", kPinInput, DT_AUDIO, L"0", L"100, 0, 10, 0", kPinFlagNonLinear,
     L"Varies the phase (-5 to +5 Volts), used for yamaha style frequency modulation.  Don't work on Pulse "
     L"waveform."},
    {L"Freq Scale", kPinInput, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", kPinFlagIsMinimised,
     L"Switches between 1 Volt per Octave or 1 Volt per kHz response."},
    {L"PM Depth", kPinInput, DT_AUDIO, L"5", L"100, 0, 10, 0", kPinFlagNonLinear,
     L"Varies the phase modulation depth (0 to 10 Volts)"},
    {L"Smooth Peaks (Gibbs Effect)", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised,
     L"Improves the Wave Appearance by rolling off upper harmonics, reduces wave 'brightness' though."},
    {L"Sync X-Fade (Anti Alias)", kPinInput, DT_BOOL, L"1", L"", kPinFlagIsMinimised,
     L"Reduces Alias noise when Syncing at Audio rates. Can be disabled to provide precise note-on phase "
     L"sync "
     L"(usefull for phase modulation patches)"},
};
// This checks the count only. The order must match the Pin enum as well, since members and pins
// are looked up by index.
static_assert(std::size(kPins) == ug_oscillator2::kPinCount);

// As an increment this is the saturated value for pitches too high for 32 bits. As both table
// limits it forms a range that no smaller increment falls in, which makes the next SelectTable
// search.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// The top 9 bits of the phase pick one of 512 entries and the low 23 bits blend towards the next.
// Phase 0x40000000, a quarter cycle, reads entry 128 with no blend. Index 511 also reads entry
// 512, so a table needs one entry beyond the cycle.
inline float Interpolate(const float* t, uint32_t phase)
{
    const uint32_t i = phase >> 23;
    const float r = static_cast<float>(phase & 0x7FFFFFu) * (1.0f / 8388608.0f);
    return t[i] + (t[i + 1] - t[i]) * r;
}

// One white-noise value in -0.5 ... 0.5 from the generator state.
inline float WhiteNoise(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    // The low 23 bits become the mantissa of a float from 1 up to just below 2, and the
    // subtraction centres it on zero. Mantissa bits 0x400000 give 1.5 - 1.5 = 0.
    return std::bit_cast<float>((s & 0x7FFFFFu) | 0x3F800000u) - 1.5f;
}
} // namespace

const LibraryModuleRecord ug_oscillator2::kRegistration = {
    L"Oscillator", StringId::kNameOscillator, StringId::kGroupWaveform, &ModuleFrame::Factory<ug_oscillator2>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

const ug_base::LaneBank ug_oscillator2::kPlainWaveBank = {&ug_oscillator2::PlainWaveBankQualifies,
                                                          &ug_oscillator2::StepPlainWaveBank};

ug_oscillator2::ug_oscillator2()
{
    laneBank = &kPlainWaveBank;
}

namespace
{
// These are kept in the base class's routine type so that IsProcess can compare a clone's current
// routine with them.
const ug_base::ProcessRoutine kStaticPlain = static_cast<ug_base::ProcessRoutine>(
    &ug_oscillator2::ProcessWave<ug_oscillator2::kPlain, false, false, false>);
const ug_base::ProcessRoutine kStaticRamp = static_cast<ug_base::ProcessRoutine>(
    &ug_oscillator2::ProcessWave<ug_oscillator2::kRampGroup, false, false, false>);
} // namespace

// A clone in a table fade, under sync, making noise or pulse, or with streaming pitch or phase
// modulation runs some other routine, so it is excluded without further tests.
bool ug_oscillator2::PlainWaveBankQualifies(const ug_base& clone, int32_t /*sampleCount*/)
{
    return clone.IsProcess(kStaticPlain) || clone.IsProcess(kStaticRamp);
}

void ug_oscillator2::StepPlainWaveBank(ug_base* const* clones, int32_t count, int32_t offset,
                                       int32_t sampleCount, int32_t voiceLanes)
{
    // The clones of a bank all run one of the two routines.
    const bool negate = clones[0]->IsProcess(kStaticRamp);
    const VoiceLanes::Isa isa = VoiceLanes::IsaFor(voiceLanes);
    // The array is fixed in size, so count must not exceed kMaxBankLanes.
    VoiceLanes::PlainWaveVoice voices[kMaxBankLanes];
    for (int32_t l = 0; l < count; ++l)
    {
        const auto& o = static_cast<const ug_oscillator2&>(*clones[l]);
        voices[l] = {o.currentSamples, o.output + offset, o.phase, o.increment};
    }
    VoiceLanes::PlainWaves(voices, count, sampleCount, negate, isa);
    for (int32_t l = 0; l < count; ++l)
    {
        // Only the phase goes back to the clone; the table, the increment and the modulation
        // offset stay constant over such a run.
        static_cast<ug_oscillator2&>(*clones[l]).phase = voices[l].phase;
    }
}

void ug_oscillator2::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kPitch, &pitch), BufferMember(kPulseWidth, &pulseWidth),
              ValueMember(kWaveform, &waveform), BufferMember(kAudioOut, &output), BufferMember(kSync, &sync),
              BufferMember(kPhaseMod, &phaseMod), ValueMember(kFreqScale, &freqScale),
              BufferMember(kPmDepth, &pmDepth), ValueMember(kSmoothPeaks, &smoothPeaks),
              ValueMember(kSyncXFade, &syncXFade)});
}

uint32_t ug_oscillator2::HeaderWord(const ULookup* table, int32_t word)
{
    return OscillatorWaveTables::HeaderWord(*table, word);
}

void ug_oscillator2::SetHeaderWord(ULookup* table, int32_t word, uint32_t value)
{
    OscillatorWaveTables::SetHeaderWord(*table, word, value);
}

std::vector<int32_t> ug_oscillator2::TableTopHarmonics(int32_t kind)
{
    return OscillatorWaveTables::TopHarmonics(kind);
}

// Returns the phase step per sample for a pitch in signal units, where 0.1 is one volt. The result
// depends on sampleRate and, on the octave scale, on pitchTableData, so both must be set first.
// Bad or extreme input ends at 0, at half the sample rate or at kNoLimit.
uint32_t ug_oscillator2::PitchToIncrement(float v) const
{
    if (freqScale == 1)
    {
        double f = static_cast<double>(v) * 10000.0;
        f = std::clamp(f, 0.0, static_cast<double>(sampleRate) * 0.5);
        // The clamp passes a NaN through unchanged; the negated comparison catches it before the
        // conversion to an integer, which would be undefined.
        if (!(f >= 0.0))
        {
            f = 0.0;
        }
        // A level of 0.1 is 1000 Hz, which at 44100 Hz gives 1000 * 2^32 / 44100, rounded to
        // 97391549.
        return static_cast<uint32_t>(static_cast<int64_t>(f * 4294967296.0 / sampleRate + 0.5));
    }
    double volts = 10.0 * static_cast<double>(v);
    // The bit trick below needs the sum to stay between 2^20 and 2^21, where a double's last bit
    // is worth 2^-32. These limits keep well inside that, and the negated test also takes in NaN.
    if (!(volts > -400000.0))
    {
        return 0; // far below audibility, or not a number
    }
    if (volts > 400000.0)
    {
        return kNoLimit;
    }
    // The fraction of an octave lands in the low word of the double's mantissa, the octave above it.
    const uint64_t bits = std::bit_cast<uint64_t>(volts + 1572864.0);
    const uint32_t q = static_cast<uint32_t>(bits);
    // The added 1572864 is 2^20 + 0x80000, so taking 0x80000 off leaves the whole volts, rounded
    // down. For -0.5 volts the sum is 1572863.5, giving e = -1 and a fraction of one half.
    const int32_t e = static_cast<int32_t>((bits >> 32) & 0xFFFFFu) - 0x80000;
    const uint32_t i = q >> 23;
    const int64_t r = q & 0x7FFFFFu;
    // Entries are stored as signed integers but hold unsigned increments, hence the cast. The
    // product with the 23-bit remainder needs 64 bits.
    const int64_t a = static_cast<uint32_t>(pitchTableData[i]);
    const int64_t b = static_cast<uint32_t>(pitchTableData[i + 1]);
    const uint32_t y = static_cast<uint32_t>(a + (((b - a) * r) >> 23));
    // The table covers the octave from 8 to 9 volts, and each octave below it is one right shift.
    // At 5 volts e is 5, so the 3520 Hz entry is shifted by 3 to give 440 Hz. A shift of 32 or
    // more would be undefined, so it returns 0.
    if (e <= 8)
    {
        const int32_t shift = 8 - e;
        return shift >= 32 ? 0u : y >> shift;
    }
    const int32_t shift = e - 8;
    // Above the table's octave the value is doubled per volt. Here shift is at least 1, so 32 -
    // shift is a valid count, and the bits it exposes are those that the left shift would lose.
    if (shift > 8 || (y >> (32 - shift)) != 0)
    {
        return kNoLimit;
    }
    return y << shift;
}

void ug_oscillator2::OpenModule()
{
    sampleRate = SampleRate();
    const int32_t rateKey = ModuleFrame::RateKey(*this);
    // The pitch table is shared under a key made from the sample rate; whichever module finds it
    // uninitialised fills it.
    GetSharedLookupInteger(L"osc pitch lookup", &pitchTable, rateKey, true);
    if (pitchTable && !pitchTable->IsInitialised())
    {
        pitchTable->SetSize(517);
        // Entry i is the increment at 8 + i / 512 volts. Interpolation reads up to entry 512, the
        // start of the next octave.
        for (int32_t i = 0; i < 517; ++i)
        {
            const long double octave =
                10.0L * (static_cast<long double>(0.8f) + static_cast<long double>(0.1f) * i / 512.0L);
            const long double inc = 440.0L * std::exp2(octave - 5.0L) * 4294967296.0L / sampleRate + 0.5L;
            pitchTable->SetValue(i, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(inc))));
        }
        pitchTable->MarkInitialised();
    }
    pitchTableData = pitchTable->GetValues();
    waveTables = &OscillatorWaveTables::Instance();

    // Deterministic but distinct per instance and voice.
    uint32_t cloneIndex = 0;
    // The position in the clone list goes into the seed, so that voices do not produce the same
    // noise in step.
    for (ug_base* m = cloneHead; m && m != this; m = m->nextClone)
    {
        ++cloneIndex;
    }
    noiseState = static_cast<uint32_t>(handle) * 2654435761u ^ (cloneIndex + 1) * 0x85EBCA6Bu ^
                 static_cast<uint32_t>(voiceId + 2) * 0xC2B2AE35u;

    ug_base::OpenModule();
    SelectTableSet();
    // SelectTableSet has normally just started a fade from the set's first table. Nothing has
    // sounded yet, so the fade is dropped, the target becomes current at once, and ChooseRoutine
    // then replaces the crossfade routine.
    tableFadeCountdown = 0;
    SetCurrentTable(targetTable);
    ChooseRoutine(BlockPosition());
    ScheduleCallback(clock, static_cast<CallbackRoutine>(&ug_oscillator2::StartCallback));
}

void ug_oscillator2::StartCallback()
{
    pins[kAudioOut]->TransmitStreamingState(clock, UPlug::kStreaming);
    phaseModOffset = PhaseModOffset(pins[kPhaseMod]->GetValue() * pins[kPmDepth]->GetValue());
    // The phase variable already has the modulation offset taken off. Every place that changes the
    // offset must therefore move the phase by the difference and store the new offset with it.
    phase = 0u - phaseModOffset;
    // Taking the level from the pin now keeps a sync input that starts high from counting as a
    // rising edge.
    syncLow = pins[kSync]->GetValue() <= 0.0f;
}

// Turns a modulation product into a phase offset, 1.0 being a full cycle; whole cycles are
// dropped. A signal of 0.5 at depth 0.5 gives 0.25, which is 0x40000000. Negative products wrap to
// the equivalent unsigned offset.
uint32_t ug_oscillator2::PhaseModOffset(float product)
{
    float fraction = product - std::trunc(product);
    if (!(std::fabs(fraction) < 1.0f))
    {
        fraction = 0.0f; // infinite or not a number: no modulation rather than an undefined phase
    }
    return static_cast<uint32_t>(2 * static_cast<int64_t>(fraction * 2147483648.0f));
}

uint32_t ug_oscillator2::PulseOffset(float width)
{
    // Widths far beyond +-10 V wrap like the ones just beyond it; the clamp keeps the conversion
    // defined for any input.
    const float w = std::clamp(width, -1000.0f, 1000.0f);
    // Width 0 gives 0x80000000, half a cycle, and width 0.5 gives 0x40000000, a quarter. At 1 and
    // -1 the offset is zero, the latter by wrapping, so the two saws cancel to silence. NaN counts
    // as width 0.
    return static_cast<uint32_t>(2 * static_cast<int64_t>((1.0f - (w == w ? w : 0.0f)) * 1073741824.0f));
}

// Table and sample pointer must change together; the samples begin after the header words.
void ug_oscillator2::SetCurrentTable(const ULookup* table)
{
    currentTable = table;
    currentSamples = table ? table->GetValues() + kHeaderWords : nullptr;
}

void ug_oscillator2::SelectTableSet()
{
    // The remembered choice lets OnPlugStateChange tell a real change from a repeat of the same
    // value.
    tablesWaveform = waveform;
    tablesSmoothPeaks = smoothPeaks;
    switch (waveform)
    {
        case kSine:
            selectedSet = &waveTables->sine;
            break;
        case kTriangle:
            selectedSet = &waveTables->triangle;
            break;
        case kSaw:
        case kRamp:
        case kPulse:
            // Ramp and pulse share the saw tables: a ramp is the negated saw, and a pulse is the
            // difference of two.
            selectedSet = smoothPeaks ? &waveTables->sawSmooth : &waveTables->saw;
            break;
        default:
            selectedSet = nullptr;
            break;
    }
    // Noise has no set. The first sine table only keeps the table pointers valid, and SelectTable
    // does nothing while selectedSet is null.
    const OscillatorWaveTables::Set& set = selectedSet ? *selectedSet : waveTables->sine;
    SetCurrentTable(&set.front());
    targetTable = &set.front();
    // The empty range forces a fresh search. If a fade is already running, SelectTable returns
    // early; that fade then ends on the set's first table, and the search follows at its end.
    upperLimit = kNoLimit;
    lowerLimit = kNoLimit;
    increment = selectedSet ? PitchToIncrement(pins[kPitch]->GetValue()) : 0;
    SelectTable(increment);
}

// Picks the table for an increment and starts a fade to it. Nothing happens while the increment
// stays within the limits of the last choice, or during a fade, whose end asks again.
void ug_oscillator2::SelectTable(uint32_t phaseIncrement)
{
    if (tableFadeCountdown > 0 || (lowerLimit <= phaseIncrement && phaseIncrement <= upperLimit) ||
        !selectedSet)
    {
        return;
    }
    const OscillatorWaveTables::Set& set = *selectedSet;
    int32_t index = static_cast<int32_t>(set.size()) - 1;
    // An increment above the last table's upper limit gets the silent table.
    if (HeaderWord(&set[index], 1) < phaseIncrement)
    {
        targetTable = &waveTables->silence;
    }
    else
    {
        // The search walks down from the last table until word 2 no longer exceeds the increment,
        // and entry 0 is the fallback. Staying on a table is judged by words 0 and 1 instead.
        while (index > 0 && HeaderWord(&set[index], 2) > phaseIncrement)
        {
            --index;
        }
        targetTable = &set[index];
    }
    // The countdown must be set before ChooseRoutine, which reads it to decide on the crossfade.
    tableFadeCountdown = kTableFade;
    ChooseRoutine(BlockPosition());
    lowerLimit = HeaderWord(targetTable, 0);
    upperLimit = HeaderWord(targetTable, 1);
}

// Installs the routine that fits the waveform, the streaming inputs and any fade under way. It has
// to be called again whenever one of these changes. The sample index serves only to read a steady
// pulse width from its buffer.
void ug_oscillator2::ChooseRoutine(int32_t sampleIndex)
{
    if (waveform == kWhiteNoise)
    {
        SetProcess(&ug_oscillator2::WhiteNoiseProcess);
        return;
    }
    if (waveform == kPinkNoise)
    {
        SetProcess(&ug_oscillator2::PinkNoiseProcess);
        return;
    }
    const bool pitchStreams = pins[kPitch]->GetStreamingState() == UPlug::kStreaming;
    const bool pmStreams = pins[kPhaseMod]->GetStreamingState() == UPlug::kStreaming;
    const bool pwStreams = pins[kPulseWidth]->GetStreamingState() == UPlug::kStreaming;
    if (waveform == kPulse && !pwStreams)
    {
        pulseOffset = PulseOffset(pulseWidth[sampleIndex]);
    }

    using Self = ug_oscillator2;
    static constexpr void (Self::*kPlainRoutines[4])(int32_t, int32_t) = {
        &Self::ProcessWave<kPlain, false, false, false>, &Self::ProcessWave<kPlain, true, false, false>,
        &Self::ProcessWave<kPlain, false, true, false>, &Self::ProcessWave<kPlain, true, true, false>};
    static constexpr void (Self::*kRampRoutines[4])(int32_t, int32_t) = {
        &Self::ProcessWave<kRampGroup, false, false, false>,
        &Self::ProcessWave<kRampGroup, true, false, false>,
        &Self::ProcessWave<kRampGroup, false, true, false>,
        &Self::ProcessWave<kRampGroup, true, true, false>};
    static constexpr void (Self::*kPulseRoutines[8])(int32_t, int32_t) = {
        &Self::ProcessWave<kPulseGroup, false, false, false>,
        &Self::ProcessWave<kPulseGroup, true, false, false>,
        &Self::ProcessWave<kPulseGroup, false, true, false>,
        &Self::ProcessWave<kPulseGroup, true, true, false>,
        &Self::ProcessWave<kPulseGroup, false, false, true>,
        &Self::ProcessWave<kPulseGroup, true, false, true>,
        &Self::ProcessWave<kPulseGroup, false, true, true>,
        &Self::ProcessWave<kPulseGroup, true, true, true>};
    // Bit 0 stands for pitch, bit 1 for phase modulation and, for pulse, bit 2 for width; the
    // arrays above must keep that order. Streaming pitch and width with steady modulation give 1 +
    // 4 = 5, the entry with true, false, true.
    const int32_t variant = (pitchStreams ? 1 : 0) + (pmStreams ? 2 : 0);
    if (waveform == kPulse)
    {
        innerRoutine = static_cast<ProcessRoutine>(kPulseRoutines[variant + (pwStreams ? 4 : 0)]);
    }
    else if (waveform == kRamp)
    {
        innerRoutine = static_cast<ProcessRoutine>(kRampRoutines[variant]);
    }
    else
    {
        innerRoutine = static_cast<ProcessRoutine>(kPlainRoutines[variant]);
    }

    const ProcessRoutine faded = tableFadeCountdown > 0
                                     ? static_cast<ProcessRoutine>(&ug_oscillator2::CrossfadeProcess)
                                     : innerRoutine;
    // A sync fade still running keeps SyncProcess in place after the sync input has stopped
    // streaming, so that the fade can finish.
    if (pins[kSync]->GetStreamingState() == UPlug::kStreaming || syncFadeCountdown > 0)
    {
        behindSyncRoutine = faded;
        SetProcess(&ug_oscillator2::SyncProcess);
    }
    else
    {
        SetProcess(faded);
    }
}

template<int TGroup, bool TPitch, bool TPhaseMod, bool TPulseWidth>
void ug_oscillator2::ProcessWave(int32_t offset, int32_t count)
{
    if constexpr (TPitch)
    {
        // Checked on the module's own clock: at each internal block boundary counted from clock 0 and
        // after an event or a fade, so that calls the host's cuts add do not move a table switch.
        // A fade that starts here starts at this sample, under sync too (left for the next call it would
        // start wherever the host cut next); during a sync fade it starts when that fade ends. Under sync,
        // checks stay at the call's start.
        const bool plainPath =
            syncFadeCountdown <= 0 && pins[kSync]->GetStreamingState() != UPlug::kStreaming;
        const int32_t blockSize = std::max(master->BlockSize(), 1);
        // With blocks of 96, a block start of 960 and an offset of 30, this is 990 % 96 = 30. A
        // call for 80 samples is then split into 66 up to the boundary and 14 after it, the second
        // part making its own check.
        const auto intoBlock = static_cast<int32_t>((master->BlockStartClock() + offset) % blockSize);
        if (tableCheckDue || intoBlock == 0)
        {
            tableCheckDue = false;
            const bool fading = tableFadeCountdown > 0;
            SelectTable(PitchToIncrement(pitch[offset]));
            // CrossfadeProcess calls this routine again for both tables. By then the countdown is
            // above zero before the check, so fading is true and the calls do not recurse without
            // end.
            if (syncFadeCountdown <= 0 && !fading && tableFadeCountdown > 0)
            {
                CrossfadeProcess(offset, count);
                return;
            }
        }
        const int32_t toBoundary = blockSize - intoBlock;
        if (plainPath && tableFadeCountdown == 0 && count > toBoundary)
        {
            ProcessWave<TGroup, TPitch, TPhaseMod, TPulseWidth>(offset, toBoundary);
            ProcessWave<TGroup, TPitch, TPhaseMod, TPulseWidth>(offset + toBoundary, count - toBoundary);
            return;
        }
    }
    // With steady inputs only the phase moves, so the run is handed to the lane code, which
    // returns the advanced phase.
    if constexpr (TGroup != kPulseGroup && !TPitch && !TPhaseMod)
    {
        const VoiceLanes::Isa isa = VoiceLanes::IsaFor(master->voiceLanes);
        phase = VoiceLanes::PlainWave(currentSamples, phase, increment, output + offset, count,
                                      TGroup == kRampGroup, isa);
        return;
    }
    const float* t = currentSamples;
    float* out = output + offset;
    const float* pitchIn = pitch + offset;
    const float* pmIn = phaseMod + offset;
    const float* depthIn = pmDepth + offset;
    const float* pwIn = pulseWidth + offset;
    uint32_t p = phase;
    uint32_t pmOffset = phaseModOffset;
    const uint32_t staticIncrement = increment;
    const uint32_t staticPulse = pulseOffset;
    for (int32_t i = 0; i < count; ++i)
    {
        if constexpr (TGroup == kPlain)
        {
            out[i] = Interpolate(t, p);
        }
        else if constexpr (TGroup == kRampGroup)
        {
            out[i] = -Interpolate(t, p);
        }
        else
        {
            uint32_t d = staticPulse;
            if constexpr (TPulseWidth)
            {
                d = PulseOffset(pwIn[i]);
            }
            // Two saws half a width apart: a pulse free of DC.
            out[i] = Interpolate(t, p - d) - Interpolate(t, p);
        }
        uint32_t inc = staticIncrement;
        if constexpr (TPitch)
        {
            inc = PitchToIncrement(pitchIn[i]);
        }
        if constexpr (TPhaseMod)
        {
            const uint32_t m = PhaseModOffset(pmIn[i] * depthIn[i]);
            // The phase moves by the increment plus the old offset less the new one. If the offset
            // rises from 0 to 0x40000000, the phase drops back a quarter cycle once, and a steady
            // offset then adds nothing.
            p += inc + (pmOffset - m);
            pmOffset = m;
        }
        else
        {
            p += inc;
        }
    }
    phase = p;
    phaseModOffset = pmOffset;
}

// Renders the span with the old table, rewinds, renders it with the target and mixes the two. Both
// passes start from the same phase and offset, and the state left by the second one stands.
void ug_oscillator2::CrossfadeProcess(int32_t offset, int32_t count)
{
    const int32_t n = std::min(count, tableFadeCountdown);
    const ULookup* oldTable = currentTable;
    const uint32_t savedPhase = phase;
    const uint32_t savedOffset = phaseModOffset;
    float old[kTableFade];
    (this->*innerRoutine)(offset, n);
    std::copy(output + offset, output + offset + n, old);
    phase = savedPhase;
    phaseModOffset = savedOffset;
    SetCurrentTable(targetTable);
    (this->*innerRoutine)(offset, n);
    // The old table's weight falls 1/21 per sample over the whole fade, counted from where this call
    // takes it up, so a fade cut by a block boundary gives the same weights as one in a single call.
    for (int32_t j = 1; j <= n; ++j)
    {
        // With 20 samples left the old table starts at 20/21, and it has 1/21 on the last sample
        // of the fade.
        const float w = static_cast<float>(tableFadeCountdown + 1 - j) / 21.0f;
        float& out = output[offset + j - 1];
        out = old[j - 1] * w + out * (1.0f - w);
    }
    tableFadeCountdown -= n;
    if (tableFadeCountdown > 0)
    {
        // The fade goes on in the next call, which must again find the old table as the current
        // one.
        SetCurrentTable(oldTable);
        return;
    }
    // The next table is chosen at the sample where the fade ends rather than at the end of the call,
    // so a fade that follows starts at the same sample however the host cuts its blocks.
    const int32_t last = offset + n - 1;
    SelectTable(PitchToIncrement(pitch[last]));
    // SelectTable leaves the routine alone when the table still fits, so this call is what removes
    // the finished crossfade.
    ChooseRoutine(last);
    tableCheckDue = true; // the sample after the fade is checked, in this call or the next
    if (count > n)
    {
        // SelectTable may have begun another fade. Each pass uses up at least one sample, so the
        // recursion ends.
        if (tableFadeCountdown > 0)
        {
            CrossfadeProcess(offset + n, count - n);
        }
        else
        {
            (this->*innerRoutine)(offset + n, count - n);
        }
    }
}

// Cuts the call into runs between zero crossings of the sync input and renders each with the
// routine valid at that moment. A rising crossing resets the phase; a falling one only changes
// syncLow.
void ug_oscillator2::SyncProcess(int32_t offset, int32_t count)
{
    const int32_t end = offset + count;
    int32_t pos = offset;
    while (pos < end)
    {
        int32_t i = pos;
        const bool wasHigh = !syncLow;
        while (i < end && (sync[i] > 0.0f) == wasHigh)
        {
            ++i;
        }
        if (i > pos)
        {
            if (syncFadeCountdown > 0)
            {
                SyncCrossfade(pos, i - pos);
            }
            else
            {
                (this->*behindSyncRoutine)(pos, i - pos);
            }
        }
        if (i >= end)
        {
            break;
        }
        syncLow = !syncLow;
        if (!syncLow)
        {
            // Restart at the fraction of a sample elapsed since the crossing.
            const float before = i == 0 ? lastSyncSample : sync[i - 1];
            const float now = sync[i];
            const uint32_t k = PitchToIncrement(pitch[i]);
            const uint32_t m = PhaseModOffset(phaseMod[i] * pmDepth[i]);
            const uint32_t newPhase =
                static_cast<uint32_t>(static_cast<int64_t>(now / (now - before) * static_cast<float>(k))) - m;
            // The distance back to the old phase is taken before the phase is overwritten;
            // SyncCrossfade adds it to continue the old wave. For the new phase, sync going from
            // -0.25 to 0.75 gives 0.75 of an increment, less the modulation offset.
            syncJump = phase - newPhase;
            phase = newPhase;
            phaseModOffset = m;
            if (syncXFade)
            {
                // A reset during a fade starts the count again, fading out the wave of the
                // previous reset.
                syncFadeCountdown = kSyncFade;
            }
        }
        pos = i;
    }
    // The next block's first sample has no predecessor in the buffer, so the last one is kept.
    lastSyncSample = sync[end - 1];
    if (syncFadeCountdown <= 0 && pins[kSync]->GetStreamingState() != UPlug::kStreaming)
    {
        ChooseRoutine(end - 1);
    }
}

// Mixes the wave as it would have run on with the restarted one. It calls the inner routine
// directly, so a table fade's countdown stands still until the sync fade is over.
void ug_oscillator2::SyncCrossfade(int32_t offset, int32_t count)
{
    const int32_t n = std::min(count, syncFadeCountdown);
    const uint32_t resetPhase = phase;
    const uint32_t savedOffset = phaseModOffset;
    float old[kSyncFade];
    // The wave as it would have gone on without the reset.
    phase = resetPhase + syncJump;
    (this->*innerRoutine)(offset, n);
    std::copy(output + offset, output + offset + n, old);
    phase = resetPhase;
    phaseModOffset = savedOffset;
    (this->*innerRoutine)(offset, n);
    // As the table fade: the weight steps 0.2 per sample over the whole fade, whatever the block cuts.
    for (int32_t j = 1; j <= n; ++j)
    {
        // With 4 samples left the old wave's weights run 0.8, 0.6, 0.4, 0.2.
        const float w = 0.2f * static_cast<float>(syncFadeCountdown + 1 - j);
        float& out = output[offset + j - 1];
        out = old[j - 1] * w + out * (1.0f - w);
    }
    syncFadeCountdown -= n;
    if (count > n)
    {
        (this->*behindSyncRoutine)(offset + n, count - n);
    }
}

void ug_oscillator2::WhiteNoiseProcess(int32_t offset, int32_t count)
{
    uint32_t s = noiseState;
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        out[i] = WhiteNoise(s);
    }
    noiseState = s;
}

void ug_oscillator2::PinkNoiseProcess(int32_t offset, int32_t count)
{
    uint32_t s = noiseState;
    float b0 = pink[0], b1 = pink[1], b2 = pink[2], b3 = pink[3], b4 = pink[4], b5 = pink[5];
    float* out = output + offset;
    for (int32_t i = 0; i < count; ++i)
    {
        // Six one-pole sections spread over the spectrum approximate a -3 dB/octave slope.
        const float w = WhiteNoise(s);
        // A pole nearer 1 remembers longer and weighs on lower frequencies. At DC this section has
        // a gain of 0.029591 / 0.003, about 9.9, against about 0.34 for the last one.
        b0 = 0.997f * b0 + 0.029591f * w;
        b1 = 0.985f * b1 + 0.032534f * w;
        b2 = 0.95f * b2 + 0.048056f * w;
        b3 = 0.85f * b3 + 0.090579f * w;
        b4 = 0.62f * b4 + 0.10899f * w;
        b5 = 0.25f * b5 + 0.255784f * w;
        out[i] = b0 + b1 + b2 + b3 + b4 + b5;
    }
    // The sections carry over to the next call; starting them from zero would put a jump at each
    // call boundary.
    pink[0] = b0, pink[1] = b1, pink[2] = b2, pink[3] = b3, pink[4] = b4, pink[5] = b5;
    noiseState = s;
}

// Brings the phase, increment and table up to date for inputs that have become steady; streaming
// ones are followed by the process routines. The routine is chosen last, from the finished state.
void ug_oscillator2::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    tableCheckDue = true;
    if (pin == pins[kPhaseMod] && state < UPlug::kStreaming)
    {
        const uint32_t m = PhaseModOffset(pins[kPhaseMod]->GetValue() * pins[kPmDepth]->GetValue());
        // The phase moves by the change of offset only, so the underlying cycle runs on unbroken.
        phase += phaseModOffset - m;
        phaseModOffset = m;
    }
    if (pin == pins[kSync] && state < UPlug::kStreaming)
    {
        const bool low = pins[kSync]->GetValue() <= 0.0f;
        if (low != syncLow)
        {
            syncLow = low;
            if (!low)
            {
                const uint32_t m = PhaseModOffset(pins[kPhaseMod]->GetValue() * pins[kPmDepth]->GetValue());
                // A steady level has no earlier sample to measure a crossing from, so the cycle
                // restarts exactly here, less the modulation offset.
                const uint32_t newPhase = 0u - m;
                syncJump = phase - newPhase;
                phase = newPhase;
                phaseModOffset = m;
                if (syncXFade)
                {
                    syncFadeCountdown = kSyncFade;
                }
            }
        }
    }
    if ((pin == pins[kPitch] || pin == pins[kFreqScale]) && state < UPlug::kStreaming &&
        waveform < kWhiteNoise)
    {
        increment = PitchToIncrement(pins[kPitch]->GetValue());
        SelectTable(increment);
    }
    // The same choice sent again (a list answering the host's value) keeps the table and its fade.
    if ((pin == pins[kWaveform] || pin == pins[kSmoothPeaks]) &&
        (waveform != tablesWaveform || smoothPeaks != tablesSmoothPeaks))
    {
        SelectTableSet();
    }
    // This runs for every pin, because a change of streaming state alone can call for another
    // variant even when SelectTable has returned early.
    ChooseRoutine(BlockPosition());
}
