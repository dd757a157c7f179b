/*
 * Loads and saves a module's programs (fxp) and banks (fxb), and lets the menu and a panel
 * selector choose the program. Menu and patch commands start a file dialog whose callback calls
 * LoadFxFile or SaveFxFile, and these pick the chunk or the parameter form by ProgramsAreChunks.
 * Chunk files carry big-endian header words followed by the module's opaque data. A load checks
 * the header, id and size before it touches the module, and hands back the previous bank if the
 * module refuses the new data.
 */
#include "document/CUG_with_patches.h"

#include "core/FourCC.h"
#include "document/IKvDocument.h"
#include "document/ProgramSelector.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include <array>
#include <cstring>

namespace
{
constexpr int32_t kLoadBankCommand = 34909;
constexpr int32_t kSaveBankCommand = 34910;
constexpr int32_t kLoadProgramCommand = 34911;
constexpr int32_t kSaveProgramCommand = 34912;
// The range holds 128 commands, one for each program index: 34927 selects program 0 and 35054
// selects program 127.
constexpr int32_t kFirstProgramCommand = 34927;
constexpr int32_t kLastProgramCommand = 35054;

// Header words: magic, byte size, fx magic, version, fx id, fx version, count; the chunk size at 56.
constexpr size_t kHeaderWords = 7;
// The name starts right after the seven 4-byte words (7 * 4 = 28), and its 28 bytes end at 56,
// where the chunk size begins.
constexpr size_t kNameOffset = 28;
constexpr size_t kNameSize = 28;
constexpr size_t kChunkSizeOffset = 56;

using FxBlock = std::array<uint8_t, CUG_with_patches::kFxHeaderSize>;

int32_t ReadBigEndian(const uint8_t* bytes)
{
    // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // overflow a signed int. Bytes 00 00 01 2C give 300; FF FF FF FF gives -1, which the size
    // check in LoadFxChunkFile turns away.
    return int32_t(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
                   uint32_t(bytes[3]));
}

void WriteBigEndian(uint8_t* bytes, int32_t value)
{
    const auto v = uint32_t(value);
    bytes[0] = uint8_t(v >> 24);
    bytes[1] = uint8_t(v >> 16);
    bytes[2] = uint8_t(v >> 8);
    bytes[3] = uint8_t(v);
}

bool ReadExactly(CFile& file, void* buffer, size_t count)
{
    // CFile::Read reports the end of the file by a smaller count and not by an exception, so the
    // count has to be compared.
    return file.Read(buffer, count) == count;
}

void ShowDamaged(const std::wstring& what, const CFile& file)
{
    AfxMessageBox(L"This file is damaged or incomplete (" + what + L"), nothing was loaded: " +
                      file.GetFilePath(),
                  MB_ICONEXCLAMATION);
}
} // namespace

std::wstring CUG_with_patches::GetProgramNameList()
{
    std::wstring list;
    const int32_t count = GetProgramCount();
    for (int32_t i = 0; i < count; ++i)
    {
        // Each name is followed by a comma, the last one too: programs A and B give "A,B,".
        list += GetProgramNameIndexed(i);
        list += L",";
    }
    return list;
}

void CUG_with_patches::OnMenuCommand(int32_t commandId)
{
    switch (commandId)
    {
        case kLoadBankCommand:
            LoadFxFileFromDialog(false);
            return;
        case kSaveBankCommand:
            SaveFxFileFromDialog(false, {});
            return;
        case kLoadProgramCommand:
            LoadFxFileFromDialog(true);
            return;
        case kSaveProgramCommand:
            SaveFxFileFromDialog(true, {});
            return;
        default:
            break;
    }
    if (commandId >= kFirstProgramCommand && commandId <= kLastProgramCommand)
    {
        SetCurrentProgram(commandId - kFirstProgramCommand);
        return;
    }
    CUG::OnMenuCommand(commandId);
}

void CUG_with_patches::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    auto* selector = new ProgramSelector(this);
    selector->SetFlags(kVisRightClickToParent, true);
    view->AddOwnedChild(selector);
}

void CUG_with_patches::OnPatchCommand(int32_t command)
{
    IKvDocument* document = GetDocument();
    IDocumentHost* host = document ? document->GetHost() : nullptr;
    switch (command)
    {
        case 1:
            if (host != nullptr)
            {
                host->OpenPatchCopyDialog(this);
            }
            break;
        case 2:
            LoadFxFileFromDialog(true);
            break;
        case 3:
        case 5:
        {
            // Command 3 saves one program and 5 the whole bank. With title "Synth" and program
            // "Lead" the dialog is offered "Synth - Lead" for 3 and "Synth" for 5.
            const bool program = command == 3;
            SaveFxFileFromDialog(program, program ? GetTitle() + L" - " + GetProgramName() : GetTitle());
            break;
        }
        case 4:
            LoadFxFileFromDialog(false);
            break;
        default:
            break;
    }
}

void CUG_with_patches::LoadFxFileFromDialog(bool program)
{
    IKvDocument* document = GetDocument();
    IDocumentHost* host = document ? document->GetHost() : nullptr;
    // One dialog at a time for loading and saving together, as both use m_fileDialog; a request
    // made while it is open is dropped.
    if (host == nullptr || m_fileDialog.IsOpen())
    {
        return;
    }
    host->BeginFileDialog(true, program ? L"fxp" : L"fxb", {}, m_fileDialog,
                          [this, program](const std::wstring& chosen) { LoadFxFile(program, chosen); });
}

void CUG_with_patches::SaveFxFileFromDialog(bool program, const std::wstring& offered)
{
    IKvDocument* document = GetDocument();
    IDocumentHost* host = document ? document->GetHost() : nullptr;
    if (host == nullptr || m_fileDialog.IsOpen())
    {
        return;
    }
    host->BeginFileDialog(false, program ? L"fxp" : L"fxb", offered, m_fileDialog,
                          [this, program](const std::wstring& chosen) { SaveFxFile(program, chosen); });
}

bool CUG_with_patches::SaveFxFile(bool program, const std::wstring& path)
{
    if (ProgramsAreChunks())
    {
        return SaveFxChunkFile(program, path);
    }
    SaveFxParamsFile(program, path);
    return true;
}

bool CUG_with_patches::LoadFxFile(bool program, const std::wstring& path)
{
    bool loaded = true;
    if (ProgramsAreChunks())
    {
        loaded = LoadFxChunkFile(program, path);
    }
    else
    {
        LoadFxParamsFile(program, path);
    }
    // Sent after a failed load as well, because a refused chunk may have altered the module before
    // its old bank was put back.
    NotifyProgramsChanged();
    return loaded;
}

// The result reads the opposite way to the other methods here: true means stop, because the user
// cancelled or the file could not be opened, and false means the file is open. An empty path asks
// the user first; without a document host there is nobody to ask, so that also ends in true.
bool CUG_with_patches::OpenFxFile(CFile& file, const std::wstring& extension, bool forReading,
                                  const std::wstring& path)
{
    IKvDocument* document = GetDocument();
    IDocumentHost* host = document ? document->GetHost() : nullptr;
    std::wstring chosen = path;
    if (chosen.empty())
    {
        if (host == nullptr || !host->ShowFileDialog(forReading, extension, chosen) || chosen.empty())
        {
            return true;
        }
    }
    if (host != nullptr)
    {
        chosen = host->ResolveFilePath(chosen, extension);
    }
    const unsigned flags = forReading ? CFile::modeRead | CFile::typeBinary
                                      : CFile::modeCreate | CFile::modeWrite | CFile::typeBinary;
    // Passing an error object makes Open report failure through its result, so the callers can
    // open the file outside their try blocks.
    CFileException error;
    if (!file.Open(chosen, flags, &error))
    {
        AfxMessageBox(L"Couldn't open file: " + Utf8ToWString(std::strerror(int(error.m_lOsError))),
                      MB_ICONEXCLAMATION);
        return true;
    }
    return false;
}

void CUG_with_patches::FillFxHeader(void* header, size_t size, int32_t fxMagic)
{
    std::memset(header, 0, size);
    // A buffer shorter than the seven words (28 bytes) is only zeroed. The words are written in
    // the machine's own byte order, so the caller still has to convert them for the file.
    if (size < kHeaderWords * sizeof(int32_t))
    {
        return;
    }
    const int32_t words[kHeaderWords] = {kChunkMagic, 0, fxMagic, 1, GetUniqueId(), GetFxVersion(), 1};
    std::memcpy(header, words, sizeof(words));
}

bool CUG_with_patches::AcceptsFxId(int32_t fxId)
{
    const int32_t own = GetUniqueId();
    // Besides an exact match, kAnyId in the file is accepted, and kEditorId matches on either
    // side, whether it is the file's id or the module's own.
    return fxId == own || fxId == kAnyId || fxId == kEditorId || own == kEditorId;
}

bool CUG_with_patches::SaveFxChunkFile(bool program, const std::wstring& path)
{
    CFile file;
    if (OpenFxFile(file, program ? L"fxp" : L"fxb", false, path))
    {
        return false;
    }
    try
    {
        FxBlock header{};
        int32_t words[kHeaderWords];
        FillFxHeader(words, sizeof(words), program ? kProgramChunkMagic : kBankChunkMagic);

        // The module keeps ownership of the chunk: the pointer is only read here and never freed.
        const uint8_t* chunk = nullptr;
        const int32_t size = GetChunk(&chunk, program);
        if (size <= 0 || chunk == nullptr)
        {
            file.Close();
            AfxMessageBox(L"Save Disabled by plugin");
            return false;
        }
        FxBlock second{};
        if (program)
        {
            WStringToAnsiBuffer(GetProgramName(), reinterpret_cast<char*>(header.data() + kNameOffset),
                                int(kNameSize));
            WriteBigEndian(header.data() + kChunkSizeOffset, size);
        }
        else
        {
            words[6] = GetProgramCount();
            WriteBigEndian(second.data() + kChunkSizeOffset, size);
        }
        // Must follow the branches above, since a bank replaces the default count of 1 in words[6]
        // with its real program count.
        for (size_t i = 0; i < kHeaderWords; ++i)
        {
            WriteBigEndian(header.data() + 4 * i, words[i]);
        }
        file.Write(header.data(), header.size());
        // A bank's chunk size sits in a second block behind the padding, not in the first header
        // as for a program. LoadFxChunkFile reads the parts in this same order.
        if (!program)
        {
            const uint8_t padding[kBankPadding] = {};
            file.Write(padding, sizeof(padding));
            file.Write(second.data(), second.size());
        }
        file.Write(chunk, size_t(size));
        file.Close();
        return true;
    }
    catch (const CException&)
    {
        // Abort closes the file without throwing, whereas Close could raise a second exception
        // inside this handler.
        file.Abort();
        AfxMessageBox(L"Couldn't write file: " + file.GetFilePath(), MB_ICONEXCLAMATION);
        return false;
    }
}

bool CUG_with_patches::LoadFxChunkFile(bool program, const std::wstring& path)
{
    CFile file;
    if (OpenFxFile(file, program ? L"fxp" : L"fxb", true, path))
    {
        return false;
    }
    try
    {
        FxBlock header{};
        if (!ReadExactly(file, header.data(), header.size()))
        {
            ShowDamaged(L"short header", file);
            return false;
        }
        int32_t words[kHeaderWords];
        for (size_t i = 0; i < kHeaderWords; ++i)
        {
            words[i] = ReadBigEndian(header.data() + 4 * i);
        }
        // A parameter-form or the other kind's file would be read as a chunk of the wrong size.
        if (words[0] != kChunkMagic || words[2] != (program ? kProgramChunkMagic : kBankChunkMagic))
        {
            ShowDamaged(program ? L"not a program chunk file" : L"not a bank chunk file", file);
            return false;
        }
        const int32_t fxId = words[4];
        if (!AcceptsFxId(fxId))
        {
            AfxMessageBox(L"This file not compatible - " + FourCCToWString(fxId));
            return false;
        }
        int32_t size = 0;
        std::wstring name;
        if (program)
        {
            // The extra zero byte ends the string even when the name fills all 28 bytes of its
            // field.
            char text[kNameSize + 1] = {};
            std::memcpy(text, header.data() + kNameOffset, kNameSize);
            name = AnsiToWString(text);
            size = ReadBigEndian(header.data() + kChunkSizeOffset);
        }
        else
        {
            uint8_t padding[kBankPadding];
            FxBlock second{};
            if (!ReadExactly(file, padding, sizeof(padding)) ||
                !ReadExactly(file, second.data(), second.size()))
            {
                ShowDamaged(L"short bank header", file);
                return false;
            }
            size = ReadBigEndian(second.data() + kChunkSizeOffset);
        }
        // The size is checked against what the file still holds before memory is allocated for it:
        // a claimed 1000 bytes with 600 left is refused.
        const uint64_t remaining = file.GetLength() - file.GetPosition();
        if (size <= 0 || uint64_t(size) > remaining)
        {
            ShowDamaged(L"chunk size " + std::to_wstring(size) + L" of " + std::to_wstring(remaining) +
                            L" bytes",
                        file);
            return false;
        }
        std::vector<uint8_t> chunk(static_cast<size_t>(size));
        if (!ReadExactly(file, chunk.data(), chunk.size()))
        {
            ShowDamaged(L"short chunk", file);
            return false;
        }
        file.Close();

        // The whole bank as it was, so that a chunk the module refuses leaves nothing half applied.
        const uint8_t* before = nullptr;
        const int32_t beforeSize = GetChunk(&before, false);
        std::vector<uint8_t> saved;
        // Copied at once, because the pointer refers to the module's memory, which SetChunk below
        // may overwrite or release.
        if (before != nullptr && beforeSize > 0)
        {
            saved.assign(before, before + beforeSize);
        }
        bool applied = false;
        try
        {
            if (program)
            {
                SetProgramName(name);
            }
            applied = SetChunk(chunk.data(), size, program) != 0;
        }
        catch (const std::exception&)
        {
            applied = false;
        }
        if (!applied)
        {
            // The whole bank goes back even if only a program was being loaded, as the copy was
            // taken as a bank. A module that supplied no bank chunk has nothing to return to and
            // is left as it is.
            if (!saved.empty())
            {
                SetChunk(saved.data(), int32_t(saved.size()), false);
            }
            ShowDamaged(L"its contents were refused", file);
            return false;
        }
        return true;
    }
    catch (const CException&)
    {
        file.Abort();
        ShowDamaged(L"read error", file);
        return false;
    }
}
