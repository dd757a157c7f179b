/*
 * Creates and fills blocks of samples. Create places the object and its samples in one allocation,
 * so the matching delete has to release both at once, with the same alignment.
 */
#include "engine/USampBlock.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace
{
constexpr std::align_val_t kAlignment{16};
// block size x 4 + 32 bytes: the block and eight samples of room behind it.
constexpr int32_t kSpareSamples = 8;
} // namespace

USampBlock* USampBlock::Create(int32_t blockSize)
{
    static_assert(sizeof(USampBlock) % static_cast<size_t>(kAlignment) == 0, "samples must stay aligned");
    const int32_t size = blockSize < 0 ? 0 : blockSize;
    const size_t count = static_cast<size_t>(size) + kSpareSamples;
    void* bytes = ::operator new(sizeof(USampBlock) + count * sizeof(float), kAlignment);
    auto* samples = reinterpret_cast<float*>(static_cast<std::byte*>(bytes) + sizeof(USampBlock));
    std::fill(samples, samples + count, 0.0f);
    return new (bytes) USampBlock(samples, size);
}

void USampBlock::operator delete(USampBlock* block, std::destroying_delete_t)
{
    block->~USampBlock();
    ::operator delete(static_cast<void*>(block), kAlignment);
}

void USampBlock::FillAll(float value, int32_t n)
{
    Fill(0, n, value);
}

void USampBlock::Fill(int32_t offset, int32_t count, float value)
{
    // A negative offset trims the front of the span: offset -2 with count 5 sets samples 0 to 2.
    // The end is clamped to the block, so the spare samples are not touched.
    if (offset < 0)
    {
        count += offset;
        offset = 0;
    }
    count = std::min(count, blockSize - offset);
    if (count > 0)
    {
        std::fill(samples + offset, samples + offset + count, value);
    }
}
