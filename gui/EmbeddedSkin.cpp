/*
 * Turns a list of skin files into one byte bundle and back, and gathers such a list from a folder.
 * ReadSkinFolder yields the files, PackSkinFiles writes them one after another, and
 * UnpackSkinFiles walks the bundle with a single offset that moves on only after a bounds check.
 * Writer and reader must agree on the field order and on the integer form that PutU32 and GetU32
 * share.
 */
#include "gui/EmbeddedSkin.h"

#include "gui/Skins.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"

#include <algorithm>

namespace
{
constexpr uint8_t kMagic[4] = {'K', 'V', 'S', 'K'};
// A skin is a few images; anything bigger is not one.
constexpr size_t kMaxFileBytes = size_t(64) << 20;
constexpr uint32_t kMaxFiles = 4096;

// Lowest byte first whatever the machine: 300 becomes 2C 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

bool GetU32(const std::vector<uint8_t>& in, size_t& at, uint32_t& v)
{
    // The subtraction is unsigned, so at must not exceed the size; on failure at and v stay as
    // they were.
    if (in.size() - at < 4)
        return false;
    v = uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 |
        uint32_t(in[at + 3]) << 24;
    at += 4;
    return true;
}
} // namespace

std::vector<uint8_t> PackSkinFiles(const std::vector<SkinFile>& files)
{
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    PutU32(out, static_cast<uint32_t>(files.size()));
    for (const SkinFile& file : files)
    {
        const std::string name = WStringToUtf8(file.name);
        PutU32(out, static_cast<uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        PutU32(out, static_cast<uint32_t>(file.bytes.size()));
        out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    }
    return out;
}

bool UnpackSkinFiles(const std::vector<uint8_t>& bundle, std::vector<SkinFile>& out)
{
    out.clear();
    // Filled apart from out, so a bundle that fails halfway leaves out empty rather than partly
    // filled.
    std::vector<SkinFile> files;
    if (bundle.size() < 8 || !std::equal(std::begin(kMagic), std::end(kMagic), bundle.begin()))
        return false;
    size_t at = 4;
    uint32_t count = 0;
    if (!GetU32(bundle, at, count) || count > kMaxFiles)
        return false;
    std::vector<std::wstring> seen;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t nameSize = 0;
        // Compared with the bytes left rather than as at + nameSize, a sum that could wrap where
        // size_t has 32 bits.
        if (!GetU32(bundle, at, nameSize) || bundle.size() - at < nameSize)
            return false;
        SkinFile file;
        file.name = Utf8ToWString(std::string(bundle.begin() + at, bundle.begin() + at + nameSize));
        at += nameSize;
        uint32_t size = 0;
        if (!IsSingleSkinName(file.name) || !GetU32(bundle, at, size) || bundle.size() - at < size)
            return false;
        const std::wstring key = ToLower(file.name);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return false;
        seen.push_back(key);
        file.bytes.assign(bundle.begin() + at, bundle.begin() + at + size);
        at += size;
        files.push_back(std::move(file));
    }
    if (at != bundle.size())
        return false;
    out = std::move(files);
    return true;
}

bool ReadSkinFolder(const std::wstring& folder, std::vector<SkinFile>& files)
{
    files.clear();
    std::wstring root = folder;
    // An empty folder name stays empty; adding the slash would turn it into the root.
    if (!root.empty() && root.back() != L'/')
        root += L'/';
    bool hasGlobalTxt = false;
    for (const FolderEntry& entry : ListFolder(root))
    {
        if (entry.isFolder || !IsSingleSkinName(entry.name))
            continue;
        SkinFile file{entry.name, {}};
        if (!ReadFileBytes(root + entry.name, kMaxFileBytes, file.bytes))
            return false;
        hasGlobalTxt = hasGlobalTxt || ToLower(entry.name) == L"global.txt";
        files.push_back(std::move(file));
    }
    // Makes the order independent of how the folder is listed, so the same files pack to the same
    // bytes.
    std::sort(files.begin(), files.end(),
              [](const SkinFile& a, const SkinFile& b) { return a.name < b.name; });
    return hasGlobalTxt;
}
