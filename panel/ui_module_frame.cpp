/*
 * Lookups that the GUI modules share: from a control or value back to its plug's position, and
 * from a module to its document's host. They work by pointer identity and report a failed search
 * as -1 or null.
 */
#include "panel/ui_module_frame.h"

#include "catalogue/IPlug.h"
#include "document/IKvDocument.h"

int32_t ui_frame::FindPlugOfControl(const CUG& module, const generic_control* control)
{
    // Without this check, null would match the first plug whose GetGuiPin returns null.
    if (control == nullptr)
    {
        return -1;
    }
    const auto& plugs = module.GetPlugs();
    for (size_t i = 0; i < plugs.size(); ++i)
    {
        if (plugs[i]->GetGuiPin() == control)
        {
            return int32_t(i);
        }
    }
    return -1;
}

int32_t ui_frame::FindPlugOfValue(const CUG& module, const generic_feature* value)
{
    if (value == nullptr)
    {
        return -1;
    }
    const auto& plugs = module.GetPlugs();
    for (size_t i = 0; i < plugs.size(); ++i)
    {
        if (plugs[i]->GetGuiValue() == value)
        {
            return int32_t(i);
        }
    }
    return -1;
}

std::wstring ui_frame::FollowedEnumList(const control_std<int16_t, MetaData_enum>& control)
{
    // The control must already follow a value, because GetVariable's result is dereferenced.
    return control.GetVariable()->GetMetaData().GetEnumList();
}

IDocumentHost* ui_frame::HostOf(const CUG* module)
{
    IKvDocument* document = module ? module->GetDocument() : nullptr;
    return document ? document->GetHost() : nullptr;
}

CUG* GuiObjectNonVisibleBase::OwnerModule() const
{
    return dynamic_cast<CUG*>(GetOwner());
}
