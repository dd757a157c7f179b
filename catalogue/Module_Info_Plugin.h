#pragma once

#include "catalogue/Module_Info.h"
#include "platform/win32/DynamicLibrary.h"

#include <string>

// Description of a module of the older callback interface, living in a module library. The library is
// loaded from the data folder only (the stored path keeps its last component); the audio half is hosted
// by the engine side installed with InstallAudioHost.
class Module_Info_Plugin : public Module_Info
{
    DECLARE_SERIAL(Module_Info_Plugin, Module_Info, 1)

public:
    Module_Info_Plugin() = default;
    // The catalogue's form, for one module of a library found among the extracted files: reads the
    // module's properties (id, name, flags) from the library.
    Module_Info_Plugin(const std::wstring& dllPath, const std::wstring& id, const std::wstring& group,
                       uint32_t flags, const std::wstring& fileText, int32_t moduleIndex);
    ~Module_Info_Plugin() override;

    // Load-only: the Module_Info record, then module index, extra number, audio flags, library path.
    void Serialize(CArchive& archive) override;
    std::wstring GetFileName() const override;
    int32_t GetSdkVersion() const override;
    bool EnsureLoaded() override;
    bool HoldsLoadedDll() const override;
    IDspObject* CreateDspObject() override;

    // Loads the library when needed; a failure shows "Can't load Module:" with the reason.
    bool LoadDll();
    // Loads the library and takes the module's id, name and flags from "getModuleProperties".
    void ReadProperties();
    void* Symbol(const char* name) const { return m_library.Symbol(name); }
    void FreeDll() override { m_library.Release(); }
    void AbandonDll() override { m_library.Abandon(); }

    int32_t GetModuleIndex() const { return m_moduleIndex; }
    int32_t GetExtraNumber() const { return m_extraNumber; }
    int32_t GetAudioFlags() const { return m_audioFlags; }
    const std::wstring& GetDllPath() const { return m_dllPath; }

    // The engine side that hosts an audio half of this type; the ordered registrations install it.
    using AudioHostMaker = IDspObject* (*)(Module_Info_Plugin& type);
    static void InstallAudioHost(AudioHostMaker maker);
    // The document object of types whose library exports "makeModule" (others keep the default one).
    static void InstallGuiDocumentFactory(DocumentFactory factory);

    // What "getModuleProperties" tells of one module. The call is made by the host side, which knows
    // the library's record; the catalogue does not see it.
    struct LibraryProperties
    {
        std::wstring name;
        std::wstring id;
        std::wstring fileText;
        int32_t flags = 0;
        int32_t replaceFlags = 0;
        int32_t extraNumber = 0;
    };
    // False when the library answers 0 (no module of that number).
    using PropertiesReader = bool (*)(void* getPropertiesEntry, int32_t moduleIndex,
                                      LibraryProperties& properties);
    static void InstallPropertiesReader(PropertiesReader reader);
    // What a module itself tells of its properties, asked of a throw-away audio half of it: the
    // identity (dispatcher 9, else name and id through 5 and 4) only when askIdentity, the extra
    // number (dispatcher 11) only when askExtra. False when the object is no module of this form.
    using ModuleAsker = bool (*)(IDspObject* audioHalf, bool askIdentity, bool askExtra,
                                 LibraryProperties& properties);
    static void InstallModuleAsker(ModuleAsker asker);
    // False also when no reader is installed or the entry is null.
    static bool ReadLibraryProperties(void* getPropertiesEntry, int32_t moduleIndex,
                                      LibraryProperties& properties);

private:
    int32_t m_moduleIndex = -1;
    std::wstring m_dllPath;
    DynamicLibrary m_library;
    int32_t m_audioFlags = 0;
    int32_t m_extraNumber = 0;
    std::wstring m_fileText;
};
