/*
 * Checks how a registry hands out handles and remembers which object owns each one. Most tests use
 * seed 1, so fresh handles are known in advance: 48271 first, then 182605794. Insert draws from
 * that sequence only when the object has no usable handle or another object holds it. Remove and
 * Erase both drop an entry but treat the handle stored in the object differently. The registry
 * keeps pointers to objects that the tests own.
 */
#include "core/Handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Presetting the handle lets a test arrange a clash or an invalid handle without drawing one.
struct Ob : UniqueSnowflake
{
    explicit Ob(int32_t h = kNone) { SetHandle(h); }
};
} // namespace

TEST(UniqueSnowflake, StartsWithNoHandle)
{
    Ob ob;
    EXPECT_EQ(ob.Handle(), -1);
    ob.SetHandle(7);
    EXPECT_EQ(ob.Handle(), 7);
}

TEST(HandleRegistry, DrawsTheMinimalStandardSequenceFromItsSeed)
{
    // Seed 1: 48271 * 1 = 48271; 48271^2 = 2330089441 = 2147483647 + 182605794.
    HandleRegistry registry(1);
    // The state starts as the seed, and a draw multiplies before it returns, so the seed itself is
    // not the first handle.
    EXPECT_EQ(registry.State(), 1u);
    const std::vector<int32_t> expected = {48271, 182605794, 1291394886, 1914720637, 2078669041};
    for (int32_t want : expected)
    {
        EXPECT_EQ(registry.NewHandle(), want);
    }
}

TEST(HandleRegistry, SeedIsTheTimeModuloTheModulusWithZeroMadeOne)
{
    struct Case
    {
        int64_t seconds;
        uint32_t state;
    };
    // Zero has to become 1 because 0 * 48271 stays 0, and the generator would never leave it.
    // Negative times wrap into the range: -1 + 2147483647 = 2147483646.
    const Case cases[] = {
        {0, 1},
        {2147483647, 1},
        {INT64_C(3) * 2147483647, 1},
        {INT64_C(3) * 2147483647 + 5, 5},
        {12345, 12345},
        {2147483646, 2147483646},
        {-1, 2147483646},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(HandleRegistry::SeedFromTime(c.seconds), c.state) << c.seconds;
        EXPECT_EQ(HandleRegistry(c.seconds).State(), c.state) << c.seconds;
    }
}

TEST(HandleRegistry, RegistriesSeededWithTheSameTimeDrawTheSameHandles)
{
    HandleRegistry a(1700000000);
    HandleRegistry b(1700000000);
    for (int i = 0; i < 100; ++i)
    {
        const int32_t h = a.NewHandle();
        EXPECT_GT(h, 0);
        // Equal seeds give equal handles, so a handle identifies an object only within one
        // registry.
        EXPECT_EQ(h, b.NewHandle());
    }
}

TEST(HandleRegistry, ClockSeededRegistryDrawsPositiveHandles)
{
    HandleRegistry registry;
    // The clock seed is not known here, so only the range can be checked. The modulus is prime, so
    // a state from 1 to 2147483646 never reaches 0.
    EXPECT_GE(registry.State(), 1u);
    EXPECT_LE(registry.State(), 2147483646u);
    for (int i = 0; i < 10; ++i)
    {
        const int32_t h = registry.NewHandle();
        EXPECT_GE(h, 1);
        EXPECT_LE(h, 2147483646);
    }
}

TEST(HandleRegistry, NewHandleSkipsHandlesAlreadyRegistered)
{
    HandleRegistry registry(1);
    // Takes the first number that seed 1 would draw, which forces a second draw.
    Ob holder(48271);
    registry.Insert(&holder);
    EXPECT_EQ(registry.NewHandle(), 182605794);
}

TEST(HandleRegistry, SecondObjectWithAClashingHandleGetsAFreshOne)
{
    HandleRegistry registry(1);
    Ob first(42);
    Ob second(42);
    registry.Insert(&first);
    EXPECT_TRUE(registry.Clashes(&second));
    registry.Insert(&second);

    EXPECT_EQ(first.Handle(), 42);
    EXPECT_EQ(second.Handle(), 48271);
    EXPECT_EQ(registry.Find(42), &first);
    EXPECT_EQ(registry.Find(48271), &second);
    // A handle clashes only when a different object is registered under it, so an object does not
    // clash with its own entry.
    EXPECT_FALSE(registry.Clashes(&first));
    EXPECT_FALSE(registry.Clashes(&second));
}

TEST(HandleRegistry, InsertingTheSameObjectAgainKeepsItsHandle)
{
    HandleRegistry registry(1);
    Ob ob(42);
    registry.Insert(&ob);
    registry.Insert(&ob);
    EXPECT_EQ(ob.Handle(), 42);
    EXPECT_EQ(registry.Count(), 1u);
}

TEST(HandleRegistry, InsertWithNewHandleReplacesAStoredHandle)
{
    HandleRegistry registry(1);
    Ob ob(42);
    registry.InsertWithNewHandle(&ob);
    EXPECT_EQ(ob.Handle(), 48271);
    // The preset 42 is dropped although nobody else held it, and no entry is left under it.
    EXPECT_EQ(registry.Find(42), nullptr);
    EXPECT_EQ(registry.Get(48271), &ob);
}

TEST(HandleRegistry, ObjectWithoutAHandleIsRegisteredUnderAFreshOne)
{
    // Registered under -1 it could never be removed again and would dangle after deletion.
    HandleRegistry registry(1);
    Ob none;
    Ob engineMade(-20);
    // The order matters: the first insert takes the first draw and the second insert the next one.
    registry.Insert(&none);
    registry.Insert(&engineMade);
    EXPECT_EQ(none.Handle(), 48271);
    EXPECT_EQ(engineMade.Handle(), 182605794);
    EXPECT_EQ(registry.Find(-1), nullptr);
    EXPECT_EQ(registry.Find(-20), nullptr);

    registry.Remove(&none);
    registry.Remove(&engineMade);
    EXPECT_EQ(registry.Count(), 0u);
}

TEST(HandleRegistry, RemoveErasesTheEntryAndMarksTheHandleRemoved)
{
    HandleRegistry registry(1);
    Ob ob(42);
    registry.Insert(&ob);
    registry.Remove(&ob);
    EXPECT_EQ(ob.Handle(), UniqueSnowflake::kRemoved);
    EXPECT_EQ(registry.Find(42), nullptr);
    EXPECT_EQ(registry.Count(), 0u);
}

TEST(HandleRegistry, RemovingAnObjectWithoutHandleChangesNothing)
{
    HandleRegistry registry(1);
    Ob registered(42);
    registry.Insert(&registered);
    Ob none;
    registry.Remove(&none);
    EXPECT_EQ(none.Handle(), -1);
    EXPECT_EQ(registry.Count(), 1u);
    EXPECT_EQ(registry.Find(42), &registered);
}

TEST(HandleRegistry, RemovingAnUnregisteredObjectLeavesTheOwnerOfItsHandleRegistered)
{
    HandleRegistry registry(1);
    Ob owner(42);
    registry.Insert(&owner);
    Ob stranger(42); // never inserted
    EXPECT_TRUE(registry.Clashes(&stranger));
    // The entry for 42 points to owner, so matching the handle alone is not enough to erase it;
    // the object must match too. The stranger is still marked as removed.
    registry.Remove(&stranger);
    EXPECT_EQ(stranger.Handle(), UniqueSnowflake::kRemoved);
    EXPECT_EQ(registry.Find(42), &owner);
}

TEST(HandleRegistry, EraseDropsOnlyTheEntry)
{
    HandleRegistry registry(1);
    Ob ob(42);
    registry.Insert(&ob);
    registry.Erase(42);
    registry.Erase(1234); // not registered: nothing happens
    EXPECT_EQ(registry.Find(42), nullptr);
    // Erase is given only a number and leaves the object alone, unlike Remove, which sets the
    // handle to kRemoved.
    EXPECT_EQ(ob.Handle(), 42);
}
