/*
 * Turns a stored module description into live audio and panel objects by loading the module's
 * library on demand. Both creation methods end the same way: load the library, look up its factory
 * entry, then hand the type and that entry to an installed maker function. The maker pointers are
 * shared by all descriptions, and a null one makes its creation method return null. The file name
 * has to be set, by Serialize or SetLibraryRecord, before the first load.
 */
#include "catalogue/Module_Info3.h"

#include "catalogue/ModuleLibraryLoader.h"
#include "mpsdk/ModuleAbi.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include <sstream>

namespace
{
Module_Info3::AudioHostMaker g_audioHostMaker = nullptr;
Module_Info3::GuiHostMaker g_guiHostMaker = nullptr;
} // namespace

Module_Info3::~Module_Info3() = default;

void Module_Info3::InstallAudioHost(AudioHostMaker maker)
{
    g_audioHostMaker = maker;
}

void Module_Info3::InstallGuiHost(GuiHostMaker maker)
{
    g_guiHostMaker = maker;
}

void Module_Info3::SetLibraryRecord(const std::wstring& dllFileName, int32_t audioFlags, int32_t graphicsKind,
                                    bool hasGui, bool hasDsp)
{
    // A library that is already loaded stays in use, because LoadModuleDll returns early; the new
    // name counts from the next load.
    m_fileName = dllFileName;
    m_sdkFlags = static_cast<uint32_t>(audioFlags);
    m_graphicsApi = graphicsKind;
    m_hasGui = hasGui;
    m_hasDsp = hasDsp;
}

bool Module_Info3::LoadModuleDll()
{
    if (m_library.IsLoaded())
    {
        return true;
    }
    const std::wstring path = ResolveModuleFileName(m_fileName, L"KVM");
    std::wstring error;
    // An empty path skips the load, so the message then has no reason in it. Failure is not
    // remembered: the next call tries and reports again.
    if (path.empty() || !LoadModuleLibrary(m_library, path, error))
    {
        AfxMessageBox(L"Can't load Module:" + error + L". File: " + path + L".", MB_ICONERROR);
        return false;
    }
    return true;
}

void* Module_Info3::GetFactoryEntry() const
{
    return m_library.Symbol("MP_GetFactory");
}

IDspObject* Module_Info3::CreateDspObject()
{
    // Loading comes first, so a load failure is reported even for a type without an audio half.
    if (!LoadModuleDll() || !m_hasDsp || g_audioHostMaker == nullptr)
    {
        return nullptr;
    }
    void* entry = GetFactoryEntry();
    return entry != nullptr ? g_audioHostMaker(*this, entry) : nullptr;
}

CVisualOb* Module_Info3::CreateGuiObject()
{
    if (g_guiHostMaker == nullptr)
    {
        return nullptr;
    }
    if (!m_hasGui)
    {
        return m_fileName.empty() && m_graphicsApi != 0 ? g_guiHostMaker(*this, nullptr) : nullptr;
    }
    if (!LoadModuleDll())
    {
        return nullptr;
    }
    void* entry = GetFactoryEntry();
    return entry != nullptr ? g_guiHostMaker(*this, entry) : nullptr;
}

void Module_Info3::Serialize(CArchive& archive)
{
    Module_Info::Serialize(archive);
    int32_t audioFlags = 0;
    // The order of these reads is the record's layout; changing it would misread every later
    // field.
    archive >> audioFlags >> m_graphicsApi;
    m_sdkFlags = static_cast<uint32_t>(audioFlags);
    m_fileName = ReadWString(archive);
    archive >> m_hasGui >> m_hasDsp;
}

bool Module_Info3::HoldsLoadedDll() const
{
    return m_library.IsLoaded();
}

std::wstring Module_Info3::GetSourceFileName() const
{
    return m_fileName;
}

void Module_Info3::ShowInfo()
{
    int32_t version = -1;
    gmpi::MpChar compiler[30] = {};
    if (LoadModuleDll())
    {
        auto getFactory = reinterpret_cast<MpGetFactoryFunction>(GetFactoryEntry());
        void* unknown = nullptr;
        if (getFactory != nullptr && getFactory(&unknown) == gmpi::kResultOk && unknown != nullptr)
        {
            void* factory = nullptr;
            static_cast<gmpi::IMpUnknown*>(unknown)->QueryInterface(&gmpi::kIidModuleFactory, &factory);
            // QueryInterface gave the factory its own reference, so the first interface can be
            // released before the factory is used.
            static_cast<gmpi::IMpUnknown*>(unknown)->Release();
            if (factory != nullptr)
            {
                static_cast<gmpi::IModuleFactory*>(factory)->DescribeSdk(&version, 30, compiler);
                static_cast<gmpi::IModuleFactory*>(factory)->Release();
            }
        }
    }
    // The library's text need not end inside the buffer.
    size_t length = 0;
    while (length < 30 && compiler[length] != 0)
    {
        ++length;
    }
    std::wostringstream text;
    // The version counts ten-thousandths: 30000 is shown as 3.
    text << L"SDK3. ID: " << m_uniqueId << L". SDK V" << static_cast<float>(version * 0.0001) << L", "
         << Utf16ToWString(compiler, length);
    AfxMessageBox(text.str(), MB_ICONINFORMATION);
}
