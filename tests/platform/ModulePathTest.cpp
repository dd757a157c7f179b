/*
 * Checks that the module path is the running program's own file until another path is set in its
 * place.
 */
#include "platform/win32/ModulePath.h"

#include "core/StringHelpers.h"
#include "platform/win32/FileSystem.h"

#include <gtest/gtest.h>

#include <climits>

#include <unistd.h>

TEST(ModulePath, ResolvesToThisProgramsFileAndCanBeOverridden)
{
    // The runtime is linked statically into the test program, so its own file is the program.
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(length, 0);
    const std::wstring expected = Utf8ToWString(std::string(buffer, static_cast<size_t>(length)));

    const std::wstring path = GetModuleFilePath();
    EXPECT_EQ(path, expected);
    EXPECT_EQ(path.front(), L'/');
    EXPECT_TRUE(FileExists(path));

    SetModuleFilePath(L"/opt/plugins/Other.so");
    EXPECT_EQ(GetModuleFilePath(), L"/opt/plugins/Other.so");
    // An empty path removes the override, which also leaves later tests the real one.
    SetModuleFilePath(L"");
    EXPECT_EQ(GetModuleFilePath(), expected);
}
