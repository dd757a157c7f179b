#pragma once

#include "document/CUG.h"

#include <cstdint>
#include <string>
#include <vector>

// A document module with programs: the program operations the plug-in shell and the preset manager
// call. The container and the hosted-plug-in module override them.
class CUG_with_patches : public CUG
{
    DECLARE_SERIAL(CUG_with_patches, CUG, 1)

public:
    CUG_with_patches() = default;
    explicit CUG_with_patches(Module_Info* moduleType) : CUG(moduleType) {}

    void OnMenuCommand(int32_t commandId) override;

    virtual void NotifyProgramsChanged() {}
    virtual bool ProgramsAreChunks() { return true; }
    virtual void OpenPanelWindow() {}
    virtual void CopyPrograms(int32_t /*first*/, int32_t /*last*/) {}
    virtual void SaveFxParamsFile(bool /*program*/, const std::wstring& /*path*/) {}
    virtual void LoadFxParamsFile(bool /*program*/, const std::wstring& /*path*/) {}
    virtual int32_t GetUniqueId() { return 0; }
    virtual int32_t GetFxVersion() { return 0; }
    virtual int32_t GetCurrentProgram() { return 0; }
    virtual void SetCurrentProgram(int32_t /*program*/) {}
    virtual void SetProgramName(const std::wstring& /*text*/) {}
    virtual std::wstring GetProgramName() { return {}; }
    virtual std::wstring GetProgramNameIndexed(int32_t /*index*/) { return {}; }
    virtual int32_t GetProgramCount() { return 128; }
    // The state as bytes; the buffer stays valid until the next call or destruction. 0: nothing.
    virtual int32_t GetChunk(const uint8_t** data, bool /*program*/)
    {
        *data = nullptr;
        return 0;
    }
    virtual int32_t SetChunk(const uint8_t* /*data*/, int32_t /*size*/, bool /*program*/) { return 0; }
    virtual int32_t PanelWindowArgument() { return 128; }

    // Every program name from 0 to GetProgramCount() - 1, each followed by a comma.
    std::wstring GetProgramNameList();

protected:
    std::vector<uint8_t> m_chunk;
};
