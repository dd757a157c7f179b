#pragma once

#include "core/TypedValue.h"
#include "gui/variable.h"
#include "presets/IGuiHostParameter.h"

#include <cstdint>
#include <string>

class CPatchManager;
class PatchParameter_base;

// Joins the value of a plug that owns its GUI value (a module of the older callback interface) to a
// field of the patch parameter behind it, both ways: a change of the field sets the plug's value, a
// change of the plug's value sets the field. Bound to the value field, the plug's metadata also follows
// the parameter's and the other way round: an enum plug's list, a float plug's range, a text plug's
// file extension. Made and owned by the preset manager.
class control_mapper_sdk2_patchmem : public generic_control, public IGuiHostClient
{
public:
    // Attaches to the plug's value and loads the field's current value into it.
    control_mapper_sdk2_patchmem(CPatchManager& manager, generic_feature* plugValue, int32_t datatype,
                                 int32_t parameterHandle, int32_t field);
    ~control_mapper_sdk2_patchmem() override;

    // Binds to another parameter field (a duplicated pin's own parameter) and loads its value.
    void Rebind(int32_t parameterHandle, int32_t field);

    // generic_control: the plug's value or its metadata changed.
    void Detach() override { m_value = nullptr; }
    void OnValueChanged() override;
    void OnMetadataChanged() override;
    generic_feature* GetVariable() const override { return m_value; }
    bool IsAttached() const override { return m_value != nullptr; }

    // IGuiHostClient: a parameter of the manager changed.
    void OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                            int32_t size) override;

    int32_t GetParameterHandle() const { return m_handle; }
    int32_t GetField() const { return m_field; }

private:
    PatchParameter_base* Parameter() const;
    void LoadFromParameter();
    void SetPlugValueFromField(const void* data, int32_t size);
    void WriteFieldIfDifferent(PatchParameter_base* parameter, int32_t field, const RawBytes& bytes);

    CPatchManager& m_manager;
    generic_feature* m_value;
    int32_t m_datatype;
    int32_t m_handle;
    int32_t m_field;
    // Set while this mapper writes, so the echo of its own write is not sent back.
    bool m_writing = false;
};
