#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Hand-overs between the GUI thread and the audio thread that never make the audio thread wait,
// allocate or free.

// One writer (GUI) publishes immutable snapshots; one reader (audio) uses the newest. The reader
// announces the snapshot it holds (a single hazard pointer); the writer frees a replaced snapshot once
// the reader no longer holds it, so nothing is ever freed on the audio thread.
template<class T>
class PublishedSnapshot
{
public:
    PublishedSnapshot() = default;
    PublishedSnapshot(const PublishedSnapshot&) = delete;
    PublishedSnapshot& operator=(const PublishedSnapshot&) = delete;

    // The reader must have stopped.
    ~PublishedSnapshot()
    {
        delete latest.load(std::memory_order_acquire);
        for (T* old : retired)
        {
            delete old;
        }
    }

    // Writer.
    void Publish(std::unique_ptr<T> next)
    {
        T* replaced = latest.exchange(next.release(), std::memory_order_acq_rel);
        if (replaced != nullptr)
        {
            retired.push_back(replaced);
        }
        CollectRetired();
    }

    // Writer: frees every replaced snapshot the reader has let go. Publish calls it; call it from the
    // GUI's idle time too so that the last replaced snapshot does not wait for the next publish.
    void CollectRetired()
    {
        const T* held = inUse.load(std::memory_order_seq_cst);
        std::erase_if(retired,
                      [held](T* old)
                      {
                          if (old == held)
                          {
                              return false;
                          }
                          delete old;
                          return true;
                      });
    }

    // Reader: the newest snapshot, or null before the first publish. It stays valid until the reader's
    // next Acquire. Loops only while the writer publishes in the same instant.
    const T* Acquire()
    {
        T* candidate = latest.load(std::memory_order_acquire);
        for (;;)
        {
            inUse.store(candidate, std::memory_order_seq_cst);
            T* confirmed = latest.load(std::memory_order_seq_cst);
            if (confirmed == candidate)
            {
                return candidate;
            }
            candidate = confirmed;
        }
    }

    // Writer side: the snapshot most recently published (for the GUI's own reading).
    const T* Latest() const { return latest.load(std::memory_order_acquire); }

private:
    std::atomic<T*> latest{nullptr};
    std::atomic<const T*> inUse{nullptr};
    std::vector<T*> retired; // writer only
};

// One writer (audio) fills and publishes buffers; one reader (GUI) reads the newest complete one. Three
// buffers made at construction: the writer's, the reader's and the one in between.
template<class T>
class TripleBuffer
{
public:
    explicit TripleBuffer(const T& initial = T{}) : buffers{initial, initial, initial} {}
    TripleBuffer(const TripleBuffer&) = delete;
    TripleBuffer& operator=(const TripleBuffer&) = delete;

    // Writer: the buffer to fill. Its content is whatever was in it last; fill it whole.
    T& WriteBuffer() { return buffers[back]; }

    // Writer: the filled buffer becomes the newest.
    void Publish() { back = middle.exchange(back | kFresh, std::memory_order_acq_rel) & kIndexMask; }

    // Reader: out points at the newest published buffer (the initial value before any publish). True
    // when it is newer than what the previous call gave.
    bool ReadLatest(const T*& out)
    {
        bool fresh = (middle.load(std::memory_order_relaxed) & kFresh) != 0;
        if (fresh)
        {
            front = middle.exchange(front, std::memory_order_acq_rel) & kIndexMask;
        }
        out = &buffers[front];
        return fresh;
    }

private:
    static constexpr uint32_t kIndexMask = 0x3;
    static constexpr uint32_t kFresh = 0x4;

    T buffers[3];
    uint32_t back = 0;  // writer only
    uint32_t front = 1; // reader only
    std::atomic<uint32_t> middle{2};
};
