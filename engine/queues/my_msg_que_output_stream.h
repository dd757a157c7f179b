#pragma once

#include "engine/queues/InterThreadQueBase.h"
#include "engine/queues/my_output_stream.h"

#include <cstdint>
#include <string>

// Writes one message into a queue and publishes it whole with Send: the reader never sees a part
// of it.
class my_msg_que_output_stream : public my_output_stream
{
public:
    // No header: the writer writes handle, id and length itself (a pending sender).
    explicit my_msg_que_output_stream(InterThreadQueBase& queue);
    // Writes the handle and the id; the length and the payload follow.
    my_msg_que_output_stream(InterThreadQueBase& queue, int32_t handle, int32_t id);
    // The id from its first four characters; a shorter id takes zero bytes ("ppc" is 0x70706300).
    my_msg_que_output_stream(InterThreadQueBase& queue, int32_t handle, const std::wstring& idText);

    void Write(const void* data, int32_t count) override;
    void Send() override;

    // Bytes written through this stream so far, header words included.
    int64_t BytesWritten() const { return written_; }

private:
    InterThreadQueBase& queue_;
    int64_t written_ = 0;
};

// Reads the payload of one message. It never reads past the payload: a receiver that asks for
// more gets zero bytes for the rest, and whatever it leaves unread is skipped by SkipRest, so the
// next header is always read where it starts.
class my_msg_que_input_stream : public my_input_stream
{
public:
    my_msg_que_input_stream(InterThreadQueBase& queue, int32_t length);

    void Read(void* data, int32_t count) override;
    int32_t Remaining() const override { return remaining_; }
    int32_t Length() const { return length_; }
    // The receiver asked for more bytes than the payload had.
    bool Overrun() const { return overrun_; }
    void SkipRest();

private:
    InterThreadQueBase& queue_;
    const int32_t length_;
    int32_t remaining_;
    bool overrun_ = false;
};
