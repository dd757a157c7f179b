#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class ug_base;

// Sends a text to the module's console on the panel as a "prnt" message on the DSP-to-GUI stream: the
// handle, the id, the payload size, the count of UTF-16 units, then the units. Does nothing without a
// shell to send to.
void PrintToConsole(ug_base& module, std::u16string_view text);

// One console text of UTF-16 units in a fixed buffer, so that reports built on the audio thread never
// allocate; what does not fit is cut.
template<int32_t Capacity>
class ConsoleLine
{
public:
    static constexpr int32_t kCapacity = Capacity;

    void Clear() { length = 0; }
    void Append(char16_t unit)
    {
        if (length < kCapacity)
        {
            units[length++] = unit;
        }
    }
    void Append(std::string_view text)
    {
        for (char c : text)
        {
            Append(static_cast<char16_t>(static_cast<unsigned char>(c)));
        }
    }
    void Append(std::wstring_view text)
    {
        for (wchar_t c : text)
        {
            Append(static_cast<char16_t>(c));
        }
    }
    void AppendDecimal(int64_t value) { AppendDecimal(value, 0); }
    // Right-aligned in a field of the width, padded with spaces.
    void AppendDecimal(int64_t value, int32_t width)
    {
        char digits[24];
        const auto count =
            static_cast<int32_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
        for (int32_t k = count; k < width; ++k)
        {
            Append(u' ');
        }
        Append(std::string_view(digits, static_cast<size_t>(count)));
    }
    // "label" followed by the values separated by commas and a closing bracket: "Note On  (60,100)".
    void AppendBracketed(std::string_view label, std::initializer_list<int64_t> values)
    {
        Append(label);
        bool first = true;
        for (int64_t v : values)
        {
            if (!first)
            {
                Append(u',');
            }
            first = false;
            AppendDecimal(v);
        }
        Append(u')');
    }
    // Lower case, no leading zeros, no prefix.
    void AppendHex(uint32_t value)
    {
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
        Append(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    // As a default text stream writes a number: up to six significant digits, no trailing zeros.
    void AppendGeneral(double value)
    {
        char digits[32];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6).ptr;
        Append(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    // Six decimals, however large the value.
    void AppendFixed(double value)
    {
        char digits[400];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6).ptr;
        Append(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    // What is pushed past the capacity is cut.
    void Insert(int32_t position, std::string_view text)
    {
        const auto count = static_cast<int32_t>(text.size());
        position = std::clamp(position, 0, length);
        const int32_t newLength = std::min(kCapacity, length + count);
        for (int32_t k = newLength - 1; k >= position + count; --k)
        {
            units[k] = units[k - count];
        }
        for (int32_t k = 0; k < count && position + k < newLength; ++k)
        {
            units[position + k] =
                static_cast<char16_t>(static_cast<unsigned char>(text[static_cast<size_t>(k)]));
        }
        length = newLength;
    }

    int32_t Length() const { return length; }
    std::u16string_view View() const { return {units, static_cast<size_t>(length)}; }
    std::u16string ToString() const { return std::u16string(View()); }

private:
    char16_t units[kCapacity] = {};
    int32_t length = 0;
};
