#pragma once

#include <cstdint>
#include <new>

// One engine block of float samples, 16-byte aligned and zeroed. The allocation has room for a few
// samples past the block, because vectorised routines may write up to three samples beyond their span.
// Each voice's audio outputs own one apiece, so the object holds no more than the samples' place and
// size, and object and samples share one allocation (the samples right behind the object).
class USampBlock
{
public:
    static USampBlock* Create(int32_t blockSize);
    ~USampBlock() = default;
    // Frees object and samples together.
    void operator delete(USampBlock* block, std::destroying_delete_t);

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
    USampBlock(float* place, int32_t size) : samples(place), blockSize(size) {}

    int32_t blockSize = 0;
};

static_assert(sizeof(USampBlock) == 16);
