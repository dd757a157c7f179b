/*
 * Checks how ReadWString and WriteWString turn wide strings into archive fields and back. Expected
 * bytes are spelled out by hand and compared with what a storing archive yields, and the same
 * bytes are then read, so a mistake shared by reader and writer still shows. The wide form puts a
 * three-byte mark and a length of growing size before two bytes per unit; the narrow form has no
 * mark and is only read here. Other tests feed cut or oversized fields and expect a
 * CArchiveException with a given cause.
 */
#include "platform/mfc/ArchiveString.h"

#include "platform/mfc/ArchiveTestSupport.h"

#include <gtest/gtest.h>

using archive_test::Bytes;
using archive_test::ByteWriter;
using archive_test::Load;
using archive_test::Store;

namespace
{
// A text of n characters that shows misplaced units: 'a' to 'z' over and over.
std::wstring Letters(size_t n)
{
    std::wstring text(n, L'a');
    for (size_t i = 0; i < n; ++i)
    {
        // The period of 26 does not divide a typical block: if 2048 units were lost or repeated,
        // the letters after them would be off by 20 (2048 % 26), so the comparison fails.
        text[i] = static_cast<wchar_t>(L'a' + i % 26);
    }
    return text;
}

// Reads one field with a fresh loading archive. Bytes left after the field go unnoticed, so a test
// that cares where a field ends has to read on by itself.
std::wstring ReadOne(const Bytes& bytes)
{
    std::wstring text;
    Load(bytes, [&](CArchive& ar) { text = ReadWString(ar); });
    return text;
}

struct WideLengthCase
{
    size_t length;
    Bytes header; // the UTF-16 mark and the length field
};
} // namespace

TEST(ArchiveString, WideLengthTakesOneTwoOrFourBytesByItsSize)
{
    // The lengths sit on both sides of each switch. 254 still fits the one-byte field, but 255
    // does not, since 0xFF there announces a 16-bit length; 65533 is the last one written in 16
    // bits. 70000 is 0x11170, stored low byte first as 70 11 01 00.
    const WideLengthCase cases[] = {
        {0, {0xFF, 0xFE, 0xFF, 0x00}},
        {254, {0xFF, 0xFE, 0xFF, 0xFE}},
        {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01}},
        {65533, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {65535, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const WideLengthCase& c : cases)
    {
        SCOPED_TRACE(c.length);
        const std::wstring text = Letters(c.length);
        const Bytes written = Store([&](CArchive& ar) { WriteWString(ar, text); });

        Bytes expected = c.header;
        for (wchar_t ch : text)
        {
            // Letters yields only 'a' to 'z', so the low byte holds the whole unit and the high
            // byte is zero.
            expected.push_back(static_cast<uint8_t>(ch));
            expected.push_back(0);
        }
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
        EXPECT_EQ(ReadOne(expected), text);
    }
}

TEST(ArchiveString, WideTextsReadWithEveryLengthFormTheReaderAccepts)
{
    // Forms a writer never makes but the reader takes: a 16-bit 0xFFFE length after the mark, and the
    // 64-bit length with a zero upper half.
    Bytes form16;
    {
        ByteWriter w;
        // The mark is itself 0xFF followed by the 16-bit value 0xFFFE. Met again after the mark,
        // that value has to count as a length of 65534 and not as a second mark.
        w.Raw({0xFF, 0xFE, 0xFF, 0xFF}).U16(0xFFFE);
        for (size_t i = 0; i < 0xFFFE; ++i)
        {
            w.U16('x');
        }
        form16 = w.bytes;
    }
    EXPECT_EQ(ReadOne(form16), std::wstring(0xFFFE, L'x'));

    // A length field filled with ones hands over to the next wider one: 0xFF, then 0xFFFF, then
    // 0xFFFFFFFF, then the 64-bit count of 2 units.
    const Bytes form64 =
        ByteWriter().Raw({0xFF, 0xFE, 0xFF, 0xFF}).U16(0xFFFF).U32(0xFFFFFFFF).U64(2).U16('o').U16('k').bytes;
    EXPECT_EQ(ReadOne(form64), L"ok");
}

TEST(ArchiveString, NarrowFormsReadAsAnsiText)
{
    struct NarrowCase
    {
        const char* name;
        Bytes bytes;
        std::wstring expected;
    };
    const std::string s300(300, 'n');
    const std::string s70000(70000, 'm');
    // The narrow length counts bytes, not characters: the UTF-8 case states 4 bytes and gives 3
    // characters, as C3 A9 together make U+00E9. The case with a NUL inside passes a length of 3
    // for its expected text, because a string made from the bare literal would stop at the NUL.
    const NarrowCase cases[] = {
        {"empty", ByteWriter().U8(0).bytes, L""},
        {"one-byte length", ByteWriter().U8(5).Ascii("Hello").bytes, L"Hello"},
        {"254 bytes", ByteWriter().U8(254).Ascii(std::string(254, 'q')).bytes, std::wstring(254, L'q')},
        {"16-bit length", ByteWriter().U8(0xFF).U16(300).Ascii(s300).bytes, std::wstring(300, L'n')},
        {"32-bit length", ByteWriter().U8(0xFF).U16(0xFFFF).U32(70000).Ascii(s70000).bytes,
         std::wstring(70000, L'm')},
        {"64-bit length", ByteWriter().U8(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(2).Ascii("ab").bytes, L"ab"},
        {"UTF-8 as the ANSI code page", ByteWriter().U8(4).Raw({'c', 0xC3, 0xA9, '!'}).bytes, L"c\u00E9!"},
        {"keeps a NUL inside", ByteWriter().U8(3).Raw({'a', 0, 'b'}).bytes, std::wstring(L"a\0b", 3)},
        {"drops NULs at the end", ByteWriter().U8(4).Raw({'a', 'b', 0, 0}).bytes, L"ab"},
    };
    for (const NarrowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadOne(c.bytes), c.expected);
    }
}

// A NUL inside a text is part of it (a file name cut there would name another file); NULs that end
// the field, a terminator some writers count, are not.
TEST(ArchiveString, NulInsideATextIsKeptAndNulsAtItsEndAreDropped)
{
    const Bytes bytes = ByteWriter()
                            .Raw({0xFF, 0xFE, 0xFF, 3})
                            .U16('A')
                            .U16(0)
                            .U16('B')
                            .Raw({0xFF, 0xFE, 0xFF, 3})
                            .U16('C')
                            .U16(0)
                            .U16(0)
                            .Raw({0x2A})
                            .bytes;
    Load(bytes,
         [](CArchive& ar)
         {
             EXPECT_EQ(ReadWString(ar), std::wstring(L"A\0B", 3));
             EXPECT_EQ(ReadWString(ar), L"C");
             uint8_t next = 0;
             ar >> next;
             // Dropped NULs must still be consumed. If the reader stopped after the one unit it
             // returns, the next byte would be 0 and not 0x2A.
             EXPECT_EQ(next, 0x2A);
         });

    // The writer trims too: of the 4 units given, the last is a NUL, so the length byte says 3.
    const Bytes written = Store([](CArchive& ar) { WriteWString(ar, std::wstring(L"A\0B\0", 4)); });
    EXPECT_TRUE(written == (Bytes{0xFF, 0xFE, 0xFF, 3, 'A', 0, 0, 0, 'B', 0}));
    EXPECT_EQ(ReadOne(written), std::wstring(L"A\0B", 3));
}

TEST(ArchiveString, CharactersBeyondTheBasicPlaneTravelAsSurrogatePairs)
{
    const std::wstring text = L"x\U0001F600";
    const Bytes written = Store([&](CArchive& ar) { WriteWString(ar, text); });
    // The field counts UTF-16 units, so two characters give a length of 3. U+1F600 less 0x10000 is
    // 0xF600; its upper ten bits make 0xD83D and its lower ten 0xDE00.
    EXPECT_TRUE(written == (Bytes{0xFF, 0xFE, 0xFF, 3, 'x', 0, 0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(ReadOne(written), text);
}

TEST(ArchiveString, TruncatedFieldsRaiseEndOfFile)
{
    const Bytes whole300 = Store([](CArchive& ar) { WriteWString(ar, Letters(300)); });
    // The cuts fall before the field, inside the mark, inside each size of length, and inside the
    // text, even between the two bytes of a unit.
    const Bytes cases[] = {
        {},
        {0xFF},
        {0xFF, 0xFE},
        {0xFF, 0xFE, 0xFF},
        {0xFF, 0xFE, 0xFF, 0xFF, 0x2C},
        {0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b'},
        {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11},
        {0x05, 'a', 'b'},
        {0xFF, 0x2C, 0x01, 'a'},
        // A huge stated length over a few bytes: must fail without trying to hold the whole length.
        ByteWriter().Raw({0xFF, 0xFE, 0xFF, 0xFF}).U16(0xFFFF).U32(0xFFFFFFFE).U32(0x00410041).bytes,
        archive_test::Prefix(whole300, whole300.size() - 1),
    };
    for (const Bytes& bytes : cases)
    {
        SCOPED_TRACE(bytes.size());
        EXPECT_ARCHIVE_THROW(ReadOne(bytes), CArchiveException::endOfFile);
    }
}

TEST(ArchiveString, SixtyFourBitLengthWithUpperHalfSetIsAGenericError)
{
    // Cut to 32 bits, the first length would be 0 and the second 1. No text follows either one, so
    // a genericException rather than endOfFile shows that the length is refused before any text is
    // read.
    const Bytes wide =
        ByteWriter().Raw({0xFF, 0xFE, 0xFF, 0xFF}).U16(0xFFFF).U32(0xFFFFFFFF).U64(0x100000000ull).bytes;
    const Bytes narrow = ByteWriter().U8(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(0x8000000000000001ull).bytes;
    EXPECT_ARCHIVE_THROW(ReadOne(wide), CArchiveException::genericException);
    EXPECT_ARCHIVE_THROW(ReadOne(narrow), CArchiveException::genericException);
}

TEST(ArchiveString, ConsecutiveFieldsRoundTrip)
{
    // Lengths of 0, 4, 255, 19 and 65534 mix the one-byte, 16-bit and 32-bit forms, and with the
    // 64-byte buffer the longer texts span many refills. A field that took a byte too many or too
    // few would spoil the next.
    const std::wstring texts[] = {L"", L"Main", Letters(255), L"C:\\Samples\\kick.wav", Letters(65534)};
    const Bytes bytes = Store(
        [&](CArchive& ar)
        {
            for (const std::wstring& t : texts)
            {
                WriteWString(ar, t);
            }
        },
        64);
    Load(
        bytes,
        [&](CArchive& ar)
        {
            for (const std::wstring& t : texts)
            {
                EXPECT_EQ(ReadWString(ar), t);
            }
        },
        64);
}
