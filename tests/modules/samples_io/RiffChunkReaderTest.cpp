/*
 * Builds RIFF files in memory and checks how the chunk reader finds, counts and loads the chunks
 * it was asked for. A caller registers chunk specs, opens a source and then reads; each spec names
 * a parent type and a chunk id, and points at the caller's variables to be filled. OpenFile and
 * ReadChunks return true on failure, which is why successful reads are asserted false. The
 * remaining tests cover equal results from different sources, repeated specs and chunks, malformed
 * files and a missing final pad byte.
 */
#include "core/RiffChunkReader.h"

#include "platform/mfc/CFile.h"
#include "platform/mfc/CMemFile.h"
#include "support/RiffBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace riff_builder;

namespace
{
// Receives the reader's results through pointers, so it has to outlive the reading. The counts
// start at 99, a value the sample file does not produce, so a slot that was never written can be
// told from one set to 0.
struct Slots
{
    std::vector<uint8_t> fmt, data, odd, top;
    uint32_t fmtCount = 99, dataCount = 99, dataOffset = 99, topCount = 99;
};

void AddSpecs(RiffChunkReader& reader, Slots& slots)
{
    reader.AddChunkSpec(RiffChunkSpec(L"Format", "WAVE", "fmt ", &slots.fmt, &slots.fmtCount, 4));
    // With no buffer given, this chunk is only counted in 2-byte records and located by its
    // offset, while the others are loaded.
    reader.AddChunkSpec(
        RiffChunkSpec(L"Data", "sdta", "data", nullptr, &slots.dataCount, 2, &slots.dataOffset));
    reader.AddChunkSpec(RiffChunkSpec(L"Odd", "sdta", "odd ", &slots.odd, nullptr, 1));
    reader.AddChunkSpec(RiffChunkSpec(L"Top", "WAVE", "top ", &slots.top, &slots.topCount, 1));
}

// RIFF WAVE { "fmt " (10 bytes), LIST sdta { "odd " (3 bytes, padded), "data" (6 bytes) }, LIST othr {
// "data" } }.
Bytes SampleFile()
{
    return Riff("WAVE",
                Concat({Chunk("fmt ", Bytes(10, 0x11)),
                        List("sdta", Concat({Chunk("odd ", {1, 2, 3}), Chunk("data", {5, 6, 7, 8, 9, 10})})),
                        List("othr", Chunk("data", {1, 2}))}));
}

// Returns true on failure, like the reader. The || makes sure that ReadChunks runs only after a
// successful open, and the error text is copied out before the local reader is destroyed.
bool ReadAll(ByteSource& source, Slots& slots, uint32_t& form, std::string* error = nullptr)
{
    RiffChunkReader reader;
    AddSpecs(reader, slots);
    const bool failed = reader.OpenFile(source, form) || reader.ReadChunks();
    if (error != nullptr)
        *error = reader.ErrorText();
    return failed;
}
} // namespace

TEST(RiffChunkReader, FillsCountsBuffersAndOffsetsOfWantedChunks)
{
    const Bytes file = SampleFile();
    MemoryByteSource source(file.data(), file.size());
    Slots slots;
    uint32_t form = 0;
    ASSERT_FALSE(ReadAll(source, slots, form));

    EXPECT_EQ(form, RiffFourCC("WAVE"));
    EXPECT_EQ(slots.fmt, Bytes(10, 0x11));
    EXPECT_EQ(slots.fmtCount, 2u); // 10 bytes in 4-byte records
    EXPECT_EQ(slots.odd, (Bytes{1, 2, 3}));
    // The data after the padded odd chunk is found, located and not loaded; the "data" in LIST othr is
    // not matched (it would give a count of 1).
    EXPECT_EQ(slots.dataCount, 3u);
    // Guards the index on the next line, since an offset still wrong or unset would read outside
    // the file.
    ASSERT_LT(slots.dataOffset, file.size());
    // The offset counts from the start of the file and points at the chunk's contents, not its
    // header: 12 + 18 + 12 + 12 + 8 = 62, where the byte 5 is stored.
    EXPECT_EQ(file[slots.dataOffset], 5);
    EXPECT_EQ(slots.topCount, 99u); // missing chunks leave their slots alone
}

TEST(RiffChunkReader, DiskFileMemoryFileAndBufferReadTheSame)
{
    const Bytes file = SampleFile();
    // The process id in the name keeps test runs in parallel from writing to the same file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kv_riff_" + std::to_string(getpid()) + ".wav")).string();
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(file.data(), 1, file.size(), f);
        // Closing flushes the bytes to disk before the file is opened again for reading.
        std::fclose(f);
    }

    Slots fromBuffer, fromDisk, fromMemFile;
    uint32_t form = 0;
    MemoryByteSource buffer(file.data(), file.size());
    ASSERT_FALSE(ReadAll(buffer, fromBuffer, form));

    CFile disk;
    // Widens the path one char at a time, which is enough for plain ASCII paths.
    ASSERT_TRUE(disk.Open(std::wstring(path.begin(), path.end()), CFile::modeRead));
    FileByteSource diskSource(disk);
    ASSERT_FALSE(ReadAll(diskSource, fromDisk, form));
    EXPECT_TRUE(disk.IsOpen()); // the caller's file stays open
    disk.Close();
    std::remove(path.c_str());

    // The sample file is const, so the memory file gets a copy of its own that can be written to.
    Bytes copy = file;
    CMemFile mem(copy.data(), copy.size());
    FileByteSource memSource(mem);
    ASSERT_FALSE(ReadAll(memSource, fromMemFile, form));

    for (const Slots* other : {&fromDisk, &fromMemFile})
    {
        EXPECT_EQ(other->fmt, fromBuffer.fmt);
        EXPECT_EQ(other->odd, fromBuffer.odd);
        EXPECT_EQ(other->dataCount, fromBuffer.dataCount);
        EXPECT_EQ(other->dataOffset, fromBuffer.dataOffset);
    }
}

TEST(RiffChunkReader, LaterSpecForTheSamePairWins)
{
    const Bytes file = SampleFile();
    MemoryByteSource source(file.data(), file.size());
    std::vector<uint8_t> first, second;
    RiffChunkReader reader;
    reader.AddChunkSpec(RiffChunkSpec(L"A", "WAVE", "fmt ", &first, nullptr, 1));
    reader.AddChunkSpec(RiffChunkSpec(L"B", "WAVE", "fmt ", &second, nullptr, 1));
    uint32_t form = 0;
    ASSERT_FALSE(reader.OpenFile(source, form));
    ASSERT_FALSE(reader.ReadChunks());
    // The earlier spec is replaced rather than filled as well, so its buffer stays empty.
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.size(), 10u);
}

TEST(RiffChunkReader, ChunkListedTwiceKeepsTheLastWithoutLeaking)
{
    const Bytes file = Riff("WAVE", Concat({Chunk("fmt ", Bytes(20, 1)), Chunk("fmt ", Bytes(6, 2))}));
    MemoryByteSource source(file.data(), file.size());
    Slots slots;
    uint32_t form = 0;
    ASSERT_FALSE(ReadAll(source, slots, form)); // ASan reports a leak if the first buffer is dropped
    EXPECT_EQ(slots.fmt, Bytes(6, 2));
    // The count belongs to the second chunk as well: 6 bytes hold one whole 4-byte record, and the
    // 2 left over are not counted. The first chunk would have given 5.
    EXPECT_EQ(slots.fmtCount, 1u);
}

TEST(RiffChunkReader, MalformedFilesFailWithAMessage)
{
    // Wraps one chunk in 40 nested lists, more than the reader accepts.
    Bytes deep = Chunk("fmt ", {1, 2});
    for (int i = 0; i < 40; ++i)
        deep = List("deep", deep);
    Bytes truncated = SampleFile();
    // Cuts bytes off the end but leaves the RIFF size as it was, so the header promises more than
    // the file holds.
    truncated.resize(truncated.size() - 5);
    Bytes shortTail = SampleFile();
    // A 4-byte stub after the last chunk, counted in the RIFF size: not room for a chunk header.
    shortTail.insert(shortTail.end(), {1, 2, 3, 4});
    // Byte 4 is the low byte of the little-endian RIFF size. The size is 82 here, so adding 4
    // gives 86 with no carry into the next byte.
    shortTail[4] += 4;

    struct Case
    {
        const char* name;
        Bytes bytes;
        bool failsAtOpen;
    };
    // Faults in the RIFF header must show up at open, faults further in only when the chunks are
    // read. The third argument of Chunk replaces the stated size, so the header can disagree with
    // the contents. With 0xFFFFFFFF, 32-bit arithmetic would wrap: adding the pad byte gives 0,
    // which would look like a chunk that fits.
    const Case cases[] = {
        {"empty", {}, true},
        {"not RIFF", Concat({Text("RIFX"), Bytes{4, 0, 0, 0}, Text("WAVE")}), true},
        {"RIFF size past the file", truncated, true},
        {"RIFF too short for a form", Concat({Text("RIFF"), Bytes{2, 0, 0, 0}, Text("WA")}), true},
        {"chunk larger than its parent",
         Riff("WAVE", List("sdta", Concat({Chunk("data", Bytes(4, 0), 0x7FFFFFF0), Bytes(4, 0)}))), false},
        {"chunk size near 4 GiB", Riff("WAVE", Concat({Chunk("fmt ", Bytes(8, 0), 0xFFFFFFFF)})), false},
        {"LIST too short for its type", Riff("WAVE", Chunk("LIST", {1, 2})), false},
        {"LIST nesting too deep", Riff("WAVE", deep), false},
        {"partial chunk header", shortTail, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryByteSource source(c.bytes.data(), c.bytes.size());
        RiffChunkReader reader;
        Slots slots;
        AddSpecs(reader, slots);
        // Starts at a value other than 0, to show that a failed open resets the form itself.
        uint32_t form = 1234;
        const bool openFailed = reader.OpenFile(source, form);
        EXPECT_EQ(openFailed, c.failsAtOpen);
        if (openFailed)
            EXPECT_EQ(form, 0u);
        else
            EXPECT_TRUE(reader.ReadChunks());
        // Applies to both kinds of failure, so each case must leave a message.
        EXPECT_FALSE(reader.ErrorText().empty());
    }
}

TEST(RiffChunkReader, LastChunkWithoutItsPadByteStillReads)
{
    // The chunk has 3 bytes and no pad byte, so the file ends right after its contents. Rounding
    // up to an even position would step one byte past the end, which the reader has to accept for
    // the last chunk.
    Bytes file = Riff("WAVE", Chunk("top ", {7, 8, 9}, -1, false));
    MemoryByteSource source(file.data(), file.size());
    Slots slots;
    uint32_t form = 0;
    ASSERT_FALSE(ReadAll(source, slots, form));
    EXPECT_EQ(slots.top, (Bytes{7, 8, 9}));
    EXPECT_EQ(slots.topCount, 3u);
}
