#pragma once

// Files for tests that read them: a folder of the test's own, and how many bytes a thread has read.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace test_files
{
// A folder of its own under the system's temporary folder, gone with the object.
struct TempFolder
{
    explicit TempFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
};

// Bytes the calling thread has read from files so far (the kernel's count of its read calls), or -1
// where the system keeps no such count.
inline int64_t BytesReadByThisThread()
{
    std::ifstream io("/proc/thread-self/io");
    for (std::string key; io >> key;)
    {
        int64_t value = 0;
        io >> value;
        if (key == "rchar:")
            return value;
    }
    return -1;
}
} // namespace test_files
