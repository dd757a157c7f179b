#pragma once

#include "engine/queues/InterThreadQueBase.h"
#include "engine/queues/interThreadQue.h"
#include "engine/queues/my_msg_que_output_stream.h"

#include <cstdint>
#include <vector>

namespace queue_test
{
struct Received
{
    int32_t handle = 0;
    int32_t id = 0;
    std::vector<uint8_t> payload;

    bool operator==(const Received&) const = default;
};

// Reads every payload whole, as a well-behaved receiver does.
class RecordingUser : public interThreadQueUser
{
public:
    void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override
    {
        Received message{handle, id, {}};
        message.payload.resize(static_cast<size_t>(stream.Remaining()));
        stream.Read(message.payload.data(), static_cast<int32_t>(message.payload.size()));
        messages.push_back(std::move(message));
    }

    std::vector<Received> messages;
};

inline std::vector<uint8_t> Pattern(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes)
    {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// The GUI side's way: header, length and payload, published once by Send.
inline void SendWhole(InterThreadQueBase& queue, int32_t handle, int32_t id,
                      const std::vector<uint8_t>& payload)
{
    my_msg_que_output_stream stream(queue, handle, id);
    stream.WriteInt32(static_cast<int32_t>(payload.size()));
    stream.Write(payload.data(), static_cast<int32_t>(payload.size()));
    stream.Send();
}

// The audio side's way: every field through the queue's stream face, each published at once.
inline void SendFieldByField(interThreadQue& queue, int32_t handle, int32_t id,
                             const std::vector<uint8_t>& payload)
{
    my_output_stream& stream = queue;
    stream.WriteInt32(handle);
    stream.WriteInt32(id);
    stream.WriteInt32(static_cast<int32_t>(payload.size()));
    stream.Write(payload.data(), static_cast<int32_t>(payload.size()));
}

// Everything a queue holds right now, as raw bytes (after a commit).
inline std::vector<uint8_t> DrainRaw(InterThreadQueBase& queue)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(queue.Readable()));
    queue.Read(static_cast<int32_t>(bytes.size()), bytes.data());
    return bytes;
}
} // namespace queue_test
