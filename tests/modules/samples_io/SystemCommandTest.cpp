#include "modules/samples_io/ug_system_command.h"

#include "engine/queues/QueueMessageHeader.h"
#include "modules/SignalTestModules.h"
#include "modules/samples_io/CommandLauncher.h"
#include "platform/win32/MessageBox.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

// Waits (bounded) until the launcher's thread has started everything and reaped every child.
void WaitUntilIdle()
{
    EXPECT_TRUE(CommandLauncher::Instance().WaitUntilIdle());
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
        n += message.id == QueueMessageId::idle ? 1 : 0;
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

TEST(OsCommandThreads, RisingTriggersRunTheCommandInItsFolderWithoutTheGuiSide)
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

        // The host's GUI side is never asked for anything: the launcher's own thread starts the program.
        EXPECT_EQ(IdleRequests(bench), 0);
        WaitUntilIdle();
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

// A command too long to run is told once, by the launcher's thread, however often the trigger fires; an
// empty one, or a program that does not start, starts nothing and says nothing. The audio side itself
// raises nothing.
TEST(OsCommandThreads, OverlongCommandsAreToldOnceAndUnstartableOnesSayNothing)
{
    const std::wstring overlong = L"/bin/true " + std::wstring(CommandLauncher::kMaxCommandLength, L'x');
    const std::wstring tooLong = L"a command of " + std::to_wstring(overlong.size()) +
                                 L" characters is longer than a command can be (2047 characters)";
    const struct
    {
        const char* name;
        std::wstring command;
        const wchar_t* told; // a part of the message, or null for none
    } cases[] = {
        {"empty", L"", nullptr},
        {"blank", L"   ", nullptr},
        {"a program that does not exist", L"/nonexistent/program arg", nullptr},
        {"a program that is not executable", L"/etc/passwd", nullptr},
        {"longer than a command can be", overlong, tooLong.c_str()},
        {"no program named", L"\"\" arg", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MessageBoxSink::Clear();
        ModuleTestBench bench(44100.0f, 64);
        auto& module = bench.Add<ug_system_command>();
        bench.SetInput(module, L"Command", c.command);
        // Three rises: the fault is told once.
        bench.SetInput(module, L"Trigger in", 0.5f, 100);
        bench.SetInput(module, L"Trigger in", 0.0f, 200);
        bench.SetInput(module, L"Trigger in", 0.5f, 300);
        bench.SetInput(module, L"Trigger in", 0.0f, 400);
        bench.SetInput(module, L"Trigger in", 0.5f, 500);
        bench.Run(1024);
        WaitUntilIdle();
        EXPECT_EQ(CommandLauncher::Instance().RunningChildren(), 0u);
        for (const auto& message : bench.Messages())
        {
            EXPECT_NE(message.id, QueueMessageId::mbox);
        }
        EXPECT_FALSE(module.IsInRunList()) << "a static trigger lets it sleep";
        const std::vector<MessageBoxRecord> told = MessageBoxSink::Messages();
        if (c.told == nullptr)
        {
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].text.find(c.told), std::wstring::npos)
            << std::string(told[0].text.begin(), told[0].text.end());
        EXPECT_EQ(told[0].icon, MessageBoxIcon::Exclamation);
    }
    MessageBoxSink::Clear();
}

TEST(OsCommandThreads, QueueRefusesOverlongTextsAndOverflowWithoutOverwriting)
{
    // A launcher whose thread has not started yet holds what is posted.
    CommandLauncher launcher;
    EXPECT_FALSE(launcher.Post(std::wstring(CommandLauncher::kMaxCommandLength + 1, L'x')));
    EXPECT_TRUE(launcher.Post(std::wstring(CommandLauncher::kMaxCommandLength, L'x')));
    for (size_t i = 1; i < CommandLauncher::kSlots; ++i)
    {
        EXPECT_TRUE(launcher.Post(L"/nonexistent/program"));
    }
    EXPECT_FALSE(launcher.Post(L"/nonexistent/program")) << "a full queue drops the newest request";
    EXPECT_FALSE(launcher.PostOpenFile(L"/tmp/take.wav"));
    EXPECT_FALSE(launcher.WaitUntilIdle(20));
    MessageBoxSink::Clear();
    launcher.Start();
    EXPECT_TRUE(launcher.WaitUntilIdle());
    EXPECT_EQ(launcher.RunningChildren(), 0u);
    // The user hears of the overlong text and of the dropped request (the file to open is no command).
    size_t overlongTold = 0;
    size_t droppedTold = 0;
    for (const MessageBoxRecord& message : MessageBoxSink::Messages())
    {
        overlongTold += message.text.find(L"is longer than a command can be") != std::wstring::npos;
        droppedTold += message.text.find(L"1 of them were not run") != std::wstring::npos;
    }
    EXPECT_EQ(overlongTold, 1u);
    EXPECT_EQ(droppedTold, 1u);
    MessageBoxSink::Clear();
    EXPECT_TRUE(launcher.Post(L"/nonexistent/program")) << "room again once the thread has read the queue";
    EXPECT_TRUE(launcher.WaitUntilIdle());
}

// Posts from several threads at once (hosts run plug-in copies on threads of their own): every command
// that was accepted is started exactly once.
TEST(OsCommandThreads, PostsFromManyThreadsAreEachStartedOnce)
{
    ScriptFixture files;
    CommandLauncher launcher;
    launcher.SetWorkingFolder((files.root / "work folder").wstring());
    launcher.Start();
    std::atomic<int> accepted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
    {
        posters.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 4; ++i)
                {
                    const std::wstring line = L"\"" + files.script.wstring() + L"\" " + std::to_wstring(t) +
                                              L" " + std::to_wstring(i);
                    while (!launcher.Post(line))
                        std::this_thread::yield();
                    ++accepted;
                }
            });
    }
    for (std::thread& p : posters)
        p.join();
    ASSERT_TRUE(launcher.WaitUntilIdle());
    std::vector<std::string> lines = ReadLines(files.record);
    EXPECT_EQ(accepted.load(), 12);
    ASSERT_EQ(lines.size(), 12u);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end());
}
