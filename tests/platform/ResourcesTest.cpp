/*
 * Checks that resources, keyed by a type string and a number, can be attached to a copy of a file
 * and read back, and that bad input is refused. The fixture tests share one flow: write a source
 * file or find a system library, bind resources into a second file, then look them up or inspect
 * the directory. The damage test also edits raw bytes, so it depends on the on-disk layout. The
 * scrambling test stands apart and works only on memory.
 */
#include "platform/win32/Resources.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace fs = std::filesystem;

namespace
{
// Gives every test its own scratch folder, so file names such as "plain.bin" can repeat between
// tests without clashing.
class ResourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id separates test processes running at once, and the test name separates
        // tests within one process.
        folder =
            fs::temp_directory_path() / ("kv_resources_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run that had the same process id; a folder that does
        // not exist is no error here.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Path(const char* name) const { return (folder / name).string(); }

    void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        // The stream closes when the function returns, so the bytes are on file before the caller
        // opens the path again.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::vector<uint8_t> ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // A real shared library from the system, so the test shows the loader still accepts the bound copy.
    static std::string SystemSharedLibrary()
    {
        Dl_info info{};
        // Asks the dynamic linker which loaded object holds zlibVersion. This relies on zlib being
        // linked as a shared library; an empty result means the lookup failed, and the caller must
        // check for it.
        if (dladdr(reinterpret_cast<void*>(&zlibVersion), &info) == 0 || info.dli_fname == nullptr)
        {
            return {};
        }
        return info.dli_fname;
    }

    fs::path folder;
};

std::vector<uint8_t> Bytes(size_t count, uint8_t first = 0)
{
    std::vector<uint8_t> v(count);
    // The values wrap after 255, so Bytes(300) runs 0 to 255 and then 0 to 43.
    std::iota(v.begin(), v.end(), first);
    return v;
}
} // namespace

TEST_F(ResourcesTest, BoundLibraryStillLoadsAndCarriesItsResources)
{
    const std::string library = SystemSharedLibrary();
    ASSERT_FALSE(library.empty());
    const std::string bound = Path("bound.so");
    const std::vector<uint8_t> project = Bytes(5000, 7);
    ASSERT_TRUE(WriteLibraryWithResources(
        library, bound, {{kProjectResourceType, kProjectResourceId, project}, {"PNG", 3, Bytes(10)}}));

    // RTLD_NOW resolves the undefined functions during the load, so a broken binding shows up here
    // and not at a later call.
    void* handle = dlopen(bound.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "zlibVersion"), nullptr);
    dlclose(handle);

    std::vector<uint8_t> loaded;
    // Literal values are used on purpose beside the constants passed to the writer: changing
    // either constant makes this lookup fail.
    ASSERT_TRUE(LoadResourceFromFile(bound, "KV1", 165, loaded));
    EXPECT_EQ(loaded, project);
    ASSERT_TRUE(LoadResourceFromFile(bound, "PNG", 3, loaded));
    EXPECT_EQ(loaded, Bytes(10));
    EXPECT_FALSE(LoadResourceFromFile(bound, "KV1", 166, loaded));
    EXPECT_FALSE(LoadResourceFromFile(bound, "KV2", 165, loaded));
    EXPECT_FALSE(LoadResourceFromFile(library, "KV1", 165, loaded));
}

TEST_F(ResourcesTest, RebindingReplacesTheTableInsteadOfStackingAnother)
{
    const std::string plain = Path("plain.bin");
    WriteFile(plain, Bytes(300));
    ASSERT_TRUE(WriteLibraryWithResources(plain, Path("one.bin"), {{"KV1", 165, Bytes(50)}}));
    // The second payload differs in both length and first byte, so a stale copy of the first one
    // cannot pass for it.
    ASSERT_TRUE(WriteLibraryWithResources(Path("one.bin"), Path("two.bin"), {{"KV1", 165, Bytes(20, 1)}}));

    const auto info = ReadResourceDirectory(Path("two.bin"));
    ASSERT_TRUE(info.has_value());
    // The table still starts where the plain 300 bytes end, although the source already carried a
    // table of its own.
    EXPECT_EQ(info->tableStart, 300u);
    ASSERT_EQ(info->entries.size(), 1u);
    std::vector<uint8_t> loaded;
    ASSERT_TRUE(LoadResourceFromFile(Path("two.bin"), "KV1", 165, loaded));
    EXPECT_EQ(loaded, Bytes(20, 1));
    const std::vector<uint8_t> two = ReadFile(Path("two.bin"));
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + 300), Bytes(300));
}

TEST_F(ResourcesTest, EmptyResourceAndEmptyTableAreValid)
{
    WriteFile(Path("plain.bin"), Bytes(64));
    ASSERT_TRUE(WriteLibraryWithResources(Path("plain.bin"), Path("empty.bin"), {{"KV1", 165, {}}}));
    // Starts with three bytes so that the emptiness check proves the load replaced the old
    // content.
    std::vector<uint8_t> loaded = Bytes(3);
    ASSERT_TRUE(LoadResourceFromFile(Path("empty.bin"), "KV1", 165, loaded));
    EXPECT_TRUE(loaded.empty());

    ASSERT_TRUE(WriteLibraryWithResources(Path("plain.bin"), Path("none.bin"), {}));
    const auto info = ReadResourceDirectory(Path("none.bin"));
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->entries.empty());
}

TEST_F(ResourcesTest, DamagedTablesAreRejectedWithoutReadingOutsideTheFile)
{
    WriteFile(Path("plain.bin"), Bytes(100));
    ASSERT_TRUE(WriteLibraryWithResources(Path("plain.bin"), Path("good.bin"), {{"KV1", 165, Bytes(30)}}));
    const std::vector<uint8_t> good = ReadFile(Path("good.bin"));
    // The trailer is the last 40 bytes, and the single 40-byte directory entry sits directly
    // before it. With more entries, this arithmetic would find only the last one.
    const size_t trailer = good.size() - 40;
    const size_t entry = trailer - 40;

    struct Damage
    {
        const char* what;
        size_t at;
        uint8_t value;
    };
    // Offsets pick one byte inside a little-endian field. Setting byte 4 of the resource size to 1
    // turns 30 into 4294967326, which would shrink back to 30 if cut to 32 bits. A case only works
    // if the new value differs from the byte already there.
    const Damage cases[] = {
        {"magic", trailer + 0, 'X'},
        {"table start past directory", trailer + 8 + 7, 0x7F},
        {"directory offset past end", trailer + 16 + 6, 0x01},
        {"entry count", trailer + 24, 9},
        {"huge entry count", trailer + 27, 0xFF},
        {"stored file size", trailer + 32, 0x00},
        {"resource offset past directory", entry + 24 + 5, 0x10},
        {"resource size past directory", entry + 32 + 4, 0x01},
    };
    for (const Damage& d : cases)
    {
        // Starts from the intact bytes each time, so a rejection comes from this one changed byte.
        std::vector<uint8_t> bad = good;
        bad[d.at] = d.value;
        WriteFile(Path("bad.bin"), bad);
        std::vector<uint8_t> loaded;
        EXPECT_FALSE(LoadResourceFromFile(Path("bad.bin"), "KV1", 165, loaded)) << d.what;
    }

    // Cut short: the trailer is no longer where it belongs.
    WriteFile(Path("cut.bin"), std::vector<uint8_t>(good.begin(), good.end() - 1));
    std::vector<uint8_t> loaded;
    EXPECT_FALSE(LoadResourceFromFile(Path("cut.bin"), "KV1", 165, loaded));
    // Five bytes cannot hold the 40-byte trailer, so the size must be checked before seeking back
    // from the end.
    WriteFile(Path("tiny.bin"), Bytes(5));
    EXPECT_FALSE(LoadResourceFromFile(Path("tiny.bin"), "KV1", 165, loaded));
    EXPECT_FALSE(LoadResourceFromFile(Path("missing.bin"), "KV1", 165, loaded));
}

TEST_F(ResourcesTest, BackslashPathsReachTheFile)
{
    WriteFile(Path("plain.bin"), Bytes(10));
    ASSERT_TRUE(WriteLibraryWithResources(Path("plain.bin"), Path("res.bin"), {{"KV1", 165, Bytes(4)}}));
    std::string windowsStyle = Path("res.bin");
    // Turns the leading slash of the absolute path around too, so the lookup works only if the
    // loader converts separators itself.
    std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
    std::vector<uint8_t> loaded;
    EXPECT_TRUE(LoadResourceFromFile(windowsStyle, "KV1", 165, loaded));
}

TEST_F(ResourcesTest, WritingRefusesBadTypesAndMissingSources)
{
    WriteFile(Path("plain.bin"), Bytes(10));
    std::string error;
    EXPECT_FALSE(WriteLibraryWithResources(Path("plain.bin"), Path("x.bin"), {{"", 1, {}}}, &error));
    EXPECT_FALSE(error.empty());
    // Sixteen characters is already too long for a type name. The error argument is left out here,
    // so failing must also work without it.
    EXPECT_FALSE(
        WriteLibraryWithResources(Path("plain.bin"), Path("x.bin"), {{std::string(16, 'T'), 1, {}}}));
    EXPECT_FALSE(WriteLibraryWithResources(Path("nothere.bin"), Path("x.bin"), {{"KV1", 1, {}}}, &error));
    EXPECT_FALSE(WriteLibraryWithResources(Path("plain.bin"), Path("no/such/dir/x.bin"), {{"KV1", 1, {}}}));
}

TEST(ResourceScrambling, UnscrambleInvertsScrambleAndHidesTheText)
{
    // Three rounds of 0 to 255 put each byte value at three positions, 256 apart.
    std::vector<uint8_t> all(256 * 3);
    for (size_t i = 0; i < all.size(); ++i)
    {
        all[i] = uint8_t(i);
    }
    std::vector<uint8_t> copy = all;
    ScrambleResourceBytes(copy.data(), copy.size());
    EXPECT_NE(copy, all);
    UnscrambleResourceBytes(copy.data(), copy.size());
    EXPECT_EQ(copy, all);

    // A run of equal bytes must not stay a visible run.
    std::vector<uint8_t> zeros(64, 0);
    ScrambleResourceBytes(zeros.data(), zeros.size());
    // Requires at least 57 of 64 bytes to be nonzero; up to seven may be zero, since a scrambled
    // byte can happen to come out as 0.
    EXPECT_GT(std::count_if(zeros.begin(), zeros.end(), [](uint8_t b) { return b != 0; }), 56);

    // A null pointer with length zero must be accepted; the check is simply that neither call
    // crashes.
    ScrambleResourceBytes(nullptr, 0);
    UnscrambleResourceBytes(nullptr, 0);
}
