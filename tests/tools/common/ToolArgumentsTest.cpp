/*
 * Runs command-line tools as child processes and checks how they answer help and unknown options.
 * A table filled from build-time path macros feeds one test, which runs each tool with each
 * argument in an emptied scratch folder, then checks exit code, joined output and that the folder
 * is still empty.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
struct ToolRun
{
    int exitCode = -1;
    std::string out;
};

// Runs the tool with one argument in a scratch folder (so a tool that took the argument for a folder
// would leave it there), stderr joined to stdout.
ToolRun RunTool(const std::string& tool, const std::string& argument, const std::filesystem::path& folder)
{
    // Single quotes keep spaces in the paths whole, but a quote inside any of the three strings
    // would end the quoting early. If cd fails, the tool does not run and the shell's non-zero
    // code comes back.
    const std::string command = "cd '" + folder.string() + "' && '" + tool + "' '" + argument + "' 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        return run;
    }
    char buffer[4096];
    size_t n = 0;
    // Reads to end of file before pclose, so a tool with much output cannot block on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    {
        run.out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct Tool
{
    const char* name;
    const char* path;
};

const std::vector<Tool>& Tools()
{
    static const std::vector<Tool> tools = {
#ifdef KV_KVHOST_PATH
        {"kvhost", KV_KVHOST_PATH},
#endif
#ifdef KV_KVPACK_PATH
        {"kvpack", KV_KVPACK_PATH},
#endif
#ifdef KV_KVEXAMPLES_PATH
        {"kvexamples", KV_KVEXAMPLES_PATH},
#endif
#ifdef KV_KVLADDER_PATH
        {"kvladder", KV_KVLADDER_PATH},
#endif
#ifdef KV_KVCONFORM_PATH
        {"kvconform", KV_KVCONFORM_PATH},
#endif
#ifdef KV_KVSKIN_PATH
        {"kvskin", KV_KVSKIN_PATH},
#endif
#ifdef KV_KVRELOAD_PATH
        {"kvreload", KV_KVRELOAD_PATH},
#endif
    };
    return tools;
}
} // namespace

TEST(ToolArguments, EveryToolAnswersHelpAndRefusesUnknownOptionsWithoutTouchingTheDisk)
{
    // A path macro the build leaves undefined only shortens the table; without this count the loop
    // would pass while skipping that tool.
    ASSERT_EQ(Tools().size(), 7u);
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("kv-tool-args-" + std::to_string(::getpid()));
    struct Case
    {
        const char* argument;
        bool succeeds;
        const char* says; // a text the output must hold
    };
    const Case cases[] = {
        {"--help", true, "usage:"},
        {"-h", true, "usage:"},
        {"--no-such-option", false, "unknown option --no-such-option"},
        {"-z", false, "unknown option -z"},
    };
    for (const Tool& tool : Tools())
    {
        for (const Case& c : cases)
        {
            // Emptied before each case, so a leftover fails only the case that made it.
            std::filesystem::remove_all(scratch);
            std::filesystem::create_directories(scratch);
            const ToolRun run = RunTool(tool.path, c.argument, scratch);
            const std::string what = std::string(tool.name) + " " + c.argument;
            if (c.succeeds)
            {
                EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.out;
            }
            else
            {
                // A run that never started also gives -1 and passes here; its empty output then
                // fails the text check below.
                EXPECT_NE(run.exitCode, 0) << what;
            }
            EXPECT_NE(run.out.find(c.says), std::string::npos) << what << "\n" << run.out;
            EXPECT_TRUE(std::filesystem::is_empty(scratch)) << what << " left something behind";
        }
    }
    std::filesystem::remove_all(scratch);
}
