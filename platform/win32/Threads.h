#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

// Thread identity, sleeping and the interlocked operations, in the Win32 forms the callers use.

// The calling thread's id: non-zero, equal for calls from one thread, different between threads that
// are alive at the same time (the kernel's thread id).
uint32_t GetCurrentThreadId();

// Sleeps for the given milliseconds; 0 gives up the rest of the time slice, as Windows does.
void Sleep(uint32_t milliseconds);

// Lets another ready thread run. True when the call could yield.
bool SwitchToThread();

// Waits until the semaphore is posted or the milliseconds have passed, whichever comes first; worker
// threads use the bound so that a lost wake-up costs a little time and never a stall.
void WaitSemaphoreFor(sem_t& semaphore, uint32_t milliseconds);

// The interlocked operations are full barriers (sequentially consistent), as on Windows.

// Stores exchange when target equals comparand; returns target's value from before the call either way.
template<class T>
T InterlockedCompareExchange(std::atomic<T>& target, std::type_identity_t<T> exchange,
                             std::type_identity_t<T> comparand)
{
    target.compare_exchange_strong(comparand, exchange, std::memory_order_seq_cst);
    return comparand;
}

// Stores value; returns the value from before.
template<class T>
T InterlockedExchange(std::atomic<T>& target, std::type_identity_t<T> value)
{
    return target.exchange(value, std::memory_order_seq_cst);
}

// Return the new value.
template<class T>
T InterlockedIncrement(std::atomic<T>& target)
{
    static_assert(std::is_integral_v<T>);
    return target.fetch_add(1, std::memory_order_seq_cst) + 1;
}

template<class T>
T InterlockedDecrement(std::atomic<T>& target)
{
    static_assert(std::is_integral_v<T>);
    return target.fetch_sub(1, std::memory_order_seq_cst) - 1;
}
