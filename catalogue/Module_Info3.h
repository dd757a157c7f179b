#pragma once

#include "catalogue/Module_Info3_base.h"

#include <string>

// Description of a version 3 module that lives in a module library embedded in the project, read from
// the project's module-registry block. Module libraries are not loaded by this build: the description
// keeps its record and never holds a library, so it is pruned like any unused duplicate.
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
    std::wstring GetSourceFileName() const override;

    int32_t GetAudioFlags() const { return static_cast<int32_t>(m_sdkFlags); }
    const std::wstring& GetDllFileName() const { return m_fileName; }

private:
    void* m_dll = nullptr;
};
