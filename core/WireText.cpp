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
} // namespace

bool CutWireText(const void* bytes, int32_t size, std::vector<uint8_t>& cut)
{
    if (bytes == nullptr || size <= 0 || static_cast<size_t>(size) / 2 <= kMaxWireTextLength)
    {
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    const size_t units = static_cast<size_t>(size) / 2;
    const auto unitAt = [data](size_t i)
    { return static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8); };
    size_t keep = kMaxWireTextLength;
    if (IsHighHalf(unitAt(keep - 1)) && IsLowHalf(unitAt(keep)))
    {
        --keep; // never half a pair
    }
    size_t characters = 0;
    for (size_t i = 0; i < units; ++i)
    {
        characters += !(i > 0 && IsLowHalf(unitAt(i)) && IsHighHalf(unitAt(i - 1)));
    }
    cut.assign(data, data + 2 * keep);
    AfxMessageBox(L"A text of " + std::to_wstring(characters) +
                      L" characters is longer than a text can be (" + std::to_wstring(kMaxWireTextLength) +
                      L" UTF-16 units): only its beginning is kept.",
                  MB_ICONEXCLAMATION);
    return true;
}
