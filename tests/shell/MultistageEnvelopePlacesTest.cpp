// A "Multistage Env" alone, cloned per voice under a top-level "Midi to CV" and in a voice container,
// with the engine built once or rebuilt: a drawing changed after the load (a new value text, a point
// deleted or its sustain mark moved from the editor's menu) is what the next note plays in every voice,
// also after the engine is rebuilt again.
// Each drawing holds its own level while the gate is held, so the level heard names the drawing.

#include "document/CContainer.h"
#include "panel/Ctl_Env_Edit.h"
#include "shell/HandTick.h"
#include "support/ModulePlaces.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace multistage_envelope_places
{
using namespace module_places;
using namespace plugin_test;

// Rises to 0.3 in a millisecond and holds there; the last point is 0.
constexpr const wchar_t* kHoldLow = L"S(0.001,0.3)(0.002,0.9)(0.003,0)";

PutModule Envelope()
{
    return [](Site& site)
    {
        auto* env = site.writer.AddModule(site.home, L"Multistage Env", L"Env");
        site.writer.SetPanelRect(env, 10, 10, 110, 60);
        site.writer.Connect(site.gate, site.writer.PlugNamed(env, L"Gate"));
        site.writer.Connect(site.writer.PlugNamed(env, L"Signal Out"), site.audioOut);
    };
}

class MultistageEnvelopePlaces : public ModulePlacesFixture<>
{
protected:
    void Start()
    {
        StartPlugin(PlacedProject(ThePlace(), Envelope()));
        if (HasFatalFailure())
            return;
        env = dynamic_cast<Ctl_Env_Edit*>(
            FindTitled(plugin->Get()->App().GetDocument()->GetTopContainer(), L"Env"));
        ASSERT_NE(env, nullptr);
    }

    // A note, then a chord, so that voices that slept through the edit play too.
    void ExpectPlays(float level, const char* how)
    {
        SCOPED_TRACE(how);
        EXPECT_NEAR(NotePeak(), level, 0.02f) << "one note";
        EXPECT_NEAR(ChordPeak(4), level, 0.02f) << "each of four notes held together";
    }
    // The user selects a point and picks a command from the editor's menu.
    void Command(int32_t point, int32_t command)
    {
        env->SetSelected(point);
        env->OnMenuCommand(command);
    }

    Ctl_Env_Edit* env = nullptr;
};

TEST_P(MultistageEnvelopePlaces, AnEditedDrawingPlaysInEveryVoiceAtTheNextNote)
{
    Start();
    env->SetValueFromText(env->CurrentPatch(), kHoldLow);
    ExpectPlays(0.3f, "a new value text");

    Command(0, Ctl_Env_Edit::kSustainSegment); // no sustain: the whole shape, up to 0.9
    ExpectPlays(0.9f, "the sustain mark taken off in the menu");

    Rebuild();
    ExpectPlays(0.9f, "the engine rebuilt after the edit");

    Command(1, Ctl_Env_Edit::kDeleteSegment); // 0.3, then the last point
    ExpectPlays(0.3f, "a point deleted in the menu after the rebuild");
    Command(0, Ctl_Env_Edit::kSustainSegment);
    ExpectPlays(0.3f, "the sustain mark set again");
    EXPECT_EQ(env->GetValueText(env->CurrentPatch()), L"S(0.001,0.3)(0.003,0)");
}

// An edit made while a note holds: the holding voice ramps to the new sustain level.
TEST_P(MultistageEnvelopePlaces, AnEditWhileANoteHoldsMovesThatNote)
{
    Start();
    env->SetValueFromText(env->CurrentPatch(), kHoldLow);
    NoteOn();
    EXPECT_NEAR(Peak(8), 0.3f, 0.02f);
    env->SetValueFromText(env->CurrentPatch(), L"S(0.001,0.6)(0.003,0)");
    Peak(4);
    EXPECT_NEAR(Peak(4), 0.6f, 0.02f) << "the held note reaches the new sustain level";
    NoteOff();
    Peak(40);
}

// The host switches the plug-in off, the user edits, the host switches it on again at the same rate.
TEST_P(MultistageEnvelopePlaces, AnEditWhileThePlugInIsOffPlaysWhenItIsOnAgain)
{
    Start();
    env->SetValueFromText(env->CurrentPatch(), kHoldLow);
    ExpectPlays(0.3f, "before");
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    Command(0, Ctl_Env_Edit::kSustainSegment);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    ExpectPlays(0.9f, "the sustain mark taken off while the plug-in was off");
}

// Each program plays its own drawing in every voice, also when the host chooses the program on another
// thread and the audio side takes it before the GUI side has heard of it.
TEST_P(MultistageEnvelopePlaces, EachProgramPlaysItsOwnDrawing)
{
    Start();
    env->SetValueFromText(-1, kHoldLow);
    effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
    env->SetValueFromText(-1, L"S(0.001,0.6)(0.003,0)");
    ExpectPlays(0.6f, "program 1, drawn");
    effect->dispatcher(effect, effSetProgram, 0, 0, nullptr, 0.0f);
    ExpectPlays(0.3f, "program 0 again");

    FreezeGuiTimer();
    struct Thaw
    {
        ~Thaw() { ThawGuiTimer(); }
    } thaw;
    std::thread host(
        [&]
        {
            effect->dispatcher(effect, effSetProgram, 0, 1, nullptr, 0.0f);
            plugin->Block(kBlock, 0.0f);
        });
    host.join();
    ExpectPlays(0.6f, "program 1 chosen on another thread, before the GUI side's tick");
    ASSERT_TRUE(TickByHand());
    EXPECT_EQ(env->GetValueText(-1), L"S(0.001,0.6)(0.003,0)") << "the editor follows at the tick";
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, MultistageEnvelopePlaces, ::testing::ValuesIn(EveryPlace()),
                         PlaceCaseName);
} // namespace multistage_envelope_places
