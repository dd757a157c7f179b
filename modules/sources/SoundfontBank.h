#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ByteSource;

// Records of a SoundFont 2 file, decoded from their little-endian packed layouts.
struct SoundfontPresetHeader
{
    char name[20] = {};
    uint16_t preset = 0;
    uint16_t bank = 0;
    uint16_t bagIndex = 0;
    uint16_t bagEnd = 0; // the next record's bag index
};

struct SoundfontInstrument
{
    char name[20] = {};
    uint16_t bagIndex = 0;
    uint16_t bagEnd = 0;
};

struct SoundfontBag
{
    uint16_t generatorIndex = 0;
    uint16_t modulatorIndex = 0;
};

struct SoundfontGenerator
{
    uint16_t op = 0;
    int16_t amount = 0; // ranges: low in the low byte, high in the high byte
};

struct SoundfontSampleHeader
{
    static constexpr uint16_t kMono = 0x1;
    static constexpr uint16_t kLeft = 0x4;
    static constexpr uint16_t kRom = 0x8000;

    char name[20] = {};
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t sampleRate = 0;
    uint8_t originalKey = 0;
    int8_t correction = 0;
    uint16_t sampleLink = 0;
    uint16_t sampleType = 0;

    bool IsRom() const { return (sampleType & kRom) != 0; }
};

// Generator numbers the players read.
namespace sfgen
{
enum : int
{
    kStartAddrsOffset = 0,
    kEndAddrsOffset = 1,
    kStartloopAddrsOffset = 2,
    kEndloopAddrsOffset = 3,
    kStartAddrsCoarseOffset = 4,
    kEndAddrsCoarseOffset = 12,
    kAttackVolEnv = 34,
    kDecayVolEnv = 36,
    kSustainVolEnv = 37,
    kReleaseVolEnv = 38,
    kInstrument = 41,
    kKeyRange = 43,
    kVelRange = 44,
    kStartloopAddrsCoarseOffset = 45,
    kEndloopAddrsCoarseOffset = 50,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    kSampleModes = 54,
    kScaleTuning = 56,
    kOverridingRootKey = 58,
    kCount = 60,
};
}

// One playable zone: the channel and generators 0-59 (defaults included).
struct SoundfontZone
{
    int16_t channel = 0;
    int16_t generators[sfgen::kCount] = {};

    void SetDefaults();
    int16_t Generator(int n) const { return generators[(n >= 0 && n < sfgen::kCount) ? n : 0]; }
    uint8_t RangeLow(int n) const { return uint8_t(generators[n] & 0xFF); }
    uint8_t RangeHigh(int n) const { return uint8_t((uint16_t(generators[n]) >> 8) & 0xFF); }
};

// The contents of one loaded file. Immutable once read, so every holder may read it from any thread.
// The sample data carries kGuardSamples zeros before and after it, so the interpolation's taps around
// any position from 0 to SampleCount() stay inside the buffer.
class SoundfontFile
{
public:
    static constexpr size_t kGuardSamples = 8;
    // A preset may build at most this many zones on one channel.
    static constexpr size_t kMaxZonesPerChannel = 4096;

    // 0 success; 1 not a SoundFont (not RIFF, another form, truncated, or preset data missing, cut or
    // pointing outside itself: see error). A file that loads may still hold samples or references that
    // can never play; Damage() names the first of them (empty for a sound file).
    static int Read(ByteSource& source, std::shared_ptr<const SoundfontFile>& out, std::string& error);
    const std::string& Damage() const { return damage; }

    const int16_t* Samples() const { return samples.data() + kGuardSamples; }
    uint32_t SampleCount() const { return sampleCount; }

    std::vector<SoundfontPresetHeader> presets; // terminal record dropped
    std::vector<SoundfontBag> presetBags;       // with the terminal record
    std::vector<SoundfontGenerator> presetGenerators;
    std::vector<SoundfontInstrument> instruments; // terminal record dropped
    std::vector<SoundfontBag> instrumentBags;
    std::vector<SoundfontGenerator> instrumentGenerators;
    std::vector<SoundfontSampleHeader> sampleHeaders; // terminal record dropped
    uint32_t pmodCount = 0, imodCount = 0;            // modulators are read and never used
    size_t maxZonesPerPreset = 0;

private:
    std::string CheckStructure() const;
    std::string FindDamage() const;

    std::vector<int16_t> samples;
    uint32_t sampleCount = 0;
    std::string damage;
};

// One channel's selection. Bank 255 and program -1 select nothing; bank 128 is the percussion bank.
struct ChannelSelection
{
    int8_t program = -1;
    uint8_t bank = 255;
    uint8_t enabled = 1;
};

// A file with its 16 channel selections and the zones they build. The file is shared; the selections
// and zones belong to one holder and one thread at a time (see SoundfontBankChannel). Zone storage is
// reserved when the bank is made, so rebuilding a channel's zones on the audio thread never allocates.
class SoundfontBank
{
public:
    explicit SoundfontBank(std::shared_ptr<const SoundfontFile> file);
    // A copy shares the file and copies the selections and zones (made on the GUI thread).
    SoundfontBank(const SoundfontBank& other);
    SoundfontBank& operator=(const SoundfontBank&) = delete;

    const SoundfontFile& File() const { return *file; }
    const std::shared_ptr<const SoundfontFile>& SharedFile() const { return file; }

    void SetChannelProgram(int channel, int program);
    void SetChannelBank(int channel, int bank);
    // Choices from the "Bank" and "Patch" pins. The two pins are set one at a time, in either order, also
    // when they were chosen as a pair (a program change, a restored state) and when one list has not yet
    // heard of the other's choice; neither half on its own may leave a channel that played without a
    // preset. A new bank takes `pinProgram` (the program last chosen on the pin) when that plays in it, else
    // keeps the channel's program when it plays there, else moves to the bank's first playable program,
    // as the panel does with the same choice.
    void SetChannelBankPlayable(int channel, int bank, int pinProgram = -1);
    // A program that plays nothing in the channel's bank is taken only when the channel's own program
    // does not play either.
    void SetChannelProgramPlayable(int channel, int program);
    bool BuildChannelZones(int channel, int bank, int program);
    const SoundfontZone* FindZone(int channel, int key, int velocity) const;
    // Null for an index outside the file's sample headers.
    const SoundfontSampleHeader* GetSampleHeader(int index) const;
    const SoundfontPresetHeader* FindPreset(int bank, int program) const;
    std::wstring PresetName(int bank, int program) const;
    // 0 playable, 1 no such preset or no sample, 2 ROM samples only.
    int CheckPreset(int bank, int program) const;
    // True when no preset of the bank number reaches a sample held in the file.
    bool CheckBank(int bank) const;
    // The lowest program 0-127 of the bank that plays (CheckPreset 0); -1 when none does.
    int FirstPlayableProgram(int bank) const;

    const ChannelSelection& Selection(int channel) const { return selections[channel & 15]; }
    void SetEnabled(int channel, bool enabled) { selections[channel & 15].enabled = enabled ? 1 : 0; }
    const std::vector<SoundfontZone>& Zones() const { return zones; }

private:
    void AddInstrumentZones(int channel, size_t instrument, size_t limit);
    // The instrument named by a preset's last instrument generator, or -1.
    int PresetInstrument(const SoundfontPresetHeader& preset) const;

    std::shared_ptr<const SoundfontFile> file;
    ChannelSelection selections[16];
    std::vector<SoundfontZone> zones;
};
