/*
 * Keeps a module's type id as text, copied from the type at construction or, for projects below
 * version 111000, read after the base record, where the id then selects the module's type.
 */
#include "document/CPlugin.h"

#include "catalogue/ModuleRegistry.h"
#include "core/FileVersion.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"

CPlugin::CPlugin(Module_Info* moduleType) : CUG(moduleType)
{
    if (moduleType)
    {
        m_moduleId = moduleType->GetUniqueId();
    }
}

void CPlugin::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    if (GetFileVersion() < 111000)
    {
        SetModuleId(ReadWString(ar));
    }
}

void CPlugin::SetModuleId(const std::wstring& id)
{
    m_moduleId = id;
    ModuleRegistry& registry = ModuleRegistry::Instance();
    Module_Info* type = registry.Find(id);
    SetModuleType(type ? type : registry.Find(L"Plugin"));
}
