#pragma once

#include "catalogue/IPlug.h"
#include "document/CUG.h"
#include "gui/GuiPin.h"
#include "gui/VisualObject.h"
#include "gui/variable.h"

#include <cstdint>
#include <string>

class IDocumentHost;

// The value and control types of GUI plugs: a module's own storage uses exactly the types the plugs'
// default storage uses, so that controls of any other module attach to it.
using ui_enum_value = variable_addin<int16_t, MetaData_enum>;
using ui_enum_control = control_addin<int16_t, MetaData_enum>;
using ui_int_value = variable_addin<int32_t, MetaData_none>;
using ui_int_control = control_addin<int32_t, MetaData_none>;
using ui_float_value = variable_addin<float, MetaData_ranged<float>>;
using ui_float_control = control_addin<float, MetaData_ranged<float>>;
using ui_text_value = variable_addin<std::wstring, MetaData_filename>;
using ui_text_control = control_addin<std::wstring, MetaData_filename>;
using ui_bool_value = variable_addin<bool, MetaData_none>;
using ui_bool_control = control_addin<bool, MetaData_none>;
using ui_bool_plain_value = variable<bool, MetaData_none>;

namespace ui_frame
{
// The typed value a plug owns (output) or the typed control it binds with (input); null for another
// datatype or a plug without storage.
template<class T, class M>
variable_base<T, M>* PlugValue(IPlug* plug);
template<class T, class M>
control_std<T, M>* PlugControl(IPlug* plug);

// Position of the plug whose control is `control` (or whose value is `value`), -1 when none.
int32_t FindPlugOfControl(const CUG& module, const generic_control* control);
int32_t FindPlugOfValue(const CUG& module, const generic_feature* value);

// The enum list of the value an enum control follows.
std::wstring FollowedEnumList(const control_std<int16_t, MetaData_enum>& control);

// The application behind a module's document; null while the module is in no document.
IDocumentHost* HostOf(const CUG* module);
} // namespace ui_frame

// A GUI object that occupies no area and paints nothing; its pins are GUI pin members.
class GuiObjectNonVisibleBase : public NonVisualOb, public HasGuiPins
{
public:
    GuiObjectNonVisibleBase() = default;

protected:
    // The document module that made the object (its owner), or null.
    CUG* OwnerModule() const;
};

// --- templates ---------------------------------------------------------------------------------------

template<class T, class M>
variable_base<T, M>* ui_frame::PlugValue(IPlug* plug)
{
    return plug ? dynamic_cast<variable_base<T, M>*>(plug->GetGuiValue()) : nullptr;
}

template<class T, class M>
control_std<T, M>* ui_frame::PlugControl(IPlug* plug)
{
    return plug ? dynamic_cast<control_std<T, M>*>(plug->GetGuiPin()) : nullptr;
}
