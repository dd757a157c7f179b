#pragma once

#include "panel/ui_document_module.h"

#include <cstdint>

// A list choice shown as its number and its list text: "Choice" follows "Value (List)", and a change of
// "Choice" made through its controls goes back to the list value.
class ui_conv_enum_int_text : public ui_document_module
{
    DECLARE_SERIAL(ui_conv_enum_int_text, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_conv_enum_int_text() : ui_conv_enum_int_text(nullptr) {}
    explicit ui_conv_enum_int_text(Module_Info* type);
    ~ui_conv_enum_int_text() override { ReleasePinStorage(); }

    void Initialise(bool loaded) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetadataChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* variable) override;

private:
    ui_enum_control m_in;
    ui_int_value m_choice;
    ui_text_value m_itemList;
};

// The reverse: a number and a list text make a list value.
class ui_conv_int_text_enum : public ui_document_module
{
    DECLARE_SERIAL(ui_conv_int_text_enum, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_conv_int_text_enum() : ui_conv_int_text_enum(nullptr) {}
    explicit ui_conv_int_text_enum(Module_Info* type);
    ~ui_conv_int_text_enum() override { ReleasePinStorage(); }

    void Initialise(bool loaded) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* variable) override;

private:
    ui_int_control m_choice;
    ui_text_control m_itemList;
    ui_enum_value m_out;
};

// Keeps "Value In" = "Value Out" x "Multiply by" + "Add" both ways.
class ui_float_scaler : public ui_document_module
{
    DECLARE_SERIAL(ui_float_scaler, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_float_scaler() : ui_float_scaler(nullptr) {}
    explicit ui_float_scaler(Module_Info* type);
    ~ui_float_scaler() override { ReleasePinStorage(); }

    void Initialise(bool loaded) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* variable) override;

private:
    ui_float_control m_in;
    ui_float_value m_out;
    ui_float_value m_multiply;
    ui_float_value m_add;
    bool m_busy = false;
};

// A number shown as text with a chosen number of decimals; text typed in sets the number.
class ui_text_to_float : public ui_document_module
{
    DECLARE_SERIAL(ui_text_to_float, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_text_to_float() : ui_text_to_float(nullptr) {}
    explicit ui_text_to_float(Module_Info* type);
    ~ui_text_to_float() override { ReleasePinStorage(); }

    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* variable) override;

private:
    ui_text_value m_text;
    ui_float_control m_value;
    ui_enum_value m_decimalPlaces;
    bool m_busy = false;
};
