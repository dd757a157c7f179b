#pragma once

// The default skin carried inside a plug-in file, so that a bound plug-in copied alone into a folder
// still draws its controls. The skin folder's files travel as one resource ("KVSKIN", id 1):
//
//   "KVSK" uint32 count, then per file: uint32 name length, UTF-8 name, uint32 size, bytes
//
// Integers are little-endian. Names are single names (no folders); the skin lookup treats them as the
// files of the folder "default" beside the plug-in, which wins when it is there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kSkinResourceType = "KVSKIN";
inline constexpr int32_t kDefaultSkinResourceId = 1;

struct SkinFile
{
    std::wstring name;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> PackSkinFiles(const std::vector<SkinFile>& files);
// False for a damaged bundle, a name that is not a single name, or a name given twice (case ignored).
bool UnpackSkinFiles(const std::vector<uint8_t>& bundle, std::vector<SkinFile>& files);
// The plain files directly in the folder. False when the folder has no "global.txt" or a file cannot be
// read.
bool ReadSkinFolder(const std::wstring& folder, std::vector<SkinFile>& files);
