#include "catalogue/Module_Info3.h"

#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/DynamicLibrary.h"

Module_Info3::~Module_Info3()
{
    if (m_dll != nullptr)
    {
        FreeLibrary(m_dll);
    }
}

void Module_Info3::Serialize(CArchive& archive)
{
    Module_Info::Serialize(archive);
    int32_t audioFlags = 0;
    archive >> audioFlags >> m_graphicsApi;
    m_sdkFlags = static_cast<uint32_t>(audioFlags);
    m_fileName = ReadWString(archive);
    archive >> m_hasGui >> m_hasDsp;
}

bool Module_Info3::HoldsLoadedDll() const
{
    return m_dll != nullptr;
}

std::wstring Module_Info3::GetSourceFileName() const
{
    return m_fileName;
}
