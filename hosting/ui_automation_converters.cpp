#include "hosting/ui_automation_converters.h"

#include "core/AutomationId.h"
#include "core/NumberText.h"
#include "engine/MidiHelpers.h"
#include "gui/GuiPinDelegates.h"

#include <cwchar>

std::wstring AutomationIdText(int32_t id)
{
    if (id == kAutomationIdLearn)
    {
        return L"<waiting...>";
    }
    const int32_t type = id >> 24;
    const int32_t number = id & 0xFFFF;
    wchar_t buffer[50] = {};
    switch (type)
    {
        case -1:
            return L"<none>";
        case AT_CC:
        {
            const std::vector<std::wstring>& names = MidiControllerNames();
            if (number < 0 || static_cast<size_t>(number) >= names.size())
            {
                return L"";
            }
            std::swprintf(buffer, 50, L"%ls", names[static_cast<size_t>(number)].c_str());
            return buffer;
        }
        case AT_RPN:
            std::swprintf(buffer, 50, L"RPN %d", number);
            return buffer;
        case AT_NRPN:
            std::swprintf(buffer, 50, L"NRPN %d", number);
            return buffer;
        case AT_SYSEX:
            return L"SYSEX";
        case AT_BENDER:
            return L"Bender";
        case AT_CHANNEL_PRESSURE:
            return L"Channel Pressure";
        case AT_VOICE_PITCH:
            return L"Pitch";
        case AT_VOICE_GATE:
            return L"Key Gate (On/Off)";
        case AT_VOICE_VELOCITY_KEY_ON:
            return L"Velocity-KeyOn";
        case AT_VOICE_VELOCITY_KEY_OFF:
            return L"Velocity-KeyOff";
        case AT_VOICE_AFTERTOUCH:
            return L"Poly Aftertouch";
        case AT_VOICE_TRIGGER:
            return L"Key Trigger";
        case AT_VOICE_ACTIVE:
            return L"Poly Voice Active";
        case AT_VOICE_VIRTUAL_VOICE_ID:
            return L"Poly Virtual VoiceId";
        default:
            std::swprintf(buffer, 50, L"ERROR: CT%d", type);
            return buffer;
    }
}

namespace
{
void RegisterPin(HasGuiPins* owner, GuiPin& pin, int32_t index)
{
    pin.Register(owner, index, new GuiPinUpdateDelegate_C(owner, index));
}

// Last first, as they were made in order.
void ForgetPins(HasGuiPins& owner, int32_t count)
{
    for (int32_t index = count - 1; index >= 0; --index)
    {
        owner.ErasePin(index);
    }
}
} // namespace

ui_conv_float_text::ui_conv_float_text()
{
    RegisterPin(this, number, 0);
    RegisterPin(this, text, 1);
    RegisterPin(this, decimals, 2);
}

ui_conv_float_text::~ui_conv_float_text()
{
    ForgetPins(*this, 3);
}

void ui_conv_float_text::OnGuiPinChanged(int32_t index, int32_t /*voice*/)
{
    if (index == 0 || index == 2)
    {
        text.SetValue(FloatToWString(number.GetValue(), decimals.GetValue()));
        m_written = std::wcstof(text.GetValue().c_str(), nullptr);
    }
    else if (index == 1)
    {
        const float typed = std::wcstof(text.GetValue().c_str(), nullptr);
        // The text written from the number comes back here too; only new text sets the number.
        if (typed != m_written)
        {
            number.SetValueFromControl(typed);
        }
    }
}

ui_conv_int_text::ui_conv_int_text()
{
    RegisterPin(this, number, 0);
    RegisterPin(this, text, 1);
}

ui_conv_int_text::~ui_conv_int_text()
{
    ForgetPins(*this, 2);
}

void ui_conv_int_text::OnGuiPinChanged(int32_t index, int32_t /*voice*/)
{
    if (index == 0)
    {
        text.SetValue(std::to_wstring(number.GetValue()));
    }
    else if (index == 1)
    {
        number.SetValueFromControl(static_cast<int32_t>(std::wcstol(text.GetValue().c_str(), nullptr, 10)));
    }
}

ui_conv_bool_int::ui_conv_bool_int()
{
    RegisterPin(this, flag, 0);
    RegisterPin(this, number, 1);
}

ui_conv_bool_int::~ui_conv_bool_int()
{
    ForgetPins(*this, 2);
}

void ui_conv_bool_int::OnGuiPinChanged(int32_t index, int32_t /*voice*/)
{
    if (index == 0)
    {
        number.SetValue(flag.GetValue() ? 1 : 0);
    }
    else if (index == 1)
    {
        flag.SetValueFromControl(number.GetValue() != 0);
    }
}

ui_conv_automation_text::ui_conv_automation_text()
{
    RegisterPin(this, id, 0);
}

ui_conv_automation_text::~ui_conv_automation_text()
{
    ForgetPins(*this, 1);
}

void ui_conv_automation_text::OnGuiPinChanged(int32_t index, int32_t /*voice*/)
{
    if (index == 0)
    {
        text.SetValue(AutomationIdText(id.GetValue()));
    }
}
