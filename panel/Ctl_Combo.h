#pragma once

#include "gui/variable.h"
#include "panel/CControl.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CArchive;
class CGroupStack;

// "List Entry": a 16-bit choice out of the list of whatever its "Choice" output is wired to, shown as a
// drop-down box, a column of lamps or buttons, a selector, a rotary switch or up/down arrows.
class Ctl_Combo : public CControl
{
    DECLARE_SERIAL(Ctl_Combo, CControl, 1)

public:
    static constexpr int32_t kValuePin = 10;
    static constexpr int32_t kChoicePin = 6;

    enum Appearance : int32_t
    {
        kComboBox,
        kLedStack,
        kLabeledLedStack,
        kSelector,
        kButtonStack,
        kRotarySwitch,
        kRotaryNoText,
        kUpDownSelect,
    };

    // Where the rotary switch's labels go around a knob: one column on the right, or two (the second
    // on the left, bottom to top) when one would be taller than the knob.
    struct RotaryLayout
    {
        int32_t count = 0;
        bool twoSided = false;
        int32_t perColumn = 0;   // k
        double lineHeight = 0.0; // L, grown to spread few labels over the knob's height
        double halfHeight = 0.0; // H
        double radius = 35.0;    // R, where the labels stand
        double step = 0.0;       // radians between entries
        double start = 0.0;      // angle of the first entry
    };
    // One label: the line from the knob's rim (and an elbow to the label's height) and the label's top
    // left, all relative to the knob's centre.
    struct RotaryLabel
    {
        double x = 0.0;
        double y = 0.0;
        std::vector<std::pair<int32_t, int32_t>> line;
        int32_t left = 0;
        int32_t top = 0;
    };
    static constexpr double kRotaryRadius = 35.0;
    static RotaryLayout LayRotary(int32_t count, double fontHeight);
    // rimRadius is where the line starts; (labelWidth, labelHeight) the label's minimum size.
    static RotaryLabel PlaceRotaryLabel(const RotaryLayout& layout, int32_t index, double rimRadius,
                                        int32_t labelWidth, int32_t labelHeight);

    Ctl_Combo() : Ctl_Combo(nullptr) {}
    explicit Ctl_Combo(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    void ReadOwnRecord(CArchive& ar);
    // The value plug gets its storage before the plugs are initialised.
    void Initialise(bool loadedFromFile) override;
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    // Code 27 (a list changed) rebuilds a face that shows the list; code 47 takes the plug's value text.
    void OnNotify(IPlug* receiving, IPlug* other, int32_t code) override;
    void SetIntValue(int32_t patch, int32_t value) override;
    int32_t GetIntValue(int32_t patch) override;
    void SetValueFromText(int32_t patch, const std::wstring& text) override;
    void OnFeatureChanged(generic_feature* variable) override;
    // The list of the plug "Choice" is wired to; "<none>" when unwired or empty.
    std::wstring GetEnumList() override;
    // Changes that reach the value from the parameter (a program change, the host, the DSP side) do
    // not tell the value's owner; the module follows the value as one of its controls.
    void OnControlValueChanged(generic_control* control) override;

    int32_t GetAppearance() const;

private:
    void BuildStack(CGroupStack* stack, int32_t appearance);
    void BuildRotary(CGroupStack* stack, int32_t appearance);
    void BuildStepper(CGroupStack* stack, CVisualOb* parent, int32_t appearance);
    void BuildDropDown(CGroupStack* stack, CVisualOb* parent);

    control_addin<int16_t, MetaData_enum> m_follower{this};
    bool m_writing = false;
};

// Document factory of the "List Entry" type.
CUG* CreateComboDocObject(Module_Info* moduleType);
