#pragma once

#include "document/CUG.h"

#include <string>

// A module that names its type by id text (older projects store the id in the record).
class CPlugin : public CUG
{
    DECLARE_SERIAL(CPlugin, CUG, 1)

public:
    CPlugin() = default;
    explicit CPlugin(Module_Info* moduleType);

    void Serialize(CArchive& ar) override;
    std::wstring ImpliedModuleId() const override { return m_moduleId; }

    // Stores the id; the type becomes the catalogue's entry of the id, else its "Plugin" type.
    void SetModuleId(const std::wstring& id);
    const std::wstring& GetModuleId() const { return m_moduleId; }

private:
    std::wstring m_moduleId;
};

// Classes kept so that projects that stored modules under these names can be read: exactly a CUG.
class CMidiAutomator : public CUG
{
    DECLARE_SERIAL(CMidiAutomator, CUG, 1)
};

class CSwitch : public CUG
{
    DECLARE_SERIAL(CSwitch, CUG, 1)
};
