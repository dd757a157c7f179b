#pragma once

#include <cstdint>

// Monotonic clocks in the Win32 forms. None of them follows changes of the wall clock.

// Milliseconds since an arbitrary start, wrapping at 32 bits (about 49.7 days), like the multimedia timer.
uint32_t timeGetTime();
uint32_t GetTickCount();

// A high-resolution counter and its ticks per second. Both always succeed here.
bool QueryPerformanceCounter(int64_t* count);
bool QueryPerformanceFrequency(int64_t* frequency);
