// The command-line host writes the editor's picture of a bound project without a screen.

#include "PlayTestSupport.h"
#include "catalogue/LoadTimeRegistrations.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "platform/gfx/PngCoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace play_test;

TEST(EditorPicture, KvhostWritesTheEditorOfABoundProjectAsPng)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueId = L"KvEp";
    writer.GetHeader().editorWidth = 320;
    writer.GetHeader().editorHeight = 200;
    auto* top = writer.AddContainer(writer.Root(), L"Picture");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [outer, inner] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    (void)outer;
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), inner);

    PlayFolder folder("kv-editor-picture-");
    const std::string plugin = (folder.path / "Picture.so").string();
    ASSERT_TRUE(WritePluginWithProject(writer.Write(), plugin));
    const std::string png = (folder.path / "panel.png").string();
    int status = -1;
    const std::string output =
        RunHost({plugin, "-q", "--editor-png", png}, folder.path / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << output;
    PngImage image;
    ASSERT_TRUE(DecodePngFile(std::wstring(png.begin(), png.end()), image, false));
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 200);
    EXPECT_EQ(image.pixels[0] & 0x00FFFFFFu, 0u) << "a panel without a background image is black";

    // A picture that cannot be written is a failure, not a silent success.
    RunHost({plugin, "-q", "--editor-png", (folder.path / "missing" / "panel.png").string()},
            folder.path / "stdout.txt", status);
    EXPECT_FALSE(ExitedCleanly(status));
}

TEST(EditorPicture, KvhostDrawsThePanelWithTheProjectsSkin)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueId = L"KvEs";
    writer.GetHeader().editorWidth = 64;
    writer.GetHeader().editorHeight = 40;
    writer.AddContainer(writer.Root(), L"Picture");
    // A 5 × 3 background tile whose every pixel differs, drawn tiled over the panel.
    std::vector<uint32_t> tile(15);
    for (size_t i = 0; i < tile.size(); ++i)
        tile[i] = 0x00102030u + uint32_t(i) * 0x00080402u;
    ProjectWriter::SkinImage background;
    background.name = L"background";
    ASSERT_TRUE(EncodePngMemory(5, 3, tile.data(), background.png));
    background.frameWidth = 5;
    background.frameHeight = 3;
    background.mouseResponse = 0;
    ProjectWriter::Skin skin;
    skin.name = L"default";
    skin.images.push_back(background);
    writer.GetHeader().skins.push_back(skin);

    PlayFolder folder("kv-editor-skin-");
    const std::string plugin = (folder.path / "Skinned.so").string();
    ASSERT_TRUE(WritePluginWithProject(writer.Write(), plugin));
    const std::string png = (folder.path / "panel.png").string();
    int status = -1;
    const std::string output =
        RunHost({plugin, "-q", "--editor-png", png}, folder.path / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << output;
    PngImage image;
    ASSERT_TRUE(DecodePngFile(std::wstring(png.begin(), png.end()), image, false));
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 40);
    size_t differing = 0;
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 64; ++x)
        {
            const uint32_t want = tile[size_t(y % 3) * 5 + size_t(x % 5)];
            differing += (image.pixels[size_t(y) * 64 + size_t(x)] & 0x00FFFFFFu) != want;
        }
    EXPECT_EQ(differing, 0u);
}
