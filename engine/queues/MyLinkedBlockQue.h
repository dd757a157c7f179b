#pragma once

#include "engine/queues/InterThreadQueBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class lock_free_fifo;

// Unbounded byte queue of 1024-byte blocks in a circular list, used by one thread only: the
// overflow of a queue's producer, or the consumer's collection of a message too long for the ring.
// The list grows by one block whenever the writer would step onto the read block, and the blocks
// stay for reuse until the queue is destroyed.
class MyLinkedBlockQue : public InterThreadQueBase
{
public:
    static constexpr int32_t BlockSize = 1024;

    MyLinkedBlockQue();
    ~MyLinkedBlockQue() override;
    MyLinkedBlockQue(const MyLinkedBlockQue&) = delete;
    MyLinkedBlockQue& operator=(const MyLinkedBlockQue&) = delete;

    void Write(int32_t count, const void* data) override;
    void Read(int32_t count, void* data) override;
    // Never read by the other thread, so there is nothing to publish.
    void Commit() override {}
    // Also safe to ask from the other thread (a monitoring value).
    bool IsEmpty() const override;
    int32_t Readable() const override;
    void Reset();

    // Moves as many bytes as the ring has room for, block stretch by block stretch; no commit.
    void DrainInto(lock_free_fifo& ring);

    int32_t BlockCount() const { return static_cast<int32_t>(blocks_.size()); }

private:
    struct Block
    {
        Block* next = nullptr;
        uint8_t data[BlockSize];
    };

    void StepWriteBlock();
    void StepReadBlock();

    std::vector<std::unique_ptr<Block>> blocks_;
    Block* readBlock_ = nullptr;
    Block* writeBlock_ = nullptr;
    int32_t readOffset_ = 0;
    int32_t writeOffset_ = 0;
    // Kept beside the block walk so that Readable is cheap and can be read by the other thread.
    std::atomic<int64_t> readable_{0};
};
