// A panel "KeyBoard" whose keys leave the plug-in as MIDI (alone) or play the voices of a top-level
// "Midi to CV" or of a voice container, with the engine built once or rebuilt: every key played on the
// panel sounds in a voice of its own and stops at its release, also after the engine is rebuilt again;
// a key held while the engine is rebuilt comes up and leaves no note hanging.
// A keyboard has no meaning inside a voice (it makes the notes), so it always sits at the top level.

#include "document/CContainer.h"
#include "panel/Ctl_Env_Edit.h"
#include "panel/Ctl_Keyboard.h"
#include "support/ModulePlaces.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace keyboard_places
{
using namespace module_places;
using namespace plugin_test;

// Computer keys Z, X and C play notes 48, 50 and 52.
constexpr uint32_t kKeys[] = {'Z', 'X', 'C'};
constexpr uint8_t kNotes[] = {48, 50, 52};

// Each voice's "Multistage Env" (see Start) holds 0.5 while its note is held.
constexpr float kHeld = 0.5f;
PutModule Keyboard()
{
    return [](Site& site)
    {
        auto* keyboard = site.writer.AddModule(site.top, L"KeyBoard", L"Kbd");
        site.writer.SetPanelRect(keyboard, 10, 100, 130, 119);
        ProjectWriter::Plug* out = site.writer.PlugNamed(keyboard, L"MIDI Out");
        if (site.notesIn == nullptr)
            site.writer.Connect(
                out, site.writer.PairContainerIo(site.top, site.topIo, 1, DT_MIDI, L"MIDI Out").second);
        else
        {
            site.writer.Connect(out, site.notesIn);
            auto* env = site.writer.AddModule(site.home, L"Multistage Env", L"Env");
            site.writer.Connect(site.gate, site.writer.PlugNamed(env, L"Gate"));
            site.writer.Connect(site.writer.PlugNamed(env, L"Signal Out"), site.audioOut);
        }
    };
}

class KeyboardPlaces : public ModulePlacesFixture<>
{
protected:
    void Start()
    {
        StartPlugin(PlacedProject(ThePlace(), Keyboard()));
        if (HasFatalFailure())
            return;
        keyboard = dynamic_cast<Ctl_Keyboard2*>(
            FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Kbd"));
        ASSERT_NE(keyboard, nullptr);
        if (auto* env = dynamic_cast<Ctl_Env_Edit*>(
                FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Env")))
            env->SetValueFromText(env->CurrentPatch(), L"S(0.001,0.5)(0.002,0)");
        plugin->host.midi.clear();
    }

    // The messages the host received since the last call: status and key.
    std::vector<std::pair<int, int>> HostNotes()
    {
        std::vector<std::pair<int, int>> notes;
        for (const auto& m : plugin->host.midi)
            notes.emplace_back(m.bytes[0], m.bytes[1]);
        plugin->host.midi.clear();
        return notes;
    }

    // `count` keys go down together, are held, and come up: alone the host hears each note on and off;
    // in voices each sounds at the held level.
    void ExpectKeysPlay(int count, const char* how)
    {
        SCOPED_TRACE(how);
        for (int k = 0; k < count; ++k)
            keyboard->OnKeyDown(nullptr, kKeys[k], 1, 0);
        const float held = Peak(8);
        for (int k = 0; k < count; ++k)
        {
            EXPECT_TRUE(keyboard->IsKeyDown(kNotes[k]));
            keyboard->OnKeyUp(nullptr, kKeys[k], 1, 0);
        }
        Peak(4);
        const float after = Peak(4);
        if (ThePlace() == Place::Alone)
        {
            std::vector<std::pair<int, int>> expected;
            for (int k = 0; k < count; ++k)
                expected.emplace_back(0x90, kNotes[k]);
            for (int k = 0; k < count; ++k)
                expected.emplace_back(0x80, kNotes[k]);
            EXPECT_EQ(HostNotes(), expected);
            return;
        }
        EXPECT_NEAR(held, kHeld * float(count), 0.01f) << "each key a voice of its own";
        EXPECT_EQ(after, 0.0f) << "every voice ends at the release";
    }

    Ctl_Keyboard2* keyboard = nullptr;
};

TEST_P(KeyboardPlaces, KeysPlayedOnThePanelSoundAndEnd)
{
    Start();
    ExpectKeysPlay(1, "one key");
    ExpectKeysPlay(3, "three keys together");
    Rebuild();
    ExpectKeysPlay(3, "three keys after the engine was rebuilt again");
}

TEST_P(KeyboardPlaces, AKeyHeldWhileTheEngineIsRebuiltComesUpWithoutAHangingNote)
{
    Start();
    keyboard->OnKeyDown(nullptr, 'Z', 1, 0);
    Peak(4);
    Rebuild();
    EXPECT_FALSE(keyboard->IsKeyDown(48)) << "the panel lets the key up with the engine it played";
    plugin->host.midi.clear();
    keyboard->OnKeyUp(nullptr, 'Z', 1, 0);
    Peak(4);
    EXPECT_EQ(Peak(4), 0.0f) << "nothing sounds in the new engine";
    EXPECT_TRUE(HostNotes().empty()) << "no note off for a note the new engine never played";
    ExpectKeysPlay(1, "the same key again");
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, KeyboardPlaces, ::testing::ValuesIn(EveryPlace()), PlaceCaseName);
} // namespace keyboard_places
