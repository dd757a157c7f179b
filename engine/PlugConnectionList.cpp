#include "engine/PlugConnectionList.h"

#include <algorithm>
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
        const uint32_t grown = capacity * 2;
        auto* bigger = new UPlugConnection*[grown];
        std::copy(begin(), end(), bigger);
        if (capacity > 1)
        {
            delete[] many;
        }
        many = bigger;
        capacity = grown;
    }
    begin()[count++] = connection;
}

void PlugConnectionList::erase(const_iterator position)
{
    iterator first = begin();
    const auto at = static_cast<size_t>(position - first);
    std::copy(first + at + 1, first + count, first + at);
    --count;
}
