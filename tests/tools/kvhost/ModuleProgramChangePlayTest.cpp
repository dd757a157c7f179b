// A program change reaches the modules of the older library form, from the MIDI the command-line host
// plays and from the host's own program selection: the test libraries turn the program's number into
// their gain, so the change is heard.

#include "PlayTestSupport.h"

#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info_Plugin.h"
#include "core/Datatype.h"
#include "document/imbedded_file.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"
#include "shell/LoadTimeRegistrations.h"
#include "tools/kvhost/PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#if !defined(KV_TEST_SDK2_MODULE_PATH) || !defined(KV_TEST_SDK2_MAIN_MODULE_PATH)
#error "the module libraries of tests/hosting/plugins are needed"
#endif

using namespace play_test;

namespace
{
// One module library under test: the label for failure messages, the built file on disk, the file
// name it is registered and embedded under, and the id its module is looked up by.
struct Library
{
    const char* label;
    const char* path;
    const wchar_t* file;
    const wchar_t* id;
};

const Library kLibraries[] = {
    {"made through makeModule", KV_TEST_SDK2_MODULE_PATH, L"TestGain2.kvp", L"KvTestSdk2Gain"},
    {"made through main", KV_TEST_SDK2_MAIN_MODULE_PATH, L"TestMainGain.kvp", L"KvTestSdk2MainGain"},
};

// Patch automator, tone -> the library's module (gain 2) -> out, four programs, the library embedded.
std::vector<uint8_t> ProgramProject(const Library& library, const std::filesystem::path& scratch)
{
    // Comes first because the lookup below and the writer both work from the process-wide
    // registry.
    RunLoadTimeRegistrations();
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadFileBytes(Utf8ToWString(library.path), 64 << 20, bytes));
    ModuleRegistry& registry = ModuleRegistry::Instance();
    // The registry outlives a call, so the library is written out and registered only while its id
    // is unknown.
    if (registry.Find(library.id) == nullptr)
    {
        std::filesystem::create_directories(scratch);
        // The data folder is a process-wide setting, so it points at the scratch folder just for
        // the write and the registration.
        SetModuleDataFolder(Utf8ToWString(scratch.string()));
        const std::wstring written =
            imbedded_file(library.file, bytes).WriteToFolder(ModuleDataFolder(), int64_t(std::time(nullptr)));
        registry.RegisterPluginFile(L"", library.file, written);
        SetModuleDataFolder(L"");
    }
    // An EXPECT, since the ASSERT macros can't be used in a function that returns a value.
    EXPECT_NE(registry.Find(library.id), nullptr) << library.label;
    ProjectWriter writer(registry);
    writer.GetHeader().uniqueIdText = L"KvPc";
    writer.GetHeader().pluginFlags = 1;
    // Four programs are numbered 0 to 3, so the program 3 sent by the test is the last one.
    writer.GetHeader().programCount = 4;
    auto* top = writer.AddContainer(writer.Root(), L"Programs");
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* module = writer.AddModule(top, library.id, L"Library");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midi = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    // Only the automator is wired to the MIDI input. The library's module has no MIDI connection,
    // so a changed gain shows that the program number reached it another way.
    writer.Connect(midi.second, writer.PlugNamed(automator, L"MIDI In"));
    // The starting gain differs from both program numbers used later, 3 and 1, so each change can
    // be heard.
    writer.SetPlugDefault(writer.PlugNamed(module, L"Gain"), L"2");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(module, L"Signal In"));
    writer.Connect(writer.PlugNamed(module, L"Signal Out"), pair.second);
    // Moves the bytes away, so this has to stay after their use in the registration above.
    writer.AddEmbeddedFile(std::wstring(L"C:\\Modules\\") + library.file, std::move(bytes));
    return writer.Write();
}

// The tone peaks at 0.5 within each 1 kHz period: the peak over a span tells the module's gain.
float GainOver(const std::vector<float>& samples, size_t from, size_t to)
{
    // A span that is empty or lies past the end gives a gain of 0, which fails the comparisons. A
    // peak of 1.5 gives 1.5 / 0.5 = 3.
    float peak = 0.0f;
    for (size_t i = from; i < to && i < samples.size(); ++i)
    {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return peak / 0.5f;
}
} // namespace

TEST(ModuleProgramChangePlay, AProgramChangeOfTheHostReachesTheLibrarysModule)
{
    for (const Library& library : kLibraries)
    {
        SCOPED_TRACE(library.label);
        // Both rounds get the same folder name, made of prefix and process id. The folder is
        // removed at the end of each round, so the second starts empty.
        PlayFolder folder("kv-program-library-");
        const std::string plugin = (folder.path / "Programs.so").string();
        ASSERT_TRUE(WritePluginWithProject(ProgramProject(library, folder.path / "writer"), plugin));
        int status = -1;

        // A program change on the MIDI input half a second in (480 ticks at the default tempo).
        WriteBytes(folder.path / "change.mid", StandardMidiFile({{480, {0xC0, 3}}}));
        const auto wav = folder.path / "out.wav";
        std::string printed = RunHost({plugin, "-q", "--midi", (folder.path / "change.mid").string(),
                                       "--seconds", "1", "-o", wav.string()},
                                      folder.path / "stdout.txt", status);
        ASSERT_TRUE(ExitedCleanly(status)) << printed;
        auto channels = ReadFloatWav(wav);
        ASSERT_EQ(channels.size(), 1u);
        ASSERT_GE(channels[0].size(), 44100u);
        // The change falls at about sample 22050. The two spans stop short of it and start after
        // it by some 2000 samples, which keeps the transition out of both peaks.
        EXPECT_NEAR(GainOver(channels[0], 0, 20000), 2.0f, 0.02f) << "the pin's gain before the change";
        EXPECT_NEAR(GainOver(channels[0], 24000, 44100), 3.0f, 0.02f) << "program 3 heard after it";

        // The host selects a program between two blocks.
        PluginHost host(plugin);
        AEffect* effect = host.Effect();
        host.Dispatch(effOpen);
        host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(effSetBlockSize, 0, 512);
        // Processing is switched on only after the sample rate and block size are set.
        host.Dispatch(effMainsChanged, 0, 1);
        std::vector<float> block(512, 0.0f);
        float* outputs[] = {block.data()};
        std::vector<float> heard;
        for (int32_t i = 0; i < 40; ++i)
        {
            if (i == 20)
            {
                // Sent before block 20, at sample 20 * 512 = 10240, on the thread that also
                // processes the audio.
                host.Dispatch(effSetProgram, 0, 1);
            }
            effect->processReplacing(effect, nullptr, outputs, 512);
            // The block is overwritten by the next call, so its samples are gathered here.
            heard.insert(heard.end(), block.begin(), block.end());
        }
        host.Dispatch(effMainsChanged, 0, 0);
        EXPECT_NEAR(GainOver(heard, 0, 20 * 512), 2.0f, 0.02f) << "before the host's change";
        // Skips five blocks, 2560 samples or about 58 ms, for the new gain to settle.
        EXPECT_NEAR(GainOver(heard, 25 * 512, heard.size()), 1.0f, 0.02f) << "program 1 heard";
    }
}
