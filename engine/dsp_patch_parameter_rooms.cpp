/*
 * Passes buffers between a GUI thread and the audio thread without locks, through one atomic slot
 * per program. Whichever side exchanges a pointer out of a slot owns that room alone. The audio
 * side swaps vectors and pushes the used room onto the retired list, which the GUI side empties on
 * each offer.
 */
#include "engine/dsp_patch_parameter_rooms.h"

#include <algorithm>

PatchValueRooms::PatchValueRooms(int32_t programs) : offered(static_cast<size_t>(std::max(programs, 0))) {}

// Neither side may still be using the rooms here: waiting offers and retired rooms are both freed.
PatchValueRooms::~PatchValueRooms()
{
    for (std::atomic<Room*>& slot : offered)
    {
        delete slot.exchange(nullptr);
    }
    CollectRetired();
}

size_t PatchValueRooms::Offer(int32_t program, size_t bytes)
{
    if (program < 0 || static_cast<size_t>(program) >= offered.size())
    {
        return 0;
    }
    auto* room = new Room;
    room->bytes.reserve(bytes);
    const size_t given = room->bytes.capacity(); // once offered, the audio side may take it at once
    delete offered[static_cast<size_t>(program)].exchange(room, std::memory_order_acq_rel);
    CollectRetired();
    return given;
}

size_t PatchValueRooms::OfferValue(int32_t program, const void* value, size_t bytes)
{
    if (program < 0 || static_cast<size_t>(program) >= offered.size())
    {
        return 0;
    }
    auto* room = new Room;
    const auto* first = static_cast<const uint8_t*>(value);
    // A null value is stored as an empty one, whatever size was passed.
    room->bytes.assign(first, first + (value != nullptr ? bytes : 0));
    room->holdsValue = true;
    const size_t given = room->bytes.capacity();
    delete offered[static_cast<size_t>(program)].exchange(room, std::memory_order_acq_rel);
    CollectRetired();
    return given;
}

void PatchValueRooms::CollectRetired()
{
    // The whole list is detached in one exchange, so rooms retired meanwhile start a new list and
    // are left for the next call.
    Room* room = retired.exchange(nullptr, std::memory_order_acq_rel);
    while (room != nullptr)
    {
        Room* next = room->next;
        delete room;
        room = next;
    }
}

bool PatchValueRooms::Take(int32_t program, size_t bytes, std::vector<uint8_t>& entry)
{
    if (program < 0 || static_cast<size_t>(program) >= offered.size())
    {
        return false;
    }
    Room* room = offered[static_cast<size_t>(program)].exchange(nullptr, std::memory_order_acq_rel);
    if (room == nullptr)
    {
        return false;
    }
    if (room->holdsValue || room->bytes.capacity() < bytes)
    {
        // A value waiting in its room, or too small for this value (one a module wrote): kept for the value
        // it was offered for.
        PutBack(program, room);
        return false;
    }
    // An offered room is reserved but empty, so entry comes out with size 0 and capacity for at
    // least the bytes asked for. Its old buffer leaves in the room.
    entry.swap(room->bytes);
    Retire(room);
    return true;
}

bool PatchValueRooms::TakeValue(int32_t program, std::vector<uint8_t>& entry)
{
    if (program < 0 || static_cast<size_t>(program) >= offered.size())
    {
        return false;
    }
    Room* room = offered[static_cast<size_t>(program)].exchange(nullptr, std::memory_order_acq_rel);
    if (room == nullptr)
    {
        return false;
    }
    if (!room->holdsValue)
    {
        PutBack(program, room);
        return false;
    }
    entry.swap(room->bytes);
    Retire(room);
    return true;
}

void PatchValueRooms::PutBack(int32_t program, Room* room)
{
    Room* none = nullptr;
    // The room returns only to a slot that is still empty. If a newer offer arrived since it was
    // taken, that one stays and this room is retired, not deleted, because this runs on the audio
    // thread.
    if (!offered[static_cast<size_t>(program)].compare_exchange_strong(none, room, std::memory_order_acq_rel))
    {
        Retire(room);
    }
}

void PatchValueRooms::Retire(Room* room)
{
    room->next = retired.load(std::memory_order_relaxed);
    // A failed exchange writes the current head into room->next, so the empty loop body simply
    // tries again with the right link.
    while (!retired.compare_exchange_weak(room->next, room, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
    {
    }
}
