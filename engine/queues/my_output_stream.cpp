/*
 * Turns numbers, texts and blobs into a fixed byte layout and back, on top of the Write and Read
 * that a concrete stream supplies. Nothing in the bytes tells a field's type, so the reading side
 * must ask for the same fields in the order in which they were written. Where the stream knows how
 * much is left, a length read from it is cut to that before memory is sized by it.
 */
#include "engine/queues/my_output_stream.h"

#include "core/MpBlob.h"
#include "core/StringHelpers.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <vector>

void my_output_stream::WriteInt32(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    // Shifting fixes the order whatever the machine's own is: 0x01020304 goes out as 04 03 02 01.
    const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    Write(bytes, 4);
}

void my_output_stream::WriteFloat(float value)
{
    WriteInt32(std::bit_cast<int32_t>(value));
}

void my_output_stream::WriteByte(uint8_t value)
{
    Write(&value, 1);
}

void my_output_stream::WriteWString(const std::wstring& text)
{
    const std::u16string units = WStringToUtf16(text);
    // Counts UTF-16 units, so a character that needs a surrogate pair counts as two.
    const auto count = static_cast<int32_t>(units.size());
    WriteInt32(count);
    if (count == 0)
    {
        return;
    }
    std::vector<uint8_t> bytes(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i)
    {
        bytes[2 * i] = static_cast<uint8_t>(units[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void my_output_stream::WriteBlob(const MpBlob& blob)
{
    WriteInt32(blob.GetSize());
    if (blob.GetSize() > 0)
    {
        Write(blob.GetData(), blob.GetSize());
    }
}

int32_t my_input_stream::ReadInt32()
{
    uint8_t bytes[4];
    Read(bytes, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 |
                                static_cast<uint32_t>(bytes[3]) << 24);
}

float my_input_stream::ReadFloat()
{
    return std::bit_cast<float>(ReadInt32());
}

uint8_t my_input_stream::ReadByte()
{
    uint8_t value = 0;
    Read(&value, 1);
    return value;
}

std::wstring my_input_stream::ReadWString()
{
    int32_t count = ReadInt32();
    if (count <= 0)
    {
        return {};
    }
    // With 7 bytes left and a count of 10, the count becomes 3, so no unit is read in half.
    const int32_t left = Remaining();
    // The byte count must stay an int32 even when the stream cannot tell how much is left.
    count = std::min(count, left >= 0 ? left / 2 : INT32_MAX / 2);
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2);
    Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::u16string units(static_cast<size_t>(count), u'\0');
    for (size_t i = 0; i < units.size(); ++i)
    {
        units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return Utf16ToWString(units);
}

void my_input_stream::ReadBlob(MpBlob& blob)
{
    int32_t size = ReadInt32();
    const int32_t left = Remaining();
    if (left >= 0)
    {
        size = std::min(size, left);
    }
    if (size <= 0)
    {
        blob.SetValueRaw(0, nullptr);
        return;
    }
    // Sized without source bytes first, then filled in place by Read.
    blob.SetValueRaw(size, nullptr);
    Read(blob.GetData(), size);
}

int32_t WStringStreamSize(const std::wstring& text)
{
    // Three plain letters take 4 + 2 * 3 = 10 bytes, which must match what WriteWString writes.
    return 4 + 2 * static_cast<int32_t>(WStringToUtf16(text).size());
}
