/*
 * Fixes the byte layout and the failure behaviour of an archive from both directions. A test
 * stores through a callback, compares the bytes with ones built by hand, and loads those same
 * bytes back, so a mistake shared by writer and reader still shows. Tests about buffering and
 * closing work on a CMemFile directly, because they need to see what the file holds before and
 * after the archive lets go of it. Failures are told apart by the cause the exception carries,
 * which callers can rely on.
 */
#include "platform/mfc/CArchive.h"

#include "platform/mfc/ArchiveTestSupport.h"
#include "platform/mfc/CMemFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using archive_test::Bytes;
using archive_test::ByteWriter;
using archive_test::Load;
using archive_test::Prefix;
using archive_test::Store;

TEST(CArchive, NumbersAreLittleEndianOfTheirOwnWidth)
{
    // Thirteen values take 45 bytes, with no padding and no type tags between them. The hex
    // constants have distinct bytes so that a wrong byte order shows: 0xB2C3 must come out as C3
    // B2. The negative ones show two's complement at each width, -2 as FE and -4 as FC FF FF FF.
    const Bytes written = Store(
        [](CArchive& ar)
        {
            ar << 'c' << uint8_t{0xA1} << int8_t{-2} << true << false << uint16_t{0xB2C3} << int16_t{-3}
               << uint32_t{0xD4E5F607} << int32_t{-4} << uint64_t{0x0102030405060708ull} << int64_t{-5}
               << 1.0f << -2.0;
        });
    const Bytes expected = ByteWriter()
                               .Raw({'c', 0xA1, 0xFE, 0x01, 0x00})
                               .Raw({0xC3, 0xB2, 0xFD, 0xFF})
                               .Raw({0x07, 0xF6, 0xE5, 0xD4, 0xFC, 0xFF, 0xFF, 0xFF})
                               .Raw({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})
                               .Raw({0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
                               .Raw({0x00, 0x00, 0x80, 0x3F})
                               .Raw({0, 0, 0, 0, 0, 0, 0x00, 0xC0})
                               .bytes;
    EXPECT_TRUE(written == expected);

    // The stream holds nothing to say what a field is, so the variables must be extracted in the
    // stored order and with the stored widths. One wrong type would shift each value after it.
    Load(written,
         [](CArchive& ar)
         {
             char c;
             uint8_t u8;
             int8_t i8;
             bool yes, no;
             uint16_t u16;
             int16_t i16;
             uint32_t u32;
             int32_t i32;
             uint64_t u64;
             int64_t i64;
             float f;
             double d;
             ar >> c >> u8 >> i8 >> yes >> no >> u16 >> i16 >> u32 >> i32 >> u64 >> i64 >> f >> d;
             EXPECT_EQ(c, 'c');
             EXPECT_EQ(u8, 0xA1);
             EXPECT_EQ(i8, -2);
             EXPECT_TRUE(yes);
             EXPECT_FALSE(no);
             EXPECT_EQ(u16, 0xB2C3);
             EXPECT_EQ(i16, -3);
             EXPECT_EQ(u32, 0xD4E5F607u);
             EXPECT_EQ(i32, -4);
             EXPECT_EQ(u64, 0x0102030405060708ull);
             EXPECT_EQ(i64, -5);
             EXPECT_EQ(f, 1.0f);
             EXPECT_EQ(d, -2.0);
         });
}

TEST(CArchive, AnyNonZeroByteReadsAsTrueAndFloatsKeepTheirBits)
{
    // 0x7FC00001 is a NaN with a low bit set. A NaN is unequal even to itself, so the float is
    // compared through its bits; a load that went through arithmetic or a conversion might lose
    // that low bit.
    Load(ByteWriter().U8(0x7F).U32(0x7FC00001).bytes,
         [](CArchive& ar)
         {
             bool b = false;
             float f = 0;
             ar >> b >> f;
             EXPECT_TRUE(b);
             uint32_t bits;
             std::memcpy(&bits, &f, 4);
             EXPECT_EQ(bits, 0x7FC00001u);
         });
}

TEST(CArchive, ReadBytesTakesExactlyTheCountAndNeverAllocatesWhatAShortArchiveClaims)
{
    Bytes data(3 << 20);
    // Since 7 is odd, the pattern repeats only after 256 bytes, so a piece that lands a few bytes
    // off is noticed.
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = uint8_t(i * 7);
    }
    // The first number is what the archive holds, the second what is asked for, and the flag tells
    // whether the read can succeed. In {10, 4, true} six bytes stay unread, which is no error.
    struct Case
    {
        size_t present;
        size_t count;
        bool whole;
    };
    // Counts below, at and across the steps the read grows in; a count larger than what follows.
    const Case cases[] = {{0, 0, true},
                          {5, 5, true},
                          {10, 4, true},
                          {3 << 20, 3 << 20, true},
                          {(2 << 20) + 1, (2 << 20) + 1, true},
                          {10, 64 << 20, false},
                          {(1 << 20) + 5, 64 << 20, false},
                          {0, 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.present) + " bytes, count " + std::to_string(c.count));
        // The two old bytes prove that a successful read replaces the vector instead of appending
        // to it. With {0, 0, true} the result must therefore be empty.
        Bytes out = {9, 9};
        const Bytes present = Prefix(data, c.present);
        if (c.whole)
        {
            Load(present, [&](CArchive& ar) { ar.ReadBytes(out, c.count); });
            EXPECT_TRUE(out == Prefix(data, c.count));
        }
        else
        {
            EXPECT_ARCHIVE_THROW(Load(present, [&](CArchive& ar) { ar.ReadBytes(out, c.count); }),
                                 CArchiveException::endOfFile);
            // It grew to about twice what was there, not to the count.
            EXPECT_LE(out.capacity(), 2 * c.present + (1 << 18));
        }
    }
}

TEST(CArchive, ShortReadOfAnyFieldRaisesEndOfFile)
{
    // Three bytes are one too few for the smallest field tried on them, an int32_t. A field that
    // is partly there must raise, not deliver a half-filled value.
    const Bytes three = {1, 2, 3};
    EXPECT_ARCHIVE_THROW(Load(three,
                              [](CArchive& ar)
                              {
                                  int32_t v;
                                  ar >> v;
                              }),
                         CArchiveException::endOfFile);
    EXPECT_ARCHIVE_THROW(Load(three,
                              [](CArchive& ar)
                              {
                                  double v;
                                  ar >> v;
                              }),
                         CArchiveException::endOfFile);
    // With nothing in the archive even a single byte must raise.
    EXPECT_ARCHIVE_THROW(Load({},
                              [](CArchive& ar)
                              {
                                  uint8_t v;
                                  ar >> v;
                              }),
                         CArchiveException::endOfFile);
    // The raw block read raises as well; a caller need not compare a returned count with the size
    // asked for.
    EXPECT_ARCHIVE_THROW(Load(three,
                              [](CArchive& ar)
                              {
                                  uint8_t block[16];
                                  ar.Read(block, sizeof block);
                              }),
                         CArchiveException::endOfFile);
    // A short read must not be hidden by the buffer: the tail of a large block is missing.
    Bytes big(10000, 0x55);
    EXPECT_ARCHIVE_THROW(Load(
                             big,
                             [](CArchive& ar)
                             {
                                 // The block is one byte larger than the 10000 there are, so 10000
                                 // bytes can be delivered before the lack shows.
                                 std::vector<uint8_t> block(10001);
                                 ar.Read(block.data(), block.size());
                             },
                             64),
                         CArchiveException::endOfFile);
}

TEST(CArchive, CountsEscapeFromSixteenToThirtyTwoAndSixtyFourBits)
{
    struct CountCase
    {
        uint64_t count;
        Bytes bytes;
    };
    // A count below 0xFFFF takes two bytes. 0xFFFF is the mark for a 32-bit count, so the value
    // 0xFFFF itself must use the longer form: FF FF, then FF FF 00 00. In the same way 0xFFFFFFFF
    // marks a 64-bit count, and storing that value takes 2 + 4 + 8 = 14 bytes.
    const CountCase cases[] = {
        {0, {0x00, 0x00}},
        {0x1234, {0x34, 0x12}},
        {0xFFFE, {0xFE, 0xFF}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {0x10000, {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
        {0xFFFFFFFE, {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const CountCase& c : cases)
    {
        SCOPED_TRACE(c.count);
        EXPECT_TRUE(Store([&](CArchive& ar) { ar.WriteCount(c.count); }) == c.bytes);
        Load(c.bytes, [&](CArchive& ar) { EXPECT_EQ(ar.ReadCount(), c.count); });
    }

    // One above the largest count in the table: 0x100000000 is well formed but refused as too
    // large, with a cause that differs from that of missing data.
    const Bytes huge = ByteWriter().U16(0xFFFF).U32(0xFFFFFFFF).U64(0x100000000ull).bytes;
    EXPECT_ARCHIVE_THROW(Load(huge, [](CArchive& ar) { ar.ReadCount(); }),
                         CArchiveException::genericException);
    // The mark promises four more bytes and one follows, so this is a short read and not a count
    // of 1.
    EXPECT_ARCHIVE_THROW(Load({0xFF, 0xFF, 0x01}, [](CArchive& ar) { ar.ReadCount(); }),
                         CArchiveException::endOfFile);
}

TEST(CArchive, DirectionIsEnforced)
{
    // The cause names what the archive is, not what was tried: storing into a loading archive
    // gives readOnly, loading from a storing one gives writeOnly.
    EXPECT_ARCHIVE_THROW(Load({1, 2, 3, 4}, [](CArchive& ar) { ar << int32_t{1}; }),
                         CArchiveException::readOnly);
    EXPECT_ARCHIVE_THROW(Store(
                             [](CArchive& ar)
                             {
                                 int32_t v;
                                 ar >> v;
                             }),
                         CArchiveException::writeOnly);
    Load({1, 2, 3, 4},
         [](CArchive& ar)
         {
             EXPECT_TRUE(ar.IsLoading());
             EXPECT_FALSE(ar.IsStoring());
             // Closing drops the link to the file. Later use must raise instead of reaching
             // through the null pointer.
             ar.Close();
             EXPECT_EQ(ar.GetFile(), nullptr);
             int32_t v = 0;
             EXPECT_ARCHIVE_THROW(ar >> v, CArchiveException::genericException);
         });
}

TEST(CArchive, BufferedStoringReachesTheFileOnCloseAndInOrder)
{
    for (size_t bufferSize : {size_t{16}, size_t{100}, size_t{4096}})
    {
        SCOPED_TRACE(bufferSize);
        CMemFile file;
        CArchive ar(&file, CArchive::store, bufferSize);
        // The numbers are mixed with blocks of i % 300 bytes at each multiple of 97. At i = 0 the
        // block is empty, and at i = 291 it has 291 bytes, more than the two smaller buffers hold,
        // so blocks that fit and blocks that do not must keep their place among the buffered
        // numbers.
        for (uint32_t i = 0; i < 1000; ++i)
        {
            ar << i;
            if (i % 97 == 0)
            {
                std::vector<uint8_t> block(i % 300, static_cast<uint8_t>(i));
                ar.Write(block.data(), block.size());
            }
        }
        // What still sits in the buffer reaches the file here; without this the loading half would
        // miss the last values.
        ar.Close();

        CArchive in(&file, CArchive::load, bufferSize);
        // The position is moved after the archive is attached but before the first extraction, so
        // loading begins at byte 0 and not at the end the writer left.
        file.SeekToBegin();
        for (uint32_t i = 0; i < 1000; ++i)
        {
            uint32_t v = 0;
            in >> v;
            ASSERT_EQ(v, i);
            if (i % 97 == 0)
            {
                std::vector<uint8_t> block(i % 300);
                in.Read(block.data(), block.size());
                ASSERT_EQ(block, std::vector<uint8_t>(i % 300, static_cast<uint8_t>(i)));
            }
        }
    }
}

TEST(CArchive, DestructorFlushesAStoringArchiveThatWasNotClosed)
{
    CMemFile file;
    {
        // Leaving the scope runs the destructor, and the length is checked after that. The four
        // bytes fit in the buffer, so they are in the file only if the destructor flushed them.
        CArchive ar(&file, CArchive::store);
        ar << int32_t{42};
    }
    EXPECT_EQ(file.GetLength(), 4u);

    CMemFile dropped;
    {
        // With this flag the destructor drops what is buffered, and the file stays empty.
        CArchive ar(&dropped, CArchive::store | CArchive::bNoFlushOnDelete);
        ar << int32_t{42};
    }
    EXPECT_EQ(dropped.GetLength(), 0u);
}

TEST(CArchive, ClosingALoadingArchiveLeavesTheFileAfterWhatWasRead)
{
    Bytes bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<uint8_t>(i);
    }
    CMemFile file(bytes.data(), bytes.size());
    {
        // Filling a 32-byte buffer moves the file further than the four bytes extracted. Close
        // must put the file back to 4, or whoever reads the file next would lose bytes. As byte i
        // holds the value i, the next one read is 4.
        CArchive ar(&file, CArchive::load, 32);
        uint32_t v;
        ar >> v;
        ar.Close();
    }
    EXPECT_EQ(file.GetPosition(), 4u);
    uint8_t next = 0;
    file.Read(&next, 1);
    EXPECT_EQ(next, 4);
}
