#pragma once
// Whether this process has a file mapped, as /proc/self/maps lists it: a library still loaded.

#include <filesystem>
#include <fstream>
#include <string>

namespace mapped_files
{
inline bool IsMapped(const std::filesystem::path& file)
{
    std::ifstream maps("/proc/self/maps");
    const std::string name = std::filesystem::weakly_canonical(file).string();
    std::string line;
    while (std::getline(maps, line))
    {
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}
} // namespace mapped_files
