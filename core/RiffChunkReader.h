#pragma once

// RIFF files read over a byte source.
//
// ByteSource is a random-access, read-only view of a file's bytes: MemoryByteSource over a buffer the
// caller keeps alive (a file embedded in the project), FileByteSource over an open CFile (a disk file or
// a CMemFile; the file stays the caller's and is left open). RiffChunkReader walks the chunk tree of one
// RIFF file: construct it, AddChunkSpec for each wanted chunk (list type or form type of the enclosing
// LIST/RIFF, chunk id, and the slots to fill: data buffer, record count, data offset), OpenFile (fails
// unless the first chunk is "RIFF"; hands back the form type), check the form type, then ReadChunks.
// Both return true on failure and leave a readable reason in ErrorText(). Every chunk size is checked
// against its parent (and so against the file) before anything is allocated, LIST nesting deeper than
// kMaxDepth fails, and a wanted chunk that occurs twice replaces the earlier data (the last one wins).
// Located chunks (offsetOut) can be read later with ByteSource::ReadAt. FOURCCs are RIFF-packed: first
// character in the low byte, RiffFourCC("fmt ").

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFile;

// Packs a four-character text as RIFF stores it: the first character in the low byte.
constexpr uint32_t RiffFourCC(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) |
           (uint32_t(uint8_t(text[2])) << 16) | (uint32_t(uint8_t(text[3])) << 24);
}

// The four characters of a RIFF-packed code, for messages.
std::string RiffFourCCText(uint32_t code);

class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Length() const = 0;
    // Copies up to count bytes from offset; answers how many were copied (fewer only at the end).
    virtual size_t ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
};

class MemoryByteSource : public ByteSource
{
public:
    MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Length() const override { return size_; }
    size_t ReadAt(uint64_t offset, void* buffer, size_t count) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// Reads through the file's own Seek/Read; the file's position is left wherever the last read ended.
class FileByteSource : public ByteSource
{
public:
    explicit FileByteSource(CFile& file);
    uint64_t Length() const override { return length_; }
    size_t ReadAt(uint64_t offset, void* buffer, size_t count) override;

private:
    CFile& file_;
    uint64_t length_ = 0;
};

struct RiffChunkSpec
{
    RiffChunkSpec(std::wstring description, const char (&listType)[5], const char (&chunkId)[5],
                  std::vector<uint8_t>* dataOut, uint32_t* countOut, uint32_t recordSize,
                  uint32_t* offsetOut = nullptr)
        : description(std::move(description)), listType(RiffFourCC(listType)), chunkId(RiffFourCC(chunkId)),
          dataOut(dataOut), countOut(countOut), recordSize(recordSize), offsetOut(offsetOut)
    {
    }

    std::wstring description;
    uint32_t listType;
    uint32_t chunkId;
    std::vector<uint8_t>* dataOut; // receives exactly the chunk's bytes
    uint32_t* countOut;            // chunk size / recordSize (whole records)
    uint32_t recordSize;
    uint32_t* offsetOut; // offset of the chunk's data from the start of the file
};

class RiffChunkReader
{
public:
    // The RIFF chunk and the LISTs nested in it.
    static constexpr int kMaxDepth = 30;

    void AddChunkSpec(const RiffChunkSpec& spec) { specs_.push_back(spec); }

    // Reads the RIFF header. formType := the form type, 0 on failure. Returns true on failure.
    bool OpenFile(ByteSource& source, uint32_t& formType);
    // Walks the file filling the wanted chunks' slots. Returns true on failure (the slots filled before
    // the fault keep what they received).
    bool ReadChunks();

    const std::string& ErrorText() const { return error_; }

private:
    struct OpenChunk
    {
        uint32_t type = 0; // form or list type
        uint64_t next = 0; // offset of the next child chunk
        uint64_t end = 0;  // offset one past the chunk's data
    };

    bool Fail(std::string text);
    const RiffChunkSpec* FindSpec(uint32_t listType, uint32_t chunkId) const;

    ByteSource* source_ = nullptr;
    std::vector<RiffChunkSpec> specs_;
    int depth_ = 0;
    OpenChunk openChunks_[kMaxDepth];
    std::string error_;
};
