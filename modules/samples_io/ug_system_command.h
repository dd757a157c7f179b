#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts the commands that "OS Command" modules ask for. The audio thread only queues the text and
// asks the shell for idle time; the program is started on the GUI thread, directly from an argument
// vector (never through a shell, since the text may come from a stored patch), in the working folder
// given to the spawn itself, and every child is reaped. The shell's idle calls reach Service.
class CommandLauncher
{
public:
    static constexpr size_t kSlots = 16;
    static constexpr size_t kMaxCommandLength = 2047;

    static CommandLauncher& Instance();

    // Audio thread: false when the queue is full or the text too long (nothing is started then).
    bool Post(const std::wstring& command);
    // GUI thread: starts what was queued and reaps finished children; true while anything is left.
    bool Service();
    // Set when the audio side must ask the shell for idle time (cleared once the request is written).
    bool NeedsIdleRequest();

    // The folder children start in; empty: the plug-in's own folder.
    void SetWorkingFolder(const std::wstring& folder) { workingFolder = folder; }
    size_t RunningChildren() const { return children.size(); }

    // Windows command-line rules: the program name ends at the first blank outside quotes and takes
    // backslashes literally; later arguments treat 2n backslashes before a quote as n and a quote,
    // 2n + 1 as n and a literal quote, and "" inside quotes as a literal quote.
    static std::vector<std::wstring> SplitCommandLine(const std::wstring& line);
    // Starts the program; the child's id, or -1 when it could not be started.
    static pid_t Spawn(const std::vector<std::wstring>& arguments, const std::wstring& folder);

private:
    struct Slot
    {
        std::array<wchar_t, kMaxCommandLength + 1> text{};
        size_t length = 0;
    };
    std::array<Slot, kSlots> slots;
    std::atomic<uint32_t> head{0}; // next slot the audio thread writes
    std::atomic<uint32_t> tail{0}; // next slot the GUI thread reads
    std::atomic<bool> idleRequested{false};
    std::wstring workingFolder;
    std::vector<pid_t> children;
};

// "OS Command": starts "Command" each time "Trigger in" rises above 3.33 V (re-armed below 1.67 V).
class ug_system_command : public ug_base
{
public:
    enum Pin
    {
        kTriggerIn,
        kCommand,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_system_command; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void ProcessBlock(int32_t offset, int32_t count);
    void CheckTrigger();
    void RunCommand();

    float* triggerSamples = nullptr;
    bool triggerOn = false;
    int32_t inputState = 0;
    std::wstring command;
};
