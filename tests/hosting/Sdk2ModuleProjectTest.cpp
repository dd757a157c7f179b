#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info_Plugin.h"
#include "document/imbedded_file.h"
#include "document/writer/ProjectWriter.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "shell/PluginTestSupport.h"

#include "ModuleFolderTest.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

using namespace plugin_test;

namespace
{
const std::wstring kLibraryPath = L"" KV_TEST_SDK2_MODULE_PATH;

// As a new process would: the catalogue has not seen the type. A description still in use stays (and
// is not deleted here).
void ForgetType(const std::wstring& id)
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    Module_Info* left = registry.Find(id);
    if (left == nullptr)
    {
        return;
    }
    if (auto* library = dynamic_cast<Module_Info_Plugin*>(left))
    {
        library->FreeDll();
    }
    registry.ReleaseProjectDescriptions({left});
    if (registry.Find(id) != left)
    {
        delete left;
    }
}

class Sdk2ModuleProject : public ModuleFolderTest
{
protected:
    Sdk2ModuleProject() : ModuleFolderTest("kv_sdk2_project_") {}

    // Tone -> the library's gain (gain 2) -> out, the library embedded. The catalogue knows the type
    // only while the project is written: the project brings its own description.
    std::vector<uint8_t> GainProject()
    {
        EnsureRegistered();
        std::vector<uint8_t> library;
        EXPECT_TRUE(ReadFileBytes(kLibraryPath, 64 << 20, library));
        const std::wstring written =
            imbedded_file(L"TestGain2.kvp", library).WriteToFolder(folder, int64_t(std::time(nullptr)));
        ModuleRegistry& registry = ModuleRegistry::Instance();
        Module_Info* known = registry.Find(L"KvTestSdk2Gain");
        if (known == nullptr)
        {
            EXPECT_EQ(registry.RegisterPluginFile(L"", L"TestGain2.kvp", written),
                      PluginFileKind::Sdk2Library);
        }
        Module_Info* type = registry.Find(L"KvTestSdk2Gain");
        EXPECT_NE(type, nullptr);
        std::vector<uint8_t> bytes;
        {
            ProjectWriter writer(registry);
            auto* top = writer.AddContainer(writer.Root(), L"Tone");
            auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
            auto* gain = writer.AddModule(top, L"KvTestSdk2Gain", L"Gain");
            auto* io = writer.AddModule(top, L"IO Mod", L"IO");
            auto [outer, inner] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
            (void)outer;
            writer.SetPlugDefault(writer.PlugNamed(gain, L"Gain"), L"2");
            writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(gain, L"Signal In"));
            writer.Connect(writer.PlugNamed(gain, L"Signal Out"), inner);
            writer.AddEmbeddedFile(L"C:\\Modules\\TestGain2.kvp", std::move(library));
            bytes = writer.Write();
        }
        ForgetType(L"KvTestSdk2Gain");
        EXPECT_EQ(registry.Find(L"KvTestSdk2Gain"), nullptr);
        SetModuleDataFolder(L"");
        return bytes;
    }
};

std::vector<float> Play(PluginUnderTest& plugin, int32_t frames)
{
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(256);
    plugin->resume();
    return plugin.Block(frames)[0];
}
} // namespace

TEST_F(Sdk2ModuleProject, AnEmbeddedLibraryOfTheOlderFormPlaysOnEveryStart)
{
    const std::vector<uint8_t> project = GainProject();
    BoundFile file(project);
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        // Each start is a new process: the catalogue has not seen the library yet.
        ForgetType(L"KvTestSdk2Gain");
        ASSERT_EQ(ModuleRegistry::Instance().Find(L"KvTestSdk2Gain"), nullptr);
        ModuleRegistry::Instance().ClearModuleScanDone();
        MessageBoxSink::Clear();
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        const std::vector<float> out = Play(plugin, 256);
        const std::vector<float> tone = ReferenceTone(out.size(), 44100.0f);
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_FLOAT_EQ(out[i], 2.0f * tone[i]) << "sample " << i;
        }
        EXPECT_TRUE(MessageBoxSink::Messages().empty()) << WStringToUtf8(MessageBoxSink::Messages()[0].text);
    }
}
