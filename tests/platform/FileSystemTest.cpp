/*
 * Exercises the file and folder functions on real files, with paths in wide text and separators of
 * either kind. ToNativePath turns such a path into the UTF-8 form with slashes that the system
 * takes, and the other functions accept the same stored paths. The tests that touch the disk each
 * work in a fresh folder, filled through Write and addressed through Path. Failures show in the
 * return value: false, zero, an empty list or a result of its own.
 */
#include "platform/win32/FileSystem.h"

#include "core/StringHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class TempFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's real name over the X characters, so this must be a writable
        // array, and it is copied only after the call.
        char pattern[] = "/tmp/kv_win32_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        native_ = pattern;
        root_ = Utf8ToWString(native_);
    }
    void TearDown() override
    {
        // With an error code, a failed removal shows up as a failed check instead of an exception.
        std::error_code error;
        std::filesystem::remove_all(native_, error);
        EXPECT_FALSE(error);
    }
    std::wstring Path(const std::wstring& relative) const { return root_ + L"/" + relative; }
    // The stream closes when the method returns, so a test can read or list the file straight
    // afterwards.
    void Write(const std::wstring& relative, const std::string& bytes) const
    {
        std::ofstream out(ToNativePath(Path(relative)), std::ios::binary);
        out << bytes;
    }

    std::string native_;
    std::wstring root_;
};
} // namespace

TEST(NativePath, BackslashesBecomeSlashesAndTextBecomesUtf8)
{
    EXPECT_EQ(ToNativePath(L"C:\\dir\\x.wav"), "C:/dir/x.wav");
    EXPECT_EQ(ToNativePath(L"/a/b\\c"), "/a/b/c");
    // One wide character can become several bytes: U+00E9 turns into C3 A9.
    EXPECT_EQ(ToNativePath(L"/caf\u00E9"), "/caf\xC3\xA9");
    EXPECT_EQ(ToNativePath(L""), "");
}

TEST(FilePattern, WildcardsIgnoreCase)
{
    struct Case
    {
        std::wstring name, pattern;
        bool matches;
    };
    // A question mark takes exactly one character, so "ab.kvm" fails against "?.kvm", while a star
    // may take none, so even an empty name matches it. The last row shows that case is ignored
    // beyond ASCII too.
    const Case cases[] = {
        {L"Song.WAV", L"*.wav", true}, {L"Song.wav", L"*", true}, {L"a.kvm", L"?.KVM", true},
        {L"ab.kvm", L"?.kvm", false},  {L"abc", L"a*c", true},    {L"abcbd", L"a*b*d", true},
        {L"abc", L"a*d", false},       {L"", L"*", true},         {L"x", L"", false},
        {L"a.b.c", L"*.c", true},      {L"file", L"file*", true}, {L"\u00C9t\u00E9", L"\u00E9*", true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(MatchesFilePattern(c.name, c.pattern), c.matches)
            << WStringToUtf8(c.name) << " ~ " << WStringToUtf8(c.pattern);
    }
}

TEST_F(TempFolder, CreateFolderTellsCreatedFromExistingAndFailed)
{
    EXPECT_EQ(CreateFolder(Path(L"data")), CreateFolderResult::Created);
    EXPECT_TRUE(FolderExists(Path(L"data")));
    EXPECT_EQ(CreateFolder(Path(L"data")), CreateFolderResult::AlreadyExists);
    EXPECT_EQ(CreateFolder(Path(L"data\\")), CreateFolderResult::AlreadyExists); // trailing separator
    EXPECT_EQ(CreateFolder(Path(L"missing/child")), CreateFolderResult::Failed); // parent must exist
    Write(L"file", "x");
    // AlreadyExists is kept for folders, so a caller who gets it can rely on a folder being there.
    EXPECT_EQ(CreateFolder(Path(L"file")), CreateFolderResult::Failed); // a file is in the way
    EXPECT_EQ(CreateFolder(L""), CreateFolderResult::Failed);

    // Unlike CreateFolder, this makes the missing parents as well, here three levels with both
    // kinds of separator.
    EXPECT_TRUE(CreateFolderTree(Path(L"deep\\er/est")));
    EXPECT_TRUE(FolderExists(Path(L"deep/er/est")));
    EXPECT_TRUE(CreateFolderTree(Path(L"deep/er/est"))); // already there counts as success
    EXPECT_FALSE(CreateFolderTree(Path(L"file/sub")));
}

TEST_F(TempFolder, FileExistenceRefusesFoldersAndMissingFiles)
{
    Write(L"a.txt", "hello");
    EXPECT_TRUE(FileIsReadable(Path(L"a.txt")));
    EXPECT_TRUE(FileExists(Path(L"a.txt")));
    EXPECT_TRUE(FileExists(root_ + L"\\a.txt")); // stored Windows separators
    EXPECT_FALSE(FileExists(Path(L"b.txt")));
    EXPECT_FALSE(FileExists(root_)); // a folder is not a file
    EXPECT_FALSE(FileExists(L""));
    EXPECT_TRUE(FolderExists(root_));
    EXPECT_FALSE(FolderExists(Path(L"a.txt")));
}

TEST_F(TempFolder, ReadFileBytesReadsWholeFilesUpToTheLimit)
{
    const std::string big(200000, 'x'); // several read chunks
    Write(L"big.bin", big);
    // The old content is there to show that a read replaces the vector's bytes and does not append
    // to them.
    std::vector<uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(ReadFileBytes(Path(L"big.bin"), big.size(), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);

    // The limit is inclusive: 200000 bytes pass with a limit of 200000 and fail with 199999. A
    // file over the limit leaves the vector empty, not cut short.
    EXPECT_FALSE(ReadFileBytes(Path(L"big.bin"), big.size() - 1, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(ReadFileBytes(Path(L"missing.bin"), 100, bytes));
    Write(L"empty.bin", "");
    // An empty file is a success even with a limit of zero, so only the return value tells it from
    // a failed read.
    EXPECT_TRUE(ReadFileBytes(Path(L"empty.bin"), 0, bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST_F(TempFolder, LastWriteTimeInWholeSeconds)
{
    Write(L"t.bin", "1234");
    EXPECT_GT(GetFileLastWriteTime(Path(L"t.bin")), 0);
    ASSERT_TRUE(SetFileLastWriteTime(Path(L"t.bin"), 1000000000));
    EXPECT_EQ(GetFileLastWriteTime(Path(L"t.bin")), 1000000000);
    EXPECT_EQ(GetFileLastWriteTime(root_ + L"\\t.bin"), 1000000000);
    // Zero stands for no time to be had, so callers must not take it for a real date.
    EXPECT_EQ(GetFileLastWriteTime(Path(L"none")), 0);
    EXPECT_EQ(GetFileLastWriteTime(L""), 0);
    EXPECT_FALSE(SetFileLastWriteTime(Path(L"none"), 5));
}

TEST_F(TempFolder, ListAndDelete)
{
    Write(L"b.WAV", "12");
    Write(L"a.wav", "1");
    Write(L"c.txt", "123");
    // A folder named like a wave file shows that the pattern filters by name alone and lets
    // folders through.
    ASSERT_EQ(CreateFolder(Path(L"sub.wav")), CreateFolderResult::Created);
    ASSERT_TRUE(SetFileLastWriteTime(Path(L"a.wav"), 1234567));

    const auto all = ListFolder(root_);
    ASSERT_EQ(all.size(), 4u);
    // This file was written second but is listed first, since the list is ordered by name.
    EXPECT_EQ(all[0].name, L"a.wav");
    EXPECT_EQ(all[0].size, 1u);
    EXPECT_EQ(all[0].lastWriteTime, 1234567);
    EXPECT_FALSE(all[0].isFolder);

    const auto waves = ListFolder(root_ + L"\\", L"*.wav");
    ASSERT_EQ(waves.size(), 3u);
    EXPECT_EQ(waves[0].name, L"a.wav");
    EXPECT_EQ(waves[1].name, L"b.WAV");
    EXPECT_EQ(waves[2].name, L"sub.wav");
    EXPECT_TRUE(waves[2].isFolder);
    // A missing folder gives the same empty list as a folder with nothing in it; FolderExists
    // tells them apart.
    EXPECT_TRUE(ListFolder(Path(L"missing")).empty());
    EXPECT_TRUE(ListFolder(L"").empty());

    EXPECT_TRUE(DeleteFile(Path(L"c.txt")));
    EXPECT_FALSE(DeleteFile(Path(L"c.txt")));
    EXPECT_FALSE(DeleteFile(Path(L"sub.wav"))); // never a folder
    // Deleting a folder does not reach into it: the root still holds two files and a folder and is
    // refused, while the empty subfolder goes.
    EXPECT_FALSE(DeleteFolder(root_));          // not empty
    EXPECT_TRUE(DeleteFolder(Path(L"sub.wav")));
    EXPECT_FALSE(FolderExists(Path(L"sub.wav")));
    EXPECT_EQ(ListFolder(root_).size(), 2u);
}
