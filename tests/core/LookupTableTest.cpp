/*
 * Exercises the process-wide registry of lookup tables and the plain float table. The registry
 * tests share one instance, so what one test creates stays for the next until the release test
 * empties it and takes over the kept table.
 */
#include "core/LookupTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TEST(SharedLookupTables, KeyIsNameAndRate)
{
    auto& tables = SharedLookupTables::Instance();
    LookupTable* a = tables.Find(L"osc pitch lookup", 44100, false, true);
    LookupTable* b = tables.Find(L"osc pitch lookup", 48000, false, true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    a->MarkInitialised();
    b->MarkInitialised();
    EXPECT_EQ(tables.Find(L"osc pitch lookup", 44100, false, true), a);
    EXPECT_EQ(tables.Find(L"OSC PITCH LOOKUP", 44100, false, false), nullptr); // exact names

    // The third argument picks the integer kind at creation only; it plays no part in the key, as
    // the next lookup shows.
    LookupTable* integer = tables.Find(L"kind test", 44100, true, true);
    integer->MarkInitialised();
    EXPECT_NE(dynamic_cast<ULookup_Integer*>(integer), nullptr);
    EXPECT_EQ(tables.Find(L"kind test", 44100, false, true), integer); // the first one, whatever its kind
}

TEST(SharedLookupTables, RequestWithoutCreateForAnUnknownNameAddsNothing)
{
    auto& tables = SharedLookupTables::Instance();
    // The count is compared with its earlier value because tables from other tests may still be
    // there.
    const size_t before = tables.Count();
    EXPECT_EQ(tables.Find(L"never made", -1, false, false), nullptr);
    EXPECT_EQ(tables.Count(), before);
}

TEST(ULookup, TinyValuesAreStoredAsZero)
{
    ULookup table;
    table.SetSize(4);
    EXPECT_EQ(table.size, 4);
    // Magnitudes of 1e-21 and below become zero here while 1e-19 is kept, so the cut-off lies
    // between them.
    table.SetValue(0, 1e-25f);
    table.SetValue(1, -1e-19f);
    table.SetValue(2, 0.0f);
    table.SetValue(3, -1e-21f);
    EXPECT_EQ(table.GetValue(0), 0.0f);
    EXPECT_EQ(table.GetValue(1), -1e-19f);
    EXPECT_EQ(table.GetValue(2), 0.0f);
    EXPECT_EQ(table.GetValue(3), 0.0f);
    table.SetSize(0);
    EXPECT_EQ(table.size, 0);
}

// At namespace scope the lambda given to Release can use it without a capture.
std::vector<LookupTable*> retained;

TEST(SharedLookupTables, ReleaseHandsKeptTablesOverAndDeletesTheRest)
{
    auto& tables = SharedLookupTables::Instance();
    LookupTable* kept = tables.Find(L"kept table", -1, false, true);
    kept->keep = true;
    kept->MarkInitialised();
    tables.Find(L"dropped table", -1, false, true)->MarkInitialised();

    tables.Release([](LookupTable* table) { retained.push_back(table); });
    EXPECT_EQ(tables.Count(), 0u);
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_EQ(retained[0], kept);
    // Release handed this table over, so the test must delete it.
    delete kept;
}
} // namespace
