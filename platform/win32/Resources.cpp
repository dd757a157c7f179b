/*
 * Appends a table of resources to a copy of a shared library and finds single resources in such a
 * file again. Reading works back from the end: the trailer locates the directory, the directory
 * locates the data, and ReadDirectory checks both before a caller sees them.
 * WriteLibraryWithResources uses the same reader to find where the bare image ends, so writing
 * again replaces a table instead of stacking a second one. The scrambling works on plain buffers
 * and is applied by neither the reader nor the writer; it is left to the caller.
 */
#include "platform/win32/Resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
constexpr char kMagic[8] = {'K', 'V', 'R', 'S', 'R', 'C', '0', '1'};
constexpr size_t kTrailerSize = 40;
constexpr size_t kEntrySize = 40;
constexpr size_t kTypeSize = 16;
// A plug-in carries a handful of resources; a larger count can only come from a damaged trailer.
constexpr uint32_t kMaxEntries = 4096;

struct FileCloser
{
    void operator()(FILE* f) const
    {
        if (f)
        {
            fclose(f);
        }
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string NativePath(std::string path)
{
    // A backslash is legal in a Linux file name, but here it counts as a separator.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

FilePtr Open(const std::string& path, const char* mode)
{
    return FilePtr(fopen(NativePath(path).c_str(), mode));
}

uint64_t GetU64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
    {
        // Built by shifts from the highest byte down, so neither the alignment of p nor the host's
        // byte order matters.
        v = (v << 8) | p[i];
    }
    return v;
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
    {
        p[i] = uint8_t(v >> (8 * i));
    }
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = uint8_t(v >> (8 * i));
    }
}

bool FileSize(FILE* f, uint64_t& size)
{
    if (fseeko(f, 0, SEEK_END) != 0)
    {
        return false;
    }
    const off_t end = ftello(f);
    if (end < 0)
    {
        return false;
    }
    size = uint64_t(end);
    return true;
}

bool ReadAt(FILE* f, uint64_t offset, uint8_t* out, size_t count)
{
    if (fseeko(f, off_t(offset), SEEK_SET) != 0)
    {
        return false;
    }
    // The data pointer of an empty vector may be null, so a read of nothing never reaches fread.
    return count == 0 || fread(out, 1, count, f) == count;
}

std::optional<ResourceTableInfo> ReadDirectory(FILE* f, uint64_t fileSize)
{
    // Without this the unsigned subtraction below would wrap for a short file.
    if (fileSize < kTrailerSize)
    {
        return std::nullopt;
    }
    uint8_t trailer[kTrailerSize];
    if (!ReadAt(f, fileSize - kTrailerSize, trailer, kTrailerSize) || memcmp(trailer, kMagic, 8) != 0)
    {
        return std::nullopt;
    }
    ResourceTableInfo info;
    info.tableStart = GetU64(trailer + 8);
    const uint64_t directoryOffset = GetU64(trailer + 16);
    const uint32_t count = GetU32(trailer + 24);
    const uint64_t storedSize = GetU64(trailer + 32);
    // The directory must fill the gap up to the trailer exactly. With an image of 1000 bytes and
    // one resource of 10, the directory starts at 1010 and ends at 1050, the file size is 1090,
    // and 1050 - 1010 equals 1 * 40.
    const uint64_t directoryEnd = fileSize - kTrailerSize;
    // Every bound is checked before it is used: a table copied from another file or cut short must not
    // make the reader seek or allocate outside the file.
    if (storedSize != fileSize || count > kMaxEntries || info.tableStart > directoryOffset ||
        directoryOffset > directoryEnd || directoryEnd - directoryOffset != uint64_t(count) * kEntrySize)
    {
        return std::nullopt;
    }
    std::vector<uint8_t> directory(size_t(count) * kEntrySize);
    if (!ReadAt(f, directoryOffset, directory.data(), directory.size()))
    {
        return std::nullopt;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* e = directory.data() + size_t(i) * kEntrySize;
        ResourceDirectoryEntry entry;
        // The bounded length keeps the read inside the field even when a damaged entry has no zero
        // in its 16 bytes.
        entry.type.assign(reinterpret_cast<const char*>(e),
                          strnlen(reinterpret_cast<const char*>(e), kTypeSize));
        entry.id = int32_t(GetU32(e + 16));
        entry.offset = GetU64(e + 24);
        entry.size = GetU64(e + 32);
        // The size is compared with the room left, not added to the offset, because that sum could
        // wrap for a damaged entry. The offset test before it keeps the subtraction from going
        // below zero.
        if (entry.offset < info.tableStart || entry.offset > directoryOffset ||
            entry.size > directoryOffset - entry.offset)
        {
            return std::nullopt;
        }
        info.entries.push_back(std::move(entry));
    }
    return info;
}

void SetError(std::string* error, std::string text)
{
    if (error)
    {
        *error = std::move(text);
    }
}

uint32_t NextKey(uint32_t& state)
{
    // A state of zero would stay zero, so the seed must be non-zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

constexpr uint32_t kScrambleSeed = 0x4B563121;

uint8_t RotateLeft(uint8_t v, unsigned n)
{
    // The shift is done in int and the cast drops what passes bit 7: 0x81 rotated by 1 gives 0x102
    // | 0x01, cut to 0x03.
    return uint8_t((v << n) | (v >> (8 - n)));
}

uint8_t RotateRight(uint8_t v, unsigned n)
{
    return uint8_t((v >> n) | (v << (8 - n)));
}
} // namespace

std::optional<ResourceTableInfo> ReadResourceDirectory(const std::string& path)
{
    FilePtr f = Open(path, "rb");
    uint64_t size = 0;
    if (!f || !FileSize(f.get(), size))
    {
        return std::nullopt;
    }
    return ReadDirectory(f.get(), size);
}

bool LoadResourceFromFile(const std::string& path, const std::string& type, int32_t id,
                          std::vector<uint8_t>& out)
{
    FilePtr f = Open(path, "rb");
    uint64_t size = 0;
    if (!f || !FileSize(f.get(), size))
    {
        return false;
    }
    const std::optional<ResourceTableInfo> info = ReadDirectory(f.get(), size);
    if (!info)
    {
        return false;
    }
    for (const ResourceDirectoryEntry& entry : info->entries)
    {
        // The first match wins; the writer does not refuse duplicates, so a later entry with the
        // same type and id is not reached.
        if (entry.id == id && entry.type == type)
        {
            // Read into a buffer of its own first, so that out keeps its old contents when the
            // read fails.
            std::vector<uint8_t> bytes(static_cast<size_t>(entry.size));
            if (!ReadAt(f.get(), entry.offset, bytes.data(), bytes.size()))
            {
                return false;
            }
            out = std::move(bytes);
            return true;
        }
    }
    return false;
}

bool WriteLibraryWithResources(const std::string& source, const std::string& destination,
                               const std::vector<ResourceEntry>& entries, std::string* error)
{
    if (entries.size() > kMaxEntries)
    {
        SetError(error, "too many resources");
        return false;
    }
    for (const ResourceEntry& entry : entries)
    {
        // At most 15 characters leave at least one zero in the 16-byte field.
        if (entry.type.empty() || entry.type.size() >= kTypeSize)
        {
            SetError(error, "resource type must have 1 to 15 characters: '" + entry.type + "'");
            return false;
        }
    }
    FilePtr in = Open(source, "rb");
    uint64_t sourceSize = 0;
    if (!in || !FileSize(in.get(), sourceSize))
    {
        SetError(error, "cannot read " + source);
        return false;
    }
    uint64_t imageSize = sourceSize;
    if (const std::optional<ResourceTableInfo> existing = ReadDirectory(in.get(), sourceSize))
    {
        imageSize = existing->tableStart;
    }
    std::vector<uint8_t> image(static_cast<size_t>(imageSize));
    if (!ReadAt(in.get(), 0, image.data(), image.size()))
    {
        SetError(error, "cannot read " + source);
        return false;
    }
    // The image is in memory by now, so destination may name the same file as source: opening it
    // for writing empties it.
    in.reset();

    // The zero fill supplies the padding after the type and the reserved field, neither of which
    // is written below.
    std::vector<uint8_t> directory(entries.size() * kEntrySize, 0);
    // Data follows the image without gaps: after an image of 1000 bytes, resources of 10 and 20
    // bytes get offsets 1000 and 1010, and the directory starts at 1030.
    uint64_t offset = imageSize;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        uint8_t* e = directory.data() + i * kEntrySize;
        memcpy(e, entries[i].type.data(), entries[i].type.size());
        PutU32(e + 16, uint32_t(entries[i].id));
        PutU64(e + 24, offset);
        PutU64(e + 32, entries[i].data.size());
        offset += entries[i].data.size();
    }
    const uint64_t directoryOffset = offset;
    uint8_t trailer[kTrailerSize] = {};
    memcpy(trailer, kMagic, 8);
    PutU64(trailer + 8, imageSize);
    PutU64(trailer + 16, directoryOffset);
    PutU32(trailer + 24, uint32_t(entries.size()));
    PutU64(trailer + 32, directoryOffset + directory.size() + kTrailerSize);

    FilePtr out = Open(destination, "wb");
    if (!out)
    {
        SetError(error, "cannot create " + destination);
        return false;
    }
    auto put = [&out](const std::vector<uint8_t>& bytes)
    { return bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size(); };
    // The order of the writes must match the offsets computed above; after one failure the rest
    // are skipped.
    bool ok = put(image);
    for (const ResourceEntry& entry : entries)
    {
        ok = ok && put(entry.data);
    }
    ok = ok && put(directory);
    ok = ok && fwrite(trailer, 1, kTrailerSize, out.get()) == kTrailerSize;
    // Buffered bytes may reach the disk only here, so the result of closing counts too. It stands
    // left of && so that the file is closed even after a failed write, and release() keeps the
    // deleter from closing it twice.
    ok = (fclose(out.release()) == 0) && ok;
    if (!ok)
    {
        SetError(error, "cannot write " + destination);
        return false;
    }
    return true;
}

void ScrambleResourceBytes(uint8_t* data, size_t size)
{
    uint32_t state = kScrambleSeed;
    for (size_t i = 0; i < size; ++i)
    {
        const uint8_t key = uint8_t(NextKey(state));
        // The count runs from 1 to 7 and starts over: byte 0 turns by 1, byte 6 by 7, byte 7 by 1
        // again.
        data[i] = RotateLeft(uint8_t(data[i] ^ key), unsigned(i % 7) + 1);
    }
}

void UnscrambleResourceBytes(uint8_t* data, size_t size)
{
    // The key stream starts afresh with each call, so a buffer must be passed whole, from its
    // first byte, and not in pieces.
    uint32_t state = kScrambleSeed;
    for (size_t i = 0; i < size; ++i)
    {
        const uint8_t key = uint8_t(NextKey(state));
        // The steps are undone in reverse order: rotate back first, then XOR with the same key.
        data[i] = uint8_t(RotateRight(data[i], unsigned(i % 7) + 1) ^ key);
    }
}
