/*
 * Keeps one value per program, either as equal slices of a single byte array or as a separate
 * buffer for each program, with a flag bit beside each value. Set compares before it writes, so
 * its result tells the caller whether the bytes changed, while ReadFromStream writes without
 * comparing. A streamed value that has no place in the store is still consumed, which leaves the
 * stream at whatever follows it. Variable-size writes go through Prepare first, so that a longer
 * value can take a buffer offered for it.
 */
#include "engine/PatchStorageBase.h"

#include "engine/dsp_patch_parameter_rooms.h"
#include "engine/queues/my_output_stream.h"

#include <algorithm>
#include <cstring>

void PatchStorageBase::Resize(int32_t count)
{
    // Programs added here start with a cleared flag; those that stay keep theirs.
    m_flags.resize(static_cast<size_t>(std::max(count, 0)), false);
}

bool PatchStorageBase::GetFlag(int32_t program) const
{
    return program >= 0 && static_cast<size_t>(program) < m_flags.size() && m_flags[program];
}

void PatchStorageBase::SetFlag(int32_t program, bool flag)
{
    if (program >= 0 && static_cast<size_t>(program) < m_flags.size())
    {
        m_flags[program] = flag;
    }
}

// ------------------------------------------------------------------------------------------ fixed size

PatchStorageFixedSize::PatchStorageFixedSize(int32_t programCount, int32_t elementSize)
    : m_elementSize(std::max(elementSize, 0)), m_count(std::max(programCount, 0)),
      m_data(static_cast<size_t>(m_count) * m_elementSize, 0)
{
    m_flags.assign(static_cast<size_t>(m_count), false);
}

void PatchStorageFixedSize::ReadFromStream(my_input_stream& stream, int32_t program)
{
    if (m_elementSize <= 0)
    {
        return;
    }
    if (IsValidProgram(program))
    {
        // Slices lie in program order: with 4-byte elements program 3 starts at byte 12.
        stream.Read(&m_data[static_cast<size_t>(program) * m_elementSize], m_elementSize);
        return;
    }
    // Read and dropped in pieces: the audio thread reads these, so no buffer is made for them.
    uint8_t scratch[16];
    // A 40-byte value is dropped as 16, 16 and 8 bytes; left then falls below zero and ends the
    // loop.
    for (int32_t left = m_elementSize; left > 0; left -= static_cast<int32_t>(sizeof(scratch)))
    {
        stream.Read(scratch, std::min(left, static_cast<int32_t>(sizeof(scratch))));
    }
}

bool PatchStorageFixedSize::Set(const void* bytes, int32_t size, int32_t program)
{
    // A short source would be read past its end: such a value is refused.
    if (!IsValidProgram(program) || bytes == nullptr || size < m_elementSize || m_elementSize == 0)
    {
        return false;
    }
    uint8_t* element = &m_data[static_cast<size_t>(program) * m_elementSize];
    // The comparison is bytewise, so a float going from 0.0 to -0.0 counts as a change.
    if (std::memcmp(element, bytes, m_elementSize) == 0)
    {
        return false;
    }
    std::memcpy(element, bytes, m_elementSize);
    return true;
}

int32_t PatchStorageFixedSize::GetSize(int32_t /*program*/) const
{
    return m_elementSize;
}

const void* PatchStorageFixedSize::GetData(int32_t program) const
{
    if (!IsValidProgram(program) || m_elementSize == 0)
    {
        return nullptr;
    }
    return &m_data[static_cast<size_t>(program) * m_elementSize];
}

void PatchStorageFixedSize::Resize(int32_t count)
{
    count = std::max(count, 0);
    PatchStorageBase::Resize(count);
    if (count == m_count)
    {
        return;
    }
    if (count < m_count)
    {
        // Cutting the tail off leaves the slices of the first programs where they were.
        m_data.resize(static_cast<size_t>(count) * m_elementSize);
    }
    else
    {
        // Program 0's value is copied out before the array is resized and overwritten. A store
        // that had no programs yields an empty copy, which the next step fills up with zeros.
        std::vector<uint8_t> first(m_data.begin(),
                                   m_data.begin() + std::min<size_t>(m_data.size(), m_elementSize));
        first.resize(static_cast<size_t>(m_elementSize), 0);
        m_data.resize(static_cast<size_t>(count) * m_elementSize);
        for (int32_t p = 0; p < count; ++p)
        {
            std::memcpy(&m_data[static_cast<size_t>(p) * m_elementSize], first.data(), m_elementSize);
        }
    }
    // Updated last, because the tests above need the old count.
    m_count = count;
}

// --------------------------------------------------------------------------------------- variable size

PatchStorageVariableSize::PatchStorageVariableSize(int32_t programCount)
    : m_entries(static_cast<size_t>(std::max(programCount, 0)))
{
    m_flags.assign(m_entries.size(), false);
}

void PatchStorageVariableSize::ReadFromStream(my_input_stream& stream, int32_t program)
{
    int32_t size = stream.ReadInt32();
    if (size == PatchValueRooms::kValueInRoom)
    {
        // The value waits in its room, offered with it off the audio thread.
        if (rooms != nullptr && IsValidProgram(program))
        {
            rooms->TakeValue(program, m_entries[static_cast<size_t>(program)]);
        }
        return;
    }
    // Taken after the size was read, so it covers only what follows the size. A size of 500 with
    // 20 bytes left becomes 20; a negative result from Remaining switches this limit off.
    const int32_t remaining = stream.Remaining();
    if (size < 0)
    {
        size = 0;
    }
    if (remaining >= 0 && size > remaining)
    {
        size = remaining; // a damaged size never reads into the next message
    }
    if (!IsValidProgram(program))
    {
        uint8_t scratch[64];
        for (int32_t left = size; left > 0; left -= static_cast<int32_t>(sizeof(scratch)))
        {
            stream.Read(scratch, std::min(left, static_cast<int32_t>(sizeof(scratch))));
        }
        return;
    }
    // Read in place: the entry's buffer is reused, and a longer value takes the room offered for it.
    Prepare(program, size);
    std::vector<uint8_t>& entry = m_entries[program];
    // Shrinking keeps the buffer's capacity, so a later value up to that length needs no new
    // memory. A size of 0 leaves the entry empty.
    entry.resize(static_cast<size_t>(size));
    if (size > 0)
    {
        stream.Read(entry.data(), size);
    }
}

bool PatchStorageVariableSize::Set(const void* bytes, int32_t size, int32_t program)
{
    if (!IsValidProgram(program))
    {
        return false;
    }
    size = std::max(size, 0);
    // A null source stands for an empty value, whatever size came with it.
    if (bytes == nullptr)
    {
        size = 0;
    }
    std::vector<uint8_t>& entry = m_entries[program];
    // Sizes are compared first so that memcmp stays inside both buffers, and an empty value never
    // reaches memcmp with a null pointer.
    if (static_cast<int32_t>(entry.size()) == size &&
        (size == 0 || std::memcmp(entry.data(), bytes, size) == 0))
    {
        return false;
    }
    const auto* source = static_cast<const uint8_t*>(bytes);
    Prepare(program, size);
    // Replaces the whole content, so nothing that Prepare left in the buffer matters.
    m_entries[program].assign(source, source + size);
    return true;
}

int32_t PatchStorageVariableSize::GetSize(int32_t program) const
{
    return IsValidProgram(program) ? static_cast<int32_t>(m_entries[program].size()) : 0;
}

const void* PatchStorageVariableSize::GetData(int32_t program) const
{
    if (!IsValidProgram(program) || m_entries[program].empty())
    {
        return nullptr;
    }
    return m_entries[program].data();
}

// The program must already be checked by the caller. Rooms are asked only when the capacity is too
// small; without them the caller's own resize or assign grows the buffer.
void PatchStorageVariableSize::Prepare(int32_t program, int32_t size)
{
    std::vector<uint8_t>& entry = m_entries[static_cast<size_t>(program)];
    if (rooms != nullptr && static_cast<size_t>(size) > entry.capacity())
    {
        rooms->Take(program, static_cast<size_t>(size), entry);
    }
}

size_t PatchStorageVariableSize::Capacity(int32_t program) const
{
    return IsValidProgram(program) ? m_entries[static_cast<size_t>(program)].capacity() : 0;
}

void PatchStorageVariableSize::Resize(int32_t count)
{
    count = std::max(count, 0);
    PatchStorageBase::Resize(count);
    if (count == GetCount())
    {
        return;
    }
    if (count < GetCount())
    {
        // Only the dropped programs lose their buffers; the others keep content and capacity.
        m_entries.resize(static_cast<size_t>(count));
        return;
    }
    // A copy, because assign replaces every entry, program 0's included.
    std::vector<uint8_t> first = m_entries.empty() ? std::vector<uint8_t>() : m_entries[0];
    m_entries.assign(static_cast<size_t>(count), first);
}
