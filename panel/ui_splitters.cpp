/*
 * Modules that convert between bool and list values or step a list value. Each ties its plugs to
 * its own storage in plug order: Owned for a value the module holds, Followed for a control bound
 * to a value elsewhere. Changes to a followed value arrive in OnControlValueChanged and changes to
 * an owned one in OnFeatureChanged, and each handler passes the change to the other side. Since
 * one write can bring the other handler back, the modules rely on busy flags, comparisons or
 * ignoring false. Plug 0 of the bool modules is the main value, so list entry n belongs to plug n
 * + 1.
 */
#include "panel/ui_splitters.h"

#include "catalogue/Module_Info.h"
#include "catalogue/PinDescription.h"
#include "core/Datatype.h"
#include "core/EnumList.h"
#include "core/NumberText.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "core/TypedValue.h"
#include "document/CPlug4.h"
#include "document/PlugDescriptionDecorator.h"
#include "gui/Notifier.h"

#include <algorithm>

namespace
{
const PinDescription kBoolSplitterPins[] = {
    {L"In", kPinOutput, DT_BOOL, L"", L"", kPinFlagGuiPin, L""},
    {L"Spare", kPinInput, DT_BOOL, L"", L"", kPinFlagGuiPin | kPinFlagAutoDuplicate | kPinFlagAutoRename,
     L""},
};

const PinDescription kBoolsToEnumPins[] = {
    {L"Value", kPinInput, DT_ENUM, L"", L"", kPinFlagGuiPin, L""},
    {L"Spare", kPinOutput, DT_BOOL, L"", L"", kPinFlagGuiPin | kPinFlagAutoRename, L""},
};

const PinDescription kEnumToBoolsPins[] = {
    {L"Value", kPinOutput, DT_ENUM, L"", L"{AUTO}", 0xC00, L""},
    {L"Spare", kPinInput, DT_BOOL, L"", L"", kPinFlagGuiPin | kPinFlagAutoDuplicate | kPinFlagAutoRename,
     L""},
};

const PinDescription kParamEnumInPins[] = {
    {L"Name", kPinOutput, DT_TEXT, L"", L"", kPinFlagGuiPin | kPinFlagParameterPin, L"{FT_SHORT_NAME}"},
    {L"Value", kPinOutput, DT_ENUM, L"", L"", kPinFlagGuiPin | kPinFlagParameterPin, L""},
    {L"List Out", kPinInput, DT_ENUM, L"", L"", kPinFlagGuiPin, L""},
};

const PinDescription kIncrementorPins[] = {
    {L"Value", kPinInput, DT_ENUM, L"", L"", kPinFlagGuiPin, L""},
    {L"Increment", kPinInput, DT_BOOL, L"", L"", kPinFlagGuiPin, L""},
    {L"Decrement", kPinInput, DT_BOOL, L"", L"", kPinFlagGuiPin, L""},
    {L"Wrap", kPinOutput, DT_BOOL, L"", L"", kPinFlagGuiPin, L""},
};

const PinDescription kIncrementor2Pins[] = {
    {L"Value", kPinInput, DT_ENUM, L"", L"", kPinFlagGuiPin, L""},
    {L"Increment", kPinOutput, DT_BOOL, L"", L"", kPinFlagGuiPin, L""},
    {L"Decrement", kPinOutput, DT_BOOL, L"", L"", kPinFlagGuiPin, L""},
    {L"Wrap", kPinOutput, DT_BOOL, L"", L"", kPinFlagGuiPin, L""},
};

using BoolValue = variable_base<bool, MetaData_none>;
using BoolControl = control_std<bool, MetaData_none>;

// A list value stepped by a released button, on behalf of the module's own "Value" control.
void StepOnRelease(ui_enum_control& value, bool pressed, bool increment, bool wrap)
{
    // The step happens when the button goes back to false; the press itself changes nothing.
    if (pressed)
    {
        return;
    }
    const ui_frame::StepResult step =
        ui_frame::StepListValue(ui_frame::FollowedEnumList(value), value.GetValue(), increment, wrap);
    if (step.valid)
    {
        value.SetValueFromControl(int16_t(step.value));
    }
}
} // namespace

// Finds the neighbours of `current` in list order, then picks one. With entries valued 1, 3, 7 and
// current 3, it gives 7 up and 1 down. At 7, an increment stays at 7, or goes to 1 with `wrap`.
ui_frame::StepResult ui_frame::StepListValue(const std::wstring& list, int32_t current, bool increment,
                                             bool wrap)
{
    it_enum_list it(list);
    it.First();
    // An empty list has no entry to step to; just the results built further down are marked valid.
    if (it.IsDone())
    {
        return {};
    }
    int32_t first = 0;
    int32_t last = 0;
    int32_t prev = 0;
    int32_t next = 0;
    bool found = false;
    if (it.IsRange())
    {
        // A range is stepped arithmetically: it may hold millions of entries.
        first = it.RangeMinimum();
        last = it.RangeMaximum();
        found = current >= first && current <= last;
        // At either end the neighbour is the end itself, so without `wrap` the value stays inside
        // the range.
        prev = current == first ? first : current - 1;
        next = current == last ? current : current + 1;
    }
    else
    {
        first = it.Current().value;
        // Starting at the first value makes a decrement from the first entry stay there.
        int32_t before = first;
        bool takeNext = false;
        for (; !it.IsDone(); it.Next())
        {
            const int32_t v = it.Current().value;
            // Tested before the match below, so that `next` comes from the entry after the match
            // and not from the match itself.
            if (takeNext)
            {
                next = v;
                takeNext = false;
            }
            // When a value occurs twice, its first entry counts as the current one.
            if (!found && v == current)
            {
                found = true;
                prev = before;
                next = current; // stays when it is the last entry
                takeNext = true;
            }
            before = v;
            last = v;
        }
    }
    // A value that is not in the list enters it from an end: with 1, 3, 7 and current 5, an
    // increment gives 1 and a decrement gives 7, whatever `wrap` says.
    if (!found)
    {
        prev = last;
        next = first;
    }
    StepResult result;
    result.valid = true;
    if (increment)
    {
        result.value = current == last && wrap ? first : next;
    }
    else
    {
        result.value = current == first && wrap ? last : prev;
    }
    return result;
}

// --- ui_bool_splitter --------------------------------------------------------------------------------

const ModuleDescription ui_bool_splitter::kDescription =
    Describe<ui_bool_splitter>("Bool Splitter", 137, StringId::kGroupGuiConversion, kBoolSplitterPins);

ui_bool_splitter::ui_bool_splitter(Module_Info* type) : ui_document_module(type), m_in(this)
{
    SetPinStorage({Owned(m_in)});
}

void ui_bool_splitter::Initialise(bool loaded)
{
    CUG::Initialise(loaded);
    if (!loaded)
    {
        // A new module takes its starting value from plug 1; a loaded one skips this.
        if (BoolControl* spare = ui_frame::PlugControl<bool, MetaData_none>(GetPlug(1)))
        {
            m_in.SetFromControl(spare->GetValue(), nullptr);
        }
    }
}

void ui_bool_splitter::OnControlValueChanged(generic_control* control)
{
    const int32_t index = ui_frame::FindPlugOfControl(*this, control);
    // Rejects both a control that belongs to no plug (-1) and plug 0, which is the "In" value
    // itself.
    if (index < 1)
    {
        return;
    }
    if (auto* spare = dynamic_cast<BoolControl*>(control))
    {
        m_in.SetValue(spare->GetValue());
    }
}

void ui_bool_splitter::OnFeatureChanged(generic_feature* variable)
{
    if (variable != &m_in)
    {
        CUG::OnFeatureChanged(variable);
        return;
    }
    // The last plug is the unconnected spare.
    for (size_t i = 1; i + 1 < GetPlugCount(); ++i)
    {
        // With four plugs, 1 and 2 are written and 3 is left alone.
        if (BoolControl* spare = ui_frame::PlugControl<bool, MetaData_none>(GetPlug(i)))
        {
            spare->SetValueFromControl(m_in.GetValue());
        }
    }
}

// --- ui_bools_to_enum --------------------------------------------------------------------------------

const ModuleDescription ui_bools_to_enum::kDescription =
    Describe<ui_bools_to_enum>("Bools to List", 133, StringId::kGroupGuiConversion, kBoolsToEnumPins);

ui_bools_to_enum::ui_bools_to_enum(Module_Info* type) : ui_document_module(type), m_value(this)
{
    SetPinStorage({Followed(m_value)});
}

void ui_bools_to_enum::Initialise(bool loaded)
{
    CUG::Initialise(loaded);
    if (loaded)
    {
        Update();
    }
}

// Walks plugs and list entries side by side and sets each output to whether its entry holds the
// current value. For entries valued 1, 3, 7 and value 3, plugs 1 to 3 become false, true, false.
// It stops at whichever runs out first.
void ui_bools_to_enum::Update()
{
    const int32_t v = m_value.GetValue();
    it_enum_list it(ui_frame::FollowedEnumList(m_value));
    it.First();
    for (size_t i = 1; i < GetPlugCount() && !it.IsDone(); ++i, it.Next())
    {
        BoolValue* output = ui_frame::PlugValue<bool, MetaData_none>(GetPlug(i));
        if (output == nullptr)
        {
            break;
        }
        output->SetValue(it.Current().value == v);
    }
}

void ui_bools_to_enum::OnControlValueChanged(generic_control* control)
{
    // Setting the outputs in Update can lead back here; the flag stops a nested update.
    if (control != &m_value || m_busy)
    {
        return;
    }
    m_busy = true;
    Update();
    m_busy = false;
}

void ui_bools_to_enum::OnFeatureChanged(generic_feature* variable)
{
    const int32_t index = ui_frame::FindPlugOfValue(*this, variable);
    auto* output = dynamic_cast<BoolValue*>(variable);
    if (index < 1 || output == nullptr)
    {
        CUG::OnFeatureChanged(variable);
        return;
    }
    // An output going false chooses nothing. This also lets Update clear the other outputs without
    // changing the list value.
    if (!output->GetValue())
    {
        return;
    }
    it_enum_list it(ui_frame::FollowedEnumList(m_value));
    // The output's position, not its name, selects the entry: plug 2 stands for entry index 1. An
    // output beyond the end of the list has no entry and is ignored.
    if (!it.FindIndex(index - 1))
    {
        return;
    }
    const int32_t chosen = it.Current().value;
    // When Update itself turned the output on, the value already matches and the exchange ends
    // here. Otherwise the new value is written and Update clears the output that was on before.
    if (chosen != m_value.GetValue())
    {
        m_value.SetValueFromControl(int16_t(chosen));
        Update();
    }
}

void ui_bools_to_enum::OnControlMetadataChanged(generic_control* control)
{
    if (control != &m_value || m_busy)
    {
        return;
    }
    RebuildOutputs();
}

// Fits the outputs to the list in three steps: rename the plugs that exist, append plugs for the
// remaining entries, or trim the surplus. Reusing plugs by position keeps their wires when the
// list changes.
void ui_bools_to_enum::RebuildOutputs()
{
    // A huge range list would make one plug per entry: outputs stop at a sane number.
    constexpr size_t kMaxOutputs = 1024;
    it_enum_list it(ui_frame::FollowedEnumList(m_value));
    it.First();
    size_t i = 1;
    for (; i < GetPlugCount() && !it.IsDone(); ++i, it.Next())
    {
        IPlug* plug = GetPlug(i);
        plug->SetName(it.Current().text);
        // A plug that is not a bool output ends the rebuild at once: nothing is added or removed
        // and no notification goes out.
        if (ui_frame::PlugValue<bool, MetaData_none>(plug) == nullptr)
        {
            return;
        }
    }
    // Must be read before the next loop uses up the iterator. Tested afterwards, the list would
    // look finished and the plugs just appended would be trimmed as surplus.
    const bool entriesLeft = !it.IsDone();
    // The count includes plug 0, so adding while it is at most 1024 ends with 1025 plugs, which is
    // 1024 outputs.
    for (; !it.IsDone() && GetPlugCount() <= kMaxOutputs; it.Next())
    {
        // The count before the plug is added is also the position it will get.
        auto* description =
            new PlugDescriptionSelfContained(int32_t(GetPlugCount()), it.Current().text, DT_BOOL, kPinOutput);
        auto* plug = new CPlugSdk2Dynamic(this, description);
        plug->AddDecorator(new Plug_decorator_sdk2());
        AddPlug(plug);
        plug->Initialise(false);
    }
    // If a list shrinks from five entries to two, i is 3 and the count 6: plugs 5 and 4 go and
    // plug 3 stays. Trimming stops at the first wired plug met from the end, so unwired ones
    // before it stay too.
    if (!entriesLeft && i < GetPlugCount())
    {
        // Keep the first surplus output; drop the unwired ones after it from the end.
        while (GetPlugCount() > i + 1 && GetPlug(GetPlugCount() - 1)->GetWireCount() == 0)
        {
            CUG::RemovePlug(GetPlug(GetPlugCount() - 1));
        }
    }
    NotifyAll(kNotifyChildPlugsChanged, reinterpret_cast<intptr_t>(this));
}

// --- ui_enum_to_bools --------------------------------------------------------------------------------

const ModuleDescription ui_enum_to_bools::kDescription =
    Describe<ui_enum_to_bools>("List To Bools", 130, StringId::kGroupGuiConversion, kEnumToBoolsPins);

ui_enum_to_bools::ui_enum_to_bools(Module_Info* type) : ui_document_module(type), m_value(this)
{
    SetPinStorage({Owned(m_value)});
}

void ui_enum_to_bools::Initialise(bool loaded)
{
    CUG::Initialise(loaded);
    if (!loaded)
    {
        return;
    }
    // The first input that is true decides the value of a loaded module: with plug 3 on, the value
    // becomes 2. Later inputs are not looked at, and with none on the value is left as it is.
    for (size_t i = 1; i < GetPlugCount(); ++i)
    {
        BoolControl* input = ui_frame::PlugControl<bool, MetaData_none>(GetPlug(i));
        if (input && input->GetValue())
        {
            m_value.SetValue(int16_t(i - 1));
            m_remembered = input;
            break;
        }
    }
}

void ui_enum_to_bools::OnControlValueChanged(generic_control* control)
{
    const int32_t index = ui_frame::FindPlugOfControl(*this, control);
    auto* input = dynamic_cast<BoolControl*>(control);
    // An input going false is ignored, so the value keeps naming the last input switched on. That
    // also makes it harmless when OnFeatureChanged switches the previous input off.
    if (index < 1 || input == nullptr || !input->GetValue())
    {
        return;
    }
    // Set while m_remembered still names the previous input, because OnFeatureChanged uses it to
    // switch that input off. Replacing the pointer first would leave both inputs on.
    m_value.SetValue(int16_t(index - 1));
    m_remembered = control;
}

// Makes the inputs act like radio buttons: the one the value names goes on and the remembered one
// goes off.
void ui_enum_to_bools::OnFeatureChanged(generic_feature* variable)
{
    if (variable != &m_value)
    {
        CUG::OnFeatureChanged(variable);
        return;
    }
    const int32_t a = m_value.GetValue();
    // Value a belongs to plug a + 1, so with four plugs only 0, 1 and 2 pass. Other values leave
    // the inputs untouched.
    if (a < 0 || size_t(a) + 1 >= GetPlugCount())
    {
        return;
    }
    IPlug* plug = GetPlug(size_t(a) + 1);
    BoolControl* input = ui_frame::PlugControl<bool, MetaData_none>(plug);
    // The spare plug is only a placeholder for the next connection and cannot be chosen.
    if (input == nullptr || plug->IsSpareDuplicate())
    {
        return;
    }
    if (m_remembered != nullptr && m_remembered != input)
    {
        if (auto* previous = dynamic_cast<BoolControl*>(m_remembered))
        {
            previous->SetValueFromControl(false);
        }
    }
    m_remembered = input;
    input->SetValueFromControl(true);
}

void ui_enum_to_bools::RemovePlug(IPlug* plug)
{
    // m_remembered points into the plug's storage, so it is dropped before the base class removes
    // the plug; a later value change would otherwise use a stale pointer.
    if (plug != nullptr && m_remembered != nullptr && plug->GetGuiPin() == m_remembered)
    {
        m_remembered = nullptr;
    }
    CUG::RemovePlug(plug);
    // The value is a position among the inputs, and a removal can shift the positions after it, so
    // it goes back to 0.
    m_value.SetFromControl(0, nullptr);
    NotifyAll(kNotifyChildPlugsChanged, reinterpret_cast<intptr_t>(this));
}

// --- ui_param_enum_in_B ------------------------------------------------------------------------------

const ModuleDescription ui_param_enum_in_B::kDescription =
    Describe<ui_param_enum_in_B>("PatchMemListIn_B", 196, StringId::kShared, kParamEnumInPins);

ui_param_enum_in_B::ui_param_enum_in_B(Module_Info* type)
    : ui_document_module(type), m_value(this), m_listOut(this), m_name(this)
{
    SetPinStorage({Owned(m_name), Owned(m_value), Followed(m_listOut)});
}

void ui_param_enum_in_B::Initialise(bool loaded)
{
    // Its plugs announce their lists while they are set up; a loaded project's value stands.
    m_loading = loaded;
    CUG::Initialise(loaded);
    m_loading = false;
    if (!loaded)
    {
        return;
    }
    if (IPlug* listOut = FindPlugByName(L"List Out"))
    {
        // The list is taken over before the value is copied out.
        m_value.SetEnumList(listOut->GetEffectiveList());
    }
    CopyValueToList();
}

// Sends the stored value to the list. m_busy covers both directions, so the answering change in
// OnControlValueChanged is not copied back.
void ui_param_enum_in_B::CopyValueToList()
{
    if (m_busy)
    {
        return;
    }
    m_busy = true;
    m_listOut.SetValueFromControl(m_value.GetValue());
    m_busy = false;
}

void ui_param_enum_in_B::OnControlValueChanged(generic_control* control)
{
    if (control != &m_listOut)
    {
        return;
    }
    // Wires are attached only while a project loads: a list met for the first time brings its own value,
    // not the user's, so the stored value stands and goes to the list.
    const bool attached = m_listOut.GetVariable() != m_listSeen;
    // Noted even while busy, so that a list attached during a copy does not count as new at the
    // next change.
    m_listSeen = m_listOut.GetVariable();
    if (m_busy)
    {
        return;
    }
    if (attached)
    {
        CopyValueToList();
        return;
    }
    m_busy = true;
    m_value.SetValue(m_listOut.GetValue());
    m_busy = false;
}

void ui_param_enum_in_B::OnFeatureChanged(generic_feature* variable)
{
    CUG::OnFeatureChanged(variable);
    if (variable == &m_value)
    {
        CopyValueToList();
    }
}

void ui_param_enum_in_B::OnNotify(IPlug* receiving, IPlug* other, int32_t code)
{
    if (code == kNotifyAutoEnumList && other != nullptr)
    {
        // The list is adopted during loading too; only the value is then left alone. Otherwise the
        // value restarts from the other plug's default, so a default of "3" gives 3.
        m_value.SetEnumList(other->GetEffectiveList());
        if (!m_loading)
        {
            int32_t v = 0;
            WideTextToInt(other->GetDefault(), v);
            m_value.SetFromControl(int16_t(v), nullptr);
        }
    }
    CUG::OnNotify(receiving, other, code);
}

// --- ui_incrementor ----------------------------------------------------------------------------------

const ModuleDescription ui_incrementor::kDescription =
    Describe<ui_incrementor>("Increment", 32837, StringId::kShared, kIncrementorPins);

ui_incrementor::ui_incrementor(Module_Info* type)
    : ui_document_module(type), m_increment(this), m_decrement(this), m_value(this)
{
    SetPinStorage({Followed(m_value), Followed(m_increment), Followed(m_decrement), Owned(m_wrap)});
}

void ui_incrementor::OnControlValueChanged(generic_control* control)
{
    if (control == &m_increment || control == &m_decrement)
    {
        // The comparison above has settled which member this is, so the cast needs no check.
        const auto* button = static_cast<ui_bool_control*>(control);
        StepOnRelease(m_value, button->GetValue(), control == &m_increment, m_wrap.GetValue());
    }
}

// --- ui_incrementor2 ---------------------------------------------------------------------------------

const ModuleDescription ui_incrementor2::kDescription =
    Describe<ui_incrementor2>("Increment2", 191, StringId::kGroupAssorted, kIncrementor2Pins);

ui_incrementor2::ui_incrementor2(Module_Info* type)
    : ui_document_module(type), m_increment(this), m_decrement(this), m_value(this)
{
    SetPinStorage({Followed(m_value), Owned(m_increment), Owned(m_decrement), Owned(m_wrap)});
}

// Steps like ui_incrementor, but here the module owns the button values, so a release arrives as a
// changed feature and not through a control. The step is made before the base class handles the
// change.
void ui_incrementor2::OnFeatureChanged(generic_feature* variable)
{
    if (variable == &m_increment || variable == &m_decrement)
    {
        if (ui_frame::FollowedEnumList(m_value).empty())
        {
            return;
        }
        const auto* button = static_cast<ui_bool_value*>(variable);
        StepOnRelease(m_value, button->GetValue(), variable == &m_increment, m_wrap.GetValue());
    }
    CUG::OnFeatureChanged(variable);
}
