#pragma once

#include "gui/variable.h"
#include "panel/CControl.h"

#include <cstdint>
#include <string>

class CArchive;

// The panel value modules' document objects: each keeps its value in the variable behind one of the
// module's plugs (looked up by pin id on every call) and stores the CUG record and a panel rectangle.

// "Slider": a float value with a range, shown by a plain or skinned widget and an optional readout.
class Ctl_Slider : public CControl
{
    DECLARE_SERIAL(Ctl_Slider, CControl, 1)

public:
    static constexpr int32_t kValuePin = 13;

    // The widget each "Appearance" builds: a skin image name, or none for the plain widgets.
    struct Face
    {
        int32_t appearance;
        const wchar_t* image; // null: a plain widget, or none
        bool latching;
    };
    static const Face kFaces[10];

    Ctl_Slider() : Ctl_Slider(nullptr) {}
    explicit Ctl_Slider(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    void ReadOwnRecord(CArchive& ar);
    // The value plug gets its storage before the plugs are initialised.
    void Initialise(bool loadedFromFile) override;
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;

    void SetFloatValue(int32_t patch, double value) override;
    void SetValueFromText(int32_t patch, const std::wstring& text) override;
    // The button kinds snap to whichever end of the range is nearer (the maximum on a tie).
    double GetFloatValue(int32_t patch) override;
    float GetNormalised() override;
    void SetNormalised(float normalised) override;
    std::wstring NormalisedValueToText(float normalised) override;

    bool DescribeFeature(int32_t index, FeatureInfo& info) override;
    void OnFeatureChanged(generic_feature* variable) override;

    // The "Appearance" plug's value, 0 when the module has none.
    int32_t GetAppearance() const;

    // Changes that reach the value from the parameter (a program change, the host, the DSP side) do
    // not tell the value's owner; the module follows the value as one of its controls.
    void OnControlValueChanged(generic_control* control) override;

private:
    bool ReadRange(float& minimum, float& maximum) const;
    // Whether the value is a parameter the host sees (its patch parameter 0, not private).
    bool DrivesHostParameter();
    control_addin<float, MetaData_ranged<float>> m_follower{this};
    bool m_writing = false;
};

// "Text Entry": a text value in an edit box.
class Ctl_Text : public CControl
{
    DECLARE_SERIAL(Ctl_Text, CControl, 1)

public:
    static constexpr int32_t kTextOutPin = 6;
    static constexpr int32_t kValuePin = 9;

    Ctl_Text() : Ctl_Text(nullptr) {}
    explicit Ctl_Text(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    void ReadOwnRecord(CArchive& ar);
    // The value plug gets its storage before the plugs are initialised.
    void Initialise(bool loadedFromFile) override;
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    void SetValueFromText(int32_t patch, const std::wstring& text) override;
    std::wstring GetValueText(int32_t patch) override;
    void SetText(const std::wstring& text) override;
    void OnFeatureChanged(generic_feature* variable) override;
    std::wstring GetEnumList() override;
    int32_t GetEnumMax() override;

    const std::wstring& GetLabel() const { return m_label; }

    // Changes that reach the value from the parameter (a program change, the host, the DSP side) do
    // not tell the value's owner; the module follows the value as one of its controls.
    void OnControlValueChanged(generic_control* control) override;

private:
    bool IsProgramName() const { return GetTitle() == L"Program Name"; }

    std::wstring m_label = L"xxx";
    control_addin<std::wstring, MetaData_filename> m_follower{this};
    bool m_writing = false;
};
