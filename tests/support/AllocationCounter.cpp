/*
 * Replaces the program's global allocation operators and, outside sanitizer builds, three pthread
 * lock calls with versions that count and then pass the work on to the C library. The counters are
 * per-thread running totals that rise only while that thread is armed and are never reset. An
 * AllocationScope notes the totals, arms the thread until it is destroyed, and reports the
 * difference.
 */
#include "AllocationCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Tested in a nested #if because a preprocessor without __has_feature could not parse the call as
// part of the outer condition.
#define KV_SANITIZED_BUILD 1
#endif
#endif

namespace
{
// Plain thread-locals with constant initialisers: reading them never allocates or runs a constructor.
constinit thread_local int64_t t_allocations = 0;
constinit thread_local int64_t t_frees = 0;
constinit thread_local int64_t t_locks = 0;
// A depth, not a flag, so scopes can nest: with one scope open, IsCounting raises it from 1 to 2
// and back to 1, and counting goes on.
constinit thread_local int32_t t_armed = 0;

void CountFree(void* p)
{
    // Deleting null is legal and releases no block, so it doesn't count.
    if (p != nullptr && t_armed > 0)
    {
        ++t_frees;
    }
}

void Count()
{
    if (t_armed > 0)
    {
        ++t_allocations;
    }
}

void* Allocate(std::size_t size)
{
    // Counted before the attempt, so a failed allocation counts too.
    Count();
    // malloc(0) may return null, which would look like a failure below; asking for one byte avoids
    // that.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    Count();
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    // For example, 20 bytes aligned to 16 become (20 + 15) / 16 * 16 = 32, and 0 bytes aligned to
    // 64 become 64.
    void* p = std::aligned_alloc(align, rounded);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    return p;
}
} // namespace

// The totals belong to the thread, so a scope must be read and destroyed on the thread that opened
// it.
AllocationScope::AllocationScope() : start(t_allocations), freesStart(t_frees), locksStart(t_locks)
{
    ++t_armed;
}

AllocationScope::~AllocationScope()
{
    --t_armed;
}

int64_t AllocationScope::Count() const
{
    return t_allocations - start;
}

int64_t AllocationScope::Frees() const
{
    return t_frees - freesStart;
}

int64_t AllocationScope::Locks() const
{
    return t_locks - locksStart;
}

bool AllocationScope::IsCounting()
{
    // The probe stays in the totals: called while a scope is open, this adds one to its Count()
    // and one to its Frees().
    const int64_t before = t_allocations;
    ++t_armed;
    // A volatile pointer keeps the pair from being optimised away.
    int* volatile probe = new int(1);
    delete probe;
    --t_armed;
    return t_allocations != before;
}

// --- The replaced operators ---------------------------------------------------------------------

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so failure becomes the null
    // result callers of this form check for.
    try
    {
        return Allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return Allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return AllocateAligned(size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return AllocateAligned(size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

// Every delete form can end in free, because blocks from both malloc and aligned_alloc are
// released that way; size and alignment arguments are not needed.
void operator delete(void* p) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    CountFree(p);
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    CountFree(p);
    std::free(p);
}

// --- The replaced lock calls --------------------------------------------------------------------
// Forward to the C library's own, looked up on first use. Sanitizer runtimes intercept these calls
// themselves, so there they are left alone and not counted.

#ifndef KV_SANITIZED_BUILD
namespace
{
// Threads may race to look a call up; each finds the same address.
template<class Function>
Function NextLockCall(std::atomic<Function>& cached, const char* name)
{
    Function call = cached.load(std::memory_order_relaxed);
    if (call == nullptr)
    {
        // RTLD_NEXT skips this definition and finds the following one; calling the function by
        // name would recurse into the replacement.
        call = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cached.store(call, std::memory_order_relaxed);
    }
    return call;
}

// Runs before the lock is taken, so a call that has to wait is already counted.
void CountLock()
{
    if (t_armed > 0)
    {
        ++t_locks;
    }
}

using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);
std::atomic<MutexLock> g_mutexLock{nullptr};
std::atomic<RwLock> g_readLock{nullptr};
std::atomic<RwLock> g_writeLock{nullptr};
} // namespace

// C linkage keeps the plain symbol names, so callers bind to these definitions. Try-lock and
// unlock calls are not replaced and go uncounted.
extern "C"
{
    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        CountLock();
        return NextLockCall(g_mutexLock, "pthread_mutex_lock")(mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        CountLock();
        return NextLockCall(g_readLock, "pthread_rwlock_rdlock")(lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        CountLock();
        return NextLockCall(g_writeLock, "pthread_rwlock_wrlock")(lock);
    }
}

bool AllocationScope::CountsLocks()
{
    // As in IsCounting, the probe lock stays in the total of a scope already open.
    const int64_t before = t_locks;
    ++t_armed;
    pthread_mutex_t probe = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&probe);
    pthread_mutex_unlock(&probe);
    --t_armed;
    return t_locks != before;
}
#else
bool AllocationScope::CountsLocks()
{
    return false;
}
#endif
