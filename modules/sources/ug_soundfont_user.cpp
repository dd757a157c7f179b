#include "modules/sources/ug_soundfont_user.h"

#include <algorithm>
#include <cmath>

bool ug_soundfont_user::StartZone(int channel, int key, int velocity)
{
    const SoundfontZone* found = bank != nullptr ? bank->FindZone(channel, key, velocity) : nullptr;
    zone = nullptr;
    if (found == nullptr)
        return false;
    zoneCopy = *found;
    zone = &zoneCopy;
    const SoundfontSampleHeader* header = bank->GetSampleHeader(uint16_t(zone->Generator(sfgen::kSampleId)));
    if (header == nullptr) // zones are built only for samples the file holds
    {
        zone = nullptr;
        return false;
    }
    primaryHeader = header;
    if (header->IsRom())
        return true;

    secondaryHeader = nullptr;
    if (!(header->sampleType & SoundfontSampleHeader::kMono))
    {
        const SoundfontSampleHeader* linked = bank->GetSampleHeader(header->sampleLink);
        // A link to nothing, to itself or to a ROM sample plays the zone's sample alone.
        if (linked != nullptr && linked != header && !linked->IsRom())
        {
            secondaryHeader = linked;
            if (header->sampleType & SoundfontSampleHeader::kLeft)
                std::swap(primaryHeader, secondaryHeader);
        }
    }

    const SoundfontFile& file = bank->File();
    sampleData = file.Samples();
    const int64_t count = file.SampleCount();
    // Every point inside the sample data; for a pair, inside it for both channels.
    stereoOffset =
        secondaryHeader != nullptr ? int64_t(secondaryHeader->start) - int64_t(primaryHeader->start) : 0;
    if (std::max<int64_t>(0, -stereoOffset) > std::min(count, count - stereoOffset))
    {
        // The two samples cannot both lie inside the data: play the zone's own sample alone.
        primaryHeader = header;
        secondaryHeader = nullptr;
        stereoOffset = 0;
    }
    const auto gen = [this](int n) { return int64_t(zone->Generator(n)); };
    const SoundfontSampleHeader& h = *primaryHeader;
    int64_t start =
        int64_t(h.start) + gen(sfgen::kStartAddrsOffset) + 32768 * gen(sfgen::kStartAddrsCoarseOffset);
    int64_t sampleEnd =
        int64_t(h.end) + gen(sfgen::kEndAddrsOffset) + 32768 * gen(sfgen::kEndAddrsCoarseOffset);
    int64_t loopBegin = int64_t(h.loopStart) + gen(sfgen::kStartloopAddrsOffset) +
                        32768 * gen(sfgen::kStartloopAddrsCoarseOffset);
    int64_t loopFinish =
        int64_t(h.loopEnd) + gen(sfgen::kEndloopAddrsOffset) + 32768 * gen(sfgen::kEndloopAddrsCoarseOffset);

    const int64_t lowest = std::max<int64_t>(0, -stereoOffset);
    const int64_t highest = std::min(count, count - stereoOffset);
    start = std::clamp(start, lowest, highest);
    sampleEnd = std::clamp(sampleEnd, start, highest);
    loopBegin = std::clamp(loopBegin, start, sampleEnd);
    loopFinish = std::clamp(loopFinish, start, sampleEnd);

    loopMode = uint8_t(zone->Generator(sfgen::kSampleModes) & 3);
    // An empty or inverted loop cannot repeat: the note plays through to its end.
    if (loopBegin >= loopFinish)
        loopMode = 0;
    if (!(loopMode & 1))
        loopFinish = sampleEnd;

    position = start;
    secondaryPosition = start + stereoOffset;
    loopStart = loopBegin;
    loopEnd = loopFinish;
    end = sampleEnd;
    wrapPoint = std::min(loopEnd, end);
    return true;
}

uint32_t ug_soundfont_user::RatioToStep(double ratio)
{
    const double step = ratio * 16777216.0;
    if (!(step > 0.0)) // also NaN
        return 0;
    // Below 2^31, so phase (under 2^24) + step stays inside 32 bits.
    return uint32_t(std::min(step, 2147483647.0));
}
