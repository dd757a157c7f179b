#pragma once

#include "panel/ui_document_module.h"

#include <cstdint>

// One bool tied to many: a change on a wired "Spare" reaches "In", a change made through "In" reaches
// every wired spare.
class ui_bool_splitter : public ui_document_module
{
    DECLARE_SERIAL(ui_bool_splitter, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_bool_splitter() : ui_bool_splitter(nullptr) {}
    explicit ui_bool_splitter(Module_Info* type);
    ~ui_bool_splitter() override { ReleasePinStorage(); }

    void Initialise(bool loaded) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* variable) override;

private:
    ui_bool_value m_in;
};

// A list choice as one bool output per list entry; switching a bool on chooses its entry.
class ui_bools_to_enum : public ui_document_module
{
    DECLARE_SERIAL(ui_bools_to_enum, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_bools_to_enum() : ui_bools_to_enum(nullptr) {}
    explicit ui_bools_to_enum(Module_Info* type);
    ~ui_bools_to_enum() override { ReleasePinStorage(); }

    void Initialise(bool loaded) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetadataChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* variable) override;

private:
    void Update();
    void RebuildOutputs();

    ui_enum_control m_value;
    bool m_busy = false;
};

// Bool inputs choose a list position: the input switched on last gives "Value" its position.
class ui_enum_to_bools : public ui_document_module
{
    DECLARE_SERIAL(ui_enum_to_bools, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_enum_to_bools() : ui_enum_to_bools(nullptr) {}
    explicit ui_enum_to_bools(Module_Info* type);
    ~ui_enum_to_bools() override { ReleasePinStorage(); }

    void Initialise(bool loaded) override;
    void RemovePlug(IPlug* plug) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* variable) override;

private:
    ui_enum_value m_value;
    generic_control* m_remembered = nullptr;
};

// Copies a list value between a patch-memory value and the list it is wired to.
class ui_param_enum_in_B : public ui_document_module
{
    DECLARE_SERIAL(ui_param_enum_in_B, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_param_enum_in_B() : ui_param_enum_in_B(nullptr) {}
    explicit ui_param_enum_in_B(Module_Info* type);
    ~ui_param_enum_in_B() override { ReleasePinStorage(); }

    void Initialise(bool loaded) override;
    void OnNotify(IPlug* receiving, IPlug* other, int32_t code) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnFeatureChanged(generic_feature* variable) override;

private:
    void CopyValueToList();

    ui_enum_value m_value;
    ui_enum_control m_listOut;
    ui_text_value m_name;
    const generic_feature* m_listSeen = nullptr; // the list value the last change came from
    bool m_busy = false;
    bool m_loading = false;
};

// Steps the list value it follows to the next or previous entry when a button is released.
class ui_incrementor : public ui_document_module
{
    DECLARE_SERIAL(ui_incrementor, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_incrementor() : ui_incrementor(nullptr) {}
    explicit ui_incrementor(Module_Info* type);
    ~ui_incrementor() override { ReleasePinStorage(); }

    void OnControlValueChanged(generic_control* control) override;

private:
    ui_bool_control m_increment;
    ui_bool_control m_decrement;
    ui_bool_plain_value m_wrap;
    ui_enum_control m_value;
};

// The same with the buttons as its own outputs.
class ui_incrementor2 : public ui_document_module
{
    DECLARE_SERIAL(ui_incrementor2, CUG, 1)

public:
    static const ModuleDescription kDescription;

    ui_incrementor2() : ui_incrementor2(nullptr) {}
    explicit ui_incrementor2(Module_Info* type);
    ~ui_incrementor2() override { ReleasePinStorage(); }

    void OnFeatureChanged(generic_feature* variable) override;

private:
    ui_bool_value m_increment;
    ui_bool_value m_decrement;
    ui_bool_plain_value m_wrap;
    ui_enum_control m_value;
};

namespace ui_frame
{
// The value a step lands on: the next entry (increment) or the previous one, wrapping at the ends when
// asked; a value not in the list steps to the first (increment) or last entry; not valid for an empty
// list.
struct StepResult
{
    bool valid = false;
    int32_t value = 0;
};
StepResult StepListValue(const std::wstring& list, int32_t current, bool increment, bool wrap);
} // namespace ui_frame
