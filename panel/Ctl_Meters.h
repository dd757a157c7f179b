#pragma once

#include "gui/variable.h"
#include "panel/CControl.h"

#include <cstdint>

class CArchive;

// Display-only control modules: the DSP side computes the value and sends it on the module's
// "patchValue" output; a read-only widget shows it. The value is not kept per program.
class Ctl_LED : public CControl
{
    DECLARE_SERIAL(Ctl_LED, CControl, 1)

public:
    static constexpr int32_t kValuePin = 6;

    Ctl_LED() : Ctl_LED(nullptr) {}
    explicit Ctl_LED(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    void ReadOwnRecord(CArchive& ar);
    // The value plug gets its storage before the plugs are initialised.
    void Initialise(bool loadedFromFile) override;
    double GetFloatValue(int32_t patch) override;
    void OnFeatureChanged(generic_feature* variable) override;
    // The DSP side's values reach the plug's value without telling its owner; the module follows
    // the value as one of its controls.
    void OnControlValueChanged(generic_control* control) override;
    // A read-only skin image bound to the "Normalized" field of the module's parameter.
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;

protected:
    virtual const wchar_t* ImageName() const { return L"led"; }
    float ShownValue() const;

private:
    control_addin<float, MetaData_ranged<float>> m_follower{this};
};

// The bar graph: the DSP side sends a percentage.
class Ctl_PeakMeter : public Ctl_LED
{
    DECLARE_SERIAL(Ctl_PeakMeter, CControl, 1)

public:
    Ctl_PeakMeter() : Ctl_PeakMeter(nullptr) {}
    explicit Ctl_PeakMeter(Module_Info* moduleType) : Ctl_LED(moduleType) {}
    double GetFloatValue(int32_t patch) override;

protected:
    const wchar_t* ImageName() const override { return L"bar_graph1"; }
};

// The number: a label on black showing the value text.
class Ctl_VoltMeter : public Ctl_LED
{
    DECLARE_SERIAL(Ctl_VoltMeter, CControl, 1)

public:
    Ctl_VoltMeter() : Ctl_VoltMeter(nullptr) {}
    explicit Ctl_VoltMeter(Module_Info* moduleType) : Ctl_LED(moduleType) {}
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
};

// The retired "Button" module: old projects load; it stores, reads and shows nothing.
class Ctl_PushButton : public CControl
{
    DECLARE_SERIAL(Ctl_PushButton, CControl, 1)

public:
    Ctl_PushButton() : Ctl_PushButton(nullptr) {}
    explicit Ctl_PushButton(Module_Info* moduleType) : CControl(moduleType) { SetDatatype(3); }
    void Serialize(CArchive& /*ar*/) override {}
};
