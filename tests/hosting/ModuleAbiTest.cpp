/*
 * Checks the binary contract between the host and module libraries: the bytes of interface ids,
 * the order of operations in the host tables, and the limits on text passed through buffers. Two
 * stub hosts answer with slot numbers, and CallSlot fetches an entry straight from an object's
 * table, so a shifted table gives a wrong number. The text tests fill their buffers with a marker
 * first, which makes a write beyond the given size visible.
 */
#include "mpsdk/ModuleAbi.h"
#include "hosting/ModuleText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace gmpi;

namespace
{
// Calls slot n of an object's table the way a module library compiled by another compiler would: the
// object pointer first, then the arguments.
template<class R, class... Args>
R CallSlot(void* object, int slot, Args... args)
{
    using Fn = R (*)(void*, Args...);
    // The first pointer in the object is taken as the address of its table, and the table as an
    // array of function pointers. This depends on the platform's C++ object layout, not on the
    // language standard.
    void** table = *static_cast<void***>(object);
    // Nothing checks the cast, so the caller must spell out exactly the argument types of the
    // operation in that slot.
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}

// Each operation answers its own slot number, so a call through the table shows where it sits.
class SlotHost final : public IMpHost
{
public:
    // The three base operations open both host tables, at slots 0 to 2.
    int32_t QueryInterface(const InterfaceId*, void**) override { return 0; }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 2; }
    int32_t SetOutputValue(int32_t, int32_t, int32_t, const void*) override { return 3; }
    int32_t SetOutputStreaming(int32_t, int32_t, int32_t) override { return 4; }
    int32_t Sleep() override { return 5; }
    int32_t SendGuiMessage(int32_t, int32_t, const void*) override { return 6; }
    int32_t GetBlockSize(int32_t*) override { return 7; }
    int32_t GetSampleRate(float*) override { return 8; }
    int32_t GetHandle(int32_t*) override { return 9; }
    int32_t GetHostName(int32_t, MpChar*) override { return 10; }
    int32_t GetHostVersion(int32_t*) override { return 11; }
    int32_t GetHostInfoText(int32_t, MpChar*) override { return 12; }
    int32_t GetZero(int32_t*) override { return 13; }
    int32_t IsPolyphonic(int32_t*) override { return 14; }
    int32_t CreateCloneIterator(void**) override { return 15; }
    int32_t GetSharedTable(const MpChar*, void**, float, int32_t, int32_t*) override { return 16; }
    int32_t FindFile(const MpChar*, int32_t, MpChar*) override { return 17; }
    int32_t OpenDataFile(const MpChar*, IProtectedFile**) override { return 18; }
};

// Shares the first three slots with the other host and then goes its own way: GetHandle is at 6
// here but at 9 there. A slot number is meaningful only together with the interface it belongs to.
class SlotUserInterfaceHost final : public IMpUserInterfaceHost
{
public:
    int32_t QueryInterface(const InterfaceId*, void**) override { return 0; }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 2; }
    int32_t SetPinValue(int32_t, int32_t, const void*, int32_t) override { return 3; }
    int32_t SendAudioMessage(int32_t, int32_t, const void*) override { return 4; }
    // Holds its place in the table. Without it GetHandle and everything after it would move down
    // by one slot.
    int32_t Unused5(int32_t, int32_t) override { return 5; }
    int32_t GetHandle(int32_t*) override { return 6; }
    int32_t GetHostName(int32_t, MpChar*) override { return 7; }
    int32_t GetHostVersion(int32_t*) override { return 8; }
    int32_t GetZero(int32_t*) override { return 9; }
    int32_t FindFile(const MpChar*, int32_t, MpChar*) override { return 10; }
    int32_t AddContextMenuItem(const MpChar*, int32_t) override { return 11; }
    int32_t GetPinCount(int32_t*) override { return 12; }
    int32_t OpenDataFile(const MpChar*, IProtectedFile**) override { return 13; }
};
} // namespace

TEST(ModuleAbi, InterfaceIdsAreStoredInTheirByteOrder)
{
    // The C000 group of the IMpUnknown id sits at bytes 6 and 7; the COM IUnknown id (C0 in the first
    // of the last eight bytes) must not match it.
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0x46};
    // A 16-bit C000 is stored low byte first on a little-endian machine, which gives 00 at byte 6
    // and C0 at byte 7.
    EXPECT_EQ(0, std::memcmp(&kIidUnknown, expected, 16));
    const InterfaceId comUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    EXPECT_FALSE(comUnknown == kIidUnknown);

    const uint8_t host[16] = {0x2F, 0x53, 0x1B, 0x4F, 0x46, 0x3C, 0x27, 0x49,
                              0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7};
    EXPECT_EQ(0, std::memcmp(&kIidHost, host, 16));
    EXPECT_FALSE(kIidHost == kIidPlugin);
}

TEST(ModuleAbi, HostTablesHoldTheirOperationsInSlotOrder)
{
    SlotHost host;
    // The outer parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas in the template list. Null arguments do no harm because the stubs ignore them.
    EXPECT_EQ(0, (CallSlot<int32_t, const InterfaceId*, void**>(&host, 0, nullptr, nullptr)));
    EXPECT_EQ(5, (CallSlot<int32_t>(&host, 5)));
    EXPECT_EQ(9, (CallSlot<int32_t, int32_t*>(&host, 9, nullptr)));
    // Mixes pointers, a float and integers, so the call is also tried with arguments of different
    // kinds.
    EXPECT_EQ(16, (CallSlot<int32_t, const MpChar*, void**, float, int32_t, int32_t*>(
                      &host, 16, nullptr, nullptr, 0.0f, 0, nullptr)));
    // The last slot shows up an entry added or lost anywhere before it.
    EXPECT_EQ(18, (CallSlot<int32_t, const MpChar*, IProtectedFile**>(&host, 18, nullptr, nullptr)));

    SlotUserInterfaceHost gui;
    EXPECT_EQ(3, (CallSlot<int32_t, int32_t, int32_t, const void*, int32_t>(&gui, 3, 0, 0, nullptr, 0)));
    EXPECT_EQ(11, (CallSlot<int32_t, const MpChar*, int32_t>(&gui, 11, nullptr, 0)));
    EXPECT_EQ(13, (CallSlot<int32_t, const MpChar*, IProtectedFile**>(&gui, 13, nullptr, nullptr)));
}

TEST(ModuleAbi, TextsWrittenIntoModuleBuffersStayWithinTheGivenSize)
{
    struct Case
    {
        std::u16string text;
        // Counted in 16-bit units and including the terminator: "Korvane" has 7 units and needs 8.
        int32_t size;
        int32_t result;
        std::u16string written;
    };
    // In the last case the text takes 4 units plus a terminator. Size 4 leaves room for 3, but the
    // third is the first half of the pair, so the cut moves back to 2.
    const Case cases[] = {
        {u"Korvane", 8, kResultOk, u"Korvane"},   // exactly fits with its terminator
        {u"Korvane", 7, kResultFail, u"Korvan"},  // one short: cut, terminated, failure
        {u"Korvane", 1, kResultFail, u""},        // room for the terminator only
        {u"", 1, kResultOk, u""},                 // empty text
        {u"ab\U0001F600", 4, kResultFail, u"ab"}, // a cut never leaves half a surrogate pair
    };
    for (const Case& c : cases)
    {
        // Larger than the biggest size in the table, 8, so the element at index c.size can be read
        // in every case.
        MpChar buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), MpChar(0x7777));
        EXPECT_EQ(c.result, WriteModuleText(c.text, c.size, buffer)) << int(c.size);
        EXPECT_EQ(c.written, std::u16string(buffer)) << int(c.size);
        // The first unit past the allowed size must still hold the marker.
        EXPECT_EQ(MpChar(0x7777), buffer[c.size]) << "wrote past the buffer, size " << c.size;
    }

    // With a size of zero or less there is no room even for a terminator, so the call fails and
    // writes nothing.
    MpChar untouched = 0x7777;
    EXPECT_EQ(kResultFail, WriteModuleText(u"x", 0, &untouched));
    EXPECT_EQ(kResultFail, WriteModuleText(u"x", -5, &untouched));
    EXPECT_EQ(MpChar(0x7777), untouched);
    EXPECT_EQ(kResultFail, WriteModuleText(u"x", 4, nullptr));
}

TEST(ModuleAbi, NarrowTextsWrittenIntoModuleBuffersStayWithinTheGivenSize)
{
    // With size 5 the text is cut to four characters and a terminator, indexes 0 to 4, and index 5
    // must keep its filler.
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_FALSE(WriteModuleNarrowText("too long", 5, buffer));
    EXPECT_STREQ("too ", buffer);
    EXPECT_EQ('z', buffer[5]);
    EXPECT_TRUE(WriteModuleNarrowText("fits", 5, buffer));
    EXPECT_STREQ("fits", buffer);
    EXPECT_FALSE(WriteModuleNarrowText("x", 0, buffer));
}

TEST(ModuleAbi, TextsReadFromModulesStopAtTheLimit)
{
    // No terminator follows the last letter, so the limit of 3 is what ends the read, leaving out
    // the "d". A null pointer reads as empty text.
    const MpChar unterminated[4] = {u'a', u'b', u'c', u'd'};
    EXPECT_EQ(L"abc", ReadModuleText(unterminated, 3));
    EXPECT_EQ(L"", ReadModuleText(nullptr));
    EXPECT_EQ(L"Korvane", ReadModuleText(u"Korvane"));
}
