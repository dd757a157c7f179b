#include "document/SoundfontPanelState.h"

#include "core/RiffChunkReader.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <map>

using namespace sf2_writer;

namespace
{
// Bank 0: programs 0 and 5 playable, program 3 ROM only; bank 2: only program 7; bank 128: a kit.
Bytes TestFont()
{
    Sample ram;
    ram.data = std::vector<int16_t>(32, 100);
    Sample rom = ram;
    rom.type = 0x8001;
    Font font;
    font.samples = {ram, rom};
    font.instruments = {{"ram", {SampleZone(0)}}, {"rom", {SampleZone(1)}}};
    font.presets = {{"Piano", 0, 0, {InstrumentZone(0)}},
                    {"Organ", 5, 0, {InstrumentZone(0)}},
                    {"Rom", 3, 0, {InstrumentZone(1)}},
                    {"Bell", 7, 2, {InstrumentZone(0)}},
                    {"Kit", 0, 128, {InstrumentZone(0)}}};
    return Build(font);
}

struct Rig
{
    explicit Rig(bool multi = true)
        : state(channel, multi,
                [this](const std::wstring& path) -> std::unique_ptr<ByteSource>
                {
                    ++opens;
                    auto it = files.find(path);
                    if (it == files.end())
                        return nullptr;
                    return std::make_unique<MemoryByteSource>(it->second.data(), it->second.size());
                })
    {
        files[L"a.sf2"] = TestFont();
        files[L"b.sf2"] = TestFont();
    }
    std::map<std::wstring, Bytes> files;
    int opens = 0;
    std::shared_ptr<SoundfontBankChannel> channel = std::make_shared<SoundfontBankChannel>();
    SoundfontPanelState state;
};
} // namespace

TEST(SoundfontPanelState, PathAloneSelectsBankZeroProgramZeroAndTheKitOnChannelTen)
{
    Rig rig;
    std::wstring message;
    ASSERT_TRUE(rig.state.SetFileNameText(L"a.sf2", message));
    for (int ch = 0; ch < 16; ++ch)
    {
        SCOPED_TRACE(ch);
        EXPECT_EQ(rig.state.Selection(ch).bank, ch == 9 ? 128 : 0);
        EXPECT_EQ(rig.state.Selection(ch).program, 0);
        EXPECT_EQ(rig.state.Selection(ch).enabled, 1);
    }
    // The audio side's bank carries the same selections and plays.
    SoundfontBank* audio = rig.channel->Take();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Selection(9).bank, 128);
    EXPECT_NE(audio->FindZone(0, 60, 100), nullptr);
    EXPECT_NE(audio->FindZone(9, 36, 100), nullptr);
}

TEST(SoundfontPanelState, SelectionTextSurvivesASaveAndReload)
{
    Rig rig;
    std::wstring message;
    ASSERT_TRUE(rig.state.SetFileNameText(L"a.sf2", message));
    rig.state.ChooseChannel(3);
    rig.state.ChooseBank(2); // program 0 has nothing in bank 2: moves to program 7
    EXPECT_EQ(rig.state.Selection(3).program, 7);
    rig.state.SetEnabled(3, false);
    rig.state.ChooseChannel(4);
    rig.state.ChoosePatch(5);
    EXPECT_FALSE(rig.state.ChooseBank(200)); // out of range: nothing changes
    EXPECT_EQ(rig.state.Selection(4).bank, 0);
    const std::wstring saved = rig.state.FileNameText();
    EXPECT_EQ(saved.substr(0, 5 + 10 * 4), L"a.sf2,  0   0 1,  0   0 1,  0   0 1,  2   7 0");

    Rig other;
    ASSERT_TRUE(other.state.SetFileNameText(saved, message));
    for (int ch = 0; ch < 16; ++ch)
    {
        SCOPED_TRACE(ch);
        EXPECT_EQ(other.state.Selection(ch).bank, rig.state.Selection(ch).bank);
        EXPECT_EQ(other.state.Selection(ch).program, rig.state.Selection(ch).program);
        EXPECT_EQ(other.state.Selection(ch).enabled, rig.state.Selection(ch).enabled);
    }
    EXPECT_FALSE(other.channel->Take()->Selection(3).enabled);

    // A saved program of -1 reads back as -1: the channel stays silent.
    std::wstring silent = saved;
    silent.replace(5 + 4 + 1, 3, L" -1");
    Rig third;
    ASSERT_TRUE(third.state.SetFileNameText(silent, message));
    EXPECT_EQ(third.state.Selection(0).program, -1);
    EXPECT_EQ(third.channel->Take()->FindZone(0, 60, 100), nullptr);
}

// The oscillator plays channel 0 alone: the other channels select nothing (bank 255, program -1), and its
// text reads back as it was written.
TEST(SoundfontPanelState, TheOscillatorsSelectionTextReadsBackAsWritten)
{
    Rig saver(false);
    std::wstring message;
    ASSERT_TRUE(saver.state.SetFileNameText(L"a.sf2", message));
    ASSERT_TRUE(saver.state.ChooseBank(2));
    const std::wstring saved = saver.state.SelectionText();
    ASSERT_NE(saved.find(L",255  -1 1,"), std::wstring::npos);

    Rig reader(false);
    ASSERT_TRUE(reader.state.SetFileNameText(L"a.sf2" + saved, message));
    EXPECT_EQ(reader.state.Selection(0).bank, 2);
    EXPECT_EQ(reader.state.Selection(0).program, 7);
    EXPECT_EQ(reader.state.SelectionText(), saved);
    SoundfontBank* audio = reader.channel->Take();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Selection(0).bank, 2);
    EXPECT_EQ(audio->Selection(0).program, 7);
}

TEST(SoundfontPanelState, LoadsOnlyWhenThePathChangesAndReportsFailures)
{
    Rig rig;
    std::wstring message;
    ASSERT_TRUE(rig.state.SetFileNameText(L"a.sf2", message));
    const int publications = rig.state.BankPublications();
    ASSERT_TRUE(rig.state.SetFileNameText(L"a.sf2", message));
    EXPECT_EQ(rig.opens, 1);
    EXPECT_EQ(rig.state.BankPublications(), publications);

    // The audio side keeps its bank until it takes the next one.
    SoundfontBank* old = rig.channel->Take();
    ASSERT_TRUE(rig.state.SetFileNameText(L"b.sf2", message));
    EXPECT_NE(old->FindZone(0, 60, 100), nullptr);
    EXPECT_NE(rig.channel->Take(), old);

    // A path with a comma is cut at the comma and cannot load; a missing file neither.
    for (const wchar_t* bad : {L"a,b.sf2", L"missing.sf2"})
    {
        EXPECT_FALSE(rig.state.SetFileNameText(bad, message));
        EXPECT_NE(message.find(L"Can't load file: "), std::wstring::npos);
        EXPECT_EQ(rig.state.Bank(), nullptr);
        EXPECT_EQ(rig.channel->Take(), nullptr);
    }
}

TEST(SoundfontPanelState, DamagedSelectionTextFallsBackToThePathAloneDefaults)
{
    Rig saver;
    std::wstring message;
    ASSERT_TRUE(saver.state.SetFileNameText(L"a.sf2", message));
    saver.state.ChooseChannel(2);
    saver.state.ChoosePatch(5);
    const std::wstring good = saver.state.SelectionText();
    ASSERT_EQ(good.size(), 161u);
    // Channel c's bank field starts at 10 c + 1, its program field at 10 c + 5.
    auto with = [&good](size_t at, const std::wstring& field)
    {
        std::wstring text = good;
        text.replace(at, field.size(), field);
        return text;
    };
    const std::wstring cases[] = {
        with(31, L"999"),               // bank out of range
        with(31, L"129"),               // one past the kit bank
        with(35, L"128"),               // program out of range
        with(35, L" -2"),               // only -1 means "none"
        with(35, L"1x3"),               // not a number
        with(31, L"   "),               // no digits
        good.substr(0, 155),            // the last channel's program runs past the end
        good.substr(0, 158),            // the last channel has no closing comma
        std::wstring(140, L','),        // commas only
        L"," + std::wstring(139, L'7'), // one long number
    };
    for (const std::wstring& selection : cases)
    {
        SCOPED_TRACE(std::string(selection.begin(), selection.end()));
        Rig rig;
        ASSERT_TRUE(rig.state.SetFileNameText(L"a.sf2" + selection, message));
        for (int ch = 0; ch < 16; ++ch)
        {
            EXPECT_EQ(rig.state.Selection(ch).bank, ch == 9 ? 128 : 0) << ch;
            EXPECT_EQ(rig.state.Selection(ch).program, 0) << ch;
            EXPECT_EQ(rig.state.Selection(ch).enabled, 1) << ch;
        }
        EXPECT_NE(rig.channel->Take()->FindZone(0, 60, 100), nullptr) << "channel 0 plays its default";
    }

    // The undamaged text still reads back.
    Rig reader;
    ASSERT_TRUE(reader.state.SetFileNameText(L"a.sf2" + good, message));
    EXPECT_EQ(reader.state.Selection(2).program, 5);
}
