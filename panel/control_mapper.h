#pragma once

#include "gui/generic_parameter.h"

#include <cstdint>
#include <string>

class CMyBmpCtrl;

// Stands between a bitmap control, which knows a value from 0 to 1, and a control module's value.
class control_mapper
{
public:
    virtual ~control_mapper() = default;
};

class control_mapper_bmc : public control_mapper
{
public:
    // The user moved or pressed the control.
    virtual void OnControlValue(float /*value*/) {}
    // What the control shows.
    virtual float GetControlValue() { return 0.0f; }
    // A right-click menu command of the control; no mapper uses it.
    virtual void OnNotify(int32_t /*viewType*/, int32_t /*commandId*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual std::wstring GetHint() { return {}; }

    void SetControl(CMyBmpCtrl* control) { m_control = control; }
    CMyBmpCtrl* GetControl() const { return m_control; }

protected:
    CMyBmpCtrl* m_control = nullptr;
};

// Maps a list value to a control: step to the next or previous item, select one fixed item (the
// control lights while it is selected), or set the position directly (a rotary switch).
class control_mapper_bmc_enum : public control_mapper_bmc, public ParamWatcher
{
public:
    static constexpr int32_t kNext = 1;
    static constexpr int32_t kPrevious = -1;
    static constexpr int32_t kDirect = 3;

    control_mapper_bmc_enum(generic_parameter* value, int32_t mode, const std::wstring& itemText = {});

    void OnControlValue(float value) override;
    float GetControlValue() override;
    std::wstring GetHint() override;

    void OnParameterValueChanged() override { OnParamChanged(); }
    void OnParameterMetadataChanged() override { OnParamChanged(); }

private:
    void OnParamChanged();

    int32_t m_mode;
    std::wstring m_itemText;
    float m_pending = -1.0f;
};
