/*
 * Catalogues one module of a library and loads that library on demand. The constructor and
 * EnsureLoaded both go through ReadProperties, which loads the library, asks its entry point
 * through the installed reader, and asks a temporary audio half for whatever is still missing. The
 * four installed hooks are shared by all instances and consulted at the time of use, so they must
 * be in place before catalogue entries are constructed. An entry built from a library releases it
 * again, while one read from an archive loads nothing until asked.
 */
#include "catalogue/Module_Info_Plugin.h"

#include "catalogue/IDspObject.h"
#include "catalogue/ModuleLibraryLoader.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

namespace
{
Module_Info_Plugin::AudioHostMaker g_audioHostMaker = nullptr;
Module_Info_Plugin::PropertiesReader g_propertiesReader = nullptr;
Module_Info_Plugin::ModuleAsker g_moduleAsker = nullptr;
DocumentFactory g_guiDocumentFactory = nullptr;

} // namespace

Module_Info_Plugin::Module_Info_Plugin(const std::wstring& dllPath, const std::wstring& id,
                                       const std::wstring& group, uint32_t flags,
                                       const std::wstring& fileText, int32_t moduleIndex)
    : Module_Info(id), m_moduleIndex(moduleIndex), m_dllPath(dllPath), m_fileText(fileText)
{
    m_group = group;
    m_name = id;
    m_flags = flags;
    m_documentFactory = DefaultDocumentFactory();
    ReadProperties();
    // The export is looked up in the library that ReadProperties has just loaded, so this test has
    // to come before Release.
    if (g_guiDocumentFactory != nullptr && m_library.Symbol("makeModule") != nullptr)
    {
        m_documentFactory = g_guiDocumentFactory;
    }
    m_library.Release();
}

Module_Info_Plugin::~Module_Info_Plugin() = default;

void Module_Info_Plugin::InstallAudioHost(AudioHostMaker maker)
{
    g_audioHostMaker = maker;
}

void Module_Info_Plugin::InstallGuiDocumentFactory(DocumentFactory factory)
{
    g_guiDocumentFactory = factory;
}

void Module_Info_Plugin::InstallPropertiesReader(PropertiesReader reader)
{
    g_propertiesReader = reader;
}

void Module_Info_Plugin::InstallModuleAsker(ModuleAsker asker)
{
    g_moduleAsker = asker;
}

bool Module_Info_Plugin::ReadLibraryProperties(void* getPropertiesEntry, int32_t moduleIndex,
                                               LibraryProperties& properties)
{
    return g_propertiesReader != nullptr && getPropertiesEntry != nullptr &&
           g_propertiesReader(getPropertiesEntry, moduleIndex, properties);
}

void Module_Info_Plugin::Serialize(CArchive& archive)
{
    Module_Info::Serialize(archive);
    archive >> m_moduleIndex >> m_extraNumber >> m_audioFlags;
    m_dllPath = ReadWString(archive);
    // The record carries no separate file text, so the stored path stands in until ReadProperties
    // finds an id and replaces it.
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

bool Module_Info_Plugin::HoldsLoadedDll() const
{
    return m_library.IsLoaded();
}

bool Module_Info_Plugin::LoadDll()
{
    if (m_library.IsLoaded())
    {
        return true;
    }
    // Stored paths name the library where the project was made; only its name is looked for, in the
    // data folder.
    const std::wstring path = ResolveModuleFileName(m_dllPath, L"");
    // Stays empty when the path does not resolve, because the loader is then not called; the
    // message still names the stored path.
    std::wstring error;
    if (path.empty() || !LoadModuleLibrary(m_library, path, error))
    {
        AfxMessageBox(L"Can't load Module:" + error + L". File: " + m_dllPath + L".", MB_ICONERROR);
        return false;
    }
    m_hasDsp = true;
    return true;
}

void Module_Info_Plugin::ReadProperties()
{
    if (!LoadDll())
    {
        return;
    }
    LibraryProperties properties;
    ReadLibraryProperties(m_library.Symbol("getModuleProperties"), m_moduleIndex, properties);
    // A non-zero number, for instance one read from the archive, takes precedence over the
    // library's.
    if (m_extraNumber == 0)
    {
        m_extraNumber = properties.extraNumber;
    }
    // A library without "getModuleProperties" (or one that names no id) describes its module through
    // the module itself.
    const bool askIdentity = properties.id.empty();
    const bool askExtra = m_extraNumber == 0;
    if ((askIdentity || askExtra) && g_moduleAsker != nullptr)
    {
        // The library is already loaded here, so the nested LoadDll returns at once and
        // ReadProperties is not entered again.
        if (IDspObject* audioHalf = CreateDspObject())
        {
            LibraryProperties told;
            if (g_moduleAsker(audioHalf, askIdentity, askExtra, told))
            {
                if (askIdentity)
                {
                    const int32_t extraNumber = properties.extraNumber;
                    properties = told;
                    properties.extraNumber = extraNumber;
                }
                if (askExtra)
                {
                    m_extraNumber = told.extraNumber;
                }
            }
            delete audioHalf;
        }
    }
    const std::wstring id = properties.id;
    // Without an id from either source the entry keeps its id, name, text and flags; the extra
    // number may already have been updated.
    if (id.empty())
    {
        return;
    }
    m_uniqueId = id;
    m_name = properties.name;
    m_fileText = properties.fileText;
    m_audioFlags |= properties.flags;
    if (properties.replaceFlags != 0)
    {
        // Bit 0x1000 of the old flags survives the replacement: old 0x1003 with replacement 0x20
        // gives 0x1020.
        m_flags = uint32_t(properties.replaceFlags) | (m_flags & 0x1000);
    }
}

bool Module_Info_Plugin::EnsureLoaded()
{
    if (!m_library.IsLoaded())
    {
        ReadProperties();
    }
    // Availability follows the load alone, so a library that loads but names no id still counts as
    // available.
    m_available = m_library.IsLoaded();
    return m_available;
}

IDspObject* Module_Info_Plugin::CreateDspObject()
{
    // Loading comes first, so the library can remain loaded even when null is returned for want of
    // a host maker.
    if (!LoadDll() || g_audioHostMaker == nullptr)
    {
        return nullptr;
    }
    return g_audioHostMaker(*this);
}
