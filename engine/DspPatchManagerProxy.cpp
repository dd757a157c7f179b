/*
 * Passes parameter lookups, parameter creation and pin connections on to a manager outside the
 * oversampled container. Except for host controls, that manager is fetched afresh on each call
 * rather than kept; with none there, lookups and creation give null and connections do nothing.
 */
#include "engine/DspPatchManagerProxy.h"

#include "engine/ug_base.h"

IDspPatchManager* DspPatchManagerProxy::Outer() const
{
    return owner != nullptr ? owner->PatchHost() : nullptr;
}

dsp_patch_parameter_base*
DspPatchManagerProxy::CreateParameterFromDescription(ParameterDescription* parameter, InterfaceObject* pin)
{
    IDspPatchManager* outer = Outer();
    return outer != nullptr ? outer->CreateParameterFromDescription(parameter, pin) : nullptr;
}

dsp_patch_parameter_base* DspPatchManagerProxy::FindModuleParameter(int32_t moduleHandle, int32_t parameterId)
{
    IDspPatchManager* outer = Outer();
    return outer != nullptr ? outer->FindModuleParameter(moduleHandle, parameterId) : nullptr;
}

void DspPatchManagerProxy::ConnectParameterPin(int32_t handle, UPlug* plug)
{
    if (IDspPatchManager* outer = Outer())
    {
        outer->ConnectParameterPin(handle, plug);
    }
}

bool DspPatchManagerProxy::ConnectHostControlPin(int32_t hostControlId, UPlug* plug)
{
    // Host controls go to the container around the oversampler instead of through Outer(); without
    // such a container the result is false.
    ug_base* parent = owner != nullptr ? owner->parentContainer : nullptr;
    return parent != nullptr && parent->ConnectHostControl(hostControlId, plug);
}

void DspPatchManagerProxy::AddPlugToParameter(int32_t handle, UPlug* plug)
{
    if (IDspPatchManager* outer = Outer())
    {
        outer->AddPlugToParameter(handle, plug);
    }
}
