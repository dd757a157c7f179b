// kvconform: runs the host habits a VST 2 plug-in must survive against any Linux VST 2 plug-in file.

#include "tools/common/ToolArguments.h"
#include "tools/kvconform/Conformance.h"

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace
{
const char* const kUsage =
    "usage: kvconform PLUGIN.so [--quick] [--hostile] [--only CHECK[,CHECK...]] [--list]\n"
    "  --quick   fewer sample rates and block sizes\n"
    "  --hostile also the checks with arguments no host sends\n"
    "  --only    run only the named checks\n"
    "  --list    list the checks and what each one does\n";

void Usage()
{
    std::cerr << kUsage;
}
} // namespace

int main(int argc, char** argv)
{
    // Screen sees the arguments first, with the same usage text and the list of options, where
    // true marks the one that takes a value. A result of zero or more is the exit status to return
    // at once; a negative one means carry on to the parsing below.
    const int screened = tool_arguments::Screen(argc, argv, "kvconform", kUsage,
                                                {{"--quick"}, {"--hostile"}, {"--only", true}, {"--list"}});
    if (screened >= 0)
        return screened;
    conformance::Options options;
    // Exactly one plug-in path is accepted. A second path, an unknown option or an --only with
    // nothing after it falls through to the last branch and exits with 2.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--quick")
            options.quick = true;
        else if (arg == "--hostile")
            options.hostile = true;
        else if (arg == "--list")
        {
            for (const auto& check : conformance::Checks())
                std::cout << check.name << ": " << check.what << "\n";
            return 0;
        }
        else if (arg == "--only" && i + 1 < argc)
        {
            std::string list = argv[++i];
            // Clamping the search result to the list's size lets the last name end like the
            // others, and empty names are dropped. For "a,b" the first pass takes "a" and moves
            // start to 2, the second takes "b" and moves start to 4, past the size of 3, which
            // ends the loop.
            for (size_t start = 0; start <= list.size();)
            {
                const size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start)
                    options.only.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        }
        else if (!arg.empty() && arg[0] != '-' && options.plugin.empty())
            options.plugin = arg;
        else
        {
            Usage();
            return 2;
        }
    }
    if (options.plugin.empty())
    {
        Usage();
        return 2;
    }
    // Names are checked before the plug-in is run, so a misspelt check ends with status 2 instead
    // of a run that silently leaves it out.
    for (const std::string& name : options.only)
    {
        bool known = false;
        for (const auto& check : conformance::Checks())
            known = known || name == check.name;
        if (!known)
        {
            std::cerr << "kvconform: no check is named " << name << " (see --list)\n";
            return 2;
        }
    }
    std::error_code error;
    options.plugin = std::filesystem::absolute(options.plugin, error).string();

    int failures = 0;
    try
    {
        // Each result is printed as it arrives, and std::endl flushes it, so the lines already
        // reported survive if the plug-in brings the process down.
        conformance::Run(options,
                         [&](const conformance::CheckResult& result)
                         {
                             using Outcome = conformance::CheckResult::Outcome;
                             const char* word = result.outcome == Outcome::Passed   ? "PASS"
                                                : result.outcome == Outcome::Failed ? "FAIL"
                                                                                    : "SKIP";
                             // The comparison adds 1 for a failed check and 0 for a passed or
                             // skipped one, so skips leave the exit status at 0.
                             failures += result.outcome == Outcome::Failed;
                             std::cout << word << " " << result.name;
                             if (!result.detail.empty())
                                 std::cout << ": " << result.detail;
                             std::cout << std::endl;
                         });
    }
    catch (const std::exception& e)
    {
        std::cout << "FAIL load: " << e.what() << std::endl;
        return 1;
    }
    std::cout << (failures ? "kvconform: " + std::to_string(failures) + " check(s) failed"
                           : "kvconform: all checks passed")
              << std::endl;
    return failures ? 1 : 0;
}
