/*
 * Builds small valid projects in memory, damages their bytes and checks how loading reacts.
 * RichProject and SkinnedProject supply the good archives; FindText, ReplaceClassName and PutI32
 * then locate a field and swap a class name or overwrite a number. ExpectCleanFailure demands a
 * result of 0, no root, no handles and an error message, then loads the good bytes to show that
 * nothing lingered. The module registry, the skin manager, the file version and the message sink
 * outlive a single document, so the tests prune, empty or check them between loads.
 */
#include "document/DocumentTestSupport.h"

#include "core/FileVersion.h"
#include "document/writer/ProjectWriter.h"
#include "gui/Skins.h"
#include "platform/gfx/PngCoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace doctest_types;

namespace
{
// The project holds the record kinds that the damage cases swap: containers, modules, plugs,
// wires, pin and module descriptions and an embedded file. A kind dropped here makes the matching
// case stop at its ReplaceClassName assertion.
std::vector<uint8_t> RichProject(ModuleRegistry& registry)
{
    ProjectWriter writer(registry);
    auto* top = writer.AddContainer(writer.Root(), L"Synth");
    auto* osc = writer.AddModule(top, L"KvTest Osc", L"Osc");
    auto* mixer = writer.AddModule(top, L"KvTest Mixer", L"Mix");
    auto* io = writer.AddModule(top, L"KvTest IO", L"IO");
    // The signal crosses the container's border: the mixer feeds the inner plug inside it, and the
    // outer plug feeds the sink, which sits in the root.
    auto [outer, inner] = writer.PairContainerIo(top, io, 1, 5, L"Out");
    writer.Connect(writer.PlugNamed(osc, L"Out"), writer.PlugNamed(mixer, L"In"));
    writer.Connect(writer.PlugNamed(mixer, L"Out"), inner);
    writer.SetPlugDefault(writer.PlugNamed(mixer, L"Mode"), L"0");
    auto* sink = writer.AddModule(writer.Root(), L"KvTest Osc", L"Sink");
    writer.Connect(outer, writer.PlugNamed(sink, L"Pitch"));
    writer.AddEmbeddedFile(L"data\\notes.txt", {1, 2, 3, 4});
    return writer.Write();
}

// Replaces the first occurrence of a length-prefixed class name (16-bit length, then the name).
bool ReplaceClassName(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to)
{
    // The length prefix keeps a longer name that merely contains this one from matching. The high
    // byte is fixed at 0, so names must be shorter than 256 characters.
    std::vector<uint8_t> needle = {uint8_t(from.size()), 0};
    needle.insert(needle.end(), from.begin(), from.end());
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    if (at == bytes.end())
    {
        return false;
    }
    std::vector<uint8_t> replacement = {uint8_t(to.size()), 0};
    replacement.insert(replacement.end(), to.begin(), to.end());
    const auto pos = at - bytes.begin();
    // The two names may differ in length, so the bytes behind them shift: "CContainer" to "CLine2"
    // replaces 12 bytes with 8 and shortens the archive by 4. Offsets found earlier no longer hold
    // afterwards. As MFC archives store a class name only with the first object of its class,
    // later objects of that class change kind too.
    bytes.erase(bytes.begin() + pos, bytes.begin() + pos + std::ptrdiff_t(needle.size()));
    bytes.insert(bytes.begin() + pos, replacement.begin(), replacement.end());
    return true;
}

// Searches for the text as the archive stores it, two bytes per character with the low byte first.
// Returns the offset of the first character, past any string header, or bytes.size() if the text
// is absent, which is why callers compare the result with the size.
size_t FindText(const std::vector<uint8_t>& bytes, const std::string& ascii)
{
    std::vector<uint8_t> needle;
    for (char c : ascii)
    {
        needle.push_back(uint8_t(c));
        needle.push_back(0);
    }
    return size_t(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) - bytes.begin());
}

// Overwrites four existing bytes, low byte first, without moving anything: -5 becomes FB FF FF FF.
// The position must leave room for all four.
void PutI32(std::vector<uint8_t>& bytes, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    }
}
} // namespace

class ProjectLoadDamage : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTypes(); }

    // The embedded files are handed over before the patch is read, so a load that fails later has
    // handed them already; a file cut short never is.
    static void ExpectWholeFilesOnly(const RecordingHost& host)
    {
        for (const imbedded_file* file : host.files)
        {
            // These are the contents of the file RichProject embeds, so the two must change
            // together. A host that received no file passes.
            EXPECT_EQ(file->GetData(), (std::vector<uint8_t>{1, 2, 3, 4}));
        }
    }

    // Loads the bytes expecting a clean failure, then shows that a good project still loads.
    void ExpectCleanFailure(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& good)
    {
        const size_t duplicatesBefore = registry.ProjectDuplicates().size();
        RecordingHost host;
        {
            // The inner scope destroys the failed document before the registry is pruned and
            // counted, while the host stays alive so that its files can be examined.
            CKorvaneDocVST document(&host);
            EXPECT_EQ(LoadArchive(document, bytes), 0);
            EXPECT_EQ(document.GetRoot(), nullptr);
            EXPECT_EQ(document.Handles().Count(), 0u);
        }
        ExpectWholeFilesOnly(host);
        // The version is read without naming a document, so a failed load that left another one
        // behind would affect whatever is read next.
        EXPECT_EQ(GetFileVersion(), kCurrentFileVersion);
        const auto shown = messages.Messages();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().icon, MessageBoxIcon::Error);
        MessageBoxSink::Clear();
        registry.PruneProjectDuplicates();
        // At most, not exactly, the earlier number: pruning may also drop duplicates that were
        // there before this load.
        EXPECT_LE(registry.ProjectDuplicates().size(), duplicatesBefore);

        CKorvaneDocVST document;
        EXPECT_EQ(LoadArchive(document, good), 1);
        EXPECT_NE(document.GetTopContainer(), nullptr);
    }

    ModuleRegistry& registry = ModuleRegistry::Instance();
    // Clearing MessageBoxSink after each expected failure keeps the counts read here to one load
    // at a time.
    MessageCapture messages;
};

TEST_F(ProjectLoadDamage, AProjectCutShortAtAnyByteFailsCleanly)
{
    const std::vector<uint8_t> good = RichProject(registry);
    {
        CKorvaneDocVST document;
        // If the uncut project did not load, the failures of the cuts below would prove nothing.
        ASSERT_EQ(LoadArchive(document, good), 1);
    }
    // Every field boundary lies among these prefixes; under the sanitizers nothing may leak or be read
    // twice whatever record the cut falls into.
    for (size_t length = 4; length < good.size(); ++length)
    {
        // The shortest cut keeps just the four version bytes; the longest lacks only the last byte
        // of the archive.
        SCOPED_TRACE(length);
        std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(length));
        RecordingHost host;
        CKorvaneDocVST document(&host);
        ASSERT_EQ(LoadArchive(document, cut), 0);
        ASSERT_EQ(document.GetRoot(), nullptr);
        ExpectWholeFilesOnly(host);
        ASSERT_EQ(GetFileVersion(), kCurrentFileVersion);
        ASSERT_EQ(messages.Messages().size(), 1u);
        MessageBoxSink::Clear();
    }
    registry.PruneProjectDuplicates();
    CKorvaneDocVST document;
    EXPECT_EQ(LoadArchive(document, good), 1);
}

TEST_F(ProjectLoadDamage, RecordsOfTheWrongKindEndTheLoad)
{
    const std::vector<uint8_t> good = RichProject(registry);
    const struct
    {
        const char* what;
        const char* from;
        const char* to;
    } cases[] = {
        {"the root is a wire", "CContainer", "CLine2"},
        {"an unknown class", "CContainer", "CNoSuchClass"},
        {"a plug is a wire", "CPlug4", "CLine2"},
        {"a plug is a module", "CPlug4", "CUG"},
        {"a wire is a plug", "CLine2", "CPlug4"},
        {"a pin description is an embedded file", "InterfaceObject", "imbedded_file"},
        {"a module description is a container", "Module_Info", "CContainer"},
        {"an embedded file is a module", "imbedded_file", "CUG"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        // A name that is not found would leave the bytes good, and the case would damage nothing.
        ASSERT_TRUE(ReplaceClassName(bad, c.from, c.to));
        ExpectCleanFailure(bad, good);
    }
}

TEST_F(ProjectLoadDamage, CountsLargerThanWhatIsLeftEndTheLoadWithoutHugeAllocations)
{
    const std::vector<uint8_t> good = RichProject(registry);
    // The embedded-file count follows the version; the file's length follows its name.
    std::vector<uint8_t> manyFiles = good;
    // The version fills bytes 0 to 3, so the count starts at byte 4; the value is the largest a
    // signed 32-bit field can hold.
    PutI32(manyFiles, 4, 0x7FFFFFFF);
    ExpectCleanFailure(manyFiles, good);

    std::vector<uint8_t> longFile = good;
    const size_t name = FindText(longFile, "data\\notes.txt");
    ASSERT_LT(name, longFile.size());
    // The name has 14 characters of two bytes each, so the length field starts 28 bytes after the
    // name does.
    PutI32(longFile, name + 2 * 14, 0x7FFFFFFF);
    ExpectCleanFailure(longFile, good);

    std::vector<uint8_t> negativeFile = good;
    // The offset found in longFile holds here too, since both are unshifted copies of the same
    // project.
    PutI32(negativeFile, name + 2 * 14, -5);
    ExpectCleanFailure(negativeFile, good);
}

TEST_F(ProjectLoadDamage, AnOldModuleWhoseTypeCannotBeKnownEndsTheLoadWithAMessage)
{
    // Before 110001 records store no module type; a plain module's class implies none.
    ProjectWriter writer(registry);
    auto* top = writer.AddContainer(writer.Root(), L"Synth");
    writer.AddModule(top, L"KvTest Osc", L"Osc");
    RecordingHost host;
    CKorvaneDocVST document(&host);
    EXPECT_EQ(LoadArchive(document, writer.Write(110000)), 0);
    EXPECT_EQ(document.GetRoot(), nullptr);
    const auto shown = messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              L"Can't load the project. The project holds a \"CUG\" object that stores no module type.");
    EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
    // The same patch written with types loads.
    CKorvaneDocVST current;
    // One writer produces both versions, 110000 and 110001, so the stored version alone decides
    // between failure and success.
    EXPECT_EQ(LoadArchive(current, writer.Write(110001)), 1);
}

namespace
{
// A project whose head carries one skin with an image and a font category.
std::vector<uint8_t> SkinnedProject(ModuleRegistry& registry, std::vector<uint8_t> png)
{
    ProjectWriter writer(registry);
    auto* top = writer.AddContainer(writer.Root(), L"Synth");
    writer.AddModule(top, L"KvTest Osc", L"Osc");
    ProjectWriter::Skin skin;
    skin.name = L"Panel";
    ProjectWriter::SkinImage image;
    image.name = L"knobface";
    image.png = std::move(png);
    skin.images.push_back(image);
    ProjectWriter::SkinFont font;
    font.category = L"control_label";
    skin.fonts.push_back(font);
    writer.GetHeader().skins.push_back(skin);
    return writer.Write();
}

std::vector<uint8_t> SmallPng()
{
    // Sixteen pixels for the 4 by 4 image: the vector must hold width times height entries.
    const std::vector<uint32_t> pixels(16, 0x123456);
    std::vector<uint8_t> png;
    EncodePngMemory(4, 4, pixels.data(), png);
    return png;
}
} // namespace

TEST_F(ProjectLoadDamage, ADamagedSkinBlockFailsCleanly)
{
    SkinManager::Instance().DeleteAll();
    const std::vector<uint8_t> good = SkinnedProject(registry, SmallPng());
    const size_t skinAt = FindText(good, "Panel");
    const size_t imageName = FindText(good, "knobface");
    const size_t fontAt = FindText(good, "control_label");
    ASSERT_LT(fontAt, good.size());

    // Cut anywhere from the skin's name to past its font record.
    for (size_t length = skinAt - 4; length < fontAt + 40; ++length)
    {
        // The range starts four bytes before the name's characters, at its string header: 0xFF,
        // the two bytes of 0xFFFE and a length byte. It ends up to 39 bytes after the font
        // category begins, whose 13 characters take 26 bytes.
        SCOPED_TRACE(length);
        std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(length));
        CKorvaneDocVST document;
        ASSERT_EQ(LoadArchive(document, cut), 0);
        ASSERT_EQ(document.GetRoot(), nullptr);
        ASSERT_EQ(messages.Messages().size(), 1u);
        MessageBoxSink::Clear();
    }

    std::vector<uint8_t> wrongImageClass = good;
    ASSERT_TRUE(ReplaceClassName(wrongImageClass, "CAnimBitmap", "CUG"));
    ExpectCleanFailure(wrongImageClass, good);

    std::vector<uint8_t> wrongFontClass = good;
    ASSERT_TRUE(ReplaceClassName(wrongFontClass, "SkinFontInfo", "CAnimBitmap"));
    ExpectCleanFailure(wrongFontClass, good);

    // The PNG's length follows the image's name and kind.
    std::vector<uint8_t> longImage = good;
    // Eight characters take 16 bytes and the kind 4 more, so the length lies 20 bytes after the
    // name begins.
    PutI32(longImage, imageName + 2 * 8 + 4, 0x7FFFFFFF);
    ExpectCleanFailure(longImage, good);

    std::vector<uint8_t> manySkins = good;
    PutI32(manySkins, skinAt - 8, 0x7FFFFFFF); // the count before the first name
    ExpectCleanFailure(manySkins, good);

    // The whole first skin was read before the load failed: it is not left for later loads to find.
    SkinManager::Instance().DeleteAll();
    {
        CKorvaneDocVST document;
        ASSERT_EQ(LoadArchive(document, manySkins), 0);
    }
    // A successful load leaves its skin in the manager, as the good loads above did, so without
    // the emptying before this load the lookup could find an earlier "Panel".
    EXPECT_EQ(SkinManager::Instance().FindSkin(L"Panel"), nullptr);
    MessageBoxSink::Clear();
    SkinManager::Instance().DeleteAll();
}

TEST_F(ProjectLoadDamage, ASkinImageThatDoesNotDecodeLeavesTheImageEmptyAndTheProjectLoads)
{
    SkinManager::Instance().DeleteAll();
    std::vector<uint8_t> notPng = SmallPng();
    // Byte 20 is the first byte of the PNG's height, after the 8-byte signature, the chunk's
    // length and type and the width.
    notPng[20] ^= 0xFF; // the header's checksum no longer matches
    CKorvaneDocVST document;
    // The damaged image keeps its length, so the archive's fields still line up and only the
    // decoding of the picture fails.
    ASSERT_EQ(LoadArchive(document, SkinnedProject(registry, notPng)), 1);
    SkinInfo* skin = SkinManager::Instance().FindSkin(L"Panel");
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->Images().size(), 1u);
    EXPECT_FALSE(skin->Images()[0]->HasPixels());
    EXPECT_EQ(skin->Images()[0]->GetFrameRect(0), (CRect{0, 0, 0, 0}));
    SkinManager::Instance().DeleteAll();
}
