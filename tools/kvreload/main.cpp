// kvreload: loads a plug-in file as a host that scans or reloads plug-ins does (dlopen, effOpen, one
// block, effClose, dlclose), many times over, and prints how many heap bytes stay behind per load. With
// --repeat it loads once and repeats what a host repeats for a whole session (restoring state, opening
// and closing instances), and prints how many stay behind per repetition.
//
// Written without the C++ library on purpose: the process holds nothing the plug-in links until the
// plug-in brings it.

#include "platform/vst/VstAbi.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
constexpr int kBlock = 512;
constexpr int kMaxChannels = 64;
constexpr int kMaxLoads = 100000;

const char kUsage[] =
    "usage: kvreload PLUGIN.so [--loads N] [--warm-up N] [--editor] [--parent WINDOW] [--quiet]\n"
    "       kvreload PLUGIN.so --repeat WHAT [--loads N] [--warm-up N] [--rounds N] [--quiet]\n"
    "\n"
    "Loads PLUGIN.so N times (default 60), each time: dlopen, effOpen, one block, effClose, dlclose.\n"
    "With --editor the editor is opened (headless, or in the X11 window WINDOW), idled and closed\n"
    "before each unload. The first loads (default 8) are a warm-up; over the rest the heap's growth\n"
    "per load is the median of the slopes between every two loads, so a single step does not\n"
    "decide. One malloc arena, so that the count sees every thread's allocations.\n"
    "\n"
    "Prints 'heap N' after each load (unless --quiet), then 'bytes per load: X' and\n"
    "'plug-in mapped after unload: yes|no'. Exit codes: 0 done, 1 usage, 2 a load failed, 3 the\n"
    "plug-in stayed mapped after its last unload.\n"
    "\n"
    "With --repeat the plug-in is loaded once and WHAT is repeated: 'restores' (the bank's state of\n"
    "parameter 0 at 0.25 and at 0.75 restored in turn, the program switched, a block of 64 each time),\n"
    "'rare-block-restores' (the same states restored while active, with a block of 32 now and then),\n"
    "'suspended-restores' (restored while suspended, no blocks) or 'instances' (an instance opened,\n"
    "resumed, played and closed, while another stays open). The heap is taken after each N rounds\n"
    "(default 250), warm-up plus loads times; 'bytes per round: X' is the median of the steps\n"
    "between consecutive counts after the warm-up, divided by N.\n";

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

using EntryProc = AEffect* (*)(audioMasterCallback);

VstIntPtr Dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr, float opt = 0.0f)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

float g_channels[kMaxChannels][kBlock];
float* g_pointers[kMaxChannels];

// The plug-in's library loaded afresh, and its entry point (null when it has none); null, said on
// stderr, when it cannot be loaded.
void* OpenLibrary(const char* path, EntryProc& entry)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        fprintf(stderr, "kvreload: %s\n", dlerror());
        return nullptr;
    }
    entry = reinterpret_cast<EntryProc>(dlsym(library, "VSTPluginMain"));
    if (entry == nullptr)
        entry = reinterpret_cast<EntryProc>(dlsym(library, "main"));
    return library;
}

// One load's whole life; false when the plug-in could not be loaded or refused a step.
bool LoadOnce(const char* path, bool editor, void* parent)
{
    EntryProc entry = nullptr;
    void* library = OpenLibrary(path, entry);
    if (library == nullptr)
        return false;
    AEffect* effect = entry != nullptr ? entry(&HostCallback) : nullptr;
    bool played = effect != nullptr && effect->magic == kEffectMagic && effect->numInputs <= kMaxChannels &&
                  effect->numOutputs <= kMaxChannels;
    if (played)
    {
        Dispatch(effect, effOpen);
        Dispatch(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        Dispatch(effect, effSetBlockSize, 0, kBlock);
        if (editor)
        {
            played = Dispatch(effect, effEditOpen, 0, 0, parent) != 0;
            Dispatch(effect, effEditIdle);
            Dispatch(effect, effEditClose);
        }
        Dispatch(effect, effMainsChanged, 0, 1);
        for (int c = 0; c < kMaxChannels; ++c)
            g_pointers[c] = g_channels[c];
        effect->processReplacing(effect, g_pointers, g_pointers, kBlock);
        Dispatch(effect, effMainsChanged, 0, 0);
        Dispatch(effect, effClose);
    }
    else
    {
        fprintf(stderr, "kvreload: the plug-in gave no effect\n");
    }
    dlclose(library);
    return played;
}

// The sanitizer runtime's own count where its allocator runs the heap (mallinfo2 then knows nothing).
// Libraries' worker threads (font matching on GLib's, for one) finish what a load asked of them a little
// after it is gone, and free their results then. Counting meanwhile would count work in flight, not what
// stays: so wait until every other thread sleeps, twice in a row, or a second has passed.
void WaitForQuietThreads()
{
    const pid_t self = gettid();
    int quietPolls = 0;
    for (int poll = 0; poll < 1000 && quietPolls < 2; ++poll)
    {
        bool quiet = true;
        if (DIR* tasks = opendir("/proc/self/task"))
        {
            while (dirent* task = readdir(tasks))
            {
                const pid_t tid = static_cast<pid_t>(atoi(task->d_name));
                if (tid <= 0 || tid == self)
                    continue;
                char path[64];
                snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
                FILE* stat = fopen(path, "r");
                if (stat == nullptr)
                    continue;
                char line[512];
                const bool read = fgets(line, sizeof line, stat) != nullptr;
                fclose(stat);
                // The state follows the command name, which is in parentheses and may hold anything.
                const char* close = read ? strrchr(line, ')') : nullptr;
                if (close != nullptr && close[1] == ' ' && (close[2] == 'R' || close[2] == 'D'))
                    quiet = false;
            }
            closedir(tasks);
        }
        quietPolls = quiet ? quietPolls + 1 : 0;
        usleep(1000);
    }
}

long long HeapBytes()
{
    using AllocatedBytes = size_t (*)();
    static const auto sanitizer =
        reinterpret_cast<AllocatedBytes>(dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes"));
    if (sanitizer != nullptr)
        return static_cast<long long>(sanitizer());
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// `real` is a path as realpath gives it, as /proc/self/maps shows it.
bool IsMapped(const char* real)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return false;
    const size_t length = strlen(real);
    bool mapped = false;
    char line[PATH_MAX + 256];
    while (!mapped && fgets(line, sizeof line, maps) != nullptr)
    {
        size_t end = strlen(line);
        while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == ' '))
            --end;
        mapped = end >= length && memcmp(line + end - length, real, length) == 0;
    }
    fclose(maps);
    return mapped;
}

int CompareDoubles(const void* a, const void* b)
{
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Theil-Sen: the median of the slopes between every two samples. Steps (a table that doubles, a cache
// that fills once) move a few of the slopes, not the median.
double MedianSlope(const long long* heap, int count)
{
    const size_t pairs = static_cast<size_t>(count) * static_cast<size_t>(count - 1) / 2;
    auto* slopes = static_cast<double*>(malloc(pairs * sizeof(double)));
    if (slopes == nullptr)
        return 0.0;
    size_t n = 0;
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            slopes[n++] = static_cast<double>(heap[j] - heap[i]) / (j - i);
    qsort(slopes, n, sizeof(double), CompareDoubles);
    const double median = n % 2 == 1 ? slopes[n / 2] : (slopes[n / 2 - 1] + slopes[n / 2]) / 2.0;
    free(slopes);
    return median;
}

// The median of the steps between consecutive samples. Unlike the median slope, a single step in the
// middle of the run (a cache a busy machine makes a thread fill late) moves only one of them; what
// each repetition leaves behind moves them all.
double MedianStep(const long long* heap, int count)
{
    auto* steps = static_cast<double*>(malloc(static_cast<size_t>(count - 1) * sizeof(double)));
    if (steps == nullptr)
        return 0.0;
    const int n = count - 1;
    for (int i = 0; i < n; ++i)
        steps[i] = static_cast<double>(heap[i + 1] - heap[i]);
    qsort(steps, static_cast<size_t>(n), sizeof(double), CompareDoubles);
    const double median = n % 2 == 1 ? steps[n / 2] : (steps[n / 2 - 1] + steps[n / 2]) / 2.0;
    free(steps);
    return median;
}

enum class Repeat
{
    None,
    Restores,
    RareBlockRestores,
    SuspendedRestores,
    Instances
};

struct Chunk
{
    char* bytes = nullptr;
    VstIntPtr size = 0;
};

// A copy of the bank's state: the plug-in's own buffer changes with the next call.
bool TakeBank(AEffect* effect, Chunk& out)
{
    void* data = nullptr;
    out.size = Dispatch(effect, effGetChunk, 0, 0, &data);
    if (out.size <= 0 || data == nullptr)
        return false;
    out.bytes = static_cast<char*>(malloc(static_cast<size_t>(out.size)));
    if (out.bytes == nullptr)
        return false;
    memcpy(out.bytes, data, static_cast<size_t>(out.size));
    return true;
}

void Play(AEffect* effect, int frames)
{
    for (int c = 0; c < kMaxChannels; ++c)
        g_pointers[c] = g_channels[c];
    effect->processReplacing(effect, g_pointers, g_pointers, frames);
}

AEffect* OpenInstance(EntryProc entry, bool resume)
{
    AEffect* effect = entry(&HostCallback);
    if (effect == nullptr || effect->magic != kEffectMagic || effect->numInputs > kMaxChannels ||
        effect->numOutputs > kMaxChannels)
        return nullptr;
    Dispatch(effect, effOpen);
    Dispatch(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    Dispatch(effect, effSetBlockSize, 0, 64);
    if (resume)
        Dispatch(effect, effMainsChanged, 0, 1);
    return effect;
}

void CloseInstance(AEffect* effect)
{
    Dispatch(effect, effMainsChanged, 0, 0);
    Dispatch(effect, effClose);
}

// Loads once and takes the heap after each `rounds` repetitions of `what`, `samples` times in all;
// false when the plug-in could not be loaded or has no state to restore.
bool RepeatOnce(const char* path, Repeat what, int rounds, int samples, long long* heap)
{
    EntryProc entry = nullptr;
    void* library = OpenLibrary(path, entry);
    if (library == nullptr)
        return false;
    // The instance the repetitions work on, or for 'instances' the one held open beside them.
    AEffect* effect = entry != nullptr ? OpenInstance(entry, true) : nullptr;
    if (effect == nullptr)
    {
        fprintf(stderr, "kvreload: the plug-in gave no effect\n");
        dlclose(library);
        return false;
    }
    Chunk states[2];
    bool ok = true;
    if (what != Repeat::Instances)
    {
        // Two states that differ in a value, so that each restore moves it.
        ok = effect->numParams > 0 && (effect->flags & effFlagsProgramChunks) != 0;
        for (int i = 0; i < 2 && ok; ++i)
        {
            effect->setParameter(effect, 0, i == 0 ? 0.25f : 0.75f);
            ok = TakeBank(effect, states[i]);
        }
        if (!ok)
            fprintf(stderr, "kvreload: the plug-in has no state to restore\n");
        if (what == Repeat::SuspendedRestores)
            Dispatch(effect, effMainsChanged, 0, 0);
    }
    long long round = 0;
    for (int sample = 0; sample < samples && ok; ++sample)
    {
        for (int i = 0; i < rounds && ok; ++i, ++round)
        {
            const Chunk& state = states[round % 2];
            switch (what)
            {
                case Repeat::Restores:
                    Dispatch(effect, effSetChunk, 0, state.size, state.bytes);
                    if (effect->numPrograms > 1)
                        Dispatch(effect, effSetProgram, 0, round % 2);
                    Play(effect, 64);
                    break;
                case Repeat::RareBlockRestores:
                    // Blocks too small and too rare to read all that the restores send to the engine.
                    Dispatch(effect, effSetChunk, 0, state.size, state.bytes);
                    if (round % (2 + round % 7) == 0)
                        Play(effect, 32);
                    break;
                case Repeat::SuspendedRestores:
                    Dispatch(effect, effSetChunk, 0, state.size, state.bytes);
                    break;
                case Repeat::Instances:
                    if (AEffect* other = OpenInstance(entry, true))
                    {
                        Play(other, 64);
                        CloseInstance(other);
                    }
                    else
                        ok = false;
                    break;
                case Repeat::None:
                    break;
            }
        }
        WaitForQuietThreads();
        heap[sample] = HeapBytes();
    }
    CloseInstance(effect);
    free(states[0].bytes);
    free(states[1].bytes);
    dlclose(library);
    return ok;
}

// Freed chunks a thread keeps in its own cache count as in use, and how many each thread holds depends
// on which thread freed what: the figure would move with the scheduling. Without those caches it moves
// only with what is really held, so the process starts itself again without them (a tunable, read once
// at start).
void RestartWithoutThreadCaches(char** argv)
{
    static const char kNoCache[] = "glibc.malloc.tcache_count=0";
    const char* tunables = getenv("GLIBC_TUNABLES");
    if (tunables != nullptr && strstr(tunables, kNoCache) != nullptr)
        return;
    char value[4096];
    if (tunables != nullptr && tunables[0] != '\0')
        snprintf(value, sizeof value, "%s:%s", tunables, kNoCache);
    else
        snprintf(value, sizeof value, "%s", kNoCache);
    setenv("GLIBC_TUNABLES", value, 1);
    execv("/proc/self/exe", argv);
    // Carries on with the caches: the figure is then coarser, not wrong.
}

bool ReadCount(const char* text, int low, int& out)
{
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > kMaxLoads)
        return false;
    out = static_cast<int>(value);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const char* plugin = nullptr;
    int loads = 60;
    int warmUp = 8;
    bool editor = false;
    bool quiet = false;
    void* parent = nullptr;
    Repeat repeat = Repeat::None;
    int rounds = 250;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)
        {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(arg, "--loads") == 0 && hasValue)
        {
            if (!ReadCount(argv[++i], 2, loads))
            {
                fprintf(stderr, "kvreload: --loads takes a count from 2 to %d\n", kMaxLoads);
                return 1;
            }
        }
        else if (strcmp(arg, "--warm-up") == 0 && hasValue)
        {
            if (!ReadCount(argv[++i], 0, warmUp))
            {
                fprintf(stderr, "kvreload: --warm-up takes a count from 0 to %d\n", kMaxLoads);
                return 1;
            }
        }
        else if (strcmp(arg, "--rounds") == 0 && hasValue)
        {
            if (!ReadCount(argv[++i], 1, rounds))
            {
                fprintf(stderr, "kvreload: --rounds takes a count from 1 to %d\n", kMaxLoads);
                return 1;
            }
        }
        else if (strcmp(arg, "--repeat") == 0 && hasValue)
        {
            const char* what = argv[++i];
            repeat = strcmp(what, "restores") == 0              ? Repeat::Restores
                     : strcmp(what, "rare-block-restores") == 0 ? Repeat::RareBlockRestores
                     : strcmp(what, "suspended-restores") == 0  ? Repeat::SuspendedRestores
                     : strcmp(what, "instances") == 0           ? Repeat::Instances
                                                                : Repeat::None;
            if (repeat == Repeat::None)
            {
                fprintf(stderr, "kvreload: --repeat takes restores, rare-block-restores, "
                                "suspended-restores or instances\n");
                return 1;
            }
        }
        else if (strcmp(arg, "--parent") == 0 && hasValue)
        {
            char* end = nullptr;
            const unsigned long long window = strtoull(argv[++i], &end, 0);
            if (*end != '\0' || window == 0)
            {
                fprintf(stderr, "kvreload: --parent takes an X11 window id\n");
                return 1;
            }
            parent = reinterpret_cast<void*>(static_cast<uintptr_t>(window));
            editor = true;
        }
        else if (strcmp(arg, "--editor") == 0)
            editor = true;
        else if (strcmp(arg, "--quiet") == 0)
            quiet = true;
        else if (arg[0] == '-')
        {
            fprintf(stderr, "kvreload: unknown option %s\n%s", arg, kUsage);
            return 1;
        }
        else if (plugin == nullptr)
            plugin = arg;
        else
        {
            fprintf(stderr, "kvreload: one plug-in file only\n%s", kUsage);
            return 1;
        }
    }
    if (plugin == nullptr)
    {
        fputs(kUsage, stderr);
        return 1;
    }
    // A name without a folder would send dlopen down the library search path; hosts load by path.
    static char path[PATH_MAX];
    if (realpath(plugin, path) == nullptr)
    {
        fprintf(stderr, "kvreload: cannot find %s\n", plugin);
        return 2;
    }
    plugin = path;

    RestartWithoutThreadCaches(argv);
    // Every thread's allocations in the one arena mallinfo2 counts.
    mallopt(M_ARENA_MAX, 1);
    if (repeat != Repeat::None)
    {
        if (editor)
        {
            fprintf(stderr, "kvreload: --repeat opens no editor\n");
            return 1;
        }
        const int samples = warmUp + loads;
        auto* heap = static_cast<long long*>(malloc(static_cast<size_t>(samples) * sizeof(long long)));
        if (heap == nullptr || !RepeatOnce(plugin, repeat, rounds, samples, heap))
            return 2;
        for (int sample = warmUp; sample < samples && !quiet; ++sample)
            printf("heap %lld\n", heap[sample]);
        printf("bytes per round: %.2f\n", MedianStep(heap + warmUp, loads) / rounds);
        printf("over %d rounds: %lld\n", (loads - 1) * rounds, heap[samples - 1] - heap[warmUp]);
        free(heap);
        fflush(stdout);
        return 0;
    }
    for (int load = 0; load < warmUp; ++load)
    {
        if (!LoadOnce(plugin, editor, parent))
            return 2;
    }
    auto* heap = static_cast<long long*>(malloc(static_cast<size_t>(loads) * sizeof(long long)));
    if (heap == nullptr)
        return 2;
    for (int load = 0; load < loads; ++load)
    {
        if (!LoadOnce(plugin, editor, parent))
            return 2;
        WaitForQuietThreads();
        heap[load] = HeapBytes();
    }
    // Printed only now: stdout's buffer is a heap block of its own.
    for (int load = 0; load < loads && !quiet; ++load)
        printf("heap %lld\n", heap[load]);
    printf("bytes per load: %.1f\n", MedianSlope(heap, loads));
    printf("over %d loads: %lld\n", loads - 1, heap[loads - 1] - heap[0]);
    free(heap);
    const bool mapped = IsMapped(plugin);
    printf("plug-in mapped after unload: %s\n", mapped ? "yes" : "no");
    fflush(stdout);
    return mapped ? 3 : 0;
}
