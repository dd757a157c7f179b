/*
 * Finds the patch parameter behind a module's plug and hands its handle, with the plug's field, to
 * the automator, which attaches the GUI pin. BindPlugPin's answer tells whether the plug is of a
 * kind handled here, not whether a pin was attached: true also comes back when the preset manager,
 * the automator or the parameter is absent.
 */
#include "presets/PanelPinBinder.h"

#include "catalogue/IPlug.h"
#include "core/HostControls.h"
#include "document/CContainer.h"
#include "presets/CPatchManager.h"
#include "presets/GuiPatchAutomator.h"
#include "presets/PatchParameter_base.h"

bool PanelPinBinder::Takes(IPlug* plug) const
{
    return plug->IsParameterPin() || plug->IsHostConnected();
}

bool PanelPinBinder::BindPlugPin(CUG* module, IPlug* plug, IGuiPin* pin)
{
    if (!Takes(plug))
    {
        return false;
    }
    const bool parameterPlug = plug->IsParameterPin();
    auto* manager = dynamic_cast<CPatchManager*>(module->GetPatchManager());
    if (manager == nullptr || m_automator == nullptr)
    {
        return true;
    }
    PatchParameter_base* parameter = nullptr;
    if (parameterPlug)
    {
        // Looked up only, so null leaves the pin unbound, whereas the host control below may be
        // created on demand.
        parameter = manager->FindParameter(module, plug->GetParameterId());
    }
    else
    {
        int32_t id = plug->GetHostControlId();
        if (id == -1)
        {
            id = HostControlIdFromName(plug->GetName());
        }
        // The manager keys per-module host controls by the module and the others by its container.
        parameter = manager->FindOrCreateHostControlParameter(id, false, module);
    }
    if (parameter != nullptr)
    {
        m_automator->ConnectControl(parameter->Handle(), plug->GetParameterField(), pin,
                                    plug->IsPolyphonic());
    }
    return true;
}
