#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Resources of a plug-in file. Windows keeps them in a section of the DLL; here they are a table appended
// to the shared library, which the ELF loader ignores because it lies past every segment:
//
//   [library image][resource 0 bytes][resource 1 bytes]...[directory][trailer]
//
// directory entry (40 bytes): char type[16] (zero padded), int32 id, uint32 reserved, uint64 offset,
//                             uint64 size; offsets count from the start of the file
// trailer (40 bytes):         char magic[8] "KVRSRC01", uint64 table start (where the library image ends),
//                             uint64 directory offset, uint32 entry count, uint32 reserved, uint64 file size
// Integers are little-endian. The trailer is the last 40 bytes of the file.

// The project carried by a plug-in: resource type "KV1", id 165.
inline constexpr const char* kProjectResourceType = "KV1";
inline constexpr int32_t kProjectResourceId = 165;

struct ResourceEntry
{
    std::string type;
    int32_t id = 0;
    std::vector<uint8_t> data;
};

struct ResourceDirectoryEntry
{
    std::string type;
    int32_t id = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct ResourceTableInfo
{
    uint64_t tableStart = 0; // length of the library image without the table
    std::vector<ResourceDirectoryEntry> entries;
};

// Reads the trailer and directory of a file. Empty when the file has no (or a damaged) table; never throws.
std::optional<ResourceTableInfo> ReadResourceDirectory(const std::string& path);

// Copies the bytes of one resource out of the file (Windows' FindResource + LoadResource). False when the
// file, the table or the entry is missing or damaged.
bool LoadResourceFromFile(const std::string& path, const std::string& type, int32_t id,
                          std::vector<uint8_t>& out);

// Writes `destination` as the image of `source` (any table it already carries is dropped) followed by a
// table holding `entries`. False, with `error` filled, when reading or writing fails.
bool WriteLibraryWithResources(const std::string& source, const std::string& destination,
                               const std::vector<ResourceEntry>& entries, std::string* error = nullptr);

// The stored project is scrambled so that the archive is not plain text inside the plug-in file. This is
// obfuscation, not security: each byte is XORed with a xorshift32 key stream (seed 0x4B563121) and then
// rotated left by 1 to 7 bits, the count cycling with the byte's position. Unscramble is the exact inverse.
void ScrambleResourceBytes(uint8_t* data, size_t size);
void UnscrambleResourceBytes(uint8_t* data, size_t size);
