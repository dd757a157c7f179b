#pragma once
// A stand-in for `zenity` that stays open until the test answers, as a user would: it notes its process
// id and that of a helper it starts (a real dialog program may start others), waits until the test gives
// the answer, then prints it and ends with the given status. Put first on PATH for as long as it lives.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fake_dialog
{
namespace fs = std::filesystem;

// Whether a process of that id exists at all (a zombie not yet reaped counts).
inline bool ProcessExists(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Whether it exists and is not a zombie waiting for its parent.
inline bool ProcessRuns(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!ProcessExists(pid) || !std::getline(stat, text))
        return false;
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

class FakeDialogProgram
{
public:
    FakeDialogProgram()
    {
        char pattern[] = "/tmp/kv-fake-dialog-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
        {
            ADD_FAILURE() << "no folder for the fake dialog program";
            return;
        }
        m_folder = pattern;
        const std::string dir = m_folder.string();
        const fs::path program = m_folder / "zenity";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "dir='"
                               << dir
                               << "'\n"
                                  "sleep 1000 >/dev/null &\n"
                                  "echo $! > \"$dir/helper\"\n"
                                  "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
                                  "echo $$ > \"$dir/pid.tmp\" && mv \"$dir/pid.tmp\" \"$dir/pid\"\n"
                                  "while [ ! -e \"$dir/go\" ]; do sleep 0.02; done\n"
                                  "kill $! 2>/dev/null\n"
                                  "cat \"$dir/answer\"\n"
                                  "exit \"$(cat \"$dir/status\")\"\n";
        chmod(program.c_str(), 0755);
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        setenv("PATH", (dir + ":" + m_oldPath).c_str(), 1);
    }
    ~FakeDialogProgram()
    {
        setenv("PATH", m_oldPath.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    FakeDialogProgram(const FakeDialogProgram&) = delete;
    FakeDialogProgram& operator=(const FakeDialogProgram&) = delete;

    // The next run starts afresh.
    void Reset()
    {
        for (const char* name : {"go", "pid", "helper", "answer", "status", "args"})
            fs::remove(m_folder / name);
    }
    // The user picks `path` (status 0), or cancels (status 1, nothing printed).
    void Answer(const std::string& path, int status = 0)
    {
        std::ofstream(m_folder / "answer") << (path.empty() ? "" : path + "\n");
        std::ofstream(m_folder / "status") << status << "\n";
        std::ofstream(m_folder / "go") << "\n";
    }
    // The running program's id, once it is up; 0 when it never starts (the guard only keeps a lost
    // program from hanging the test).
    pid_t WaitForPid() const { return ReadPid("pid"); }
    pid_t HelperPid() const { return ReadPid("helper"); }
    // The arguments it was started with, once it runs.
    std::vector<std::string> Arguments() const
    {
        std::vector<std::string> lines;
        if (ReadPid("pid") == 0)
            return lines;
        std::ifstream in(m_folder / "args");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool Started() const { return fs::exists(m_folder / "pid"); }

private:
    pid_t ReadPid(const char* name) const
    {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(m_folder / name))
        {
            if (std::chrono::steady_clock::now() > guard)
            {
                ADD_FAILURE() << "the fake dialog program never started";
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_t pid = 0;
        std::ifstream(m_folder / name) >> pid;
        return pid;
    }

    fs::path m_folder;
    std::string m_oldPath;
};

// Waits until the process no longer runs; false when it still does after the hang guard.
inline bool WaitUntilGone(pid_t pid)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ProcessRuns(pid))
    {
        if (std::chrono::steady_clock::now() > guard)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
} // namespace fake_dialog
