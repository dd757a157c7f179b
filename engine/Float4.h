#pragma once

#include <cstdint>
#include <cstring>

// Four floats as one vector (SSE registers at the baseline flags). The optimiser at the shipped flags
// leaves simple sample loops scalar when it cannot prove their buffers apart, so the hot ones are
// written four samples a step with these; lane arithmetic is the one-sample arithmetic, so results are
// the same bit for bit.
namespace Float4
{
using V4 = float __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));

inline V4 Load(const float* p)
{
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(float* p, V4 v)
{
    std::memcpy(p, &v, sizeof v);
}

inline V4 Splat(float x)
{
    return V4{x, x, x, x};
}
} // namespace Float4
