#include "engine/DspEventPool.h"

#include "engine/DspEvent.h"

#include <new>
#include <utility>

// A record starts right behind its header.
static_assert(sizeof(DspEventPool::Header) % alignof(DspEvent) == 0);

namespace
{
constinit thread_local DspEventPool* t_current = nullptr;
} // namespace

DspEventPool* DspEventPool::Create(size_t records, size_t payloadBlocks)
{
    auto* pool = new DspEventPool(records, sizeof(DspEvent));
    if (payloadBlocks > 0)
    {
        pool->payloads = new DspEventPool(payloadBlocks, kPayloadBytes);
        pool->longPayloads = new DspEventPool(kLongPayloadBlocks, kLongPayloadBytes);
    }
    return pool;
}

DspEventPool::DspEventPool(size_t records, size_t size) : capacity(records), recordSize(size)
{
    slotSize = (sizeof(Header) + recordSize + alignof(Header) - 1) / alignof(Header) * alignof(Header);
    slab.resize(slotSize * records + alignof(Header));
    auto base = reinterpret_cast<uintptr_t>(slab.data());
    base = (base + alignof(Header) - 1) / alignof(Header) * alignof(Header);
    for (size_t i = records; i-- > 0;)
    {
        auto* header = reinterpret_cast<Header*>(base + i * slotSize);
        header->owner = this;
        auto* slot = reinterpret_cast<FreeSlot*>(header + 1);
        slot->next = head;
        head = slot;
    }
    available = records;
}

DspEventPool::~DspEventPool()
{
    // Every record is back: free the ones added beyond the slab.
    for (FreeSlot* slot = head; slot != nullptr;)
    {
        FreeSlot* next = slot->next;
        if (!InSlab(slot))
        {
            ::operator delete(reinterpret_cast<Header*>(slot) - 1);
        }
        slot = next;
    }
}

bool DspEventPool::InSlab(const void* slot) const
{
    const auto at = reinterpret_cast<uintptr_t>(slot);
    const auto begin = reinterpret_cast<uintptr_t>(slab.data());
    return at >= begin && at < begin + slab.size();
}

void DspEventPool::Release()
{
    if (payloads != nullptr)
    {
        std::exchange(payloads, nullptr)->Release();
    }
    if (longPayloads != nullptr)
    {
        std::exchange(longPayloads, nullptr)->Release();
    }
    released = true;
    if (available == capacity)
    {
        delete this;
    }
}

void* DspEventPool::Take(size_t size)
{
    if (size != recordSize)
    {
        return nullptr;
    }
    if (head == nullptr)
    {
        auto* header = static_cast<Header*>(::operator new(slotSize));
        header->owner = this;
        ++capacity;
        return header + 1;
    }
    FreeSlot* slot = head;
    head = slot->next;
    --available;
    return slot;
}

void DspEventPool::Give(Header* header)
{
    auto* slot = reinterpret_cast<FreeSlot*>(header + 1);
    slot->next = head;
    head = slot;
    ++available;
    if (released && available == capacity)
    {
        delete this;
    }
}

DspEventPool::Scope::Scope(DspEventPool* pool) : previous(t_current)
{
    t_current = pool;
}

DspEventPool::Scope::~Scope()
{
    t_current = previous;
}

DspEventPool* DspEventPool::Current()
{
    return t_current;
}
