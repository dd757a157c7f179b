#include "platform/mfc/ArchiveString.h"

#include "platform/mfc/CArchive.h"
#include "platform/win32/CodePages.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
// Long texts are read in slices so that a damaged length costs no more memory than the archive holds.
constexpr uint64_t kSliceBytes = 64 * 1024;

enum class CharSize
{
    Narrow,
    Wide,
};

uint64_t ReadLength(CArchive& ar, CharSize& size)
{
    size = CharSize::Narrow;
    uint8_t length8;
    ar >> length8;
    if (length8 < 0xFF)
    {
        return length8;
    }
    uint16_t length16;
    ar >> length16;
    if (length16 == 0xFFFE)
    {
        // UTF-16 mark: the length starts over at one byte.
        size = CharSize::Wide;
        ar >> length8;
        if (length8 < 0xFF)
        {
            return length8;
        }
        ar >> length16;
    }
    if (length16 < 0xFFFF)
    {
        return length16;
    }
    uint32_t length32;
    ar >> length32;
    if (length32 < 0xFFFFFFFF)
    {
        return length32;
    }
    uint64_t length64;
    ar >> length64;
    if ((length64 >> 32) != 0)
    {
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    return length64;
}

std::vector<uint8_t> ReadBytes(CArchive& ar, uint64_t count)
{
    std::vector<uint8_t> bytes;
    while (count > 0)
    {
        const auto slice = static_cast<size_t>(std::min(count, kSliceBytes));
        const size_t at = bytes.size();
        bytes.resize(at + slice);
        ar.Read(bytes.data() + at, slice);
        count -= slice;
    }
    return bytes;
}
} // namespace

std::wstring ReadWString(CArchive& ar)
{
    CharSize size;
    const uint64_t length = ReadLength(ar, size);
    // Every stored unit is kept, so that a NUL inside a text reaches the checks of whoever uses it (a
    // file name cut there would name another file); only NULs that end the field are dropped, as a
    // terminator some writers count.
    if (size == CharSize::Narrow)
    {
        std::vector<uint8_t> bytes = ReadBytes(ar, length);
        while (!bytes.empty() && bytes.back() == 0)
        {
            bytes.pop_back();
        }
        return AnsiToWString(std::string(bytes.begin(), bytes.end()));
    }
    const std::vector<uint8_t> bytes = ReadBytes(ar, length * 2);
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    while (!units.empty() && units.back() == 0)
    {
        units.pop_back();
    }
    return Utf16ToWString(units);
}

void WriteWString(CArchive& ar, const std::wstring& text)
{
    std::u16string units = WStringToUtf16(text);
    while (!units.empty() && units.back() == 0)
    {
        units.pop_back();
    }
    const uint64_t length = units.size();

    ar << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFE);
    if (length < 0xFF)
    {
        ar << static_cast<uint8_t>(length);
    }
    else if (length < 0xFFFE)
    {
        ar << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(length);
    }
    else if (length < 0xFFFFFFFF)
    {
        ar << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF) << static_cast<uint32_t>(length);
    }
    else
    {
        ar << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF) << static_cast<uint32_t>(0xFFFFFFFF)
           << length;
    }

    std::vector<uint8_t> bytes(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i)
    {
        bytes[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    ar.Write(bytes.data(), bytes.size());
}
