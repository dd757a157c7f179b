/*
 * Limits a UTF-16LE text to what a wire carries and warns the user when a stored one is longer.
 * Sizes come in as bytes and are compared as units of two bytes each, and the limit itself still
 * fits.
 */
#include "core/WireText.h"

#include "platform/win32/MessageBox.h"

#include <string>

namespace
{
bool IsHighHalf(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowHalf(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

char16_t UnitAt(const uint8_t* data, size_t i)
{
    // Joining single bytes, low one first, needs no alignment of the data.
    return static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
}
} // namespace

size_t WireTextBytes(const void* bytes, size_t size)
{
    if (bytes == nullptr || size / 2 <= kMaxWireTextLength)
    {
        return size;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t keep = kMaxWireTextLength;
    // The cut falls between units 4095 and 4096; if a pair straddles it, 4095 units or 8190 bytes
    // remain.
    if (IsHighHalf(UnitAt(data, keep - 1)) && IsLowHalf(UnitAt(data, keep)))
    {
        --keep; // never half a pair
    }
    return 2 * keep;
}

bool TellLongWireText(const void* bytes, int32_t size)
{
    if (bytes == nullptr || size <= 0 || static_cast<size_t>(size) / 2 <= kMaxWireTextLength)
    {
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    const size_t units = static_cast<size_t>(size) / 2;
    size_t characters = 0;
    for (size_t i = 0; i < units; ++i)
    {
        // A low half directly after a high half is not counted, so a pair is one character and a
        // stray half is one too.
        characters += !(i > 0 && IsLowHalf(UnitAt(data, i)) && IsHighHalf(UnitAt(data, i - 1)));
    }
    AfxMessageBox(L"A text of " + std::to_wstring(characters) +
                      L" characters is longer than a connection carries (" +
                      std::to_wstring(kMaxWireTextLength) +
                      L" UTF-16 units): it is kept whole, but the patch plays only its beginning.",
                  MB_ICONEXCLAMATION);
    return true;
}
