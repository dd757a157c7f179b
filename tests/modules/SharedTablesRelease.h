#pragma once

#include "core/LookupTable.h"

#include <gtest/gtest.h>

// Shared lookup tables live for the process and are handed back at unload; a test program has no
// unload, so it hands them back when its last test has run.
class SharedTablesRelease : public ::testing::Environment
{
public:
    void TearDown() override { SharedLookupTables::Instance().Release(); }
};

inline ::testing::Environment* const kSharedTablesRelease =
    ::testing::AddGlobalTestEnvironment(new SharedTablesRelease);
