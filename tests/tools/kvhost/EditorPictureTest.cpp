// The command-line host writes the editor's picture of a bound project without a screen.

#include "PlayTestSupport.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "examples/poly_synth.h"
#include "platform/gfx/PngCoding.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace play_test;

// The project has a sound source but no skin, so the picture must come out in the size set in the
// header and in plain black. A second run on the same plug-in checks that a failed write reaches
// the exit status.
TEST(EditorPicture, KvhostWritesTheEditorOfABoundProjectAsPng)
{
    // Each test here calls this before it first uses the ModuleRegistry; keep that order in new
    // tests.
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvEp";
    writer.GetHeader().editorWidth = 320;
    writer.GetHeader().editorHeight = 200;
    auto* top = writer.AddContainer(writer.Root(), L"Picture");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    // The pair's second plug is the one that modules inside the container connect to. The first
    // stays unconnected in this project, hence the cast to void.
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
    // The path is widened one char at a time, with no decoding, so this relies on the play
    // folder's path being plain ASCII.
    ASSERT_TRUE(DecodePngFile(std::wstring(png.begin(), png.end()), image, false));
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 200);
    // The mask drops the top byte, so only the colour is compared and the alpha value may be
    // anything.
    EXPECT_EQ(image.pixels[0] & 0x00FFFFFFu, 0u) << "a panel without a background image is black";

    // A picture that cannot be written is a failure, not a silent success.
    RunHost({plugin, "-q", "--editor-png", (folder.path / "missing" / "panel.png").string()},
            folder.path / "stdout.txt", status);
    // The first run left a clean exit in status, so this holds only if the second run stores its
    // own failing result there.
    EXPECT_FALSE(ExitedCleanly(status));
}

// The 64 by 40 panel is no multiple of the 5 by 3 tile: 64 is 12 tiles and 4 columns, 40 is 13
// tiles and 1 row. Tiles cut at the right and bottom edges are therefore covered as well.
TEST(EditorPicture, KvhostDrawsThePanelWithTheProjectsSkin)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvEs";
    writer.GetHeader().editorWidth = 64;
    writer.GetHeader().editorHeight = 40;
    writer.AddContainer(writer.Root(), L"Picture");
    // A 5 × 3 background tile whose every pixel differs, drawn tiled over the panel.
    std::vector<uint32_t> tile(15);
    // The steps are small enough that no colour byte carries into the next: the last pixel, i =
    // 14, is 0x0080584C. All 15 values differ, so a shifted or mirrored tile cannot pass.
    for (size_t i = 0; i < tile.size(); ++i)
        tile[i] = 0x00102030u + uint32_t(i) * 0x00080402u;
    ProjectWriter::SkinImage background;
    background.name = L"background";
    ASSERT_TRUE(EncodePngMemory(5, 3, tile.data(), background.png));
    // The frame is as large as the image, so the whole tile is one frame.
    background.frameWidth = 5;
    background.frameHeight = 3;
    background.mouseResponse = 0;
    ProjectWriter::Skin skin;
    skin.name = L"default";
    // The image goes in as a copy, so its PNG bytes and frame size must be set before this line.
    // In the same way the skin must be complete before it joins the header, and the header before
    // Write.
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
    // Both sizes are asserted, not just expected, because the loop below indexes the pixels with a
    // fixed row length of 64 and would read past the end of a smaller picture.
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 40);
    // Mismatches are counted and checked once, so a wrong picture gives one failure with a total
    // instead of up to 2560 messages.
    size_t differing = 0;
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 64; ++x)
        {
            // The tiling starts at the panel's top left corner. The last pixel, x = 63 and y = 39,
            // takes column 3 of row 0, which is tile[3] = 0x00282C36.
            const uint32_t want = tile[size_t(y % 3) * 5 + size_t(x % 5)];
            differing += (image.pixels[size_t(y) * 64 + size_t(x)] & 0x00FFFFFFu) != want;
        }
    EXPECT_EQ(differing, 0u);
}

#if defined(KV_KVPACK_PATH) && defined(KV_DEFAULT_SKIN_FOLDER)
// A plug-in bound with the default skin embedded, alone in a folder, draws the default look; bound
// with the skin left out, the same panel is black.
TEST(EditorPicture, APluginBoundWithTheDefaultSkinDrawsItAloneInAFolder)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvEd";
    writer.GetHeader().editorWidth = 100;
    writer.GetHeader().editorHeight = 70;
    writer.AddContainer(writer.Root(), L"Picture");

    PlayFolder folder("kv-editor-embedded-skin-");
    const std::filesystem::path project = folder.path / "project.kv1";
    // Both binds below read this one project file, so their copies differ only through the skin
    // option.
    WriteBytes(project, writer.Write());
    PngImage tile;
    // The expected pixels come from the skin folder's own image, so the test keeps working when
    // the default background is redrawn.
    ASSERT_TRUE(DecodePngFile(std::filesystem::path(KV_DEFAULT_SKIN_FOLDER "/background.png").wstring(), tile,
                              false));
    // The width is a divisor in the pixel loop.
    ASSERT_GT(tile.width, 0);

    for (bool embed : {true, false})
    {
        SCOPED_TRACE(embed ? "embedded" : "not embedded");
        // Each copy gets its own folder. The picture and the captured output go to the parent
        // folder, so that the count of entries below sees nothing but what the bind wrote.
        const std::filesystem::path alone = folder.path / (embed ? "with" : "without");
        std::filesystem::create_directories(alone);
        const std::string plugin = (alone / "Alone.so").string();
        std::vector<std::string> bind = {"bind", KV_PLUGIN_PATH, project.string(), plugin};
        if (embed)
            bind.insert(bind.end(), {"--default-skin", KV_DEFAULT_SKIN_FOLDER});
        else
            bind.push_back("--no-default-skin");
        int status = -1;
        std::string output = RunProgram(KV_KVPACK_PATH, bind, folder.path / "stdout.txt", status);
        ASSERT_TRUE(ExitedCleanly(status)) << output;
        // Counted before the host runs: the single entry is the plug-in, so a skin drawn later
        // cannot come from files next to it.
        ASSERT_EQ(std::distance(std::filesystem::directory_iterator(alone), {}), 1) << "nothing beside it";

        const std::string png = (folder.path / "panel.png").string();
        output = RunHost({plugin, "-q", "--editor-png", png}, folder.path / "stdout.txt", status);
        ASSERT_TRUE(ExitedCleanly(status)) << output;
        PngImage image;
        ASSERT_TRUE(DecodePngFile(std::wstring(png.begin(), png.end()), image, false));
        ASSERT_EQ(image.width, 100);
        ASSERT_EQ(image.height, 70);
        // Both counts are taken in either round, but only the one that belongs to the round is
        // checked.
        size_t tiled = 0;
        size_t black = 0;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x)
            {
                const uint32_t p = image.pixels[size_t(y) * 100 + size_t(x)] & 0x00FFFFFFu;
                const uint32_t want =
                    tile.pixels[size_t(y % tile.height) * tile.width + size_t(x % tile.width)];
                // The comparison is evaluated first and adds 1 for a match, 0 otherwise.
                tiled += p == (want & 0x00FFFFFFu);
                black += p == 0;
            }
        if (embed)
            EXPECT_EQ(tiled, size_t(100 * 70)) << "the panel is the default background, tiled";
        else
            EXPECT_EQ(black, size_t(100 * 70));
    }

    // A folder that is no skin is refused, and no plug-in is written.
    int status = -1;
    const std::string refused = (folder.path / "Refused.so").string();
    // The folder named as the skin exists and holds files, so this covers a folder with the wrong
    // contents rather than a missing path.
    RunProgram(KV_KVPACK_PATH,
               {"bind", KV_PLUGIN_PATH, project.string(), refused, "--default-skin", folder.path.string()},
               folder.path / "stdout.txt", status);
    EXPECT_FALSE(ExitedCleanly(status));
    // The exit status alone would not show a partly written plug-in left behind.
    EXPECT_FALSE(std::filesystem::exists(refused));
}

// A plain bind carries the default skin found beside the plug-in and says what it bound: the copy, alone
// in an empty folder, draws the poly synth's panel pixel for pixel as a copy bound with the skin named
// does, while a copy bound with the skin left out draws something else. A copy bound again keeps the
// skin it carries; with no skin beside the plug-in and none inside, a plain bind is refused.
TEST(EditorPicture, APlainBindCarriesTheDefaultSkinBesideThePlugin)
{
    RunLoadTimeRegistrations();
    PlayFolder folder("kv-editor-plain-bind-");
    const std::filesystem::path project = folder.path / "poly_synth.kv1";
    WriteBytes(project, PolySynthProject(ModuleRegistry::Instance()));

    struct Bound
    {
        std::string printed;
        std::vector<uint32_t> pixels;
    };
    // Binds the project into the plug-in given as from, in a folder of its own, then draws the
    // copy's editor. The checks are EXPECT because ASSERT returns without a value, which a lambda
    // returning Bound cannot do. After a failure it therefore carries on, and the pixels may be
    // empty.
    const auto bindAndDraw =
        [&](const std::string& name, const std::string& from, const std::vector<std::string>& options)
    {
        Bound bound;
        const std::filesystem::path alone = folder.path / name;
        std::filesystem::create_directories(alone);
        const std::string plugin = (alone / "PolySynth.so").string();
        std::vector<std::string> bind = {"bind", from, project.string(), plugin};
        bind.insert(bind.end(), options.begin(), options.end());
        int status = -1;
        bound.printed = RunProgram(KV_KVPACK_PATH, bind, folder.path / "stdout.txt", status);
        EXPECT_TRUE(ExitedCleanly(status)) << bound.printed;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(alone), {}), 1) << "nothing beside it";
        // The picture is named after the copy and lies outside its folder, so that folder still
        // holds only the plug-in when a later bind starts from it.
        const std::string png = (folder.path / (name + ".png")).string();
        const std::string output =
            RunHost({plugin, "-q", "--editor-png", png}, folder.path / "stdout.txt", status);
        EXPECT_TRUE(ExitedCleanly(status)) << output;
        PngImage image;
        EXPECT_TRUE(DecodePngFile(std::wstring(png.begin(), png.end()), image, false)) << name;
        bound.pixels = image.pixels;
        return bound;
    };
    const Bound named = bindAndDraw("named", KV_PLUGIN_PATH, {"--default-skin", KV_DEFAULT_SKIN_FOLDER});
    const Bound plain = bindAndDraw("plain", KV_PLUGIN_PATH, {});
    const Bound without = bindAndDraw("without", KV_PLUGIN_PATH, {"--no-default-skin"});
    // Two failed draws would both give empty pixels and compare equal, so the reference picture
    // must hold something before the comparisons count.
    ASSERT_FALSE(named.pixels.empty());
    EXPECT_TRUE(plain.pixels == named.pixels) << "the plain bind's copy draws the panel of the named skin";
    EXPECT_FALSE(without.pixels == named.pixels) << "without a skin the panel is not drawn as with it";

    // The expected file count and byte total are worked out from the skin folder, so adding or
    // changing a skin file needs no edit here. Only regular files directly in the folder are
    // counted.
    size_t skinFiles = 0;
    uintmax_t skinBytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KV_DEFAULT_SKIN_FOLDER))
        if (entry.is_regular_file())
        {
            ++skinFiles;
            skinBytes += entry.file_size();
        }
    const std::string projectSaid =
        "project " + project.string() + ": " + std::to_string(std::filesystem::file_size(project)) + " bytes";
    const std::string skinSaid =
        ": " + std::to_string(skinFiles) + " files, " + std::to_string(skinBytes) + " bytes";
    // This path is built from the plug-in's own folder, so finding it in the output shows where
    // the plain bind looked, which equal pixels alone would not.
    const std::string besideSaid =
        "default skin from " + (std::filesystem::path(KV_PLUGIN_PATH).parent_path() / "default").string() +
        skinSaid;
    EXPECT_NE(plain.printed.find(projectSaid), std::string::npos) << plain.printed;
    EXPECT_NE(plain.printed.find(besideSaid), std::string::npos) << plain.printed;
    // The macro is a string literal and joins the text before it at compile time; only then is
    // skinSaid appended.
    EXPECT_NE(named.printed.find("default skin from " KV_DEFAULT_SKIN_FOLDER + skinSaid), std::string::npos)
        << named.printed;
    EXPECT_NE(without.printed.find("no default skin"), std::string::npos) << without.printed;

    // The plain bind's copy, bound again where no skin folder is beside it, keeps the skin it carries.
    const Bound again = bindAndDraw("again", (folder.path / "plain" / "PolySynth.so").string(), {});
    EXPECT_TRUE(again.pixels == named.pixels);
    EXPECT_NE(again.printed.find("default skin kept from"), std::string::npos) << again.printed;
    // The same count and size as the source folder show that the second bind passed on the whole
    // skin, not just the images this panel draws.
    EXPECT_NE(again.printed.find(skinSaid), std::string::npos) << again.printed;

    // Nothing beside the skinless copy and nothing inside it: refused, and no plug-in is written.
    int status = -1;
    const std::string refused = (folder.path / "Refused.so").string();
    // These are the plain bind's arguments with only the source plug-in changed, so the refusal
    // comes from that copy having no skin to offer.
    RunProgram(KV_KVPACK_PATH,
               {"bind", (folder.path / "without" / "PolySynth.so").string(), project.string(), refused},
               folder.path / "stdout.txt", status);
    EXPECT_FALSE(ExitedCleanly(status));
    EXPECT_FALSE(std::filesystem::exists(refused));
}
#endif

// Every stored rectangle at the ends of the int32 range: the module's panel rectangle, a container's
// panel rectangle and windows, and the structure rectangles. The editor builds and draws the panel
// without signed overflow (the sanitized build stops the host on one).
TEST(EditorPicture, KvhostDrawsAPanelWhoseStoredRectanglesSpanTheInt32Range)
{
    // The distance from kLow to kHigh is 4294967295, which does not fit in an int32, so a width or
    // height worked out in that type would overflow.
    constexpr int32_t kLow = std::numeric_limits<int32_t>::min();
    constexpr int32_t kHigh = std::numeric_limits<int32_t>::max();
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvEx";
    writer.GetHeader().editorWidth = 120;
    writer.GetHeader().editorHeight = 80;
    auto* top = writer.AddContainer(writer.Root(), L"Extreme");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* vca = writer.AddModule(top, L"VCA", L"Amp");
    auto* slider = writer.AddModule(top, L"Slider", L"Level");
    writer.SetPanelRect(slider, kLow, kLow, kHigh, kHigh);
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(vca, L"Signal"));
    writer.Connect(writer.PlugNamed(slider, L"Signal Out"), writer.PlugNamed(vca, L"Volume"));
    writer.Connect(writer.PlugNamed(vca, L"Output"), audioOut.second);
    // Controls of other kinds: a meter, a list selector and a keyboard that draws itself.
    auto* meter = writer.AddModule(top, L"Peak Meter", L"Meter");
    // A 5 by 5 rectangle in one far corner: its size is harmless, but moving it by an offset can
    // leave the range. The list below sits in the opposite corner.
    writer.SetPanelRect(meter, kHigh - 5, kLow, kHigh, kLow + 5);
    writer.Connect(writer.PlugNamed(vca, L"Output"), writer.PlugNamed(meter, L"Signal in"));
    writer.SetPanelRect(writer.AddModule(top, L"List Entry", L"List"), kLow, kHigh - 3, kLow + 3, kHigh);
    writer.SetPanelRect(writer.AddModule(top, L"KeyBoard", L"Keys"), kLow, kLow, kHigh, kHigh);
    auto* inner = writer.AddContainer(top, L"Inner");
    auto* innerSlider = writer.AddModule(inner, L"Slider", L"Inner Level");
    // Only the horizontal extent is extreme here, and the control lies in a nested container, so
    // its position is also combined with that of its parent.
    writer.SetPanelRect(innerSlider, kLow, 0, kHigh, 10);
    std::vector<uint8_t> bytes = writer.Write();
    // The rectangles the writer gives containers and modules.
    const int32_t stored[][4] = {
        {0, 0, 120, 80}, {30, 30, 530, 330}, {0, 0, 500, 400}, {10, 10, 310, 210}, {0, 0, 100, 60}};
    const int32_t extreme[4] = {kLow, kLow, kHigh, kHigh};
    size_t replaced = 0;
    // The reference keeps the element an array of four, so sizeof from is 16 bytes; a plain auto
    // would decay to a pointer and compare only its size.
    for (const auto& from : stored)
    {
        // The search steps by single bytes because a rectangle may start at any offset in the
        // file. Adding on the left side avoids the unsigned wrap that subtracting from a short
        // file's size would give.
        for (size_t at = 0; at + sizeof from <= bytes.size(); ++at)
        {
            if (std::memcmp(bytes.data() + at, from, sizeof from) == 0)
            {
                // The replacement has the same length, so nothing after it moves and any offsets
                // or sizes stored in the file stay valid.
                std::memcpy(bytes.data() + at, extreme, sizeof extreme);
                ++replaced;
            }
        }
    }
    // If the writer's default rectangles change, the search finds nothing and the test would draw
    // an ordinary panel. This stops it there; the list above must then follow the writer.
    ASSERT_GT(replaced, 4u);

    PlayFolder folder("kv-editor-extreme-");
    const std::string plugin = (folder.path / "Extreme.so").string();
    ASSERT_TRUE(WritePluginWithProject(bytes, plugin));
    const std::string png = (folder.path / "panel.png").string();
    int status = -1;
    const std::string output =
        RunHostWithMessages({plugin, "-q", "--editor-png", png}, folder.path / "stdout.txt", status);
    ASSERT_TRUE(ExitedCleanly(status)) << output;
    // The undefined behaviour sanitizer prints this text for an overflow and may be set to carry
    // on, so a clean exit alone is not enough.
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    PngImage image;
    ASSERT_TRUE(DecodePngFile(std::wstring(png.begin(), png.end()), image, false));
    // The picture keeps the header's size although the stored rectangle of 120 by 80 was
    // overwritten too.
    EXPECT_EQ(image.width, 120);
    EXPECT_EQ(image.height, 80);
}
