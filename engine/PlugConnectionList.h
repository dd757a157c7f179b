#pragma once

#include <cstddef>
#include <cstdint>

class UPlugConnection;

// A plug's wires. Nearly every plug has none or one, so the first wire is kept in the list itself and
// only a plug with more reaches the heap: a voice clone's few dozen plugs then cost no extra blocks.
class PlugConnectionList
{
public:
    using value_type = UPlugConnection*;
    using iterator = UPlugConnection**;
    using const_iterator = UPlugConnection* const*;

    PlugConnectionList() = default;
    ~PlugConnectionList();
    PlugConnectionList(const PlugConnectionList&) = delete;
    PlugConnectionList& operator=(const PlugConnectionList&) = delete;

    iterator begin() { return capacity > 1 ? many : &one; }
    iterator end() { return begin() + count; }
    const_iterator begin() const { return capacity > 1 ? many : &one; }
    const_iterator end() const { return begin() + count; }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    UPlugConnection* front() const { return *begin(); }
    UPlugConnection* back() const { return begin()[count - 1]; }
    UPlugConnection* operator[](size_t i) const { return begin()[i]; }
    // Throws std::out_of_range past the end.
    UPlugConnection* at(size_t i) const;

    void push_back(UPlugConnection* connection);
    // Room for n wires in all, exactly when the list must grow for it: a list whose final size is known
    // grows once and keeps no unused room.
    void reserve(size_t n);
    // Keeps the order of the others.
    void erase(const_iterator position);

private:
    void Grow(uint32_t newCapacity);

    union
    {
        UPlugConnection* one = nullptr; // while capacity is 1
        UPlugConnection** many;
    };
    uint32_t count = 0;
    uint32_t capacity = 1;
};
