#pragma once

#include "core/WireText.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Event records made ahead for one engine, so that its audio thread takes them from the first block on
// without reaching the allocator (a host's audio thread is often a fresh thread, and a burst of MIDI can
// need many records at once). While a Scope names a pool on a thread, DspEvent records made there come
// from it; a record goes back to the pool it came from wherever it is freed. A pool that has run dry
// takes a record from the allocator and keeps it for good, so a burst that outran it once does not reach
// the allocator again. The engine gives its pool up when it is deleted; the memory goes when the last
// record out has come back.
//
// A pool may carry a second pool of payload blocks for the data events made with it (texts, blobs and
// other values longer than an event holds itself), which grows and goes in the same way, and a few long
// blocks for texts up to the longest a wire carries. A payload longer than that comes from the allocator.
//
// Not thread-safe: a pool is used by one thread at a time (the audio thread while the engine runs, the
// GUI thread while it is built or torn down).
class DspEventPool
{
public:
    // Each record is preceded by this header: its pool, or null for a record from the allocator.
    struct Header
    {
        DspEventPool* owner;
    };

    // A payload block: a text of up to 256 UTF-16 units (a file path of ordinary length).
    static constexpr size_t kPayloadBytes = 512;
    // A long payload block: a text of the longest a wire carries; a few are made with the payload pool.
    static constexpr size_t kLongPayloadBytes = kMaxWireTextLength * 2;
    static constexpr size_t kLongPayloadBlocks = 8;

    static DspEventPool* Create(size_t records, size_t payloadBlocks = 0);
    // The owner lets go: the pool frees itself once every record it handed out has come back, and so
    // does its payload pool.
    void Release();
    // The pool of payload blocks (kPayloadBytes each), or null.
    DspEventPool* Payloads() const { return payloads; }
    // The pool of long payload blocks (kLongPayloadBytes each), or null.
    DspEventPool* LongPayloads() const { return longPayloads; }

    // Storage for one record of `size` bytes after its header, the pool growing by one when it is empty;
    // null when the size is not the pool's.
    void* Take(size_t size);
    void Give(Header* header);

    size_t Capacity() const { return capacity; }
    size_t Available() const { return available; }

    // Names the thread's pool while it lives (scopes nest). The names are kept in a fixed table of
    // threads, not in thread-local storage: a library loaded at run time gets a thread's own storage from
    // the heap at the thread's first use, which on a host's fresh audio thread is its first block. While
    // more threads than the table holds name pools at once, the others' records come from the heap.
    class Scope
    {
    public:
        explicit Scope(DspEventPool* pool);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        int32_t row = -1; // the thread's row in the table; -1 when the table was full
        DspEventPool* previous = nullptr;
    };
    static DspEventPool* Current();
    // Threads that can name a pool at the same time.
    static constexpr int32_t kNamingThreads = 64;

private:
    DspEventPool(size_t records, size_t recordSize);
    ~DspEventPool();
    bool InSlab(const void* slot) const;

    struct FreeSlot
    {
        FreeSlot* next;
    };
    std::vector<unsigned char> slab;
    FreeSlot* head = nullptr;
    size_t capacity = 0;
    size_t available = 0;
    size_t slotSize = 0;
    size_t recordSize = 0;
    DspEventPool* payloads = nullptr;     // releases itself
    DspEventPool* longPayloads = nullptr; // releases itself
    bool released = false;
};
