/*
 * Creates typed value holders and their input-side controls by datatype code, then reads and
 * writes the holders through the untyped generic_feature pointer. The two create functions fix the
 * concrete type; the other functions recover it with dynamic_cast, so a null pointer or a holder
 * of another type leads to no change, an empty text or false. A new datatype needs a case in both
 * create functions and both text conversions.
 */
#include "gui/GuiValueHolders.h"

#include "core/StringHelpers.h"
#include "core/TypedValue.h"
#include "gui/variable.h"

namespace
{
using EnumHolder = variable_addin<int16_t, MetaData_enum>;
using IntHolder = variable_addin<int32_t, MetaData_none>;
using FloatHolder = variable_addin<float, MetaData_ranged<float>>;
using TextHolder = variable_addin<std::wstring, MetaData_filename>;
using BoolHolder = variable_addin<bool, MetaData_none>;
} // namespace

generic_feature* CreateGuiValueHolder(int32_t datatype, has_features* owner)
{
    switch (datatype)
    {
        case 0:
            return new EnumHolder(owner);
        case 1:
            return new TextHolder(owner);
        case 4:
            return new BoolHolder(owner);
        case 6:
            return new FloatHolder(owner);
        case 8:
            return new IntHolder(owner);
        default:
            return nullptr;
    }
}

generic_control* CreateGuiValueControl(int32_t datatype, has_features* owner)
{
    // The template arguments of each control must stay the same as those of the holder alias for
    // that code, for example int16_t with MetaData_enum for 0.
    switch (datatype)
    {
        case 0:
            return new control_addin<int16_t, MetaData_enum>(owner);
        case 1:
            return new control_addin<std::wstring, MetaData_filename>(owner);
        case 4:
            return new control_addin<bool, MetaData_none>(owner);
        case 6:
            return new control_addin<float, MetaData_ranged<float>>(owner);
        case 8:
            return new control_addin<int32_t, MetaData_none>(owner);
        default:
            return nullptr;
    }
}

void SetGuiValueFromText(generic_feature* holder, int32_t datatype, const std::wstring& text)
{
    if (holder == nullptr)
    {
        return;
    }
    switch (datatype)
    {
        case 0:
            if (auto* h = dynamic_cast<EnumHolder*>(holder))
            {
                // v starts at 0, so a conversion that leaves it alone stores 0. The cast to
                // int16_t keeps the low 16 bits: 65537 is stored as 1.
                int32_t v = 0;
                WideTextToInt(text, v);
                h->SetValue(int16_t(v));
            }
            break;
        case 1:
            if (auto* h = dynamic_cast<TextHolder*>(holder))
            {
                h->SetValue(text);
            }
            break;
        case 4:
            if (auto* h = dynamic_cast<BoolHolder*>(holder))
            {
                int32_t v = 0;
                WideTextToInt(text, v);
                // Any non-zero number counts as true, so 2 is stored as true and GuiValueToText
                // gives it back as 1.
                h->SetValue(v != 0);
            }
            break;
        // Codes 5 and 6 both write a float holder, while GuiValueToText reads one under 6 alone
        // and gives empty text for 5.
        case 5:
        case 6:
            if (auto* h = dynamic_cast<FloatHolder*>(holder))
            {
                double v = 0;
                WideTextToDouble(text, v);
                h->SetValue(float(v));
            }
            break;
        case 8:
            if (auto* h = dynamic_cast<IntHolder*>(holder))
            {
                int32_t v = 0;
                WideTextToInt(text, v);
                h->SetValue(v);
            }
            break;
        default:
            break;
    }
}

std::wstring GuiValueToText(generic_feature* holder, int32_t datatype)
{
    // Type and code must both fit: an enum holder passed with code 8 falls through the tests to
    // the empty text at the end.
    if (auto* h = dynamic_cast<EnumHolder*>(holder); h && datatype == 0)
    {
        return IntToWString(h->GetValue());
    }
    if (auto* h = dynamic_cast<IntHolder*>(holder); h && datatype == 8)
    {
        return IntToWString(h->GetValue());
    }
    if (auto* h = dynamic_cast<TextHolder*>(holder); h && datatype == 1)
    {
        return h->GetValue();
    }
    if (auto* h = dynamic_cast<BoolHolder*>(holder); h && datatype == 4)
    {
        return h->GetValue() ? L"1" : L"0";
    }
    if (auto* h = dynamic_cast<FloatHolder*>(holder); h && datatype == 6)
    {
        return DoubleToWString(h->GetValue());
    }
    return {};
}

std::wstring GuiValueEnumList(generic_feature* holder)
{
    // An enum holder with an empty list gives the same result as a holder of another type;
    // IsEnumGuiValue tells the two apart.
    auto* h = dynamic_cast<EnumHolder*>(holder);
    return h ? h->GetText() : std::wstring();
}

void SetGuiValueEnumList(generic_feature* holder, const std::wstring& list)
{
    if (auto* h = dynamic_cast<EnumHolder*>(holder))
    {
        h->SetEnumList(list);
    }
}

bool IsEnumGuiValue(generic_feature* holder)
{
    return dynamic_cast<EnumHolder*>(holder) != nullptr;
}

bool GuiValueRange(generic_feature* holder, float& minimum, float& maximum)
{
    auto* h = dynamic_cast<FloatHolder*>(holder);
    if (h == nullptr)
    {
        return false;
    }
    minimum = h->GetMinimum();
    maximum = h->GetMaximum();
    return true;
}

void SetGuiValueRange(generic_feature* holder, float minimum, float maximum)
{
    if (auto* h = dynamic_cast<FloatHolder*>(holder))
    {
        // The arguments go in as maximum, then minimum, the reverse of this function's own order.
        h->SetRange(maximum, minimum);
    }
}

bool GuiValueExtension(generic_feature* holder, std::wstring& extension)
{
    auto* h = dynamic_cast<TextHolder*>(holder);
    if (h == nullptr)
    {
        return false;
    }
    extension = h->GetExtension();
    return true;
}

bool IsFloatGuiValue(generic_feature* holder)
{
    return dynamic_cast<FloatHolder*>(holder) != nullptr;
}

bool IsTextGuiValue(generic_feature* holder)
{
    return dynamic_cast<TextHolder*>(holder) != nullptr;
}

void SetVariableMetadataText(generic_feature* value, const std::wstring& text)
{
    // Casts to the metadata policy rather than to a holder alias, so the value type plays no part;
    // a class carrying both policies would be treated as an enum.
    if (auto* e = dynamic_cast<MetaData_enum*>(value))
    {
        e->AssignEnumList(text);
    }
    else if (auto* f = dynamic_cast<MetaData_filename*>(value))
    {
        f->SetExtension(text);
    }
}
