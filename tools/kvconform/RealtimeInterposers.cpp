// Replaces the C allocator and the pthread lock calls of this program with forwarding versions that
// tell the realtime probe. Linked only into the conformance program; sanitizer builds keep their own.

#include "tools/kvconform/RealtimeProbe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// glibc's own entry points, which the replacements below forward to.
extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
    void __libc_free(void*);
}

namespace
{
// The lock calls are looked up once, before main, while the program has one thread.
template<class Function>
Function NextSymbol(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);
MutexLock g_mutexLock = nullptr;
RwLock g_readLock = nullptr;
RwLock g_writeLock = nullptr;

__attribute__((constructor(101))) void FindLockCalls()
{
    realtime_probe::SetAvailable();
    g_mutexLock = NextSymbol<MutexLock>("pthread_mutex_lock");
    g_readLock = NextSymbol<RwLock>("pthread_rwlock_rdlock");
    g_writeLock = NextSymbol<RwLock>("pthread_rwlock_wrlock");
}
} // namespace

extern "C"
{

    void* malloc(size_t size)
    {
        realtime_probe::NoteHeapCall();
        return __libc_malloc(size);
    }

    void* calloc(size_t count, size_t size)
    {
        realtime_probe::NoteHeapCall();
        return __libc_calloc(count, size);
    }

    void* realloc(void* block, size_t size)
    {
        realtime_probe::NoteHeapCall();
        return __libc_realloc(block, size);
    }

    void free(void* block)
    {
        if (block)
            realtime_probe::NoteHeapCall();
        __libc_free(block);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        realtime_probe::NoteHeapCall();
        return __libc_memalign(alignment, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        realtime_probe::NoteHeapCall();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, size_t alignment, size_t size)
    {
        realtime_probe::NoteHeapCall();
        void* block = __libc_memalign(alignment, size);
        if (!block)
            return 12; // ENOMEM
        *out = block;
        return 0;
    }

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        realtime_probe::NoteLockCall();
        if (!g_mutexLock)
            FindLockCalls();
        return g_mutexLock(mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        realtime_probe::NoteLockCall();
        if (!g_readLock)
            FindLockCalls();
        return g_readLock(lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        realtime_probe::NoteLockCall();
        if (!g_writeLock)
            FindLockCalls();
        return g_writeLock(lock);
    }
}
#endif
