#pragma once

// The first look every command-line tool takes at its arguments, before its own parsing: "--help" (or
// "-h") prints the usage and ends with 0; an option the tool does not know is refused with a message
// and the usage, instead of being taken for a file or folder name.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tool_arguments
{
struct Option
{
    std::string_view name;
    bool takesValue = false; // the next argument is its value, whatever it looks like
};

// The exit code when the tool must stop here (0 after the usage was asked for, 2 for an unknown
// option), else -1: the tool goes on with its own parsing.
inline int Screen(int argc, char** argv, std::string_view tool, std::string_view usage,
                  std::initializer_list<Option> options = {})
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        }
        // A lone "-" and anything not starting with '-' are the tool's own positional arguments.
        if (arg.size() < 2 || arg[0] != '-')
        {
            continue;
        }
        const Option* known = nullptr;
        for (const Option& option : options)
        {
            if (option.name == arg)
            {
                known = &option;
                break;
            }
        }
        if (known == nullptr)
        {
            std::fprintf(stderr, "%.*s: unknown option %.*s\n", int(tool.size()), tool.data(),
                         int(arg.size()), arg.data());
            std::fwrite(usage.data(), 1, usage.size(), stderr);
            return 2;
        }
        if (known->takesValue)
        {
            ++i;
        }
    }
    return -1;
}
} // namespace tool_arguments
