#pragma once

#include "catalogue/Module_Info3_base.h"
#include "platform/win32/DynamicLibrary.h"

#include <string>

// Description of a version 3 module that lives in a module library embedded in the project, read from
// the project's module-registry block. The library is loaded from the data folder on first use and held
// until the description goes.
class Module_Info3 : public Module_Info3_base
{
    DECLARE_SERIAL(Module_Info3, Module_Info3_base, 1)

public:
    Module_Info3() = default;
    ~Module_Info3() override;

    // Load-only: the Module_Info record, then audio flags, graphics kind, library file name, hasGui
    // and hasDsp.
    void Serialize(CArchive& archive) override;
    bool HoldsLoadedDll() const override;
    void FreeDll() override { m_library.Release(); }
    void AbandonDll() override { m_library.Abandon(); }
    std::wstring GetSourceFileName() const override;
    // The library's own account of itself: "SDK3. ID: <id>. SDK V<version>, <compiler>" (version -1 and
    // no compiler text when the library cannot be asked).
    void ShowInfo() override;

    int32_t GetAudioFlags() const { return static_cast<int32_t>(m_sdkFlags); }
    const std::wstring& GetDllFileName() const { return m_fileName; }
    // What the archive record holds, for descriptions made in code (tests, the project writer).
    void SetLibraryRecord(const std::wstring& dllFileName, int32_t audioFlags, int32_t graphicsKind,
                          bool hasGui, bool hasDsp);

    // The audio half through the library's factory; null when the library does not load (reported once
    // per attempt) or has no audio half.
    IDspObject* CreateDspObject() override;
    // Loads the library when it is not loaded; a failure shows "Can't load Module:" and the reason.
    bool LoadModuleDll();
    // The library's "MP_GetFactory", or null.
    void* GetFactoryEntry() const;

    // The engine side that hosts an audio half, given the type and the library's "MP_GetFactory".
    // The catalogue cannot see the host's classes; the ordered registrations install it.
    using AudioHostMaker = IDspObject* (*)(Module_Info3& type, void* getFactoryEntry);
    static void InstallAudioHost(AudioHostMaker maker);

    // The panel object of the GUI half, or, for a type whose library is missing (no GUI half, no file
    // name, a graphics kind set), the "KVM Missing" placeholder; null when the library does not load or
    // the type has no GUI.
    CVisualOb* CreateGuiObject() override;
    // The panel side that hosts a GUI half, given the type and the library's "MP_GetFactory" (null
    // asks for the placeholder). Installed by the ordered registrations, as the audio host.
    using GuiHostMaker = CVisualOb* (*)(Module_Info3& type, void* getFactoryEntry);
    static void InstallGuiHost(GuiHostMaker maker);

private:
    DynamicLibrary m_library;
};
