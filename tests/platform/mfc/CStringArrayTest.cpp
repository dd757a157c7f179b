/*
 * Fixes the archived form of a string array: an escaped count followed by archive strings, written
 * wide but read wide or narrow. Loading replaces the old contents as a whole or, when the data
 * runs out, leaves them untouched.
 */
#include "platform/mfc/CStringArray.h"

#include "platform/mfc/ArchiveTestSupport.h"

#include <gtest/gtest.h>

using archive_test::Bytes;
using archive_test::ByteWriter;
using archive_test::Load;
using archive_test::Store;

TEST(CStringArrayForm, IsTheCountThenArchiveStrings)
{
    CStringArray names = {L"Patch 0", L"", L"Bass"};
    // A wide string starts with FF FE FF and a one-byte length counted in characters, then has two
    // bytes per character. The empty string is therefore just four bytes, ending in 0.
    const Bytes expected = ByteWriter()
                               .U16(3)
                               .Raw({0xFF, 0xFE, 0xFF, 7})
                               .U16('P')
                               .U16('a')
                               .U16('t')
                               .U16('c')
                               .U16('h')
                               .U16(' ')
                               .U16('0')
                               .Raw({0xFF, 0xFE, 0xFF, 0})
                               .Raw({0xFF, 0xFE, 0xFF, 4})
                               .U16('B')
                               .U16('a')
                               .U16('s')
                               .U16('s')
                               .bytes;
    EXPECT_TRUE(Store([&](CArchive& ar) { SerializeStringArray(ar, names); }) == expected);

    Load(expected,
         [&](CArchive& ar)
         {
             // The old element must be gone afterwards, since loading an array replaces it and
             // does not append.
             CStringArray loaded = {L"replaced"};
             SerializeStringArray(ar, loaded);
             EXPECT_EQ(loaded, names);
         });
}

TEST(CStringArrayForm, ReadsNarrowElementsAndEscapedCounts)
{
    // The mark 0xFFFF is allowed even for a count as small as 2. The first string has a plain
    // length byte and one byte per character, and ends up as wide text like the second.
    Load(ByteWriter().U16(0xFFFF).U32(2).U8(2).Ascii("hi").Raw({0xFF, 0xFE, 0xFF, 1}).U16('w').bytes,
         [](CArchive& ar)
         {
             CStringArray loaded;
             LoadStringArray(ar, loaded);
             EXPECT_EQ(loaded, (CStringArray{L"hi", L"w"}));
         });
}

TEST(CStringArrayForm, AShortArrayLeavesTheOldContentsAndRaisesEndOfFile)
{
    // A count far beyond the data must fail on the data, not on memory.
    const Bytes bytes = ByteWriter().U16(0xFFFF).U32(0xFFFFFFF0).U8(1).Ascii("a").bytes;
    Load(bytes,
         [](CArchive& ar)
         {
             CStringArray kept = {L"old"};
             EXPECT_ARCHIVE_THROW(LoadStringArray(ar, kept), CArchiveException::endOfFile);
             // The string "a" was read before the data ended, yet it must not show up in the
             // array.
             EXPECT_EQ(kept, (CStringArray{L"old"}));
         });
}
