#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// Starts the programs modules ask for: the "OS Command" texts and the recorders' finished takes (handed
// to the system's file opener). Any thread may post, the audio thread included: a post copies the text
// into a fixed slot and wakes the launcher's own worker thread, so a command runs in any host, whether
// or not its GUI side ever ticks. The worker starts each program directly from an argument vector (never
// through a shell, since the text may come from a stored patch), in the working folder given to the spawn
// itself, and reaps every child. A command line the launcher refuses (too long for a slot, or dropped by a
// full queue) is told to the user by the worker, once for a run of the same fault; a program that does not
// start is not reported.
class CommandLauncher
{
public:
    static constexpr size_t kSlots = 16;
    static constexpr size_t kMaxCommandLength = 2047;

    // The process's launcher; its worker starts with the first module that uses it.
    static CommandLauncher& Instance();

    CommandLauncher();
    // Stops the worker; children still running are left to the system.
    ~CommandLauncher();
    CommandLauncher(const CommandLauncher&) = delete;
    CommandLauncher& operator=(const CommandLauncher&) = delete;

    // Starts the worker thread when it is not running (never on the audio thread: it allocates).
    void Start();

    // Any thread, without blocking or allocating: false when the queue is full or the text too long
    // (nothing is started then, and the worker tells the user why). A command line is split by Windows rules;
    // a file is opened with the file opener as its one argument.
    bool Post(const std::wstring& commandLine);
    bool PostOpenFile(const std::wstring& path);

    // Tests: waits (bounded) until everything posted has been started and every child reaped.
    bool WaitUntilIdle(int milliseconds = 5000);

    // The folder children start in; empty: the plug-in's own folder.
    void SetWorkingFolder(const std::wstring& folder);
    // The program that opens a finished file (the desktop's "xdg-open" unless a test sets another).
    void SetFileOpener(const std::wstring& program);
    size_t RunningChildren() const { return running.load(std::memory_order_acquire); }

    // Windows command-line rules: the program name ends at the first blank outside quotes and takes
    // backslashes literally; later arguments treat 2n backslashes before a quote as n and a quote,
    // 2n + 1 as n and a literal quote, and "" inside quotes as a literal quote.
    static std::vector<std::wstring> SplitCommandLine(const std::wstring& line);
    // Starts the program; the child's id, or -1 when it could not be started.
    static pid_t Spawn(const std::vector<std::wstring>& arguments, const std::wstring& folder);

private:
    enum class Kind : uint8_t
    {
        kCommandLine,
        kOpenFile,
    };
    // A bounded queue of many producers and one consumer: each slot's sequence says whose turn it is.
    struct Slot
    {
        std::atomic<uint32_t> sequence{0};
        Kind kind = Kind::kCommandLine;
        size_t length = 0;
        std::array<wchar_t, kMaxCommandLength + 1> text{};
    };

    bool Push(Kind kind, const std::wstring& text);
    void Run();
    // Worker: starts what was queued; true when anything was.
    bool StartQueued();
    void Reap();
    // Worker: tells the user of the commands refused since the last call.
    void ReportRefused();
    // Worker: raises a message unless it repeats the last one.
    void Tell(const std::wstring& text);

    std::array<Slot, kSlots> slots;
    std::atomic<uint32_t> enqueue{0};
    uint32_t dequeue = 0; // worker only
    sem_t wake;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> pending{0}; // posted, not yet started
    std::atomic<size_t> running{0};
    // Refused on any thread, told by the worker (each counts as pending until told).
    std::atomic<size_t> overlong{0};
    std::atomic<size_t> overlongLength{0};
    std::atomic<size_t> overflowed{0};
    std::wstring lastTold;       // worker only
    std::vector<pid_t> children; // worker only

    std::mutex startMutex;
    std::thread worker;

    mutable std::mutex settingsMutex;
    std::wstring workingFolder;
    std::wstring fileOpener = L"xdg-open";
};
