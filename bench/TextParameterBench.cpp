// What text parameters cost an instance: a project with 12 "Text Entry" controls and four programs,
// bound into a copy of the plug-in and loaded as a host loads it, 16 instances in one process, each
// opened, resumed and played for one block. Counters: the heap each instance holds, and the part of it
// each text parameter adds (against the same project with no text entries). The project's texts are
// 8 characters long.

#ifdef KV_PLUGIN_PATH

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Resources.h"
#include "shell/LoadTimeRegistrations.h"
#include "tools/kvhost/PluginHost.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int32_t kInstances = 16;
constexpr int32_t kBlock = 64;

std::vector<uint8_t> TextsProject(int32_t texts)
{
    RunLoadTimeRegistrations();
    MessageBoxSink::SetEchoToStderr(false);
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvTb";
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().programCount = 4;
    auto* top = writer.AddContainer(writer.Root(), L"Texts");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midi = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Programs");
    writer.Connect(midi.second, writer.PlugNamed(automator, L"MIDI In"));
    for (int32_t i = 0; i < texts; ++i)
    {
        auto* entry = writer.AddModule(top, L"Text Entry", L"Entry " + std::to_wstring(i));
        writer.SetPanelRect(entry, 10, 10 + 30 * i, 200, 30 + 30 * i);
        writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), L"Take0001");
    }
    return writer.Write();
}

class BoundTexts
{
public:
    explicit BoundTexts(int32_t texts)
    {
        std::vector<uint8_t> archive = TextsProject(texts);
        ScrambleResourceBytes(archive.data(), archive.size());
        folder = std::filesystem::temp_directory_path() /
                 ("kv-bench-texts-" + std::to_string(::getpid()) + "-" + std::to_string(texts));
        std::filesystem::create_directories(folder);
        path = (folder / "KorvaneTexts.so").string();
        std::string error;
        if (!WriteLibraryWithResources(KV_PLUGIN_PATH, path,
                                       {{kProjectResourceType, kProjectResourceId, archive}}, &error))
        {
            throw std::runtime_error("cannot bind the project: " + error);
        }
    }
    ~BoundTexts()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
    std::string path;
};

int64_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// The heap that 16 more instances hold, the first one (which sets up what every instance shares) aside.
int64_t HeapOfInstances(const BoundTexts& copy)
{
    const auto start = [&]
    {
        auto host = std::make_unique<PluginHost>(copy.path);
        host->Dispatch(effOpen);
        host->Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        host->Dispatch(effSetBlockSize, 0, kBlock);
        host->Dispatch(effMainsChanged, 0, 1);
        AEffect* e = host->Effect();
        std::vector<std::vector<float>> buffers(static_cast<size_t>(std::max(e->numOutputs, 1)),
                                                std::vector<float>(kBlock));
        std::vector<float*> outputs;
        for (auto& b : buffers)
            outputs.push_back(b.data());
        e->processReplacing(e, nullptr, outputs.data(), kBlock);
        return host;
    };
    auto first = start();
    const int64_t before = HeapInUse();
    std::vector<std::unique_ptr<PluginHost>> hosts;
    for (int32_t i = 0; i < kInstances; ++i)
        hosts.push_back(start());
    const int64_t bytes = HeapInUse() - before;
    for (auto& host : hosts)
        host->Dispatch(effMainsChanged, 0, 0);
    first->Dispatch(effMainsChanged, 0, 0);
    return bytes;
}

void BM_TextParameterHeap(benchmark::State& state)
{
    const auto texts = static_cast<int32_t>(state.range(0));
    BoundTexts none(0);
    BoundTexts some(texts);
    int64_t without = 0;
    int64_t with = 0;
    for (auto _ : state)
    {
        without = HeapOfInstances(none);
        with = HeapOfInstances(some);
    }
    state.counters["heap_bytes_per_instance"] = static_cast<double>(with) / kInstances;
    state.counters["bytes_per_text_parameter"] = static_cast<double>(with - without) / kInstances / texts;
}
BENCHMARK(BM_TextParameterHeap)->ArgName("texts")->Arg(12)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

#endif
