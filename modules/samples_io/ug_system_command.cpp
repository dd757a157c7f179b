#include "modules/samples_io/ug_system_command.h"

#include "core/Datatype.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "engine/queues/IdleClient.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "modules/midi_logic/ug_logic_gate.h"
#include "platform/win32/CodePages.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// The plug-in's own folder, from the shell.
std::wstring GetPluginFolder();

namespace
{
const LibraryPin kPins[] = {
    {L"Trigger in", kPinInput, DT_AUDIO, L"0", L"", kPinFlagNonLinear,
     L"Whenever this input exceeds 3.33 Volts, the DOS command is executed."},
    {L"Command", kPinInput, DT_TEXT, L"", L"", 0, L"The DOS command to execute."},
};
static_assert(std::size(kPins) == ug_system_command::kPinCount);

constexpr int32_t kShellHandle = -4;

// What the shell calls on the GUI thread while commands are queued or children run.
class LauncherIdleClient : public IdleClient
{
public:
    bool OnIdle() override { return CommandLauncher::Instance().Service(); }
};
LauncherIdleClient launcherIdleClient;

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}
} // namespace

const LibraryModuleRecord ug_system_command::kRegistration = {
    L"OS Command", 510, 324, &ModuleFrame::Factory<ug_system_command>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

// --- CommandLauncher ---------------------------------------------------------------------------------------

CommandLauncher& CommandLauncher::Instance()
{
    static CommandLauncher launcher;
    return launcher;
}

bool CommandLauncher::Post(const std::wstring& text)
{
    if (text.empty() || text.size() > kMaxCommandLength)
    {
        return false;
    }
    const uint32_t h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) >= kSlots)
    {
        return false;
    }
    Slot& slot = slots[h % kSlots];
    std::copy(text.begin(), text.end(), slot.text.begin());
    slot.length = text.size();
    head.store(h + 1, std::memory_order_release);
    return true;
}

bool CommandLauncher::NeedsIdleRequest()
{
    return !idleRequested.exchange(true, std::memory_order_acq_rel);
}

bool CommandLauncher::Service()
{
    for (uint32_t t = tail.load(std::memory_order_relaxed); t != head.load(std::memory_order_acquire); ++t)
    {
        const Slot& slot = slots[t % kSlots];
        const std::wstring line(slot.text.data(), slot.length);
        tail.store(t + 1, std::memory_order_release);
        const std::vector<std::wstring> arguments = SplitCommandLine(line);
        const pid_t child = Spawn(arguments, workingFolder.empty() ? GetPluginFolder() : workingFolder);
        if (child > 0)
        {
            children.push_back(child);
        }
    }
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t child)
                                  {
                                      int status = 0;
                                      const pid_t done = waitpid(child, &status, WNOHANG);
                                      return done == child || (done < 0 && errno == ECHILD);
                                  }),
                   children.end());
    if (!children.empty())
    {
        return true;
    }
    idleRequested.store(false, std::memory_order_release);
    // A command queued while this call ran must not wait for the next trigger.
    if (tail.load(std::memory_order_acquire) != head.load(std::memory_order_acquire) &&
        !idleRequested.exchange(true, std::memory_order_acq_rel))
    {
        return true;
    }
    return false;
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
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : child;
}

// --- ug_system_command ------------------------------------------------------------------------------------

void ug_system_command::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {BufferMember(kTriggerIn, &triggerSamples), ValueMember(kCommand, &command)});
}

void ug_system_command::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    Wake();
    if (pin->index != kTriggerIn)
    {
        return;
    }
    inputState = state;
    if (state == UPlug::kStreaming)
    {
        SetProcess(&ug_system_command::ProcessBlock);
        ResetSleepCountdown();
    }
    else
    {
        CheckTrigger();
    }
}

void ug_system_command::CheckTrigger()
{
    const float v = pins[kTriggerIn]->GetValue();
    if (triggerOn && v < LogicLevels::kLow)
    {
        triggerOn = false;
    }
    else if (!triggerOn && v > LogicLevels::kHigh)
    {
        triggerOn = true;
        RunCommand();
    }
    else
    {
        return;
    }
    SetProcess(&ug_system_command::ProcessBlock);
    ResetSleepCountdown();
}

void ug_system_command::RunCommand()
{
    if (command.empty())
    {
        return;
    }
    CommandLauncher& launcher = CommandLauncher::Instance();
    if (!launcher.Post(command))
    {
        return;
    }
    IKvShellDsp* shell = master ? master->Shell() : nullptr;
    if (shell && launcher.NeedsIdleRequest())
    {
        // The shell calls the launcher on the GUI thread, where the program is started.
        IdleClient* client = &launcherIdleClient;
        my_output_stream& stream = shell->DspToGuiStream();
        stream.WriteInt32(kShellHandle);
        stream.WriteInt32(QueueMessageId::idle);
        stream.WriteInt32(static_cast<int32_t>(sizeof client));
        stream.Write(&client, sizeof client);
    }
}

void ug_system_command::ProcessBlock(int32_t offset, int32_t count)
{
    const int64_t start = clock;
    const float* in = triggerSamples + offset;
    for (int32_t k = 0; k < count; ++k)
    {
        const float x = in[k];
        const bool inRun = triggerOn ? !(x < LogicLevels::kLow) : !(x > LogicLevels::kHigh);
        if (!inRun)
        {
            clock = start + k;
            CheckTrigger();
        }
    }
    clock = start;
    if (inputState < UPlug::kStreaming)
    {
        sleepCountdown -= count;
        if (sleepCountdown <= 0)
        {
            SetProcess(&ug_base::SleepProcess);
        }
    }
}
