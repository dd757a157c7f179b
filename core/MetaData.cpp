/*
 * Implements the metadata policies that attach an enum list or a file extension to a value and
 * expose it as a numbered field of raw UTF-16 bytes. Text enters through SetField or a setter, is
 * stored whole, and then the change hook runs. The text getters cut it at the first NUL, while
 * GetField converts the stored text uncut. The enum conversions work on the cut list.
 */
#include "core/MetaData.h"

#include "core/EnumList.h"
#include "core/StringHelpers.h"

#include <cstring>

namespace
{
// The size is in bytes and leaves out the one spare byte allocated: two code units give size 4 in
// a 5-byte array. Empty text still yields an array to delete[], unlike an unknown field, which
// yields null.
void CopyOut(const std::wstring& text, void** data, int32_t* size)
{
    const std::u16string units = WStringToUtf16(text);
    *size = int32_t(units.size() * 2);
    auto* copy = new uint8_t[units.size() * 2 + 1];
    if (!units.empty())
    {
        memcpy(copy, units.data(), units.size() * 2);
    }
    *data = copy;
}

std::wstring TextFromBytes(const void* data, int32_t size)
{
    if (size <= 0 || data == nullptr)
    {
        return {};
    }
    // Halving drops an odd last byte, so 5 bytes give 2 code units. Copying bytewise puts no
    // alignment demand on the source.
    std::u16string units(size_t(size) / 2, u'\0');
    memcpy(units.data(), data, units.size() * 2);
    return Utf16ToWString(units.data(), units.size());
}

std::wstring UpToNul(const std::wstring& text)
{
    const size_t nul = text.find(L'\0');
    return nul == std::wstring::npos ? text : text.substr(0, nul);
}
} // namespace

int32_t MetaData_none::GetFieldType(int32_t, int32_t& type) const
{
    type = 0;
    return -1;
}

void MetaData_none::GetField(int32_t, void** data, int32_t* size) const
{
    *data = nullptr;
    *size = 0;
}

void MetaData_none::SetField(int32_t, const void*, int32_t) {}

std::wstring MetaData_enum::GetEnumList() const
{
    return UpToNul(m_list);
}

int32_t MetaData_enum::SetEnumList(const std::wstring& text)
{
    // The comparison uses the uncut text, so a difference after a NUL also counts as a change.
    if (text == m_list)
    {
        return 0;
    }
    // Stored before the hook runs, so that the hook sees the new list.
    m_list = text;
    OnMetadataChanged();
    return 1;
}

int32_t MetaData_enum::GetFieldType(int32_t field, int32_t& type) const
{
    if (field != kFieldEnumList)
    {
        return -1;
    }
    type = 1;
    return 0;
}

void MetaData_enum::GetField(int32_t field, void** data, int32_t* size) const
{
    if (field != kFieldEnumList)
    {
        *data = nullptr;
        *size = 0;
        return;
    }
    CopyOut(m_list, data, size);
}

void MetaData_enum::SetField(int32_t field, const void* data, int32_t size)
{
    if (field == kFieldEnumList)
    {
        // Goes through the virtual setter, so unchanged text triggers no refresh here, unlike the
        // filename policy's SetField.
        SetEnumList(TextFromBytes(data, size));
    }
}

bool MetaData_enum::NormalizedToValue(float normalized, int32_t& value) const
{
    // GetEnumList is virtual, so an override also redirects this and the three conversions below.
    // The result is true even for an empty list.
    value = NormalizedToEnumValue(GetEnumList(), normalized);
    return true;
}

float MetaData_enum::ValueToNormalized(int32_t value) const
{
    return float(EnumValueToNormalized(GetEnumList(), value));
}

int32_t MetaData_enum::MinValue() const
{
    return EnumListFirstValue(GetEnumList());
}

int32_t MetaData_enum::MaxValue() const
{
    return EnumListLastValue(GetEnumList());
}

std::wstring MetaData_filename::GetExtension() const
{
    return UpToNul(m_extension);
}

void MetaData_filename::GetField(int32_t field, void** data, int32_t* size) const
{
    if (field != kFieldFileExtension)
    {
        *data = nullptr;
        *size = 0;
        return;
    }
    CopyOut(m_extension, data, size);
}

void MetaData_filename::SetField(int32_t field, const void* data, int32_t size)
{
    if (field == kFieldFileExtension)
    {
        m_extension = TextFromBytes(data, size);
        OnMetadataChanged();
    }
}
