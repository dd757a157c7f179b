// The poly-synth example's panel in a host's X11 window, played as a musician plays it: a held chord
// lights the peak meter's segments on the screen and moves "Output Level", and "Learn" in the cutoff
// knob's right-click menu, driven with the display's real pointer through XTEST, lets the next
// controller move the cutoff.

#include "shell/PolySynthPanel.h"

#include "core/AutomationId.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/windows/PopupMenuWindow.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
class X11PolySynthMeter : public poly_synth_panel::PolySynthFixture<x11_editor::X11EditorFixture<>>
{
protected:
    void SetUp() override { OpenInHostWindow(40); }

    // Rounds of a block, a tick of the GUI timer and the host's idle call, so that what one side sends
    // reaches the other and the window is drawn; answers the highest sample of the first output.
    float Settle(int rounds)
    {
        float highest = 0.0f;
        for (int i = 0; i < rounds; ++i)
        {
            const std::vector<std::vector<float>> out = plugin->Block(poly_synth_panel::kBlock, 0.0f);
            for (float s : out[0])
                highest = std::max(highest, s);
            if (!plugin_test::TickByHand())
                break;
            Idle(1);
        }
        return highest;
    }
    // The meter's lit segments as the X server shows them.
    int32_t LitOnScreen(const CRect& meter)
    {
        return poly_synth_panel::LitSegments(
            [this](int32_t x, int32_t y)
            { return ScreenPixel(dpy, DefaultRootWindow(dpy), parentX + x, parentY + y); },
            meter);
    }
    float Parameter(const char* name) { return (*plugin)->getParameter(parameters.at(name)); }
};
} // namespace

TEST_F(X11PolySynthMeter, AHeldChordLightsTheMetersSegmentsOnScreenAndMovesOutputLevel)
{
    CMyBmpCtrl3* meter = ControlOf<CMyBmpCtrl3>(L"Output Level");
    ASSERT_NE(meter, nullptr);
    const CRect r = meter->GetRectInHostWindow();
    Settle(4);
    EXPECT_EQ(LitOnScreen(r), 0) << "dark before a note";
    EXPECT_EQ(Parameter("Output Level"), 0.0f);

    Chord(true);
    Settle(30);
    const float highest = Settle(86);
    const float level = Parameter("Output Level");
    EXPECT_NEAR(level, poly_synth_panel::MeterDisplay(highest), 0.03)
        << "the peak " << highest << " in decibels";
    EXPECT_NEAR(LitOnScreen(r), level * 20.0f, 1.0f) << "twenty segments for the whole height";
    EXPECT_GE(LitOnScreen(r), 16);
    // The meter moves with every block: with no more blocks, the last value reaches the window and the
    // screen catches up on the next timer ticks (the bound on them is a hang guard).
    size_t differing = 0;
    bool ticking = true;
    RoundsUntil(
        [&]
        {
            ticking = plugin_test::TickByHand();
            Idle(1);
        },
        [&] { return (differing = DifferingOnScreen(editor->HostWindow())) == 0 || !ticking; });
    EXPECT_EQ(differing, 0u) << "the screen shows the panel's own picture after the timer's ticks";

    Chord(false);
    Settle(150);
    EXPECT_EQ(LitOnScreen(r), 0) << "dark again once the chord has gone";
    EXPECT_EQ(Parameter("Output Level"), 0.0f);
}

TEST_F(X11PolySynthMeter, LearnInTheCutoffKnobsMenuThenAControllerMovesTheCutoff)
{
    CMyBmpCtrl3* knob = ControlOf<CMyBmpCtrl3>(L"Filter Cutoff");
    ASSERT_NE(knob, nullptr);
    const KvPoint at = Centre(knob->GetRectInHostWindow());
    bool chosen = false;
    const int rounds = RunContextMenu(at,
                                      [&](int round, PopupMenuTracker& t)
                                      {
                                          if (round < 2)
                                              return false;
                                          PopupMenuWindow& level = t.Level(0);
                                          if (EntryShowing(level, L"Learn") < 0)
                                          {
                                              t.Dismiss();
                                              return true;
                                          }
                                          MoveToLayer(EntryCentre(level, L"Learn"));
                                          Button(1, true);
                                          Button(1, false);
                                          chosen = true;
                                          return true;
                                      });
    ASSERT_GT(rounds, 0) << "the knob's menu showed";
    ASSERT_TRUE(chosen) << "the menu offers \"Learn\"";
    CUG* module = FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), L"Filter Cutoff");
    PatchParameter_base* parameter = (*plugin)->PatchManager()->FindParameter(module, 0);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->automationId, -2) << "waiting for a controller";
    Settle(4); // the audio side hears of the learning

    // A controller, then the cutoff the host sees once it has had time to change to `expected`.
    auto controller = [&](uint8_t number, uint8_t value, float expected)
    {
        HostEvents events({MidiEvent(0, 0xB0, number, value)});
        (*plugin)->processEvents(events.Get());
        for (int i = 0; i < 40 && std::abs(Parameter("Filter Cutoff") - expected) > 1e-4f; ++i)
            Settle(1);
        Settle(4);
        return Parameter("Filter Cutoff");
    };
    EXPECT_NEAR(controller(74, 20, 20.0f / 127.0f), 20.0f / 127.0f, 1e-4) << "the first controller is learnt";
    EXPECT_EQ(parameter->automationId, MakeAutomationId(AT_CC, 74));
    EXPECT_NEAR(knob->GetPosition(), 20.0f / 127.0f, 1e-4) << "the knob turns with it";
    EXPECT_NEAR(controller(74, 100, 100.0f / 127.0f), 100.0f / 127.0f, 1e-4);
    EXPECT_NEAR(knob->GetPosition(), 100.0f / 127.0f, 1e-4);
}
#endif
