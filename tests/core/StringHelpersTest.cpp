/*
 * Pins down the text, number, encoding and path helpers, mostly through tables of inputs and
 * expected results. The common thread is that results must not depend on the process locale, that
 * bad input gives a defined value instead of an error, and that bounded buffers are never overrun.
 * One helper class switches the process to a decimal comma for a single test and restores the
 * previous locale afterwards. The wide strings are taken to hold one code point per wchar_t, which
 * the surrogate and code page cases rely on.
 */
#include "core/StringHelpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

// ----- Four-character codes and bits -----------------------------------------------------------

TEST(FourCC, PacksFirstCharacterIntoTheMostSignificantByte)
{
    // The letters are 0x6E, 0x6F, 0x74 and 0x69, placed from the top byte down. Being a
    // static_assert, this also requires MakeFourCC to work in constant expressions.
    static_assert(MakeFourCC('n', 'o', 't', 'i') == 0x6E6F7469);
    EXPECT_EQ(MakeFourCC('s', 'e', 't', 'p'), 0x73657470);
    // Bytes above 0x7F must not sign-extend into the higher bytes.
    EXPECT_EQ(static_cast<uint32_t>(MakeFourCC('\xFF', 'a', '\x80', 'b')), 0xFF618062u);
}

TEST(FourCC, TextConversionsPadWithSpacesAndStopAtZeroBytes)
{
    struct Case
    {
        std::wstring text;
        int32_t code;
    };
    const Case toCode[] = {
        {L"noti", 0x6E6F7469},
        {L"notify", 0x6E6F7469}, // only the first four count
        {L"ab", 0x61622020},
        {L"", 0x20202020},
    };
    for (const auto& c : toCode)
    {
        // The label narrows each wide character to a char, which is readable because the texts are
        // ASCII.
        EXPECT_EQ(WStringToFourCC(c.text), c.code) << std::string(c.text.begin(), c.text.end());
    }
    // The two directions are not exact inverses: this code gives "AB", but turning "AB" back into
    // a code pads with spaces and gives 0x41422020.
    EXPECT_EQ(FourCCToWString(0x41420000), L"AB");
    EXPECT_EQ(FourCCToWString(0x6E6F7469), L"noti");
    EXPECT_EQ(FourCCToWString(0), L"");
    EXPECT_EQ(FourCCToWString(0x41004243), L"A"); // ends at the first zero byte
    EXPECT_EQ(FourCCToWString(WStringToFourCC(L"setp")), L"setp");
}

TEST(Bits, SwapBytes32ReversesEachWord)
{
    uint32_t words[] = {0x11223344u, 0xA0B0C0D0u, 0u};
    // The count is in words, not bytes.
    SwapBytes32InPlace(words, 2);
    EXPECT_EQ(words[0], 0x44332211u);
    EXPECT_EQ(words[1], 0xD0C0B0A0u);
    EXPECT_EQ(words[2], 0u);
    int32_t signedWords[] = {0x01020304};
    SwapBytes32InPlace(signedWords, 1);
    EXPECT_EQ(signedWords[0], 0x04030201);
}

TEST(Bits, SetFlagBitsReportsWhetherTheWordStayedTheSame)
{
    uint32_t flags = 0x5;
    // The result is true only when the word did not change. 0x5 with 0x2 set becomes 0x7, hence
    // false; setting the same bit again gives true.
    EXPECT_FALSE(SetFlagBits(flags, 0x2, true));
    EXPECT_EQ(flags, 0x7u);
    EXPECT_TRUE(SetFlagBits(flags, 0x2, true));
    // Clearing works on the whole mask at once: 0x7 without 0x6 leaves 0x1.
    EXPECT_FALSE(SetFlagBits(flags, 0x6, false));
    EXPECT_EQ(flags, 0x1u);
    EXPECT_TRUE(SetFlagBits(flags, 0x6, false));
    int32_t signedFlags = 0;
    // The mask is the sign bit, so the signed word must end as INT32_MIN.
    EXPECT_FALSE(SetFlagBits(signedFlags, 0x80000000, true));
    EXPECT_EQ(signedFlags, INT32_MIN);
}

TEST(Bits, IsDenormalCoversTheWholeSubnormalRangeOfBothSigns)
{
    // For floats min() is the smallest positive normal value, not the most negative one. Its
    // neighbour towards zero is the largest subnormal, so the two values sit on either side of the
    // boundary.
    const float smallestNormal = std::numeric_limits<float>::min();
    const float largestDenormal = std::nextafter(smallestNormal, 0.0f);
    EXPECT_TRUE(IsDenormal(std::numeric_limits<float>::denorm_min()));
    EXPECT_TRUE(IsDenormal(-std::numeric_limits<float>::denorm_min()));
    EXPECT_TRUE(IsDenormal(largestDenormal));
    EXPECT_TRUE(IsDenormal(smallestNormal / 2.0f));
    EXPECT_FALSE(IsDenormal(0.0f));
    EXPECT_FALSE(IsDenormal(-0.0f));
    EXPECT_FALSE(IsDenormal(smallestNormal));
    EXPECT_FALSE(IsDenormal(1.0f));
    EXPECT_FALSE(IsDenormal(std::numeric_limits<float>::infinity()));
}

TEST(Time, MillisecondsAndSamplesConvertExactlyForLongTimes)
{
    struct Case
    {
        int32_t ms;
        int32_t rate;
        int64_t samples;
    };
    // The large cases spell out the exact result without overflow: INT32_MAX ms is 2147483 whole
    // seconds and 647 ms, so the samples are 2147483 * rate plus the truncated share of the rest.
    // The products need 64 bits.
    const Case cases[] = {
        {0, 44100, 0},
        {1000, 44100, 44100},
        {1, 44100, 44}, // 44.1 truncated
        {1500, 48000, 72000},
        {INT32_MAX, 192000, int64_t{2147483} * 192000 + (647 * 192000) / 1000},
        {INT32_MAX, INT32_MAX, int64_t{2147483} * INT32_MAX + (647 * int64_t{INT32_MAX}) / 1000},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(MillisecondsToSamples(c.ms, c.rate), c.samples) << c.ms << " ms at " << c.rate;
    }
    EXPECT_EQ(SamplesToMilliseconds(44100, 44100), 1000);
    EXPECT_EQ(SamplesToMilliseconds(22, 44100), 0); // 0.499 ms rounds down
    EXPECT_EQ(SamplesToMilliseconds(23, 44100), 1); // 0.52 ms rounds up
    // The added 24000 is half the rate, which turns the truncating division into rounding to the
    // nearest millisecond.
    EXPECT_EQ(SamplesToMilliseconds(int64_t{1} << 40, 48000), ((int64_t{1} << 40) * 1000 + 24000) / 48000);
    // A rate of zero gives 0 instead of a division by zero.
    EXPECT_EQ(SamplesToMilliseconds(1000, 0), 0);
}

// ----- Numbers and text -------------------------------------------------------------------------

TEST(NumberParsing, TakesTheLongestNumericPrefixAndGivesZeroWithoutOne)
{
    struct Case
    {
        std::wstring text;
        double value;
    };
    // Leading white space is skipped and parsing stops at the first character that cannot continue
    // the number. "1E-2V" reads as 0.01, "3.5.1" stops at the second point, and "0x10" yields just
    // its leading 0. In "- 1" the space after the sign means there is no number at all.
    const Case cases[] = {
        {L"1.5", 1.5},    {L"  \t-2.25xyz", -2.25},
        {L"+3", 3.0},     {L".5", 0.5},
        {L"5.", 5.0},     {L"1e3", 1000.0},
        {L"1E-2V", 0.01}, {L"2e", 2.0}, // an exponent needs digits
        {L"2e+", 2.0},    {L"3.5.1", 3.5},
        {L"", 0.0},       {L"abc", 0.0},
        {L"-", 0.0},      {L".", 0.0},
        {L"- 1", 0.0},    {L"inf", 0.0}, // only sign, digits, point, digits, exponent count
        {L"nan", 0.0},    {L"0x10", 0.0},
        {L"1,5", 1.0}, // never a decimal comma
    };
    for (const auto& c : cases)
    {
        const std::string label(c.text.begin(), c.text.end());
        EXPECT_DOUBLE_EQ(StringToDouble(c.text), c.value) << label;
        EXPECT_FLOAT_EQ(StringToFloat(c.text), static_cast<float>(c.value)) << label;
    }
}

TEST(NumberParsing, OutOfRangeValuesSaturateLikeTheCLibrary)
{
    // Too large gives infinity with the sign kept; too small gives zero.
    EXPECT_EQ(StringToDouble(L"1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(StringToDouble(L"-1e400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(StringToDouble(L"1e-400"), 0.0);
    // 1e39 fits a double but exceeds the largest float, about 3.4e38, so the float version must
    // saturate on its own range. The next value is 1e-51, far below the smallest float subnormal.
    EXPECT_EQ(StringToFloat(L"1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(StringToFloat(L"0.00001e-46"), 0.0f);
}

TEST(NumberParsing, IntegersInAnyBase)
{
    struct Case
    {
        std::wstring text;
        int base;
        int32_t value;
    };
    // Parsing stops at the first character that is no digit of the base, so "1012" in base 2 reads
    // 101 and gives 5, and "0xg" gives its leading 0. Base 0 chooses by prefix: "0x10" is
    // hexadecimal 16 and "010" is octal 8. Values beyond 32 bits are clamped to the nearest limit,
    // and an invalid base such as 1 gives 0.
    const Case cases[] = {
        {L"42", 10, 42},
        {L"  -17abc", 10, -17},
        {L"+8", 10, 8},
        {L"12.9", 10, 12},
        {L"", 10, 0},
        {L"x1", 10, 0},
        {L"-", 10, 0},
        {L"ff", 16, 255},
        {L"0x1F", 16, 31},
        {L"0xg", 16, 0},
        {L"777", 8, 511},
        {L"1012", 2, 5},
        {L"0x10", 0, 16},
        {L"010", 0, 8},
        {L"2147483647", 10, INT32_MAX},
        {L"-2147483648", 10, INT32_MIN},
        {L"99999999999999999999", 10, INT32_MAX},
        {L"-99999999999999999999", 10, INT32_MIN},
        {L"5", 1, 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(StringToInt(c.text, c.base), c.value) << std::string(c.text.begin(), c.text.end());
    }
    // Without a second argument the base is 10.
    EXPECT_EQ(StringToInt(L"123"), 123);
}

TEST(NumberFormatting, FloatTextByPrecision)
{
    struct Case
    {
        float value;
        int precision;
        std::wstring text;
    };
    // A precision of 0 or more is the number of decimals; -1 means three significant digits, with
    // an exponent when needed, so 1234.5 becomes 1.23e+03. The sign is dropped only when the
    // rounded text is zero: -0.4 without decimals gives 0, but -0.6 gives -1.
    const Case cases[] = {
        {-0.0001f, 2, L"0.00"}, // never minus zero
        {-1.5f, 1, L"-1.5"},        {-0.0f, 1, L"0.0"},
        {-0.0f, -1, L"0"},          {-1.0f, 0, L"-1"}, // -1 itself keeps its sign
        {-0.6f, 0, L"-1"},          {-0.4f, 0, L"0"},
        {0.5f, 3, L"0.500"},        {1.0f / 3.0f, -1, L"0.333"},
        {1234.5f, -1, L"1.23e+03"}, {100.0f, -1, L"100"},
        {0.0001f, -1, L"0.0001"},   {-0.0001f, -1, L"-0.0001"},
        {2.5f, -1, L"2.5"},         {12345678.0f, 2, L"12345678.00"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FloatToWString(c.value, c.precision), c.text) << c.value << " precision " << c.precision;
    }
    EXPECT_EQ(IntToWString(0), L"0");
    // INT32_MIN has no positive counterpart in 32 bits, so a conversion that simply negates the
    // value would fail here.
    EXPECT_EQ(IntToWString(INT32_MIN), L"-2147483648");
}

TEST(NumberFormatting, DoubleTextHasSixSignificantDigits)
{
    struct Case
    {
        double value;
        std::wstring text;
    };
    // The exponent form starts where six significant digits no longer reach the units, or below
    // 0.0001: 123456 stays plain and 1234567 becomes 1.23457e+06, while 0.00001 becomes 1e-05.
    const Case cases[] = {
        {0.0, L"0"},
        {1.5, L"1.5"},
        {3.14159265, L"3.14159"},
        {123456.0, L"123456"},
        {1234567.0, L"1.23457e+06"},
        {0.0001, L"0.0001"},
        {0.00001, L"1e-05"},
        {-2.0, L"-2"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(DoubleToWString(c.value), c.text) << c.value;
    }
    EXPECT_EQ(DoubleToString(1.5), "1.5");
    // Here the second argument counts significant digits, so 3 gives 3.14. Only when that form
    // would show an exponent does it become the number of decimals, as in the next line; with -1
    // the fixed form has six decimals.
    EXPECT_EQ(DoubleToString(3.14159265, 3), "3.14");
    EXPECT_EQ(DoubleToString(1234567.0, 3), "1234567.000"); // the exponent form is re-done in fixed
    EXPECT_EQ(DoubleToString(0.00001, -1), "0.000010");
}

namespace
{
// Makes narrow streams print a decimal comma. Only the decimal point is overridden, so digit
// grouping stays at the default of none.
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
// Wide streams look up their own facet type, so the narrow one alone would leave them with a
// point.
struct WideCommaDecimal : std::numpunct<wchar_t>
{
    wchar_t do_decimal_point() const override { return L','; }
};

// Puts the process into a decimal-comma locale the way a host may, and restores the old one.
class CommaLocale
{
public:
    // The C++ global locale is saved in the initialiser list, before the body changes anything.
    CommaLocale() : savedGlobal_(std::locale())
    {
        // A null name only asks for the current setting. The returned text may be overwritten by
        // the next setlocale call, so it is copied into a string at once.
        const char* current = std::setlocale(LC_ALL, nullptr);
        savedC_ = current != nullptr ? current : "C";
        // Takes the first of these locales that is installed. If there is none, the C locale stays
        // as it was and only the C++ facets below bring the comma.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        {
            if (std::setlocale(LC_ALL, name) != nullptr)
            {
                break;
            }
        }
        // The locale takes ownership of the two facets made with new and deletes them once nothing
        // refers to them, so there is no delete here.
        std::locale::global(std::locale(std::locale(std::locale(), new CommaDecimal), new WideCommaDecimal));
    }
    ~CommaLocale()
    {
        // The order matters: making a named locale global also sets the C locale, so the saved C
        // setting has to be put back last.
        std::locale::global(savedGlobal_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }

private:
    std::locale savedGlobal_;
    // An owned copy of the C locale name, not the pointer setlocale returned.
    std::string savedC_;
};
} // namespace

TEST(NumberFormatting, IgnoresADecimalCommaLocale)
{
    // Lives to the end of the test, so its destructor restores the locales even when the ASSERT
    // below returns early. It must come before the probe, since a stream takes the global locale
    // when it is constructed.
    CommaLocale comma;
    // The installed locale really uses a comma: a stream made now would print "1,5".
    std::ostringstream probe;
    probe << 1.5;
    ASSERT_EQ(probe.str(), "1,5");

    EXPECT_EQ(FloatToWString(1.5f, 2), L"1.50");
    EXPECT_EQ(FloatToWString(0.25f), L"0.25");
    EXPECT_EQ(DoubleToWString(2.75), L"2.75");
    EXPECT_EQ(DoubleToString(2.5, 2), "2.5");
    EXPECT_DOUBLE_EQ(StringToDouble(L"1.25"), 1.25);
    EXPECT_FLOAT_EQ(StringToFloat(L"-0.5"), -0.5f);
    // Even in this locale the comma ends the number, so only the 1 is read.
    EXPECT_DOUBLE_EQ(StringToDouble(L"1,25"), 1.0);
    EXPECT_EQ(IntToWString(1234567), L"1234567"); // no digit grouping either
}

TEST(NamedValues, FirstExactMatchOrTheDefault)
{
    // "int" appears twice with different values, so a search that ran on to the last match would
    // return 4 instead of 2.
    const NamedValue table[] = {{L"float", 1}, {L"int", 2}, {L"Int", 3}, {L"int", 4}};
    EXPECT_EQ(FindNamedValue(L"int", table, 4, -1), 2);
    EXPECT_EQ(FindNamedValue(L"Int", table, 4, -1), 3);
    EXPECT_EQ(FindNamedValue(L"INT", table, 4, -1), -1);
    EXPECT_EQ(FindNamedValue(L"", table, 4, -1), -1);
    EXPECT_EQ(FindNamedValue(L"int", table, 1, -7), -7); // rows past the count are not read
    // With a count of 0 the table pointer may be null.
    EXPECT_EQ(FindNamedValue(L"int", nullptr, 0, 9), 9);
}

// ----- Conversions ------------------------------------------------------------------------------

TEST(Conversions, Utf8RoundTripsEveryPlane)
{
    // The characters need one, two, three, three, four and four bytes in UTF-8, and the last is
    // the highest valid code point.
    const std::wstring text = L"A\u00E9\u20AC\u4E2D\U0001F3B9\U0010FFFF";
    const std::string utf8 = WStringToUtf8(text);
    EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x8E\xB9\xF4\x8F\xBF\xBF");
    EXPECT_EQ(Utf8ToWString(utf8), text);
    EXPECT_EQ(Utf8ToWString(utf8.c_str()), text);
    // The ANSI code page is UTF-8 here.
    EXPECT_EQ(WStringToAnsiString(text), utf8);
    EXPECT_EQ(AnsiToWString(utf8.c_str()), text);
    EXPECT_EQ(AnsiStringToWString(utf8), text);
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(WStringToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x"), "\xEF\xBF\xBDx");
}

TEST(Conversions, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        std::string bytes;
        std::wstring text;
    };
    // Each malformed sequence gives one replacement character, not one per byte: the four bytes F4
    // 90 80 80 yield a single U+FFFD. Valid characters next to it are kept.
    const Case cases[] = {
        {"a\x80z", L"a\uFFFDz"},         // stray continuation byte
        {"a\xC3", L"a\uFFFD"},           // cut short at the end
        {"\xC3(", L"\uFFFD("},           // the next byte is not swallowed
        {"\xC0\xAF", L"\uFFFD"},         // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD"},     // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD"}, // past U+10FFFF
        {"\xFF!", L"\uFFFD!"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Utf8ToWString(c.bytes), c.text);
    }
    EXPECT_EQ(Utf8ToWString(static_cast<const char*>(nullptr)), L"");
    // The string form knows its length and keeps the embedded zero; a bare literal ends at it, as
    // the next line shows.
    EXPECT_EQ(Utf8ToWString(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(Utf8ToWString("a\0b"), L"a");
}

TEST(Conversions, Cp1252UsesTheWindowsTable)
{
    struct Case
    {
        unsigned char byte;
        wchar_t character;
    };
    // Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in the table and map to the control
    // character of the same value. That makes the reverse conversion possible for them too. From
    // 0xA0 up, byte and code point are equal.
    const Case cases[] = {
        {0x41, L'A'},      {0x80, L'\u20AC'}, {0x81, L'\u0081'}, {0x8A, L'\u0160'}, {0x8D, L'\u008D'},
        {0x8F, L'\u008F'}, {0x90, L'\u0090'}, {0x92, L'\u2019'}, {0x99, L'\u2122'}, {0x9D, L'\u009D'},
        {0x9F, L'\u0178'}, {0xA0, L'\u00A0'}, {0xE9, L'\u00E9'}, {0xFF, L'\u00FF'},
    };
    for (const auto& c : cases)
    {
        const char bytes[2] = {static_cast<char>(c.byte), 0};
        EXPECT_EQ(Cp1252ToWString(bytes), std::wstring(1, c.character)) << int(c.byte);
        EXPECT_EQ(WStringToCp1252(std::wstring(1, c.character)), std::string(1, static_cast<char>(c.byte)))
            << int(c.byte);
    }
    // Every byte survives the round trip, the undefined ones included.
    std::string all;
    // Zero is left out, as it would end a C string.
    for (int b = 1; b < 256; ++b)
    {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(WStringToCp1252(Cp1252ToWString(all)), all);
    // Characters the code page lacks become '?'.
    EXPECT_EQ(WStringToCp1252(L"x\u4E2D\U0001F3B9\u0100y"), "x???y");
}

TEST(Conversions, Utf16RoundTripsSurrogatePairsAndKeepsLoneSurrogates)
{
    // U+1F3B9 less 0x10000 is 0xF3B9; its upper ten bits are 0x3C and its lower ten 0x3B9, giving
    // D83C DFB9. U+FFFF is the last code point with a single unit and U+10000 the first that needs
    // a pair.
    const std::wstring text = L"a\U0001F3B9\uFFFF\U00010000\U0010FFFF";
    const std::u16string units = WStringToUtf16(text);
    EXPECT_EQ(units, u"a\xD83C\xDFB9\xFFFF\xD800\xDC00\xDBFF\xDFFF");
    EXPECT_EQ(Utf16ToWString(units), text);

    // Lone surrogates: a high one at the end, a low one alone, a high one followed by a non-surrogate.
    const char16_t lone[] = {0xD800, u'x', 0xDC01, 0xDBFF};
    // Each unpaired unit becomes one wide character of the same value, so converting back restores
    // the input. The UTF-8 conversion differs: it replaces a lone surrogate.
    const std::wstring wide = Utf16ToWString(lone, 4);
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(static_cast<uint32_t>(wide[0]), 0xD800u);
    EXPECT_EQ(static_cast<uint32_t>(wide[2]), 0xDC01u);
    EXPECT_EQ(static_cast<uint32_t>(wide[3]), 0xDBFFu);
    EXPECT_EQ(WStringToUtf16(wide), std::u16string(lone, 4));
    // A count shorter than the pair leaves its first half alone.
    const char16_t pair[] = {0xD83C, 0xDFB9};
    EXPECT_EQ(Utf16ToWString(pair, 1), std::wstring(1, static_cast<wchar_t>(0xD83C)));
    // A null source gives an empty string whatever the count.
    EXPECT_EQ(Utf16ToWString(nullptr, 3), L"");
}

TEST(Conversions, NarrowBuffersTruncateAndAlwaysTerminate)
{
    struct Case
    {
        std::wstring text;
        int n;
        std::string expected;
    };
    // The size includes the terminator, so 4 leaves three bytes of text. Two accented letters need
    // four bytes and only the first is written; the five bytes of the last text need a size of 6.
    const Case cases[] = {
        {L"abc", 4, "abc"},  // exactly fits with its terminator
        {L"abcd", 4, "abc"}, // one too long
        {L"", 4, ""},
        {L"abc", 1, ""},
        {L"\u00E9\u00E9", 4, "\xC3\xA9"}, // never cut inside a UTF-8 sequence
        {L"a\U0001F3B9", 4, "a"},
        {L"a\U0001F3B9", 6, "a\xF0\x9F\x8E\xB9"},
    };
    for (const auto& c : cases)
    {
        // The extra elements hold a marker, and the one right after the stated size must survive
        // the call.
        std::vector<char> buffer(static_cast<size_t>(c.n) + 4, '#');
        const int written = WStringToAnsiBuffer(c.text, buffer.data(), c.n);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        // The return value counts the bytes written without the terminator.
        EXPECT_EQ(written, static_cast<int>(c.expected.size()));
        EXPECT_EQ(buffer[static_cast<size_t>(c.n)], '#') << "wrote past the buffer";
    }

    char cp[4] = {'#', '#', '#', '#'};
    // The euro sign is a single byte in this code page, so three characters and the terminator
    // fill the buffer exactly.
    EXPECT_EQ(WStringToCp1252Buffer(L"\u20ACabc", cp, 4), 3);
    // The literal is split because a hex escape takes in every hex digit that follows, and "a" and
    // "b" would become part of it.
    EXPECT_EQ(std::string(cp), "\x80"
                               "ab");
    char untouched = '#';
    // With size 0 there is no room even for a terminator, so nothing is written.
    EXPECT_EQ(WStringToAnsiBuffer(L"abc", &untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(Conversions, WideBufferCopiesAtMostNMinusOneCharacters)
{
    wchar_t buffer[6];
    // The marker fill shows which elements the call leaves alone.
    std::wmemset(buffer, L'#', 6);
    WStringToWCharBuffer(L"0123456789", buffer, 4);
    EXPECT_EQ(std::wstring(buffer), L"012");
    EXPECT_EQ(buffer[4], L'#');

    std::wmemset(buffer, L'#', 6);
    WStringToWCharBuffer(L"", buffer, 4);
    EXPECT_EQ(buffer[0], L'\0');
    // Only the terminator is written; the rest of the buffer is not filled with zeros as wcsncpy
    // would do.
    EXPECT_EQ(buffer[1], L'#');

    std::wmemset(buffer, L'#', 6);
    WStringToWCharBuffer(L"abc", buffer, 0);
    EXPECT_EQ(buffer[0], L'#');
}

TEST(Conversions, CStringFormsStopAtTheFirstNul)
{
    // The explicit length keeps the embedded zero; without it the string would already end at
    // "ab".
    const std::wstring withNul(L"ab\0cd", 5);
    EXPECT_EQ(CStringToWString(withNul), L"ab");
    EXPECT_EQ(WStringToCString(withNul), L"ab");
    EXPECT_EQ(CStringToWString(L"plain"), L"plain");
}

// ----- Paths ------------------------------------------------------------------------------------

TEST(Paths, ExtensionsStopAtSeparatorsAndNeverLookAtTheFirstCharacter)
{
    struct Case
    {
        std::wstring name;
        std::wstring extension;
        std::wstring stripped;
    };
    // Only a dot after the last separator counts, and both slash kinds are separators. A dot in
    // first place starts a name, so ".wav" has no extension. In "a." the extension is empty, yet
    // stripping still removes the dot.
    const Case cases[] = {
        {L"Song.WAV", L"wav", L"Song"},
        {L"C:\\a.b\\file", L"", L"C:\\a.b\\file"},
        {L"/home/a.b/file", L"", L"/home/a.b/file"},
        {L"dir.x\\name", L"", L"dir.x\\name"},
        {L"name.tar.gz", L"gz", L"name.tar"},
        {L".wav", L"", L".wav"},
        {L"", L"", L""},
        {L"a.", L"", L"a"},
        {L"C:\\dir\\Take.MiD", L"mid", L"C:\\dir\\Take"},
        {L"dir/sub\\x.Sf2", L"sf2", L"dir/sub\\x"},
    };
    for (const auto& c : cases)
    {
        const std::string label(c.name.begin(), c.name.end());
        EXPECT_EQ(GetExtensionLower(c.name), c.extension) << label;
        EXPECT_EQ(StripExtension(c.name), c.stripped) << label;
    }
}

TEST(Paths, StripPathAndSplitPath)
{
    struct Case
    {
        std::wstring path;
        std::wstring folder;
        std::wstring title;
        std::wstring extension;
    };
    // The folder keeps its trailing separator and the extension comes without its dot and in lower
    // case, so joining the parts does not bring back the spelling "Song.WAV".
    const Case cases[] = {
        {L"C:\\music\\Song.WAV", L"C:\\music\\", L"Song", L"wav"},
        {L"Song.wav", L"", L"Song", L"wav"},
        {L"C:\\a.b\\file", L"C:\\a.b\\", L"file", L""},
        {L"/usr/share/kv/bank.fxb", L"/usr/share/kv/", L"bank", L"fxb"},
        {L"C:\\dir\\", L"C:\\dir\\", L"", L""},
        {L"", L"", L"", L""},
    };
    for (const auto& c : cases)
    {
        // The outputs start with text in them so that a part missing from the path must be seen to
        // be cleared.
        std::wstring folder = L"x";
        std::wstring title = L"x";
        std::wstring extension = L"x";
        SplitPath(c.path, folder, title, extension);
        const std::string label(c.path.begin(), c.path.end());
        EXPECT_EQ(folder, c.folder) << label;
        EXPECT_EQ(title, c.title) << label;
        EXPECT_EQ(extension, c.extension) << label;
    }
    EXPECT_EQ(StripPath(L"C:\\a\\b.txt"), L"b.txt");
    EXPECT_EQ(StripPath(L"/a/b.txt"), L"b.txt");
    EXPECT_EQ(StripPath(L"b.txt"), L"b.txt");
    EXPECT_EQ(StripPath(L"C:\\a\\"), L"");
}

TEST(Paths, CombinePathAndFileJoinsWithOneSeparator)
{
    struct Case
    {
        std::wstring folder;
        std::wstring file;
        std::wstring joined;
    };
    // A separator at the end of the folder and one at the start of the file merge into one. If one
    // has to be added, a folder written with forward slashes gets "/", and one with no separator
    // at all, such as "skins", gets a backslash. An empty folder drops the file's leading
    // separator, while an empty file still leaves the folder with one at its end.
    const Case cases[] = {
        {L"C:\\a", L"\\b.txt", L"C:\\a\\b.txt"},   {L"", L"b", L"b"},
        {L"C:\\a\\", L"b", L"C:\\a\\b"},           {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:\\a\\", L"\\b", L"C:\\a\\b"},         {L"", L"\\b", L"b"},
        {L"/home/u", L"b.wav", L"/home/u/b.wav"},  {L"/home/u/", L"/b.wav", L"/home/u/b.wav"},
        {L"skins", L"default", L"skins\\default"}, {L"C:\\a", L"", L"C:\\a\\"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CombinePathAndFile(c.folder, c.file), c.joined)
            << std::string(c.folder.begin(), c.folder.end()) << " + "
            << std::string(c.file.begin(), c.file.end());
    }
}

// ----- Trimming, case and replacing -------------------------------------------------------------

TEST(Text, LeftRightAndTrimming)
{
    EXPECT_EQ(Left(L"abcdef", 2), L"ab");
    // A count beyond the length returns the whole text.
    EXPECT_EQ(Left(L"ab", 5), L"ab");
    EXPECT_EQ(Right(L"abcdef", 2), L"ef");
    EXPECT_EQ(Right(L"ab", 5), L"ab");
    EXPECT_EQ(Right(L"ab", 0), L"");

    const std::wstring padded = L" \t\n\v\f\rmid dle \t\n\v\f\r";
    EXPECT_EQ(TrimLeft(padded), L"mid dle \t\n\v\f\r");
    EXPECT_EQ(TrimRight(padded), L" \t\n\v\f\rmid dle");
    EXPECT_EQ(Trim(padded), L"mid dle");
    EXPECT_EQ(Trim(L" \t\r\n "), L"");
    EXPECT_EQ(Trim(L"\u00A0x\u00A0"), L"\u00A0x\u00A0"); // only the six ASCII white-space characters
}

TEST(Text, CaseChangesDoNotDependOnTheProcessLocale)
{
    // U+0100 has its lower-case partner one above an even code, U+0139 one above an odd code, so a
    // single even-odd rule cannot cover both. The Cyrillic letters likewise need two distances:
    // 0x20 for U+0410 and 0x50 for U+0401.
    EXPECT_EQ(ToLower(L"AbC-\u00C9\u00DF\u0100\u0139\u0178\u0391\u0410\u0401"),
              L"abc-\u00E9\u00DF\u0101\u013A\u00FF\u03B1\u0430\u0451");
    // Some partners lie far apart: U+00FF goes to U+0178, and final sigma shares its capital with
    // the ordinary one. The division sign must stay.
    EXPECT_EQ(ToUpper(L"aBc-\u00E9\u00FF\u0101\u013A\u03C2\u0430\u0451\u00F7"),
              L"ABC-\u00C9\u0178\u0100\u0139\u03A3\u0410\u0401\u00F7");
    // The multiplication sign sits among the Latin capitals, 0x20 below the division sign, so
    // shifting the whole range would turn one into the other.
    EXPECT_EQ(ToLower(L"\u00D7\u0130"), L"\u00D7\u0130"); // no case pair: unchanged
    // A letter after a space is raised, all others are lowered, and repeated spaces stay.
    EXPECT_EQ(ToTitleCase(L"hELLO wORLD  x"), L"Hello World  X");
}

TEST(Text, ReplaceAllNeverRescansInsertedText)
{
    struct Case
    {
        std::wstring text, find, replacement, result;
    };
    // The search resumes after the inserted text, so "aa" with a replaced by aa ends at four
    // letters. Matches are taken from the left without overlap: "aaa" gives "ba", not "ab".
    const Case cases[] = {
        {L"aa", L"a", L"aa", L"aaaa"}, {L"abcabc", L"bc", L"", L"aa"}, {L"aaa", L"aa", L"b", L"ba"},
        {L"xyz", L"q", L"r", L"xyz"},  {L"", L"a", L"b", L""},         {L"a.b.c", L".", L"\\", L"a\\b\\c"},
        {L"abc", L"", L"x", L"abc"}, // an empty search changes nothing
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.result);
    }
}

TEST(Text, SmallRewritingHelpers)
{
    EXPECT_EQ(RemoveSpaces(L" a b  c "), L"abc");
    EXPECT_EQ(UnderscoresToSpaces(L"a_b__c"), L"a b  c");
    EXPECT_EQ(RemoveQuotesAndBackslashes(L"\"C:\\dir\\x\""), L"C:dirx");
    // The outer spaces are trimmed first, then spaces and the hyphen become underscores while
    // brackets and the exclamation mark vanish. The " - " therefore leaves three underscores in a
    // row, which are not merged.
    EXPECT_EQ(MakeIdentifier(L"  Gain (dB) - Left!  "), L"Gain_dB___Left");
    // Quotes of all three kinds are kept, unlike other punctuation.
    EXPECT_EQ(MakeIdentifier(L"it's \"q\" `t` a_b"), L"it's_\"q\"_`t`_a_b");
    // Letters outside ASCII stay, but the slash is removed.
    EXPECT_EQ(MakeIdentifier(L"\u00E9t\u00E9/2"), L"\u00E9t\u00E92");
}

TEST(Text, EventTypeNames)
{
    // Any code without a name, including 21 in the gap between known ones and negative values,
    // gives the same fallback text, which must match letter for letter.
    const std::pair<int, std::wstring> cases[] = {
        {1, L"UET_SUSPEND"},
        {4, L"UET_IO_FUNC"},
        {5, L"UET_UI_NOTIFY"},
        {6, L"UET_PROG_CHANGE"},
        {23, L"UET_DEACTIVATE_VOICE"},
        {100, L"UET_EVENT_SETPIN"},
        {101, L"UET_EVENT_STREAMING_START"},
        {102, L"UET_EVENT_STREAMING_STOP"},
        {103, L"UET_EVENT_MIDI"},
        {0, L"UnKnowen"},
        {21, L"UnKnowen"},
        {-1, L"UnKnowen"},
    };
    for (const auto& [code, name] : cases)
    {
        EXPECT_EQ(EventTypeName(code), name) << code;
    }
}
