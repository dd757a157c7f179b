#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The user's gestures on their way to the host: audioMasterBeginEdit, audioMasterAutomate and
// audioMasterEndEdit calls, queued by the GUI side and made by whichever side the host can take them
// on (KvVst decides which: the thread that calls effEditIdle, or Ardour's processing thread).
//
// The ring between the two sides is bounded and lock-free for the side that delivers; what does not fit
// waits on the GUI side, where a parameter's later move replaces its earlier one still waiting, so
// that the backlog stays small and no begin or end is ever dropped.
class HostGestureQueue
{
public:
    static constexpr int32_t kCapacity = 256;

    struct Call
    {
        int32_t opcode = 0;
        int32_t index = 0;
        float value = 0.0f;
        // Increases with each call pushed: a parameter's move made is known by it.
        uint32_t stamp = 0;
        // The count of the host's program changes and restores when the call was pushed.
        uint32_t epoch = 0;
    };

    // GUI side: calls are queued in the order given. The producer lock serialises the GUI side's
    // threads (the host's GUI thread, an editor thread, the service thread's ticks).
    // Answers the call's stamp.
    uint32_t Push(Call call);
    // GUI side: moves what waits into the ring as far as it has room.
    void Feed();
    std::recursive_mutex& ProducerLock() { return producerLock_; }

    // Either side: makes every call in the ring, in order, through `make`. Nothing is allocated and no
    // lock is waited for; false when the other side is delivering now (it takes these calls too).
    template<class Make>
    bool Deliver(Make&& make)
    {
        if (delivering_.exchange(true, std::memory_order_acquire))
        {
            return false;
        }
        int32_t read = read_.load(std::memory_order_relaxed);
        while (read != written_.load(std::memory_order_acquire))
        {
            const Call call = ring_[static_cast<size_t>(read)];
            read = (read + 1) % kRingSize;
            read_.store(read, std::memory_order_release);
            make(call);
        }
        delivering_.store(false, std::memory_order_release);
        return true;
    }

    // Whether nothing waits, in the ring or on the GUI side (GUI side, producer lock held).
    bool IsEmpty() const;
    // Whether the ring holds calls (either side).
    bool RingHoldsCalls() const
    {
        return read_.load(std::memory_order_acquire) != written_.load(std::memory_order_acquire);
    }

private:
    static constexpr int32_t kRingSize = kCapacity + 1;
    bool TryWrite(const Call& call);

    std::array<Call, kRingSize> ring_{};
    alignas(64) std::atomic<int32_t> read_{0};
    alignas(64) std::atomic<int32_t> written_{0};
    std::atomic<bool> delivering_{false};
    std::recursive_mutex producerLock_;
    std::vector<Call> backlog_;
    uint32_t lastStamp_ = 0;
};
