// What effSetChunk costs against the length of the texts a bank chunk holds, in a copy of the plug-in
// bound with a project of 128 programs and one "Text Entry", loaded as a host loads it: every program
// named with a name of `length` characters, or program 1's text `length` UTF-16 units long. The fitted
// complexity shows the restore linear in the chunk's length; a name past 4,096 characters or a text past
// 1,048,576 units is cut, so the last rows cost no more than the bound's.

#ifdef KV_PLUGIN_PATH

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Resources.h"
#include "shell/LoadTimeRegistrations.h"
#include "tools/kvhost/PluginHost.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int32_t kPrograms = 128;
const std::wstring kNameMarker = L"@name@";
const std::wstring kTextMarker = L"@text@";

class BoundRestore
{
public:
    BoundRestore()
    {
        RunLoadTimeRegistrations();
        MessageBoxSink::SetEchoToStderr(false);
        ProjectWriter writer(ModuleRegistry::Instance());
        writer.GetHeader().uniqueIdText = L"KvRb";
        writer.GetHeader().pluginFlags = 1;
        writer.GetHeader().programCount = kPrograms;
        auto* top = writer.AddContainer(writer.Root(), L"Restore");
        auto* io = writer.AddModule(top, L"IO Mod", L"IO");
        auto midi = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
        writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
        auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Programs");
        writer.Connect(midi.second, writer.PlugNamed(automator, L"MIDI In"));
        auto* entry = writer.AddModule(top, L"Text Entry", L"Entry");
        writer.SetPanelRect(entry, 10, 10, 200, 30);
        writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), kTextMarker);
        std::vector<uint8_t> archive = writer.Write();
        ScrambleResourceBytes(archive.data(), archive.size());
        folder = std::filesystem::temp_directory_path() / ("kv-bench-restore-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / "KorvaneRestore.so").string();
        std::string error;
        if (!WriteLibraryWithResources(KV_PLUGIN_PATH, path,
                                       {{kProjectResourceType, kProjectResourceId, archive}}, &error))
        {
            throw std::runtime_error("cannot bind the project: " + error);
        }
    }
    ~BoundRestore()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
    std::string path;
};

std::unique_ptr<PluginHost> Open(const BoundRestore& copy)
{
    auto host = std::make_unique<PluginHost>(copy.path);
    host->Dispatch(effOpen);
    host->Dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host->Dispatch(effSetBlockSize, 0, 256);
    host->Dispatch(effMainsChanged, 0, 1);
    return host;
}

std::vector<uint8_t> Stored(const std::wstring& text)
{
    CMemFile file(64);
    {
        CArchive ar(&file, CArchive::store, 4096);
        WriteWString(ar, text);
        ar.Close();
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// The chunk with the first `count` stored markers replaced by `text`.
std::vector<uint8_t> Replaced(const std::vector<uint8_t>& chunk, const std::wstring& marker,
                              const std::wstring& text, int32_t count)
{
    const std::vector<uint8_t> from = Stored(marker);
    const std::vector<uint8_t> to = Stored(text);
    std::vector<uint8_t> out;
    auto at = chunk.begin();
    for (int32_t n = 0; n < count; ++n)
    {
        const auto found = std::search(at, chunk.end(), from.begin(), from.end());
        if (found == chunk.end())
            break;
        out.insert(out.end(), at, found);
        out.insert(out.end(), to.begin(), to.end());
        at = found + std::ptrdiff_t(from.size());
    }
    out.insert(out.end(), at, chunk.end());
    return out;
}

// The bank chunk of the project with every program named kNameMarker.
std::vector<uint8_t> MarkedBank(const BoundRestore& copy)
{
    auto host = Open(copy);
    char name[] = "@name@";
    for (int32_t p = 0; p < kPrograms; ++p)
    {
        host->Dispatch(effSetProgram, 0, p);
        host->Dispatch(effSetProgramName, 0, 0, name);
    }
    void* data = nullptr;
    const VstIntPtr size = host->Dispatch(effGetChunk, 0, 0, &data);
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> chunk(bytes, bytes + size);
    host->Dispatch(effMainsChanged, 0, 0);
    return chunk;
}

void Restore(benchmark::State& state, bool names)
{
    const auto length = static_cast<size_t>(state.range(0));
    BoundRestore copy;
    const std::vector<uint8_t> marked = MarkedBank(copy);
    // The long text in program 1: program 0's marker comes first in the chunk.
    std::vector<uint8_t> chunk = names ? Replaced(marked, kNameMarker, std::wstring(length, L'n'), kPrograms)
                                       : Replaced(Replaced(marked, kTextMarker, L"@skip@", 1), kTextMarker,
                                                  std::wstring(length, L't'), 1);
    auto host = Open(copy);
    for (auto _ : state)
    {
        host->Dispatch(effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data());
    }
    host->Dispatch(effMainsChanged, 0, 0);
    state.SetComplexityN(static_cast<int64_t>(length));
    state.counters["chunk_bytes"] = static_cast<double>(chunk.size());
}

void BM_RestoreLongProgramNames(benchmark::State& state)
{
    Restore(state, true);
}
BENCHMARK(BM_RestoreLongProgramNames)
    ->ArgName("characters")
    ->RangeMultiplier(4)
    ->Range(64, 4096)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreLongProgramNames)->ArgName("characters")->Arg(1 << 16)->Unit(benchmark::kMillisecond);

void BM_RestoreLongText(benchmark::State& state)
{
    Restore(state, false);
}
BENCHMARK(BM_RestoreLongText)
    ->ArgName("units")
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreLongText)->ArgName("units")->Arg(1 << 23)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

#endif
