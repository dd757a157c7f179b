/*
 * Implements two panel input modules, one for a number with a range and one for text, whose values
 * live in the variable behind a plug. Initialise gives that plug storage and attaches a follower,
 * so changes made elsewhere reach OnControlValueChanged; the modules' own writes raise m_writing
 * so that the follower ignores them. BuildPanelContents picks the widgets from the state of other
 * plugs. Some widgets watch the module, others are bound to its patch parameter and bypass the
 * module's setters.
 */
#include "panel/Ctl_Slider.h"

#include "catalogue/IPlug.h"
#include "core/NumberText.h"
#include "core/TypedValue.h"
#include "document/CContainer.h"
#include "gui/GuiValueHolders.h"
#include "gui/variable.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyBrowseButton2.h"
#include "panel/CMyButton.h"
#include "panel/CMyEdit.h"
#include "panel/CMySliderCtrl.h"
#include "panel/Ctl_SelfDrawing.h"
#include "platform/mfc/CArchive.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
using FloatValue = variable_base<float, MetaData_ranged<float>>;
using TextValue = variable_base<std::wstring, MetaData_filename>;

// One null result covers a missing plug, a missing value and a value of another type, so callers
// need a single test. The pointer is fetched anew for each use and is not kept.
template<class V>
V* PlugValue(const CUG* module, int32_t pinId)
{
    IPlug* plug = module->FindPlugById(pinId);
    return plug ? dynamic_cast<V*>(plug->GetGuiValue()) : nullptr;
}

// A plug's value text read as a base-10 integer; `missing` when the module has no such plug.
int32_t PlugInteger(const CUG* module, const wchar_t* name, int32_t missing)
{
    IPlug* plug = module->FindPlugByName(name);
    return plug ? StringToInt(plug->GetValueText()) : missing;
}

// Appearances 4, 5, 8 and 9 are the button images in kFaces and 6 is the plain button.
// GetFloatValue snaps for exactly these, so a new button kind must be added here as well as in the
// table.
bool IsButtonAppearance(int32_t appearance)
{
    return appearance == 4 || appearance == 5 || appearance == 6 || appearance == 8 || appearance == 9;
}
} // namespace

// ------------------------------------------------------------------------------------ Ctl_Slider

const Ctl_Slider::Face Ctl_Slider::kFaces[10] = {
    {0, nullptr, false},      {1, L"vslider_med", false}, {2, L"hslider_med", false}, {3, L"knob_med", false},
    {4, L"button", false},    {5, L"button", true},       {6, nullptr, false},        {7, L"knob_sm", false},
    {8, L"button_sm", false}, {9, L"button_sm", true},
};

Ctl_Slider::Ctl_Slider(Module_Info* moduleType) : CControl(moduleType)
{
    SetDatatype(3);
}

void Ctl_Slider::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    ReadOwnRecord(ar);
}

void Ctl_Slider::Initialise(bool loadedFromFile)
{
    EnsurePlugStorage(this, kValuePin);
    CControl::Initialise(loadedFromFile);
    if (IPlug* plug = FindPlugById(kValuePin))
    {
        m_follower.Attach(plug->GetGuiValue());
    }
}

void Ctl_Slider::OnControlValueChanged(generic_control* control)
{
    // The slider's setters call OnValueChanged themselves after writing; without the flag, the
    // follower would announce the same change a second time.
    if (control == &m_follower && !m_writing)
    {
        OnValueChanged(true);
    }
}

void Ctl_Slider::ReadOwnRecord(CArchive& ar)
{
    SetRect(kPanelView, ReadPanelRect(ar));
}

int32_t Ctl_Slider::GetAppearance() const
{
    return PlugInteger(this, L"Appearance", 0);
}

bool Ctl_Slider::ReadRange(float& minimum, float& maximum) const
{
    IPlug* plug = FindPlugById(kValuePin);
    return plug != nullptr && GuiValueRange(plug->GetGuiValue(), minimum, maximum);
}

void Ctl_Slider::SetFloatValue(int32_t /*patch*/, double value)
{
    // The flag is up only during the write. The notice below goes out even when there was no value
    // to write to, so watchers refresh in either case.
    if (FloatValue* v = PlugValue<FloatValue>(this, kValuePin))
    {
        m_writing = true;
        v->SetValue(static_cast<float>(value));
        m_writing = false;
    }
    OnValueChanged(true);
}

void Ctl_Slider::SetValueFromText(int32_t patch, const std::wstring& text)
{
    double value = StringToDouble(text);
    // The host holds a parameter's value only inside its range: a value typed past an end would sound
    // other than what the host shows, saves and automates, so it stops at that end.
    float minimum = 0.0f;
    float maximum = 0.0f;
    if (DrivesHostParameter() && ReadRange(minimum, maximum))
    {
        // std::clamp needs its low bound first, and a range may run backwards, so the ends are
        // sorted. With a minimum of 10 and a maximum of 0, a typed 12 becomes 10.
        value = std::clamp(value, double(std::min(minimum, maximum)), double(std::max(minimum, maximum)));
    }
    // Without a host parameter or a readable range, the typed number arrives here unlimited.
    SetFloatValue(patch, value);
}

bool Ctl_Slider::DrivesHostParameter()
{
    auto* manager = dynamic_cast<CPatchManager*>(GetPatchManager());
    // A module with no patch manager of the expected type, or no parameter 0, counts as not
    // driving the host, and its typed values are then not limited.
    const PatchParameter_base* parameter = manager != nullptr ? manager->FindParameter(this, 0) : nullptr;
    return parameter != nullptr && !parameter->IsPrivate();
}

double Ctl_Slider::GetFloatValue(int32_t /*patch*/)
{
    FloatValue* v = PlugValue<FloatValue>(this, kValuePin);
    if (v == nullptr)
    {
        return 0.0;
    }
    const float value = v->GetValue();
    float minimum = 0.0f;
    float maximum = 0.0f;
    // Snapping changes only what is reported; the stored value stays as it is. Over a range of 0
    // to 10, a stored 4.9 reads as 0 and a stored 5 as 10.
    if (IsButtonAppearance(GetAppearance()) && ReadRange(minimum, maximum))
    {
        return std::fabs(value - maximum) <= std::fabs(value - minimum) ? maximum : minimum;
    }
    return value;
}

float Ctl_Slider::GetNormalised()
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    // The range arithmetic holds just for the float datatype set in the constructor. Another
    // datatype or an unreadable range goes to the base class, and the two methods below make the
    // same test so that all three agree.
    if (GetDatatype() != 3 || !ReadRange(minimum, maximum))
    {
        return CControl::GetNormalised();
    }
    const double span = double(maximum) - double(minimum);
    // Equal ends would divide by zero; the position is then reported as 0.
    if (span == 0.0)
    {
        return 0.0f;
    }
    // Also works for a range that runs backwards, since span is then negative: from 10 to 0, a
    // value of 2.5 gives 0.75. The value comes from GetFloatValue, so button kinds report 0 or 1,
    // and a stored value outside the range is held at the nearer end.
    const double x = (GetFloatValue(CurrentPatch()) - minimum) / span;
    return static_cast<float>(std::clamp(x, 0.0, 1.0));
}

void Ctl_Slider::SetNormalised(float normalised)
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    if (GetDatatype() != 3 || !ReadRange(minimum, maximum))
    {
        CControl::SetNormalised(normalised);
        return;
    }
    if (FloatValue* v = PlugValue<FloatValue>(this, kValuePin))
    {
        m_writing = true;
        // The reverse of GetNormalised: 0.25 over a range of 20 to 100 writes 40. The position is
        // used as given, without being limited to 0 to 1 first.
        v->SetValue(minimum + normalised * (maximum - minimum));
        m_writing = false;
    }
    OnValueChanged(true);
}

std::wstring Ctl_Slider::NormalisedValueToText(float normalised)
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    if (GetDatatype() != 3 || !ReadRange(minimum, maximum))
    {
        return CControl::NormalisedValueToText(normalised);
    }
    // Works from the given position alone and leaves the stored value untouched: 0.5 over 0 to 5
    // gives "2.500". Button kinds are not snapped here.
    const double value = double(minimum) + double(normalised) * (double(maximum) - double(minimum));
    // A float has at most 39 digits before the point, so with a sign, the point and three decimals
    // a position inside the range fits easily.
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", value);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

bool Ctl_Slider::DescribeFeature(int32_t index, FeatureInfo& info)
{
    if (!CUG::DescribeFeature(index, info))
    {
        return false;
    }
    // The title is offered as an ordinary GUI pin.
    info.flags = 0;
    return true;
}

void Ctl_Slider::OnFeatureChanged(generic_feature* variable)
{
    CUG::OnFeatureChanged(variable);
    OnValueChanged(true);
}

void Ctl_Slider::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    // Widget and readout stacked, the stack centred in the module's cell and titled as its parent.
    auto* stack = new CGroupStack;
    stack->SetSpacing(0, 0);
    stack->SetFlags(kVisCaptionFromParent | kVisOwnedByParent | kVisCentred, true);
    view->AddChild(stack);
    const int32_t appearance = GetAppearance();
    const Face* face = nullptr;
    for (const Face& f : kFaces)
    {
        if (f.appearance == appearance)
        {
            face = &f;
        }
    }
    CVisualOb* widget = nullptr;
    // Appearances 0 and 6 have no image and go on to the plain widgets below. A number that is not
    // in the table leaves face null and builds no widget, though the readout can still follow.
    if (face != nullptr && face->image != nullptr)
    {
        auto* bitmap = new CMyBmpCtrl3;
        bitmap->FilenamePin().SetValueFromText(face->image);
        bitmap->SetLatching(face->latching);
        // The bitmap has to be in the stack, and the stack in the view, before the bindings: the
        // automator is searched for from the bitmap, and without one nothing is bound.
        stack->AddOwnedChild(bitmap);
        BindToPatchParameterField(this, bitmap, 15, &bitmap->PositionPin());
        BindToPatchParameterField(this, bitmap, 3, bitmap->FindPin(CMyBmpCtrl3::kMenuItems));
        BindToPatchParameterField(this, bitmap, 4, bitmap->FindPin(CMyBmpCtrl3::kMenuSelection));
        if (IGuiPin* hint = bitmap->FindPin(CMyBmpCtrl3::kHint))
        {
            hint->SetValueFromText(GetHint());
        }
        widget = bitmap;
    }
    else if (appearance == 0)
    {
        auto* slider = new CMySliderCtrl;
        stack->AddOwnedChild(slider);
        // The plain widgets watch the module and are not bound to the parameter, so they need no
        // automator.
        slider->Watch(this);
        widget = slider;
    }
    else if (appearance == 6)
    {
        auto* button = new CMyButton;
        stack->AddOwnedChild(button);
        button->Watch(this);
        widget = button;
    }
    if (widget != nullptr)
    {
        widget->SetTabOrder(1);
    }
    // A missing "Show Readout" plug counts as shown.
    if (PlugInteger(this, L"Show Readout", 1) != 1)
    {
        return;
    }
    auto* readout = new CMyEdit(3);
    readout->SetWidthInCharacters(5);
    stack->AddOwnedChild(readout);
    readout->Watch(this);
    readout->SetTabOrder(2);
}

// ------------------------------------------------------------------------------------ Ctl_Text

Ctl_Text::Ctl_Text(Module_Info* moduleType) : CControl(moduleType)
{
    SetDatatype(1);
}

void Ctl_Text::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    ReadOwnRecord(ar);
}

void Ctl_Text::Initialise(bool loadedFromFile)
{
    EnsurePlugStorage(this, kValuePin);
    CControl::Initialise(loadedFromFile);
    if (IPlug* plug = FindPlugById(kValuePin))
    {
        m_follower.Attach(plug->GetGuiValue());
    }
}

void Ctl_Text::OnControlValueChanged(generic_control* control)
{
    if (control == &m_follower && !m_writing)
    {
        OnValueChanged(true);
    }
}

void Ctl_Text::ReadOwnRecord(CArchive& ar)
{
    SetRect(kPanelView, ReadPanelRect(ar));
}

void Ctl_Text::SetValueFromText(int32_t /*patch*/, const std::wstring& text)
{
    // The follower skips this write because of the flag, and unlike the slider's setters this
    // method sends no OnValueChanged of its own.
    if (TextValue* v = PlugValue<TextValue>(this, kValuePin))
    {
        m_writing = true;
        v->SetValue(text);
        m_writing = false;
    }
}

std::wstring Ctl_Text::GetValueText(int32_t /*patch*/)
{
    TextValue* v = PlugValue<TextValue>(this, kValuePin);
    return v ? v->GetValue() : std::wstring();
}

void Ctl_Text::SetText(const std::wstring& text)
{
    // The label is separate from the value: GetValueText reads the plug and never m_label. Setting
    // the same label again stops here, which spares the parent a refresh.
    if (text == m_label)
    {
        return;
    }
    m_label = text;
    NotifyParentAndRefresh();
}

void Ctl_Text::OnFeatureChanged(generic_feature* variable)
{
    CUG::OnFeatureChanged(variable);
    OnValueChanged(true);
}

std::wstring Ctl_Text::GetEnumList()
{
    // A module with this title offers no list of its own, and GetEnumMax leaves its maximum to the
    // base class; the two tests must stay in step.
    if (IsProgramName())
    {
        return {};
    }
    std::wstring list = L"=0";
    const int32_t patches = GetPatchCount();
    for (int32_t patch = 0; patch < patches; ++patch)
    {
        list += L",";
        list += GetValueText(patch);
    }
    return list;
}

int32_t Ctl_Text::GetEnumMax()
{
    // The index of the last entry, counted from 0: GetEnumList adds one entry per patch, so 128
    // patches give 127.
    return IsProgramName() ? CControl::GetEnumMax() : GetPatchCount() - 1;
}

void Ctl_Text::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    auto* edit = new CMyEdit(1);
    edit->SetFlags(kVisOwnedByParent | kVisFillWidth | kVisUserWidth, true);
    view->SetFlags(kVisUserWidth, true);
    edit->Watch(this);
    // The kind of text is judged by the first plug that the output feeds, at the moment the panel
    // is built. An unconnected output counts as plain text.
    IPlug* textOut = FindPlugById(kTextOutPin);
    IPlug* fed = textOut ? textOut->GetFirstPeer() : nullptr;
    if (fed == nullptr || !fed->IsFilename())
    {
        view->AddOwnedChild(edit);
        return;
    }
    // A file name gets a browse button beside the edit. The button follows the patch parameter, so a
    // chosen file reaches the value (and every program's copy of it) as a typed one does.
    auto* group = new CGroup;
    group->SetSpacing(0, 0);
    group->SetFlags(kVisOwnedByParent | kVisFillWidth | kVisUserWidth, true);
    auto* browse = new CMyBrowseButton2;
    browse->SetFlags(kVisOwnedByParent, true);
    group->AddItem(edit, 0, 0);
    group->AddItem(browse, 0, 1);
    // The group joins the view before the bindings, because the automator is looked up from the
    // group.
    view->AddOwnedChild(group);
    BindToPatchParameterField(this, group, FT_VALUE, &browse->m_fileName);
    BindToPatchParameterField(this, group, FT_FILE_EXTENSION, &browse->m_extension);
}
