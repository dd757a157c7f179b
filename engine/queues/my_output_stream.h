#pragma once

#include <cstdint>
#include <string>

class MpBlob;

// The byte streams that queue messages are written to and read from. Every integer is
// little-endian; a text is an int32 count of UTF-16 code units and then the units, without a
// terminator; a blob is its int32 size and then its bytes.
class my_output_stream
{
public:
    virtual ~my_output_stream() = default;
    virtual void Write(const void* data, int32_t count) = 0;
    // Makes the message visible to the reader; a stream that publishes every write does nothing.
    virtual void Send() {}

    void WriteInt32(int32_t value);
    void WriteFloat(float value);
    void WriteByte(uint8_t value);
    void WriteWString(const std::wstring& text);
    void WriteBlob(const MpBlob& blob);
};

class my_input_stream
{
public:
    virtual ~my_input_stream() = default;
    virtual void Read(void* data, int32_t count) = 0;
    // Bytes left in the message, or -1 when the stream cannot tell.
    virtual int32_t Remaining() const { return -1; }

    int32_t ReadInt32();
    float ReadFloat();
    uint8_t ReadByte();
    // A count larger than what is left is cut to what is left, so a damaged count never reads into
    // the next message; a negative count reads nothing.
    std::wstring ReadWString();
    void ReadBlob(MpBlob& blob);
};

// Byte count of a text in the stream: the int32 count and two bytes per UTF-16 code unit.
int32_t WStringStreamSize(const std::wstring& text);
