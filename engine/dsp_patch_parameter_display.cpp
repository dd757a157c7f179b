/*
 * Turns a normalised value into the text a host shows, choosing the conversion by kind. Numbers,
 * list entries and switches are worked out from the normalised value alone, while a text parameter
 * ignores it and looks its text up by program. It changes no member.
 */
#include "engine/dsp_patch_parameter_display.h"

#include "core/EnumList.h"
#include "core/NumberText.h"

#include <algorithm>

std::wstring HostValueDisplay::Text(int32_t program, float normalized) const
{
    switch (kind)
    {
        // The range may run backwards, with its minimum above its maximum. std::clamp needs its
        // lower bound first, hence the min and max.
        case Kind::kFloat:
            // The value the normalised one stands for, held to the range as the host sees it.
            return FloatToWString(std::clamp(NormalizedToValue(normalized, floatMinimum, floatMaximum),
                                             std::min(floatMinimum, floatMaximum),
                                             std::max(floatMinimum, floatMaximum)),
                                  -1);
        case Kind::kInt:
        {
            // Both neighbours are fixed before the loop starts. On a range of 0 to 10, if step 7's
            // own normalised value came back as 6, then 7 is tried, converts to exactly that value
            // and is shown.
            int32_t value = NormalizedToValue(normalized, intMinimum, intMaximum);
            // The home keeps a step's own normalised value, which truncation may land just beside.
            for (const int32_t step : {value + 1, value - 1})
            {
                const bool inside =
                    step >= std::min(intMinimum, intMaximum) && step <= std::max(intMinimum, intMaximum);
                if (inside && ValueToNormalized(value, intMinimum, intMaximum) != normalized &&
                    ValueToNormalized(step, intMinimum, intMaximum) == normalized)
                {
                    value = step;
                }
            }
            return IntToWString(value);
        }
        case Kind::kList:
            return EnumValueToText(enumList, enumPositions.NormalizedToValue(normalized));
        case Kind::kSwitch:
            return NormalizedToBool(normalized) ? L"true" : L"false";
        case Kind::kText:
            // A program outside the list, or one with no text set, gives an empty string.
            if (program >= 0 && program < static_cast<int32_t>(texts.size()) && texts[program] != nullptr)
            {
                return *texts[static_cast<size_t>(program)];
            }
            return {};
        case Kind::kNothing:
            break;
    }
    return {};
}
