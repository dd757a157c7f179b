/*
 * Stores bytes in a circle of linked blocks which a single thread both fills and empties. Write
 * and Read copy in stretches that end at a block boundary and then step on, so between calls both
 * offsets stay below BlockSize. Read and the step functions do not check how much is stored; the
 * caller must ask Readable first.
 */
#include "engine/queues/MyLinkedBlockQue.h"

#include "engine/queues/lock_free_fifo.h"

#include <algorithm>
#include <climits>
#include <cstring>

MyLinkedBlockQue::MyLinkedBlockQue()
{
    blocks_.push_back(std::make_unique<Block>());
    blocks_.push_back(std::make_unique<Block>());
    blocks_[0]->next = blocks_[1].get();
    blocks_[1]->next = blocks_[0].get();
    readBlock_ = writeBlock_ = blocks_[0].get();
}

MyLinkedBlockQue::~MyLinkedBlockQue() = default;

void MyLinkedBlockQue::StepWriteBlock()
{
    writeOffset_ = 0;
    // The writer may not enter the read block, so a new block is linked in before it. With blocks
    // A and B and the reader in A, filling B inserts C, giving A, B, C and back to A.
    if (writeBlock_->next == readBlock_)
    {
        auto block = std::make_unique<Block>();
        block->next = readBlock_;
        writeBlock_->next = block.get();
        blocks_.push_back(std::move(block));
    }
    writeBlock_ = writeBlock_->next;
}

void MyLinkedBlockQue::StepReadBlock()
{
    readOffset_ = 0;
    readBlock_ = readBlock_->next;
}

void MyLinkedBlockQue::Write(int32_t count, const void* data)
{
    if (count <= 0)
    {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t left = count;
    while (left > 0)
    {
        const int32_t n = std::min(left, BlockSize - writeOffset_);
        std::memcpy(writeBlock_->data + writeOffset_, bytes, static_cast<size_t>(n));
        bytes += n;
        left -= n;
        writeOffset_ += n;
        // Stepping as soon as a block is full, not at the next write, means that a shared read and
        // write block has readOffset_ at or below writeOffset_. DrainInto relies on this.
        if (writeOffset_ == BlockSize)
        {
            StepWriteBlock();
        }
    }
    readable_.fetch_add(count, std::memory_order_relaxed);
}

void MyLinkedBlockQue::Read(int32_t count, void* data)
{
    if (count <= 0)
    {
        return;
    }
    auto* bytes = static_cast<uint8_t*>(data);
    int32_t left = count;
    while (left > 0)
    {
        const int32_t n = std::min(left, BlockSize - readOffset_);
        std::memcpy(bytes, readBlock_->data + readOffset_, static_cast<size_t>(n));
        bytes += n;
        left -= n;
        readOffset_ += n;
        if (readOffset_ == BlockSize)
        {
            StepReadBlock();
        }
    }
    readable_.fetch_sub(count, std::memory_order_relaxed);
}

bool MyLinkedBlockQue::IsEmpty() const
{
    return readable_.load(std::memory_order_relaxed) == 0;
}

int32_t MyLinkedBlockQue::Readable() const
{
    return static_cast<int32_t>(std::min<int64_t>(readable_.load(std::memory_order_relaxed), INT32_MAX));
}

void MyLinkedBlockQue::Reset()
{
    // The reader joins the writer's block, and the circle stays linked for reuse.
    readBlock_ = writeBlock_;
    readOffset_ = writeOffset_ = 0;
    readable_.store(0, std::memory_order_relaxed);
}

void MyLinkedBlockQue::DrainInto(lock_free_fifo& ring)
{
    int32_t free = ring.FreeSpace();
    while (free > 0 && !IsEmpty())
    {
        // In the write block the data ends at writeOffset_; in an earlier block it runs to the
        // end. With readOffset_ 1000, 200 bytes in the next block and 100 free, the passes move 24
        // and then 76 bytes.
        const int32_t stretch =
            readBlock_ == writeBlock_ ? writeOffset_ - readOffset_ : BlockSize - readOffset_;
        const int32_t n = std::min(stretch, free);
        ring.Write(n, readBlock_->data + readOffset_);
        free -= n;
        readOffset_ += n;
        readable_.fetch_sub(n, std::memory_order_relaxed);
        if (readOffset_ == BlockSize)
        {
            StepReadBlock();
        }
    }
}
