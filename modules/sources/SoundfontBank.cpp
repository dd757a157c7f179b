/*
 * Reads a RIFF 'sfbk' file into record lists and keeps, for each of 16 channels, the zones of the
 * preset chosen there. SoundfontFile::Read decodes the chunks, checks the indexes that chain the
 * lists together, drops the closing records and works out how many zones a preset can need. A
 * SoundfontBank holds that read-only file, which its copies share, plus its own selections and
 * zones. Changing a channel's program or bank rebuilds that channel's zones, which FindZone then
 * searches by key and velocity. The check functions walk the same chain from preset to sample
 * without touching the zones.
 */
#include "modules/sources/SoundfontBank.h"

#include "core/RiffChunkReader.h"

#include <algorithm>
#include <cstring>

namespace
{
// Low byte first, put together from single bytes, so neither the host's byte order nor the
// alignment of p matters: 34 12 in hex reads as 0x1234.
uint16_t U16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t U32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Every record of the chunk, in file order; a partial record at the end is dropped.
template<class Record, class Decode>
std::vector<Record> DecodeRecords(const std::vector<uint8_t>& bytes, size_t size, Decode decode)
{
    std::vector<Record> records(bytes.size() / size);
    for (size_t i = 0; i < records.size(); ++i)
        decode(bytes.data() + i * size, records[i]);
    return records;
}

// The amount is kept signed. Where it is an index it has to be cast back to uint16_t: instrument
// 40000 is stored as -25536.
SoundfontGenerator DecodeGenerator(const uint8_t* p)
{
    return {U16(p), int16_t(U16(p + 2))};
}

// [begin, end) of the bags, generators or zones a record names, cut to what the file holds.
struct IndexRange
{
    size_t begin;
    size_t end;
};

IndexRange Clip(size_t begin, size_t end, size_t available)
{
    // The end is cut first and the begin is then cut to it, so begin <= end holds for whatever the
    // file says: Clip(5, 3, 10) gives the empty range {3, 3}.
    end = std::min(end, available);
    return {std::min(begin, end), end};
}

// Generators of bag b (the bag list keeps its terminal record, which closes the last bag).
IndexRange BagGenerators(const std::vector<SoundfontBag>& bags, size_t b, size_t generatorCount)
{
    if (b + 1 >= bags.size())
        return {0, 0};
    return Clip(bags[b].generatorIndex, bags[b + 1].generatorIndex, generatorCount);
}

// Bags of a preset or instrument; the last real bag is the one before the terminal bag.
template<class Header>
IndexRange HeaderBags(const Header& header, size_t bagCount)
{
    // The test for 0 keeps bagCount - 1 from wrapping round to the largest size_t.
    return Clip(header.bagIndex, header.bagEnd, bagCount == 0 ? 0 : bagCount - 1);
}

bool IsSampleZone(const std::vector<SoundfontGenerator>& generators, IndexRange range)
{
    // A zone counts as a sample zone when its last generator names a sample. AddInstrumentZones
    // treats the rest, empty ones included, as global zones.
    return range.end > range.begin && generators[range.end - 1].op == sfgen::kSampleId;
}
} // namespace

void SoundfontZone::SetDefaults()
{
    // Zero is the default for whatever is not set below.
    std::fill(std::begin(generators), std::end(generators), int16_t(0));
    generators[8] = 13500;
    for (int n : {21, 23, 25, 26, 27, 28, 30, 33, 34, 35, 36, 38})
        generators[n] = -12000;
    // Ranges pack the low bound into the low byte and the high bound into the high byte, so this
    // is 0..127, the full range.
    generators[sfgen::kKeyRange] = int16_t(127 << 8);
    generators[sfgen::kVelRange] = int16_t(127 << 8);
    generators[46] = -1;
    generators[47] = -1;
    generators[sfgen::kOverridingRootKey] = -1;
    generators[sfgen::kScaleTuning] = 100;
}

// Returns 0 on success, or 1 with the reason in error. out is assigned at the very end, so a
// failed read leaves the caller's earlier file in place.
int SoundfontFile::Read(ByteSource& source, std::shared_ptr<const SoundfontFile>& out, std::string& error)
{
    RiffChunkReader reader;
    uint32_t form = 0;
    if (reader.OpenFile(source, form))
    {
        error = reader.ErrorText();
        return 1;
    }
    if (form != RiffFourCC("sfbk"))
    {
        error = "not a SoundFont (RIFF form '" + RiffFourCCText(form) + "')";
        return 1;
    }

    std::vector<uint8_t> smpl, phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    auto file = std::make_shared<SoundfontFile>();
    // The preset data's chunks: where each was found (0: not found), for the check below.
    struct PresetChunk
    {
        const char* id;
        const std::vector<uint8_t>* bytes;
        uint32_t recordSize;
        uint32_t offset;
    };
    // The specs below write their offsets into these entries by position, so entry n has to
    // describe the same chunk as the spec that is given &presetChunks[n].offset. 'smpl' is not
    // listed: a file without it still loads, and FindDamage then reports its first sample that is
    // not a ROM sample.
    PresetChunk presetChunks[] = {
        {"phdr", &phdr, 38, 0}, {"pbag", &pbag, 4, 0},  {"pmod", &pmod, 10, 0},
        {"pgen", &pgen, 4, 0},  {"inst", &inst, 22, 0}, {"ibag", &ibag, 4, 0},
        {"imod", &imod, 10, 0}, {"igen", &igen, 4, 0},  {"shdr", &shdr, 46, 0},
    };
    reader.AddChunkSpec(RiffChunkSpec(L"Sample Data", "sdta", "smpl", &smpl, nullptr, 2));
    reader.AddChunkSpec(
        RiffChunkSpec(L"Preset Headers", "pdta", "phdr", &phdr, nullptr, 38, &presetChunks[0].offset));
    reader.AddChunkSpec(
        RiffChunkSpec(L"Preset Bag Headers", "pdta", "pbag", &pbag, nullptr, 4, &presetChunks[1].offset));
    reader.AddChunkSpec(RiffChunkSpec(L"Preset Layer Modulators", "pdta", "pmod", &pmod, &file->pmodCount, 10,
                                      &presetChunks[2].offset));
    reader.AddChunkSpec(
        RiffChunkSpec(L"Preset Layers", "pdta", "pgen", &pgen, nullptr, 4, &presetChunks[3].offset));
    reader.AddChunkSpec(
        RiffChunkSpec(L"Instruments", "pdta", "inst", &inst, nullptr, 22, &presetChunks[4].offset));
    reader.AddChunkSpec(
        RiffChunkSpec(L"Inst Splits", "pdta", "ibag", &ibag, nullptr, 4, &presetChunks[5].offset));
    reader.AddChunkSpec(RiffChunkSpec(L"Inst Split Modulators", "pdta", "imod", &imod, &file->imodCount, 10,
                                      &presetChunks[6].offset));
    reader.AddChunkSpec(
        RiffChunkSpec(L"Inst Split Split Gens", "pdta", "igen", &igen, nullptr, 4, &presetChunks[7].offset));
    reader.AddChunkSpec(
        RiffChunkSpec(L"Sample Headers", "pdta", "shdr", &shdr, nullptr, 46, &presetChunks[8].offset));
    if (reader.ReadChunks())
    {
        error = reader.ErrorText();
        return 1;
    }
    // A file without its preset data, or with part of it, would load and never sound.
    if (std::all_of(std::begin(presetChunks), std::end(presetChunks),
                    [](const PresetChunk& c) { return c.offset == 0; }))
    {
        error = "the file has no preset data (no 'pdta' list)";
        return 1;
    }
    for (const PresetChunk& c : presetChunks)
    {
        if (c.offset == 0)
        {
            error = "the preset data is cut: its '" + std::string(c.id) + "' chunk is missing";
            return 1;
        }
        // DecodeRecords would drop a partial record silently, so a cut chunk has to be refused
        // here.
        if (c.bytes->size() % c.recordSize != 0)
        {
            error = "the preset data is cut: '" + std::string(c.id) + "' holds " +
                    std::to_string(c.bytes->size()) + " bytes, not whole records of " +
                    std::to_string(c.recordSize);
            return 1;
        }
    }

    // Two bytes per sample; an odd byte at the end is dropped.
    file->sampleCount = uint32_t(smpl.size() / 2);
    // Zeros stand before and after the sample data, so file sample n lies at index kGuardSamples +
    // n. The positions in the sample headers count without the guard, which a reader of samples
    // has to add.
    file->samples.assign(file->sampleCount + 2 * kGuardSamples, 0);
    for (size_t i = 0; i < file->sampleCount; ++i)
        file->samples[kGuardSamples + i] = int16_t(U16(smpl.data() + 2 * i));

    file->presets = DecodeRecords<SoundfontPresetHeader>(phdr, 38,
                                                         [](const uint8_t* p, SoundfontPresetHeader& r)
                                                         {
                                                             // All 20 bytes may be in use, so the name need not
                                                             // end in a zero; NameOf and PresetName stop at the
                                                             // array's end as well.
                                                             std::memcpy(r.name, p, 20);
                                                             r.preset = U16(p + 20);
                                                             r.bank = U16(p + 22);
                                                             r.bagIndex = U16(p + 24);
                                                         });
    file->instruments = DecodeRecords<SoundfontInstrument>(inst, 22,
                                                           [](const uint8_t* p, SoundfontInstrument& r)
                                                           {
                                                               std::memcpy(r.name, p, 20);
                                                               r.bagIndex = U16(p + 20);
                                                           });
    const auto bag = [](const uint8_t* p, SoundfontBag& r)
    {
        r.generatorIndex = U16(p);
        r.modulatorIndex = U16(p + 2);
    };
    file->presetBags = DecodeRecords<SoundfontBag>(pbag, 4, bag);
    file->instrumentBags = DecodeRecords<SoundfontBag>(ibag, 4, bag);
    const auto generator = [](const uint8_t* p, SoundfontGenerator& r) { r = DecodeGenerator(p); };
    file->presetGenerators = DecodeRecords<SoundfontGenerator>(pgen, 4, generator);
    file->instrumentGenerators = DecodeRecords<SoundfontGenerator>(igen, 4, generator);
    file->sampleHeaders = DecodeRecords<SoundfontSampleHeader>(shdr, 46,
                                                               [](const uint8_t* p, SoundfontSampleHeader& r)
                                                               {
                                                                   std::memcpy(r.name, p, 20);
                                                                   r.start = U32(p + 20);
                                                                   r.end = U32(p + 24);
                                                                   r.loopStart = U32(p + 28);
                                                                   r.loopEnd = U32(p + 32);
                                                                   r.sampleRate = U32(p + 36);
                                                                   r.originalKey = p[40];
                                                                   r.correction = int8_t(p[41]);
                                                                   r.sampleLink = U16(p + 42);
                                                                   r.sampleType = U16(p + 44);
                                                               });

    // The last record of each header list is the terminal record: it only closes the one before it.
    const auto closeList = [](auto& headers)
    {
        if (headers.empty())
            return;
        for (size_t i = 0; i + 1 < headers.size(); ++i)
            headers[i].bagEnd = headers[i + 1].bagIndex;
        headers.pop_back();
    };
    // Has to come before the lists are closed, because it checks the closing records too.
    if (std::string structure = file->CheckStructure(); !structure.empty())
    {
        error = std::move(structure);
        return 1;
    }
    closeList(file->presets);
    closeList(file->instruments);
    // CheckStructure has refused an empty list, so there is a record to drop.
    file->sampleHeaders.pop_back();
    // Damage does not fail the load; its description stays with the file.
    file->damage = file->FindDamage();

    // The most zones any preset builds on one channel, so each bank reserves its zone storage once.
    std::vector<size_t> instrumentZones(file->instruments.size());
    for (size_t i = 0; i < file->instruments.size(); ++i)
    {
        const IndexRange bags = HeaderBags(file->instruments[i], file->instrumentBags.size());
        for (size_t b = bags.begin; b < bags.end; ++b)
        {
            const IndexRange gens = BagGenerators(file->instrumentBags, b, file->instrumentGenerators.size());
            // An upper bound: AddInstrumentZones later leaves out zones whose sample does not
            // exist.
            instrumentZones[i] += IsSampleZone(file->instrumentGenerators, gens) ? 1 : 0;
        }
    }
    for (const SoundfontPresetHeader& preset : file->presets)
    {
        size_t count = 0;
        const IndexRange bags = HeaderBags(preset, file->presetBags.size());
        for (size_t b = bags.begin; b < bags.end && count < kMaxZonesPerChannel; ++b)
        {
            const IndexRange gens = BagGenerators(file->presetBags, b, file->presetGenerators.size());
            for (size_t g = gens.begin; g < gens.end; ++g)
            {
                const SoundfontGenerator& gen = file->presetGenerators[g];
                // Each instrument generator counts, just as BuildChannelZones adds zones for each.
                // Two zones naming instruments of 4 and 6 sample zones need room for 10.
                if (gen.op == sfgen::kInstrument && uint16_t(gen.amount) < instrumentZones.size())
                    count += instrumentZones[uint16_t(gen.amount)];
            }
        }
        file->maxZonesPerPreset = std::max(file->maxZonesPerPreset, std::min(count, kMaxZonesPerChannel));
    }

    out = std::move(file);
    error.clear();
    return 0;
}

namespace
{
std::string NameOf(const char (&name)[20])
{
    return std::string(name, std::find(std::begin(name), std::end(name), '\0'));
}

// Each record's index into the next list goes forwards and stays inside it: the terminal record's
// index may equal the list's length (nothing after it), none may pass it.
template<class Record, class Index>
std::string CheckIndexes(const std::vector<Record>& records, Index index, size_t listSize,
                         const char* recordsId, const char* listId)
{
    for (size_t i = 0; i < records.size(); ++i)
    {
        const size_t at = index(records[i]);
        if (at > listSize)
            return "'" + std::string(recordsId) + "' record " + std::to_string(i) +
                   " points past the end of '" + listId + "' (index " + std::to_string(at) + ", '" + listId +
                   "' holds " + std::to_string(listSize) + ")";
        // Equal indexes are allowed: they make an empty preset, instrument or bag.
        if (i > 0 && at < index(records[i - 1]))
            return "'" + std::string(recordsId) + "' record " + std::to_string(i) +
                   " points backwards into '" + listId + "'";
    }
    return std::string();
}
} // namespace

// Run before the terminal records are dropped.
std::string SoundfontFile::CheckStructure() const
{
    // Two records are the least that hold a preset, the preset itself and the closing record. An
    // instrument list with nothing but its closing record passes.
    if (presets.size() < 2)
        return "the file holds no presets";
    if (instruments.empty())
        return "the preset data is cut: 'inst' lacks its closing record";
    if (sampleHeaders.empty())
        return "the preset data is cut: 'shdr' lacks its closing record";
    // An empty bag list would also make the size - 1 below wrap round.
    if (presetBags.empty() || instrumentBags.empty())
        return "the preset data is cut: '" + std::string(presetBags.empty() ? "pbag" : "ibag") +
               "' lacks its closing record";
    const auto bagIndex = [](const auto& header) { return size_t(header.bagIndex); };
    const auto generatorIndex = [](const SoundfontBag& bag) { return size_t(bag.generatorIndex); };
    // Headers may point as far as the closing bag, hence size - 1, while a bag's generator index
    // may equal the full length of the generator list. All four checks run first, then the first
    // problem in this order is returned.
    for (std::string problem :
         {CheckIndexes(presets, bagIndex, presetBags.size() - 1, "phdr", "pbag"),
          CheckIndexes(presetBags, generatorIndex, presetGenerators.size(), "pbag", "pgen"),
          CheckIndexes(instruments, bagIndex, instrumentBags.size() - 1, "inst", "ibag"),
          CheckIndexes(instrumentBags, generatorIndex, instrumentGenerators.size(), "ibag", "igen")})
    {
        if (!problem.empty())
            return problem;
    }
    return std::string();
}

// Run once the lists are closed: what loads but cannot play.
std::string SoundfontFile::FindDamage() const
{
    // Reports the first problem found, samples before presets before instruments. ROM samples are
    // left out, since their positions do not refer to this file's sample data.
    for (const SoundfontSampleHeader& header : sampleHeaders)
    {
        if (!header.IsRom() && (header.start >= header.end || header.end > sampleCount))
            return "sample '" + NameOf(header.name) + "' lies outside the sample data (" +
                   std::to_string(header.start) + " to " + std::to_string(header.end) + " of " +
                   std::to_string(sampleCount) + " samples)";
    }
    for (const SoundfontGenerator& gen : presetGenerators)
    {
        if (gen.op == sfgen::kInstrument && uint16_t(gen.amount) >= instruments.size())
            return "a preset names instrument " + std::to_string(uint16_t(gen.amount)) + " of " +
                   std::to_string(instruments.size());
    }
    for (const SoundfontGenerator& gen : instrumentGenerators)
    {
        if (gen.op == sfgen::kSampleId && uint16_t(gen.amount) >= sampleHeaders.size())
            return "an instrument names sample " + std::to_string(uint16_t(gen.amount)) + " of " +
                   std::to_string(sampleHeaders.size());
    }
    return std::string();
}

SoundfontBank::SoundfontBank(std::shared_ptr<const SoundfontFile> file) : file(std::move(file))
{
    // Room for 16 channels at the largest preset, so later rebuilds do not allocate. The parameter
    // has been moved from by now, hence this->file.
    zones.reserve(16 * this->file->maxZonesPerPreset);
}

SoundfontBank::SoundfontBank(const SoundfontBank& other) : file(other.file)
{
    std::copy(std::begin(other.selections), std::end(other.selections), selections);
    // Reserved before the assignment, because copying a vector need not bring its spare capacity
    // along; the assignment then keeps the larger storage, and the copy can rebuild without
    // allocating too.
    zones.reserve(16 * file->maxZonesPerPreset);
    zones = other.zones;
}

void SoundfontBank::SetChannelProgram(int channel, int program)
{
    ChannelSelection& selection = selections[channel & 15];
    // Program -1 goes through even when it is already stored, so the channel's zones are built
    // afresh each time.
    if (selection.program != program || program == -1)
    {
        selection.program = int8_t(program);
        BuildChannelZones(channel & 15, selection.bank, selection.program);
    }
}

void SoundfontBank::SetChannelBank(int channel, int bank)
{
    ChannelSelection& selection = selections[channel & 15];
    if (selection.bank != bank)
    {
        selection.bank = uint8_t(bank);
        // With no program chosen the bank is just stored; the next SetChannelProgram builds with
        // it.
        if (selection.program >= 0)
            BuildChannelZones(channel & 15, selection.bank, selection.program);
    }
}

// On a bank change pinProgram wins if it can play in the new bank. Otherwise the current program
// stays if it can play there, and failing that the first playable one is taken. When nothing in
// the bank can play, the program stays as it is.
void SoundfontBank::SetChannelBankPlayable(int channel, int bank, int pinProgram)
{
    const ChannelSelection& selection = selections[channel & 15];
    int program = selection.program;
    if (selection.bank != bank && pinProgram >= 0 && pinProgram < 128 && CheckPreset(bank, pinProgram) == 0)
        program = pinProgram;
    else if (CheckPreset(bank, program) != 0)
    {
        const int first = FirstPlayableProgram(bank);
        if (first >= 0)
            program = first;
    }
    // Both calls skip the rebuild when nothing changes, except for program -1. If bank and program
    // both differ, the second call's build is the one that stands.
    SetChannelBank(channel, bank);
    SetChannelProgram(channel, program);
}

void SoundfontBank::SetChannelProgramPlayable(int channel, int program)
{
    const ChannelSelection& selection = selections[channel & 15];
    // An unplayable program is refused as long as the current one can play. If neither can, the
    // new one is taken, so the selection still follows the request.
    if (CheckPreset(selection.bank, program) != 0 && CheckPreset(selection.bank, selection.program) == 0)
        return;
    SetChannelProgram(channel, program);
}

const SoundfontPresetHeader* SoundfontBank::FindPreset(int bank, int program) const
{
    const int8_t wanted = int8_t(program);
    for (const SoundfontPresetHeader& preset : file->presets)
    {
        // If two presets share bank and program, the first in the file wins. The pointer leads
        // into the shared file and lives as long as it does.
        if (preset.bank == bank && int(preset.preset) == int(wanted))
            return &preset;
    }
    return nullptr;
}

std::wstring SoundfontBank::PresetName(int bank, int program) const
{
    const SoundfontPresetHeader* preset = FindPreset(bank, program);
    std::wstring name;
    if (preset == nullptr)
        return name;
    // The cast to uint8_t keeps bytes from 128 up at 128..255 where char is signed. An unknown
    // preset gives an empty name.
    for (size_t i = 0; i < sizeof preset->name && preset->name[i] != 0; ++i)
        name += wchar_t(uint8_t(preset->name[i]));
    return name;
}

const SoundfontSampleHeader* SoundfontBank::GetSampleHeader(int index) const
{
    if (index < 0 || size_t(index) >= file->sampleHeaders.size())
        return nullptr;
    return &file->sampleHeaders[size_t(index)];
}

bool SoundfontBank::BuildChannelZones(int channel, int bank, int program)
{
    // The old zones go even when the preset is not found, which leaves the channel without zones.
    // Erasing keeps the vector's capacity and the order of the other channels' zones.
    std::erase_if(zones, [channel](const SoundfontZone& zone) { return zone.channel == channel; });
    const SoundfontPresetHeader* preset = FindPreset(bank, int8_t(program));
    if (preset == nullptr)
        return false;

    // Taken after the erase, so it is this channel's share on top of the others: with 40 zones
    // left and at most 24 per preset, the limit is 64. This keeps the vector within its reserve.
    const size_t limit = zones.size() + file->maxZonesPerPreset;
    const IndexRange bags = HeaderBags(*preset, file->presetBags.size());
    for (size_t b = bags.begin; b < bags.end; ++b)
    {
        const IndexRange gens = BagGenerators(file->presetBags, b, file->presetGenerators.size());
        // Walked from the last generator, so the instrument (last in a well-formed zone) comes before
        // the ranges that narrow it; a range met before any instrument has nothing to narrow.
        size_t firstOwn = zones.size();
        bool instrumentSeen = false;
        // The test compares before it decrements, so g runs from end - 1 down to begin without
        // wrapping below 0.
        for (size_t g = gens.end; g-- > gens.begin;)
        {
            const SoundfontGenerator& gen = file->presetGenerators[g];
            if (gen.op == sfgen::kInstrument)
            {
                // Ranges met from here on narrow the zones this instrument adds, not those of
                // earlier bags.
                firstOwn = zones.size();
                instrumentSeen = true;
                AddInstrumentZones(channel, uint16_t(gen.amount), limit);
            }
            else if ((gen.op == sfgen::kKeyRange || gen.op == sfgen::kVelRange) && instrumentSeen)
            {
                // An amount of 0x6024 means low 0x24 = 36 and high 0x60 = 96.
                const uint8_t low = uint8_t(gen.amount & 0xFF);
                const uint8_t high = uint8_t(uint16_t(gen.amount) >> 8);
                for (size_t z = firstOwn; z < zones.size(); ++z)
                {
                    SoundfontZone& zone = zones[z];
                    // The result is the overlap: a zone of 48..127 under a preset range of 36..96
                    // becomes 48..96. Without an overlap low ends above high, as in 100..96, and
                    // FindZone can match no key to it.
                    const uint8_t zoneLow = std::max(zone.RangeLow(gen.op), low);
                    const uint8_t zoneHigh = std::min(zone.RangeHigh(gen.op), high);
                    zone.generators[gen.op] = int16_t(zoneLow | (zoneHigh << 8));
                }
            }
        }
    }
    return true;
}

void SoundfontBank::AddInstrumentZones(int channel, size_t instrument, size_t limit)
{
    if (instrument >= file->instruments.size())
        return;
    // Holds what the next zone starts from: the defaults, then the latest global zone.
    SoundfontZone running;
    running.SetDefaults();
    const IndexRange bags = HeaderBags(file->instruments[instrument], file->instrumentBags.size());
    for (size_t b = bags.begin; b < bags.end; ++b)
    {
        const IndexRange gens = BagGenerators(file->instrumentBags, b, file->instrumentGenerators.size());
        // Starts as a copy, so the generators of this bag override inherited values and the rest
        // carry over. Several global zones add up for the same reason.
        SoundfontZone zone = running;
        for (size_t g = gens.begin; g < gens.end; ++g)
        {
            const SoundfontGenerator& gen = file->instrumentGenerators[g];
            // An operator from kCount up would write past the generators array, so it is skipped.
            if (gen.op < sfgen::kCount)
                zone.generators[gen.op] = gen.amount;
        }
        if (!IsSampleZone(file->instrumentGenerators, gens))
        {
            running = zone; // a global zone: defaults for the zones after it
            continue;
        }
        // A zone naming a sample the file lacks can never play.
        if (GetSampleHeader(uint16_t(zone.generators[sfgen::kSampleId])) == nullptr || zones.size() >= limit)
            continue;
        // The tag by which BuildChannelZones later erases this zone and FindZone picks it.
        zone.channel = int16_t(channel);
        zones.push_back(zone);
    }
}

// The first match in build order wins, with both ends of each range included; null when nothing
// matches. The pointer leads into zones, so it holds until the next rebuild of any channel, as
// that moves or replaces elements.
const SoundfontZone* SoundfontBank::FindZone(int channel, int key, int velocity) const
{
    for (const SoundfontZone& zone : zones)
    {
        if (zone.channel == channel && zone.RangeLow(sfgen::kKeyRange) <= key &&
            key <= zone.RangeHigh(sfgen::kKeyRange) && zone.RangeLow(sfgen::kVelRange) <= velocity &&
            velocity <= zone.RangeHigh(sfgen::kVelRange))
            return &zone;
    }
    return nullptr;
}

int SoundfontBank::PresetInstrument(const SoundfontPresetHeader& preset) const
{
    int instrument = -1;
    const IndexRange bags = HeaderBags(preset, file->presetBags.size());
    for (size_t b = bags.begin; b < bags.end; ++b)
    {
        const IndexRange gens = BagGenerators(file->presetBags, b, file->presetGenerators.size());
        for (size_t g = gens.begin; g < gens.end; ++g)
        {
            // The last instrument in file order wins, and CheckPreset judges the preset by that
            // one. With none the result stays -1, which InstrumentSamples answers with 1.
            if (file->presetGenerators[g].op == sfgen::kInstrument)
                instrument = uint16_t(file->presetGenerators[g].amount);
        }
    }
    return instrument;
}

namespace
{
// 0 a RAM sample found, 2 only ROM samples, 1 no sample.
template<class File>
int InstrumentSamples(const File& file, int instrument)
{
    if (instrument < 0 || size_t(instrument) >= file.instruments.size())
        return 1;
    bool romSeen = false;
    const IndexRange bags = HeaderBags(file.instruments[size_t(instrument)], file.instrumentBags.size());
    for (size_t b = bags.begin; b < bags.end; ++b)
    {
        const IndexRange gens = BagGenerators(file.instrumentBags, b, file.instrumentGenerators.size());
        for (size_t g = gens.begin; g < gens.end; ++g)
        {
            const SoundfontGenerator& gen = file.instrumentGenerators[g];
            if (gen.op != sfgen::kSampleId || uint16_t(gen.amount) >= file.sampleHeaders.size())
                continue;
            // One RAM sample settles the answer, while a ROM sample is just noted, since a RAM
            // sample may still follow. Sample numbers beyond the list were skipped above.
            if (!file.sampleHeaders[uint16_t(gen.amount)].IsRom())
                return 0;
            romSeen = true;
        }
    }
    return romSeen ? 2 : 1;
}
} // namespace

// Returns 0 when the preset can play, 1 when the preset or its samples are missing and 2 when it
// has ROM samples alone. Callers here take 0 as playable.
int SoundfontBank::CheckPreset(int bank, int program) const
{
    const SoundfontPresetHeader* preset = FindPreset(bank, program);
    if (preset == nullptr)
        return 1;
    return InstrumentSamples(*file, PresetInstrument(*preset));
}

int SoundfontBank::FirstPlayableProgram(int bank) const
{
    // Lowest program number first, whatever the order in the file; -1 when none can play.
    for (int program = 0; program < 128; ++program)
    {
        if (CheckPreset(bank, program) == 0)
            return program;
    }
    return -1;
}

// True means that nothing in the bank can play: it has no presets, or none of their instruments
// holds a RAM sample. Unlike CheckPreset, it looks at every instrument a preset names, and the
// first one with a RAM sample ends the search with false.
bool SoundfontBank::CheckBank(int bank) const
{
    if (file->presets.empty())
        return false;
    for (const SoundfontPresetHeader& preset : file->presets)
    {
        if (preset.bank != bank)
            continue;
        const IndexRange bags = HeaderBags(preset, file->presetBags.size());
        for (size_t b = bags.begin; b < bags.end; ++b)
        {
            const IndexRange gens = BagGenerators(file->presetBags, b, file->presetGenerators.size());
            for (size_t g = gens.begin; g < gens.end; ++g)
            {
                const SoundfontGenerator& gen = file->presetGenerators[g];
                if (gen.op == sfgen::kInstrument && InstrumentSamples(*file, uint16_t(gen.amount)) == 0)
                    return false;
            }
        }
    }
    return true;
}
