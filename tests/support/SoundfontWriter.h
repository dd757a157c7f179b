#pragma once

#include "RiffBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes small SoundFont 2 files for tests, straight from the file format's record layouts (it shares
// nothing with the reader). Sample points are given relative to each sample's first frame.
namespace sf2_writer
{
using riff_builder::Bytes;

struct Gen
{
    uint16_t op;
    int16_t amount;
};

inline Gen Range(uint16_t op, int low, int high)
{
    return {op, int16_t(uint16_t(low) | uint16_t(high << 8))};
}

struct Sample
{
    std::string name = "sample";
    std::vector<int16_t> data;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t rate = 44100;
    uint8_t key = 60;
    int8_t correction = 0;
    uint16_t link = 0;
    uint16_t type = 1; // mono; 2 right, 4 left, 0x8000 ROM
    // Written as they are instead of start, start + size and start + the loop points.
    bool rawPoints = false;
    uint32_t rawStart = 0, rawEnd = 0, rawLoopStart = 0, rawLoopEnd = 0;
};

struct Zone
{
    std::vector<Gen> gens;
};

struct Instrument
{
    std::string name = "inst";
    std::vector<Zone> zones;
};

struct Preset
{
    std::string name = "preset";
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<Zone> zones;
};

struct Font
{
    std::vector<Sample> samples;
    std::vector<Instrument> instruments;
    std::vector<Preset> presets;
    bool writeSampleData = true;
    bool writePdta = true;
};

namespace detail
{
inline void PutName(Bytes& out, const std::string& name)
{
    for (size_t i = 0; i < 20; ++i)
        out.push_back(i < name.size() ? uint8_t(name[i]) : 0);
}

inline void PutZones(const std::vector<Zone>& zones, Bytes& bags, Bytes& gens, Bytes& mods, size_t& genCount)
{
    for (const Zone& zone : zones)
    {
        riff_builder::PutLE(bags, genCount, 2);
        riff_builder::PutLE(bags, 0, 2);
        for (const Gen& gen : zone.gens)
        {
            riff_builder::PutLE(gens, gen.op, 2);
            riff_builder::PutLE(gens, uint16_t(gen.amount), 2);
            ++genCount;
        }
    }
    (void)mods;
}
} // namespace detail

inline Bytes Build(const Font& font)
{
    using namespace riff_builder;
    Bytes smpl, shdr;
    for (const Sample& s : font.samples)
    {
        const uint32_t start = uint32_t(smpl.size() / 2);
        if (!(s.type & 0x8000))
        {
            for (int16_t v : s.data)
                PutLE(smpl, uint16_t(v), 2);
            for (int i = 0; i < 46; ++i) // the format's zero gap after each sample
                PutLE(smpl, 0, 2);
        }
        detail::PutName(shdr, s.name);
        PutLE(shdr, s.rawPoints ? s.rawStart : start, 4);
        PutLE(shdr, s.rawPoints ? s.rawEnd : start + uint32_t(s.data.size()), 4);
        PutLE(shdr, s.rawPoints ? s.rawLoopStart : start + s.loopStart, 4);
        PutLE(shdr, s.rawPoints ? s.rawLoopEnd : start + s.loopEnd, 4);
        PutLE(shdr, s.rate, 4);
        shdr.push_back(s.key);
        shdr.push_back(uint8_t(s.correction));
        PutLE(shdr, s.link, 2);
        PutLE(shdr, s.type, 2);
    }
    detail::PutName(shdr, "EOS");
    shdr.resize(shdr.size() + 26, 0);

    Bytes inst, ibag, igen, imod(10, 0);
    size_t ibagCount = 0, igenCount = 0;
    for (const Instrument& instrument : font.instruments)
    {
        detail::PutName(inst, instrument.name);
        PutLE(inst, ibagCount, 2);
        detail::PutZones(instrument.zones, ibag, igen, imod, igenCount);
        ibagCount += instrument.zones.size();
    }
    detail::PutName(inst, "EOI");
    PutLE(inst, ibagCount, 2);
    PutLE(ibag, igenCount, 2);
    PutLE(ibag, 0, 2);
    igen.resize(igen.size() + 4, 0);

    Bytes phdr, pbag, pgen, pmod(10, 0);
    size_t pbagCount = 0, pgenCount = 0;
    for (const Preset& preset : font.presets)
    {
        detail::PutName(phdr, preset.name);
        PutLE(phdr, preset.program, 2);
        PutLE(phdr, preset.bank, 2);
        PutLE(phdr, pbagCount, 2);
        PutLE(phdr, 0, 12);
        detail::PutZones(preset.zones, pbag, pgen, pmod, pgenCount);
        pbagCount += preset.zones.size();
    }
    detail::PutName(phdr, "EOP");
    PutLE(phdr, 0, 4);
    PutLE(phdr, pbagCount, 2);
    PutLE(phdr, 0, 12);
    PutLE(pbag, pgenCount, 2);
    PutLE(pbag, 0, 2);
    pgen.resize(pgen.size() + 4, 0);

    Bytes info = List("INFO", Concat({Chunk("ifil", {2, 0, 1, 0}), Chunk("INAM", Text("test font"))}));
    Bytes body = info;
    if (font.writeSampleData)
        body = Concat({body, List("sdta", Chunk("smpl", smpl))});
    if (font.writePdta)
        body = Concat(
            {body, List("pdta", Concat({Chunk("phdr", phdr), Chunk("pbag", pbag), Chunk("pmod", pmod),
                                        Chunk("pgen", pgen), Chunk("inst", inst), Chunk("ibag", ibag),
                                        Chunk("imod", imod), Chunk("igen", igen), Chunk("shdr", shdr)}))});
    return Riff("sfbk", body);
}

// Offset of the data of the first chunk with the id (searching the bytes), or 0.
inline size_t FindChunkData(const Bytes& bytes, const std::string& id)
{
    for (size_t i = 12; i + 8 <= bytes.size(); ++i)
    {
        if (std::equal(id.begin(), id.end(), bytes.begin() + long(i)))
            return i + 8;
    }
    return 0;
}

// One instrument zone playing sample s over the whole keyboard, with extra generators before sampleID.
inline Zone SampleZone(uint16_t sample, std::vector<Gen> gens = {})
{
    gens.push_back({53, int16_t(sample)});
    return {gens};
}

// One preset zone using instrument i, with extra generators (ranges) before it.
inline Zone InstrumentZone(uint16_t instrument, std::vector<Gen> gens = {})
{
    gens.push_back({41, int16_t(instrument)});
    return {gens};
}
} // namespace sf2_writer
