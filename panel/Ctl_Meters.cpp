/*
 * Shows values computed elsewhere as a lit image, a bar graph or a number, and never lets the user
 * change them. Initialise gives the value plug storage and attaches the follower to it; from then
 * on a change comes in through OnControlValueChanged and goes out through OnValueChanged.
 * ShownValue looks the plug up again on each call, and the derived meters reuse this path,
 * changing just the scaling, the image or the widget.
 */
#include "panel/Ctl_Meters.h"

#include "catalogue/IPlug.h"
#include "gui/variable.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyTextLabel.h"
#include "panel/Ctl_SelfDrawing.h"
#include "platform/mfc/CArchive.h"

Ctl_LED::Ctl_LED(Module_Info* moduleType) : CControl(moduleType)
{
    SetDatatype(3);
    SetPatchCount(1);
}

void Ctl_LED::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    ReadOwnRecord(ar);
}

void Ctl_LED::Initialise(bool loadedFromFile)
{
    EnsurePlugStorage(this, kValuePin);
    CControl::Initialise(loadedFromFile);
    if (IPlug* plug = FindPlugById(kValuePin))
    {
        m_follower.Attach(plug->GetGuiValue());
    }
}

void Ctl_LED::ReadOwnRecord(CArchive& ar)
{
    SetRect(kPanelView, ReadPanelRect(ar));
}

float Ctl_LED::ShownValue() const
{
    IPlug* plug = FindPlugById(kValuePin);
    // A missing plug, a plug without a value and a value of another type all end as null here, and
    // the meter then reads 0.
    auto* value =
        plug ? dynamic_cast<variable_base<float, MetaData_ranged<float>>*>(plug->GetGuiValue()) : nullptr;
    return value ? value->GetValue() : 0.0f;
}

double Ctl_LED::GetFloatValue(int32_t /*patch*/)
{
    return ShownValue();
}

void Ctl_LED::OnFeatureChanged(generic_feature* variable)
{
    CUG::OnFeatureChanged(variable);
    OnValueChanged(true);
}

void Ctl_LED::OnControlValueChanged(generic_control* control)
{
    if (control == &m_follower)
    {
        OnValueChanged(true);
    }
}

void Ctl_LED::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    auto* widget = new CMyBmpCtrl3;
    widget->FilenamePin().SetValueFromText(ImageName());
    BindToPatchParameterField(this, view, 15, &widget->PositionPin());
    view->AddOwnedChild(widget);
    // A press must not change what the DSP side reports.
    widget->SetFlags(kVisReadOnly, true);
}

double Ctl_PeakMeter::GetFloatValue(int32_t /*patch*/)
{
    // Turns the percentage into a fraction: 50 gives 0.5. Nothing is clamped, so 120 gives 1.2.
    return ShownValue() * 0.01f;
}

void Ctl_VoltMeter::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    auto* label = new CMyTextLabel;
    label->SetFlags(kVisFillWidth | kVisUserWidth, true);
    label->SetBackColour(0);
    view->AddOwnedChild(label);
    // The label watches the module itself, whereas the image is bound to a field of the patch
    // parameter.
    label->Watch(this);
}
