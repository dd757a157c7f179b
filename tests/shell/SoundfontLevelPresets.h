#pragma once
// A font of three presets, each playing a constant sample of its own level, so that the level of a note
// names the preset that played it.

#include "support/SoundfontWriter.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace soundfont_levels
{
struct Preset
{
    const char* name;
    uint16_t bank;
    uint16_t program;
    int16_t sample;
};
constexpr Preset kLow{"Low", 0, 0, 4000};
constexpr Preset kMid{"Mid", 0, 5, 12000};
constexpr Preset kHigh{"High", 2, 7, 24000};

// A full-scale sample reads as 32767 / 131072 at the output.
inline float LevelOf(const Preset& p)
{
    return float(p.sample) / 131072.0f;
}

// Each of `presets`, its sample `frames` long with the given loop points, rooted at A4; `zoneGens` go on
// every instrument's sample zone.
inline sf2_writer::Bytes LevelFontOf(const std::vector<Preset>& presets, size_t frames, uint32_t loopStart,
                                     uint32_t loopEnd, const std::vector<sf2_writer::Gen>& zoneGens = {})
{
    sf2_writer::Font font;
    for (const Preset& p : presets)
    {
        sf2_writer::Sample s;
        s.name = p.name;
        s.data.assign(frames, p.sample);
        s.loopStart = loopStart;
        s.loopEnd = loopEnd;
        s.key = 69;
        font.samples.push_back(s);
        const auto index = uint16_t(font.instruments.size());
        font.instruments.push_back({p.name, {sf2_writer::SampleZone(index, zoneGens)}});
        font.presets.push_back({p.name, p.program, p.bank, {sf2_writer::InstrumentZone(index)}});
    }
    return sf2_writer::Build(font);
}

// A SoundFont module's "File Name" text: `path`, channel 0 on `p`, channel 9 on the kit bank and the other
// channels on bank 0, program 0, all enabled.
inline std::wstring StoredSelection(const std::wstring& path, const Preset& p)
{
    auto field = [](int value)
    {
        std::wstring text = std::to_wstring(value);
        return std::wstring(3 - text.size(), L' ') + text;
    };
    std::wstring text = path;
    for (int channel = 0; channel < 16; ++channel)
    {
        const int bank = channel == 0 ? p.bank : channel == 9 ? 128 : 0;
        text += L"," + field(bank) + L" " + field(channel == 0 ? p.program : 0) + L" 1";
    }
    return text + L",";
}

// kLow, kMid and kHigh.
inline sf2_writer::Bytes LevelFont(size_t frames, uint32_t loopStart, uint32_t loopEnd,
                                   const std::vector<sf2_writer::Gen>& zoneGens = {})
{
    return LevelFontOf({kLow, kMid, kHigh}, frames, loopStart, loopEnd, zoneGens);
}
} // namespace soundfont_levels
