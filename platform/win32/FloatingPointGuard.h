#pragma once

#include <cstdint>

// Sets flush-to-zero and denormals-are-zero on the SSE unit for its lifetime and restores the
// caller's control word afterwards. The engine runs every block and its start-up under one, so
// that decaying filters and envelopes never fall into the slow denormal range.
class FloatingPointGuard
{
public:
    FloatingPointGuard();
    ~FloatingPointGuard();

    FloatingPointGuard(const FloatingPointGuard&) = delete;
    FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

    // The MXCSR control bits, without the exception flags.
    static uint32_t ControlWord();

    static constexpr uint32_t kFlushToZero = 0x8000;
    static constexpr uint32_t kDenormalsAreZero = 0x0040;

private:
    uint32_t saved_;
};
