#include "catalogue/Module_Info_Plugin.h"

#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/DynamicLibrary.h"
#include "platform/win32/MessageBox.h"

Module_Info_Plugin::~Module_Info_Plugin()
{
    if (m_dll != nullptr)
    {
        FreeLibrary(m_dll);
    }
}

void Module_Info_Plugin::Serialize(CArchive& archive)
{
    Module_Info::Serialize(archive);
    archive >> m_moduleIndex >> m_extraNumber >> m_audioFlags;
    m_dllPath = ReadWString(archive);
    m_fileText = m_dllPath;
}

std::wstring Module_Info_Plugin::GetFileName() const
{
    return m_fileText;
}

int32_t Module_Info_Plugin::GetSdkVersion() const
{
    return 1;
}

bool Module_Info_Plugin::EnsureLoaded()
{
    if (m_dll != nullptr)
    {
        return true;
    }
    m_available = false;
    AfxMessageBox(L"Can't load Module: module libraries are not supported by this plug-in. File: " +
                      m_dllPath + L".",
                  MB_ICONERROR);
    return false;
}
