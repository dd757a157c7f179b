/*
 * Fills the inherited lookup table from a formula in x instead of breakpoints. The base class
 * keeps the shared table, the choice of routine and the shaping itself; its OpenModule and its pin
 * handler call the RebuildCurve override here, which evaluates the formula once for every table
 * entry.
 */
#include "modules/samples_io/ug_wave_shaper2.h"

#include "core/Datatype.h"
#include "core/ExpressionEvaluator.h"
#include "core/StringIds.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace
{
constexpr const wchar_t* kDefaultFormula = L"5 * sin(x/PI)";

const LibraryPin kPins[] = {
    {L"Signal In", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear, L""},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised | kPinFlagPrivate,
     L"Prevents this control responding to patch changes from 'Patch Select' module"},
    {L"shape", kPinOutput, DT_TEXT, kDefaultFormula, L"",
     kPinFlagReversedDirection | kPinFlagGuiPin | kPinFlagPrivate, L""},
};
static_assert(std::size(kPins) == ug_wave_shaper2::kPinCount);
} // namespace

const LibraryModuleRecord ug_wave_shaper2::kRegistration = {
    L"WaveShaper2", 476, StringId::kGroupModifiers, &ModuleFrame::Factory<ug_wave_shaper2>,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

ug_wave_shaper2::ug_wave_shaper2() : ug_wave_shaper(kDefaultFormula) {}

void ug_wave_shaper2::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kSignalIn, &input), BufferMember(kSignalOut, &output),
              ValueMember(kIgnoreProgramChange, &ignoreProgramChange), ValueMember(kShape, &shape)});
}

void ug_wave_shaper2::RebuildCurve()
{
    // Same guard as in the base class: no curve before OpenModule, and no second evaluation of a
    // text that is already built.
    if (!curve || CurveIsCurrent())
    {
        return;
    }
    // The formula in narrow characters; one past the evaluator's limit is enough for it to refuse a
    // longer text, and a character outside ASCII can only be a syntax error.
    char formula[Evaluator::kMaxExpressionLength + 1];
    const size_t length = std::min(shape.size(), sizeof(formula));
    for (size_t n = 0; n < length; ++n)
    {
        const wchar_t c = shape[n];
        formula[n] = (c > 0 && c < 128) ? static_cast<char>(c) : '?';
    }
    const std::string_view text(formula, length);

    Evaluator evaluator;
    float* values = curve->values;
    // Runs up to and including 512, so that entry is evaluated rather than extrapolated and just
    // the padding entry is copied.
    for (int32_t i = 0; i <= kCurveSteps; ++i)
    {
        // Index 0 gives -5 V, 256 gives 0 V and 512 gives +5 V.
        const double volts = (static_cast<double>(i) / kCurveSteps - 0.5) * 10.0;
        evaluator.SetVariable("x", volts);
        double result = 0.0;
        int32_t assignment = 0;
        if (evaluator.Evaluate(text, result, assignment) != Evaluator::kNoError || std::isnan(result))
        {
            result = 0.0;
        }
        // Volts to signal level: 5 V is stored as 0.5. An infinite result passes the NaN test
        // above and becomes 0 in StoreCurveValue.
        StoreCurveValue(values, i, result * 0.1);
    }
    values[kCurveSteps + 1] = values[kCurveSteps];
    RememberCurveText();
}
