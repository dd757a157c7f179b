// The built plug-in file as a host sees it: loaded with dlopen, entered through its exported entry.

#include "tools/kvhost/PluginHost.h"

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/StringHelpers.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/Resources.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef KV_PLUGIN_PATH
#error "KV_PLUGIN_PATH names the built plug-in"
#endif

namespace
{
// Builds one-tone projects in memory, binds each into its own copy of the built plug-in, and loads
// that copy through a host to check what comes back. An archive passes from the project writer
// through scrambling into a resource of the copied library, and the plug-in's entry point then
// yields an effect or none. The tests cover exported symbols, both refusals, exact samples, and
// two copies loaded together. Each test declares the bound copy before its host, so the host is
// destroyed first and the file is removed afterwards.
std::vector<uint8_t> ToneArchive(const std::wstring& uniqueId, const std::wstring& product)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    writer.GetHeader().pluginFlags = 0;
    writer.GetHeader().productText = product;
    auto* top = writer.AddContainer(writer.Root(), L"Tone");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    // The pair holds the container's outer and inner ends; the tone feeds the inner one, which
    // makes it the effect's single output.
    auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    return writer.Write();
}

// A copy of the built plug-in with a project bound in, removed with the folder at the end.
class BoundPlugin
{
public:
    BoundPlugin(const std::string& name, std::vector<uint8_t> archive)
    {
        // The process id keeps parallel test runs apart. Copies made within one process share the
        // folder, so their names must differ.
        folder = std::filesystem::temp_directory_path() / ("kv-so-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / name).string();
        std::vector<ResourceEntry> entries;
        // An empty archive adds no resource, which gives a plug-in file without a project.
        if (!archive.empty())
        {
            // Scrambling works in place on the by-value parameter, so it must come before the move
            // into the entry.
            ScrambleResourceBytes(archive.data(), archive.size());
            entries.push_back({kProjectResourceType, kProjectResourceId, std::move(archive)});
        }
        std::string error;
        EXPECT_TRUE(WriteLibraryWithResources(KV_PLUGIN_PATH, path, entries, &error)) << error;
    }
    ~BoundPlugin()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove(path, ignored);
    }
    std::filesystem::path folder;
    std::string path;
};

// The host's loader refuses a null effect with this text.
void ExpectNoEffect(const std::string& path, VstIntPtr versionAnswer)
{
    try
    {
        PluginHost host(path, versionAnswer);
        ADD_FAILURE() << "the plug-in returned an effect";
    }
    catch (const std::runtime_error& error)
    {
        // Comparing the text rules out other failures, such as a library that could not be loaded,
        // passing as a refusal.
        EXPECT_STREQ(error.what(), "the plug-in returned no effect");
    }
}

std::vector<float> Render(PluginHost& host, int blocks, int frames)
{
    std::vector<float> all;
    std::vector<float> buffer(static_cast<size_t>(frames));
    // One channel pointer suits effects with at most one output; the tone project has no inputs,
    // hence the null input array.
    float* outputs[] = {buffer.data()};
    for (int b = 0; b < blocks; ++b)
    {
        host.Effect()->processReplacing(host.Effect(), nullptr, outputs, frames);
        all.insert(all.end(), buffer.begin(), buffer.end());
    }
    return all;
}
} // namespace

TEST(PluginFile, ExportsOnlyTheTwoEntryPoints)
{
    void* library = dlopen(KV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "VSTPluginMain"), nullptr);
    // A lookup through this handle searches the library and its dependencies, so the test
    // program's own main cannot satisfy it.
    EXPECT_NE(dlsym(library, "main"), nullptr);
    // Runtime symbols stay inside the plug-in.
    EXPECT_EQ(dlsym(library, "_Z25RunLoadTimeRegistrationsv"), nullptr);
    dlclose(library);
}

TEST(PluginFile, HostAnsweringVersionZeroGetsNoEffect)
{
    BoundPlugin plugin("VersionZero.so", ToneArchive(L"KvV0", L"Zero"));
    // The project is valid here, so only the version answer can cause the refusal.
    ExpectNoEffect(plugin.path, 0);
}

TEST(PluginFile, FileWithoutProjectGivesNoEffect)
{
    BoundPlugin plugin("Empty.so", {});
    ExpectNoEffect(plugin.path, 2400);
}

TEST(PluginFile, BoundToneProjectPlaysThroughTheEntryPoint)
{
    BoundPlugin plugin("Tone.so", ToneArchive(L"KvT1", L"Tone One"));
    PluginHost host(plugin.path);
    ASSERT_NE(host.Effect(), nullptr);
    AEffect* effect = host.Effect();
    EXPECT_EQ(effect->magic, kEffectMagic);
    EXPECT_EQ(effect->numInputs, 0);
    EXPECT_EQ(effect->numOutputs, 1);
    EXPECT_EQ(effect->uniqueID, WStringToFourCC(L"KvT1"));
    EXPECT_EQ(host.Dispatch(effGetPlugCategory), 1);
    // The dispatcher answers before the host opens the effect.
    EXPECT_EQ(host.Text(effGetProductString, 0, kVstMaxProductStrLen), "Tone One");

    host.Dispatch(effOpen);
    host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    host.Dispatch(effSetBlockSize, 0, 512);
    host.Dispatch(effMainsChanged, 0, 1);
    const std::vector<float> samples = Render(host, 3, 512);
    float phase = 0.0f;
    // The step is 2π × 1000 / 44100, about 0.1425 radians per sample.
    const float increment = 6283.1855f / 44100.0f;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        phase += increment;
        // Exact equality holds only if single-precision steps happen in the same order: add, take
        // the sine, then wrap. The 45th step reaches about 6.411, is used as it stands, then wraps
        // to about 0.128, keeping the remainder. The phase must also carry across the three
        // blocks.
        ASSERT_EQ(samples[i], 0.5f * std::sin(phase)) << i;
        if (phase > 6.283185307179586)
        {
            phase -= 6.2831855f;
        }
    }
    host.Dispatch(effMainsChanged, 0, 0);
    for (float sample : Render(host, 1, 512))
    {
        ASSERT_EQ(sample, 0.0f);
    }
}

TEST(PluginFile, TwoCopiesBindingDifferentProjectsLiveSideBySide)
{
    // Separate files matter: dlopen on one file twice returns the same library, with shared
    // globals.
    BoundPlugin first("First.so", ToneArchive(L"KvF1", L"First Product"));
    BoundPlugin second("Second.so", ToneArchive(L"KvF2", L"Second Product"));
    PluginHost a(first.path);
    PluginHost b(second.path);
    ASSERT_NE(a.Effect(), nullptr);
    ASSERT_NE(b.Effect(), nullptr);
    EXPECT_EQ(a.Effect()->uniqueID, WStringToFourCC(L"KvF1"));
    EXPECT_EQ(b.Effect()->uniqueID, WStringToFourCC(L"KvF2"));
    EXPECT_EQ(a.Text(effGetProductString, 0, kVstMaxProductStrLen), "First Product");
    EXPECT_EQ(b.Text(effGetProductString, 0, kVstMaxProductStrLen), "Second Product");

    for (PluginHost* host : {&a, &b})
    {
        host->Dispatch(effSetBlockSize, 0, 256);
        host->Dispatch(effMainsChanged, 0, 1);
    }
    // Each copy runs its own engine and catalogue: the samples do not interleave.
    const std::vector<float> fromA = Render(a, 2, 256);
    const std::vector<float> fromB = Render(b, 2, 256);
    // A has rendered 512 samples before B starts, so a shared phase would start B partway through
    // the tone and break the equality.
    EXPECT_EQ(fromA, fromB);
    // Two silent renders would also compare equal, so one sample must be nonzero.
    EXPECT_NE(fromA[10], 0.0f);
}
