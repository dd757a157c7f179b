#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The host habits a VST 2 plug-in must survive, each run as one named check against a plug-in file.
namespace conformance
{
struct CheckResult
{
    std::string name;
    enum class Outcome
    {
        Passed,
        Failed,
        Skipped,
    } outcome = Outcome::Passed;
    std::string detail;
};

struct Options
{
    std::string plugin;            // absolute path of the plug-in file
    std::vector<std::string> only; // names of the checks to run; empty runs all
    bool quick = false;            // fewer rates and block sizes
    bool hostile = false;          // also the checks only run when asked for (arguments no host sends)
};

struct CheckInfo
{
    const char* name;
    const char* what;
    bool onlyWhenAsked = false; // not among the checks run by default (--hostile or --only runs it)
};
// Every check in the order they run.
const std::vector<CheckInfo>& Checks();

// Runs the chosen checks; `report` hears each result as it comes.
std::vector<CheckResult> Run(const Options& options, const std::function<void(const CheckResult&)>& report);
} // namespace conformance
