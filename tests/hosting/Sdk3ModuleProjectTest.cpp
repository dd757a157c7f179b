#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info3.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "shell/LoadTimeRegistrations.h"
#include "shell/PluginTestSupport.h"
#include "support/TestSdk3GainType.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace plugin_test;

namespace
{
const std::wstring kLibraryPath = L"" KV_TEST_SDK3_MODULE_PATH;

// Tone -> the library's gain (gain 2) -> out, or, with the gain's output left open, tone -> out.
std::vector<uint8_t> GainProject(const std::string& id, const std::wstring& libraryName, bool embed,
                                 bool inPath)
{
    EnsureRegistered();
    Module_Info* type = DescribeTestSdk3GainType(id, libraryName);
    std::vector<uint8_t> bytes;
    {
        ProjectWriter writer(ModuleRegistry::Instance());
        auto* top = writer.AddContainer(writer.Root(), L"Tone");
        auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
        auto* gain = writer.AddModule(top, Utf8ToWString(id), L"Gain");
        auto* io = writer.AddModule(top, L"IO Mod", L"IO");
        auto [outer, inner] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
        (void)outer;
        writer.SetPlugDefault(writer.PlugNamed(gain, L"Gain"), L"2");
        writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(gain, L"Signal In"));
        writer.Connect(inPath ? writer.PlugNamed(gain, L"Signal Out") : writer.PlugNamed(tone, L"Signal Out"),
                       inner);
        if (embed)
        {
            std::vector<uint8_t> library;
            EXPECT_TRUE(ReadFileBytes(kLibraryPath, 64 << 20, library));
            writer.AddEmbeddedFile(L"C:\\Modules\\" + libraryName, std::move(library));
        }
        bytes = writer.Write();
    }
    // The project brings its own description; the catalogue does not know the type beforehand.
    ForgetTestSdk3Type(type, Utf8ToWString(id));
    return bytes;
}

std::vector<float> Play(PluginUnderTest& plugin, int32_t frames)
{
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(256);
    plugin->resume();
    return plugin.Block(frames)[0];
}
} // namespace

// One test: embedded files are written only for the first project a process loads (until the scan is
// cleared), so the embedding project must come before the one that lacks its library.
TEST(Sdk3ModuleProject, AnEmbeddedLibraryIsExtractedLoadedAndPlaysAMissingOneIsReportedAndTheRestPlays)
{
    // Another plug-in of this process may have loaded its project first.
    ModuleRegistry::Instance().ClearModuleScanDone();
    {
        MessageBoxSink::Clear();
        BoundFile file(GainProject("KvTestSdk3Gain", L"TestGain.kvm", true, true));
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        const auto folder = std::filesystem::path(file.Path()).parent_path() / "Plugin";
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "TestGain.kvm"));
        const std::vector<float> out = Play(plugin, 256);
        const std::vector<float> tone = ReferenceTone(out.size(), 44100.0f);
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_FLOAT_EQ(out[i], 2.0f * tone[i]) << "sample " << i;
        }
        EXPECT_TRUE(MessageBoxSink::Messages().empty());

        // The type's information box is the library's own account of itself.
        auto* type = dynamic_cast<Module_Info3*>(ModuleRegistry::Instance().Find(L"KvTestSdk3Gain"));
        ASSERT_NE(type, nullptr);
        type->ShowInfo();
        const auto shown = MessageBoxSink::Messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, L"SDK3. ID: KvTestSdk3Gain. SDK V3, test compiler");
        EXPECT_EQ(shown[0].icon, MessageBoxIcon::Information);
    }
    {
        MessageBoxSink::Clear();
        BoundFile file(GainProject("KvTestSdk3Missing", L"Missing.kvm", false, false));
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        const std::vector<float> out = Play(plugin, 256);
        const std::vector<float> tone = ReferenceTone(out.size(), 44100.0f);
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_FLOAT_EQ(out[i], tone[i]) << "sample " << i;
        }
        bool reported = false;
        for (const auto& message : MessageBoxSink::Messages())
        {
            reported |= message.text.rfind(L"Can't load Module:", 0) == 0 &&
                        message.text.find(L"Missing.kvm") != std::wstring::npos;
        }
        EXPECT_TRUE(reported);

        // A library that cannot be asked: the load error, then the box without a version of its own.
        auto* type = dynamic_cast<Module_Info3*>(ModuleRegistry::Instance().Find(L"KvTestSdk3Missing"));
        ASSERT_NE(type, nullptr);
        MessageBoxSink::Clear();
        type->ShowInfo();
        const auto shown = MessageBoxSink::Messages();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text.rfind(L"Can't load Module:", 0), 0u);
        EXPECT_EQ(shown[1].text, L"SDK3. ID: KvTestSdk3Missing. SDK V-0.0001, ");
        EXPECT_EQ(shown[1].icon, MessageBoxIcon::Information);
    }
}
