#include "platform/windows/FileDialog.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// A dialog program running: its process (the leader of a group of its own) and the output read so far.
struct DialogChild
{
    pid_t pid = 0;
    int out = -1; // the read end of its output, read without blocking; -1 once closed
    std::string output;
};

struct OpenDialog
{
    FileDialogTicket ticket = 0;
    const void* owner = nullptr;
    DialogChild child;
    FileDialogDone done;
};

struct DialogState
{
    std::mutex mutex; // the open dialogs; never held while a callback or the pump runs
    FileDialogProvider provider;
    std::function<void()> waitPump;
    std::function<uintptr_t(const void*)> ownerWindow;
    // At most one per instance: instances of one plug-in file share this library.
    std::vector<OpenDialog> open;
    std::vector<const void*> waiting; // the instances whose dialog RunFileDialog waits for
    FileDialogTicket lastTicket = 0;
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

std::string HostSearchPath()
{
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
}

// The first dialog program on the PATH text, and its name; empty when none.
std::string FindDialogProgram(const std::string& searchPath, std::string& name)
{
    for (const char* candidate : {"zenity", "kdialog"})
    {
        std::string program = FindProgramOnPath(candidate, searchPath);
        if (!program.empty())
        {
            name = candidate;
            return program;
        }
    }
    return {};
}

// Its output goes into a pipe read without waiting. A group of its own lets ending it end whatever it
// started; an empty signal mask, whatever the host's GUI thread blocks. It is killed when the thread that
// started it ends (the host's GUI thread: the host process going, even by SIGKILL), so that no dialog is
// left behind on the user's screen with no one to answer.
bool SpawnDialog(const std::string& program, const std::vector<std::string>& arguments, DialogChild& child)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        return false;
    }
    // The child reports here why its exec failed; a successful exec closes it unwritten.
    int errorFds[2];
    if (pipe2(errorFds, O_CLOEXEC) != 0)
    {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
    {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls from here on: the host may run other threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The host may have gone before the line above: then nothing would kill this one.
        int failure = 0;
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0);
        if (dup2(pipeFds[1], STDOUT_FILENO) < 0)
            failure = errno;
        const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (failure == 0 && (input < 0 || dup2(input, STDIN_FILENO) < 0))
            failure = errno;
        sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        if (failure == 0)
        {
            execv(program.c_str(), argv.data());
            failure = errno;
        }
        while (write(errorFds[1], &failure, sizeof failure) < 0 && errno == EINTR)
        {
        }
        _exit(127);
    }
    close(pipeFds[1]);
    close(errorFds[1]);
    if (pid < 0)
    {
        close(pipeFds[0]);
        close(errorFds[0]);
        return false;
    }
    // Also here: a kill of the group must not come before the child made it.
    setpgid(pid, pid);
    int failure = 0;
    ssize_t got = 0;
    do
    {
        got = read(errorFds[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(errorFds[0]);
    if (got > 0)
    {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        close(pipeFds[0]);
        return false;
    }
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    child.pid = pid;
    child.out = pipeFds[0];
    return true;
}

void CloseOutput(DialogChild& child)
{
    if (child.out >= 0)
    {
        close(child.out);
        child.out = -1;
    }
}

void ReadAvailable(DialogChild& child)
{
    char buffer[4096];
    while (child.out >= 0)
    {
        const ssize_t got = read(child.out, buffer, sizeof(buffer));
        if (got > 0)
        {
            child.output.append(buffer, size_t(got));
        }
        else if (got < 0 && errno == EINTR)
        {
            continue;
        }
        else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            return;
        }
        else
        {
            CloseOutput(child); // the end of its output
        }
    }
}

// Never waits. True once the program has ended and is reaped, with its exit status (-1: killed).
bool TryReap(DialogChild& child, int& status)
{
    ReadAvailable(child);
    int raw = 0;
    pid_t got = 0;
    do
    {
        got = waitpid(child.pid, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
    {
        return false;
    }
    // What it wrote before it ended waits in the pipe.
    ReadAvailable(child);
    CloseOutput(child);
    child.pid = 0;
    if (got < 0)
    {
        // A host that ignores SIGCHLD has the child reaped for it and its status is lost; the dialog
        // programs print a path only when the user accepted.
        status = child.output.empty() ? 1 : 0;
        return true;
    }
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
}

void KillDialog(DialogChild& child)
{
    if (child.pid > 0)
    {
        // Only while the leader is not yet reaped: its id then names no other process or group.
        siginfo_t info{};
        if (waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
        {
            kill(-child.pid, SIGKILL);
            while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        }
        child.pid = 0;
    }
    CloseOutput(child);
}

// Waits for the program, running the pump between short waits; answers its exit status.
int WaitForDialog(DialogChild& child, const std::function<void()>& pump)
{
    int status = 0;
    while (!TryReap(child, status))
    {
        if (child.out >= 0)
        {
            pollfd ready{child.out, POLLIN, 0};
            poll(&ready, 1, 20);
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pump)
        {
            pump();
        }
    }
    return status;
}

// The chosen path from what the program printed: one path, ended by a newline.
bool TakeAnswer(int status, std::string output, std::wstring& chosen)
{
    if (status != 0)
    {
        return false; // cancelled, or the dialog failed
    }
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

bool DialogOpenFor(const void* owner)
{
    DialogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return std::any_of(state.open.begin(), state.open.end(),
                       [owner](const OpenDialog& dialog) { return dialog.owner == owner; }) ||
           std::find(state.waiting.begin(), state.waiting.end(), owner) != state.waiting.end();
}

// The request with the window its program's window belongs to.
FileDialogRequest Attached(const FileDialogRequest& request)
{
    FileDialogRequest attached = request;
    if (attached.ownerWindow == 0 && State().ownerWindow)
        attached.ownerWindow = State().ownerWindow(request.owner);
    return attached;
}

std::vector<OpenDialog>::iterator FindTicket(DialogState& state, FileDialogTicket ticket)
{
    return std::find_if(state.open.begin(), state.open.end(),
                        [ticket](const OpenDialog& dialog)
                        { return ticket != 0 && dialog.ticket == ticket; });
}

// The system dialog, waited for; false at once without a program.
bool WaitedSystemDialog(const FileDialogRequest& request, std::wstring& chosen, const std::string& searchPath,
                        const std::function<void()>& pump)
{
    std::string name;
    const std::string program = FindDialogProgram(searchPath, name);
    DialogChild child;
    if (program.empty() || !SpawnDialog(program, FileDialogArguments(name, request), child))
    {
        return false;
    }
    const int status = WaitForDialog(child, pump);
    return TakeAnswer(status, std::move(child.output), chosen);
}
} // namespace

void SetFileDialogProvider(FileDialogProvider provider)
{
    State().provider = std::move(provider);
    State().scripted = false;
}

void SetFileDialogWaitPump(std::function<void()> pump)
{
    State().waitPump = std::move(pump);
}

void SetFileDialogOwnerWindow(std::function<uintptr_t(const void* owner)> lookup)
{
    State().ownerWindow = std::move(lookup);
}

long FileDialogProcessOf(const void* owner)
{
    DialogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto found = std::find_if(state.open.begin(), state.open.end(),
                                    [owner](const OpenDialog& dialog) { return dialog.owner == owner; });
    return found != state.open.end() ? long(found->child.pid) : 0;
}

bool IsFileDialogOpenFor(const void* owner)
{
    return DialogOpenFor(owner);
}

bool IsFileDialogOpen(FileDialogTicket ticket)
{
    DialogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return FindTicket(state, ticket) != state.open.end();
}

FileDialogTicket StartFileDialog(const FileDialogRequest& request, FileDialogDone done)
{
    DialogState& state = State();
    // A click that reaches an instance's panel while its dialog is open must not stack a second one.
    if (DialogOpenFor(request.owner))
    {
        done(false, {});
        return 0;
    }
    if (state.provider)
    {
        std::wstring chosen;
        const bool accepted = state.provider(request, chosen);
        done(accepted, chosen);
        return 0;
    }
    std::string name;
    const std::string program = FindDialogProgram(HostSearchPath(), name);
    // Said on every request: a dialog that silently never opens looks like a menu item that is broken.
    if (program.empty())
    {
        MessageBoxW(kNoFileDialogText, L"", MB_OK | MB_ICONEXCLAMATION);
        done(false, {});
        return 0;
    }
    OpenDialog dialog;
    if (!SpawnDialog(program, FileDialogArguments(name, Attached(request)), dialog.child))
    {
        done(false, {});
        return 0;
    }
    dialog.done = std::move(done);
    dialog.owner = request.owner;
    std::lock_guard<std::mutex> lock(state.mutex);
    dialog.ticket = ++state.lastTicket;
    state.open.push_back(std::move(dialog));
    return state.open.back().ticket;
}

bool PollFileDialog(FileDialogTicket ticket)
{
    DialogState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto found = FindTicket(state, ticket);
    if (found == state.open.end())
    {
        return true;
    }
    int status = 0;
    if (!TryReap(found->child, status))
    {
        return false;
    }
    OpenDialog ended = std::move(*found);
    state.open.erase(found);
    lock.unlock();
    // The callback may start the next dialog or end its asker's.
    std::wstring chosen;
    const bool accepted = TakeAnswer(status, std::move(ended.child.output), chosen);
    if (ended.done)
    {
        ended.done(accepted, chosen);
    }
    return true;
}

void EndFileDialog(FileDialogTicket ticket)
{
    DialogState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto found = FindTicket(state, ticket);
    if (found == state.open.end())
    {
        return;
    }
    OpenDialog ended = std::move(*found);
    state.open.erase(found);
    lock.unlock();
    KillDialog(ended.child);
}

void FileDialogOwner::End()
{
    if (m_ticket != 0)
    {
        EndFileDialog(m_ticket);
        m_ticket = 0;
    }
}

bool RunFileDialog(const FileDialogRequest& request, std::wstring& chosen)
{
    DialogState& state = State();
    // Not nested in another wait either: the outer one could not end before this one.
    if (DialogOpenFor(request.owner))
    {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.waiting.empty())
        {
            return false;
        }
    }
    if (state.provider)
    {
        return state.provider(request, chosen);
    }
    const std::string searchPath = HostSearchPath();
    if (!SystemFileDialogAvailable(searchPath))
    {
        MessageBoxW(kNoFileDialogText, L"", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.waiting.push_back(request.owner);
    }
    const std::function<void()> pump = state.waitPump;
    const bool accepted = SystemFileDialog(Attached(request), chosen, searchPath, pump);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.waiting.erase(std::find(state.waiting.begin(), state.waiting.end(), request.owner));
    return accepted;
}

std::vector<std::string> FileDialogArguments(const std::string& program, const FileDialogRequest& request)
{
    const std::string extension = Narrow(request.extension);
    const std::string description =
        request.description.empty() ? extension + " Files" : Narrow(request.description);
    // The window says what it is for and which plug-in asks; the program's own name would be its title
    // otherwise.
    std::string title = Narrow(request.title);
    if (title.empty())
    {
        title = std::string(request.open ? "Open" : "Save") + " - " +
                (extension.empty() ? std::string("All Files") : description + " (*." + extension + ")");
    }
    if (!request.asker.empty())
    {
        title = Narrow(request.asker) + ": " + title;
    }
    std::vector<std::string> args;
    if (program == "kdialog")
    {
        args.push_back(request.open ? "--getopenfilename" : "--getsavefilename");
        args.push_back(StartPath(request));
        args.push_back(extension.empty() ? "*|All Files"
                                         : "*." + extension + "|" + description + "\n*|All Files");
        args.push_back("--title");
        args.push_back(title);
        if (request.ownerWindow != 0)
        {
            args.push_back("--attach");
            args.push_back(std::to_string(request.ownerWindow));
        }
        return args;
    }
    args.push_back("--file-selection");
    if (!request.open)
    {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    args.push_back("--title=" + title);
    if (request.ownerWindow != 0)
    {
        args.push_back("--attach=" + std::to_string(request.ownerWindow));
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

bool SystemFileDialog(const FileDialogRequest& request, std::wstring& chosen, const std::string& searchPath,
                      const std::function<void()>& pump)
{
    return WaitedSystemDialog(request, chosen, searchPath, pump);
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
