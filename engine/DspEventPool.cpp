#include "engine/DspEventPool.h"

#include "engine/DspEvent.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include <pthread.h>

// A record starts right behind its header.
static_assert(sizeof(DspEventPool::Header) % alignof(DspEvent) == 0);

namespace
{
// One row per thread that names a pool: the thread (0 when the row is free), its pool and how many of
// its scopes are open. Only the thread in a row writes the rest of it, and reads it back.
struct Naming
{
    std::atomic<uintptr_t> thread{0};
    DspEventPool* pool = nullptr;
    int32_t depth = 0;
};
constinit Naming g_namings[DspEventPool::kNamingThreads];
// Rows ever taken: a lookup reads no further.
constinit std::atomic<int32_t> g_rowsUsed{0};

// The thread's own handle, read from the thread's register: no call into the system.
uintptr_t Self()
{
    return static_cast<uintptr_t>(::pthread_self());
}

int32_t RowOf(uintptr_t self)
{
    const int32_t used = g_rowsUsed.load(std::memory_order_acquire);
    for (int32_t i = 0; i < used; ++i)
    {
        if (g_namings[i].thread.load(std::memory_order_relaxed) == self)
        {
            return i;
        }
    }
    return -1;
}

int32_t TakeRow(uintptr_t self)
{
    for (int32_t i = 0; i < DspEventPool::kNamingThreads; ++i)
    {
        uintptr_t free = 0;
        if (g_namings[i].thread.compare_exchange_strong(free, self, std::memory_order_acq_rel))
        {
            int32_t used = g_rowsUsed.load(std::memory_order_relaxed);
            while (used <= i && !g_rowsUsed.compare_exchange_weak(used, i + 1, std::memory_order_acq_rel))
            {
            }
            return i;
        }
    }
    return -1;
}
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

DspEventPool::Scope::Scope(DspEventPool* pool)
{
    const uintptr_t self = Self();
    row = RowOf(self);
    if (row < 0)
    {
        row = TakeRow(self);
    }
    if (row >= 0)
    {
        previous = g_namings[row].pool;
        g_namings[row].pool = pool;
        ++g_namings[row].depth;
    }
}

DspEventPool::Scope::~Scope()
{
    if (row < 0)
    {
        return;
    }
    Naming& naming = g_namings[row];
    naming.pool = previous;
    if (--naming.depth == 0)
    {
        // The thread's outermost scope: the row is free for any thread.
        naming.thread.store(0, std::memory_order_release);
    }
}

DspEventPool* DspEventPool::Current()
{
    const int32_t row = RowOf(Self());
    return row < 0 ? nullptr : g_namings[row].pool;
}
