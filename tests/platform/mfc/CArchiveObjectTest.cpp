/*
 * Tests how CArchive stores and rebuilds object graphs through class records, new objects,
 * back-references and null. Small CObject classes, registered once for the suite, let the archive
 * create objects from names in the stream. Classes and objects share one run of indices from 1,
 * with 0 for null, and a tag with its top bit set asks for a new object of a known class.
 * Hand-made streams check both directions, and damaged ones must raise a given cause. ObNode
 * counts its live instances, so a failed read that leaks or deletes twice shows up as well.
 */
#include "platform/mfc/CArchive.h"

#include "platform/mfc/ArchiveTestSupport.h"
#include "platform/mfc/CFile.h"
#include "platform/mfc/CMemFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

using archive_test::Bytes;
using archive_test::ByteWriter;
using archive_test::Load;
using archive_test::Store;

namespace
{
// A node owns its children and holds one reference it does not own.
class ObNode : public CObject
{
    DECLARE_SERIAL(ObNode, CObject, 1)

public:
    // Counts ObLeaf instances too, since they run the same constructor and destructor; the other
    // classes here are not counted.
    static inline int alive = 0;

    ObNode() { ++alive; }
    ~ObNode() override { --alive; }

    int32_t value = 0;
    CObject* link = nullptr;
    std::vector<std::unique_ptr<ObNode>> children;

    // The returned pointer stays valid while children grows, because the vector moves the owning
    // pointers and not the nodes.
    ObNode* Add(std::unique_ptr<ObNode> child)
    {
        children.push_back(std::move(child));
        return children.back().get();
    }

    // Both branches must keep the order value, link, count, children, which the hand-made streams
    // spell out. ReadObject and WriteObject call back into this method for nested nodes, so a tree
    // is handled depth first.
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
        {
            ar << value;
            ar.WriteObject(link);
            ar << static_cast<int32_t>(children.size());
            for (const auto& child : children)
            {
                ar.WriteObject(child.get());
            }
            return;
        }
        ar >> value;
        // Any class will do here, but the stream has to name an object that is owned elsewhere, as
        // nothing would delete a new one read into link.
        link = ar.ReadObject(nullptr);
        int32_t count = 0;
        ar >> count;
        for (int32_t i = 0; i < count; ++i)
        {
            bool created = false;
            CObject* child = ar.ReadObject(RUNTIME_CLASS(ObNode), &created);
            // A back-reference returns an object that already has an owner. Adopting it here would
            // delete it twice, so only an object made by this very read is accepted.
            if (!created)
            {
                AfxThrowArchiveException(CArchiveException::badIndex);
            }
            // Each child is adopted as soon as it is read, so if a later one fails, deleting this
            // node frees the earlier ones.
            children.emplace_back(static_cast<ObNode*>(child));
        }
    }
};

// Differs from ObNode in its runtime class alone, so its record has the same fields under another
// name.
class ObLeaf : public ObNode
{
    DECLARE_SERIAL(ObLeaf, ObNode, 1)
};

// Has no fields, so its record is just the tag, with the class name the first time. It serves as
// the class that does not match an ObNode request.
class ObOther : public CObject
{
    DECLARE_SERIAL(ObOther, CObject, 1)
};

class ObEmpty : public CObject
{
    DECLARE_SERIAL(ObEmpty, CObject, 1)
};

// DECLARE_DYNAMIC gives a class a name but no way to create it from a stream, so a record naming
// it must fail even though the class is registered.
class ObAbstract : public CObject
{
    DECLARE_DYNAMIC(ObAbstract, CObject)
};

// Reads any schema; records from schema 3 on carry one more field.
class ObVersioned : public CObject
{
    DECLARE_SERIAL(ObVersioned, CObject, VERSIONABLE_SCHEMA | 3)

public:
    uint32_t schema = 0;
    uint32_t askedAgain = 0;
    // Stays at -1 when the record has no such field, which tells a skipped field from one read as
    // 0.
    int32_t extra = -1;

    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
        {
            ar << extra;
            return;
        }
        // The stored schema is handed out once per record; the second call is expected to give
        // 0xFFFFFFFF, so a reader that needs the value twice must keep it.
        schema = ar.GetObjectSchema();
        askedAgain = ar.GetObjectSchema();
        if (schema >= 3)
        {
            ar >> extra;
        }
    }
};

class CArchiveObjects : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        for (const CRuntimeClass* c :
             {RUNTIME_CLASS(ObNode), RUNTIME_CLASS(ObLeaf), RUNTIME_CLASS(ObOther), RUNTIME_CLASS(ObEmpty),
              RUNTIME_CLASS(ObAbstract), RUNTIME_CLASS(ObVersioned)})
        {
            ASSERT_TRUE(RegisterRuntimeClass(c));
        }
    }

    // Runs after the locals of the test are gone, so a positive count means a node without an
    // owner and a negative one a double delete. The count is not reset, so one leak also fails the
    // tests after it.
    void TearDown() override { EXPECT_EQ(ObNode::alive, 0) << "objects leaked or deleted twice"; }
};

// A root node 7 with two children: node 8, whose link refers back to the root while the root is
// still being read, and leaf 9, a new class, whose link refers to its sibling. After the root come a
// back-reference to the leaf and a null reference.
Bytes TreeFixture()
{
    // The root takes index 2 before its fields are read, which is why the child's link U16(2) can
    // resolve while the root is unfinished. 0x8001 is the class bit 0x8000 with index 1.
    return ByteWriter()
        .NewClass(1, "ObNode") // class 1, object 2
        .U32(7)
        .U16(0)
        .U32(2)
        .U16(0x8001) // object 3 of class 1
        .U32(8)
        .U16(2)
        .U32(0)
        .NewClass(1, "ObLeaf") // class 4, object 5
        .U32(9)
        .U16(3)
        .U32(0)
        .U16(5)
        .U16(0)
        .bytes;
}

struct Tree
{
    // Owns the whole tree. The two pointers below lead into it and are good only as long as it
    // lives; moving a Tree keeps them valid, as the nodes stay where they are.
    std::unique_ptr<ObNode> root;
    ObNode* child = nullptr;
    ObNode* leaf = nullptr;
};

Tree MakeTree()
{
    Tree t;
    t.root = std::make_unique<ObNode>();
    t.root->value = 7;
    t.child = t.root->Add(std::make_unique<ObNode>());
    t.child->value = 8;
    t.child->link = t.root.get();
    t.leaf = t.root->Add(std::make_unique<ObLeaf>());
    t.leaf->value = 9;
    t.leaf->link = t.child;
    return t;
}

void StoreTree(CArchive& ar, const Tree& t)
{
    // The root goes first, so the leaf already has index 5 when it comes up again and is written
    // as the reference U16(5) and not as a new object.
    ar << t.root.get() << t.leaf;
    ar.WriteObject(nullptr);
}

void ExpectTreeLoads(CArchive& ar)
{
    ObNode* root = nullptr;
    ar >> root;
    // Takes ownership before the first ASSERT, which returns at once on failure and would
    // otherwise leak the tree.
    std::unique_ptr<ObNode> owner(root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->value, 7);
    EXPECT_EQ(root->link, nullptr);
    ASSERT_EQ(root->children.size(), 2u);

    ObNode* child = root->children[0].get();
    EXPECT_EQ(child->GetRuntimeClass(), RUNTIME_CLASS(ObNode));
    EXPECT_EQ(child->value, 8);
    EXPECT_EQ(child->link, root);

    ObNode* leaf = root->children[1].get();
    EXPECT_EQ(leaf->GetRuntimeClass(), RUNTIME_CLASS(ObLeaf));
    EXPECT_EQ(leaf->value, 9);
    EXPECT_EQ(leaf->link, child);

    // Starts as true so that the check below proves ReadObject cleared it for a back-reference.
    bool created = true;
    EXPECT_EQ(ar.ReadObject(RUNTIME_CLASS(ObLeaf), &created), leaf);
    EXPECT_FALSE(created);
    EXPECT_EQ(ar.ReadObject(RUNTIME_CLASS(ObOther)), nullptr); // null matches any class
}
} // namespace

TEST_F(CArchiveObjects, WriterProducesTheHandAssembledTree)
{
    const Tree t = MakeTree();
    // Equal bytes also show that the writer numbers classes and objects in the order the fixture
    // assumes.
    EXPECT_TRUE(Store([&](CArchive& ar) { StoreTree(ar, t); }) == TreeFixture());
}

TEST_F(CArchiveObjects, ReaderRebuildsTheHandAssembledTree)
{
    Load(TreeFixture(), ExpectTreeLoads);
    // The same through a tiny buffer, so tags and fields straddle refills.
    Load(TreeFixture(), ExpectTreeLoads, 16);
}

TEST_F(CArchiveObjects, EveryTruncationRaisesEndOfFileAndFreesThePartlyReadObjects)
{
    const Bytes whole = TreeFixture();
    // The root's record ends before the two trailing references.
    const size_t rootEnd = whole.size() - 4;
    // A prefix of rootEnd bytes already holds the whole root and would load, so the loop stops one
    // byte short of it.
    for (size_t n = 0; n < rootEnd; ++n)
    {
        SCOPED_TRACE(n);
        // When ReadObject throws, the caller gets no pointer, so the archive has to free what it
        // had made. The delete runs only if a cut stream loads after all.
        EXPECT_ARCHIVE_THROW(Load(archive_test::Prefix(whole, n),
                                  [](CArchive& ar) { delete ar.ReadObject(RUNTIME_CLASS(ObNode)); }),
                             CArchiveException::endOfFile);
        EXPECT_EQ(ObNode::alive, 0);
    }
}

TEST_F(CArchiveObjects, DamagedReferencesRaiseTheirOwnCause)
{
    struct DamageCase
    {
        const char* name;
        Bytes bytes;
        int readsBefore; // references read (any class) before the failing one
        const CRuntimeClass* requested;
        int cause;
    };
    // 0x7FFF announces a 32-bit tag whose top bit marks a class: 0x80000009 means class 9 and
    // 0x00010000 object 65536. After one ObOther is read, the class is 1 and the object 2, so
    // U16(1) names a class where an object is due and 0x8002 the reverse. The seven-byte name
    // would pass for ObNode if it were compared only up to its NUL.
    const DamageCase cases[] = {
        {"unknown class", ByteWriter().NewClass(1, "ObMissing").bytes, 0, nullptr,
         CArchiveException::badClass},
        {"class name longer than any", ByteWriter().NewClass(1, std::string(64, 'A')).bytes, 0, nullptr,
         CArchiveException::badClass},
        {"NUL inside the class name", ByteWriter().U16(0xFFFF).U16(1).U16(7).Ascii("ObNode").U8(0).bytes, 0,
         nullptr, CArchiveException::badClass},
        {"class that cannot be created", ByteWriter().NewClass(0xFFFF, "ObAbstract").bytes, 0, nullptr,
         CArchiveException::badClass},
        {"schema of another version", ByteWriter().NewClass(2, "ObNode").U32(0).U16(0).U32(0).bytes, 0,
         nullptr, CArchiveException::badSchema},
        {"new object of another class than asked", ByteWriter().NewClass(1, "ObOther").bytes, 0,
         RUNTIME_CLASS(ObNode), CArchiveException::badClass},
        {"base class where a derived one is asked",
         ByteWriter().NewClass(1, "ObNode").U32(0).U16(0).U32(0).bytes, 0, RUNTIME_CLASS(ObLeaf),
         CArchiveException::badClass},
        {"reference to an object of another class than asked",
         ByteWriter().NewClass(1, "ObOther").U16(2).bytes, 1, RUNTIME_CLASS(ObNode),
         CArchiveException::badClass},
        {"reference beyond the map", ByteWriter().U16(5).bytes, 0, nullptr, CArchiveException::badIndex},
        {"object reference naming a class", ByteWriter().NewClass(1, "ObOther").U16(1).bytes, 1, nullptr,
         CArchiveException::badIndex},
        {"class tag naming an object", ByteWriter().NewClass(1, "ObOther").U16(0x8002).bytes, 1, nullptr,
         CArchiveException::badIndex},
        {"class tag naming the null entry", ByteWriter().U16(0x8000).bytes, 0, nullptr,
         CArchiveException::badIndex},
        {"32-bit class tag beyond the map", ByteWriter().U16(0x7FFF).U32(0x80000009).bytes, 0, nullptr,
         CArchiveException::badIndex},
        {"32-bit object tag beyond the map", ByteWriter().U16(0x7FFF).U32(0x00010000).bytes, 0, nullptr,
         CArchiveException::badIndex},
        {"tag cut short", ByteWriter().U8(0xFF).bytes, 0, nullptr, CArchiveException::endOfFile},
        {"32-bit tag cut short", ByteWriter().U16(0x7FFF).U16(0).bytes, 0, nullptr,
         CArchiveException::endOfFile},
        {"class name cut short", ByteWriter().U16(0xFFFF).U16(1).U16(6).Ascii("ObN").bytes, 0, nullptr,
         CArchiveException::endOfFile},
    };
    for (const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Objects read whole before the failure belong to the test and not to the archive, so they
        // are kept here and freed once per case.
        std::vector<std::unique_ptr<CObject>> before;
        EXPECT_ARCHIVE_THROW(Load(c.bytes,
                                  [&](CArchive& ar)
                                  {
                                      for (int i = 0; i < c.readsBefore; ++i)
                                      {
                                          before.emplace_back(ar.ReadObject(nullptr));
                                      }
                                      delete ar.ReadObject(c.requested);
                                  }),
                             c.cause);
    }
}

TEST_F(CArchiveObjects, VersionableClassAcceptsAnyStoredSchemaAndReportsItOnce)
{
    // Schema 1 on file, 3 registered: both objects of the class are read as schema 1.
    const Bytes old = ByteWriter().NewClass(1, "ObVersioned").U16(0x8001).bytes;
    Load(old,
         [](CArchive& ar)
         {
             ObVersioned* first = nullptr;
             ObVersioned* second = nullptr;
             ar >> first >> second;
             // The reads are done before either pointer is owned, and both are owned before the
             // asserts, which may leave the lambda early.
             std::unique_ptr<CObject> a(first), b(second);
             ASSERT_NE(first, nullptr);
             ASSERT_NE(second, nullptr);
             EXPECT_NE(first, second);
             EXPECT_EQ(first->schema, 1u);
             EXPECT_EQ(second->schema, 1u);
             EXPECT_EQ(first->askedAgain, 0xFFFFFFFFu);
             EXPECT_EQ(first->extra, -1);
         });

    ObVersioned current;
    current.extra = 42;
    const Bytes written = Store([&](CArchive& ar) { ar << &current; });
    // The record carries plain 3: VERSIONABLE_SCHEMA is a flag of the registered class and does
    // not go into the stream.
    EXPECT_TRUE(written == ByteWriter().NewClass(3, "ObVersioned").U32(42).bytes);
    Load(written,
         [](CArchive& ar)
         {
             ObVersioned* loaded = nullptr;
             ar >> loaded;
             std::unique_ptr<CObject> owner(loaded);
             EXPECT_EQ(loaded->schema, 3u);
             EXPECT_EQ(loaded->extra, 42);
         });
}

TEST_F(CArchiveObjects, ThirtyTwoBitTagsPastTheSixteenBitMap)
{
    // Class 1 and object 2, then objects 3 .. 0x8002 of the same class; then references on both
    // sides of the 16-bit limit, a class first seen at index 0x8003 and an object of it by 32-bit tag.
    constexpr size_t kEmpties = 0x8001;
    ByteWriter w;
    w.NewClass(1, "ObEmpty");
    // Starts at 1 because the class record above already brought the first object with it.
    for (size_t i = 1; i < kEmpties; ++i)
    {
        w.U16(0x8001);
    }
    // 0x7FFF is taken as the sign for a 32-bit tag, so 0x7FFE is the highest object index that
    // fits in 16 bits.
    w.U16(0x7FFE);                 // object 0x7FFE by 16-bit tag
    w.U16(0x7FFF).U32(0x8000);     // object 0x8000 by 32-bit tag
    w.NewClass(1, "ObOther");      // class 0x8003, object 0x8004
    w.U16(0x7FFF).U32(0x80008003); // new object 0x8005 of class 0x8003
    w.U16(0x7FFF).U32(0x8005);     // back to it
    const Bytes fixture = w.bytes;

    // The writer knows an object by its address, so all of them have to be alive together. If one
    // were freed and its address used again, the new object would be written as a reference to the
    // old.
    std::vector<std::unique_ptr<CObject>> empties;
    for (size_t i = 0; i < kEmpties; ++i)
    {
        empties.push_back(std::make_unique<ObEmpty>());
    }
    auto other1 = std::make_unique<ObOther>();
    auto other2 = std::make_unique<ObOther>();
    const Bytes written = Store(
        [&](CArchive& ar)
        {
            for (const auto& e : empties)
            {
                ar << e.get();
            }
            // Element i has index i + 2, since the class takes index 1: element 0x7FFC is object
            // 0x7FFE.
            ar << empties[0x7FFE - 2].get() << empties[0x8000 - 2].get() << other1.get() << other2.get()
               << other2.get();
        });
    ASSERT_EQ(written.size(), fixture.size());
    EXPECT_TRUE(written == fixture);

    Load(fixture,
         [&](CArchive& ar)
         {
             std::vector<std::unique_ptr<CObject>> read;
             for (size_t i = 0; i < kEmpties; ++i)
             {
                 bool created = false;
                 read.emplace_back(ar.ReadObject(RUNTIME_CLASS(ObEmpty), &created));
                 ASSERT_TRUE(created);
             }
             // These two reads return objects that the vector already owns, so they are compared
             // and not adopted.
             EXPECT_EQ(ar.ReadObject(nullptr), read[0x7FFE - 2].get());
             EXPECT_EQ(ar.ReadObject(nullptr), read[0x8000 - 2].get());
             std::unique_ptr<CObject> a(ar.ReadObject(RUNTIME_CLASS(ObOther)));
             std::unique_ptr<CObject> b(ar.ReadObject(RUNTIME_CLASS(ObOther)));
             EXPECT_NE(a, nullptr);
             EXPECT_NE(b, nullptr);
             EXPECT_NE(a, b);
             // The last tag leads back to the object b owns; a second owner would delete it twice.
             EXPECT_EQ(ar.ReadObject(RUNTIME_CLASS(ObOther)), b.get());
         });
}

TEST_F(CArchiveObjects, AFailedRecordIsDeletedAndCannotBeReferencedLater)
{
    // Root 2 adopts child 3, then its second child names the wrong class. A reader that catches and
    // goes on must not reach either object again.
    const Bytes bytes = ByteWriter()
                            .NewClass(1, "ObNode")
                            .U32(1)
                            .U16(0)
                            .U32(2)
                            .U16(0x8001)
                            .U32(2)
                            .U16(0)
                            .U32(0)
                            .NewClass(1, "ObOther") // class 4, object 5: not an ObNode
                            .U16(2)
                            .U16(3)
                            .U16(0x8004)
                            .bytes;
    Load(bytes,
         [](CArchive& ar)
         {
             // The failure comes right after the ObOther class record, which has no fields, so the
             // next read starts at U16(2).
             EXPECT_ARCHIVE_THROW(ar.ReadObject(nullptr), CArchiveException::badClass);
             EXPECT_EQ(ObNode::alive, 0);
             // Indices 2 and 3 were the root and the child it had adopted. Both are deleted by
             // now, so these references must fail instead of returning dangling pointers.
             EXPECT_ARCHIVE_THROW(ar.ReadObject(nullptr), CArchiveException::badIndex);
             EXPECT_ARCHIVE_THROW(ar.ReadObject(nullptr), CArchiveException::badIndex);
             // The class read before the failure stays known.
             const CRuntimeClass* cls = ar.ReadClass(nullptr, nullptr, nullptr);
             EXPECT_EQ(cls, RUNTIME_CLASS(ObOther));
         });
}

TEST_F(CArchiveObjects, NestingIsBoundedSoADeepArchiveCannotExhaustTheStack)
{
    // Builds depth nodes, each the only child of the one before. Every node states one child
    // except the last, which states 0, so chain(1) is a single node; from level 2 on, 0x8001
    // reuses the class.
    auto chain = [](int depth)
    {
        ByteWriter w;
        w.NewClass(1, "ObNode").U32(0).U16(0).U32(depth > 1 ? 1 : 0);
        for (int level = 2; level <= depth; ++level)
        {
            w.U16(0x8001).U32(level).U16(0).U32(level < depth ? 1 : 0);
        }
        return w.bytes;
    };
    // The limit itself must still load, so the bound is checked from both sides.
    Load(chain(CArchive::kMaxObjectDepth),
         [](CArchive& ar)
         {
             std::unique_ptr<CObject> root(ar.ReadObject(RUNTIME_CLASS(ObNode)));
             int depth = 0;
             for (auto* node = static_cast<ObNode*>(root.get()); node != nullptr;
                  node = node->children.empty() ? nullptr : node->children[0].get())
             {
                 ++depth;
             }
             EXPECT_EQ(depth, CArchive::kMaxObjectDepth);
         });
    // One level more has to fail, and the nodes already made must be freed on the way out, which
    // TearDown checks.
    EXPECT_ARCHIVE_THROW(
        Load(chain(CArchive::kMaxObjectDepth + 1), [](CArchive& ar) { delete ar.ReadObject(nullptr); }),
        CArchiveException::genericException);
}

TEST_F(CArchiveObjects, RoundTripThroughADiskFile)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/kv-archive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    // Stored paths are Windows paths; the file layer must find the same file through either separator.
    const std::wstring path = folder.wstring() + L"\\tree.bin";

    const Tree t = MakeTree();
    {
        CFile file(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
        // The tree takes 60 bytes, so a 16-byte buffer makes the archive write to the file several
        // times.
        CArchive ar(&file, CArchive::store, 16);
        StoreTree(ar, t);
        // The archive closes before the file, because closing it still writes the rest of its
        // buffer there.
        ar.Close();
        file.Close();
    }
    // Had the backslash been kept as part of the name, a POSIX system would have made a file
    // beside the folder and not inside it.
    EXPECT_TRUE(std::filesystem::exists(folder / "tree.bin"));
    {
        CFile file(path, CFile::modeRead);
        EXPECT_EQ(file.GetLength(), TreeFixture().size());
        CArchive ar(&file, CArchive::load);
        ExpectTreeLoads(ar);
    }
    // Still reached when an ASSERT in ExpectTreeLoads fails, as that leaves only the helper.
    std::filesystem::remove_all(folder);
}

TEST_F(CArchiveObjects, StoringAClassThatIsNotSerialisableRaisesBadClass)
{
    // Declares no runtime class of its own, so it reports that of ObAbstract, which cannot be
    // created on loading. Storing must refuse it, or the record could not be read back.
    class Unstored : public ObAbstract
    {
    };
    Unstored object;
    EXPECT_ARCHIVE_THROW(Store([&](CArchive& ar) { ar << &object; }), CArchiveException::badClass);
}
