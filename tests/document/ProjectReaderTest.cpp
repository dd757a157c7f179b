#include "document/DocumentTestSupport.h"

#include "core/FileVersion.h"
#include "core/HandleRegistry.h"
#include "document/DocumentLoadTracker.h"
#include "document/ProjectHead.h"
#include "document/reader/ProjectReader.h"
#include "document/writer/ProjectWriter.h"
#include "gui/Skins.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"

#include <gtest/gtest.h>

using namespace doctest_types;

namespace
{
// All the reader needs of a document: handles and a host; nothing of the shell.
class BareDocument : public IKvDocument
{
public:
    HandleRegistry& Handles() override { return handles; }
    void SetModified(bool) override {}
    bool IsLoaded() const override { return false; }
    IDocumentHost* GetHost() const override { return const_cast<RecordingHost*>(&host); }
    int32_t GetPluginUniqueId() const override { return 0; }
    int32_t GetProgramCount() const override { return 0; }

    HandleRegistry handles{0};
    RecordingHost host;
};

// One read of the bytes into head; what the read made is freed again as the document would.
struct ReadResult
{
    ProjectReader::Outcome outcome = ProjectReader::Outcome::Read;
    int32_t storedVersion = 0;
    bool rootRead = false;
    bool threw = false;
    size_t embeddedFilesHanded = 0;
};

ReadResult ReadInto(ProjectHead& head, std::vector<uint8_t> bytes)
{
    BareDocument document;
    ProjectReader reader(document, head, ModuleRegistry::Instance(), SkinManager::Instance());
    ReadResult result;
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete, 4096);
    CContainer* root = nullptr;
    try
    {
        result.outcome = reader.Read(ar, root, nullptr);
    }
    catch (const CException&)
    {
        result.threw = true;
    }
    ar.Abort();
    file.Detach();
    result.storedVersion = reader.StoredVersion();
    result.rootRead = root != nullptr;
    result.embeddedFilesHanded = document.host.files.size();
    EXPECT_EQ(GetFileVersion(), kCurrentFileVersion) << "the load's version ends with the load";
    {
        DocumentTeardown teardown;
        delete root;
    }
    for (InterfaceObject* description : reader.TakeLooseDescriptions())
    {
        delete description;
    }
    for (Module_Info* type : reader.TakeRetainedTypes())
    {
        type->ReleaseReference();
    }
    return result;
}

ProjectHead EveryFieldSet()
{
    ProjectHead head;
    head.title = L"Title";
    head.documentOption1 = true;
    head.documentOption2 = false;
    head.uniqueIdText = L"KvRd";
    head.projectText1 = L"One";
    head.projectFlag1 = true;
    head.projectText2 = L"Two";
    head.monoFlag = true;
    head.productText = L"Product";
    head.vendorText = L"Vendor";
    head.projectText4 = L"Four";
    head.pluginFlags = 11;
    head.programCount = 7;
    head.editorWidth = 321;
    head.editorHeight = 123;
    return head;
}
} // namespace

// The head the writer writes under each version is the head the reader reads: every field that version
// stores comes back, the others take the defaults a version without them implies.
TEST(ProjectReader, TheHeadTheWriterWritesIsTheHeadTheReaderReadsAtEveryGate)
{
    EnsureTypes();
    MessageCapture messages;
    struct Row
    {
        int32_t version;
        bool text4;   // stored from 86
        bool option2; // stored from 111000, else read as true
    };
    const Row rows[] = {
        {80, false, false},   {82, false, false},    {83, false, false},    {85, false, false},
        {86, true, false},    {94999, true, false},  {95000, true, false},  {95272, true, false},
        {95273, true, false}, {110000, true, false}, {110001, true, false}, {110999, true, false},
        {111000, true, true}, {119079, true, true},  {119080, true, true},  {kCurrentFileVersion, true, true},
    };
    const ProjectHead written = EveryFieldSet();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.version);
        ProjectWriter writer(ModuleRegistry::Instance());
        static_cast<ProjectHead&>(writer.GetHeader()) = written;
        writer.AddContainer(writer.Root(), L"Top");
        writer.AddEmbeddedFile(L"notes.txt", {1, 2, 3});

        ProjectHead read;
        read.projectText3 = L"kept";
        const ReadResult result = ReadInto(read, writer.Write(row.version));
        ASSERT_EQ(result.outcome, ProjectReader::Outcome::Read);
        EXPECT_TRUE(result.rootRead);
        EXPECT_EQ(result.storedVersion, row.version);
        EXPECT_EQ(result.embeddedFilesHanded, row.version > 82 ? 1u : 0u);
        EXPECT_EQ(GetFileVersion(), kCurrentFileVersion);

        EXPECT_EQ(read.title, written.title);
        EXPECT_EQ(read.documentOption1, written.documentOption1);
        EXPECT_EQ(read.documentOption2, row.option2 ? written.documentOption2 : true);
        EXPECT_EQ(read.uniqueIdText, written.uniqueIdText);
        EXPECT_EQ(read.projectText1, written.projectText1);
        EXPECT_EQ(read.projectFlag1, written.projectFlag1);
        EXPECT_EQ(read.projectText2, written.projectText2);
        EXPECT_EQ(read.monoFlag, written.monoFlag);
        EXPECT_EQ(read.projectText3, L"kept") << "no archive stores it";
        EXPECT_EQ(read.productText, written.productText);
        EXPECT_EQ(read.vendorText, written.vendorText);
        EXPECT_EQ(read.projectText4, row.text4 ? written.projectText4 : L"");
        EXPECT_EQ(read.pluginFlags, written.pluginFlags);
        EXPECT_EQ(read.programCount, written.programCount);
        EXPECT_EQ(read.editorWidth, written.editorWidth);
        EXPECT_EQ(read.editorHeight, written.editorHeight);
    }
    EXPECT_TRUE(messages.Messages().empty()) << "the reader itself tells the user nothing";
}

// A version outside what is read is reported with the version stored; nothing past it is read, the
// head stays as it was and the reader shows no message (the document words the refusal). A damaged
// archive past the version raises, makes no root and leaves the head's version behind it.
TEST(ProjectReader, RefusedVersionsAndDamagedArchivesLeaveNothingBehind)
{
    EnsureTypes();
    MessageCapture messages;
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.AddContainer(writer.Root(), L"Top");
    const std::vector<uint8_t> good = writer.Write();

    const struct
    {
        int32_t version;
        ProjectReader::Outcome outcome;
    } refused[] = {
        {kCurrentFileVersion + 1, ProjectReader::Outcome::NewerVersion},
        {kOldestFileVersion - 1, ProjectReader::Outcome::OlderVersion},
        {-1, ProjectReader::Outcome::OlderVersion},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.version);
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 4; ++i)
        {
            bytes[size_t(i)] = uint8_t(uint32_t(r.version) >> (8 * i));
        }
        ProjectHead head = EveryFieldSet();
        const ReadResult result = ReadInto(head, bytes);
        EXPECT_EQ(result.outcome, r.outcome);
        EXPECT_EQ(result.storedVersion, r.version);
        EXPECT_FALSE(result.rootRead);
        EXPECT_EQ(head.uniqueIdText, L"KvRd");
        EXPECT_EQ(head.programCount, 7);
    }
    EXPECT_TRUE(messages.Messages().empty());

    // Cut inside the patch: the head is read, the root is not.
    std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 3 / 4));
    ProjectHead head;
    const ReadResult result = ReadInto(head, cut);
    EXPECT_TRUE(result.threw);
    EXPECT_FALSE(result.rootRead);
    EXPECT_EQ(head.title, L"Untitled");
    EXPECT_EQ(GetFileVersion(), kCurrentFileVersion);
}
