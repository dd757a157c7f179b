#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

// Metadata policies: the second template argument of every typed value. A policy embedded in a value
// refreshes the value's controls when its content changes; standing alone it does nothing.

// Metadata field numbers shared with the parameter-field interface.
enum MetaDataField : int32_t
{
    kFieldRangeMinimum = 5,
    kFieldRangeMaximum = 6,
    kFieldEnumList = 7,
    kFieldFileExtension = 8,
};

class MetaData_none
{
public:
    virtual ~MetaData_none() = default;
    virtual int32_t GetFieldType(int32_t field, int32_t& type) const;
    void GetField(int32_t field, void** data, int32_t* size) const;
    void SetField(int32_t field, const void* data, int32_t size);
    virtual void OnMetadataChanged() {}
};

template<class T>
class MetaData_ranged
{
public:
    MetaData_ranged() = default;
    MetaData_ranged(T maximum, T minimum) : m_maximum(maximum), m_minimum(minimum) {}
    virtual ~MetaData_ranged() = default;
    virtual void OnMetadataChanged() {}
    virtual int32_t GetFieldType(int32_t, int32_t& type) const
    {
        type = std::is_floating_point_v<T> ? 6 : 8;
        return 0;
    }
    T GetMaximum() const { return m_maximum; }
    T GetMinimum() const { return m_minimum; }
    void SetRange(T maximum, T minimum)
    {
        m_maximum = maximum;
        m_minimum = minimum;
        OnMetadataChanged();
    }

private:
    T m_maximum = T(10);
    T m_minimum = T(0);
};

class MetaData_enum
{
public:
    MetaData_enum() = default;
    explicit MetaData_enum(std::wstring list) : m_list(std::move(list)) {}
    virtual ~MetaData_enum() = default;
    virtual std::wstring GetText() const { return m_list; }
    virtual std::wstring GetEnumList() const;
    // 0 when the text is unchanged (nothing refreshed), 1 when it was replaced.
    virtual int32_t SetEnumList(const std::wstring& text);
    virtual void OnMetadataChanged() {}
    virtual int32_t GetFieldType(int32_t field, int32_t& type) const;

    // Replaces the list and runs the change hook even when the text is unchanged.
    void AssignEnumList(const std::wstring& text)
    {
        m_list = text;
        OnMetadataChanged();
    }
    void SetEnumListText(const wchar_t* text) { SetEnumList(text ? std::wstring(text) : std::wstring()); }
    // Field 7: a new[] copy of the list's UTF-16 code units, no terminator; the caller delete[]s it.
    void GetField(int32_t field, void** data, int32_t* size) const;
    void SetField(int32_t field, const void* data, int32_t size);

    // The value of the entry at position int(count * x), held to the list; 0 for an empty list.
    bool NormalizedToValue(float normalized, int32_t& value) const;
    // The value's position / (count - 1); 0 with fewer than two entries or a value not listed.
    float ValueToNormalized(int32_t value) const;
    // The first entry's value; 0 for an empty list.
    int32_t MinValue() const;
    // A range list's upper end, else the last entry's value; 0 for an empty list.
    int32_t MaxValue() const;

private:
    std::wstring m_list;
};

class MetaData_filename
{
public:
    MetaData_filename() = default;
    explicit MetaData_filename(std::wstring extension) : m_extension(std::move(extension)) {}
    virtual ~MetaData_filename() = default;
    virtual std::wstring GetExtension() const;
    virtual void OnMetadataChanged() {}
    virtual int32_t GetFieldType(int32_t, int32_t& type) const
    {
        type = 1;
        return 0;
    }
    void SetExtension(const std::wstring& extension)
    {
        m_extension = extension;
        OnMetadataChanged();
    }
    // Field 8, as MetaData_enum's field 7.
    void GetField(int32_t field, void** data, int32_t* size) const;
    // Field 8 replaces the extension and refreshes even when the text is unchanged.
    void SetField(int32_t field, const void* data, int32_t size);

private:
    std::wstring m_extension;
};
