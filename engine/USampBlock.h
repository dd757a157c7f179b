#pragma once

#include <cstdint>

// One engine block of float samples, 16-byte aligned and zeroed. The allocation has room for a few
// samples past the block, because vectorised routines may write up to three samples beyond their span.
// Each voice's audio outputs own one apiece, so the object holds no more than the samples' place and size.
class USampBlock
{
public:
    explicit USampBlock(int32_t blockSize);
    ~USampBlock();

    USampBlock(const USampBlock&) = delete;
    USampBlock& operator=(const USampBlock&) = delete;

    // Sets samples 0 ... n-1.
    void FillAll(float value, int32_t n);
    // Sets samples offset ... offset+count-1.
    void Fill(int32_t offset, int32_t count, float value);

    float* GetSamples() const { return samples; }
    int32_t GetBlockSize() const { return blockSize; }

    float* samples = nullptr;

private:
    int32_t blockSize = 0;
};

static_assert(sizeof(USampBlock) == 16);
