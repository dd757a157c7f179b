#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Room for a variable-size value (a text, a blob) that grows off the audio thread. The audio side's store
// holds each program's value in a buffer no bigger than it needed; before the GUI side sends a longer one
// it offers a buffer with room for it here, and the audio side swaps that in when the value arrives. The
// buffer let go is freed by the GUI side later, so the audio thread neither allocates nor frees. A long value
// travels in its room rather than through the queue: the message then says only that it waits there.
class PatchValueRooms
{
public:
    // The size a value message gives for a value that waits in its room.
    static constexpr int32_t kValueInRoom = -2;

    explicit PatchValueRooms(int32_t programs);
    ~PatchValueRooms();
    PatchValueRooms(const PatchValueRooms&) = delete;
    PatchValueRooms& operator=(const PatchValueRooms&) = delete;

    // GUI side: a buffer with room for at least `bytes`, ready for the program's next value. One still
    // waiting from an earlier offer is freed. The room given, or 0 for a program outside the rooms.
    size_t Offer(int32_t program, size_t bytes);
    // GUI side: the same, the room holding the value itself. The room given.
    size_t OfferValue(int32_t program, const void* value, size_t bytes);
    // GUI side: frees the buffers the audio side has let go.
    void CollectRetired();

    // Audio side: when a buffer offered for the program has room for `bytes`, it becomes `entry` and the
    // buffer `entry` held waits to be freed. Its content is not kept: the caller writes the value.
    bool Take(int32_t program, size_t bytes, std::vector<uint8_t>& entry);
    // Audio side: when the room offered for the program holds a value, it becomes `entry`, value and all.
    // False when none waits (a later offer replaced it; the value that one brings is newer).
    bool TakeValue(int32_t program, std::vector<uint8_t>& entry);

private:
    struct Room
    {
        std::vector<uint8_t> bytes;
        Room* next = nullptr;
        bool holdsValue = false;
    };
    void Retire(Room* room);
    // Hands the program's room back when the taker has no use for it, unless a newer one came meanwhile.
    void PutBack(int32_t program, Room* room);

    std::vector<std::atomic<Room*>> offered;
    std::atomic<Room*> retired{nullptr};
};
