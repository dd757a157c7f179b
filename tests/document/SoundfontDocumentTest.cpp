// The SoundFont modules' document side: their project records, the file they load (from disk or
// embedded in the project), the "File Name" text that stores the selections, and what reaches the DSP side.

#include "document/DocumentTestSupport.h"

#include "catalogue/IPlug.h"
#include "document/Ctl_Soundfont_base.h"
#include "document/writer/ProjectWriter.h"
#include "modules/sources/SoundfontBankChannel.h"
#include "platform/mfc/CFile.h"
#include "platform/mfc/CMemFile.h"
#include "support/SoundfontWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace doctest_types;

namespace
{
// Bank 0: programs 0 ("Piano") and 5 ("Organ") playable, program 3 ROM only; bank 2: program 7; bank 128:
// a kit.
sf2_writer::Bytes TestFont()
{
    using namespace sf2_writer;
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

struct Choice
{
    int bank;
    int program;
    bool enabled;
};

// The selection text of 16 channels: every channel bank 0, program 0, enabled, except those given.
std::wstring SelectionText(const std::map<int, Choice>& channels)
{
    std::wstring text;
    for (int ch = 0; ch < 16; ++ch)
    {
        Choice c{0, 0, true};
        if (auto it = channels.find(ch); it != channels.end())
            c = it->second;
        wchar_t field[32];
        std::swprintf(field, 32, L",%3d %3d %d", c.bank, c.program, c.enabled ? 1 : 0);
        text += field;
    }
    return text + L",";
}

// Serves data files from one folder on disk, else from the project's embedded files, the way the
// application does.
class DataFileHost : public RecordingHost
{
public:
    std::filesystem::path folder;
    CFile* OpenDataFile(const std::wstring& name, const std::wstring& /*kind*/, unsigned openMode) override
    {
        auto file = std::make_unique<CFile>();
        if (file->Open((folder / std::filesystem::path(name)).wstring(), openMode))
            return file.release();
        for (imbedded_file* embedded : files)
        {
            if (embedded->GetName() == name)
                return new CMemFile(const_cast<uint8_t*>(embedded->GetData().data()),
                                    embedded->GetData().size(), 0);
        }
        return nullptr;
    }
};

template<class T>
T* FindChild(CContainer* container, const std::wstring& title)
{
    for (CDocOb* child : container->GetChildren())
    {
        if (child->GetTitle() == title)
            return dynamic_cast<T*>(child);
    }
    return nullptr;
}

class SoundfontDocuments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureTypes();
        host.folder = std::filesystem::temp_directory_path() / ("kv-sf-doc-" + std::to_string(::getpid()));
        std::filesystem::create_directories(host.folder);
        const sf2_writer::Bytes font = TestFont();
        std::ofstream(host.folder / "disk.sf2", std::ios::binary)
            .write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
        std::ofstream(host.folder / "damaged.sf2", std::ios::binary)
            .write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size() / 2));
        // The preset data's list under another name; the first sample's end far past the data.
        sf2_writer::Bytes noPresetData = font;
        std::copy_n("xxxx", 4,
                    noPresetData.begin() + long(sf2_writer::FindChunkData(noPresetData, "pdta") - 8));
        Save("no-pdta.sf2", noPresetData);
        sf2_writer::Bytes wildSample = font;
        std::fill_n(wildSample.begin() + long(sf2_writer::FindChunkData(wildSample, "shdr") + 24), 4, 0xFF);
        Save("wild-sample.sf2", wildSample);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(host.folder, ignored);
    }
    void Save(const char* name, const sf2_writer::Bytes& bytes)
    {
        std::ofstream(host.folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // A player and an oscillator with the given "File Name" texts; the test font also embedded as
    // "embedded.sf2".
    std::vector<uint8_t> Project(const std::wstring& playerText, const std::wstring& oscillatorText,
                                 int32_t version = kCurrentFileVersion)
    {
        ProjectWriter writer(ModuleRegistry::Instance());
        auto* top = writer.AddContainer(writer.Root(), L"Top");
        auto* player = writer.AddModule(top, L"Soundfont Player", L"Player");
        auto* oscillator = writer.AddModule(top, L"Soundfont Oscillator", L"Osc");
        writer.SetSoundfontFileName(player, playerText);
        writer.SetSoundfontFileName(oscillator, oscillatorText);
        writer.SetPanelRect(player, 5, 6, 105, 62);
        writer.AddEmbeddedFile(L"embedded.sf2", TestFont());
        return writer.Write(version);
    }

    bool Load(CKorvaneDocVST& document, std::vector<uint8_t> bytes)
    {
        if (LoadArchive(document, std::move(bytes)) != 1)
            return false;
        top = document.GetTopContainer();
        if (top == nullptr)
            return false;
        player = FindChild<Ctl_SamplePlay2>(top, L"Player");
        oscillator = FindChild<Cosc_sf>(top, L"Osc");
        return player != nullptr && oscillator != nullptr;
    }

    MessageCapture messages;
    DataFileHost host;
    CContainer* top = nullptr;
    Ctl_SamplePlay2* player = nullptr;
    Cosc_sf* oscillator = nullptr;
};
} // namespace

TEST_F(SoundfontDocuments, RecordsReadBackAtEachVersionGate)
{
    const std::wstring text = L"disk.sf2" + SelectionText({{3, {2, 7, false}}, {9, {128, 0, true}}});
    for (int32_t version : {110001, 110999, 111000, kCurrentFileVersion})
    {
        SCOPED_TRACE(version);
        CKorvaneDocVST document(&host);
        ASSERT_TRUE(Load(document, Project(text, L"embedded.sf2", version)));
        EXPECT_EQ(player->GetRect(kPanelView), version >= 111000 ? (DocRect{5, 6, 105, 62}) : DocRect{});
        EXPECT_FALSE(oscillator->IsMultiChannel());
        EXPECT_TRUE(player->IsMultiChannel());
        EXPECT_EQ(player->GetValueText(), text);
        EXPECT_EQ(oscillator->GetValueText(), L"embedded.sf2");
        EXPECT_TRUE(messages.Messages().empty());
    }
}

TEST_F(SoundfontDocuments, FilesLoadFromDiskAndFromTheProjectWithTheirStoredSelections)
{
    const std::wstring text = L"disk.sf2" + SelectionText({{3, {2, 7, false}}, {5, {0, -1, true}}});
    CKorvaneDocVST document(&host);
    ASSERT_TRUE(Load(document, Project(text, L"embedded.sf2")));

    // The player's file from disk: the stored selections, a program of -1 stays "none".
    ASSERT_NE(player->GetBank(), nullptr);
    EXPECT_EQ(player->GetLoadedFileName(), L"disk.sf2");
    EXPECT_EQ(player->GetSelection(3).bank, 2);
    EXPECT_EQ(player->GetSelection(3).program, 7);
    EXPECT_EQ(player->GetSelection(3).enabled, 0);
    EXPECT_EQ(player->GetSelection(5).program, -1);
    EXPECT_EQ(player->GetValueText(), text) << "the text written back equals the one stored";

    // The oscillator's file is embedded in the project; a path alone selects bank 0, program 0 on its one
    // channel and the kit bank on channel 10, and the other channels read back as the bank holds them.
    ASSERT_NE(oscillator->GetBank(), nullptr);
    EXPECT_EQ(oscillator->GetSelection(0).bank, 0);
    EXPECT_EQ(oscillator->GetSelection(0).program, 0);
    EXPECT_EQ(oscillator->GetSelection(9).bank, 128);
    std::map<int, Choice> unselected;
    for (int ch = 1; ch < 16; ++ch)
        unselected[ch] = {ch == 9 ? 128 : 255, -1, true};
    EXPECT_EQ(oscillator->GetValueText(), L"embedded.sf2" + SelectionText(unselected));
    EXPECT_EQ(oscillator->FindPlugByName(L"File Name")->GetDefault(), L"embedded.sf2")
        << "the pin, which the host's state saves, keeps the project's own text";

    // The DSP side finds the bank each module published, with the same selections, and it plays.
    auto audio = SoundfontBankChannels::Obtain(static_cast<CUG*>(player));
    SoundfontBank* bank = audio->Take();
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->Selection(3).bank, 2);
    EXPECT_FALSE(bank->Selection(3).enabled);
    EXPECT_NE(bank->FindZone(3, 60, 100), nullptr);
    EXPECT_EQ(bank->FindZone(5, 60, 100), nullptr);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(SoundfontDocuments, MissingOrDamagedFilesGiveAMessageAndNoBank)
{
    const struct
    {
        const wchar_t* path;
        const wchar_t* message;
    } cases[] = {
        {L"missing.sf2", L"Player: Can't load file: missing.sf2"},
        {L"damaged.sf2",
         L"Player: Can't load file: damaged.sf2. This is not a valid SoundFont file (truncated "
         L"file: the RIFF chunk declares 830 bytes, the file holds 411)"},
        {L"no-pdta.sf2",
         L"Player: Can't load file: no-pdta.sf2. This is not a valid SoundFont file (the file has "
         L"no preset data (no 'pdta' list))"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.path, c.path + std::wcslen(c.path)));
        MessageBoxSink::Clear();
        CKorvaneDocVST document(&host);
        ASSERT_TRUE(Load(document, Project(c.path, L"")));
        EXPECT_EQ(player->GetBank(), nullptr);
        EXPECT_EQ(player->FindPlugByName(L"Bank")->GetEffectiveList(), L"<none>");
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Messages()[0].text, c.message);
        EXPECT_EQ(SoundfontBankChannels::Obtain(static_cast<CUG*>(player))->Take(), nullptr)
            << "the DSP side plays nothing";
        EXPECT_EQ(player->GetValueText(), c.path) << "the path is kept for a later attempt";
        EXPECT_EQ(oscillator->GetBank(), nullptr) << "an empty text loads nothing";
        EXPECT_EQ(messages.Messages().size(), 1u);
    }
}

// A bank that loads with a sample outside its data keeps what plays and says what cannot.
TEST_F(SoundfontDocuments, ABankWithASampleOutsideItsDataLoadsAndSaysSo)
{
    CKorvaneDocVST document(&host);
    ASSERT_TRUE(Load(document, Project(L"wild-sample.sf2", L"")));
    ASSERT_NE(player->GetBank(), nullptr);
    EXPECT_NE(SoundfontBankChannels::Obtain(static_cast<CUG*>(player))->Take(), nullptr);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].text,
              L"Player: The SoundFont file wild-sample.sf2 is damaged (sample 'sample' lies outside the "
              L"sample data "
              L"(0 to 4294967295 of 78 samples)); what it reaches plays silence");
}

TEST_F(SoundfontDocuments, MenuChoicesAreStoredInTheTextAndSurviveAReload)
{
    std::wstring saved;
    {
        CKorvaneDocVST document(&host);
        ASSERT_TRUE(Load(document, Project(L"disk.sf2", L"")));
        player->ChooseMenuValue(Ctl_Soundfont_base::kMenuChannel, 2);
        player->ChooseMenuValue(Ctl_Soundfont_base::kMenuBank, 2); // program 0 is not in bank 2: 7 is chosen
        player->ToggleChannelEnabled();
        player->ChooseMenuValue(Ctl_Soundfont_base::kMenuBank, 200); // outside 0-128: ignored
        EXPECT_EQ(player->GetSelection(2).bank, 2);
        EXPECT_EQ(player->GetSelection(2).program, 7);
        EXPECT_EQ(player->FindPlugByName(L"Bank")->GetDefault(), L"2") << "the pins follow the channel";
        EXPECT_EQ(player->FindPlugByName(L"Patch")->GetDefault(), L"7");
        saved = player->GetValueText();
        EXPECT_EQ(saved, L"disk.sf2" + SelectionText({{2, {2, 7, false}}, {9, {128, 0, true}}}));
    }
    CKorvaneDocVST document(&host);
    ASSERT_TRUE(Load(document, Project(saved, L"")));
    ASSERT_NE(player->GetBank(), nullptr);
    EXPECT_EQ(player->GetSelection(2).program, 7);
    EXPECT_EQ(player->GetSelection(2).enabled, 0);
    EXPECT_EQ(player->GetValueText(), saved);

    // Unloading forgets the file and the text, and the DSP side is handed no bank.
    player->OnMenuCommand(Ctl_Soundfont_base::kCommandUnload);
    EXPECT_EQ(player->GetBank(), nullptr);
    EXPECT_EQ(player->GetValueText(), L"");
    EXPECT_EQ(SoundfontBankChannels::Obtain(static_cast<CUG*>(player))->Take(), nullptr);
}

TEST_F(SoundfontDocuments, PinListsOfferThePlayableBanksAndPrograms)
{
    CKorvaneDocVST document(&host);
    ASSERT_TRUE(Load(document, Project(L"disk.sf2", L"")));
    IPlug* bankPlug = player->FindPlugByName(L"Bank");
    IPlug* patchPlug = player->FindPlugByName(L"Patch");
    EXPECT_EQ(bankPlug->GetEffectiveList(), L"Bank   0=0,Bank   2=2,Bank 128=128");
    // The ROM-only program 3 is left out; an entry whose value is not the previous one's plus one says it.
    EXPECT_EQ(patchPlug->GetEffectiveList(), L"  1 - Piano,  6 - Organ=5");
    player->ChooseMenuValue(Ctl_Soundfont_base::kMenuBank, 2);
    EXPECT_EQ(patchPlug->GetEffectiveList(), L"  8 - Bell=7");
}

namespace
{
class SoundfontDocumentThreads : public SoundfontDocuments
{
};
} // namespace

// The panel loads files and changes selections on this thread while an audio thread takes the banks it
// publishes and plays from them: the thread sanitizer checks that no bank is shared unguarded, ASan that
// none is freed while the audio side reads it.
TEST_F(SoundfontDocumentThreads, PanelChangesNeverTouchTheBankTheAudioThreadPlays)
{
    CKorvaneDocVST document(&host);
    ASSERT_TRUE(Load(document, Project(L"disk.sf2", L"")));
    ASSERT_NE(player->GetBank(), nullptr);
    std::shared_ptr<SoundfontBankChannel> channel = SoundfontBankChannels::Obtain(static_cast<CUG*>(player));
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread audio(
        [&]
        {
            while (!done.load())
            {
                SoundfontBank* bank = channel->Take();
                if (bank == nullptr)
                    continue;
                const ChannelSelection s = SoundfontBankChannel::Unpack(channel->selections[0].load());
                bank->SetChannelBank(0, s.bank);
                bank->SetChannelProgram(0, s.program);
                if (bank->FindZone(0, 60, 100) != nullptr)
                    ++found;
            }
        });
    const std::wstring texts[] = {L"disk.sf2", L"embedded.sf2" + SelectionText({{0, {2, 7, true}}})};
    for (int i = 0; i < 200; ++i)
    {
        player->SetValueFromText(texts[i & 1]);
        player->ChooseMenuValue(Ctl_Soundfont_base::kMenuPatch, (i & 2) != 0 ? 5 : 0);
        player->Refresh();
    }
    player->SetValueFromText(L"embedded.sf2"); // bank 0, program 0: the audio side finds its zone
    while (found.load() == 0)
        std::this_thread::yield();
    done = true;
    audio.join();
    EXPECT_TRUE(messages.Messages().empty());
}
