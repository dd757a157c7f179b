/*
 * Builds projects in memory with ProjectWriter, feeds the bytes to a CKorvaneDocVST and checks
 * what comes out: the object tree, header fields, handles, plug wiring, skins and the messages
 * shown to the user. Most tests go through LoadArchive, where 1 means loaded and 0 refused; one
 * goes through LoadProjectResource and a library file on disk. The module registry, the skin
 * manager and the current file version live outside the document, so the tests also check or reset
 * them around a load. Module types have to be registered before a writer names them, which the
 * fixture's SetUp takes care of.
 */
#include "document/DocumentTestSupport.h"

#include "core/FileVersion.h"
#include "document/CLine2.h"
#include "document/CPlug4.h"
#include "document/it_doc_ob.h"
#include "document/writer/ProjectWriter.h"
#include "gui/Skins.h"
#include "platform/gfx/PngCoding.h"

#include "core/StringHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace doctest_types;

namespace
{
// The minimal project: a root container whose first child container holds a module and an IO module,
// the module's output wired to the container's output; at the root a second module listens to it.
struct MinimalProject
{
    // Objects are added before the wires that name their plugs. The pointers kept in the struct go
    // back into this same writer, so a test can still change a handle or a skin name before it
    // calls Write.
    explicit MinimalProject(ModuleRegistry& registry) : writer(registry)
    {
        writer.GetHeader().title = L"Minimal";
        writer.GetHeader().uniqueIdText = L"KvMn";
        writer.GetHeader().programCount = 32;
        top = writer.AddContainer(writer.Root(), L"Synth");
        osc = writer.AddModule(top, L"KvTest Osc", L"Osc");
        io = writer.AddModule(top, L"KvTest IO", L"IO");
        // The first plug of the pair belongs to the container and is seen from the root; the
        // second sits on the IO module inside. The signal therefore runs Osc "Out", inner, outer,
        // Sink "Pitch". The 1 is the direction of the outer side, which the load test reads back.
        auto [outer, inner] = writer.PairContainerIo(top, io, 1, 5, L"Audio Out");
        writer.Connect(writer.PlugNamed(osc, L"Out"), inner);
        // Sink has the same type as Osc, so after loading two modules in different containers must
        // share one catalogue description.
        sink = writer.AddModule(writer.Root(), L"KvTest Osc", L"Sink");
        writer.Connect(outer, writer.PlugNamed(sink, L"Pitch"));
    }
    ProjectWriter writer;
    ProjectWriter::Container* top;
    ProjectWriter::Module* osc;
    ProjectWriter::Module* io;
    ProjectWriter::Module* sink;
};

// Copies the child pointers so that tests can index them. The vector does not follow later changes
// to the list, and the objects must not be used once the document is gone.
std::vector<CDocOb*> Children(CContainer* c)
{
    return {c->GetChildren().begin(), c->GetChildren().end()};
}
} // namespace

// GoogleTest builds a new fixture for each test, so the message capture lives as long as one test,
// while the registry reference names one instance shared by them all.
class ProjectLoad : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTypes(); }
    ModuleRegistry& registry = ModuleRegistry::Instance();
    MessageCapture messages;
};

TEST_F(ProjectLoad, MinimalProjectLoadsIntoTheExpectedTree)
{
    MinimalProject project(registry);
    const int32_t oscHandle = project.writer.GetHandle(project.osc);
    // Declared before the document that receives its address, so it is destroyed after it.
    RecordingHost host;
    CKorvaneDocVST document(&host);
    ASSERT_EQ(LoadArchive(document, project.writer.Write()), 1)
        << (messages.Messages().empty() ? "" : "message");
    EXPECT_TRUE(messages.Messages().empty());

    EXPECT_EQ(document.GetTitle(), L"Minimal");
    EXPECT_EQ(document.Head().uniqueIdText, L"KvMn");
    EXPECT_EQ(document.Head().programCount, 32);
    EXPECT_TRUE(document.IsLoaded());
    EXPECT_FALSE(document.IsModified());
    EXPECT_EQ(GetFileVersion(), kCurrentFileVersion);

    CContainer* root = document.GetRoot();
    ASSERT_NE(root, nullptr);
    CContainer* top = document.GetTopContainer();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetTitle(), L"Synth");
    EXPECT_EQ(top->GetParent(), root);
    EXPECT_EQ(top->GetDocument(), &document);

    // Modules come back in reverse stored order, wires keep theirs at the back.
    const std::vector<CDocOb*> children = Children(top);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0]->GetTitle(), L"IO");
    EXPECT_EQ(children[1]->GetTitle(), L"Osc");
    EXPECT_NE(dynamic_cast<CLine2*>(children[2]), nullptr);
    // The handle written for Osc survives the load; the next test covers two modules storing the
    // same one.
    EXPECT_EQ(children[1]->Handle(), oscHandle);

    // Every object points at the catalogue's description, and no project copy is left.
    it_doc_ob_recursive all(root);
    // The walk starts below the root and descends into containers, so the root itself is not part
    // of the count.
    int count = 0;
    for (all.First(); !all.IsDone(); all.Next())
    {
        CDocOb* object = all.Current();
        ASSERT_NE(object->GetModuleType(), nullptr);
        // Compares pointers, not contents: looking up the type's own id must lead back to the very
        // same description.
        EXPECT_EQ(object->GetModuleType(), registry.Find(object->GetModuleType()->GetUniqueId()));
        EXPECT_TRUE(object->GetModuleType()->IsCatalogueOwned());
        // The handle map must be the exact inverse of Handle(), for wires as well as modules.
        EXPECT_EQ(document.Handles().Find(object->Handle()), object);
        ++count;
    }
    EXPECT_EQ(count, 6); // top, IO, Osc, wire, Sink, wire
    EXPECT_TRUE(registry.ProjectDuplicates().empty());

    // The container's output is paired across the boundary, and a walk from the module's output passes
    // through it to the listener at the root.
    auto* osc = dynamic_cast<CUG*>(children[1]);
    ASSERT_NE(osc, nullptr);
    IPlug* out = osc->FindPlugByName(L"Out");
    ASSERT_NE(out, nullptr);
    it_plug_destinations destinations(out);
    destinations.First();
    ASSERT_FALSE(destinations.IsDone());
    EXPECT_EQ(destinations.Current()->GetName(), L"Pitch");
    EXPECT_EQ(destinations.Current()->GetOwner()->GetTitle(), L"Sink");
    // One step ends the walk, so neither boundary plug is reported as a destination of its own.
    destinations.Next();
    EXPECT_TRUE(destinations.IsDone());

    auto* outer = dynamic_cast<CPlugIO4*>(top->FindPlugByName(L"Audio Out"));
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(outer->GetPartner(), nullptr);
    // The link has to hold both ways. The directions are opposite because the signal enters the
    // pair at the IO module's plug and leaves it at the container's.
    EXPECT_EQ(outer->GetPartner()->GetPartner(), outer);
    EXPECT_EQ(outer->GetDirection(), 1);
    EXPECT_EQ(outer->GetPartner()->GetDirection(), 0);
    EXPECT_EQ(outer->GetPartner()->GetOwner(), children[0]);
    EXPECT_FALSE(outer->IsSpareDuplicate());
    // Each side keeps one spare after the pair.
    EXPECT_NE(top->FindLastIoPlug(), nullptr);
    EXPECT_NE(static_cast<CUG*>(children[0])->FindLastIoPlug(), nullptr);
}

TEST_F(ProjectLoad, AClashingHandleIsRedrawnAndTheOtherKept)
{
    MinimalProject project(registry);
    // Both modules now store Osc's handle. Osc was added first, so it ends up behind IO in the
    // child list, registers first and keeps the number; IO finds it taken and draws another.
    project.writer.SetHandle(project.io, project.writer.GetHandle(project.osc));
    CKorvaneDocVST document;
    ASSERT_EQ(LoadArchive(document, project.writer.Write()), 1);
    const std::vector<CDocOb*> children = Children(document.GetTopContainer());
    CDocOb* io = children[0];
    CDocOb* osc = children[1];
    // Children register from the back of the list: the module that comes first in the project keeps it.
    EXPECT_EQ(osc->Handle(), project.writer.GetHandle(project.osc));
    EXPECT_NE(io->Handle(), osc->Handle());
    EXPECT_GT(io->Handle(), 0);
    EXPECT_EQ(document.Handles().Find(io->Handle()), io);
    EXPECT_EQ(document.Handles().Find(osc->Handle()), osc);
}

// A host's saved state names parameters by handle, so what a load draws must not depend on the clock.
TEST_F(ProjectLoad, HandlesDrawnAtLoadAreTheSameWhateverTheClockSays)
{
    MinimalProject project(registry);
    project.writer.SetHandle(project.io, project.writer.GetHandle(project.osc));
    // Written once, so both loads read identical bytes and differ only in the seed.
    const std::vector<uint8_t> archive = project.writer.Write();
    int32_t drawn[2] = {};
    const int64_t clocks[2] = {1, 86400};
    for (int i = 0; i < 2; ++i)
    {
        CKorvaneDocVST document;
        // Must come before the load, because the clashing handle is replaced while loading.
        document.Handles().Reseed(clocks[i]);
        ASSERT_EQ(LoadArchive(document, archive), 1);
        // Child 0 is IO, the module that loses the clash.
        drawn[i] = Children(document.GetTopContainer())[0]->Handle();
    }
    // Shows that a handle really was drawn. Had IO kept its stored one, the comparison below would
    // hold without proving anything.
    EXPECT_NE(drawn[0], project.writer.GetHandle(project.osc));
    EXPECT_EQ(drawn[0], drawn[1]);
}

TEST_F(ProjectLoad, RefusedVersionsShowTheirTextAndLoadNothing)
{
    const struct
    {
        // The message shows the version divided by 100000, then the remainder padded to five
        // digits: 120291 gives 1.20291 and 79 gives 0.00079.
        int32_t version;
        const wchar_t* text;
    } cases[] = {
        {120291,
         L"Load Cancelled.  File created by a newer version of Korvane (V1.20291). See www.korvane.example "
         L"for latest version."},
        {79, L"Load Cancelled.  File created by a very old version of Korvane (V0.00079). Korvane Version "
             L"1.1 may "
             L"be able to upgrade this project file.."},
    };
    for (const auto& c : cases)
    {
        // Emptied each round, so that the single message expected below belongs to this version.
        MessageBoxSink::Clear();
        std::vector<uint8_t> bytes(4);
        for (int i = 0; i < 4; ++i)
        {
            // The version is the first four bytes of the archive, lowest byte first: 120291 is
            // 0x0001D5E3 and becomes E3 D5 01 00.
            bytes[size_t(i)] = uint8_t(uint32_t(c.version) >> (8 * i));
        }
        bytes.resize(64, 0); // whatever follows is not read
        CKorvaneDocVST document;
        EXPECT_EQ(LoadArchive(document, bytes), 0);
        EXPECT_EQ(document.GetRoot(), nullptr);
        // A refused version must not stay behind as the current one, or it would affect whatever
        // is read or written next.
        EXPECT_EQ(GetFileVersion(), kCurrentFileVersion);
        const auto shown = messages.Messages();
        ASSERT_EQ(shown.size(), 1u) << c.version;
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].icon, MessageBoxIcon::Information);
    }
}

// Writes the same content at versions on either side of the format's thresholds and loads each.
// Fields are read in sequence, so one read too many or too few would shift everything after it and
// spoil the title, the tree or the later fields. A field the version does not hold must keep its
// default.
TEST_F(ProjectLoad, EveryVersionGateOfTheHeadAndOfContainersReadsItsOwnFields)
{
    // Containers and wires only: records older than 110001 store no module type, and these are the
    // classes whose type is implied.
    struct Gate
    {
        int32_t version;
        // True in every row, since the lowest version listed is 80.
        bool vendor;       // above 70
        bool text4;        // above 85
        bool option2Read;  // from 111000 (else true)
        bool innerDerived; // below 118800: from the panel window
    };
    const Gate gates[] = {
        {80, true, false, false, true},    {82, true, false, false, true},
        {83, true, false, false, true},    {85, true, false, false, true},
        {86, true, true, false, true},     {94810, true, true, false, true},
        {94811, true, true, false, true},  {94950, true, true, false, true},
        {94951, true, true, false, true},  {95000, true, true, false, true},
        {95269, true, true, false, true},  {95270, true, true, false, true},
        {95272, true, true, false, true},  {95273, true, true, false, true},
        {95320, true, true, false, true},  {95321, true, true, false, true},
        {110000, true, true, false, true}, {110001, true, true, false, true},
        {111000, true, true, true, true},  {111340, true, true, true, true},
        {111341, true, true, true, true},  {118799, true, true, true, true},
        {118800, true, true, true, false}, {118899, true, true, true, false},
        {118900, true, true, true, false}, {118999, true, true, true, false},
        {119000, true, true, true, false}, {119079, true, true, true, false},
        {119080, true, true, true, false}, {120240, true, true, true, false},
        {120241, true, true, true, false}, {120259, true, true, true, false},
        {120260, true, true, true, false}, {kCurrentFileVersion, true, true, true, false},
    };
    for (const Gate& gate : gates)
    {
        SCOPED_TRACE(gate.version);
        ProjectWriter writer(registry);
        writer.GetHeader().title = L"Gate";
        writer.GetHeader().vendorText = L"Vendor";
        writer.GetHeader().projectText4 = L"Four";
        // The opposite of the default, so that a field that was read can be told from one that was
        // skipped.
        writer.GetHeader().documentOption2 = false;
        writer.GetHeader().programCount = 5;
        writer.GetHeader().pluginFlags = 9;
        auto* top = writer.AddContainer(writer.Root(), L"Top");
        auto* inner = writer.AddContainer(top, L"Inner");
        writer.AddContainer(top, L"Second");
        writer.AddEmbeddedFile(L"notes.txt", {1, 2, 3});
        (void)inner;

        RecordingHost host;
        CKorvaneDocVST document(&host);
        ASSERT_EQ(LoadArchive(document, writer.Write(gate.version)), 1)
            << (messages.Messages().empty() ? std::string() : "a message was shown");
        EXPECT_EQ(document.GetTitle(), L"Gate");
        // The test sets neither this text nor the editor width checked below; both are defaults.
        EXPECT_EQ(document.Head().uniqueIdText, L"KvT1");
        EXPECT_EQ(document.Head().programCount, 5);
        EXPECT_EQ(document.Head().pluginFlags, 9);
        EXPECT_EQ(document.Head().vendorText, gate.vendor ? L"Vendor" : L"");
        EXPECT_EQ(document.Head().projectText4, gate.text4 ? L"Four" : L"");
        // The stored false arrives only where the field is read: 110001 leaves the default true,
        // 111000 gives false.
        EXPECT_EQ(document.Head().documentOption2, !gate.option2Read);
        EXPECT_EQ(document.Head().editorWidth, 400);
        // Embedded files are handed to the host from version 83 on: the row for 82 expects none,
        // the row for 83 expects one.
        EXPECT_EQ(host.files.size(), gate.version > 82 ? 1u : 0u);

        CContainer* loadedTop = document.GetTopContainer();
        ASSERT_NE(loadedTop, nullptr);
        ASSERT_EQ(loadedTop->GetChildren().size(), 2u);
        // Second was added after Inner, and children come back in reverse stored order, so it is
        // at the front.
        auto* second = dynamic_cast<CContainer*>(loadedTop->GetChildren().front());
        auto* loadedInner = dynamic_cast<CContainer*>(loadedTop->GetChildren().back());
        ASSERT_NE(second, nullptr);
        ASSERT_NE(loadedInner, nullptr);
        EXPECT_EQ(second->GetTitle(), L"Second");
        EXPECT_EQ(loadedInner->GetModuleType(), registry.Find(L"Container"));
        // Files up to 94950 store none of the trailing container fields; the defaults stay.
        const bool derived = gate.innerDerived && gate.version > 94950;
        // For example, 94950 keeps the default 10, 10, 310, 210; 94951 derives 0, 0, 482, 282 from
        // the panel window; from 118800 the first rectangle is expected again, as nothing is
        // derived any more.
        const DocRect expectedInner = derived ? DocRect{0, 0, 482, 282} : DocRect{10, 10, 310, 210};
        EXPECT_EQ(loadedInner->GetInnerPanelRect(), expectedInner);
        EXPECT_EQ(GetFileVersion(), kCurrentFileVersion);
    }
}

TEST_F(ProjectLoad, TheProjectBoundIntoALibraryCopyIsFoundAndLoaded)
{
    MinimalProject project(registry);
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::string folder = ::testing::TempDir() + "kv_carrier_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string plain = folder + "/plain.so";
    const std::string bound = folder + "/bound.so";
    {
        // The inner block closes the stream, so the filler bytes are on disk before the file is
        // copied.
        std::ofstream out(plain, std::ios::binary);
        out << std::string(4096, '\x7f');
    }
    // The project goes in scrambled, unlike the plain bytes LoadArchive takes, under the name and
    // number by which the loader looks it up.
    ASSERT_TRUE(WriteLibraryWithResources(plain, bound, {{"KV1", 165, project.writer.WriteScrambled()}}));

    CKorvaneDocVST document;
    EXPECT_EQ(document.LoadProjectResource(Utf8ToWString(bound)), 1);
    EXPECT_NE(document.GetTopContainer(), nullptr);
    EXPECT_TRUE(messages.Messages().empty());

    CKorvaneDocVST missing;
    // The plain library carries no resource. The message names the file without its extension and
    // the path of a .dat file beside it, so plain.so leads to plain.dat.
    EXPECT_EQ(missing.LoadProjectResource(Utf8ToWString(plain)), 0);
    const auto shown = messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              L"plain: Can't find plugin resource data. (" + Utf8ToWString(folder) + L"/plain.dat)");
    EXPECT_EQ(shown[0].icon, MessageBoxIcon::Exclamation);
    std::filesystem::remove_all(folder);
}

namespace
{
// A skin with one 4 × 2 image (left half red, right half blue) and one font category.
ProjectWriter::Skin TwoColourSkin(const std::wstring& name)
{
    ProjectWriter::Skin skin;
    skin.name = name;
    // Two rows of four pixels, each 0xRRGGBB. The rows are equal, so both frames look the same.
    const std::vector<uint32_t> pixels = {0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF,
                                          0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF};
    ProjectWriter::SkinImage image;
    image.name = L"halves";
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // this function returns a skin.
    EXPECT_TRUE(EncodePngMemory(4, 2, pixels.data(), image.png));
    image.frameWidth = 4;
    // An image two pixels high cut into frames one pixel high gives frames 0 and 1, hence a last
    // frame of 1.
    image.frameHeight = 1;
    image.lastFrame = 1;
    skin.images.push_back(image);
    ProjectWriter::SkinFont font;
    font.category = L"control_label";
    font.face = L"Courier New";
    font.size = 9;
    font.colour = 0x00FF00;
    font.flags = 0x80;
    skin.fonts.push_back(font);
    return skin;
}

// Skins are held by one manager for the whole process. Emptying it on entry makes the count of two
// exact in each case, and emptying it on exit leaves nothing for later tests.
struct SkinScope
{
    SkinScope() { SkinManager::Instance().DeleteAll(); }
    ~SkinScope() { SkinManager::Instance().DeleteAll(); }
};
} // namespace

TEST_F(ProjectLoad, SkinsOfTheProjectAreHeldAndContainersDrawWithTheSkinTheyName)
{
    const struct
    {
        const char* what;
        const wchar_t* containerSkin;
        const wchar_t* expected;
    } cases[] = {
        {"its own skin", L"Metal", L"Metal"},
        {"names compare without case", L"METAL", L"Metal"},
        {"an unknown name falls back to the default skin", L"Nowhere", L"default"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Declared before the document, so the skins are deleted after the document whose
        // containers draw with them.
        SkinScope skins;
        MinimalProject project(registry);
        project.writer.GetHeader().skins = {TwoColourSkin(L"default"), TwoColourSkin(L"Metal")};
        project.writer.SetSkinName(project.top, c.containerSkin);
        CKorvaneDocVST document;
        ASSERT_EQ(LoadArchive(document, project.writer.Write()), 1);
        EXPECT_TRUE(messages.Messages().empty());

        ASSERT_EQ(SkinManager::Instance().Skins().size(), 2u);
        SkinInfo* skin = document.GetTopContainer()->GetSkin();
        ASSERT_NE(skin, nullptr);
        // The name is the skin's own spelling, not the container's: "METAL" finds "Metal".
        EXPECT_EQ(skin->GetName(), c.expected);
        AnimBitmapPtr image = skin->GetImage(L"halves", CSkinBitmap::kColour);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Width(), 4);
        EXPECT_EQ(image->GetPixel(0, 1), 0xFF0000u);
        EXPECT_EQ(image->GetPixel(3, 1), 0x0000FFu);
        // Frames are stacked downwards, so frame 1 starts at 1 × 1 = 1 and ends at 2, across the
        // full width of 4.
        EXPECT_EQ(image->GetFrameRect(1), (CRect{0, 1, 4, 2}));
        const SkinFontInfo* font = skin->FindFont(L"control_label");
        EXPECT_EQ(font->m_face, L"Courier New");
        EXPECT_EQ(font->m_size, 9);
        EXPECT_EQ(font->m_colour, 0x00FF00);
        EXPECT_EQ(font->m_flags, 0x80);
    }
}
