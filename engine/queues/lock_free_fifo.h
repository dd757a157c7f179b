#pragma once

#include "engine/queues/InterThreadQueBase.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Single-producer, single-consumer byte ring. One byte is always kept free, so read == committed
// means empty and at most size - 1 bytes are held.
//
// The producer owns the write and committed positions, the consumer the read position. The two
// positions the other side reads are published with release and read with acquire: the bytes of a
// message are in the buffer before the committed position that covers them, and the consumer has
// copied bytes out before the read position that frees them.
class lock_free_fifo : public InterThreadQueBase
{
public:
    explicit lock_free_fifo(int32_t size);
    lock_free_fifo(const lock_free_fifo&) = delete;
    lock_free_fifo& operator=(const lock_free_fifo&) = delete;

    // Producer. Write does not check for room: the caller has asked FreeSpace.
    void Write(int32_t count, const void* data) override;
    void Commit() override;
    int32_t FreeSpace() const;

    // Consumer.
    void Read(int32_t count, void* data) override;
    // Moves the next contiguous readable stretch of a message of total bytes into target, no more
    // than target still lacks (total - target.Readable()). Returns the number of bytes moved.
    int32_t TransferTo(InterThreadQueBase& target, int32_t total);

    bool IsEmpty() const override;
    int32_t Readable() const override;
    int32_t UsableSize() const { return size_ - 1; }
    int32_t Size() const { return size_; }

    // Only while neither thread is using the ring.
    virtual void Reset();

private:
    const int32_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    // Kept on separate cache lines so that the two threads do not pull each other's line.
    alignas(64) std::atomic<int32_t> readPosition_{0};
    alignas(64) int32_t writePosition_ = 0;
    std::atomic<int32_t> committedPosition_{0};
};
