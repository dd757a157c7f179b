#include "engine/dsp_patch_parameter_display.h"

#include "core/EnumList.h"
#include "core/NumberText.h"

#include <algorithm>

std::wstring HostValueDisplay::Text(int32_t program, float normalized) const
{
    switch (kind)
    {
        case Kind::kFloat:
            // The value the normalised one stands for, held to the range as the host sees it.
            return FloatToWString(std::clamp(NormalizedToValue(normalized, floatMinimum, floatMaximum),
                                             std::min(floatMinimum, floatMaximum),
                                             std::max(floatMinimum, floatMaximum)),
                                  -1);
        case Kind::kInt:
        {
            int32_t value = NormalizedToValue(normalized, intMinimum, intMaximum);
            // The home keeps a step's own normalised value, which truncation may land just below.
            if (value < std::max(intMinimum, intMaximum) &&
                ValueToNormalized(value + 1, intMinimum, intMaximum) == normalized)
            {
                ++value;
            }
            return IntToWString(value);
        }
        case Kind::kList:
            return EnumValueToText(enumList, enumPositions.NormalizedToValue(normalized));
        case Kind::kSwitch:
            return NormalizedToBool(normalized) ? L"true" : L"false";
        case Kind::kText:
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
