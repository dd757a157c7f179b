/*
 * Runs commands and opens files for callers that cannot wait, by passing their text through a
 * bounded lock-free queue to one worker thread. Push claims a slot, fills it and posts the
 * semaphore; the worker in Run then starts what is queued, reports what was refused and collects
 * ended children. The pending and running counters follow each accepted request from post to
 * reaping, which is what WaitUntilIdle watches. Start must be called for anything queued to run;
 * until then requests stay in their slots.
 */
#include "modules/samples_io/CommandLauncher.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Threads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// The plug-in's own folder, from the shell.
std::wstring GetPluginFolder();

namespace
{
// Only space and tab separate arguments; a line break counts as an ordinary character.
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// While children run the worker looks for their ends this often.
constexpr uint32_t kReapIntervalMs = 50;
} // namespace

CommandLauncher& CommandLauncher::Instance()
{
    static CommandLauncher launcher;
    return launcher;
}

CommandLauncher::CommandLauncher()
{
    for (uint32_t i = 0; i < kSlots; ++i)
    {
        // Slot i starts with sequence i, the value Push looks for at position i, so the first 16
        // posts find their slots free.
        slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    sem_init(&wake, 0, 0);
}

CommandLauncher::~CommandLauncher()
{
    if (worker.joinable())
    {
        // The flag is set before the post; the other way round the worker could wake, see it still
        // false and go back to sleep, and join would hang.
        stopping.store(true, std::memory_order_release);
        sem_post(&wake);
        worker.join();
    }
    // Destroyed only after the join, as the worker waits on this semaphore.
    sem_destroy(&wake);
}

void CommandLauncher::Start()
{
    // The lock keeps two threads from both finding no worker and each creating one.
    std::lock_guard<std::mutex> lock(startMutex);
    if (!worker.joinable())
    {
        worker = std::thread([this] { Run(); });
    }
}

bool CommandLauncher::Post(const std::wstring& commandLine)
{
    return Push(Kind::kCommandLine, commandLine);
}

bool CommandLauncher::PostOpenFile(const std::wstring& path)
{
    return Push(Kind::kOpenFile, path);
}

bool CommandLauncher::Push(Kind kind, const std::wstring& text)
{
    if (text.empty())
    {
        return false;
    }
    if (text.size() > kMaxCommandLength)
    {
        if (kind != Kind::kCommandLine)
        {
            // A refused file is reported through the return value alone; the worker's messages
            // cover command lines.
            return false;
        }
        // Stored before overlong is raised with release order, so a worker that sees the count
        // also sees a length. After several refusals the message names the latest length stored.
        overlongLength.store(text.size(), std::memory_order_relaxed);
        pending.fetch_add(1, std::memory_order_relaxed);
        overlong.fetch_add(1, std::memory_order_release);
        sem_post(&wake);
        return false;
    }
    uint32_t position = enqueue.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;)
    {
        slot = &slots[position % kSlots];
        const uint32_t sequence = slot->sequence.load(std::memory_order_acquire);
        // The difference tells the slot's state: 0 is free for this position, negative still holds
        // an entry from the previous lap, positive means another producer has already taken the
        // position. Example: position 16 maps to slot 0, whose sequence is 1 while entry 0 is
        // unread (difference -15, full) and 16 once it has been taken. The signed subtraction
        // keeps this right when the 32-bit counters wrap.
        const auto difference = static_cast<int32_t>(sequence - position);
        if (difference == 0)
        {
            // On failure this reloads position with the current value, and the loop tries again
            // from there.
            if (enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                break;
            }
        }
        else if (difference < 0)
        {
            // Full: the newest request is dropped, nothing queued is overwritten.
            if (kind != Kind::kCommandLine)
            {
                return false;
            }
            pending.fetch_add(1, std::memory_order_relaxed);
            overflowed.fetch_add(1, std::memory_order_release);
            sem_post(&wake);
            return false;
        }
        else
        {
            position = enqueue.load(std::memory_order_relaxed);
        }
    }
    slot->kind = kind;
    // The length check above guarantees the fit. No terminator is written; length marks the end.
    std::copy(text.begin(), text.end(), slot->text.begin());
    slot->length = text.size();
    // Counted before the slot is published, so the worker's decrement cannot come first and take
    // the counter below zero.
    pending.fetch_add(1, std::memory_order_relaxed);
    // The release store hands the slot over: the worker's acquire load of this value makes kind,
    // text and length visible to it.
    slot->sequence.store(position + 1, std::memory_order_release);
    sem_post(&wake); // async-signal-safe, never blocks
    return true;
}

void CommandLauncher::SetWorkingFolder(const std::wstring& folder)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    workingFolder = folder;
}

void CommandLauncher::SetFileOpener(const std::wstring& program)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    fileOpener = program;
}

void CommandLauncher::Run()
{
    while (!stopping.load(std::memory_order_acquire))
    {
        // Without children there is nothing to poll for, so the worker sleeps until a post. A
        // wake-up that finds no work is harmless, because each step below checks for itself.
        if (children.empty())
        {
            sem_wait(&wake);
        }
        else
        {
            WaitSemaphoreFor(wake, kReapIntervalMs);
        }
        StartQueued();
        ReportRefused();
        Reap();
    }
}

void CommandLauncher::Tell(const std::wstring& text)
{
    // A trigger that keeps firing the same failing command is told once.
    if (text == lastTold)
    {
        return;
    }
    lastTold = text;
    AfxMessageBox(text, MB_ICONEXCLAMATION);
}

void CommandLauncher::ReportRefused()
{
    if (const size_t count = overlong.exchange(0, std::memory_order_acq_rel); count > 0)
    {
        Tell(L"OS Command: a command of " + std::to_wstring(overlongLength.load(std::memory_order_relaxed)) +
             L" characters is longer than a command can be (" + std::to_wstring(kMaxCommandLength) +
             L" characters); it was not run.");
        // Lowered only after the message was dealt with, so WaitUntilIdle also covers the reports.
        pending.fetch_sub(count, std::memory_order_release);
    }
    if (const size_t count = overflowed.exchange(0, std::memory_order_acq_rel); count > 0)
    {
        // The count is part of the text, so a different number of dropped commands is told as a
        // new message.
        Tell(L"OS Command: more commands were asked for at once than can wait (" + std::to_wstring(kSlots) +
             L"); " + std::to_wstring(count) + L" of them were not run.");
        pending.fetch_sub(count, std::memory_order_release);
    }
}

bool CommandLauncher::StartQueued()
{
    bool started = false;
    for (;;)
    {
        Slot& slot = slots[dequeue % kSlots];
        // Stops at the first unpublished slot even if later ones are filled, which keeps the order
        // of posting. The producer still filling it posts the semaphore afterwards and wakes the
        // worker again.
        if (slot.sequence.load(std::memory_order_acquire) != dequeue + 1)
        {
            return started;
        }
        const Kind kind = slot.kind;
        const std::wstring text(slot.text.data(), slot.length);
        // Frees the slot for the same index one lap later: entry 3 leaves sequence 19, which is
        // what position 19 expects. A producer may overwrite the slot from here on, so kind and
        // text are copied out first.
        slot.sequence.store(dequeue + kSlots, std::memory_order_release);
        ++dequeue;
        started = true;

        std::vector<std::wstring> arguments;
        std::wstring folder;
        {
            // The settings are copied under the lock, so it is not held while a program starts.
            std::lock_guard<std::mutex> lock(settingsMutex);
            folder = workingFolder;
            if (kind == Kind::kOpenFile)
            {
                // The path is passed whole as one argument, so blanks and quotes in it need no
                // escaping.
                arguments = {fileOpener, text};
            }
        }
        if (kind == Kind::kCommandLine)
        {
            arguments = SplitCommandLine(text);
        }
        // A program that does not start is not reported; only what the launcher itself refuses is.
        const pid_t child = Spawn(arguments, folder.empty() ? GetPluginFolder() : folder);
        if (child > 0)
        {
            children.push_back(child);
            // Raised before pending is lowered, so WaitUntilIdle cannot see both at zero while a
            // child has just started.
            running.fetch_add(1, std::memory_order_release);
            // A successful start ends the run of the same fault; the next refusal is told even if
            // its text repeats.
            lastTold.clear();
        }
        pending.fetch_sub(1, std::memory_order_release);
    }
}

void CommandLauncher::Reap()
{
    const auto end = std::remove_if(children.begin(), children.end(),
                                    [](pid_t child)
                                    {
                                        int status = 0;
                                        // Asks for this one child without blocking, so other
                                        // children of the host process are left alone. A result of
                                        // 0 means it is still running and stays listed; ECHILD
                                        // means there is nothing left to collect, so it is dropped
                                        // too.
                                        const pid_t done = waitpid(child, &status, WNOHANG);
                                        return done == child || (done < 0 && errno == ECHILD);
                                    });
    const auto reaped = static_cast<size_t>(children.end() - end);
    children.erase(end, children.end());
    running.fetch_sub(reaped, std::memory_order_release);
}

bool CommandLauncher::WaitUntilIdle(int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (pending.load(std::memory_order_acquire) != 0 || running.load(std::memory_order_acquire) != 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::wstring> CommandLauncher::SplitCommandLine(const std::wstring& line)
{
    std::vector<std::wstring> arguments;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && IsBlank(line[i]))
    {
        ++i;
    }
    if (i == n)
    {
        return arguments;
    }
    // The program name: quotes group, backslashes are plain characters.
    std::wstring program;
    bool quoted = false;
    for (; i < n && (quoted || !IsBlank(line[i])); ++i)
    {
        if (line[i] == L'"')
        {
            quoted = !quoted;
        }
        else
        {
            program += line[i];
        }
    }
    arguments.push_back(program);

    for (;;)
    {
        while (i < n && IsBlank(line[i]))
        {
            ++i;
        }
        if (i == n)
        {
            break;
        }
        std::wstring argument;
        quoted = false;
        while (i < n && (quoted || !IsBlank(line[i])))
        {
            if (line[i] == L'\\')
            {
                size_t slashes = 0;
                while (i < n && line[i] == L'\\')
                {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == L'"')
                {
                    // Five backslashes before a quote give two and a literal quote. After an even
                    // count the quote is left in place, and the next pass takes it as an opening
                    // or closing one.
                    argument.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1)
                    {
                        argument += L'"';
                        ++i;
                    }
                }
                else
                {
                    argument.append(slashes, L'\\');
                }
                continue;
            }
            if (line[i] == L'"')
            {
                if (quoted && i + 1 < n && line[i + 1] == L'"')
                {
                    // The argument stays inside quotes here, so "a""b c" is the single argument
                    // a"b c.
                    argument += L'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += line[i++];
        }
        // An empty pair of quotes reaches this point as an empty string and is kept as an
        // argument.
        arguments.push_back(argument);
    }
    return arguments;
}

pid_t CommandLauncher::Spawn(const std::vector<std::wstring>& arguments, const std::wstring& folder)
{
    if (arguments.empty() || arguments.front().empty())
    {
        return -1;
    }
    std::vector<std::string> utf8;
    utf8.reserve(arguments.size());
    for (const std::wstring& argument : arguments)
    {
        utf8.push_back(WStringToUtf8(argument));
    }
    std::vector<char*> argv;
    // The pointers are taken only once utf8 is complete, since a later push_back could move the
    // strings. They stay valid because utf8 outlives the spawn call.
    for (std::string& argument : utf8)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string directory = WStringToUtf8(folder);
    if (!directory.empty())
    {
        // The change of folder applies to the child alone; the host's own working folder is
        // untouched.
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    pid_t child = -1;
    // A name without a slash is searched for on PATH, and the child inherits the host's
    // environment. Failure comes back as a nonzero return value, not through errno.
    const int failed = posix_spawnp(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : child;
}
