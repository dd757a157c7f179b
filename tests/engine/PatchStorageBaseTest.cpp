/*
 * Exercises the per-program stores: one with a fixed element size, one where every program has its
 * own size, and the flag bits they share through the base. Values go in through Set, which reports
 * whether anything changed, and come back through GetData and GetSize. Resize moves a store
 * between one program and many, with program 0 as the value that spreads on growth and survives
 * shrinking.
 */
#include "engine/PatchStorageBase.h"

#include "core/TypedValue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The program must lie inside the store: GetData gives null outside it, and the copy would then
// read from null.
int32_t IntAt(const PatchStorageBase& store, int32_t program)
{
    int32_t value = 0;
    std::memcpy(&value, store.GetData(program), 4);
    return value;
}
} // namespace

TEST(PatchStorageFixedSize, GrowingCopiesProgramZeroAndShrinkingKeepsIt)
{
    PatchStorageFixedSize store(1, 4);
    const int32_t seven = 7;
    ASSERT_TRUE(store.Set(&seven, 4, 0));
    store.Resize(128);
    ASSERT_EQ(store.GetCount(), 128);
    for (int32_t p = 0; p < 128; ++p)
    {
        EXPECT_EQ(IntAt(store, p), 7) << p;
    }
    const int32_t nine = 9;
    // Program 5 now differs from program 0, so the 7 read after shrinking shows that the survivor
    // is program 0's own value.
    store.Set(&nine, 4, 5);
    store.Resize(1);
    EXPECT_EQ(store.GetCount(), 1);
    EXPECT_EQ(IntAt(store, 0), 7);
}

TEST(PatchStorageFixedSize, SetReportsWhetherAnyByteChanged)
{
    PatchStorageFixedSize store(128, 4);
    const float a = 0.25f;
    EXPECT_TRUE(store.Set(&a, 4, 3));
    EXPECT_FALSE(store.Set(&a, 4, 3));
    uint8_t bytes[4];
    std::memcpy(bytes, &a, 4);
    // Flipping one bit of the float's bytes is enough to count as a change.
    bytes[0] ^= 1;
    EXPECT_TRUE(store.Set(bytes, 4, 3));
}

TEST(PatchStorageFixedSize, ProgramsOutsideTheStoreAreNeitherWrittenNorRead)
{
    PatchStorageFixedSize store(1, 4);
    const int32_t v = 5;
    // In a store of one program the only valid index is 0, so 1 and 127 are refused here although
    // a store of 128 would take them.
    for (int32_t program : {-1, 1, 127, 128, 100000})
    {
        EXPECT_FALSE(store.Set(&v, 4, program)) << program;
        EXPECT_EQ(store.GetData(program), nullptr) << program;
    }
    // A source shorter than the element would be read past its end.
    EXPECT_FALSE(store.Set(&v, 2, 0));
}

TEST(PatchStorageVariableSize, NewSizeOnEmptyProgramAllocatesAndReportsChange)
{
    PatchStorageVariableSize store(128);
    EXPECT_EQ(store.GetSize(4), 0);
    EXPECT_EQ(store.GetData(4), nullptr);
    const RawBytes text = WStringRawCopy(L"abc");
    EXPECT_TRUE(store.Set(text.data(), 6, 4));
    EXPECT_EQ(store.GetSize(4), 6);
    EXPECT_EQ(std::memcmp(store.GetData(4), text.data(), 6), 0);
    EXPECT_FALSE(store.Set(text.data(), 6, 4));
    // The first four bytes are the same as before, yet the shorter length alone counts as a
    // change.
    EXPECT_TRUE(store.Set(text.data(), 4, 4));
    EXPECT_EQ(store.GetSize(4), 4);
    EXPECT_FALSE(store.Set(nullptr, 0, 0));
}

TEST(PatchStorageVariableSize, GrowingGivesEveryProgramProgramZerosValue)
{
    PatchStorageVariableSize store(1);
    const RawBytes text = WStringRawCopy(L"xy");
    store.Set(text.data(), 4, 0);
    store.Resize(128);
    for (int32_t p : {0, 1, 64, 127})
    {
        ASSERT_EQ(store.GetSize(p), 4) << p;
        EXPECT_EQ(RawToWString(store.GetData(p), 4), L"xy");
    }
    store.Resize(2);
    EXPECT_EQ(store.GetCount(), 2);
    // Program 2 fell away with the resize, and its size reads as 0 just like that of an empty
    // program.
    EXPECT_EQ(store.GetSize(2), 0);
}

TEST(PatchStorageBase, FlagBitsFollowTheProgramCount)
{
    PatchStorageFixedSize store(128, 1);
    store.SetFlag(127, true);
    EXPECT_TRUE(store.GetFlag(127));
    store.Resize(1);
    EXPECT_FALSE(store.GetFlag(127));
    store.SetFlag(5, true); // outside: ignored
    EXPECT_FALSE(store.GetFlag(5));
}
