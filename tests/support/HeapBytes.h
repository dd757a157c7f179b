#pragma once

// How many bytes the process's heap holds, for tests that repeat what a host repeats and require the heap
// to stay where it was.

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>

namespace heap_bytes
{
// The sanitizer runtime's count of heap bytes when a sanitizer's allocator runs the heap (the test
// sources themselves are not instrumented, so only the runtime tells); mallinfo2 then knows nothing.
using AllocatedBytes = size_t (*)();
inline AllocatedBytes SanitizerHeapCount()
{
    static const auto count =
        reinterpret_cast<AllocatedBytes>(::dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes"));
    return count;
}

inline bool UnderSanitizer()
{
    return SanitizerHeapCount() != nullptr;
}

// Bytes the heap holds now.
inline int64_t HeapBytes()
{
    if (UnderSanitizer())
    {
        return static_cast<int64_t>(SanitizerHeapCount()());
    }
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}
} // namespace heap_bytes
