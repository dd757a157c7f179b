// A VST 2 plug-in that loads another one (the file KV_CALL_LOG_PLUGIN names), passes every call through
// both ways, and writes to the file KV_CALL_LOG where the plug-in's edit gestures and display updates
// reached the host: on which thread, and inside which of the host's calls (processReplacing, effEditIdle,
// another host callback). It also notes the first processReplacing and effEditIdle of each thread, and an
// effEditIdle the host makes from inside the plug-in's audioMasterUpdateDisplay. It logs each parameter's
// name the first time the host asks for it, each change the host's setParameter makes (and whether the
// plug-in kept a value of its own against it), and, asking the host's time at each processReplacing, when
// the host's transport starts and stops. Each gesture and display update names its thread: the process's
// main thread (the host's GUI thread), the thread that calls effEditIdle when that is another (Ardour's
// editor event loop), another the host has called the plug-in on (its audio thread), or one the host
// never called the plug-in on (the plug-in's own); and the thread's own name.
//
// With KV_CALL_LOG_GESTURES_ON_IDLE=1 it also moves the gesture calls (audioMasterBeginEdit,
// audioMasterAutomate, audioMasterEndEdit) that the plug-in makes inside processReplacing to the host's
// next effEditIdle, in their order, to show what the host does with them on the thread that calls
// effEditIdle.
//
//   g++ -std=c++20 -shared -fPIC -I. -o Logged.so tools/check-daws/VstCallLog.cpp -ldl
#include "platform/vst/VstAbi.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace
{
struct Gesture
{
    VstInt32 opcode;
    VstInt32 index;
    float value;
};

struct Wrapped
{
    AEffect shown{};          // what the host holds
    AEffect* inner = nullptr; // the plug-in's own
    audioMasterCallback host = nullptr;
    std::mutex movedLock;
    std::vector<Gesture> moved; // gestures taken from processReplacing, made at the next effEditIdle
    long idles = 0;
    int playing = -1;              // the host's transport as last seen, -1 not yet asked
    std::vector<bool> namesLogged; // by parameter index
    std::vector<float> set;        // the last value written by either side, by index (-1 none yet)
};

const long updateDisplayAt = []
{
    const char* value = std::getenv("KV_CALL_LOG_UPDATE_DISPLAY_AT");
    return value != nullptr ? std::atol(value) : 0L;
}();

const bool gesturesOnIdle = []
{
    const char* value = std::getenv("KV_CALL_LOG_GESTURES_ON_IDLE");
    return value != nullptr && value[0] == '1';
}();

bool IsGesture(VstInt32 opcode)
{
    return opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit;
}

std::mutex tableLock;
std::unordered_map<AEffect*, Wrapped*> byInner;
audioMasterCallback pendingHost = nullptr; // the host of the plug-in being made, before its effect is known

// What the calling thread is inside of, innermost last.
thread_local int inProcess = 0;
thread_local int inIdle = 0;
thread_local int inHostCall = 0;
thread_local VstInt32 hostCallOpcode = -1;
thread_local bool sawProcess = false;
thread_local bool sawIdle = false;
thread_local bool sawOpen = false;
thread_local bool hostEntered = false; // the host has called the plug-in on this thread

long ThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

void Log(const char* format, ...)
{
    static int fd = []
    {
        const char* path = std::getenv("KV_CALL_LOG");
        return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    if (fd < 0)
    {
        return;
    }
    char line[512];
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int n = std::snprintf(line, sizeof line, "%ld.%03ld tid=%ld ", static_cast<long>(now.tv_sec),
                          now.tv_nsec / 1000000, ThreadId());
    va_list args;
    va_start(args, format);
    n += std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, args);
    va_end(args);
    n = n < static_cast<int>(sizeof line) - 1 ? n : static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    // One write per line: O_APPEND keeps lines from several threads whole.
    if (write(fd, line, static_cast<size_t>(n)) < 0)
    {
        return;
    }
}

const char* MainOrNot()
{
    return ThreadId() == static_cast<long>(getpid()) ? "the process's main thread" : "not the main thread";
}

const char* Whose()
{
    if (ThreadId() == static_cast<long>(getpid()))
    {
        return "host-main";
    }
    if (sawIdle)
    {
        return "host-editor";
    }
    return hostEntered ? "host" : "plugin-own";
}

// The calling thread's name, as the host set it; a thread of the plug-in's bears its creator's name, so
// none is told for it.
const char* ThreadName()
{
    thread_local char name[17] = {};
    if (!hostEntered && ThreadId() != static_cast<long>(getpid()))
    {
        return "-";
    }
    if (name[0] == 0 && prctl(PR_GET_NAME, name) != 0)
    {
        std::snprintf(name, sizeof name, "?");
    }
    return name;
}

const char* Context()
{
    if (inHostCall > 0 && hostCallOpcode == audioMasterUpdateDisplay)
    {
        return "inside-updateDisplay";
    }
    if (inProcess > 0)
    {
        return "processReplacing";
    }
    if (inIdle > 0)
    {
        return "effEditIdle";
    }
    return "other";
}

Wrapped* FromShown(AEffect* shown)
{
    return reinterpret_cast<Wrapped*>(reinterpret_cast<char*>(shown) - offsetof(Wrapped, shown));
}

// The host reads these fields after calls that may change them (ioChanged, a program count).
void CopyFields(Wrapped& w)
{
    AEffect& s = w.shown;
    const AEffect& i = *w.inner;
    s.numPrograms = i.numPrograms;
    s.numParams = i.numParams;
    s.numInputs = i.numInputs;
    s.numOutputs = i.numOutputs;
    s.flags = i.flags;
    s.initialDelay = i.initialDelay;
    s.uniqueID = i.uniqueID;
    s.version = i.version;
}

VstIntPtr HostCallback(AEffect* inner, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Wrapped* w = nullptr;
    audioMasterCallback host = nullptr;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        auto it = inner != nullptr ? byInner.find(inner) : byInner.end();
        if (it != byInner.end())
        {
            w = it->second;
            host = w->host;
        }
        else
        {
            host = pendingHost;
        }
    }
    if (host == nullptr)
    {
        return 0;
    }
    if (gesturesOnIdle && w != nullptr && inProcess > 0 && IsGesture(opcode))
    {
        std::lock_guard<std::mutex> lock(w->movedLock);
        w->moved.push_back({opcode, index, opt});
        return 0;
    }
    if (opcode == audioMasterAutomate && w != nullptr && index >= 0 &&
        index < static_cast<VstInt32>(w->set.size()))
    {
        // A host write back to the value before is a change to log.
        w->set[static_cast<size_t>(index)] = opt;
    }
    switch (opcode)
    {
        case audioMasterAutomate:
            Log("call audioMasterAutomate index=%d value=%.4f in=%s on=%s thread=%s", index,
                static_cast<double>(opt), Context(), Whose(), ThreadName());
            break;
        case audioMasterBeginEdit:
            Log("call audioMasterBeginEdit index=%d in=%s on=%s thread=%s", index, Context(), Whose(),
                ThreadName());
            break;
        case audioMasterEndEdit:
            Log("call audioMasterEndEdit index=%d in=%s on=%s thread=%s", index, Context(), Whose(),
                ThreadName());
            break;
        case audioMasterUpdateDisplay:
            Log("call audioMasterUpdateDisplay in=%s on=%s thread=%s", Context(), Whose(), ThreadName());
            break;
        default:
            break;
    }
    ++inHostCall;
    const VstInt32 outer = hostCallOpcode;
    hostCallOpcode = opcode;
    const VstIntPtr result = host(w != nullptr ? &w->shown : inner, opcode, index, value, ptr, opt);
    hostCallOpcode = outer;
    --inHostCall;
    if (opcode == audioMasterGetProductString && ptr != nullptr)
    {
        Log("host product \"%s\"", static_cast<const char*>(ptr));
    }
    if (opcode == audioMasterUpdateDisplay || opcode == audioMasterEndEdit)
    {
        Log("returned from %s",
            opcode == audioMasterEndEdit ? "audioMasterEndEdit" : "audioMasterUpdateDisplay");
    }
    return result;
}

VstIntPtr Dispatcher(AEffect* shown, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    hostEntered = true;
    Wrapped* w = FromShown(shown);
    AEffect* inner = w->inner;
    if (opcode == effMainsChanged)
    {
        Log("host effMainsChanged %s on %s (%s)", value != 0 ? "on" : "off", MainOrNot(), ThreadName());
    }
    if (opcode == effClose)
    {
        Log("host effClose");
    }
    if (opcode == effEditIdle)
    {
        if (inHostCall > 0 && hostCallOpcode == audioMasterUpdateDisplay)
        {
            Log("effEditIdle from inside audioMasterUpdateDisplay");
        }
        if (!sawIdle)
        {
            sawIdle = true;
            Log("first effEditIdle on this thread (%s, %s)", MainOrNot(), ThreadName());
        }
        ++inIdle;
        std::vector<Gesture> due;
        {
            std::lock_guard<std::mutex> lock(w->movedLock);
            due.swap(w->moved);
        }
        for (const Gesture& g : due)
        {
            HostCallback(inner, g.opcode, g.index, 0, nullptr, g.value);
        }
    }
    if (opcode == effGetParamName && ptr != nullptr && index >= 0 && index < inner->numParams)
    {
        const VstIntPtr named = inner->dispatcher(inner, opcode, index, value, ptr, opt);
        if (w->namesLogged.size() < static_cast<size_t>(inner->numParams))
        {
            w->namesLogged.resize(static_cast<size_t>(inner->numParams));
        }
        if (!w->namesLogged[static_cast<size_t>(index)])
        {
            w->namesLogged[static_cast<size_t>(index)] = true;
            Log("parameter %d named \"%.40s\"", index, static_cast<const char*>(ptr));
        }
        return named;
    }
    if (opcode == effEditOpen && !sawOpen)
    {
        sawOpen = true;
        Log("effEditOpen on this thread (%s, %s)", MainOrNot(), ThreadName());
    }
    const VstIntPtr result = inner->dispatcher(inner, opcode, index, value, ptr, opt);
    if (opcode == effEditIdle)
    {
        if (++w->idles == updateDisplayAt)
        {
            Log("probe: the plug-in calls audioMasterUpdateDisplay");
            HostCallback(inner, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
        }
        --inIdle;
    }
    CopyFields(*w);
    if (opcode == effClose)
    {
        std::lock_guard<std::mutex> lock(tableLock);
        byInner.erase(inner);
        delete w;
    }
    return result;
}

void ProcessReplacing(AEffect* shown, float** inputs, float** outputs, VstInt32 frames)
{
    hostEntered = true;
    Wrapped* w = FromShown(shown);
    AEffect* inner = w->inner;
    if (!sawProcess)
    {
        sawProcess = true;
        Log("first processReplacing on this thread");
    }
    // The host's transport, asked as a plug-in that follows it asks: a change is logged.
    const auto* time = reinterpret_cast<const VstTimeInfo*>(
        w->host(shown, audioMasterGetTime, 0, kVstTransportPlaying, nullptr, 0.0f));
    const int playing = time == nullptr ? -1 : (time->flags & kVstTransportPlaying) != 0 ? 1 : 0;
    if (playing != w->playing)
    {
        w->playing = playing;
        Log("transport %s", playing == 1 ? "rolling" : playing == 0 ? "stopped" : "unknown");
    }
    ++inProcess;
    inner->processReplacing(inner, inputs, outputs, frames);
    --inProcess;
}

void ProcessDouble(AEffect* shown, double** inputs, double** outputs, VstInt32 frames)
{
    hostEntered = true;
    AEffect* inner = FromShown(shown)->inner;
    ++inProcess;
    inner->processDoubleReplacing(inner, inputs, outputs, frames);
    --inProcess;
}

void Process(AEffect* shown, float** inputs, float** outputs, VstInt32 frames)
{
    hostEntered = true;
    AEffect* inner = FromShown(shown)->inner;
    ++inProcess;
    inner->process(inner, inputs, outputs, frames);
    --inProcess;
}

void SetParameter(AEffect* shown, VstInt32 index, float value)
{
    hostEntered = true;
    Wrapped* w = FromShown(shown);
    AEffect* inner = w->inner;
    const bool known = index >= 0 && index < static_cast<VstInt32>(w->set.size());
    const float held = known ? inner->getParameter(inner, index) : 0.0f;
    inner->setParameter(inner, index, value);
    // The host's own writes (automation it plays back), each change once, and each that differs from
    // what the plug-in holds (its user's edit the host has yet to hear); the plug-in may keep its own.
    if (known && (w->set[static_cast<size_t>(index)] != value || held != value))
    {
        const float kept = inner->getParameter(inner, index);
        w->set[static_cast<size_t>(index)] = kept;
        if (kept != value)
        {
            Log("host setParameter index=%d value=%.4f (the plug-in keeps %.4f)", index,
                static_cast<double>(value), static_cast<double>(kept));
        }
        else
        {
            Log("host setParameter index=%d value=%.4f", index, static_cast<double>(value));
        }
    }
}

float GetParameter(AEffect* shown, VstInt32 index)
{
    hostEntered = true;
    AEffect* inner = FromShown(shown)->inner;
    return inner->getParameter(inner, index);
}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    hostEntered = true;
    const char* path = std::getenv("KV_CALL_LOG_PLUGIN");
    void* library = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (library == nullptr)
    {
        Log("cannot load %s: %s", path != nullptr ? path : "(KV_CALL_LOG_PLUGIN unset)", dlerror());
        return nullptr;
    }
    using Main = AEffect* (*)(audioMasterCallback);
    auto main = reinterpret_cast<Main>(dlsym(library, "VSTPluginMain"));
    if (main == nullptr)
    {
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(tableLock);
    pendingHost = host;
    lock.unlock();
    AEffect* inner = main(&HostCallback);
    if (inner == nullptr)
    {
        return nullptr;
    }
    auto* w = new Wrapped;
    w->inner = inner;
    w->host = host;
    w->shown = *inner;
    w->shown.dispatcher = &Dispatcher;
    w->shown.process = &Process;
    w->shown.setParameter = &SetParameter;
    w->shown.getParameter = &GetParameter;
    w->shown.processReplacing = inner->processReplacing != nullptr ? &ProcessReplacing : nullptr;
    w->shown.processDoubleReplacing = inner->processDoubleReplacing != nullptr ? &ProcessDouble : nullptr;
    w->set.assign(static_cast<size_t>(inner->numParams > 0 ? inner->numParams : 0), -1.0f);
    w->shown.object = nullptr;
    w->shown.user = nullptr;
    lock.lock();
    byInner[inner] = w;
    return &w->shown;
}
