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
