/*
 * Checks the conversions of parameter values between text, typed values and byte images, and the
 * tables that map fields, names and C++ types to datatype codes. Where a function has a wide and a
 * narrow form, both often run over one table of literal results. Outputs there start with a value
 * the row does not expect, which exposes a conversion that returns without writing. The last two
 * tests compare in-place and reused-buffer images with the plain heap copies.
 */
#include "core/TypedValue.h"

#include "core/MpBlob.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Cuts each character to a char, so only ASCII survives unchanged. Building from iterators keeps
// an embedded NUL, which the integer cases need.
std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

RawBytes Bytes(std::initializer_list<int> values)
{
    RawBytes out;
    for (int v : values)
    {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}
} // namespace

TEST(TypedValue, WideTextToIntReadsADecimalPrefix)
{
    struct Case
    {
        std::wstring text;
        int32_t value;
    };
    // White space and one sign may come first, digits are read up to the first other character,
    // and results outside int32 are clamped. In "- 5" the space after the sign ends the number
    // before any digit, giving 0. The last text has an explicit length of 3 to keep the NUL inside
    // it; its literal is split because \0 directly followed by 2 would be one octal escape.
    const Case cases[] = {
        {L"12abc", 12},
        {L" -7", -7},
        {L"", 0},
        {L"+5", 5},
        {L"\t\n\v\f\r 8", 8},
        {L"abc", 0},
        {L"- 5", 0},
        {L"3.9", 3},
        {L"0x1F", 0}, // base 10 only
        {L"2147483647", INT32_MAX},
        {L"2147483648", INT32_MAX},
        {L"-2147483648", INT32_MIN},
        {L"-99999999999999999999", INT32_MIN},
        {L"000000000000000000042", 42},
        {std::wstring(L"1\0"
                      L"2",
                      3),
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.text));
        int32_t wide = 99;
        WideTextToInt(c.text, wide);
        EXPECT_EQ(wide, c.value);
        int32_t narrow = 99;
        NarrowTextToInt(Narrow(c.text), narrow);
        EXPECT_EQ(narrow, c.value);
    }
}

TEST(TypedValue, ShortKeepsTheLowSixteenBits)
{
    struct Case
    {
        std::wstring text;
        int16_t value;
    };
    // The number is cut to 16 bits, not clamped: 70000 - 65536 = 4464, while 32768 is the bit
    // pattern 0x8000, which is -32768 as a signed short.
    const Case cases[] = {{L"70000", 4464}, {L"-1", -1}, {L"32768", -32768}, {L"65535", -1}, {L"x", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.text));
        int16_t wide = 99;
        WideTextToShort(c.text, wide);
        EXPECT_EQ(wide, c.value);
        int16_t narrow = 99;
        NarrowTextToShort(Narrow(c.text), narrow);
        EXPECT_EQ(narrow, c.value);
    }
}

TEST(TypedValue, BoolIsTrueForANonZeroNumber)
{
    struct Case
    {
        std::wstring text;
        bool value;
    };
    // The text is read as a number first, so the word "true" has no digits and gives false, and "
    // 0x1" stops at the x with 0.
    const Case cases[] = {{L"true", false}, {L"2", true},  {L"1", true},    {L"-3", true},
                          {L"", false},     {L"0", false}, {L" 0x1", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.text));
        bool wide = !c.value;
        WideTextToBool(c.text, wide);
        EXPECT_EQ(wide, c.value);
        bool narrow = !c.value;
        NarrowTextToBool(Narrow(c.text), narrow);
        EXPECT_EQ(narrow, c.value);
    }
}

TEST(TypedValue, FloatingTextReadsTheLongestNumberPrefix)
{
    struct Case
    {
        std::wstring text;
        double value;
    };
    // Digits may be missing on one side of the point, as in "-.5" and "+2.". In "1e" the exponent
    // has no digits, so it is left out and the 1 still counts.
    const Case cases[] = {
        {L" 1.5e3xyz", 1500.0}, {L"-.5", -0.5}, {L"", 0.0}, {L"abc", 0.0}, {L"+2.", 2.0}, {L"1e", 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.text));
        double d = 99;
        WideTextToDouble(c.text, d);
        EXPECT_DOUBLE_EQ(d, c.value);
        d = 99;
        NarrowTextToDouble(Narrow(c.text), d);
        EXPECT_DOUBLE_EQ(d, c.value);
        float f = 99;
        WideTextToFloat(c.text, f);
        EXPECT_FLOAT_EQ(f, static_cast<float>(c.value));
        f = 99;
        NarrowTextToFloat(Narrow(c.text), f);
        EXPECT_FLOAT_EQ(f, static_cast<float>(c.value));
    }
}

TEST(TypedValue, TextToWStringStopsAtTheFirstNul)
{
    std::wstring value;
    // The length of 5 puts the NUL and "cd" into the string; without it the literal itself would
    // end at "ab" and prove nothing.
    WideTextToWString(std::wstring(L"ab\0cd", 5), value);
    EXPECT_EQ(value, L"ab");

    // Narrow text is UTF-8.
    NarrowTextToWString("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", value);
    // The earlier "ab" must be replaced, not extended. C3 A9 decodes to U+00E9 and E2 82 AC to
    // U+20AC.
    EXPECT_EQ(value, L"caf\u00E9 \u20AC \U0001F600");
}

TEST(TypedValue, BlobHasNoTextForm)
{
    const uint8_t bytes[] = {1, 2, 3};
    MpBlob blob(3, bytes);
    // The wide form leaves the blob as it was, but the narrow form empties it; the two are not
    // interchangeable.
    WideTextToBlob(L"anything", blob);
    EXPECT_EQ(blob.GetSize(), 3);
    NarrowTextToBlob("anything", blob);
    EXPECT_EQ(blob.GetSize(), 0);
    EXPECT_EQ(blob.GetData(), nullptr);
    EXPECT_EQ(BlobToText(MpBlob(3, bytes)), L"<Blob>");
}

// Text -> value -> text through the overloads the typed templates use.
template<typename T>
std::wstring RoundTrip(const std::wstring& text)
{
    T value{};
    WideTextToValue(text, value);
    return ValueToWString(value);
}

TEST(TypedValue, TextRoundTripForEveryValueType)
{
    EXPECT_EQ(RoundTrip<int32_t>(L"42"), L"42");
    EXPECT_EQ(RoundTrip<int32_t>(L"-2147483648"), L"-2147483648");
    EXPECT_EQ(RoundTrip<int16_t>(L"-12"), L"-12");
    EXPECT_EQ(RoundTrip<bool>(L"1"), L"1");
    EXPECT_EQ(RoundTrip<bool>(L"0"), L"0");
    EXPECT_EQ(RoundTrip<bool>(L"7"), L"1");
    EXPECT_EQ(RoundTrip<float>(L"0.25"), L"0.25");
    EXPECT_EQ(RoundTrip<float>(L"-440"), L"-440");
    EXPECT_EQ(RoundTrip<double>(L"3.14159"), L"3.14159");
    EXPECT_EQ(RoundTrip<double>(L"1e+20"), L"1e+20");
    EXPECT_EQ(RoundTrip<std::wstring>(L"a b \U0001F600"), L"a b \U0001F600");
    EXPECT_EQ(RoundTrip<MpBlob>(L"whatever"), L"<Blob>");

    // The narrow family fills the same types.
    float f = 0;
    NarrowTextToValue("0.5", f);
    EXPECT_EQ(f, 0.5f);
    std::wstring s;
    NarrowTextToValue("x", s);
    EXPECT_EQ(s, L"x");
}

TEST(TypedValue, ByteImagesOfFixedSizeValues)
{
    // The lowest byte comes first, so 0x01020304 starts with 04, and 1.0f, whose bits are
    // 0x3F800000, ends with 80 3F.
    EXPECT_EQ(ValueToRaw(int32_t{0x01020304}), Bytes({0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(ValueToRaw(int32_t{-2}), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ValueToRaw(int16_t{0x0102}), Bytes({0x02, 0x01}));
    EXPECT_EQ(ValueToRaw(1.0f), Bytes({0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(ValueToRaw(1.0), Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(ValueToRaw(true), Bytes({1}));
    EXPECT_EQ(ValueToRaw(false), Bytes({0}));

    EXPECT_EQ(ValueRawSize(int32_t{1}), 4);
    EXPECT_EQ(ValueRawSize(1.0f), 4);
    EXPECT_EQ(ValueRawSize(1.0), 8);
    EXPECT_EQ(ValueRawSize(true), 1);
}

TEST(TypedValue, FixedSizeValuesReadBackFromTheirImages)
{
    int32_t i = 0;
    EXPECT_TRUE(RawToValue(Bytes({0x04, 0x03, 0x02, 0x01}).data(), 4, i));
    EXPECT_EQ(i, 0x01020304);
    float f = 0;
    EXPECT_TRUE(RawToValue(Bytes({0x00, 0x00, 0x80, 0xBF}).data(), 4, f));
    EXPECT_EQ(f, -1.0f);
    double d = 0;
    EXPECT_TRUE(RawToValue(ValueToRaw(0.125).data(), 8, d));
    EXPECT_EQ(d, 0.125);
    bool b = false;
    EXPECT_TRUE(RawToValue(Bytes({0x02}).data(), 1, b));
    EXPECT_TRUE(b);
    int16_t s = 0;
    EXPECT_TRUE(RawToValue(Bytes({0xFF, 0xFF}).data(), 2, s));
    EXPECT_EQ(s, -1);

    // Images from a message start at any alignment.
    const RawBytes shifted = Bytes({0xAA, 0x04, 0x03, 0x02, 0x01});
    EXPECT_TRUE(RawToValue(shifted.data() + 1, 4, i));
    EXPECT_EQ(i, 0x01020304);
}

TEST(TypedValue, ShortImageLeavesAFixedSizeValueUnchanged)
{
    // Three bytes are one short of an int32_t. The read must report failure and keep the old value
    // rather than fill part of it.
    const RawBytes three = Bytes({1, 2, 3});
    int32_t i = 7;
    EXPECT_FALSE(RawToValue(three.data(), 3, i));
    EXPECT_EQ(i, 7);
    double d = 7;
    EXPECT_FALSE(RawToValue(three.data(), 3, d));
    EXPECT_EQ(d, 7);
    bool b = true;
    EXPECT_FALSE(RawToValue(three.data(), 0, b));
    EXPECT_FALSE(RawToValue(nullptr, 4, i));
    EXPECT_EQ(i, 7);
}

TEST(TypedValue, TextImageIsUtf16WithoutTerminator)
{
    const std::wstring text = L"A\u00E9\U0001F600";
    // U+1F600 does not fit in 16 bits and becomes the pair D83D DE00, stored as 3D D8 00 DE. The
    // whole image is 2 + 2 + 4 = 8 bytes.
    const RawBytes expected = Bytes({0x41, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE});
    EXPECT_EQ(WStringRawSize(text), 8);
    EXPECT_EQ(WStringRawCopy(text), expected);
    EXPECT_EQ(ValueToRaw(text), expected);
    EXPECT_EQ(ValueRawSize(text), 8);
    EXPECT_EQ(WStringRawData(text), u"A\u00E9\U0001F600");

    RawBytes bytes;
    int32_t size = -1;
    WStringToRaw(text, bytes, size);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(size, 8);

    // The buffer still holds the eight bytes of the previous text, so an empty text has to clear
    // it.
    WStringToRaw(L"", bytes, size);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(size, 0);

    const wchar_t* chars = L"A\U0001F600";
    // This form takes the address of the character pointer, the Direct form the pointer itself.
    // Both count 2 bytes for A and 4 for the pair.
    EXPECT_EQ(WCharsRawSize(&chars), 6);
    EXPECT_EQ(WCharsRawSizeDirect(chars), 6);
    EXPECT_EQ(WCharsRawCopy(chars), Bytes({0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(WCharsRawSizeDirect(nullptr), 0);
    EXPECT_EQ(WCharsRawSize(nullptr), 0);
    EXPECT_TRUE(WCharsRawCopy(nullptr).empty());
}

TEST(TypedValue, RawToWStringTakesWholeCodeUnits)
{
    const RawBytes bytes = Bytes({0x41, 0x00, 0x42, 0x00, 0x43, 0x00});
    struct Case
    {
        int32_t count;
        std::wstring text;
    };
    // Counts are in bytes: 5 holds two whole units and a left-over byte, which is dropped. Zero
    // and negative counts give empty text.
    const Case cases[] = {{6, L"ABC"}, {5, L"AB"}, {1, L""}, {0, L""}, {-2, L""}, {INT32_MIN, L""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(RawToWString(bytes.data(), c.count), c.text);
        // The unchecked form must not read past the bytes for a negative count either.
        EXPECT_EQ(RawToWStringUnchecked(bytes.data(), c.count), c.text);
    }
    EXPECT_EQ(RawToWString(nullptr, 4), L"");

    // Surrogate pairs join; the round trip keeps every character.
    const std::wstring text = L"x\U0001F600y";
    const RawBytes image = WStringRawCopy(text);
    EXPECT_EQ(RawToWString(image.data(), static_cast<int32_t>(image.size())), text);
    std::wstring back;
    EXPECT_TRUE(RawToValue(image.data(), static_cast<int32_t>(image.size()), back));
    EXPECT_EQ(back, text);
}

TEST(TypedValue, BlobImageIsItsBytes)
{
    const uint8_t data[] = {9, 8, 7, 6, 5};
    const MpBlob blob(5, data);
    EXPECT_EQ(BlobRawSize(blob), 5);
    EXPECT_EQ(std::memcmp(BlobRawData(blob), data, 5), 0);
    EXPECT_EQ(BlobRawCopy(blob), Bytes({9, 8, 7, 6, 5}));
    EXPECT_EQ(ValueToRaw(blob), Bytes({9, 8, 7, 6, 5}));
    EXPECT_EQ(ValueRawSize(blob), 5);

    RawBytes bytes;
    int32_t size = -1;
    BlobToRaw(blob, bytes, size);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(bytes, Bytes({9, 8, 7, 6, 5}));

    const MpBlob copy = RawToBlob(data, 5);
    EXPECT_TRUE(copy == blob);
    // Equal content at another address shows that the blob holds its own copy, so the source bytes
    // need not outlive it.
    EXPECT_NE(copy.GetData(), static_cast<const uint8_t*>(data));

    MpBlob read;
    // A blob has no fixed size, so it takes just the three bytes offered instead of failing as the
    // number types do on a short image.
    EXPECT_TRUE(RawToValue(data, 3, read));
    EXPECT_EQ(read.GetSize(), 3);

    const MpBlob empty;
    EXPECT_EQ(BlobRawSize(empty), 0);
    EXPECT_TRUE(BlobRawCopy(empty).empty());
    EXPECT_EQ(RawToBlob(data, 0).GetSize(), 0);
    EXPECT_EQ(RawToBlob(data, -4).GetSize(), 0);
    EXPECT_EQ(RawToBlob(nullptr, 4).GetSize(), 0);
}

TEST(TypedValue, ParameterFieldTypesAndSizes)
{
    struct Case
    {
        int32_t field;
        int32_t datatype;
        int32_t size;
    };
    // Rows are field, datatype, size, with the codes named in the next test: 1 string, 4 bool, 6
    // float, 8 int. String fields have size -1 except field 8, which has 0. Fields without a
    // datatype give -1 twice, as do 18 and -1, just outside the table.
    const Case cases[] = {
        {0, -1, -1}, {1, 1, -1}, {2, 1, -1}, {3, 1, -1}, {4, 8, 4},    {5, -1, -1},  {6, -1, -1},
        {7, 1, -1},  {8, 1, 0},  {9, 4, 1},  {10, 4, 1}, {11, 8, 4},   {12, 1, -1},  {13, -1, -1},
        {14, 4, 1},  {15, 6, 4}, {16, 4, 1}, {17, 8, 4}, {18, -1, -1}, {-1, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(ParameterFieldDatatype(c.field), c.datatype);
        EXPECT_EQ(ParameterFieldSize(c.field), c.size);
    }
}

TEST(Datatype, ModuleDescriptionWords)
{
    struct Case
    {
        std::wstring name;
        int32_t code;
    };
    const Case cases[] = {{L"enum", 0},  {L"string", 1}, {L"midi", 2}, {L"bool", 4},
                          {L"float", 6}, {L"int", 8},    {L"blob", 10}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(DatatypeFromName(c.name), c.code);
        EXPECT_EQ(DatatypeName(c.code), c.name);
    }
    EXPECT_EQ(DatatypeFromName(L"double"), -1);
    EXPECT_EQ(DatatypeFromName(L"Float", 6), 6); // case-sensitive: the default
    EXPECT_EQ(DatatypeFromName(L""), -1);
    // A code need not have a word: double gets code 3 in the next test, but its name is empty
    // here.
    EXPECT_EQ(DatatypeName(DT_DOUBLE), L"");
    EXPECT_EQ(DatatypeName(DT_AUDIO), L"");
    EXPECT_EQ(DatatypeName(7), L"");
}

TEST(Datatype, CodesOfValueTypesAndUnassignedCodes)
{
    EXPECT_EQ(DatatypeOf<int32_t>::value, 8);
    // A short stands for an enum choice: int16_t has code 0, the one named "enum" above, while
    // int32_t has the int code 8.
    EXPECT_EQ(DatatypeOf<int16_t>::value, 0);
    EXPECT_EQ(DatatypeOf<float>::value, 6);
    EXPECT_EQ(DatatypeOf<double>::value, 3);
    EXPECT_EQ(DatatypeOf<bool>::value, 4);
    EXPECT_EQ(DatatypeOf<std::wstring>::value, 1);
    EXPECT_EQ(DatatypeOf<MpBlob>::value, 10);
    // Runs one past each end of the assigned codes; inside them 7 and 9 are the gaps.
    for (int32_t code = -1; code <= 11; ++code)
    {
        const bool known = code == 0 || code == 1 || code == 2 || code == 3 || code == 4 || code == 5 ||
                           code == 6 || code == 8 || code == 10;
        EXPECT_EQ(IsKnownDatatype(code), known) << code;
    }
}

// The in-place images the audio thread uses are the same bytes as the heap copies.
TEST(TypedValue, InPlaceImagesEqualTheHeapImages)
{
    const auto same = [](const FixedRawBytes& fixed, const RawBytes& heap)
    {
        return fixed.size == static_cast<int32_t>(heap.size()) &&
               std::memcmp(fixed.data(), heap.data(), heap.size()) == 0;
    };
    for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX, 0x12345678})
    {
        EXPECT_TRUE(same(ValueToFixedRaw(v), ValueToRaw(v))) << v;
    }
    for (int16_t v : {int16_t(0), int16_t(-2), int16_t(0x7FFF)})
    {
        EXPECT_TRUE(same(ValueToFixedRaw(v), ValueToRaw(v))) << v;
    }
    for (bool v : {false, true})
    {
        EXPECT_TRUE(same(ValueToFixedRaw(v), ValueToRaw(v))) << v;
    }
    // 0.0f and -0.0f are equal as numbers but differ in the sign bit, so the images are compared
    // as bytes.
    for (float v : {0.0f, -0.0f, 1.5f, -3.25e-20f})
    {
        EXPECT_TRUE(same(ValueToFixedRaw(v), ValueToRaw(v))) << v;
    }
    for (double v : {0.0, 1.0 / 3.0, -1e300})
    {
        EXPECT_TRUE(same(ValueToFixedRaw(v), ValueToRaw(v))) << v;
    }
}

// A kept buffer takes each text's image without growing for a shorter one; the announced size
// always matches the bytes, also for values that are no character.
TEST(TypedValue, TextImageIntoAKeptBufferReusesItAndMatchesItsSize)
{
    RawBytes buffer;
    // The longest text here has 16 characters, or 32 bytes, so 64 reserved bytes hold each image
    // and the vector has no need to reallocate.
    buffer.reserve(64);
    const uint8_t* storage = buffer.data();
    // 0x110000 is one past the last Unicode code point; whatever units are written for it, the
    // size function and the writer must agree.
    const std::wstring texts[] = {L"",
                                  L"Saw",
                                  std::wstring(L"a\U0001F600b"),
                                  std::wstring(1, static_cast<wchar_t>(0x110000)),
                                  std::wstring(1, static_cast<wchar_t>(-1)),
                                  L"Cutoff frequency"};
    for (const std::wstring& text : texts)
    {
        int32_t size = -1;
        WStringToRaw(text, buffer, size);
        EXPECT_EQ(buffer, WStringRawCopy(text));
        EXPECT_EQ(size, WStringRawSize(text));
        EXPECT_EQ(size, static_cast<int32_t>(buffer.size()));
        EXPECT_EQ(buffer.data(), storage);
    }
}
