/*
 * Translates a parameter's value, which is read and written as text, into a normalised position,
 * back again, and into display text, with the datatype choosing the rule. The second half ties
 * watchers to parameters: Watch registers a helper with the parameter, and the helper turns its
 * notifications into calls on the watcher. Either side may be destroyed first, since the parameter
 * notifies its watchers and the watcher removes its helper.
 */
#include "gui/generic_parameter.h"

#include "core/EnumList.h"
#include "core/TypedValue.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int32_t kEnum = 0;
constexpr int32_t kDouble = 3;
constexpr int32_t kBool = 4;

// The number of entries the list yields (a range counts its integers).
int32_t EntryCount(const std::wstring& list)
{
    it_enum_list it(list);
    if (it.IsRange())
    {
        return it.GetCount();
    }
    int32_t count = 0;
    for (it.First(); !it.IsDone(); it.Next())
    {
        ++count;
    }
    return count;
}
} // namespace

generic_parameter::~generic_parameter()
{
    // Makes each ParamWatcher drop its pointer, so that its destructor doesn't later call into a
    // parameter that is gone.
    NotifyAndDetachAll(kNotifyDestroyed);
}

float generic_parameter::GetNormalised()
{
    switch (GetDatatype())
    {
        case kEnum:
        {
            int32_t value = 0;
            WideTextToInt(GetValueText(), value);
            return float(EnumValueToNormalized(GetEnumList(), value));
        }
        case kDouble:
        {
            double value = 0;
            WideTextToDouble(GetValueText(), value);
            // The text "5" gives 0.5 and "10" gives 1; larger values aren't clamped and go beyond
            // 1.
            return float(value * 0.1);
        }
        case kBool:
            return GetValueText() == L"1" ? 1.0f : 0.0f;
        default:
            return 0.0f;
    }
}

void generic_parameter::SetNormalised(float normalised)
{
    switch (GetDatatype())
    {
        case kEnum:
        {
            const std::wstring list = GetEnumList();
            const int32_t count = EntryCount(list);
            if (count <= 0)
            {
                return;
            }
            // Splits the range into equal steps. With 4 entries, 0.5 gives 1.99998 and so index 1,
            // while 1.0 gives 3.99999 and index 3; without the small subtraction it would give 4,
            // past the end.
            const double position = std::floor((double(count) - 0.00001) * double(normalised));
            it_enum_list it(list);
            // A negative position is ignored, while one above the last entry is held to the last.
            if (position >= 0 && it.FindIndex(int32_t(std::min(position, double(count - 1)))))
            {
                SetValueFromText(std::to_wstring(it.Current().value));
            }
            break;
        }
        case kBool:
            // Exactly 0.5 counts as off, here and in NormalisedValueToText.
            SetValueFromText(normalised > 0.5f ? L"1" : L"0");
            break;
        default:
            break;
    }
}

// Gives the text a position would have without changing the value. Types other than bool and enum
// ignore the argument and return the current text.
std::wstring generic_parameter::NormalisedValueToText(float normalised)
{
    switch (GetDatatype())
    {
        case kBool:
            return normalised > 0.5f ? L"true" : L"false";
        case kEnum:
        {
            const std::wstring list = GetEnumList();
            const int32_t count = EntryCount(list);
            if (count <= 0)
            {
                return {};
            }
            it_enum_list it(list);
            return it.FindIndex(NormalizedToEnumIndex(count, normalised)) ? it.Current().text
                                                                          : std::wstring();
        }
        default:
            return GetValueText();
    }
}

std::wstring generic_parameter::GetDisplayText()
{
    switch (GetDatatype())
    {
        case kBool:
            return GetValueText() == L"1" ? L"true" : L"false";
        case kEnum:
        {
            int32_t value = 0;
            WideTextToInt(GetValueText(), value);
            return EnumValueToText(GetEnumList(), value);
        }
        default:
            return GetValueText();
    }
}

int32_t generic_parameter::GetEnumMin()
{
    return EnumListFirstValue(GetEnumList());
}

int32_t generic_parameter::GetEnumMax()
{
    return EnumListLastValue(GetEnumList());
}

void ParamWatcherHelper::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    switch (code)
    {
        case kNotifyDestroyed:
            if (source == m_watcher->m_parameter)
            {
                // Watch(nullptr) removes the helper and clears the pointer without reporting a
                // value change.
                m_watcher->Watch(nullptr);
            }
            // Leaves the source (a no-op when Watch already did).
            Notifiable::OnNotify(source, code, arg);
            break;
        case kNotifyParameterValue:
            m_watcher->OnParameterValueChanged();
            break;
        case kNotifyParameterMetadata:
            m_watcher->OnParameterMetadataChanged();
            break;
        default:
            break;
    }
}

ParamWatcher::~ParamWatcher()
{
    if (m_parameter != nullptr)
    {
        // The helper is part of the watcher, so the parameter must not keep a pointer to it.
        m_parameter->RemoveWatcher(&m_helper);
    }
}

void ParamWatcher::Watch(generic_parameter* parameter)
{
    if (m_parameter != nullptr && m_parameter != parameter)
    {
        m_parameter->RemoveWatcher(&m_helper);
    }
    // Worked out before m_parameter is overwritten. Watching the same parameter again doesn't
    // register the helper twice, but it still reports the value.
    const bool already = m_parameter == parameter && parameter != nullptr;
    m_parameter = parameter;
    if (parameter != nullptr)
    {
        if (!already)
        {
            parameter->AddWatcher(&m_helper);
        }
        // Called at once, so that the watcher starts with the current value instead of waiting for
        // the first change.
        OnParameterValueChanged();
    }
}
