#include "platform/windows/FileDialog.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
struct DialogState
{
    FileDialogProvider provider;
    bool providerOwnThread = false;
    std::function<void()> waitPump;
    bool open = false;
    bool scripted = false;
    std::deque<std::optional<std::wstring>> answers;
    int shown = 0;
    FileDialogRequest last;
};

DialogState& State()
{
    static DialogState state;
    return state;
}

std::string Narrow(const std::wstring& text)
{
    return WStringToUtf8(text);
}

std::string StartPath(const FileDialogRequest& request)
{
    std::string path = Narrow(request.folder);
    if (!path.empty() && path.back() != '/')
    {
        path += '/';
    }
    return path + Narrow(request.fileName);
}

// Runs the program and collects what it writes; answers its exit status (-1 when it could not run).
int RunAndRead(const std::string& program, const std::vector<std::string>& arguments, std::string& output)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
    {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0)
    {
        close(pipeFds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = read(pipeFds[0], buffer, sizeof(buffer));
        if (got > 0)
        {
            output.append(buffer, size_t(got));
        }
        else if (got == 0 || errno != EINTR)
        {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
    {
        if (errno == ECHILD)
        {
            // A host that ignores SIGCHLD has the child reaped for it and its status is lost; the
            // dialog programs print a path only when the user accepted.
            return output.empty() ? 1 : 0;
        }
        if (errno != EINTR)
        {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

void SetFileDialogProvider(FileDialogProvider provider, bool ownThread)
{
    State().provider = std::move(provider);
    State().providerOwnThread = ownThread;
    State().scripted = false;
}

void SetFileDialogWaitPump(std::function<void()> pump)
{
    State().waitPump = std::move(pump);
}

bool IsFileDialogOpen()
{
    return State().open;
}

namespace
{
// The dialog runs on a thread of its own; this (GUI) thread pumps until it ends, then takes its answer.
bool RunOnDialogThread(const FileDialogProvider& dialog, const FileDialogRequest& request,
                       std::wstring& chosen)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool accepted = false;
    std::wstring answer;
    std::thread worker(
        [&]
        {
            std::wstring path;
            const bool ok = dialog(request, path);
            std::lock_guard<std::mutex> lock(mutex);
            accepted = ok;
            answer = std::move(path);
            done = true;
            ended.notify_all();
        });
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; }))
            {
                break;
            }
        }
        if (State().waitPump)
        {
            State().waitPump();
        }
    }
    worker.join();
    chosen = std::move(answer);
    return accepted;
}
} // namespace

bool RunFileDialog(const FileDialogRequest& request, std::wstring& chosen)
{
    DialogState& state = State();
    // A click that reaches the panel while a dialog is open must not stack a second one.
    if (state.open)
    {
        return false;
    }
    if (state.provider && !state.providerOwnThread)
    {
        return state.provider(request, chosen);
    }
    FileDialogProvider dialog = state.provider;
    if (!dialog)
    {
        const char* path = std::getenv("PATH");
        const std::string searchPath = path ? path : "/usr/bin:/bin";
        // Said on every request: a dialog that silently never opens looks like a menu item that is broken.
        if (!SystemFileDialogAvailable(searchPath))
        {
            MessageBoxW(kNoFileDialogText, L"", MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        dialog = [searchPath](const FileDialogRequest& r, std::wstring& c)
        { return SystemFileDialog(r, c, searchPath); };
    }
    state.open = true;
    const bool accepted = RunOnDialogThread(dialog, request, chosen);
    state.open = false;
    return accepted;
}

std::vector<std::string> FileDialogArguments(const std::string& program, const FileDialogRequest& request)
{
    const std::string extension = Narrow(request.extension);
    const std::string title = Narrow(request.title);
    const std::string description =
        request.description.empty() ? extension + " Files" : Narrow(request.description);
    std::vector<std::string> args;
    if (program == "kdialog")
    {
        args.push_back(request.open ? "--getopenfilename" : "--getsavefilename");
        args.push_back(StartPath(request));
        args.push_back(extension.empty() ? "*|All Files"
                                         : "*." + extension + "|" + description + "\n*|All Files");
        if (!title.empty())
        {
            args.push_back("--title");
            args.push_back(title);
        }
        return args;
    }
    args.push_back("--file-selection");
    if (!request.open)
    {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (!title.empty())
    {
        args.push_back("--title=" + title);
    }
    const std::string start = StartPath(request);
    if (!start.empty())
    {
        args.push_back("--filename=" + start);
    }
    if (!extension.empty())
    {
        args.push_back("--file-filter=" + description + " | *." + extension);
    }
    args.push_back("--file-filter=All Files | *");
    return args;
}

std::string FindProgramOnPath(const std::string& name, const std::string& searchPath)
{
    size_t start = 0;
    while (start <= searchPath.size())
    {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos)
        {
            end = searchPath.size();
        }
        const std::string folder = searchPath.substr(start, end - start);
        // Only absolute folders: an empty or relative entry would mean the host's current folder.
        if (!folder.empty() && folder.front() == '/')
        {
            const std::string candidate = folder + "/" + name;
            struct stat info
            {
            };
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
            {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

bool SystemFileDialog(const FileDialogRequest& request, std::wstring& chosen, const std::string& searchPath)
{
    for (const char* name : {"zenity", "kdialog"})
    {
        const std::string program = FindProgramOnPath(name, searchPath);
        if (program.empty())
        {
            continue;
        }
        std::string output;
        if (RunAndRead(program, FileDialogArguments(name, request), output) != 0)
        {
            return false; // cancelled, or the dialog failed
        }
        // One path, ended by a newline.
        const size_t end = output.find('\n');
        if (end != std::string::npos)
        {
            output.resize(end);
        }
        if (output.empty())
        {
            return false;
        }
        chosen = Utf8ToWString(output);
        return true;
    }
    return false;
}

bool SystemFileDialogAvailable(const std::string& searchPath)
{
    return !FindProgramOnPath("zenity", searchPath).empty() ||
           !FindProgramOnPath("kdialog", searchPath).empty();
}

namespace FileDialogScript
{
void Install()
{
    DialogState& state = State();
    state.answers.clear();
    state.shown = 0;
    state.last = {};
    state.providerOwnThread = false;
    state.provider = [](const FileDialogRequest& request, std::wstring& chosen)
    {
        DialogState& s = State();
        ++s.shown;
        s.last = request;
        if (s.answers.empty())
        {
            return false;
        }
        const std::optional<std::wstring> answer = std::move(s.answers.front());
        s.answers.pop_front();
        if (!answer)
        {
            return false;
        }
        chosen = *answer;
        return true;
    };
    state.scripted = true;
}

void Uninstall()
{
    DialogState& state = State();
    state.provider = nullptr;
    state.providerOwnThread = false;
    state.scripted = false;
    state.answers.clear();
}

void AnswerNext(const std::wstring& path)
{
    State().answers.emplace_back(path);
}

void CancelNext()
{
    State().answers.emplace_back(std::nullopt);
}

size_t Pending()
{
    return State().answers.size();
}

int Shown()
{
    return State().shown;
}

const FileDialogRequest& LastRequest()
{
    return State().last;
}
} // namespace FileDialogScript
