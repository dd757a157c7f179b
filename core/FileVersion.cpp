#include "core/FileVersion.h"

#include <atomic>

namespace
{
// Process-wide; only the GUI thread loads projects, but engine-side readers may look at it.
std::atomic<int32_t> g_fileVersion{kCurrentFileVersion};
} // namespace

int32_t GetFileVersion()
{
    return g_fileVersion.load(std::memory_order_relaxed);
}

void SetFileVersion(int32_t version)
{
    g_fileVersion.store(version, std::memory_order_relaxed);
}
