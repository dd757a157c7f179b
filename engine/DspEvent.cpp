#include "engine/DspEvent.h"

#include "engine/DspEventPool.h"

#include <cstring>
#include <new>

void DspEvent::Init(int64_t eventTime, int32_t eventType, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                    char* ownedData)
{
    time = eventTime;
    type = eventType;
    param1 = p1;
    param2 = p2;
    param3 = p3;
    param4 = p4;
    if (data != ownedData)
    {
        FreePayload(data);
    }
    data = ownedData;
    sdkLink = nullptr;
}

DspEvent* DspEvent::MakeDataEvent(int64_t eventTime, int32_t eventType, int32_t pinIndex, const void* bytes1,
                                  int32_t length1, const void* bytes2, int32_t length2)
{
    if (length1 < 0 || bytes1 == nullptr)
    {
        length1 = 0;
    }
    if (length2 < 0 || bytes2 == nullptr)
    {
        length2 = 0;
    }
    const int32_t total = length1 + length2;
    int32_t inlinePayload = 0;
    char* block = nullptr;
    char* target = reinterpret_cast<char*>(&inlinePayload);
    if (total > 4)
    {
        block = NewPayload(static_cast<size_t>(total));
        target = block;
    }
    if (length1 > 0)
    {
        std::memcpy(target, bytes1, length1);
    }
    if (length2 > 0)
    {
        std::memcpy(target + length1, bytes2, length2);
    }
    return new DspEvent(eventTime, eventType, pinIndex, total, inlinePayload, 0, block);
}

// ------------------------------------------------------------------------------ record recycling

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kRecycle = false; // let the sanitizers see every record's life
#else
constexpr bool kRecycle = true;
#endif

// A record or payload block no pool gave: from the heap, owned by no pool.
void* FromHeap(size_t bytes)
{
    auto* header = static_cast<DspEventPool::Header*>(::operator new(sizeof(DspEventPool::Header) + bytes));
    header->owner = nullptr;
    return header + 1;
}

// A record or payload block goes back where it came from: the pool that gave it, or the heap.
void GiveBack(void* block) noexcept
{
    auto* header = static_cast<DspEventPool::Header*>(block) - 1;
    if (header->owner)
    {
        header->owner->Give(header);
        return;
    }
    ::operator delete(header);
}
} // namespace

char* DspEvent::NewPayload(size_t bytes)
{
    if (kRecycle && bytes <= DspEventPool::kLongPayloadBytes)
    {
        DspEventPool* pool = DspEventPool::Current();
        const bool small = bytes <= DspEventPool::kPayloadBytes;
        DspEventPool* payloads = pool == nullptr ? nullptr : small ? pool->Payloads() : pool->LongPayloads();
        if (payloads != nullptr)
        {
            if (void* block =
                    payloads->Take(small ? DspEventPool::kPayloadBytes : DspEventPool::kLongPayloadBytes))
            {
                return static_cast<char*>(block);
            }
        }
    }
    return static_cast<char*>(FromHeap(bytes));
}

void DspEvent::FreePayload(char* block) noexcept
{
    if (block == nullptr)
    {
        return;
    }
    GiveBack(block);
}

// Nothing is kept per thread: an object a thread keeps that needs destroying when the thread ends would
// keep the plug-in library loaded after the host closes it. The engine's pool, named on the audio thread
// while it runs, holds every record the audio thread uses, and keeps any it had to add.
void* DspEvent::operator new(size_t size)
{
    if (kRecycle)
    {
        if (DspEventPool* pool = DspEventPool::Current())
        {
            if (void* record = pool->Take(size))
            {
                return record;
            }
        }
    }
    return FromHeap(size);
}

void DspEvent::operator delete(void* pointer) noexcept
{
    if (!pointer)
    {
        return;
    }
    GiveBack(pointer);
}
