#include "engine/USampBlock.h"

#include <algorithm>
#include <new>

namespace
{
constexpr std::align_val_t kAlignment{16};
// block size x 4 + 32 bytes: the block and eight samples of room behind it.
constexpr int32_t kSpareSamples = 8;
} // namespace

USampBlock::USampBlock(int32_t size) : blockSize(size < 0 ? 0 : size)
{
    const size_t count = static_cast<size_t>(blockSize) + kSpareSamples;
    samples = static_cast<float*>(::operator new(count * sizeof(float), kAlignment));
    std::fill(samples, samples + count, 0.0f);
}

USampBlock::~USampBlock()
{
    ::operator delete(samples, kAlignment);
}

void USampBlock::FillAll(float value, int32_t n)
{
    Fill(0, n, value);
}

void USampBlock::Fill(int32_t offset, int32_t count, float value)
{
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
