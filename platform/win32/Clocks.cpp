/*
 * Derives the clock readings from one steady nanosecond count, so millisecond and high-resolution
 * times share the same start.
 */
#include "platform/win32/Clocks.h"

#include <chrono>

namespace
{
int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

uint32_t timeGetTime()
{
    // Keeps the low 32 bits: 4294967296 ms reads as 0, so take differences in unsigned arithmetic.
    return static_cast<uint32_t>(static_cast<uint64_t>(SteadyNanoseconds() / 1000000));
}

uint32_t GetTickCount()
{
    return timeGetTime();
}

bool QueryPerformanceCounter(int64_t* count)
{
    if (count == nullptr)
    {
        return false;
    }
    *count = SteadyNanoseconds();
    return true;
}

bool QueryPerformanceFrequency(int64_t* frequency)
{
    if (frequency == nullptr)
    {
        return false;
    }
    *frequency = 1000000000;
    return true;
}
