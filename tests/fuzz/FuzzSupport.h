#pragma once

// What the fuzz targets and their seed program share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_support
{
// The module catalogue and document classes, once per process; message boxes stay quiet.
void EnsureRuntime();

// The bytes split at '\n' (a '\r' before it dropped), the last line kept even without an end.
std::vector<std::string> SplitLines(const uint8_t* data, size_t size);

// A plug-in file carrying the archive as the plug-in's project, in a folder of its own under the
// temporary folder; the folder stays until the process ends.
std::string BindProject(std::vector<uint8_t> archive, const std::string& name);

// Starting inputs a target makes from the writers: run with KV_FUZZ_WRITE_SEEDS=<folder>, a target
// that defines WriteSeeds writes them there as files and exits instead of fuzzing.
class SeedWriter
{
public:
    explicit SeedWriter(std::string folder) : folder_(std::move(folder)) {}
    void Add(const std::string& name, const std::vector<uint8_t>& bytes);
    // The bytes behind a first byte that picks the target's mode.
    void Add(const std::string& name, uint8_t mode, const std::vector<uint8_t>& bytes);

private:
    std::string folder_;
};

// How the plug-in answered the inputs: each call counts one input under its outcome ("accepted",
// "refused with a message", ...). At exit the counts are printed to the standard error, a line a
// campaign's log can be searched for ("kv-fuzz outcomes:").
void CountOutcome(const char* outcome);
} // namespace fuzz_support

// Defined by the targets that make their own starting inputs.
void WriteSeeds(fuzz_support::SeedWriter& seeds) __attribute__((weak));
