// A SoundFont module's selection saved by the host or the user (bank or program chunk, .fxp, .fxb) and
// restored into a fresh instance of the same project is what that instance plays at its first note and
// shows on its face: the oscillator's bank and program in every place of the module, with wired lists or
// none, the player's channel switch; on the host's GUI thread or another one, with the plug-in on or
// switched off around the restore. Saving the restored state again gives the same bytes, and a project's
// own selection is in the state saved from it at once.

#include "shell/HandTick.h"
#include "shell/SoundfontFixture.h"
#include "shell/SoundfontLevelPresets.h"
#include "shell/SoundfontListsProject.h"
#include "shell/VisualSearch.h"

#include "document/CContainer.h"
#include "document/Ctl_Soundfont_base.h"
#include "gui/Skins.h"
#include "panel/SoundfontPanelFace.h"
#include "platform/windows/Window.h"
#include "support/ModulePlaces.h"
#include "support/ModuleSearch.h"
#include "support/SoundfontPlayerProject.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace soundfont_restored_state
{
using namespace module_places;
using namespace plugin_test;
using namespace soundfont_levels;

enum class Form
{
    BankChunk,
    ProgramChunk,
    ProgramFile,
    BankFile,
};

// How a saved state comes back: its form, the thread the host restores it on, and whether the host has
// switched the plug-in off (and moved it to another rate) around the restore.
struct Road
{
    Form form;
    bool otherThread;
    bool whileOff;
    int32_t program; // the host's program when it restores
    const char* name;
};
const Road kRoads[] = {
    {Form::BankChunk, false, false, 0, "bank chunk"},
    {Form::ProgramChunk, false, false, 0, "program chunk"},
    {Form::ProgramFile, false, false, 0, "fxp"},
    {Form::BankFile, false, false, 0, "fxb"},
    {Form::BankChunk, true, false, 0, "bank chunk on another thread"},
    {Form::ProgramChunk, true, false, 0, "program chunk on another thread"},
    {Form::BankChunk, false, true, 0, "bank chunk while the plug-in is off"},
    {Form::ProgramChunk, false, false, 1, "program chunk into another program"},
};

// The host's or the user's copy of a plug-in's state in one form, put back into an instance.
class SavedStates
{
public:
    SavedStates()
        : folder(std::filesystem::temp_directory_path() /
                 ("kv-sf-restored-" + std::to_string(::getpid()) + "-" + std::to_string(Next())))
    {
        std::filesystem::create_directories(folder);
    }
    ~SavedStates()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The bytes the form holds: the chunk, or the file's contents.
    std::vector<uint8_t> Save(PluginUnderTest& p, Form form)
    {
        AEffect* effect = p->getAeffect();
        if (form == Form::BankChunk || form == Form::ProgramChunk)
        {
            void* data = nullptr;
            const VstIntPtr size =
                effect->dispatcher(effect, effGetChunk, form == Form::ProgramChunk ? 1 : 0, 0, &data, 0.0f);
            if (size <= 0 || data == nullptr)
                return {};
            return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        }
        const std::filesystem::path path = PathOf(form);
        if (!p->TopContainer()->SaveFxFile(form == Form::ProgramFile, path.wstring()))
            return {};
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // True when the instance took the whole state.
    bool Restore(PluginUnderTest& p, const Road& road, std::vector<uint8_t> bytes)
    {
        AEffect* effect = p->getAeffect();
        bool taken = false;
        auto restore = [&]
        {
            if (road.form == Form::BankChunk || road.form == Form::ProgramChunk)
            {
                taken = effect->dispatcher(effect, effSetChunk, road.form == Form::ProgramChunk ? 1 : 0,
                                           VstIntPtr(bytes.size()), bytes.data(), 0.0f) == 1;
                return;
            }
            const std::filesystem::path path = PathOf(road.form);
            {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            }
            taken = p->TopContainer()->LoadFxFile(road.form == Form::ProgramFile, path.wstring());
        };
        if (road.otherThread)
            std::thread(restore).join();
        else
            restore();
        return taken;
    }

private:
    static int Next()
    {
        static int count = 0;
        return count++;
    }
    std::filesystem::path PathOf(Form form) const
    {
        return folder / (form == Form::ProgramFile ? "state.fxp" : "state.fxb");
    }

    std::filesystem::path folder;
};

// ------------------------------------------------------------------------------------ the oscillator

// The oscillator "Osc" at a site, playing the level font, with wired lists or none; its "File Name" is
// `fileName` (the path alone, or a stored selection).
PutModule LevelOscillator(const std::wstring& fileName, bool lists)
{
    return [fileName, lists](Site& site)
    {
        site.writer.AddEmbeddedFile(L"levels.sf2", LevelFont(4000, 1000, 3000, {{54, 3}}));
        AddSoundfontOscillator(site, fileName, lists);
    };
}

struct OscillatorCase
{
    Place place;
    bool rebuilt;
    bool lists;
};

std::vector<OscillatorCase> EveryOscillatorCase()
{
    std::vector<OscillatorCase> cases;
    for (Place place : {Place::Alone, Place::PerVoiceClone, Place::InVoiceContainer})
        for (bool lists : {false, true})
            cases.push_back({place, false, lists});
    return cases;
}

void PrintTo(const OscillatorCase& c, std::ostream* out)
{
    PrintTo(PlaceCase{c.place, c.rebuilt}, out);
    *out << (c.lists ? ", wired lists" : ", no lists");
}

std::string OscillatorCaseName(const ::testing::TestParamInfo<OscillatorCase>& info)
{
    const char* names[] = {"Alone", "PerVoiceClone", "InVoiceContainer"};
    return std::string(names[int(info.param.place)]) + (info.param.lists ? "WiredLists" : "NoLists");
}

class SoundfontRestoredOscillator
    : public SoundfontFixture<ModulePlacesFixture<::testing::TestWithParam<OscillatorCase>>>
{
protected:
    // A fresh instance of the project whose oscillator's "File Name" is `fileName`; the one before goes.
    void Start(const std::wstring& fileName = L"levels.sf2")
    {
        if (effect != nullptr && editor != nullptr)
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
        plugin.reset();
        file.reset();
        osc = nullptr;
        StartPlugin(PlacedProject(ThePlace(), LevelOscillator(fileName, GetParam().lists)));
        if (HasFatalFailure())
            return;
        osc = dynamic_cast<Ctl_Soundfont_base*>(
            FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Osc"));
        ASSERT_NE(osc, nullptr);
    }
    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        editor = dynamic_cast<kv_vst_editor*>(plugin->Get()->getEditor());
        ASSERT_NE(editor, nullptr);
    }
    // A tick of the GUI timer and an idle call: the editor draws what changed.
    void Draw()
    {
        ASSERT_TRUE(TickByHand());
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    }
    std::vector<uint32_t> FacePicture() { return SoundfontFacePixels(*editor); }

    void ExpectSelected(const Preset& p)
    {
        EXPECT_EQ(osc->GetSelection(0).bank, p.bank) << "the face's bank";
        EXPECT_EQ(osc->GetSelection(0).program, p.program) << "the face's program";
        if (GetParam().lists)
        {
            EXPECT_EQ(Display("Patch"), std::to_string(p.program + 1) + " - " + p.name);
        }
    }
    void ExpectPlays(const Preset& p)
    {
        EXPECT_NEAR(NotePeak(), LevelOf(p), LevelOf(p) * 0.1f) << "the note plays " << p.name;
        EXPECT_NEAR(ChordPeak(3), LevelOf(p), LevelOf(p) * 0.1f) << "each of three notes plays " << p.name;
    }

    // The user picks "Bank 2" on the face, whose first playable preset is "8 - High".
    void ChooseHighOnTheFace()
    {
        AsTheUser([this] { osc->ChooseMenuValue(Ctl_Soundfont_base::kMenuBank, 2); });
        ASSERT_TRUE(TickByHand());
        plugin->Block(kBlock, 0.0f);
        ExpectSelected(kHigh);
        ExpectPlays(kHigh);
    }

    // Restores `saved` into a fresh instance of the plain project on the road; the first note after
    // plays `plays`, with no tick of the GUI side between, and the face shows it. Saving again gives the
    // same bytes.
    void ExpectRestored(SavedStates& states, const Road& road, const std::vector<uint8_t>& saved,
                        const Preset& plays = kHigh)
    {
        SCOPED_TRACE(road.name);
        Start();
        ASSERT_FALSE(HasFatalFailure());
        ExpectPlays(kLow);
        effect->dispatcher(effect, effSetProgram, 0, road.program, nullptr, 0.0f);
        FreezeGuiTimer();
        if (road.whileOff)
        {
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        }
        ASSERT_TRUE(states.Restore(*plugin, road, saved));
        if (road.whileOff)
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        ExpectSelected(plays);
        ExpectPlays(plays);
        EXPECT_TRUE(plugin->host.automations.empty()) << "a restored state is no edit of the user's";
        EXPECT_TRUE(states.Save(*plugin, road.form) == saved) << "saved again, the same bytes";
        ThawGuiTimer();
    }

    Ctl_Soundfont_base* osc = nullptr;
};

TEST_P(SoundfontRestoredOscillator, ASelectionMadeOnTheFacePlaysFromEverySavedForm)
{
    SavedStates states;
    for (const Road& road : kRoads)
    {
        Start();
        ASSERT_FALSE(HasFatalFailure());
        ChooseHighOnTheFace();
        const std::vector<uint8_t> saved = states.Save(*plugin, road.form);
        ASSERT_FALSE(saved.empty()) << road.name;
        ExpectRestored(states, road, saved);
    }
}

// The state a host saves from a project whose oscillator holds bank 2, program 7 plays what the project
// plays: that preset, or with wired lists the lists' own choice (bank 0, program 0 as the project holds
// them), which stands over the text.
TEST_P(SoundfontRestoredOscillator, TheStateSavedFromAProjectPlaysWhatTheProjectPlays)
{
    const Preset& plays = GetParam().lists ? kLow : kHigh;
    SavedStates states;
    for (Form form : {Form::BankChunk, Form::ProgramFile})
    {
        Start(StoredSelection(L"levels.sf2", kHigh));
        ASSERT_FALSE(HasFatalFailure());
        ExpectSelected(plays);
        ExpectPlays(plays);
        const std::vector<uint8_t> saved = states.Save(*plugin, form);
        ASSERT_FALSE(saved.empty());
        ExpectRestored(states, {form, false, false, 0, form == Form::BankChunk ? "bank chunk" : "fxp"}, saved,
                       plays);
    }
}

// A project whose oscillator is stored on no program (-1) plays silence, and so does each state saved from
// it; without wired lists, which choose a program of their own.
TEST_P(SoundfontRestoredOscillator, AStoredSelectionOnNoProgramIsSilentFromTheProjectAndEverySavedForm)
{
    if (GetParam().lists)
        GTEST_SKIP() << "the wired lists choose the program";
    std::wstring none = StoredSelection(L"levels.sf2", kLow);
    const size_t first = none.find(L',');
    none.replace(first + 5, 3, L" -1");
    SavedStates states;
    for (const Road& road : kRoads)
    {
        SCOPED_TRACE(road.name);
        Start(none);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(osc->GetSelection(0).program, -1);
        EXPECT_EQ(NotePeak(), 0.0f) << "the project's selection plays nothing";
        const std::vector<uint8_t> saved = states.Save(*plugin, road.form);
        ASSERT_FALSE(saved.empty());
        Start();
        ASSERT_FALSE(HasFatalFailure());
        ExpectPlays(kLow);
        effect->dispatcher(effect, effSetProgram, 0, road.program, nullptr, 0.0f);
        ASSERT_TRUE(states.Restore(*plugin, road, saved));
        plugin->Block(kBlock, 0.0f);
        EXPECT_EQ(osc->GetSelection(0).program, -1);
        EXPECT_EQ(NotePeak(), 0.0f) << "the restored selection plays nothing";
    }
}

// The editor open in both instances: the restored face draws as the face the choice was saved from.
TEST_P(SoundfontRestoredOscillator, TheRestoredSelectionIsDrawnOnTheOpenEditorsFace)
{
    SavedStates states;
    Start();
    ASSERT_FALSE(HasFatalFailure());
    OpenEditor();
    ASSERT_FALSE(HasFatalFailure());
    Draw();
    const std::vector<uint32_t> lowFace = FacePicture();
    ChooseHighOnTheFace();
    Draw();
    const std::vector<uint32_t> highFace = FacePicture();
    ASSERT_FALSE(highFace.empty());
    ASSERT_TRUE(highFace != lowFace);
    const std::vector<uint8_t> saved = states.Save(*plugin, Form::BankChunk);

    Start();
    ASSERT_FALSE(HasFatalFailure());
    OpenEditor();
    ASSERT_FALSE(HasFatalFailure());
    Draw();
    EXPECT_TRUE(FacePicture() == lowFace);
    FreezeGuiTimer();
    ASSERT_TRUE(states.Restore(*plugin, kRoads[0], saved));
    ExpectPlays(kHigh);
    Draw();
    EXPECT_TRUE(FacePicture() == highFace) << "the face shows the restored bank and program";
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, SoundfontRestoredOscillator, ::testing::ValuesIn(EveryOscillatorCase()),
                         OscillatorCaseName);

// ------------------------------------------------------------------------------------ the player

// The player's "File Name" with MIDI channel 1 (the face's "CH  1") switched off.
std::wstring ChannelOneOffText()
{
    std::wstring text = L"levels.sf2";
    for (int channel = 0; channel < 16; ++channel)
        text += channel == 0 ? L",  0   0 0" : channel == 9 ? L",128   0 1" : L",  0   0 1";
    return text + L",";
}

class SoundfontRestoredPlayer : public SoundfontFixture<PluginFixture<::testing::TestWithParam<bool>>>
{
protected:
    static constexpr int32_t kBlock = 256;

    // At the top level with lists wired to "Bank" and "Patch", or alone in a voice container.
    bool InVoice() const { return GetParam(); }

    // A fresh instance of the player's project, its "File Name" `fileName`; the one before goes.
    void Start(const std::wstring& fileName = L"levels.sf2")
    {
        plugin.reset();
        file.reset();
        player = nullptr;
        if (InVoice())
            LoadPlugin(SoundfontPlayerProject(fileName, L"KvSr", L"Sampler",
                                              LevelFont(4000, 1000, 3000, {{54, 1}}), L"levels.sf2"));
        else
            LoadPlugin(SoundfontPlayerListsProject(L"KvSr", L"levels.sf2",
                                                   LevelFont(4000, 1000, 3000, {{54, 1}}), 0, 0, fileName));
        if (HasFatalFailure())
            return;
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(kBlock);
        (*plugin)->resume();
        plugin->Block(kBlock);
        player = dynamic_cast<Ctl_Soundfont_base*>(
            FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Player"));
        ASSERT_NE(player, nullptr);
        ASSERT_NE(player->GetBank(), nullptr);
    }

    // The loudest sample of a note on MIDI channel `channel` (0-15) held for a few blocks; the note is
    // then let go and dies away.
    float NotePeak(int channel) { return HeldNotePeak(*plugin, kBlock, uint8_t(channel), 69, 100, 40); }
    void ExpectChannelOne(bool on, const char* how)
    {
        SCOPED_TRACE(how);
        EXPECT_EQ(player->GetSelection(0).enabled, on ? 1 : 0) << "the face's switch";
        if (on)
        {
            EXPECT_GT(NotePeak(0), LevelOf(kLow) * 0.5f) << "channel 1 plays";
        }
        else
        {
            EXPECT_EQ(NotePeak(0), 0.0f) << "channel 1 is silent";
        }
        EXPECT_GT(NotePeak(1), LevelOf(kLow) * 0.5f) << "channel 2 plays";
    }

    Ctl_Soundfont_base* player = nullptr;
};

// The user switches channel 1 off on the face; each saved form brings it back off.
TEST_P(SoundfontRestoredPlayer, AChannelSwitchedOffStaysOffFromEverySavedForm)
{
    SavedStates states;
    for (const Road& road : kRoads)
    {
        SCOPED_TRACE(road.name);
        Start();
        ASSERT_FALSE(HasFatalFailure());
        AsTheUser([this] { player->ToggleChannelEnabled(); });
        ExpectChannelOne(false, "switched off on the face");
        const std::vector<uint8_t> saved = states.Save(*plugin, road.form);
        ASSERT_FALSE(saved.empty());

        Start();
        ASSERT_FALSE(HasFatalFailure());
        effect->dispatcher(effect, effSetProgram, 0, road.program, nullptr, 0.0f);
        FreezeGuiTimer();
        if (road.whileOff)
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        ASSERT_TRUE(states.Restore(*plugin, road, saved));
        if (road.whileOff)
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        ExpectChannelOne(false, "restored");
        EXPECT_TRUE(states.Save(*plugin, road.form) == saved) << "saved again, the same bytes";
        ThawGuiTimer();
    }
}

// The other way: a project with channel 1 off, given a state that holds it on.
TEST_P(SoundfontRestoredPlayer, AStateWithTheChannelOnSwitchesOnAChannelTheProjectHoldsOff)
{
    SavedStates states;
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> on = states.Save(*plugin, Form::BankChunk);
    Start(ChannelOneOffText());
    ASSERT_FALSE(HasFatalFailure());
    ExpectChannelOne(false, "as the project holds it");
    const std::vector<uint8_t> off = states.Save(*plugin, Form::BankChunk);
    FreezeGuiTimer();
    ASSERT_TRUE(states.Restore(*plugin, kRoads[0], on));
    ExpectChannelOne(true, "the state holding it on");
    ASSERT_TRUE(states.Restore(*plugin, kRoads[0], off));
    ExpectChannelOne(false, "the state saved from the project");
}
// A "File Name" whose channel `silent` is on no program (-1); channel 2 holds the middle preset, channel 3
// the high one, the others the low one (channel 9 on the kit bank, which the font lacks).
std::wstring NoProgramText(int silent)
{
    auto field = [](int value)
    {
        std::wstring text = std::to_wstring(value);
        return std::wstring(3 - text.size(), L' ') + text;
    };
    std::wstring text = L"levels.sf2";
    for (int channel = 0; channel < 16; ++channel)
    {
        const Preset& p = channel == 2 ? kMid : channel == 3 ? kHigh : kLow;
        const int bank = channel == 9 ? 128 : p.bank;
        text += L"," + field(bank) + L" " + field(channel == silent ? -1 : int(p.program)) + L" 1";
    }
    return text + L",";
}

// Notes on every MIDI channel play the first channel's selection, from the project and from every saved
// form of it alike: the first channel on no program silences them all, another channel on no program
// silences none. Each selection reads back as stored. (At the top level a list wired to "Patch" chooses
// for the current channel, so the voice container alone shows a silent first channel.)
TEST_P(SoundfontRestoredPlayer, AChannelOnNoProgramReadsBackAndTheFirstChannelsSelectionPlaysOnEveryRoad)
{
    SavedStates states;
    for (int silent : {0, 1})
    {
        if (silent == 0 && !InVoice())
            continue;
        SCOPED_TRACE("channel " + std::to_string(silent) + " on no program");
        auto expectPlayed = [&](const char* how)
        {
            SCOPED_TRACE(how);
            EXPECT_EQ(player->GetSelection(silent).program, -1) << "the selection reads back";
            for (int channel = 0; channel < 4; ++channel)
            {
                const float expected = silent == 0 ? 0.0f : LevelOf(kLow);
                EXPECT_NEAR(NotePeak(channel), expected, 1e-4f) << "MIDI channel " << channel;
            }
        };
        for (const Road& road : kRoads)
        {
            SCOPED_TRACE(road.name);
            Start(NoProgramText(silent));
            ASSERT_FALSE(HasFatalFailure());
            expectPlayed("the project");
            const std::vector<uint8_t> saved = states.Save(*plugin, road.form);
            ASSERT_FALSE(saved.empty());
            Start();
            ASSERT_FALSE(HasFatalFailure());
            effect->dispatcher(effect, effSetProgram, 0, road.program, nullptr, 0.0f);
            if (road.whileOff)
                effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
            ASSERT_TRUE(states.Restore(*plugin, road, saved));
            if (road.whileOff)
                effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
            plugin->Block(kBlock);
            expectPlayed("restored into an instance of the project without a selection");
            EXPECT_TRUE(states.Save(*plugin, road.form) == saved) << "saved again, the same bytes";
        }
        // The engine rebuilt at another rate: the project's selection still stands.
        Start(NoProgramText(silent));
        ASSERT_FALSE(HasFatalFailure());
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        (*plugin)->setSampleRate(48000.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        plugin->Block(kBlock);
        expectPlayed("the engine rebuilt");
    }
}

INSTANTIATE_TEST_SUITE_P(TopOrInVoice, SoundfontRestoredPlayer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return std::string(info.param ? "InVoiceContainer" : "TopLevelWiredLists"); });
} // namespace soundfont_restored_state
