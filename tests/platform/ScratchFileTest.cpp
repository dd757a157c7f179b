/*
 * Checks, in a real temporary folder, how a ScratchFile picks its name, replaces its contents and
 * cleans up. The fixture gives each test a fresh folder, so leftovers show up as a plain count of
 * its entries. The objects that create a file sit in inner blocks because the file goes when they
 * are destroyed, and the count is taken after that.
 */
#include "platform/win32/ScratchFile.h"

#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
class ScratchFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kv_scratch_XXXXXX";
        // mkdtemp writes the real name over the X's, so pattern has to be a writable array and
        // holds the folder's path afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    size_t Entries() const
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            (void)entry;
            ++n;
        }
        return n;
    }
    std::filesystem::path folder;
};
} // namespace

TEST_F(ScratchFileTest, TheFileIsPrivateReadsBackWhatWasWrittenAndGoesWithTheObject)
{
    std::wstring error;
    {
        ScratchFile file;
        ASSERT_TRUE(file.Create(folder.wstring(), L"kv.tmp", error)) << WStringToUtf8(error);
        EXPECT_EQ(file.Path(), (folder / "kv.tmp").wstring());
        struct stat info
        {
        };
        ASSERT_EQ(::stat(ToNativePath(file.Path()).c_str(), &info), 0);
        // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::vector<uint8_t> longer(10000, 7);
        const std::vector<uint8_t> shorter = {1, 2, 3};
        ASSERT_TRUE(file.Write(longer.data(), longer.size()));
        // Shorter after longer on purpose: without truncation, 10000 bytes starting with 1, 2, 3
        // would come back.
        ASSERT_TRUE(file.Write(shorter.data(), shorter.size()));
        std::vector<uint8_t> back;
        ASSERT_TRUE(file.ReadAll(1 << 20, back));
        EXPECT_EQ(back, shorter) << "a new write replaces the contents";
        EXPECT_FALSE(file.ReadAll(2, back)) << "more than asked for";
    }
    EXPECT_EQ(Entries(), 0u);
}

TEST_F(ScratchFileTest, ATakenNameIsLeftAloneAndRefusedNamesMakeNothing)
{
    const std::filesystem::path outside = folder / "outside";
    std::ofstream(outside) << "keep";
    // If Create opened this link, the byte written below would land in outside.
    std::filesystem::create_symlink(outside, folder / "kv.tmp");
    std::wstring error;
    {
        ScratchFile file;
        ASSERT_TRUE(file.Create(folder.wstring(), L"kv.tmp", error));
        EXPECT_NE(file.Path(), (folder / "kv.tmp").wstring());
        // A search backwards from position 0 can match only there, so this is a test for a prefix.
        EXPECT_EQ(file.Path().rfind((folder / "kv.tmp").wstring(), 0), 0u) << "its own name, same start";
        const uint8_t byte = 9;
        ASSERT_TRUE(file.Write(&byte, 1));
    }
    std::string kept;
    std::ifstream(outside) >> kept;
    EXPECT_EQ(kept, "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "kv.tmp"));
    // The file outside and the link; the scratch file itself is gone.
    EXPECT_EQ(Entries(), 2u);

    for (const std::wstring& name : {std::wstring(L"../kv.tmp"), std::wstring(L"a\\b"), std::wstring()})
    {
        ScratchFile file;
        EXPECT_FALSE(file.Create(folder.wstring(), name, error)) << WStringToUtf8(name);
        EXPECT_FALSE(file.IsOpen());
    }
    ScratchFile nowhere;
    EXPECT_FALSE(nowhere.Create((folder / "missing").wstring(), L"kv.tmp", error));
    EXPECT_FALSE(error.empty());
}
