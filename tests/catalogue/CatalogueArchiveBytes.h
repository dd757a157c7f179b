#pragma once

#include "core/FileVersion.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Archive bytes assembled by hand from the archive's rules (little-endian numbers, wide texts,
// object tags), so that the readers are checked against the format rather than against a writer.
class CatalogueArchiveBytes
{
public:
    CatalogueArchiveBytes& U8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    CatalogueArchiveBytes& U16(uint16_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    CatalogueArchiveBytes& I32(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back(static_cast<uint8_t>((u >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    // Wide text of fewer than 255 UTF-16 units: FF FE FF, length byte, the units.
    CatalogueArchiveBytes& Text(const std::wstring& text)
    {
        bytes.insert(bytes.end(), {0xFF, 0xFE, 0xFF, static_cast<uint8_t>(text.size())});
        for (wchar_t ch : text)
        {
            U16(static_cast<uint16_t>(ch));
        }
        return *this;
    }
    // The tag of a new object: its class in full the first time, then by the class's map index.
    // Returns the map index the object takes (for back references).
    uint32_t NewObject(const std::string& className, uint16_t schema = 1)
    {
        auto it = classIndex.find(className);
        if (it == classIndex.end())
        {
            U16(0xFFFF).U16(schema).U16(static_cast<uint16_t>(className.size()));
            bytes.insert(bytes.end(), className.begin(), className.end());
            classIndex[className] = mapCount++;
        }
        else
        {
            U16(static_cast<uint16_t>(0x8000 | it->second));
        }
        return mapCount++;
    }
    CatalogueArchiveBytes& Null() { return U16(0); }
    CatalogueArchiveBytes& Reference(uint32_t index) { return U16(static_cast<uint16_t>(index)); }

    std::vector<uint8_t> bytes;

private:
    std::map<std::string, uint32_t> classIndex;
    uint32_t mapCount = 1; // index 0 is the null entry
};

// Runs f(archive) over the bytes, read as a project of the given file version.
template<class F>
void LoadArchive(std::vector<uint8_t> bytes, int32_t version, F f)
{
    FileVersionScope scope(version);
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    f(ar);
}
