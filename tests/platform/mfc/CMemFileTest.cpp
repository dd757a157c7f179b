/*
 * Exercises a file kept in memory: growing, gaps, seeking, changing length, and who owns the
 * buffer. Contents looks straight at the buffer and leaves the position alone, while ReadAll goes
 * through Read and leaves the position at the end, so a test picks the one that suits its next
 * step. A buffer the caller attached is written in place until the file has to grow; one the file
 * allocated belongs to the caller after Detach and must be freed.
 */
#include "platform/mfc/CMemFile.h"

#include "platform/mfc/CException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
std::vector<uint8_t> Contents(const CMemFile& file)
{
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

std::vector<uint8_t> ReadAll(CMemFile& file)
{
    // Ten bytes more than the length are asked for, so that Read has to stop by itself; the vector
    // is then cut to what was returned.
    std::vector<uint8_t> bytes(file.GetLength() + 10);
    file.SeekToBegin();
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}
} // namespace

TEST(CMemFile, GrowsAsWrittenAndReadsBackUpToTheEnd)
{
    // The growth step is smaller than the pieces written, so one write may need several steps.
    // Pieces of 13 leave 12 bytes for the last one, since 76 * 13 = 988.
    CMemFile file(3);
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    for (size_t at = 0; at < data.size(); at += 13)
    {
        file.Write(data.data() + at, std::min<size_t>(13, data.size() - at));
    }
    EXPECT_EQ(file.GetLength(), 1000u);
    EXPECT_EQ(file.GetPosition(), 1000u);
    EXPECT_EQ(ReadAll(file), data);

    // Reads stop at the end; past it they give nothing.
    uint8_t tail[8];
    file.Seek(-3, CFile::end);
    EXPECT_EQ(file.Read(tail, sizeof tail), 3u);
    EXPECT_EQ(file.Read(tail, sizeof tail), 0u);
    // Position 1050 is accepted; a read there finds nothing and is no error.
    file.Seek(50, CFile::end);
    EXPECT_EQ(file.Read(tail, sizeof tail), 0u);
}

TEST(CMemFile, WritingAfterSeekingPastTheEndLeavesZerosInTheGap)
{
    CMemFile file;
    file.Write("ab", 2);
    // From 2 the position moves to 5, and the write then has to fill bytes 2 to 4 with zeros.
    EXPECT_EQ(file.Seek(3, CFile::current), 5u);
    file.Write("c", 1);
    EXPECT_EQ(Contents(file), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'c'}));

    file.Seek(1, CFile::begin);
    file.Write("XY", 2);
    EXPECT_EQ(Contents(file), (std::vector<uint8_t>{'a', 'X', 'Y', 0, 0, 'c'}));
}

TEST(CMemFile, SeekBeforeTheStartIsRefused)
{
    CMemFile file;
    file.Write("abcd", 4);
    // With length and position both 4, the three offsets come to -1: 0 - 1 from the start and 4 -
    // 5 from the position or the end. A refused seek leaves the position as it was.
    for (auto [offset, from] : {std::pair{int64_t{-1}, CFile::begin}, std::pair{int64_t{-5}, CFile::current},
                                std::pair{int64_t{-5}, CFile::end}})
    {
        try
        {
            file.Seek(offset, from);
            ADD_FAILURE() << "seek to " << offset << " from " << from << " accepted";
        }
        catch (const CFileException& e)
        {
            EXPECT_EQ(e.m_cause, CFileException::badSeek);
        }
    }
    EXPECT_EQ(file.GetPosition(), 4u);
}

TEST(CMemFile, SetLengthCutsAndExtendsWithZeros)
{
    CMemFile file;
    file.Write("abcdef", 6);
    // The position was 6, past the new end, and is pulled back to 2.
    file.SetLength(2);
    EXPECT_EQ(file.GetPosition(), 2u);
    EXPECT_EQ(Contents(file), (std::vector<uint8_t>{'a', 'b'}));
    // The regained bytes must read as zeros, not as the old c, d and e.
    file.SetLength(5);
    EXPECT_EQ(Contents(file), (std::vector<uint8_t>{'a', 'b', 0, 0, 0}));
}

TEST(CMemFile, AttachedBufferIsTheFileAndIsWrittenInPlace)
{
    uint8_t buffer[4] = {1, 2, 3, 4};
    CMemFile file(buffer, sizeof buffer);
    EXPECT_EQ(file.GetLength(), 4u);
    EXPECT_EQ(ReadAll(file), (std::vector<uint8_t>{1, 2, 3, 4}));

    file.Seek(1, CFile::begin);
    file.Write("\x09", 1);
    EXPECT_EQ(buffer[1], 9);

    // It cannot grow: the write is refused whole and nothing beyond the buffer is touched.
    file.Seek(3, CFile::begin);
    // One of the two bytes would still fit at position 3, but a write that cannot be completed
    // stores nothing.
    EXPECT_THROW(file.Write("xy", 2), CMemoryException);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_EQ(file.GetLength(), 4u);

    EXPECT_EQ(file.Detach(), buffer);
    EXPECT_EQ(file.GetLength(), 0u);
}

TEST(CMemFile, GrowingPastAnAttachedBufferMovesTheContentsAndSparesTheBuffer)
{
    uint8_t buffer[4] = {1, 2, 3, 4};
    CMemFile file;
    // The third argument gives a growth step, which lets this file move to memory of its own,
    // unlike the fixed one above. After the move, writes no longer reach the caller's array.
    file.Attach(buffer, sizeof buffer, 16);
    EXPECT_EQ(file.GetLength(), 4u);
    file.SeekToEnd();
    file.Write("\x05\x06", 2);
    EXPECT_EQ(Contents(file), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_NE(file.GetData(), buffer);

    file.SeekToBegin();
    file.Write("\x07", 1);
    EXPECT_EQ(buffer[0], 1);

    // The new buffer is the file's own, and becomes the caller's on Detach.
    uint8_t* detached = file.Detach();
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached[0], 7);
    // The file's own memory is released with std::free, so it must not be passed to delete.
    std::free(detached);
}

TEST(CMemFile, DetachHandsOverTheWrittenBytes)
{
    CMemFile file;
    file.Write("chunk", 5);
    // The length is taken first, because Detach leaves the file empty. The file stays usable, as
    // the second write shows.
    const uint64_t length = file.GetLength();
    uint8_t* bytes = file.Detach();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(bytes, "chunk", 5), 0);
    std::free(bytes);

    EXPECT_EQ(file.GetLength(), 0u);
    file.Write("again", 5);
    EXPECT_EQ(file.GetLength(), 5u);
}

TEST(CMemFile, HasNoNameToOpen)
{
    CMemFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(L"/tmp/anything", CFile::modeRead, &error));
    EXPECT_NE(error.m_cause, CFileException::none);
}
