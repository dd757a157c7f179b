/*
 * Turns a text of breakpoints into a lookup table and runs audio through it with linear
 * interpolation. OpenModule gives each voice clone the table of the module it was cloned from, and
 * a change on the text pin makes that module parse the text and refill the table. The state of the
 * signal input then picks the process routine: continuous shaping while it streams, otherwise a
 * counted run that ends in sleep. OpenModule has to run before any shaping, because the process
 * routines read the shared table without testing that it exists.
 */
#include "modules/samples_io/ug_wave_shaper.h"

#include "core/Datatype.h"
#include "core/StringIds.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace
{
constexpr const wchar_t* kIdentityShape = L"(-5.0,-5.0)(-4.0,-4.0)(-3.0,-3.0)(-2.0,-2.0)(-1.0,-1.0)(0.0,0.0)"
                                          L"(1.0,1.0)(2.0,2.0)(3.0,3.0)(4.0,4.0)(5.0,5.0)";

// The rows stand in the order of the Pin enum, because ListInterface binds the members by those
// enum values. The assert below compares the counts, so it would not notice two swapped rows.
const LibraryPin kPins[] = {
    {L"Signal In", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L""},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised | kPinFlagPrivate,
     L"Prevents this control responding to patch changes from 'Patch Select' module"},
    {L"shape", kPinOutput, DT_TEXT, kIdentityShape, L"",
     kPinFlagReversedDirection | kPinFlagGuiPin | kPinFlagPrivate, L""},
};
static_assert(std::size(kPins) == ug_wave_shaper::kPinCount);

// The leading number of a text (after blanks and a "+"), 0 when there is none or it is no finite float.
float ReadNumber(std::wstring_view text)
{
    // std::from_chars takes char text and accepts neither leading blanks nor a plus sign, hence
    // the skipping and the copy. Characters past the 64th are ignored.
    char narrow[64];
    size_t n = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
    {
        ++i;
    }
    if (i < text.size() && text[i] == L'+')
    {
        ++i;
    }
    for (; i < text.size() && n < sizeof(narrow); ++i)
    {
        const wchar_t c = text[i];
        narrow[n++] = (c > 0 && c < 128) ? static_cast<char>(c) : '?';
    }
    double value = 0.0;
    // Characters after the number are no error: "2.5V" reads as 2.5. No number at all, or one
    // outside the range of double, gives 0.
    if (std::from_chars(narrow, narrow + n, value).ec != std::errc())
    {
        return 0.0f;
    }
    const float f = static_cast<float>(value);
    return std::isfinite(f) ? f : 0.0f;
}
} // namespace

void ParseWaveShaperPoints(WaveShaperPoint (&points)[kWaveShaperPointCount], std::wstring_view text)
{
    int32_t k = 0;
    while (k < kWaveShaperPointCount)
    {
        const size_t close = text.find(L')');
        if (close == std::wstring_view::npos)
        {
            return;
        }
        const std::wstring_view pair = text.substr(0, close);
        // The piece is taken off before it is checked, so a malformed pair that reaches the
        // continue still shortens the text and the loop ends.
        text.remove_prefix(close + 1);
        const size_t open = pair.find(L'(');
        const size_t comma = open == std::wstring_view::npos ? open : pair.find(L',', open);
        if (comma == std::wstring_view::npos)
        {
            continue;
        }
        const float x = ReadNumber(pair.substr(open + 1, comma - open - 1));
        const float y = ReadNumber(pair.substr(comma + 1));
        // For "(1.0,-2.0)" this gives x = (1 + 5) x 10 = 60 and y = (5 + 2) x 10 = 70. A finite
        // but huge number can still overflow here, so the results are tested again.
        const float gridX = (x + 5.0f) * 10.0f;
        const float gridY = (5.0f - y) * 10.0f;
        points[k].x = std::isfinite(gridX) ? gridX : 0.0f;
        points[k].y = std::isfinite(gridY) ? gridY : 0.0f;
        ++k;
    }
}

const LibraryModuleRecord ug_wave_shaper::kRegistration = {
    L"WaveShaper", 447, StringId::kShared, &ModuleFrame::Factory<ug_wave_shaper>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_wave_shaper::ug_wave_shaper() : ug_wave_shaper(kIdentityShape) {}

ug_wave_shaper::ug_wave_shaper(const wchar_t* defaultShape) : shape(defaultShape)
{
    // Asleep until OnPlugStateChange picks a working routine.
    SetProcess(&ug_base::SleepProcess);
}

void ug_wave_shaper::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignalIn, &input), BufferMember(kSignalOut, &output),
              ValueMember(kIgnoreProgramChange, &ignoreProgramChange), ValueMember(kShape, &shape)});
}

void ug_wave_shaper::OpenModule()
{
    // Every voice reads the curve of the module it was cloned from.
    auto* root = static_cast<ug_wave_shaper*>(FirstClone() ? FirstClone() : this);
    // Created on the root even when a voice opens first, so the order in which the clones open
    // does not matter.
    if (!root->curve)
    {
        root->curve = std::make_shared<SharedCurve>();
    }
    curve = root->curve;
    // The curve of the default text until the patch sends its own, so that a module whose value never
    // arrives still shapes. Only the module its voices were cloned from writes the shared curve: a voice's
    // own default arriving later must not overwrite the text the patch sent.
    if (root == this)
    {
        RebuildCurve();
    }
    ug_control::OpenModule();
}

void ug_wave_shaper::StoreCurveValue(float* values, int32_t index, double value)
{
    const float f = static_cast<float>(value);
    values[index] = std::isfinite(f) ? f : 0.0f;
}

bool ug_wave_shaper::CurveIsCurrent() const
{
    // A length of -1 means nothing is remembered, so a fresh curve gets built even for an empty
    // text.
    return curve->builtLength >= 0 && static_cast<size_t>(curve->builtLength) == shape.size() &&
           std::equal(shape.begin(), shape.end(), curve->builtFrom);
}

void ug_wave_shaper::RememberCurveText()
{
    if (shape.size() <= static_cast<size_t>(SharedCurve::kRememberedLength))
    {
        std::copy(shape.begin(), shape.end(), curve->builtFrom);
        curve->builtLength = static_cast<int32_t>(shape.size());
    }
    else
    {
        // The buffer is fixed to avoid allocation; a text over 512 characters is not remembered
        // and is rebuilt on each call.
        curve->builtLength = -1;
    }
}

void ug_wave_shaper::RebuildCurve()
{
    if (!curve || CurveIsCurrent())
    {
        return;
    }
    WaveShaperPoint points[kWaveShaperPointCount];
    ParseWaveShaperPoints(points, shape);

    // Each segment runs straight from its point's level at the previous segment's end index to the
    // next point's level at its own end index, so the curve passes through every point.
    float* values = curve->values;
    // Grid y to output level, where 0.1 is 1 V: y = 0 gives 0.5 (+5 V), y = 50 gives 0, y = 100
    // gives -0.5.
    auto level = [&points](int32_t k) { return 0.5 - static_cast<double>(points[k].y) * 0.01; };
    // The write index runs on through all segments and never goes back, so a point left of what is
    // already filled writes nothing.
    int32_t i = 0;
    double start = 0.0;
    double furthest = 0.0;
    double lastLevel = level(0);
    for (int32_t k = 0; k + 1 < kWaveShaperPointCount; ++k)
    {
        // Grid 0..100 onto index 0..512. With the default text the second point has x = 10, so end
        // = 51.2: the first segment fills 0 to 51 and the next goes on at 52, 0.8 past its start.
        const double end = static_cast<double>(points[k + 1].x) * kCurveSteps * 0.01;
        if (i < end && i < kCurveSteps)
        {
            // i never lies below start, so end - start > 0 here.
            const double slope = (level(k + 1) - level(k)) / (end - start);
            for (; i < end && i < kCurveSteps; ++i)
            {
                StoreCurveValue(values, i, level(k) + slope * (i - start));
            }
        }
        // The level held to the end is that of the point furthest right, which need not be the
        // last in the text.
        if (end > furthest)
        {
            furthest = end;
            lastLevel = level(k + 1);
        }
        start = end;
    }
    // A text that stops short of +5 V holds its last level to the end.
    for (; i < kCurveSteps; ++i)
    {
        StoreCurveValue(values, i, lastLevel);
    }
    // The loops stop at 511, so entry 512 continues the line through the last two: 2 x 0.498046875
    // - 0.49609375 = 0.5 for the default curve.
    StoreCurveValue(values, kCurveSteps,
                    2.0 * static_cast<double>(values[kCurveSteps - 1]) - values[kCurveSteps - 2]);
    values[kCurveSteps + 1] = values[kCurveSteps];
    RememberCurveText();
}

void ug_wave_shaper::ChooseRoutine(int32_t inputState)
{
    if (inputState == UPlug::kStreaming)
    {
        SetProcess(&ug_wave_shaper::ProcessShaping);
    }
    else
    {
        // ProcessOnce counts this down, so it has to be refilled before the switch.
        ResetSleepCountdown();
        SetProcess(&ug_wave_shaper::ProcessOnce);
    }
}

void ug_wave_shaper::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pin == pins[kShape])
    {
        // A voice leaves the shared curve alone but still goes on to restart its routine, so that
        // its output follows the new text.
        if (!FirstClone() || FirstClone() == this)
        {
            RebuildCurve();
        }
        const int32_t inputState = pins[kSignalIn]->GetStreamingState();
        ChooseRoutine(inputState);
        if (inputState != UPlug::kStreaming)
        {
            pins[kSignalOut]->TransmitStreamingState(time, UPlug::kOneShot);
        }
    }
    else if (pin == pins[kSignalIn])
    {
        ChooseRoutine(state);
        pins[kSignalOut]->TransmitStreamingState(time, state);
    }
}

void ug_wave_shaper::ProcessShaping(int32_t offset, int32_t count)
{
    const float* in = input + offset;
    float* out = output + offset;
    const float* table = curve->values;
    for (int32_t n = 0; n < count; ++n)
    {
        // -5 V ... +5 V onto 0 ... 512; beyond the range (or no number) the end entries.
        const float p = in[n] + 0.5f;
        // NaN fails both comparisons and stays at 0. An input of 0.1 (1 V) gives p = 0.6 and
        // position 307.2, so the output lies 0.2 of the way from entry 307 to 308.
        float position = 0.0f;
        if (p >= 1.0f)
        {
            position = static_cast<float>(kCurveSteps);
        }
        else if (p > 0.0f)
        {
            position = p * static_cast<float>(kCurveSteps);
        }
        const int32_t index = static_cast<int32_t>(position);
        const float fraction = position - static_cast<float>(index);
        out[n] = table[index] + (table[index + 1] - table[index]) * fraction;
    }
}

void ug_wave_shaper::ProcessOnce(int32_t offset, int32_t count)
{
    ProcessShaping(offset, count);
    // The block is written in full before the count is tested, so the run may overshoot the
    // countdown by part of a block.
    sleepCountdown -= count;
    if (sleepCountdown <= 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}
