// Any bytes as a SoundFont: the reader either refuses them with a reason or gives a bank whose every
// preset can be selected, checked and played a little without reading outside the loaded data.
#include "core/RiffChunkReader.h"
#include "modules/sources/SoundfontBank.h"
#include "modules/sources/ug_soundfont_user.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryByteSource source(data, size);
    std::shared_ptr<const SoundfontFile> file;
    std::string error;
    if (SoundfontFile::Read(source, file, error) != 0)
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    // Row r is 1 on tap 3 (tap 4 for the last row): enough to touch every tap the real table touches.
    static const std::vector<float> table = []
    {
        std::vector<float> t(33 * 8, 0.0f);
        for (int r = 0; r < 33; ++r)
            t[size_t(r * 8 + (r == 32 ? 4 : 3))] = 1.0f;
        return t;
    }();
    SoundfontBank bank(file);
    size_t presets = 0;
    for (const SoundfontPresetHeader& preset : file->presets)
    {
        if (++presets > 16)
            break;
        bank.CheckPreset(preset.bank, preset.preset);
        bank.CheckBank(preset.bank);
        bank.PresetName(preset.bank, preset.preset);
        bank.SetChannelBank(0, preset.bank);
        bank.SetChannelProgram(0, preset.preset);
        for (int key = 0; key < 128; key += 9)
        {
            ug_soundfont_user voice;
            voice.bank = &bank;
            voice.interpolationTable = table.data();
            if (!voice.StartZone(0, key, 64 + (key & 63)) || voice.primaryHeader->IsRom())
                continue;
            voice.step = ug_soundfont_user::RatioToStep(0.25 + key / 8.0);
            voice.phase = 0u - voice.step;
            for (int i = 0; i < 64 && voice.Advance(i > 32); ++i)
            {
                volatile float v = voice.InterpolateSample(voice.position, voice.phase) +
                                   voice.InterpolateSample(voice.secondaryPosition, voice.phase);
                (void)v;
            }
        }
    }
    return 0;
}
