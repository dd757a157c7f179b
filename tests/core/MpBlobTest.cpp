/*
 * Checks a byte container that owns its array: construction, deep copying, assignment, setting
 * from raw bytes and comparison. A size of zero or less means an empty blob with a null data
 * pointer, and the other tests build on that rule when they compare blobs.
 */
#include "core/MpBlob.h"

#include <gtest/gtest.h>

TEST(MpBlob, EmptyBlobHasNoData)
{
    const MpBlob blob;
    EXPECT_EQ(blob.GetSize(), 0);
    EXPECT_EQ(blob.GetData(), nullptr);
    const MpBlob negative(-3, "abc");
    EXPECT_EQ(negative.GetSize(), 0);
    EXPECT_EQ(negative.GetData(), nullptr);
}

TEST(MpBlob, CopiesAreDeep)
{
    MpBlob original(3, "abc");
    MpBlob copy(original);
    ASSERT_NE(copy.GetData(), original.GetData());
    // Changing the original after the copy shows that the two share no bytes.
    original.GetData()[0] = 'z';
    EXPECT_EQ(copy, MpBlob(3, "abc"));
    MpBlob assigned;
    assigned = original;
    EXPECT_EQ(assigned, MpBlob(3, "zbc"));
    EXPECT_NE(assigned.GetData(), original.GetData());
}

TEST(MpBlob, AssignmentReallocatesOnlyWhenTheSizeDiffers)
{
    MpBlob blob(4, "abcd");
    const uint8_t* array = blob.GetData();
    const MpBlob other(4, "wxyz");
    blob = other;
    EXPECT_EQ(blob.GetData(), array) << "same size: only the bytes are copied";
    EXPECT_EQ(blob, MpBlob(4, "wxyz"));

    blob.SetValueRaw(2, "qr");
    EXPECT_EQ(blob, MpBlob(2, "qr"));
    blob.SetValueRaw(0, nullptr);
    EXPECT_EQ(blob.GetData(), nullptr);
}

TEST(MpBlob, SettingFromItsOwnBytesKeepsThem)
{
    MpBlob blob(5, "hello");
    // The source lies inside the blob's own array and the size drops from 5 to 3, so the bytes
    // must be copied out before the old array is given up.
    blob.SetValueRaw(3, blob.GetData() + 1);
    EXPECT_EQ(blob, MpBlob(3, "ell"));
    blob.SetValueRaw(3, blob.GetData());
    EXPECT_EQ(blob, MpBlob(3, "ell"));
}

TEST(MpBlob, EqualityComparesSizeAndEveryByte)
{
    struct Case
    {
        const char* name;
        MpBlob a;
        MpBlob b;
        bool equal;
    };
    const Case cases[] = {
        {"same bytes", MpBlob(3, "abc"), MpBlob(3, "abc"), true},
        {"last byte differs", MpBlob(3, "abc"), MpBlob(3, "abd"), false},
        {"sizes differ", MpBlob(3, "abc"), MpBlob(2, "ab"), false},
        {"both empty", MpBlob(), MpBlob(0, "x"), true},
        {"empty and negative", MpBlob(), MpBlob(-1, nullptr), true},
        {"zero bytes from no source", MpBlob(2, nullptr), MpBlob(2, "\0\0"), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        // For empty blobs this passes a null pointer, so Equals must accept null with size 0.
        EXPECT_EQ(c.a.Equals(c.b.GetSize(), c.b.GetData()), c.equal);
    }
}
