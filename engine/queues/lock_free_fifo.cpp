/*
 * Copies bytes through a fixed circular buffer shared by one writing and one reading thread. The
 * writer advances a private writePosition_ and publishes it with Commit; the reader advances
 * readPosition_ after copying, which gives the room back. Write and Read check nothing, so callers
 * must ask FreeSpace or Readable first.
 */
#include "engine/queues/lock_free_fifo.h"

#include <algorithm>
#include <cstring>

// One byte always stays unused to tell full from empty, so two is the smallest size that can hold
// anything.
lock_free_fifo::lock_free_fifo(int32_t size) : size_(std::max(size, 2)), buffer_(new uint8_t[size_]()) {}

void lock_free_fifo::Write(int32_t count, const void* data)
{
    if (count <= 0)
    {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int32_t first = std::min(count, size_ - writePosition_);
    std::memcpy(buffer_.get() + writePosition_, bytes, static_cast<size_t>(first));
    if (first < count)
    {
        std::memcpy(buffer_.get(), bytes + first, static_cast<size_t>(count - first));
    }
    writePosition_ = (writePosition_ + count) % size_;
}

void lock_free_fifo::Commit()
{
    // Release ordering makes the copied bytes visible to a reader that acquires this position.
    committedPosition_.store(writePosition_, std::memory_order_release);
}

int32_t lock_free_fifo::FreeSpace() const
{
    // Uncommitted bytes already count as used. With size 16, read position 4 and write position
    // 10, the result is 9; equal positions mean an empty ring and give 15.
    int32_t free = readPosition_.load(std::memory_order_acquire) - writePosition_;
    if (free <= 0)
    {
        free += size_;
    }
    return free - 1;
}

void lock_free_fifo::Read(int32_t count, void* data)
{
    if (count <= 0)
    {
        return;
    }
    const int32_t read = readPosition_.load(std::memory_order_relaxed);
    auto* bytes = static_cast<uint8_t*>(data);
    const int32_t first = std::min(count, size_ - read);
    std::memcpy(bytes, buffer_.get() + read, static_cast<size_t>(first));
    if (first < count)
    {
        std::memcpy(bytes + first, buffer_.get(), static_cast<size_t>(count - first));
    }
    readPosition_.store((read + count) % size_, std::memory_order_release);
}

int32_t lock_free_fifo::TransferTo(InterThreadQueBase& target, int32_t total)
{
    // The total is what the target should hold in the end, not how much to add.
    const int32_t wanted = total - target.Readable();
    const int32_t read = readPosition_.load(std::memory_order_relaxed);
    const int32_t committed = committedPosition_.load(std::memory_order_acquire);
    // Only the stretch up to the buffer's end is moved. With size 16, read position 12 and
    // committed position 5, one call moves 4 bytes and the next 5.
    const int32_t available = committed >= read ? committed - read : size_ - read;
    const int32_t n = std::min(wanted, available);
    if (n <= 0)
    {
        return 0;
    }
    target.Write(n, buffer_.get() + read);
    // Stored after the copy, since the writer may overwrite these bytes from then on.
    readPosition_.store((read + n) % size_, std::memory_order_release);
    return n;
}

bool lock_free_fifo::IsEmpty() const
{
    return committedPosition_.load(std::memory_order_acquire) ==
           readPosition_.load(std::memory_order_acquire);
}

int32_t lock_free_fifo::Readable() const
{
    int32_t readable =
        committedPosition_.load(std::memory_order_acquire) - readPosition_.load(std::memory_order_acquire);
    if (readable < 0)
    {
        readable += size_;
    }
    return readable;
}

void lock_free_fifo::Reset()
{
    writePosition_ = 0;
    readPosition_.store(0, std::memory_order_release);
    committedPosition_.store(0, std::memory_order_release);
}
