/*
 * Moves one framed message at a time through a byte queue. The output side puts header words and
 * payload into the queue as they are written, and Send commits them together; the input side
 * counts the given payload length down, so every read takes its bytes from that budget. Both
 * supply the raw Write or Read on which the base streams build their typed calls.
 */
#include "engine/queues/my_msg_que_output_stream.h"

#include "core/StringHelpers.h"

#include <algorithm>
#include <cstring>

namespace
{
char IdCharacter(const std::wstring& text, size_t index)
{
    return index < text.size() ? static_cast<char>(text[index]) : '\0';
}
} // namespace

my_msg_que_output_stream::my_msg_que_output_stream(InterThreadQueBase& queue) : queue_(queue) {}

my_msg_que_output_stream::my_msg_que_output_stream(InterThreadQueBase& queue, int32_t handle, int32_t id)
    : queue_(queue)
{
    WriteInt32(handle);
    WriteInt32(id);
}

my_msg_que_output_stream::my_msg_que_output_stream(InterThreadQueBase& queue, int32_t handle,
                                                   const std::wstring& idText)
    : my_msg_que_output_stream(queue, handle,
                               MakeFourCC(IdCharacter(idText, 0), IdCharacter(idText, 1),
                                          IdCharacter(idText, 2), IdCharacter(idText, 3)))
{
}

void my_msg_que_output_stream::Write(const void* data, int32_t count)
{
    if (count <= 0)
    {
        return;
    }
    queue_.Write(count, data);
    written_ += count;
}

void my_msg_que_output_stream::Send()
{
    queue_.Commit();
}

my_msg_que_input_stream::my_msg_que_input_stream(InterThreadQueBase& queue, int32_t length)
    : queue_(queue), length_(std::max(length, 0)), remaining_(length_)
{
}

void my_msg_que_input_stream::Read(void* data, int32_t count)
{
    if (count <= 0)
    {
        return;
    }
    // With 3 bytes remaining and 4 asked for, n is 3: three bytes come from the queue and the
    // fourth is zeroed.
    const int32_t n = std::min(count, remaining_);
    queue_.Read(n, data);
    remaining_ -= n;
    if (n < count)
    {
        overrun_ = true;
        std::memset(static_cast<uint8_t*>(data) + n, 0, static_cast<size_t>(count - n));
    }
}

void my_msg_que_input_stream::SkipRest()
{
    uint8_t scratch[256];
    // Goes in pieces of at most 256 bytes: 600 left are read as 256, 256 and 88.
    while (remaining_ > 0)
    {
        const int32_t n = std::min<int32_t>(remaining_, sizeof(scratch));
        queue_.Read(n, scratch);
        remaining_ -= n;
    }
}
