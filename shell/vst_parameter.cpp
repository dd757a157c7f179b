/*
 * Connects one entry of the host's parameter list to a patch parameter. Host writes go into the
 * parameter's shared values and GetValue reads the same place, while a panel edit travels the
 * other way, through the owning plug-in under this entry's index. Attach has to come first: until
 * then host writes are ignored, GetValue gives 0 and edits are not sent.
 */
#include "shell/vst_parameter.h"

#include "engine/dsp_patch_parameter_values.h"
#include "presets/PatchParameter_base.h"
#include "shell/KvVst.h"

param_info_new::param_info_new(PatchParameter_base* patchParameter) : parameter(patchParameter) {}

std::wstring param_info_new::GetName()
{
    return parameter->name;
}

std::wstring param_info_new::GetDisplay(int32_t program)
{
    // From the home that GetValue reads, never from the document, which the GUI thread may be changing.
    return parameter->HostDisplayText(program);
}

bool param_info_new::IsPersistent()
{
    return parameter->IsPersistent();
}

void param_info_new::Attach(KvVst* plugin, int32_t hostIndex)
{
    owner = plugin;
    index = hostIndex;
    parameter->vstIndex = hostIndex;
    parameter->ShareValues();
    values = parameter->SharedValues();
}

float param_info_new::GetValue(int32_t program)
{
    return values != nullptr ? values->Get(program).value : 0.0f;
}

void param_info_new::SetFromHost(float value, int32_t program)
{
    if (values != nullptr)
    {
        values->Write(program, value);
    }
}

void param_info_new::SetFromHostAt(float value, int32_t program, uint32_t stamp)
{
    if (values != nullptr)
    {
        values->WriteAs(program, value, stamp);
    }
}

void param_info_new::KeepUserEdit()
{
    parameter->OutweighLaterWrite();
}

void param_info_new::ReportToHost(float value)
{
    // Any one of these three conditions keeps the edit from the host; the stored value is not
    // touched here.
    if (parameter->IsSuppressingHost() || !parameter->IsHostAutomatable() || parameter->IsPrivate())
    {
        return;
    }
    if (owner != nullptr)
    {
        owner->SendUserEdit(index, value);
    }
}
