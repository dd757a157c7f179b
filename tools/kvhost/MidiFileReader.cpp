/*
 * Turns a Standard MIDI File or a typed note list into messages sorted by time in seconds. For a
 * file, each track is first read into events at absolute ticks, then all tracks are merged by
 * tick, and one walk over the merged list converts ticks to seconds while applying tempo changes.
 * Merging has to come first, because a tempo change in one track governs the notes of the others.
 * Malformed input is reported by throwing std::runtime_error.
 */
#include "tools/kvhost/MidiFileReader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace
{
// Reads forward through bytes it does not own, so the data must outlive the reader. The position
// never passes the size, which keeps the subtractions in Remaining and Need from wrapping.
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool AtEnd() const { return pos_ >= size_; }
    size_t Remaining() const { return size_ - pos_; }

    uint8_t U8()
    {
        Need(1);
        return data_[pos_++];
    }
    uint32_t U16() { return (uint32_t(U8()) << 8) | U8(); }
    uint32_t U32() { return (U16() << 16) | U16(); }

    // Variable-length quantity: at most four bytes of seven bits.
    uint32_t Vlq()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            uint8_t b = U8();
            // Each byte adds seven bits, high part first, and a clear top bit ends the number: 81
            // 48 gives 1 * 128 + 72 = 200.
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        throw std::runtime_error("MIDI file: variable-length number longer than four bytes");
    }

    std::vector<uint8_t> Bytes(size_t count)
    {
        Need(count);
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + count);
        pos_ += count;
        return out;
    }
    void Skip(size_t count)
    {
        Need(count);
        pos_ += count;
    }

private:
    void Need(size_t count) const
    {
        // Compares with what is left instead of adding to the position, so a very large count
        // cannot overflow the test.
        if (count > size_ - pos_)
            throw std::runtime_error("MIDI file: unexpected end of data");
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// An event at its absolute tick. A tempo change is stored with empty bytes and its value in tempo,
// which is how the conversion to seconds recognises it.
struct TickEvent
{
    uint64_t tick;
    int track;
    size_t order;
    std::vector<uint8_t> bytes;
    uint32_t tempo = 0; // microseconds per quarter note, for tempo meta events
};

int DataBytesFor(uint8_t status)
{
    switch (status & 0xF0)
    {
        case 0xC0:
        case 0xD0:
            return 1;
        default:
            return 2;
    }
}

void ReadTrack(ByteReader& track, int trackIndex, std::vector<TickEvent>& out)
{
    uint64_t tick = 0;
    uint8_t running = 0;
    while (!track.AtEnd())
    {
        // The file stores the distance from the previous event; the sum is needed to compare
        // events across tracks.
        tick += track.Vlq();
        uint8_t status = track.U8();
        if (status == 0xFF)
        {
            uint8_t type = track.U8();
            uint32_t length = track.Vlq();
            // The body is read for every meta type, so unknown ones are stepped over correctly.
            std::vector<uint8_t> body = track.Bytes(length);
            if (type == 0x2F)
                return;
            // The three bytes are a big-endian number: 07 A1 20 is 500000 microseconds, or 120
            // BPM.
            if (type == 0x51 && length == 3)
                out.push_back(
                    {tick, trackIndex, out.size(), {}, (uint32_t(body[0]) << 16) | (body[1] << 8) | body[2]});
            continue;
        }
        if (status == 0xF0 || status == 0xF7)
        {
            uint32_t length = track.Vlq();
            std::vector<uint8_t> body = track.Bytes(length);
            std::vector<uint8_t> message;
            // The F0 status is not part of the counted body, so it is put back in front. An F7
            // event passes on its body alone.
            if (status == 0xF0)
                message.push_back(0xF0);
            message.insert(message.end(), body.begin(), body.end());
            out.push_back({tick, trackIndex, out.size(), std::move(message)});
            // A SysEx event cancels running status, so a data byte straight after it is an error.
            running = 0;
            continue;
        }
        std::vector<uint8_t> message;
        if (status & 0x80)
        {
            running = status;
            message.push_back(status);
            message.push_back(track.U8());
        }
        else
        {
            // A byte below 0x80 is already the first data byte and reuses the last status. After
            // 90 3C 64, the bytes 3E 64 at the next event mean 90 3E 64.
            if (!running)
                throw std::runtime_error("MIDI file: data byte without a running status");
            message.push_back(running);
            message.push_back(status);
        }
        if (DataBytesFor(running) == 2)
            message.push_back(track.U8());
        out.push_back({tick, trackIndex, out.size(), std::move(message)});
    }
}
} // namespace

std::vector<TimedMidi> ParseStandardMidiFile(const std::vector<uint8_t>& data)
{
    ByteReader file(data.data(), data.size());
    // 14 bytes are the id, the length and the three 16-bit fields, the smallest complete header.
    if (file.Remaining() < 14 || file.U32() != 0x4D546864) // "MThd"
        throw std::runtime_error("MIDI file: no MThd header");
    uint32_t headerLength = file.U32();
    if (headerLength < 6)
        throw std::runtime_error("MIDI file: header too short");
    uint32_t format = file.U16();
    uint32_t trackCount = file.U16();
    uint32_t division = file.U16();
    // Six bytes of the header have been read; a longer one is skipped to reach the first chunk.
    file.Skip(headerLength - 6);
    if (format > 1)
        throw std::runtime_error("MIDI file: only formats 0 and 1 are supported");
    if (division & 0x8000)
        throw std::runtime_error("MIDI file: SMPTE time division is not supported");
    if (division == 0)
        throw std::runtime_error("MIDI file: zero ticks per quarter note");

    std::vector<TickEvent> events;
    for (uint32_t t = 0; t < trackCount && !file.AtEnd(); ++t)
    {
        uint32_t id = file.U32();
        uint32_t length = file.U32();
        std::vector<uint8_t> body = file.Bytes(length);
        if (id != 0x4D54726B) // "MTrk": other chunks are skipped
            continue;
        // The track gets a reader over its own chunk only, so a damaged event cannot run on into
        // the next chunk.
        ByteReader track(body.data(), body.size());
        ReadTrack(track, static_cast<int>(t), events);
    }

    // Stability keeps events on the same tick in the order they were read, earlier tracks first.
    std::stable_sort(events.begin(), events.end(),
                     [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });

    std::vector<TimedMidi> out;
    double secondsPerTick = 0.5 / division; // 120 BPM until a tempo event says otherwise
    double seconds = 0.0;
    uint64_t lastTick = 0;
    for (const TickEvent& e : events)
    {
        // The time since the last event is counted at the old tempo, before a change at this tick
        // takes effect. At 480 ticks per quarter, a change to 250000 microseconds at tick 480 puts
        // a note at tick 960 at 0.5 + 0.25 = 0.75 seconds.
        seconds += double(e.tick - lastTick) * secondsPerTick;
        lastTick = e.tick;
        if (e.bytes.empty())
        {
            secondsPerTick = (e.tempo / 1.0e6) / division;
            continue;
        }
        out.push_back({seconds, e.bytes});
    }
    return out;
}

std::vector<TimedMidi> ReadStandardMidiFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open MIDI file " + path);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseStandardMidiFile(data);
}

namespace
{
double ParseNumber(const std::string& text, const std::string& what)
{
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to end at the end of the text rejects "1.5x", and an empty field fails
    // as well.
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("note list: bad " + what + " '" + text + "'");
    return value;
}
} // namespace

std::vector<TimedMidi> ParseNoteList(const std::string& text)
{
    std::vector<TimedMidi> out;
    size_t start = 0;
    while (start < text.size())
    {
        size_t comma = text.find(',', start);
        std::string note = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? text.size() : comma + 1;
        if (note.empty())
            continue;

        std::vector<std::string> fields;
        size_t fieldStart = 0;
        while (true)
        {
            size_t colon = note.find(':', fieldStart);
            // The last field is stored before the loop ends, even when empty, so "60:0:" has three
            // fields and fails on its length.
            fields.push_back(
                note.substr(fieldStart, colon == std::string::npos ? std::string::npos : colon - fieldStart));
            if (colon == std::string::npos)
                break;
            fieldStart = colon + 1;
        }
        if (fields.size() < 3 || fields.size() > 4)
            throw std::runtime_error("note list: expected key:start:length[:velocity], got '" + note + "'");
        double key = ParseNumber(fields[0], "key");
        double begin = ParseNumber(fields[1], "start");
        double length = ParseNumber(fields[2], "length");
        double velocity = fields.size() == 4 ? ParseNumber(fields[3], "velocity") : 100.0;
        if (key < 0 || key > 127 || begin < 0 || length < 0 || velocity < 1 || velocity > 127)
            throw std::runtime_error("note list: value out of range in '" + note + "'");
        // A fractional key is cut down to a whole one, so 60.7 plays key 60.
        uint8_t k = static_cast<uint8_t>(key);
        out.push_back({begin, {0x90, k, static_cast<uint8_t>(velocity)}});
        out.push_back({begin + length, {0x80, k, 64}});
    }
    // Equal times keep the order of the list. In "60:0:1,60:1:1" the first note's release at 1
    // second stays ahead of the second note's start, which it would otherwise cut off.
    std::stable_sort(out.begin(), out.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });
    return out;
}
