#pragma once

#include "gui/GuiPin.h"

#include <cstdint>
#include <string>

// The text of an automation id as a parameter table's controller column shows it ("<none>",
// "7 - Volume", "RPN 101" ...), at most 49 characters.
std::wstring AutomationIdText(int32_t id);

// Converters between a parameter field's GUI pin and a control of another kind, made and wired in code
// by the hosted plug-in's parameter table (they are not module types). Each registers its pins with
// itself under 0, 1, 2 and forgets them, last first, when it goes.

// A number shown as text: pin 0 the number, pin 1 its text, pin 2 the decimals (negative: three
// significant digits). Text typed into pin 1 sets the number unless it reads as the number written.
class ui_conv_float_text : public HasGuiPins
{
public:
    ui_conv_float_text();
    ~ui_conv_float_text() override;
    void OnGuiPinChanged(int32_t index, int32_t voice) override;

    GuiPinIn<float> number;
    GuiPinOut<std::wstring> text;
    GuiPinIn<int32_t> decimals;

private:
    // The number the text last written stands for.
    float m_written = 0.0f;
};

// An integer as decimal text; text that is no number sets 0.
class ui_conv_int_text : public HasGuiPins
{
public:
    ui_conv_int_text();
    ~ui_conv_int_text() override;
    void OnGuiPinChanged(int32_t index, int32_t voice) override;

    GuiPinIn<int32_t> number;
    GuiPinOut<std::wstring> text;
};

// A flag as 0 or 1; any integer but 0 sets it.
class ui_conv_bool_int : public HasGuiPins
{
public:
    ui_conv_bool_int();
    ~ui_conv_bool_int() override;
    void OnGuiPinChanged(int32_t index, int32_t voice) override;

    GuiPinIn<bool> flag;
    GuiPinOut<int32_t> number;
};

// An automation id shown as text. The text is not a pin: its owner attaches a control to it directly.
class ui_conv_automation_text : public HasGuiPins
{
public:
    ui_conv_automation_text();
    ~ui_conv_automation_text() override;
    void OnGuiPinChanged(int32_t index, int32_t voice) override;

    GuiPinIn<int32_t> id;
    variable<std::wstring, MetaData_none> text;
};
