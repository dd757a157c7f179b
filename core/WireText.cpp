#include "core/WireText.h"

#include "platform/win32/MessageBox.h"

#include <cstring>

bool AssignUtf16WithinCapacity(std::wstring& text, const char16_t* units, size_t count)
{
    text.clear();
    if (units == nullptr)
    {
        return count == 0;
    }
    const size_t room = text.capacity();
    for (size_t i = 0; i < count; ++i)
    {
        if (text.size() == room)
        {
            return false;
        }
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
        {
            text.push_back(static_cast<wchar_t>(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                                (units[i + 1] - 0xDC00)));
            ++i;
        }
        else
        {
            text.push_back(static_cast<wchar_t>(unit));
        }
    }
    return true;
}

bool CutWireText(const void* bytes, int32_t size, std::vector<uint8_t>& cut)
{
    if (bytes == nullptr || size <= 0)
    {
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    const size_t units = static_cast<size_t>(size) / 2;
    size_t characters = 0;
    size_t keep = 0; // units of the first kMaxWireTextLength characters
    while (keep < units && characters < kMaxWireTextLength)
    {
        const auto unit = static_cast<char16_t>(data[2 * keep] | data[2 * keep + 1] << 8);
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && keep + 1 < units;
        keep += pair ? 2 : 1;
        ++characters;
    }
    if (keep >= units)
    {
        return false;
    }
    size_t total = characters;
    for (size_t i = keep; i < units; ++i)
    {
        const auto unit = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
        total += unit < 0xDC00 || unit > 0xDFFF || i == keep;
    }
    cut.assign(data, data + 2 * keep);
    AfxMessageBox(L"A text of " + std::to_wstring(total) + L" characters is longer than the " +
                      std::to_wstring(kMaxWireTextLength) + L" a text can carry: only its first " +
                      std::to_wstring(kMaxWireTextLength) + L" are kept.",
                  MB_ICONEXCLAMATION);
    return true;
}
