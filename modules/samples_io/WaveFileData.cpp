/*
 * Holds the opening bytes of a file's sample data in memory, with a second buffer for a loop that
 * starts beyond them. The constructor fills both through ReadData and closes the file when nothing
 * is left to stream. After that HeldAt and StreamFrom only look at the buffers, while ReadData
 * goes to the file.
 */
#include "modules/samples_io/WaveFileData.h"

#include "platform/mfc/CException.h"

#include <algorithm>

WaveFileData::WaveFileData(std::unique_ptr<CFile> openFile, const WaveFileInfo& checked)
    : info(checked), file(std::move(openFile))
{
    // Taken while the file is open, because SameFileAs still compares it after a file held whole
    // is closed below.
    identified = file && file->GetIdentity(identity);
    // At least 1, since WholeFrames divides by it; 6-byte frames cut 524288 bytes to 524286.
    const uint64_t frameBytes = std::max<uint64_t>(info.BytesPerFrame(), 1);
    const uint64_t headBytes = WholeFrames(kHeadBytes, frameBytes);
    uint64_t held = headBytes;
    // With 4-byte frames, a loop from 500000 to 2000000 raises held to 500000 + 524288 = 1024288.
    if (info.hasLoop && info.loopStart < headBytes && info.loopEnd > headBytes)
    {
        // Every return to a loop that starts in the head must play as long from memory as a start
        // does, however near the head's end the loop starts: the stream catches up meanwhile.
        held = std::min<uint64_t>(info.loopEnd, info.loopStart + headBytes);
    }
    head.resize(static_cast<size_t>(std::min<uint64_t>(info.dataSize, held)));
    ReadData(0, head.data(), head.size());
    if (info.hasLoop && info.loopStart >= head.size())
    {
        const uint64_t loopBytes =
            std::min<uint64_t>(info.loopEnd - info.loopStart, WholeFrames(kHeadBytes, frameBytes));
        loopHead.resize(static_cast<size_t>(loopBytes));
        ReadData(info.loopStart, loopHead.data(), loopHead.size());
    }
    if (Whole())
    {
        file.reset(); // nothing left to stream
    }
}

uint64_t WaveFileData::StreamFrom(uint64_t position) const
{
    if (position < head.size())
    {
        return head.size();
    }
    if (!loopHead.empty() && position == info.loopStart)
    {
        return info.loopStart + loopHead.size();
    }
    return position;
}

size_t WaveFileData::HeldAt(uint64_t position, const uint8_t*& bytes) const
{
    if (position < head.size())
    {
        bytes = head.data() + position;
        return static_cast<size_t>(head.size() - position);
    }
    // The first test keeps the unsigned subtraction from wrapping for positions before the loop.
    if (position >= info.loopStart && position - info.loopStart < loopHead.size())
    {
        const auto at = static_cast<size_t>(position - info.loopStart);
        bytes = loopHead.data() + at;
        return loopHead.size() - at;
    }
    return 0;
}

void WaveFileData::ReadData(uint64_t position, uint8_t* out, size_t count)
{
    size_t got = 0;
    if (file)
    {
        try
        {
            file->Seek(static_cast<int64_t>(info.dataOffset + position), CFile::begin);
            got = file->Read(out, count);
        }
        catch (const CException&)
        {
            got = 0; // a file that fails while playing plays silence from there
        }
    }
    // Covers a missing file, a failed read and a short one, so out is written in full.
    std::fill(out + got, out + count, uint8_t{0});
}

bool WaveFileData::SameFileAs(const CFile& other) const
{
    CFile::Identity otherIdentity;
    return identified && other.GetIdentity(otherIdentity) && otherIdentity == identity;
}
