/*
 * Checks CFile on real files, in a temporary folder that the fixture makes before a test and
 * removes after it. The helpers open files by path on their own, so the tests let a writing CFile
 * go out of scope or close it before they look at the result. Failures come in two ways: Open
 * returns false and fills in an error object, while the constructor and the operations throw a
 * CFileException.
 */
#include "platform/mfc/CFile.h"

#include "platform/mfc/CException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace
{
class CFileOnDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kv-cfile-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // is a usable name only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Owner rights are given back first, so that the folder can be emptied whatever a test did
        // to them. Errors go into a variable because clean-up should not throw.
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }

    std::wstring Path(const std::wstring& name) const { return folder_.wstring() + L"/" + name; }

    static std::string ReadText(const std::wstring& path)
    {
        CFile file(path, CFile::modeRead);
        std::string text(file.GetLength(), '\0');
        EXPECT_EQ(file.Read(text.data(), text.size()), text.size());
        return text;
    }

    // Gives the cause that Open reports without throwing, or -1 when the file did open.
    static int CauseOfOpen(const std::wstring& path, unsigned flags)
    {
        CFile file;
        CFileException error;
        if (file.Open(path, flags, &error))
        {
            return -1;
        }
        return error.m_cause;
    }

    std::filesystem::path folder_;
};
} // namespace

TEST_F(CFileOnDisk, WritesReadsAndSeeks)
{
    CFile file(Path(L"a.bin"), CFile::modeCreate | CFile::modeReadWrite);
    EXPECT_TRUE(file.IsOpen());
    file.Write("hello world", 11);
    EXPECT_EQ(file.GetLength(), 11u);
    EXPECT_EQ(file.GetPosition(), 11u);

    // Five before the end of 11 bytes is position 6, the w. The read asks for 8 and gets the 5
    // that are left; the zeros in word then end the string. At the end a read returns 0 and does
    // not raise.
    EXPECT_EQ(file.Seek(-5, CFile::end), 6u);
    char word[8] = {};
    EXPECT_EQ(file.Read(word, 8), 5u);
    EXPECT_STREQ(word, "world");
    EXPECT_EQ(file.Read(word, 8), 0u);

    file.SeekToBegin();
    file.Write("J", 1);
    // The J has replaced the h, and cutting to five bytes drops " world", which leaves Jello.
    file.SetLength(5);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadText(Path(L"a.bin")), "Jello");
}

TEST_F(CFileOnDisk, BackslashesInAStoredPathReachTheSameFile)
{
    std::filesystem::create_directory(folder_ / "sub");
    {
        // On a POSIX system a backslash is an ordinary character in a name, so without conversion
        // this would make one oddly named file instead of b.txt inside sub.
        CFile file(folder_.wstring() + L"\\sub\\b.txt", CFile::modeCreate | CFile::modeWrite);
        file.Write("x", 1);
    }
    EXPECT_TRUE(std::filesystem::exists(folder_ / "sub" / "b.txt"));
    EXPECT_EQ(ReadText(Path(L"sub/b.txt")), "x");
}

TEST_F(CFileOnDisk, CreateTruncatesUnlessAskedNotTo)
{
    {
        std::ofstream(folder_ / "c.txt") << "keep me";
    }
    {
        // The old seven bytes stay and writing begins at 0, so only the first letter changes.
        CFile file(Path(L"c.txt"), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite);
        file.Write("K", 1);
    }
    EXPECT_EQ(ReadText(Path(L"c.txt")), "Keep me");
    {
        // Nothing is written; opening with modeCreate alone is enough to empty the file.
        CFile file(Path(L"c.txt"), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    }
    EXPECT_EQ(std::filesystem::file_size(folder_ / "c.txt"), 0u);
}

TEST_F(CFileOnDisk, FailuresToOpenReportTheirCause)
{
    std::filesystem::create_directory(folder_ / "dir");
    EXPECT_EQ(CauseOfOpen(Path(L"missing.bin"), CFile::modeRead), CFileException::fileNotFound);
    EXPECT_EQ(CauseOfOpen(Path(L"no/such/folder.bin"), CFile::modeCreate | CFile::modeWrite),
              CFileException::fileNotFound);
    // The folder exists, so the cause is refused access and not a missing file.
    EXPECT_EQ(CauseOfOpen(Path(L"dir"), CFile::modeRead), CFileException::accessDenied);
    // The file is missing here too, yet access flags of 3 give the generic cause, not
    // fileNotFound.
    EXPECT_EQ(CauseOfOpen(Path(L"missing.bin"), 3), CFileException::genericException);
    // The system would stop at the NUL: "in" exists, yet "in<NUL>side" names no file, to read or write.
    {
        CFile in(Path(L"in"), CFile::modeCreate | CFile::modeWrite);
    }
    // The length 7 is passed because a string built from the literal alone would stop at the NUL
    // and name the existing file.
    const std::wstring nul = Path(std::wstring(L"in\0side", 7));
    EXPECT_EQ(CauseOfOpen(nul, CFile::modeRead), CFileException::badPath);
    EXPECT_EQ(CauseOfOpen(nul, CFile::modeCreate | CFile::modeWrite), CFileException::badPath);

    try
    {
        CFile file(Path(L"missing.bin"), CFile::modeRead);
        ADD_FAILURE() << "opened a missing file";
    }
    catch (const CFileException& e)
    {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
        EXPECT_EQ(e.m_strFileName, Path(L"missing.bin"));
    }
}

TEST_F(CFileOnDisk, OperationsTheFileDoesNotAllowRaise)
{
    {
        std::ofstream(folder_ / "r.txt") << "data";
    }
    CFile readOnly(Path(L"r.txt"), CFile::modeRead);
    EXPECT_THROW(readOnly.Write("x", 1), CFileException);
    // The refused seek targets a position before the start of the file.
    EXPECT_THROW(readOnly.Seek(-1, CFile::begin), CFileException);

    CFile closed;
    char byte;
    try
    {
        closed.Read(&byte, 1);
        ADD_FAILURE() << "read from a file never opened";
    }
    catch (const CFileException& e)
    {
        EXPECT_EQ(e.m_cause, CFileException::invalidFile);
    }
    // Closing is harmless on a file that was not opened, unlike reading.
    EXPECT_NO_THROW(closed.Close());
}

// Two opens of one unchanged file are told to be the same; a change, another file or a closed file are not.
TEST_F(CFileOnDisk, IdentityTellsTheSameUnchangedFile)
{
    // The temporary stream is destroyed at the end of the statement, so its bytes are on disk
    // before the file is opened below. Both files get equal contents, which shows that identity
    // does not rest on contents alone.
    std::ofstream(std::filesystem::path(Path(L"a.bin"))) << "abc";
    std::ofstream(std::filesystem::path(Path(L"b.bin"))) << "abc";
    CFile first(Path(L"a.bin"), CFile::modeRead);
    CFile again(Path(L"a.bin"), CFile::modeRead);
    CFile other(Path(L"b.bin"), CFile::modeRead);
    CFile::Identity a, b, c;
    ASSERT_TRUE(first.GetIdentity(a));
    ASSERT_TRUE(again.GetIdentity(b));
    ASSERT_TRUE(other.GetIdentity(c));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_FALSE(a.sealed);

    std::ofstream(std::filesystem::path(Path(L"a.bin")), std::ios::app) << "d";
    // The handle was opened before the append, yet the identity asked of it now differs from the
    // one kept in a: it describes the file at the time of the call.
    ASSERT_TRUE(again.GetIdentity(b));
    EXPECT_NE(a, b) << "a file that changed is another file";

    CFile closed;
    EXPECT_FALSE(closed.GetIdentity(b));
    CFile copy;
    ASSERT_TRUE(copy.OpenCopyOf(L"carried.wav", "abc", 3));
    ASSERT_TRUE(copy.GetIdentity(b));
    EXPECT_TRUE(b.sealed) << "a copy of a carried file cannot change";
    EXPECT_EQ(b.size, 3u);
}
