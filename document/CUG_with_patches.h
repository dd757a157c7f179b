#pragma once

#include "document/CUG.h"
#include "platform/windows/FileDialog.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFile;

// A document module with programs: the program operations the plug-in shell and the preset manager
// call. The container and the hosted-plug-in module override them.
class CUG_with_patches : public CUG
{
    DECLARE_SERIAL(CUG_with_patches, CUG, 1)

public:
    CUG_with_patches() = default;
    explicit CUG_with_patches(Module_Info* moduleType) : CUG(moduleType) {}

    void OnMenuCommand(int32_t commandId) override;
    // The program selector on the panel.
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;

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

    // --- Preset files (fxp: one program, fxb: the bank) ---------------------------------------------
    static constexpr int32_t kChunkMagic = 0x43636E4B;        // "CcnK"
    static constexpr int32_t kProgramChunkMagic = 0x46504368; // "FPCh"
    static constexpr int32_t kBankChunkMagic = 0x46424368;    // "FBCh"
    static constexpr int32_t kEditorId = 0x4B566474;          // "KVdt"
    static constexpr int32_t kAnyId = 0x20202020;             // four spaces
    static constexpr size_t kFxHeaderSize = 60;
    static constexpr size_t kBankPadding = 40;

    // Chunk form when the programs are chunks, else the parameter form. True when the file was written.
    bool SaveFxFile(bool program, const std::wstring& path);
    // Then NotifyProgramsChanged either way. True when the file was applied.
    bool LoadFxFile(bool program, const std::wstring& path);
    // Opens the file for binary reading or creates it for writing; an empty path asks the application's
    // file dialog. True when it failed (cancelled, or the message was shown).
    bool OpenFxFile(CFile& file, const std::wstring& extension, bool forReading, const std::wstring& path);
    // Zeroes size bytes, then sets the first seven words in host order: "CcnK", byte size 0, fxMagic,
    // version 1, GetUniqueId, GetFxVersion, count 1.
    void FillFxHeader(void* header, size_t size, int32_t fxMagic);
    bool SaveFxChunkFile(bool program, const std::wstring& path);
    // Reads and checks the whole file before anything is applied: a short, damaged or foreign file
    // changes nothing and says so. A chunk the module refuses is undone from the state held before.
    bool LoadFxChunkFile(bool program, const std::wstring& path);
    // Whether a file of that fx id may be loaded here.
    bool AcceptsFxId(int32_t fxId);
    // 1 copy programs (dialog), 2 load program, 3 save program, 4 load bank, 5 save bank.
    void OnPatchCommand(int32_t command);
    // The file dialog without waiting for the user; the file is loaded or saved once it is chosen.
    void LoadFxFileFromDialog(bool program);
    void SaveFxFileFromDialog(bool program, const std::wstring& offered);

protected:
    std::vector<uint8_t> m_chunk;

private:
    FileDialogOwner m_fileDialog;
};
