// A stored "File Name" with a NUL inside it, played by the command-line host: the recorders and the
// player refuse it with a message that says so, and never open the file the name would end at.

#include "PlayTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/CodePages.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace play_test;

namespace
{

// `typeId`'s "File Name" is `name`; a "1 KHz Tone" feeds the inputs named, and the outputs named feed
// the plug-in's output.
std::vector<uint8_t> FileModuleProject(const std::wstring& typeId, const std::wstring& name,
                                       const std::vector<std::wstring>& fed,
                                       const std::vector<std::wstring>& heard)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvNl";
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Out");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* module = writer.AddModule(top, typeId, L"Files");
    writer.SetPlugDefault(writer.PlugNamed(module, L"File Name"), name);
    for (const std::wstring& input : fed)
    {
        writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(module, input));
    }
    for (const std::wstring& output : heard)
    {
        writer.Connect(writer.PlugNamed(module, output), out.second);
    }
    return writer.Write();
}

std::string FileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> FolderNames(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A 16-bit mono WAV file of `frames` samples at full scale.
void WriteLoudWav(const std::filesystem::path& file, uint32_t frames)
{
    std::vector<uint8_t> bytes;
    auto put = [&bytes](uint32_t v, int size)
    {
        for (int i = 0; i < size; ++i)
        {
            bytes.push_back(uint8_t(v >> (8 * i)));
        }
    };
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    put(36 + frames * 2, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(44100, 4);
    put(44100 * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put(frames * 2, 4);
    for (uint32_t f = 0; f < frames; ++f)
    {
        put(0x7FFF, 2);
    }
    WriteBytes(file, bytes);
}
} // namespace

// "in<NUL>side" would end at "in": the recorders leave "in.wav" / "in.mid" as they were and make no file.
TEST(StoredNulNamePlay, RecordersRefuseTheNameAndWriteNothing)
{
    struct Recorder
    {
        const wchar_t* typeId;
        const char* cutName;
        std::vector<std::wstring> fed;
    };
    const Recorder recorders[] = {
        {L"Wave Recorder", "in.wav", {L"Left (Mono)", L"Right"}},
        {L"MIDI Recorder", "in.mid", {}},
    };
    for (const Recorder& r : recorders)
    {
        SCOPED_TRACE(WStringToUtf8(r.typeId));
        PlayFolder folder("kv-nul-name-");
        const std::filesystem::path takes = folder.path / "takes";
        std::filesystem::create_directories(takes);
        // A file of the recorder's own kind, which it would overwrite.
        if (std::string(r.cutName).find(".wav") != std::string::npos)
            WriteLoudWav(takes / r.cutName, 100);
        else
            WriteBytes(takes / r.cutName, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0});
        const std::string held = FileText(takes / r.cutName);
        const std::wstring name =
            Utf8ToWString(takes.string()) + std::wstring(L"/in\0side", 8) +
            (std::string(r.cutName).find(".mid") != std::string::npos ? L".mid" : L".wav");
        const std::string plugin = (folder.path / "NulName.so").string();
        ASSERT_TRUE(WritePluginWithProject(FileModuleProject(r.typeId, name, r.fed, {}), plugin));
        int status = -1;
        const std::string printed =
            RunHostWithMessages({plugin, "--rate", "44100", "--block", "512", "--seconds", "0.5", "-o",
                                 (folder.path / "out.wav").string()},
                                folder.path / "printed.txt", status);
        EXPECT_TRUE(ExitedCleanly(status)) << printed;
        EXPECT_NE(printed.find("in?side"), std::string::npos) << printed;
        EXPECT_NE(printed.find("the name holds a NUL character"), std::string::npos) << printed;
        EXPECT_TRUE(FileText(takes / r.cutName) == held) << "the file the name would end at was changed";
        EXPECT_EQ(FolderNames(takes), std::set<std::string>{r.cutName});
    }
}

// The player does not play "in.wav" for "in<NUL>side.wav": it says why and stays silent.
TEST(StoredNulNamePlay, PlayerRefusesTheNameAndStaysSilent)
{
    PlayFolder folder("kv-nul-name-");
    WriteLoudWav(folder.path / "in.wav", 44100);
    const std::wstring name = Utf8ToWString(folder.path.string()) + std::wstring(L"/in\0side.wav", 12);
    const std::string plugin = (folder.path / "NulName.so").string();
    ASSERT_TRUE(WritePluginWithProject(FileModuleProject(L"Wave Player", name, {}, {L"Left Out"}), plugin));
    // The player's message reaches the host on the plug-in's timer, which a render paced by the clock
    // leaves time to run.
    int status = -1;
    const std::string printed =
        RunHostWithMessages({plugin, "--realtime", "--rate", "44100", "--block", "512", "--seconds", "0.5",
                             "-o", (folder.path / "out.wav").string()},
                            folder.path / "printed.txt", status);
    EXPECT_TRUE(ExitedCleanly(status)) << printed;
    EXPECT_NE(printed.find("in?side.wav (the name holds a NUL character)"), std::string::npos) << printed;
    const auto channels = ReadFloatWav(folder.path / "out.wav");
    ASSERT_FALSE(channels.empty()) << printed;
    EXPECT_EQ(*std::max_element(channels[0].begin(), channels[0].end()), 0.0f);
}
