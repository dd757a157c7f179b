// Any bytes as a Standard MIDI File for the command-line host: refused with a readable message or read
// into messages in time order, each with its bytes.
#include "FuzzSupport.h"

#include "tools/kvhost/MidiFileReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace
{
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> Smf(uint16_t format, const std::vector<std::vector<uint8_t>>& chunks, uint16_t tracks)
{
    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    Put(out, 6, 4);
    Put(out, format, 2);
    Put(out, tracks, 2);
    Put(out, 96, 2);
    for (const auto& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(id, id + 4);
    Put(out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
} // namespace

// Format 0 and 1 files with a tempo map, running status, every channel message kind, SysEx (whole
// and in packets), a text meta event and an unknown chunk to skip.
void WriteSeeds(fuzz_support::SeedWriter& seeds)
{
    const std::vector<uint8_t> conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x60, 0xFF,
                                            0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00};
    const std::vector<uint8_t> notes = {
        0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x10, 0x40, 0x50, 0x30, 0x80, 0x3C, 0x00, 0x00,
        0x40, 0x00, 0x81, 0x00, 0xE0, 0x00, 0x40, 0x00, 0xB0, 0x07, 0x64, 0x00, 0xD0, 0x20, 0x00,
        0xA0, 0x3C, 0x10, 0x00, 0xFF, 0x01, 0x02, 'h',  'i',  0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7,
        0x05, 0xF0, 0x02, 0x43, 0x10, 0x05, 0xF7, 0x02, 0x20, 0xF7, 0x00, 0xFF, 0x2F, 0x00};
    std::vector<uint8_t> merged = conductor;
    merged.resize(merged.size() - 4);
    merged.insert(merged.end(), notes.begin(), notes.end());
    seeds.Add("format0.mid", Smf(0, {Chunk("MTrk", merged)}, 1));
    seeds.Add("format1.mid",
              Smf(1, {Chunk("MTrk", conductor), Chunk("XFIH", {1, 2, 3}), Chunk("MTrk", notes)}, 2));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    try
    {
        const std::vector<TimedMidi> messages = ParseStandardMidiFile(bytes);
        for (size_t i = 0; i < messages.size(); ++i)
        {
            if (messages[i].bytes.empty() || !(messages[i].seconds >= 0.0) ||
                (i > 0 && messages[i].seconds < messages[i - 1].seconds))
                std::abort();
        }
    }
    catch (const std::runtime_error& e)
    {
        if (e.what()[0] == '\0')
            std::abort();
    }
    return 0;
}
