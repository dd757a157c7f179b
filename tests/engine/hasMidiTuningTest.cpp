/*
 * Feeds hand-built tuning messages to hasMidiTuning and checks both the stored table and the
 * retune callbacks. The builders return plain byte vectors, RecordingTuning passes them to
 * OnTuningSysex and logs what comes back through OnKeyTuningChanged, and the tests compare that
 * log with GetKeyTuningRaw. A raw value counts 1/16384 semitones, so key n in equal temperament
 * reads n * 16384. A message is sent to a fresh table, since an earlier change would upset the
 * next check.
 */
#include "engine/hasMidiTuning.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Compared as a whole by the defaulted operator==, so a wrong time, key or value, a missing
// callback or a changed order fails the vector comparison.
struct Retune
{
    int64_t time;
    int key;
    int32_t tuning;
    bool operator==(const Retune&) const = default;
};

class RecordingTuning : public hasMidiTuning
{
public:
    std::vector<Retune> retunes;
    void OnKeyTuningChanged(int64_t time, int key, int32_t value) override
    {
        retunes.push_back({time, key, value});
    }
    // The message is copied into a buffer of exactly its length so that a read past it is caught.
    void Send(int64_t time, const Bytes& message)
    {
        std::vector<unsigned char> exact(message);
        exact.shrink_to_fit();
        OnTuningSysex(time, exact.data(), static_cast<int>(exact.size()));
    }
};

// An entry is four bytes: key, semitone and two 7-bit halves of the fraction. The count byte is
// normally the number of entries; passing announced makes it differ, as with 3 announced over one
// carried entry.
Bytes SingleNote(std::vector<std::vector<unsigned char>> entries, int announced = -1)
{
    Bytes m{0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00};
    m.push_back(static_cast<unsigned char>(announced < 0 ? entries.size() : announced));
    for (auto& e : entries)
        m.insert(m.end(), e.begin(), e.end());
    m.push_back(0xF7);
    return m;
}

// Differs from SingleNote in the sub-id 0x07 and in one more header byte before the count, so the
// entries start at index 8 instead of 7.
Bytes SingleNoteBanked(std::vector<std::vector<unsigned char>> entries)
{
    Bytes m{0xF0, 0x7F, 0x00, 0x08, 0x07, 0x00, 0x00};
    m.push_back(static_cast<unsigned char>(entries.size()));
    for (auto& e : entries)
        m.insert(m.end(), e.begin(), e.end());
    m.push_back(0xF7);
    return m;
}

// Every key a quarter-tone sharp, except key 5 (7F 7F 7F) and key 6 (its present tuning).
Bytes BulkDump(bool banked)
{
    Bytes m{0xF0, 0x7E, 0x00, 0x08, static_cast<unsigned char>(banked ? 0x04 : 0x01)};
    if (banked)
        m.push_back(0x00);
    // Six header bytes, or seven with a bank, and a 16-character name put the first key entry at
    // index 22 or 23.
    m.push_back(0x00);
    for (int i = 0; i < 16; ++i)
        m.push_back('A');
    for (int key = 0; key < 128; ++key)
    {
        if (key == 5)
            m.insert(m.end(), {0x7F, 0x7F, 0x7F});
        else if (key == 6)
            m.insert(m.end(), {0x06, 0x00, 0x00});
        else
            m.insert(m.end(), {static_cast<unsigned char>(key), 0x40, 0x00});
    }
    m.push_back(0x00); // checksum
    m.push_back(0xF7);
    return m;
}
} // namespace

TEST(hasMidiTuning, FreshTableIsEqualTemperament)
{
    hasMidiTuning t;
    EXPECT_EQ(t.GetKeyTuningRaw(69), 1130496);
    EXPECT_DOUBLE_EQ(t.KeyTuning(69), 69.0);
    EXPECT_EQ(t.GetKeyTuningRaw(0), 0);
    EXPECT_EQ(t.GetKeyTuningRaw(127), 127 * 16384);
}

TEST(hasMidiTuning, KeysOutsideTheTableReadTheNearestEnd)
{
    hasMidiTuning t;
    EXPECT_EQ(t.GetKeyTuningRaw(-3), 0);
    EXPECT_EQ(t.GetKeyTuningRaw(200), 127 * 16384);
    EXPECT_DOUBLE_EQ(t.KeyTuning(128), 127.0);
}

TEST(hasMidiTuning, SingleNoteFormsStoreAndRetuneOnlyUnbanked)
{
    // The fraction 0x40, 0x00 is 64 * 128 = 8192, half a semitone, so key 60 becomes 60 * 16384 +
    // 8192 = 991232. The banked form stores the same value but must not fire the callback.
    const Bytes quarterToneAbove60 = {60, 0x3C, 0x40, 0x00};
    const struct
    {
        const char* name;
        Bytes message;
        bool retunes;
    } cases[] = {
        {"single note change", SingleNote({quarterToneAbove60}), true},
        {"single note change with bank", SingleNoteBanked({quarterToneAbove60}), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingTuning t;
        t.Send(500, c.message);
        EXPECT_EQ(t.GetKeyTuningRaw(60), 991232);
        EXPECT_DOUBLE_EQ(t.KeyTuning(60), 60.5);
        EXPECT_EQ(t.GetKeyTuningRaw(61), 61 * 16384);
        if (c.retunes)
            EXPECT_EQ(t.retunes, (std::vector<Retune>{{500, 60, 991232}}));
        else
            EXPECT_TRUE(t.retunes.empty());
    }
}

TEST(hasMidiTuning, NoChangeEntriesAndUnchangedValuesAreSkipped)
{
    RecordingTuning t;
    // Key 10 carries the no-change mark, key 11 its present value and key 12 a fraction one step
    // up, so one callback is due: a store that changes nothing stays silent.
    t.Send(0, SingleNote({{10, 0x7F, 0x7F, 0x7F}, {11, 11, 0x00, 0x00}, {12, 0x0C, 0x00, 0x01}}));
    EXPECT_EQ(t.GetKeyTuningRaw(10), 10 * 16384);
    EXPECT_EQ(t.GetKeyTuningRaw(11), 11 * 16384);
    EXPECT_EQ(t.GetKeyTuningRaw(12), 12 * 16384 + 1);
    EXPECT_EQ(t.retunes, (std::vector<Retune>{{0, 12, 12 * 16384 + 1}}));
}

TEST(hasMidiTuning, BulkDumpsSetEveryKeyInOrder)
{
    for (bool banked : {false, true})
    {
        SCOPED_TRACE(banked ? "with bank" : "without bank");
        RecordingTuning t;
        t.Send(42, BulkDump(banked));
        EXPECT_EQ(t.GetKeyTuningRaw(0), 8192);
        EXPECT_EQ(t.GetKeyTuningRaw(5), 5 * 16384);
        EXPECT_EQ(t.GetKeyTuningRaw(6), 6 * 16384);
        EXPECT_EQ(t.GetKeyTuningRaw(127), 127 * 16384 + 8192);
        // 128 keys less key 5 (no change) and key 6 (same value) leave 126 callbacks. The banked
        // dump fires them too, unlike the banked single note form.
        ASSERT_EQ(t.retunes.size(), 126u);
        EXPECT_EQ(t.retunes.front(), (Retune{42, 0, 8192}));
        EXPECT_EQ(t.retunes.back(), (Retune{42, 127, 127 * 16384 + 8192}));
    }
}

TEST(hasMidiTuning, DamagedOrForeignMessagesChangeNothing)
{
    Bytes truncatedDump = BulkDump(false);
    // The cut leaves 22 + 384 - 1 = 405 bytes, so key 127 lacks its last byte; the whole dump must
    // be refused, including the 127 complete entries before it.
    truncatedDump.resize(22 + 128 * 3 - 1);
    Bytes truncatedBankedDump = BulkDump(true);
    truncatedBankedDump.resize(100);
    Bytes cutInsideEntry = SingleNote({{60, 0x3C, 0x40, 0x00}});
    cutInsideEntry.resize(9);
    Bytes notTuning = SingleNote({{60, 0x3C, 0x40, 0x00}});
    notTuning[3] = 0x09;
    Bytes notUniversal = SingleNote({{60, 0x3C, 0x40, 0x00}});
    notUniversal[1] = 0x41;
    Bytes unknownForm = SingleNote({{60, 0x3C, 0x40, 0x00}});
    unknownForm[4] = 0x03;

    const struct
    {
        const char* name;
        Bytes message;
    } cases[] = {
        {"bulk dump one byte short", truncatedDump},
        {"banked bulk dump cut early", truncatedBankedDump},
        {"single note cut inside its entry", cutInsideEntry},
        {"count announces more entries than carried", SingleNote({{60, 0x3C, 0x40, 0x00}}, 3)},
        {"count byte missing", Bytes{0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00}},
        {"header only", Bytes{0xF0, 0x7F, 0x00, 0x08}},
        {"empty", Bytes{}},
        {"not a tuning message", notTuning},
        {"not a universal message", notUniversal},
        {"unknown sub-id", unknownForm},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingTuning t;
        t.Send(0, c.message);
        EXPECT_TRUE(t.retunes.empty());
        // Checking the whole table also catches a partial store, such as the complete first entry
        // of the message that announces three.
        for (int key = 0; key < 128; ++key)
            ASSERT_EQ(t.GetKeyTuningRaw(key), key * 16384) << "key " << key;
    }
}

TEST(hasMidiTuning, EntriesWithBytesAbove127AreIgnored)
{
    // Key 21 comes last to show that a refused entry skips its own four bytes and no more: 21 *
    // 16384 + 32 * 128 = 348160.
    RecordingTuning t;
    // A key byte of 0x80 or 0xF7 must never index the table; a data byte with the top bit set is no value.
    t.Send(0, SingleNote({{0x80, 0x01, 0x00, 0x00},
                          {0xF7, 0x01, 0x00, 0x00},
                          {20, 0x14, 0x90, 0x00},
                          {21, 0x15, 0x20, 0x00}}));
    EXPECT_EQ(t.GetKeyTuningRaw(20), 20 * 16384);
    EXPECT_EQ(t.GetKeyTuningRaw(21), 21 * 16384 + 0x20 * 128);
    EXPECT_EQ(t.retunes, (std::vector<Retune>{{0, 21, 21 * 16384 + 0x20 * 128}}));
}

TEST(hasMidiTuning, NullMessageIsIgnored)
{
    RecordingTuning t;
    t.OnTuningSysex(0, nullptr, 30);
    EXPECT_TRUE(t.retunes.empty());
}
