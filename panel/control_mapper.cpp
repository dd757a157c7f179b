/*
 * Translates between a bitmap control's position, 0 to 1, and a parameter that holds a list value.
 * Input from the control enters at OnControlValue, which writes the parameter; a parameter change
 * enters at OnParamChanged, which pushes GetControlValue back into the control. Both directions
 * branch on the mode and the item text, so a new mode needs a case in each.
 */
#include "panel/control_mapper.h"

#include "core/EnumList.h"
#include "core/NumberText.h"
#include "panel/CMyBmpCtrl.h"

control_mapper_bmc_enum::control_mapper_bmc_enum(generic_parameter* value, int32_t mode,
                                                 const std::wstring& itemText)
    : m_mode(mode), m_itemText(itemText)
{
    Watch(value);
}

float control_mapper_bmc_enum::GetControlValue()
{
    generic_parameter* value = Watched();
    if (value == nullptr)
    {
        return 0.0f;
    }
    if (m_mode == kDirect)
    {
        // A change notice that arrives while OnControlValue is inside SetNormalised gets the raw
        // position back, not the one worked out from the list entry; -1 means that no such call is
        // running.
        if (m_pending >= 0.0f)
        {
            return m_pending;
        }
        return static_cast<float>(
            EnumValueToNormalized(value->GetEnumList(), StringToInt(value->GetValueText())));
    }
    if (!m_itemText.empty())
    {
        return value->GetValueText() == m_itemText ? 1.0f : 0.0f;
    }
    return 0.0f;
}

void control_mapper_bmc_enum::OnControlValue(float x)
{
    generic_parameter* value = Watched();
    if (value == nullptr)
    {
        return;
    }
    if (m_mode == kDirect)
    {
        // While the value is applied the control keeps the position it was given.
        m_pending = x;
        value->SetNormalised(x);
        m_pending = -1.0f;
        return;
    }
    if (!m_itemText.empty())
    {
        // A value of 0 is ignored: a fixed item can be selected here but not deselected.
        if (x > 0.0f)
        {
            value->SetValueFromText(m_itemText);
        }
        return;
    }
    if (m_control != nullptr)
    {
        m_control->SetFromMapper(x);
    }
    if (x <= 0.0f)
    {
        return;
    }
    const int32_t current = StringToInt(value->GetValueText());
    it_enum_list list(value->GetEnumList());
    bool found = false;
    bool haveFirst = false;
    bool pickNext = false;
    int32_t first = 0;
    int32_t previous = 0;
    int32_t chosen = 0;
    bool chosenSet = false;
    // One pass finds the neighbour. With entries 2, 5, 9 and 5 current, kNext picks 9 and
    // kPrevious picks 2; with 9 current, kNext finds no follower and ends on 2, and with 2
    // current, kPrevious ends on 9.
    for (list.First(); !list.IsDone(); list.Next())
    {
        const int32_t entry = list.Current().value;
        if (!haveFirst)
        {
            first = entry;
            haveFirst = true;
        }
        else if (pickNext && !chosenSet)
        {
            chosen = entry;
            chosenSet = true;
        }
        if (!found && entry == current)
        {
            found = true;
            if (m_mode == kPrevious && list.Current().index > 0)
            {
                chosen = previous;
                chosenSet = true;
            }
            pickNext = m_mode == kNext;
        }
        previous = entry;
    }
    // An empty list leaves the parameter as it is.
    if (!haveFirst)
    {
        return;
    }
    if (!chosenSet)
    {
        // Past either end, or a value not in the list: wrap around.
        chosen = m_mode == kPrevious ? previous : first;
    }
    value->SetValueFromText(IntToWString(chosen));
}

std::wstring control_mapper_bmc_enum::GetHint()
{
    return Watched() ? Watched()->GetHint() : std::wstring();
}

void control_mapper_bmc_enum::OnParamChanged()
{
    if (m_control != nullptr)
    {
        m_control->SetFromMapper(GetControlValue());
    }
}
