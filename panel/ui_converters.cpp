/*
 * Converts between the pins of small modules in both directions. Each module follows its source
 * pins with controls and owns the values of the others. A change in a control arrives at
 * OnControlValueChanged and is written to an owned value; a change in an owned value arrives at
 * OnFeatureChanged and goes back with SetValueFromControl. The two float modules raise m_busy
 * around a write so that its echo is not converted again.
 */
#include "panel/ui_converters.h"

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "core/NumberText.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "document/PlugDescriptionDecorator.h"

namespace
{
const PinDescription kEnumIntTextPins[] = {
    {L"Value (List)", kPinInput, DT_ENUM, L"", L"", kPinFlagGuiPin, L""},
    {L"Choice", kPinOutput, DT_INT, L"", L"", kPinFlagGuiPin, L""},
    {L"Item List", kPinOutput, DT_TEXT, L"", L"", kPinFlagGuiPin, L""},
};

const PinDescription kIntTextEnumPins[] = {
    {L"Choice", kPinInput, DT_INT, L"", L"", kPinFlagGuiPin, L""},
    {L"Item List", kPinInput, DT_TEXT, L"", L"", kPinFlagGuiPin, L""},
    {L"Value (List)", kPinOutput, DT_ENUM, L"", L"", kPinFlagGuiPin, L""},
};

const PinDescription kFloatScalerPins[] = {
    {L"Value Out", kPinOutput, DT_FLOAT, L"", L"", kPinFlagGuiPin, L""},
    {L"Multiply by", kPinOutput, DT_FLOAT, L"", L"", kPinFlagGuiPin, L""},
    {L"Add", kPinOutput, DT_FLOAT, L"", L"", kPinFlagGuiPin, L""},
    {L"Value In", kPinInput, DT_FLOAT, L"", L"", kPinFlagGuiPin, L""},
};

const PinDescription kTextToFloatPins[] = {
    {L"Value", kPinInput, DT_FLOAT, L"", L"", kPinFlagGuiPin, L""},
    {L"Text", kPinOutput, DT_TEXT, L"", L"", kPinFlagGuiPin, L""},
    {L"Decimal Places", kPinOutput, DT_ENUM, L"", L"", kPinFlagGuiPin, L""},
};

constexpr const wchar_t* kDecimalPlacesList = L"<auto>=-1,0,1,2,3,4,5,6,7,8,9,10";
} // namespace

// --- ui_conv_enum_int_text ---------------------------------------------------------------------------

const ModuleDescription ui_conv_enum_int_text::kDescription = Describe<ui_conv_enum_int_text>(
    "Sdk2 Enum To IntText", 201, StringId::kGroupGuiConversion, kEnumIntTextPins);

ui_conv_enum_int_text::ui_conv_enum_int_text(Module_Info* type)
    : ui_document_module(type), m_in(this), m_choice(this), m_itemList(this)
{
    // Storage is matched to pins by position, so this list must keep the order of
    // kEnumIntTextPins.
    SetPinStorage({Followed(m_in), Owned(m_choice), Owned(m_itemList)});
}

void ui_conv_enum_int_text::Initialise(bool loaded)
{
    CUG::Initialise(loaded);
    if (loaded)
    {
        // After a load the number and the list text are both derived again from the followed list
        // value.
        OnControlValueChanged(&m_in);
        OnControlMetadataChanged(&m_in);
    }
}

void ui_conv_enum_int_text::OnControlValueChanged(generic_control* control)
{
    if (control == &m_in)
    {
        m_choice.SetValue(int32_t(m_in.GetValue()));
    }
}

void ui_conv_enum_int_text::OnControlMetadataChanged(generic_control* control)
{
    if (control == &m_in)
    {
        m_itemList.SetValue(ui_frame::FollowedEnumList(m_in));
    }
}

void ui_conv_enum_int_text::OnFeatureChanged(generic_feature* variable)
{
    if (variable == &m_choice)
    {
        // List values are 16 bits wide, so a choice must lie within -32768 to 32767; 40000 would
        // arrive as -25536.
        m_in.SetValueFromControl(int16_t(m_choice.GetValue()));
        return;
    }
    CUG::OnFeatureChanged(variable);
}

// --- ui_conv_int_text_enum ---------------------------------------------------------------------------

const ModuleDescription ui_conv_int_text_enum::kDescription = Describe<ui_conv_int_text_enum>(
    "Sdk2 IntText to Enum", 154, StringId::kGroupGuiConversion, kIntTextEnumPins);

ui_conv_int_text_enum::ui_conv_int_text_enum(Module_Info* type)
    : ui_document_module(type), m_choice(this), m_itemList(this), m_out(this)
{
    SetPinStorage({Followed(m_choice), Followed(m_itemList), Owned(m_out)});
}

void ui_conv_int_text_enum::Initialise(bool loaded)
{
    CUG::Initialise(loaded);
    if (loaded)
    {
        // Both sources are read once by hand after a load, so the list value has its number and
        // its entries without waiting for a change.
        OnControlValueChanged(&m_choice);
        OnControlValueChanged(&m_itemList);
    }
}

void ui_conv_int_text_enum::OnControlValueChanged(generic_control* control)
{
    if (control == &m_choice)
    {
        m_out.SetValue(int16_t(m_choice.GetValue()));
    }
    else if (control == &m_itemList)
    {
        m_out.SetEnumList(m_itemList.GetValue());
    }
}

void ui_conv_int_text_enum::OnFeatureChanged(generic_feature* variable)
{
    if (variable == &m_out)
    {
        m_choice.SetValueFromControl(int32_t(m_out.GetValue()));
        return;
    }
    CUG::OnFeatureChanged(variable);
}

// --- ui_float_scaler ---------------------------------------------------------------------------------

const ModuleDescription ui_float_scaler::kDescription =
    Describe<ui_float_scaler>("UiFloatScaler", 145, StringId::kGroupGuiConversion, kFloatScalerPins);

ui_float_scaler::ui_float_scaler(Module_Info* type)
    : ui_document_module(type), m_in(this), m_out(this), m_multiply(this), m_add(this)
{
    // The order is that of kFloatScalerPins, not of the members: "Value In" is the last pin,
    // though m_in comes first in the class.
    SetPinStorage({Owned(m_out), Owned(m_multiply), Owned(m_add), Followed(m_in)});
}

void ui_float_scaler::Initialise(bool loaded)
{
    CUG::Initialise(loaded);
    if (!loaded)
    {
        // A zero multiplier would make OnControlValueChanged ignore the input, so a module that is
        // not being loaded starts with 0.1.
        m_multiply.SetValue(0.1f);
    }
}

void ui_float_scaler::OnControlValueChanged(generic_control* control)
{
    // The multiplier is the divisor below, so at zero the output keeps its last value.
    if (control != &m_in || m_busy || m_multiply.GetValue() == 0.0f)
    {
        return;
    }
    m_busy = true;
    // With a multiplier of 0.1 and 2 to add, an input of 5 gives (5 - 2) / 0.1 = 30, and
    // OnFeatureChanged turns 30 back into 0.1 x 30 + 2 = 5.
    m_out.SetValue((m_in.GetValue() - m_add.GetValue()) / m_multiply.GetValue());
    m_busy = false;
}

void ui_float_scaler::OnFeatureChanged(generic_feature* variable)
{
    CUG::OnFeatureChanged(variable);
    // A change of "Multiply by" or "Add" converts nothing here; the new setting counts from the
    // next change of either value.
    if (variable != &m_out || m_busy)
    {
        return;
    }
    m_busy = true;
    m_in.SetValueFromControl(m_multiply.GetValue() * m_out.GetValue() + m_add.GetValue());
    m_busy = false;
}

// --- ui_text_to_float --------------------------------------------------------------------------------

const ModuleDescription ui_text_to_float::kDescription =
    Describe<ui_text_to_float>("Text To Float", 32841, StringId::kGroupAssorted, kTextToFloatPins);

// The decimals start at -1, the value of the list's <auto> entry, and that number is passed to
// FloatToWString as it stands.
ui_text_to_float::ui_text_to_float(Module_Info* type)
    : ui_document_module(type), m_text(this), m_value(this),
      m_decimalPlaces(this, MetaData_enum(kDecimalPlacesList), -1)
{
    SetPinStorage({Followed(m_value), Owned(m_text), Owned(m_decimalPlaces)});
}

void ui_text_to_float::OnControlValueChanged(generic_control* control)
{
    if (control != &m_value)
    {
        return;
    }
    m_busy = true;
    // From no particular control: every control of "Text" hears of it, and the busy flag keeps the
    // module from reading its own text back.
    m_text.SetFromControl(FloatToWString(m_value.GetValue(), m_decimalPlaces.GetValue()), nullptr);
    m_busy = false;
}

void ui_text_to_float::OnFeatureChanged(generic_feature* variable)
{
    CUG::OnFeatureChanged(variable);
    // Only text that came from elsewhere is parsed. Reading back the module's own text would
    // replace the number by its rounded form: 1.26 shown with one decimal would become 1.3.
    if (variable == &m_text && !m_busy)
    {
        m_value.SetValueFromControl(float(StringToDouble(m_text.GetValue())));
    }
    else if (variable == &m_decimalPlaces)
    {
        // The number itself has not changed, so its change is announced by hand to have the text
        // made again with the new decimals.
        m_value.OnValueChanged();
    }
}
