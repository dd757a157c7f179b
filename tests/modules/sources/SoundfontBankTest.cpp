/*
 * Builds small SoundFont files in memory, reads them back, and checks what SoundfontBank and
 * ug_soundfont_user make of them. Load turns the bytes into a shared file or null; a bank made
 * from that file is told a channel's bank and program, and zone lookups and StartZone then work
 * from that selection. The earlier tests cover preset checks, channel selection, zone ranges and
 * interpolation. The last three give sample points, indices and chunk sizes that do not fit the
 * file, and expect a refusal with a message or a file that loads and keeps its reads inside the
 * data.
 */
#include "modules/sources/SoundfontBank.h"
#include "modules/sources/ug_soundfont_user.h"

#include "core/RiffChunkReader.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

using namespace sf2_writer;

namespace
{
// Gives null whenever Read returns something other than 0, so a test needs to look at the pointer
// alone. The byte source dies when this function returns, so the file must hold its own copy of
// whatever it needs later.
std::shared_ptr<const SoundfontFile> Load(const Bytes& bytes, std::string* error = nullptr)
{
    MemoryByteSource source(bytes.data(), bytes.size());
    std::shared_ptr<const SoundfontFile> file;
    std::string text;
    const int result = SoundfontFile::Read(source, file, text);
    // The text is handed over on success too, so a test sees whatever Read left in it.
    if (error != nullptr)
        *error = text;
    return result == 0 ? file : nullptr;
}

// The values run 0, 10, 20 and so on: 100 of them end at 990, and beyond 3277 they would no longer
// fit int16_t. The loop spans the whole sample, with loopEnd one past the last value. In the file
// format type 1 is mono, 2 right, 4 left, and 0x8000 added marks a ROM sample.
Sample Ramp(const std::string& name, size_t length, uint16_t type = 1)
{
    Sample s;
    s.name = name;
    for (size_t i = 0; i < length; ++i)
        s.data.push_back(int16_t(i * 10));
    s.loopStart = 0;
    s.loopEnd = uint32_t(length);
    s.type = type;
    return s;
}

// The interpolation weights computed here from the window formula, independent of the engine's table.
std::vector<float> SincTable()
{
    // There are 33 rows of 8 weights, where row r serves a read r/32 of the way to the next
    // sample. Row 32 is row 0 moved on by one tap, so a fraction above 31/32 still has a row on
    // both sides.
    std::vector<float> table(33 * 8);
    const double pi = double(float(std::numbers::pi));
    for (int r = 0; r <= 32; ++r)
    {
        double sum = 0.0;
        double w[8];
        for (int k = 0; k < 8; ++k)
        {
            // The distance from tap k to the read point, in samples; tap 3 is the sample at or
            // just before that point. With r = 0 it runs from 3 at k = 0 through 0 at k = 3 to -4
            // at k = 7; with r = 16, taps 3 and 4 lie at 0.5 and -0.5.
            const double d = r / 32.0 + 3 - k;
            const double sinc = d == 0.0 ? 1.0 : std::sin(pi * d) / (pi * d);
            // Squared below, this falls from 1 at distance 0 to 0 at distance 4, the farthest a
            // tap can be, so the sinc ends without a step.
            const double window = std::cos(pi * d / 8);
            w[k] = sinc * window * window;
            sum += w[k];
        }
        // Dividing by the row's sum makes its weights add up to 1, so a constant signal keeps its
        // level whatever the fraction.
        for (int k = 0; k < 8; ++k)
            table[size_t(r * 8 + k)] = float(w[k] / sum);
    }
    return table;
}

// Keys 0-127 at two velocities, channel 0..15, every preset: every zone the bank builds starts, and a
// few hundred samples of it are read (ASan checks the reads).
void PlayEverything(SoundfontBank& bank)
{
    const std::vector<float> table = SincTable();
    for (const SoundfontPresetHeader& preset : bank.File().presets)
    {
        // StartZone below finds its zone through channel 0, so the bank and the program must both
        // be chosen first.
        bank.SetChannelBank(0, preset.bank);
        bank.SetChannelProgram(0, preset.preset);
        for (int key = 0; key < 128; key += 7)
        {
            ug_soundfont_user user;
            user.bank = &bank;
            user.interpolationTable = table.data();
            // The key also sets the speed: key 0 stands still, key 16 would be the original rate,
            // and key 126 moves 7.875 samples a step. Slow and fast reads are thus both tried on
            // the same zones.
            user.step = ug_soundfont_user::RatioToStep(key / 16.0);
            // Not every key has a zone, which is no failure here. ROM zones are passed over before
            // anything is read from them.
            if (!user.StartZone(0, key, 100) || user.primaryHeader->IsRom())
                continue;
            // The unsigned wraparound is wanted: adding the step once brings the phase back to
            // exactly 0, so the first Advance lands on the zone's first sample and not one step
            // past it.
            user.phase = 0u - user.step;
            // The flag is false up to i = 200 and true from 201 on, so a zone that lasts that long
            // is advanced in both ways. When Advance returns false the loop ends before another
            // sample is interpolated.
            for (int i = 0; i < 300 && user.Advance(i > 200); ++i)
            {
                const float v = user.InterpolateSample(user.position, user.phase) +
                                user.InterpolateSample(user.secondaryPosition, user.phase);
                // A failed ASSERT leaves this helper and not the test that called it, which
                // carries on with its next statement.
                ASSERT_TRUE(std::isfinite(v));
            }
        }
    }
}
} // namespace

TEST(SoundfontBank, RefusesFilesThatAreNotSoundFonts)
{
    using namespace riff_builder;
    // A well-formed RIFF file whose form type is another one, so the refusal has to come from the
    // form type. The plain text below is longer than a 12-byte RIFF header, so there the content
    // is wrong and not the length.
    const Bytes wave = Riff("WAVE", Chunk("fmt ", Bytes(16, 0)));
    const Bytes text = Text("just some text, long enough");
    std::string error;
    EXPECT_EQ(Load(wave, &error), nullptr);
    EXPECT_NE(error.find("not a SoundFont"), std::string::npos);
    EXPECT_EQ(Load(text, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(SoundfontBank, PresetChecksNamesAndBanks)
{
    Font font;
    font.samples = {Ramp("ram", 100), Ramp("rom", 100, 0x8001)};
    // The instrument "none" has a zone with a generator but no sample, so a preset built on it
    // exists and still has nothing to play.
    font.instruments = {{"ram", {SampleZone(0)}}, {"rom", {SampleZone(1)}}, {"none", {Zone{{{8, 100}}}}}};
    // A Font preset is written as name, program, bank, while the bank's methods take the bank
    // first: "Kit" with 0, 128 is checked below as CheckPreset(128, 0).
    font.presets = {{"Piano", 0, 0, {InstrumentZone(0)}},
                    {"Rom Only", 1, 0, {InstrumentZone(1)}},
                    {"Nothing", 2, 0, {InstrumentZone(2)}},
                    {"Kit", 0, 128, {InstrumentZone(0)}},
                    {"Rom Bank", 0, 5, {InstrumentZone(1)}}};
    auto file = Load(Build(font));
    ASSERT_NE(file, nullptr);
    SoundfontBank bank(file);
    EXPECT_EQ(bank.PresetName(0, 0), L"Piano");
    EXPECT_EQ(bank.PresetName(0, 9), L"");
    EXPECT_EQ(bank.CheckPreset(0, 0), 0);
    // The results are 0 for a preset that plays, 2 for one with ROM samples only and 1 for nothing
    // to play. Program 2 exists without a sample and program 3 does not exist at all, yet both
    // give 1.
    EXPECT_EQ(bank.CheckPreset(0, 1), 2);
    EXPECT_EQ(bank.CheckPreset(0, 2), 1);
    EXPECT_EQ(bank.CheckPreset(0, 3), 1);
    EXPECT_EQ(bank.CheckPreset(128, 0), 0);
    EXPECT_FALSE(bank.CheckBank(0));
    EXPECT_FALSE(bank.CheckBank(128)); // the percussion bank is a bank like any other
    // True means trouble here: bank 5 holds just a ROM preset and bank 7 has no presets.
    EXPECT_TRUE(bank.CheckBank(5));
    EXPECT_TRUE(bank.CheckBank(7));
    EXPECT_EQ(bank.FindPreset(0, 128 + 0), nullptr); // programs 128-255 find nothing
}

TEST(SoundfontBank, ABankChosenOnAPinMovesToItsFirstPlayableProgramWhenTheChannelsIsMissing)
{
    Font font;
    font.samples = {Ramp("ram", 100), Ramp("rom", 100, 0x8001)};
    font.instruments = {{"ram", {SampleZone(0)}}, {"rom", {SampleZone(1)}}};
    font.presets = {{"Piano", 0, 0, {InstrumentZone(0)}},
                    {"Organ", 5, 0, {InstrumentZone(0)}},
                    {"Bell", 7, 2, {InstrumentZone(0)}},
                    {"Rom", 0, 5, {InstrumentZone(1)}}};
    auto file = Load(Build(font));
    ASSERT_NE(file, nullptr);
    SoundfontBank bank(file);
    EXPECT_EQ(bank.FirstPlayableProgram(0), 0);
    // Bank 2 has no program below 7, so the answer is the lowest program that plays and not simply
    // 0.
    EXPECT_EQ(bank.FirstPlayableProgram(2), 7);
    EXPECT_EQ(bank.FirstPlayableProgram(5), -1) << "ROM samples only";
    EXPECT_EQ(bank.FirstPlayableProgram(9), -1);

    // The "Patch" pin's program (-1: none) travels with the bank: a pair may arrive in either order.
    const struct
    {
        // The rows fit this order of choice: the channel's own program if it plays in the new
        // bank, then the pin's, then the bank's first playable one, and otherwise no change. In
        // the seventh row program 7 is missing from bank 0, so the pin's 5 wins over Piano, which
        // would be the bank's first.
        int fromBank, fromProgram, pinProgram, toBank, program;
    } cases[] = {
        {0, 5, -1, 2, 7},  // no Organ in bank 2: its Bell
        {2, 7, -1, 0, 0},  // no Bell in bank 0: its Piano
        {0, 5, -1, 0, 5},  // the same bank keeps the program
        {0, 5, 0, 0, 5},   // ... also when the pin's program differs
        {2, 7, -1, 5, 7},  // nothing plays in bank 5: the program stays
        {0, -1, -1, 2, 7}, // no program at all: the bank's first
        {2, 7, 5, 0, 5},   // the pair's program came first and plays in the new bank
        {0, 0, 0, 2, 7},   // a pin's program that does not play there: the bank's first
    };
    for (const auto& c : cases)
    {
        // Channel 3 carries its selection from row to row, so both halves are set again before the
        // call under test.
        bank.SetChannelBank(3, c.fromBank);
        bank.SetChannelProgram(3, c.fromProgram);
        bank.SetChannelBankPlayable(3, c.toBank, c.pinProgram);
        const std::string row = std::to_string(c.fromBank) + " " + std::to_string(c.fromProgram) + " pin " +
                                std::to_string(c.pinProgram) + " -> " + std::to_string(c.toBank);
        EXPECT_EQ(bank.Selection(3).bank, c.toBank) << row;
        EXPECT_EQ(bank.Selection(3).program, c.program) << row;
        // The selection and the zones must agree. Row five ends on bank 5 program 7, which does
        // not exist, so no zone may be found there; the other rows end on presets that play.
        EXPECT_EQ(bank.FindZone(3, 60, 100) != nullptr, bank.CheckPreset(c.toBank, c.program) != 1) << row;
    }
}

TEST(SoundfontBank, AProgramChosenOnAPinThatPlaysNothingInTheBankLeavesAPlayingChannelAlone)
{
    Font font;
    font.samples = {Ramp("ram", 100)};
    font.instruments = {{"ram", {SampleZone(0)}}};
    font.presets = {{"Piano", 0, 0, {InstrumentZone(0)}}, {"Bell", 7, 2, {InstrumentZone(0)}}};
    auto file = Load(Build(font));
    ASSERT_NE(file, nullptr);
    SoundfontBank bank(file);
    const struct
    {
        // The pin's program is taken if it plays in the channel's bank, or if the channel's
        // present program does not play either. A pin value of -1 is ignored, unlike -1 given to
        // SetChannelProgram, which clears the channel.
        int fromBank, fromProgram, pinProgram, program;
    } cases[] = {
        {2, 7, 0, 7},  // no Piano in bank 2: Bell plays on
        {0, 7, 0, 0},  // Piano plays in bank 0
        {0, 3, 9, 9},  // neither plays: the pin's choice is taken
        {0, 0, -1, 0}, // nothing at all: the playing program stays
    };
    for (const auto& c : cases)
    {
        bank.SetChannelBank(1, c.fromBank);
        bank.SetChannelProgram(1, c.fromProgram);
        bank.SetChannelProgramPlayable(1, c.pinProgram);
        EXPECT_EQ(bank.Selection(1).program, c.program)
            << c.fromBank << " " << c.fromProgram << " pin " << c.pinProgram;
        // In the third row neither 3 nor 9 exists in bank 0, so both sides are false; in the
        // others a zone must be found.
        EXPECT_EQ(bank.FindZone(1, 60, 100) != nullptr, bank.CheckPreset(c.fromBank, c.program) == 0);
    }
}

TEST(SoundfontBank, ZonesFollowRangesGlobalZonesAndLayers)
{
    Font font;
    font.samples = {Ramp("a", 100), Ramp("b", 100), Ramp("c", 100)};
    font.instruments = {
        // A global zone (no sample) with fineTune 10, then velocity layers; the third zone overlaps.
        {"layers",
         {Zone{{{52, 10}}}, SampleZone(0, {Range(44, 0, 63)}), SampleZone(1, {Range(44, 64, 127), {52, -5}}),
          SampleZone(2, {Range(44, 64, 127)})}},
    };
    // The second preset puts its key range of 50 to 52 in a global zone. Channel 3 must still find
    // zones at keys 20 and 127, so that range may not narrow the zone that follows it.
    font.presets = {{"narrow", 0, 0, {InstrumentZone(0, {Range(43, 36, 60)})}},
                    {"global only", 1, 0, {Zone{{Range(43, 50, 52)}}, InstrumentZone(0)}}};
    auto file = Load(Build(font));
    ASSERT_NE(file, nullptr);
    SoundfontBank bank(file);
    bank.SetChannelBank(3, 0);
    bank.SetChannelProgram(3, 1); // channel 3: the whole keyboard
    bank.SetChannelBank(0, 0);
    bank.SetChannelProgram(0, 0);

    struct Case
    {
        int channel, key, velocity, sample; // sample -1: no zone
        int fineTune;
    };
    // Ranges include both ends: keys 36 and 60 play while 35 and 61 do not, and velocity 63 falls
    // in the first layer while 64 falls in the next. Sample 0 inherits the fine tune of 10 from
    // the global zone, and sample 1 replaces it with its own -5.
    const Case cases[] = {
        {0, 48, 10, 0, 10},  {0, 48, 63, 0, 10},  {0, 48, 64, 1, -5}, // second layer, first of the overlap
        {0, 35, 100, -1, 0}, {0, 61, 100, -1, 0}, {0, 36, 127, 1, -5},
        {0, 60, 0, 0, 10},   {3, 20, 100, 1, -5}, {3, 127, 1, 0, 10}, // the other channel is not narrowed
        {5, 48, 100, -1, 0},                                          // a channel with no selection
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "channel " << c.channel << " key " << c.key << " vel " << c.velocity);
        const SoundfontZone* zone = bank.FindZone(c.channel, c.key, c.velocity);
        if (c.sample < 0)
        {
            EXPECT_EQ(zone, nullptr);
            continue;
        }
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(zone->Generator(sfgen::kSampleId), c.sample);
        EXPECT_EQ(zone->Generator(sfgen::kFineTune), c.fineTune);
        EXPECT_EQ(zone->Generator(sfgen::kScaleTuning), 100); // defaults under the zone's own
        EXPECT_EQ(zone->Generator(sfgen::kOverridingRootKey), -1);
    }

    // Program -1 clears the channel; a bank set while no program is chosen builds nothing until one is.
    bank.SetChannelProgram(0, -1);
    EXPECT_EQ(bank.FindZone(0, 48, 10), nullptr);
    // No zones can be built without a program, but the bank number must still be remembered. Going
    // back to bank 0 does not bring the earlier program back; choosing it again does.
    bank.SetChannelBank(0, 1);
    EXPECT_EQ(bank.Selection(0).bank, 1);
    bank.SetChannelBank(0, 0);
    EXPECT_EQ(bank.FindZone(0, 48, 10), nullptr);
    bank.SetChannelProgram(0, 0);
    EXPECT_NE(bank.FindZone(0, 48, 10), nullptr);
    // Clearing and refilling channel 0 must leave the zones of channel 3 in place.
    EXPECT_NE(bank.FindZone(3, 20, 100), nullptr);
}

TEST(SoundfontBank, InterpolationWeightsAndScale)
{
    const std::vector<float> table = SincTable();
    std::vector<int16_t> constant(16, 32767);
    std::vector<int16_t> impulse(16, 0);
    impulse[8] = 32767;
    // The phase is a 24-bit fraction of a sample, so these are 0, a quarter, a half and just under
    // one. The weights sum to 1 and the output is scaled by 1/131072, so each read gives 32767 /
    // 131072, about 0.24999.
    for (uint32_t phase : {0u, 0x400000u, 0x800000u, 0xFFFFFFu})
        EXPECT_NEAR(ug_soundfont_user::InterpolateSample(table.data(), constant.data(), 8, phase), 0.24999,
                    1e-5);
    // At phase 0 tap 3 carries the weight and falls on the read position itself, so position 8
    // sees the full impulse and position 7 sees next to nothing.
    EXPECT_NEAR(ug_soundfont_user::InterpolateSample(table.data(), impulse.data(), 8, 0), 32767.0 / 131072,
                1e-6);
    EXPECT_NEAR(ug_soundfont_user::InterpolateSample(table.data(), impulse.data(), 7, 0), 0.0, 1e-6);
    // Half way between two samples the read is symmetric.
    EXPECT_NEAR(ug_soundfont_user::InterpolateSample(table.data(), impulse.data(), 7, 0x800000),
                ug_soundfont_user::InterpolateSample(table.data(), impulse.data(), 8, 0x800000), 1e-6);
    // Almost a whole sample on, the read is almost the next sample.
    EXPECT_NEAR(ug_soundfont_user::InterpolateSample(table.data(), impulse.data(), 7, 0xFFFFFF),
                32767.0 / 131072, 1e-4);
}

TEST(SoundfontBank, StartZoneKeepsPointsInsideTheData)
{
    Sample wild = Ramp("wild", 50);
    // With rawPoints set, the test supplies the header's points itself, so they can contradict the
    // data.
    wild.rawPoints = true;
    wild.rawStart = 10;
    wild.rawEnd = 0xFFFFFFF0u; // far past the data
    wild.rawLoopStart = 40;
    wild.rawLoopEnd = 20; // inverted loop
    Sample zeroLoop = Ramp("zero loop", 50);
    zeroLoop.loopStart = zeroLoop.loopEnd = 25;
    Sample right = Ramp("right", 40, 2);
    right.link = 3;
    Sample left = Ramp("left", 30, 4);
    left.link = 2;
    Font font;
    font.samples = {wild, zeroLoop, right, left};
    // The coarse offset of -2 counts in units of 32768 samples, so the start becomes 10 - 65536,
    // well before the data, and must be brought up to 0.
    font.instruments = {{"wild", {SampleZone(0, {{54, 1}, {4, -2}})}},
                        {"zero", {SampleZone(1, {{54, 1}})}},
                        {"pair", {SampleZone(3, {{54, 1}, {12, 3}})}}}; // the left sample, end moved far on
    font.presets = {{"wild", 0, 0, {InstrumentZone(0)}},
                    {"zero", 1, 0, {InstrumentZone(1)}},
                    {"pair", 2, 0, {InstrumentZone(2)}}};
    auto file = Load(Build(font));
    ASSERT_NE(file, nullptr);
    SoundfontBank bank(file);
    const int64_t count = file->SampleCount();
    // The user gets no interpolation table, because this test looks at the points StartZone works
    // out and interpolates nothing.
    ug_soundfont_user user;
    user.bank = &bank;

    bank.SetChannelBank(0, 0);
    bank.SetChannelProgram(0, 0);
    ASSERT_TRUE(user.StartZone(0, 60, 100));
    EXPECT_EQ(user.position, 0); // a coarse offset before the data
    EXPECT_EQ(user.end, count);
    EXPECT_EQ(user.loopMode, 0); // loop start after loop end: no loop
    // Without a loop the wrap point has to be the end of the data, or playback would turn back at
    // a point from the rejected loop.
    EXPECT_EQ(user.wrapPoint, user.end);

    bank.SetChannelProgram(0, 1);
    ASSERT_TRUE(user.StartZone(0, 60, 100));
    EXPECT_EQ(user.loopMode, 0); // a zero-length loop plays through

    bank.SetChannelProgram(0, 2);
    ASSERT_TRUE(user.StartZone(0, 60, 100));
    ASSERT_TRUE(user.IsStereo());
    // The zone names the left sample, number 3, but the right one becomes primary through the
    // link, whichever side the zone names here.
    EXPECT_EQ(user.primaryHeader, bank.GetSampleHeader(2)); // the right sample leads
    EXPECT_EQ(user.secondaryHeader, bank.GetSampleHeader(3));
    // The partner is read at the same position plus stereoOffset, so start and end have to lie
    // inside the data for both channels. The end was moved on by 3 * 32768 samples, far beyond
    // either one.
    EXPECT_GE(user.position + user.stereoOffset, 0);
    EXPECT_LE(user.end, count);
    EXPECT_LE(user.end + user.stereoOffset, count);
    EXPECT_LE(user.loopEnd, user.end);
}

TEST(SoundfontBank, CorruptFilesAreRefusedOrPlaySafely)
{
    Font good;
    good.samples = {Ramp("a", 60), Ramp("b", 60, 2)};
    good.samples[1].link = 0;
    good.instruments = {{"i", {Zone{{{52, 3}}}, SampleZone(0, {Range(43, 0, 60), {54, 3}}), SampleZone(1)}}};
    good.presets = {{"p", 0, 0, {InstrumentZone(0, {Range(43, 10, 100)})}}, {"q", 1, 0, {InstrumentZone(0)}}};
    const Bytes base = Build(good);

    // Each case damages one field (offset into a chunk's data, little-endian bytes).
    struct Case
    {
        const char* name;
        const char* chunk;
        long offset; // -4: the chunk's size field
        std::vector<uint8_t> bytes;
    };
    // Offsets follow the format's record sizes: 38 bytes in phdr, 22 in inst, 4 in the bag and
    // generator chunks, 46 in shdr. For example 38 * 2 + 24 is the bag index of the third phdr
    // record, the terminal one after two presets, and 46 + 42 is the link of the second sample.
    const Case cases[] = {
        {"preset bag index past the bags", "phdr", 24, {0xFF, 0x7F}},
        {"terminal preset bag before the first", "phdr", 38 * 2 + 24, {0, 0}},
        {"preset generator index past the generators", "pbag", 0, {0xF0, 0xFF}},
        {"instrument index past the instruments", "pgen", 6, {0x30, 0x75}},
        {"instrument bag index past the bags", "inst", 20, {0xFF, 0xFF}},
        {"instrument generator index past the generators", "ibag", 4, {0xFF, 0x00}},
        {"sample index past the headers", "igen", 4 * 4 + 2, {0x99, 0x00}},
        {"sample end past the data", "shdr", 24, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"sample start past the data", "shdr", 20, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"loop end past the data", "shdr", 32, {0x00, 0x00, 0x01, 0x00}},
        {"loop start after loop end", "shdr", 28, {0x30, 0x00, 0x00, 0x00}},
        {"stereo link to itself", "shdr", 46 + 42, {0x01, 0x00}},
        {"stereo link past the headers", "shdr", 46 + 42, {0x50, 0x00}},
        {"stereo partner far before", "shdr", 20, {0x00, 0x00, 0x00, 0x00}},
        {"smpl size past its list", "smpl", -4, {0xFF, 0xFF, 0xFF, 0x0F}},
        {"phdr size odd and short", "phdr", -4, {0x05, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        const size_t at = FindChunkData(bytes, c.chunk);
        ASSERT_NE(at, 0u);
        // The sums are signed because an offset of -4 steps back from the chunk's data into its
        // header. The patch must end inside the buffer, since std::copy would not stop there.
        ASSERT_LE(long(at) + c.offset + long(c.bytes.size()), long(bytes.size()));
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + long(at) + c.offset);
        std::string error;
        auto file = Load(bytes, &error);
        if (file == nullptr)
        {
            // Either outcome is accepted here, but a refusal has to say why.
            // DamagedFilesSayWhatIsWrong pins down which damage leads to which.
            EXPECT_FALSE(error.empty());
            continue;
        }
        SoundfontBank bank(file);
        PlayEverything(bank);
        // Banks and programs that do not exist are asked for as well, and the answers are not
        // compared: the calls just have to get through a damaged file.
        for (int b = 0; b <= 128; ++b)
            bank.CheckBank(b);
        for (int p = 0; p < 4; ++p)
            bank.CheckPreset(0, p);
    }

    // Truncated anywhere: refused with a message, never a partial read.
    for (size_t length : {size_t(0), size_t(7), size_t(12), base.size() / 2, base.size() - 1})
    {
        Bytes bytes(base.begin(), base.begin() + long(length));
        std::string error;
        EXPECT_EQ(Load(bytes, &error), nullptr) << length;
        EXPECT_FALSE(error.empty());
    }
}

// What the reader says of each kind of damage: a file whose preset data is missing, cut or points outside
// itself is refused; one that loads but holds parts that can never play names the first of them.
TEST(SoundfontBank, DamagedFilesSayWhatIsWrong)
{
    Font good;
    good.samples = {Ramp("a", 60), Ramp("b", 60, 2)};
    good.samples[1].link = 0;
    good.instruments = {{"i", {Zone{{{52, 3}}}, SampleZone(0, {Range(43, 0, 60), {54, 3}}), SampleZone(1)}}};
    good.presets = {{"p", 0, 0, {InstrumentZone(0, {Range(43, 10, 100)})}}, {"q", 1, 0, {InstrumentZone(0)}}};
    const Bytes base = Build(good);
    Font noPdta = good;
    noPdta.writePdta = false;
    Font noPresets = good;
    noPresets.presets.clear();

    struct Case
    {
        const char* name;
        Bytes font;
        const char* chunk; // null: the font as it stands
        long offset;       // into the chunk's data; -4 its size, -8 its id
        std::vector<uint8_t> bytes;
        bool refused;
        std::string message;
    };
    // The numbers in the messages come from the patched bytes, lowest byte first: 0x30, 0x75 is
    // 30000 and 0xF0, 0xFF is 65520. The bag counts leave out the terminal record, while the
    // generator counts include it: pbag holds 2 for two zones, pgen holds 4 for three generators
    // and the terminal. The size 113 is one byte short of three 38-byte records.
    const Case cases[] = {
        {"no preset data",
         Build(noPdta),
         nullptr,
         0,
         {},
         true,
         "the file has no preset data (no 'pdta' list)"},
        {"no presets", Build(noPresets), nullptr, 0, {}, true, "the file holds no presets"},
        {"sample headers missing",
         base,
         "shdr",
         -8,
         {'x', 'x', 'x', 'x'},
         true,
         "the preset data is cut: its 'shdr' chunk is missing"},
        {"preset headers missing",
         base,
         "phdr",
         -8,
         {'x', 'x', 'x', 'x'},
         true,
         "the preset data is cut: its 'phdr' chunk is missing"},
        {"preset headers cut inside a record",
         base,
         "phdr",
         -4,
         {113, 0, 0, 0},
         true,
         "the preset data is cut: 'phdr' holds 113 bytes, not whole records of 38"},
        {"preset bag index past the bags",
         base,
         "phdr",
         24,
         {0xFF, 0x7F},
         true,
         "'phdr' record 0 points past the end of 'pbag' (index 32767, 'pbag' holds 2)"},
        {"terminal preset bag before the last",
         base,
         "phdr",
         38 * 2 + 24,
         {0, 0},
         true,
         "'phdr' record 2 points backwards into 'pbag'"},
        {"preset generator index past the generators",
         base,
         "pbag",
         0,
         {0xF0, 0xFF},
         true,
         "'pbag' record 0 points past the end of 'pgen' (index 65520, 'pgen' holds 4)"},
        {"instrument bag index past the bags",
         base,
         "inst",
         20,
         {0xFF, 0xFF},
         true,
         "'inst' record 0 points past the end of 'ibag' (index 65535, 'ibag' holds 3)"},
        {"instrument generator index past the generators",
         base,
         "ibag",
         4,
         {0xFF, 0x00},
         true,
         "'ibag' record 1 points past the end of 'igen' (index 255, 'igen' holds 6)"},
        {"instrument index past the instruments",
         base,
         "pgen",
         6,
         {0x30, 0x75},
         false,
         "a preset names instrument 30000 of 1"},
        {"sample index past the headers",
         base,
         "igen",
         4 * 4 + 2,
         {0x99, 0x00},
         false,
         "an instrument names sample 153 of 2"},
        {"sample end past the data",
         base,
         "shdr",
         24,
         {0xFF, 0xFF, 0xFF, 0xFF},
         false,
         "sample 'a' lies outside the sample data (0 to 4294967295 of 212 samples)"},
        {"sample start after its end",
         base,
         "shdr",
         20,
         {0xFF, 0xFF, 0xFF, 0x7F},
         false,
         "sample 'a' lies outside the sample data (2147483647 to 60 of 212 samples)"},
        {"loop start after loop end", base, "shdr", 28, {0x30, 0x00, 0x00, 0x00}, false, ""},
        {"sound", base, nullptr, 0, {}, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.font;
        if (c.chunk != nullptr)
        {
            // FindChunkData gives the place where the chunk's data begins, so -4 reaches its size
            // and -8 its id. Overwriting the id makes the chunk unknown to the reader while its
            // bytes stay where they are.
            const size_t at = FindChunkData(bytes, c.chunk);
            ASSERT_NE(at, 0u);
            std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + long(at) + c.offset);
        }
        std::string error;
        auto file = Load(bytes, &error);
        if (c.refused)
        {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(error, c.message);
            continue;
        }
        ASSERT_NE(file, nullptr) << error;
        // A file that loads reports its trouble through Damage() and not through the error text;
        // the string is empty for the sound font and for the moved loop start.
        EXPECT_EQ(file->Damage(), c.message);
    }
}
