/*
 * Sets a control up from the pin at the far end when one of its outputs, other than a MIDI one, is
 * wired.
 */
#include "panel/ui_control2.h"

#include "catalogue/IPlug.h"
#include "document/CLine2.h"

namespace
{
constexpr int32_t kMidi = 2;
} // namespace

ui_control2::ui_control2(Module_Info* moduleType) : CControl(moduleType), m_text(this) {}

void ui_control2::OnPlugWireAdded(IPlug* plug, CLine2* wire)
{
    CControl::OnPlugWireAdded(plug, wire);
    if (plug == nullptr || wire == nullptr || plug->GetOwner() != this || plug->GetDirection() != 1 ||
        plug->GetDatatype() == kMidi)
    {
        return;
    }
    // With no second pin, or the same pin again, there is nothing to copy from.
    IPlug* other = wire->OtherEnd(plug);
    if (other == nullptr || other == plug)
    {
        return;
    }
    // The range and title operations of this control take nothing, so only the value is configured.
    OnValueChanged(true);
    // An empty default leaves the current value alone.
    const std::wstring defaultText = other->GetDefault();
    if (!defaultText.empty())
    {
        CControl::SetValueFromText(-1, defaultText);
    }
    if (other->IgnoresProgramChange())
    {
        // The pin is looked up by name, and a module without it skips this step.
        if (IPlug* ignore = FindPlugByName(L"Ignore Program Change"))
        {
            ignore->SetDefault(L"1");
        }
    }
}
