/*
 * Gives fuzz targets their shared plumbing: one-time runtime setup, line splitting, an outcome
 * tally, project files on disk and the writing of starting inputs. The tally and the project
 * folder live in function-local statics, made on first use and dealt with by exit handlers.
 * LLVMFuzzerInitialize looks at the environment first, and in seed mode it ends the process before
 * any input runs.
 */
#include "FuzzSupport.h"

#include "document/RegisterDocumentClasses.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Resources.h"
#include "shell/LoadTimeRegistrations.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace fuzz_support
{
void EnsureRuntime()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       MessageBoxSink::SetEchoToStderr(false);
                       RunLoadTimeRegistrations();
                       RegisterDocumentClasses();
                   });
}

namespace
{
std::map<std::string, uint64_t>& Outcomes()
{
    static std::map<std::string, uint64_t> counts;
    return counts;
}

void PrintOutcomes()
{
    std::string line = "kv-fuzz outcomes:";
    for (const auto& [name, count] : Outcomes())
        line += " " + std::to_string(count) + " " + name + ";";
    std::fprintf(stderr, "%s\n", line.c_str());
}
} // namespace

void CountOutcome(const char* outcome)
{
    // Registered after the counts were made, so that they are still there when it runs.
    static const bool printsAtExit = (Outcomes(), std::atexit(&PrintOutcomes) == 0);
    (void)printsAtExit;
    ++Outcomes()[outcome];
}

std::vector<std::string> SplitLines(const uint8_t* data, size_t size)
{
    // "a\r\n\nb" gives "a", "" and "b". Input that is empty or ends in '\n' adds no empty last
    // line, and a '\r' at the end of an unfinished last line stays.
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == '\n')
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is gathered.
            line.clear();
        }
        else
        {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

namespace
{
std::filesystem::path& Folder()
{
    static std::filesystem::path folder;
    return folder;
}

void RemoveFolder()
{
    // The error_code overload keeps a failed removal from throwing out of an exit handler.
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}
} // namespace

std::string BindProject(std::vector<uint8_t> archive, const std::string& name)
{
    // An empty path means first call, so the folder, the image and the exit handler are made once
    // per process.
    if (Folder().empty())
    {
        // In memory when the system offers it: the file is rewritten for every input.
        std::error_code noShm;
        const bool shm = std::filesystem::is_directory("/dev/shm", noShm) && ::access("/dev/shm", W_OK) == 0;
        const std::filesystem::path base =
            shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        // The process id keeps fuzzers running side by side out of each other's folder.
        Folder() = base / ("kv-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder());
        std::atexit(&RemoveFolder);
        // Written once: only the project behind it changes from input to input.
        std::ofstream out((Folder() / "image.bin").string(), std::ios::binary);
        out << "not a real library image";
    }
    const std::string image = (Folder() / "image.bin").string();
    const std::string path = (Folder() / (name + ".so")).string();
    // Works in place on this function's own copy, and has to come before the archive is moved away
    // below.
    ScrambleResourceBytes(archive.data(), archive.size());
    WriteLibraryWithResources(image, path, {{kProjectResourceType, kProjectResourceId, std::move(archive)}});
    return path;
}

void SeedWriter::Add(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(std::filesystem::path(folder_) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open shows up here too, since the stream stays failed through the write.
    if (!out)
    {
        std::fprintf(stderr, "cannot write the seed %s in %s\n", name.c_str(), folder_.c_str());
        std::exit(1);
    }
}

void SeedWriter::Add(const std::string& name, uint8_t mode, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> seed{mode};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    Add(name, seed);
}
} // namespace fuzz_support

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* folder = std::getenv("KV_FUZZ_WRITE_SEEDS");
    if (folder != nullptr)
    {
        // The declaration is weak, so its address is null in a target that defines no WriteSeeds;
        // the process still exits with 0.
        if (WriteSeeds != nullptr)
        {
            std::filesystem::create_directories(folder);
            fuzz_support::SeedWriter seeds(folder);
            WriteSeeds(seeds);
        }
        std::exit(0);
    }
    return 0;
}
