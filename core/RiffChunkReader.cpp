/*
 * Walks the chunk tree of a RIFF file and copies the wanted chunks into slots the caller supplied.
 * OpenFile checks the header and sets up the outermost level; ReadChunks then runs one loop over a
 * fixed stack of open chunks, indexed by depth_, instead of recursing. Each level holds the offset
 * of its next child and its own end. The bytes come through the ByteSource, which must outlive the
 * reading. Call ReadChunks only after OpenFile has returned false; the specs are kept across a new
 * OpenFile.
 */
#include "core/RiffChunkReader.h"

#include "platform/mfc/CFile.h"

#include <algorithm>
#include <cstring>

namespace
{
// Builds the value byte by byte, so it depends neither on the host's byte order nor on alignment.
uint32_t ReadLE32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
           (uint32_t(bytes[3]) << 24);
}

const uint32_t kRiff = RiffFourCC("RIFF");
const uint32_t kList = RiffFourCC("LIST");
} // namespace

std::string RiffFourCCText(uint32_t code)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        const char c = char((code >> (8 * i)) & 0xFF);
        // Bytes outside printable ASCII become '?', so a damaged id puts no control characters
        // into an error text.
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

size_t MemoryByteSource::ReadAt(uint64_t offset, void* buffer, size_t count)
{
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= size_ || count == 0)
        return 0;
    const size_t n = std::min<uint64_t>(count, size_ - offset);
    std::memcpy(buffer, data_ + offset, n);
    return n;
}

FileByteSource::FileByteSource(CFile& file) : file_(file)
{
    length_ = file_.GetLength();
}

size_t FileByteSource::ReadAt(uint64_t offset, void* buffer, size_t count)
{
    if (offset >= length_ || count == 0)
        return 0;
    // Seeks on every call, so reads may come in any order even if the file position has moved in
    // between.
    file_.Seek(int64_t(offset), CFile::begin);
    return file_.Read(buffer, count);
}

// Returns true, the failure value, so that a caller can store the reason and leave in one
// statement.
bool RiffChunkReader::Fail(std::string text)
{
    error_ = std::move(text);
    return true;
}

bool RiffChunkReader::OpenFile(ByteSource& source, uint32_t& formType)
{
    formType = 0;
    source_ = &source;
    depth_ = 0;
    error_.clear();

    uint8_t header[12];
    if (source.ReadAt(0, header, sizeof header) != sizeof header)
        return Fail("file too short for a RIFF header");
    if (ReadLE32(header) != kRiff)
        return Fail("not a RIFF file");
    const uint64_t size = ReadLE32(header + 4);
    if (size < 4)
        return Fail("RIFF chunk too short for its form type");
    // size is 64-bit, so the sum cannot wrap. A size of 36 needs 44 bytes; a longer file is
    // accepted, and the bytes after the RIFF chunk are not walked.
    if (8 + size > source.Length())
        return Fail("truncated file: the RIFF chunk declares " + std::to_string(size) +
                    " bytes, the file holds " + std::to_string(source.Length() - 8));

    openChunks_[0] = {ReadLE32(header + 8), 12, 8 + size};
    formType = openChunks_[0].type;
    return false;
}

const RiffChunkSpec* RiffChunkReader::FindSpec(uint32_t listType, uint32_t chunkId) const
{
    // The last entry for a pair wins, so a later spec overrides an earlier one.
    for (auto it = specs_.rbegin(); it != specs_.rend(); ++it)
    {
        if (it->listType == listType && it->chunkId == chunkId)
            return &*it;
    }
    return nullptr;
}

bool RiffChunkReader::ReadChunks()
{
    if (source_ == nullptr)
        return Fail("no RIFF file open");

    for (;;)
    {
        OpenChunk& parent = openChunks_[depth_];
        if (parent.next >= parent.end)
        {
            if (depth_ == 0)
                return false;
            // The enclosing level's next was moved past this LIST before it was entered, so the
            // walk goes on with the chunk after it.
            --depth_;
            continue;
        }
        if (parent.end - parent.next < 8)
            return Fail("truncated chunk header in '" + RiffFourCCText(parent.type) + "'");

        uint8_t header[8];
        if (source_->ReadAt(parent.next, header, sizeof header) != sizeof header)
            return Fail("file shorter than it was when opened");
        const uint32_t id = ReadLE32(header);
        const uint64_t size = ReadLE32(header + 4);
        const uint64_t dataStart = parent.next + 8;
        // At least 8 bytes were left in the parent, so dataStart is not past its end and the
        // subtraction cannot wrap.
        if (size > parent.end - dataStart)
            return Fail("chunk '" + RiffFourCCText(id) + "' of " + std::to_string(size) +
                        " bytes runs past the end of '" + RiffFourCCText(parent.type) + "'");
        // Odd sizes are followed by a pad byte, which a file's last chunk may lack.
        parent.next = std::min(dataStart + size + (size & 1), parent.end);

        if (id == kList)
        {
            if (size < 4)
                return Fail("LIST chunk too short for its list type");
            if (depth_ + 1 >= kMaxDepth)
                return Fail("LIST chunks nested more than " + std::to_string(kMaxDepth - 1) + " deep");
            uint8_t type[4];
            if (source_->ReadAt(dataStart, type, sizeof type) != sizeof type)
                return Fail("file shorter than it was when opened");
            openChunks_[++depth_] = {ReadLE32(type), dataStart + 4, dataStart + size};
            continue;
        }

        // LIST chunks have been handled above, so a spec whose chunk id is "LIST" is never
        // matched.
        const RiffChunkSpec* spec = FindSpec(parent.type, id);
        if (spec == nullptr)
            continue;
        // Rounds down: 10 bytes in records of 4 give 2. A recordSize of 0 counts as 1 to avoid
        // dividing by zero.
        if (spec->countOut != nullptr)
            *spec->countOut = uint32_t(size / std::max<uint32_t>(spec->recordSize, 1));
        if (spec->offsetOut != nullptr)
            *spec->offsetOut = uint32_t(dataStart);
        if (spec->dataOut != nullptr)
        {
            // The size was checked against the file above, so this allocation is bounded by the file.
            spec->dataOut->assign(size_t(size), 0);
            // An empty chunk passes too: both sources return 0 for a count of 0, which equals
            // size.
            if (source_->ReadAt(dataStart, spec->dataOut->data(), size_t(size)) != size)
            {
                spec->dataOut->clear();
                return Fail("file shorter than it was when opened");
            }
        }
    }
}
