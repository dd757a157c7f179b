/*
 * Holds wire pointers in order, inside the object while capacity is 1 and in a heap array above
 * that. Capacity alone tells which union member is in use.
 */
#include "engine/PlugConnectionList.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

PlugConnectionList::~PlugConnectionList()
{
    if (capacity > 1)
    {
        delete[] many;
    }
}

UPlugConnection* PlugConnectionList::at(size_t i) const
{
    if (i >= count)
    {
        throw std::out_of_range("PlugConnectionList::at");
    }
    return begin()[i];
}

void PlugConnectionList::push_back(UPlugConnection* connection)
{
    if (count == capacity)
    {
        Grow(capacity * 2);
    }
    begin()[count++] = connection;
}

void PlugConnectionList::reserve(size_t n)
{
    if (n > std::numeric_limits<uint32_t>::max() / 2)
    {
        throw std::length_error("PlugConnectionList::reserve");
    }
    if (n > capacity)
    {
        Grow(static_cast<uint32_t>(n));
    }
}

// The new capacity must exceed 1 and hold the present wires. They are copied before many is set,
// since that overwrites one.
void PlugConnectionList::Grow(uint32_t newCapacity)
{
    auto* bigger = new UPlugConnection*[newCapacity];
    std::copy(begin(), end(), bigger);
    if (capacity > 1)
    {
        delete[] many;
    }
    many = bigger;
    capacity = newCapacity;
}

// The position must point at a wire in the list; capacity stays as it is.
void PlugConnectionList::erase(const_iterator position)
{
    iterator first = begin();
    const auto at = static_cast<size_t>(position - first);
    std::copy(first + at + 1, first + count, first + at);
    --count;
}
