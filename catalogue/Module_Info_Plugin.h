#pragma once

#include "catalogue/Module_Info.h"

#include <string>

// Description of a module of the older callback interface, living in a module library. Such libraries
// are not loaded by this build: EnsureLoaded reports the library as not loadable and marks the type
// unavailable, and nothing in the library is ever called.
class Module_Info_Plugin : public Module_Info
{
    DECLARE_SERIAL(Module_Info_Plugin, Module_Info, 1)

public:
    Module_Info_Plugin() = default;
    ~Module_Info_Plugin() override;

    // Load-only: the Module_Info record, then module index, extra number, audio flags, library path.
    void Serialize(CArchive& archive) override;
    std::wstring GetFileName() const override;
    int32_t GetSdkVersion() const override;
    bool EnsureLoaded() override;

    int32_t GetModuleIndex() const { return m_moduleIndex; }
    int32_t GetExtraNumber() const { return m_extraNumber; }
    int32_t GetAudioFlags() const { return m_audioFlags; }
    const std::wstring& GetDllPath() const { return m_dllPath; }

private:
    int32_t m_moduleIndex = -1;
    std::wstring m_dllPath;
    void* m_dll = nullptr;
    int32_t m_audioFlags = 0;
    int32_t m_extraNumber = 0;
    std::wstring m_fileText;
};
