#include "platform/win32/NameNumbers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// A runtime folder of the test's own and a display nobody else uses, put back afterwards.
// Runs check as the user. Root opens any file, so there the user is another one, in a process of its own.
bool AsUser(bool root, uid_t user, const std::function<bool()>& check)
{
    if (!root)
        return check();
    const pid_t other = fork();
    if (other < 0)
        return false;
    if (other == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        _exit(setgid(user) == 0 && setuid(user) == 0 && check() ? 0 : 1);
    }
    int status = 0;
    return waitpid(other, &status, 0) == other && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class NameNumbers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Keep("XDG_RUNTIME_DIR", oldRuntime, hadRuntime);
        Keep("DISPLAY", oldDisplay, hadDisplay);
        char pattern[] = "/tmp/kv-runtime-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime = pattern;
        setenv("XDG_RUNTIME_DIR", pattern, 1);
        setenv("DISPLAY", (":kv-test-" + std::to_string(getpid())).c_str(), 1);
    }
    void TearDown() override
    {
        Restore("XDG_RUNTIME_DIR", oldRuntime, hadRuntime);
        Restore("DISPLAY", oldDisplay, hadDisplay);
        std::error_code ignored;
        fs::remove_all(runtime, ignored);
    }

    static NameNumber Claim(const std::wstring& name)
    {
        return NameNumber::Claim(name, [](int) { return false; });
    }

    fs::path runtime;

private:
    static void Keep(const char* name, std::string& value, bool& had)
    {
        const char* now = std::getenv(name);
        had = now != nullptr;
        value = had ? now : "";
    }
    static void Restore(const char* name, const std::string& value, bool had)
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    std::string oldRuntime;
    std::string oldDisplay;
    bool hadRuntime = false;
    bool hadDisplay = false;
};

// The lowest free number of a name is taken, counted apart per name and per display; a number given
// back (released or gone with its holder) is taken again, and a number of this library's counts too.
TEST_F(NameNumbers, TheLowestFreeNumberOfANameIsTakenAndGivenBack)
{
    NameNumber a = Claim(L"Strings");
    NameNumber b = Claim(L"Strings");
    NameNumber other = Claim(L"Other");
    EXPECT_EQ(a.Number(), 1);
    EXPECT_EQ(b.Number(), 2);
    EXPECT_EQ(other.Number(), 1);
    EXPECT_EQ(NameNumber::Folder(), (runtime / "korvane-names").string());

    a.Release();
    EXPECT_EQ(a.Number(), 0);
    NameNumber c = Claim(L"Strings");
    EXPECT_EQ(c.Number(), 1);
    {
        const NameNumber d = Claim(L"Strings");
        EXPECT_EQ(d.Number(), 3);
    }
    NameNumber moved = std::move(b);
    EXPECT_EQ(Claim(L"Strings").Number(), 3) << "moved, 2 is still held";
    const NameNumber skipped = NameNumber::Claim(L"Strings", [](int n) { return n == 3; });
    EXPECT_EQ(skipped.Number(), 4) << "a number this library holds is not taken";

    // The same name on another screen is counted apart (":1.0" is the screen of ":1").
    const std::string display = std::getenv("DISPLAY");
    setenv("DISPLAY", (display + ".0").c_str(), 1);
    EXPECT_EQ(Claim(L"Strings").Number(), 3);
    setenv("DISPLAY", ":kv-elsewhere", 1);
    EXPECT_EQ(Claim(L"Strings").Number(), 1);
    setenv("DISPLAY", display.c_str(), 1);
}

// A number held by another process counts until that process ends, also when it is killed.
TEST_F(NameNumbers, ANumberOfAnotherProcessIsFreedWhenItIsKilled)
{
    const NameNumber first = Claim(L"Player");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(report[0]);
        const NameNumber held = Claim(L"Player");
        const int number = held.Number();
        if (write(report[1], &number, sizeof number) != ssize_t(sizeof number))
            _exit(1);
        for (;;)
            pause();
    }
    close(report[1]);
    int theirs = 0;
    const bool reported = read(report[0], &theirs, sizeof theirs) == ssize_t(sizeof theirs);
    close(report[0]);
    const int mine = Claim(L"Player").Number();
    const NameNumber whileHeld = Claim(L"Player");
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    ASSERT_TRUE(reported);
    EXPECT_EQ(first.Number(), 1);
    EXPECT_EQ(theirs, 2);
    EXPECT_EQ(mine, 3) << "held by the other process";
    EXPECT_EQ(whileHeld.Number(), 3);
    EXPECT_EQ(Claim(L"Player").Number(), 2) << "given back with the killed process";
}

// A number whose file cannot be used (a folder, a link, a file the user may not open planted at its path) is
// skipped by every instance, in this library and in others: the numbering goes on past it, and what was
// planted is left as it was (a link is not followed).
TEST_F(NameNumbers, ANumberWhoseFileCannotBeUsedIsSkipped)
{
    const fs::path folder = runtime / "korvane-names";
    // Number 1's file, seen while it is held.
    fs::path first;
    {
        const NameNumber held = Claim(L"Strings");
        ASSERT_EQ(held.Number(), 1);
        for (const auto& entry : fs::directory_iterator(folder))
            first = entry.path();
    }
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(fs::exists(first)) << "given back";
    const fs::path target = runtime / "target";
    // Root opens any file: the unreadable one is tried by another user, in a process of its own.
    const bool root = geteuid() == 0;
    const uid_t user = root ? 65534 : geteuid();
    const struct
    {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a folder", [&] { fs::create_directory(first); }},
        {"a link to a file", [&] { fs::create_symlink(target, first); }},
        {"a link to nothing", [&] { fs::create_symlink(runtime / "nothing", first); }},
        {"a file the user may not open",
         [&]
         {
             const int fd = ::open(first.c_str(), O_RDWR | O_CREAT, 0);
             ASSERT_GE(fd, 0);
             ::close(fd);
             ASSERT_EQ(chown(first.c_str(), user, user), 0);
         }},
    };
    if (root)
    {
        ASSERT_EQ(chown(runtime.c_str(), user, user), 0);
        ASSERT_EQ(chown(folder.c_str(), user, user), 0);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "kept", 4), 4);
            ::close(fd);
        }
        c.plant();
        const auto check = [&]
        {
            const NameNumber a = Claim(L"Strings");
            const NameNumber b = Claim(L"Strings");
            return a.Number() == 2 && b.Number() == 3;
        };
        EXPECT_TRUE(AsUser(root, user, check)) << "numbers 2 and 3 taken";
        EXPECT_TRUE(fs::exists(fs::symlink_status(first))) << "left where it was";
        EXPECT_EQ(fs::file_size(target), 4u) << "the link's file is not opened for writing";
        std::error_code ignored;
        fs::remove(first, ignored);
    }
}

// The folder must be the user's own: a link planted in its place, or a folder others may write to, is not
// used (the numbers then live in the fallback folder, or in this library only).
TEST_F(NameNumbers, AFolderThatIsNotPrivateIsNotUsed)
{
    const fs::path elsewhere = runtime / "elsewhere";
    fs::create_directories(elsewhere);
    chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, runtime / "korvane-names");
    EXPECT_NE(NameNumber::Folder(), (runtime / "korvane-names").string());
    fs::remove(runtime / "korvane-names");
    fs::create_directories(runtime / "korvane-names");
    chmod((runtime / "korvane-names").c_str(), 0777);
    EXPECT_NE(NameNumber::Folder(), (runtime / "korvane-names").string());
    chmod((runtime / "korvane-names").c_str(), 0700);
    EXPECT_EQ(NameNumber::Folder(), (runtime / "korvane-names").string());
}

// A private folder the user cannot make files in is not used either (every number would cost a failed
// open): the numbers live in the fallback folder, or in this library only. Root writes anywhere: there
// the user is another one, in a process of its own.
TEST_F(NameNumbers, AFolderTheUserCannotWriteIsNotUsed)
{
    const fs::path folder = runtime / "korvane-names";
    fs::create_directories(folder);
    const bool root = geteuid() == 0;
    const uid_t user = root ? 65534 : geteuid();
    const fs::path fallback = "/tmp/kv-" + std::to_string(user);
    const bool hadFallback = fs::exists(fallback);
    if (root)
    {
        ASSERT_EQ(chown(runtime.c_str(), user, user), 0);
        ASSERT_EQ(chown(folder.c_str(), user, user), 0);
    }
    chmod(folder.c_str(), 0500);
    const auto check = [&]
    {
        const NameNumber first = Claim(L"Strings");
        const NameNumber second = NameNumber::Claim(L"Strings", [&](int n) { return n == first.Number(); });
        return NameNumber::Folder() != folder.string() && first.Number() == 1 && second.Number() == 2;
    };
    EXPECT_TRUE(AsUser(root, user, check));
    chmod(folder.c_str(), 0700);
    std::error_code ignored;
    if (!hadFallback)
        fs::remove_all(fallback, ignored);
}
} // namespace
