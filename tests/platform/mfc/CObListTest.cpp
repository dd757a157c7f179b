/*
 * Fixes how a list of objects is archived: a count, then one reference per element, where an
 * object met again is stored as a number. Loading adds to the list it is given, and when it fails
 * it must remove and free what it added and nothing else. ListItem counts its living instances,
 * and the fixture demands zero after a test, so a leaked or twice deleted element is noticed.
 */
#include "platform/mfc/CObList.h"

#include "platform/mfc/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using archive_test::Bytes;
using archive_test::ByteWriter;
using archive_test::Load;
using archive_test::Store;

namespace
{
class ListItem : public CObject
{
    DECLARE_SERIAL(ListItem, CObject, 1)

public:
    static inline int alive = 0;
    ListItem() { ++alive; }
    ~ListItem() override { --alive; }

    int16_t id = 0;
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
        {
            ar << id;
        }
        else
        {
            ar >> id;
        }
    }
};

class ListStranger : public CObject
{
    DECLARE_SERIAL(ListStranger, CObject, 1)
};

class CObListForm : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The archive names classes as text, so the loader can create objects only of classes
        // registered beforehand.
        RegisterRuntimeClass(RUNTIME_CLASS(ListItem));
        RegisterRuntimeClass(RUNTIME_CLASS(ListStranger));
    }
    void TearDown() override { EXPECT_EQ(ListItem::alive, 0); }
};

// Three elements: a new item, a null, the same item again.
Bytes ThreeElements()
{
    // References are numbers given in order of appearance: the class takes 1 and its first object
    // 2. After the item's id comes 0 for the null, and the closing 2 points back to the item.
    return ByteWriter().U16(3).NewClass(1, "ListItem").U16(0x0102).U16(0).U16(2).bytes;
}
} // namespace

TEST_F(CObListForm, StoresTheCountThenEachReference)
{
    ListItem item;
    item.id = 0x0102;
    CObList list = {&item, nullptr, &item};
    EXPECT_TRUE(Store([&](CArchive& ar) { SerializeObList(ar, list); }) == ThreeElements());
}

TEST_F(CObListForm, LoadAppendsNullsAndSharedElements)
{
    Load(ThreeElements(),
         [](CArchive& ar)
         {
             ListItem existing;
             CObList list = {&existing};
             SerializeObList(ar, list, RUNTIME_CLASS(ListItem));
             ASSERT_EQ(list.size(), 4u);
             auto it = list.begin();
             EXPECT_EQ(*it++, &existing);
             CObject* item = *it++;
             EXPECT_EQ(*it++, nullptr);
             EXPECT_EQ(*it, item);
             EXPECT_EQ(static_cast<ListItem*>(item)->id, 0x0102);
             // The item stands in the list twice but is one object, so it is deleted once. The
             // existing one lives on the stack and is not deleted.
             delete item;
         });
}

TEST_F(CObListForm, AFailedLoadTakesBackWhatItAddedAndFreesIt)
{
    // The value 0x8001 is the class mark with number 1, meaning another new object of the class
    // already named. In the short list, the 2 repeats the first item, so the clean-up meets one
    // object twice and has to free it once.
    const Bytes cases[] = {
        // The third element is of another class than the list holds.
        ByteWriter()
            .U16(3)
            .NewClass(1, "ListItem")
            .U16(1)
            .U16(0x8001)
            .U16(2)
            .NewClass(1, "ListStranger")
            .bytes,
        // The list is shorter than its count.
        ByteWriter().U16(5).NewClass(1, "ListItem").U16(1).U16(2).bytes,
    };
    for (const Bytes& bytes : cases)
    {
        Load(bytes,
             [](CArchive& ar)
             {
                 ListItem existing;
                 CObList list = {&existing};
                 EXPECT_THROW(LoadObList(ar, list, RUNTIME_CLASS(ListItem)), CArchiveException);
                 ASSERT_EQ(list.size(), 1u);
                 EXPECT_EQ(list.front(), &existing);
                 // Only the object on the stack is left, so the items created before the failure
                 // are gone.
                 EXPECT_EQ(ListItem::alive, 1);
             });
    }
}

TEST_F(CObListForm, LargeListsUseTheEscapedCount)
{
    CObList nulls(0x10000, nullptr);
    const Bytes bytes = Store([&](CArchive& ar) { StoreObList(ar, nulls); });
    // The count 65536 does not fit the 16-bit form and takes 6 bytes. A null takes 2, which gives
    // 6 + 131072 bytes in all.
    ASSERT_EQ(bytes.size(), 6u + 2 * 0x10000);
    EXPECT_TRUE(Bytes(bytes.begin(), bytes.begin() + 6) == (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}));
    Load(bytes,
         [](CArchive& ar)
         {
             CObList list;
             LoadObList(ar, list);
             EXPECT_EQ(list.size(), 0x10000u);
         });
}
