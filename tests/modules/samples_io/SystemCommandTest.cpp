#include "modules/samples_io/ug_system_command.h"

#include "engine/queues/QueueMessageHeader.h"
#include "modules/SignalTestModules.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Gives the shell's idle calls to the launcher until it has nothing left (bounded).
void ServiceUntilIdle()
{
    for (int i = 0; i < 500 && CommandLauncher::Instance().Service(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> ReadLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

int32_t IdleRequests(const ModuleTestBench& bench)
{
    int32_t n = 0;
    for (const auto& message : bench.Messages())
    {
        n += message.id == QueueMessageId::idle && message.handle == -4 ? 1 : 0;
    }
    return n;
}

// A script that appends its working folder and arguments to a record file, and a folder to run it in.
struct ScriptFixture
{
    ScriptFixture()
    {
        root = fs::path(testing::TempDir()) / ("os_command_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "work folder");
        script = root / "record args.sh";
        record = root / "record.txt";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$(pwd)\" \"$#\" \"$1\" \"$2\" >> '"
                              << record.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        CommandLauncher::Instance().SetWorkingFolder((root / "work folder").wstring());
    }
    ~ScriptFixture()
    {
        CommandLauncher::Instance().SetWorkingFolder(L"");
        fs::remove_all(root);
    }
    fs::path root;
    fs::path script;
    fs::path record;
};
} // namespace

TEST(OsCommand, RegisteredPinTable)
{
    ExpectRegisteredPins(L"OS Command", 0x1100,
                         {{L"Trigger in", 0, DT_AUDIO, L"0", L"", 0x1,
                           L"Whenever this input exceeds 3.33 Volts, the DOS command is executed."},
                          {L"Command", 0, DT_TEXT, L"", L"", 0, L"The DOS command to execute."}});
}

TEST(OsCommand, CommandLinesSplitByWindowsRules)
{
    struct Case
    {
        std::wstring line;
        std::vector<std::wstring> arguments;
    };
    const Case cases[] = {
        {L"prog a b", {L"prog", L"a", L"b"}},
        {L"  prog\ta  ", {L"prog", L"a"}},
        {L"\"C:\\Program Files\\x.exe\" \"two words\" three",
         {L"C:\\Program Files\\x.exe", L"two words", L"three"}},
        {L"C:\\dir\\prog.exe x", {L"C:\\dir\\prog.exe", L"x"}},
        {L"prog a\\\\b", {L"prog", L"a\\\\b"}},         // backslashes without a quote are literal
        {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},     // 3 backslashes and a quote: one and a quote
        {L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}}, // 2 backslashes and a quote: one, then the quote ends
        {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},       // "" inside quotes is a quote
        {L"prog \"\" x", {L"prog", L"", L"x"}},         // an empty quoted argument counts
        {L"prog ;rm -rf x", {L"prog", L";rm", L"-rf", L"x"}}, // no shell: separators are plain text
        {L"   ", {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CommandLauncher::SplitCommandLine(c.line), c.arguments)
            << std::string(c.line.begin(), c.line.end());
    }
}

TEST(OsCommand, RisingTriggersRunTheCommandOnTheGuiSideInItsFolder)
{
    struct Case
    {
        const char* name;
        std::function<float(int64_t)> trigger;
        bool streaming;
        size_t expectedRuns;
    };
    const Case cases[] = {
        {"5 V once, then a ripple between 2 V and 4 V",
         [](int64_t t) { return t < 10    ? 0.0f
                                : t < 100 ? 0.5f
                                          : (t % 2 ? 0.2f : 0.4f); }, true, 1},
        {"two rises within one block", [](int64_t t) { return (t >= 10 && t < 30) || t >= 40 ? 0.5f : 0.0f; },
         true, 2},
        {"static steps", [](int64_t t) { return t >= 100 && (t < 300 || t >= 600) ? 0.5f : 0.0f; }, false, 2},
        {"never above 3.33 V", [](int64_t) { return 1.0f / 3.0f; }, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptFixture files;
        ModuleTestBench bench(44100.0f, 64);
        auto& module = bench.Add<ug_system_command>();
        auto& source = bench.Add<SignalSource>(c.trigger, c.streaming);
        bench.Connect(source.pins[0], module.pins[ug_system_command::kTriggerIn]);
        bench.SetInput(module, L"Command", L"\"" + files.script.wstring() + L"\" \"two words\" ;echo");
        bench.Run(1024);

        // Nothing runs on the audio side: the shell is asked for idle time once.
        EXPECT_FALSE(fs::exists(files.record));
        EXPECT_EQ(IdleRequests(bench), c.expectedRuns > 0 ? 1 : 0);
        ServiceUntilIdle();
        EXPECT_EQ(CommandLauncher::Instance().RunningChildren(), 0u) << "every child is reaped";

        const std::vector<std::string> lines = ReadLines(files.record);
        ASSERT_EQ(lines.size(), c.expectedRuns);
        const std::string folder = (files.root / "work folder").string();
        for (const std::string& line : lines)
        {
            EXPECT_EQ(line, folder + "|2|two words|;echo");
        }
    }
}

TEST(OsCommand, EmptyOrUnstartableCommandsStartNothingAndReportNothing)
{
    for (const std::wstring& command : {std::wstring(), std::wstring(L"/nonexistent/program arg")})
    {
        ModuleTestBench bench(44100.0f, 64);
        auto& module = bench.Add<ug_system_command>();
        bench.SetInput(module, L"Command", command);
        bench.SetInput(module, L"Trigger in", 0.5f, 100);
        bench.Run(512);
        ServiceUntilIdle();
        EXPECT_EQ(CommandLauncher::Instance().RunningChildren(), 0u);
        for (const auto& message : bench.Messages())
        {
            EXPECT_NE(message.id, QueueMessageId::mbox);
        }
        EXPECT_FALSE(module.IsInRunList()) << "a static trigger lets it sleep";
    }
}

TEST(OsCommand, QueueRefusesOverlongTextsAndOverflowWithoutOverwriting)
{
    CommandLauncher& launcher = CommandLauncher::Instance();
    ServiceUntilIdle();
    EXPECT_FALSE(launcher.Post(std::wstring(CommandLauncher::kMaxCommandLength + 1, L'x')));
    EXPECT_TRUE(launcher.Post(std::wstring(CommandLauncher::kMaxCommandLength, L'x')));
    for (size_t i = 1; i < CommandLauncher::kSlots; ++i)
    {
        EXPECT_TRUE(launcher.Post(L"/nonexistent/program"));
    }
    EXPECT_FALSE(launcher.Post(L"/nonexistent/program")) << "a full queue drops the newest request";
    ServiceUntilIdle();
    EXPECT_EQ(launcher.RunningChildren(), 0u);
    EXPECT_TRUE(launcher.Post(L"/nonexistent/program")) << "room again once the GUI side has read the queue";
    ServiceUntilIdle();
}
