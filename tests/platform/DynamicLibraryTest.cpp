/*
 * Loads the system's maths library, looks up functions and releases it, first through free
 * functions and then through an owning object. With the free functions the caller must release
 * each module it loaded, while DynamicLibrary holds one load and hands it on when moved. Failures
 * come back as null or false, and GetLastLibraryError gives the reason as text.
 */
#include "platform/win32/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The C maths library is on every system this builds on and exports plain C names.
const std::wstring kMathLibrary = L"libm.so.6";
} // namespace

TEST(DynamicLibrary, LoadsFindsSymbolsAndReleases)
{
    HMODULE module = LoadLibraryW(kMathLibrary);
    ASSERT_NE(module, nullptr) << GetLastLibraryError().size();
    using CosFunction = double (*)(double);
    auto cosine = reinterpret_cast<CosFunction>(GetProcAddress(module, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(GetProcAddress(module, "no_such_symbol_kv"), nullptr);
    EXPECT_FALSE(GetLastLibraryError().empty());
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(DynamicLibrary, FailuresGiveNullAndTheSystemsReason)
{
    EXPECT_EQ(LoadLibraryW(L"/nonexistent/kv/Module.kvm"), nullptr);
    EXPECT_NE(GetLastLibraryError().find(L"Module.kvm"), std::wstring::npos);
    EXPECT_EQ(LoadLibraryW(L""), nullptr);
    EXPECT_FALSE(GetLastLibraryError().empty());
    EXPECT_EQ(GetProcAddress(nullptr, "cos"), nullptr);
}

TEST(DynamicLibrary, OwnerReleasesAndMovesItsLoad)
{
    DynamicLibrary library(kMathLibrary);
    ASSERT_TRUE(library.IsLoaded());
    auto sine = library.Function<double (*)(double)>("sin");
    ASSERT_NE(sine, nullptr);
    EXPECT_DOUBLE_EQ(sine(0.0), 0.0);

    DynamicLibrary moved = std::move(library);
    // The moved-from owner is used on purpose: it must be empty, and a lookup in it must give
    // null.
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_TRUE(moved.IsLoaded());
    EXPECT_EQ(library.Symbol("sin"), nullptr);

    EXPECT_FALSE(moved.Load(L"/nonexistent/x.so"));
    // A failed load does not keep the library held before, so the release that follows finds
    // nothing to release.
    EXPECT_FALSE(moved.IsLoaded());
    moved.Release();
}
