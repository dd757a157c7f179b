#include "shell/ArdourHost.h"
#include "shell/HandTick.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"

#include "core/AutomationId.h"
#include "document/CContainer.h"
#include "document/CUG.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/gfx/PngCoding.h"
#include "platform/windows/PopupMenuWindow.h"
#include "platform/windows/Window.h"
#include "platform/windows/X11Presenter.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// A panel knob bound to a host parameter, in the editor shown in a host's X11 window and driven by the
// display's real pointer through XTEST: with and without a patch automator, a drag moves the host
// parameter and the sound, and "Learn" in the knob's right-click menu lets the next controller move it.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
using namespace knob_panel;

class X11PanelKnob : public x11_editor::X11EditorFixture<::testing::TestWithParam<bool>>
{
protected:
    void SetUp() override
    {
        OpenHostWindow(true, 60, 40);
        if (IsSkipped() || HasFatalFailure())
            return;
        SkinManager::Instance().DeleteAll();
        MessageBoxSink::Clear();
        LoadPlugin(KnobProject(GetParam()));
        if (HasFatalFailure())
            return;
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(512);
        (*plugin)->resume();
        (*plugin)->setParameter(0, 0.25f);
        plugin->Block(512);
        OpenEditor();
        if (HasFatalFailure())
            return;
        knob = FindVisual<CMyBmpCtrl3>(&editor->View());
        ASSERT_NE(knob, nullptr);
    }
    void TearDown() override
    {
        X11EditorFixture::TearDown();
        SkinManager::Instance().DeleteAll();
    }

    KvPoint KnobCentre() const
    {
        const CRect at = knob->GetRectInHostWindow();
        return {at.left + kKnobSide / 2, at.top + kKnobSide / 2};
    }
    double Level()
    {
        for (int32_t i = 0; i < 8; ++i)
            plugin->Block(512);
        return Rms(plugin->Block(512)[0]);
    }

    // Right-clicks the knob and picks the entry of that text in the menu that opens; the entries
    // seen are given back.
    bool ChooseInKnobMenu(const std::wstring& text, std::vector<std::wstring>& texts)
    {
        texts.clear();
        bool clicked = false;
        const int rounds = RunContextMenu(KnobCentre(),
                                          [&](int round, PopupMenuTracker& t)
                                          {
                                              if (round < 2)
                                                  return false;
                                              PopupMenuWindow& level = t.Level(0);
                                              for (const PopupMenu::Entry& e : level.Menu().entries)
                                                  texts.push_back(e.text);
                                              if (EntryShowing(level, text) < 0)
                                              {
                                                  t.Dismiss();
                                                  return true;
                                              }
                                              MoveToLayer(EntryCentre(level, text));
                                              Button(1, true);
                                              Button(1, false);
                                              clicked = true;
                                              return true;
                                          });
        EXPECT_GT(rounds, 0) << "the menu showed";
        return clicked;
    }
    PatchParameter_base* KnobParameter()
    {
        CPatchManager* manager = (*plugin)->PatchManager();
        CUG* slider = manager != nullptr
                          ? FindTitled((*plugin)->App().GetDocument()->GetTopContainer(), L"Level")
                          : nullptr;
        return slider != nullptr ? manager->FindParameter(slider, 0) : nullptr;
    }
    // Rounds of a block, a tick of the GUI timer and the host's idle call: both sides hear each
    // other's messages.
    void Settle()
    {
        for (int i = 0; i < 4; ++i)
        {
            plugin->Block(512);
            ASSERT_TRUE(TickByHand());
            Idle(1);
        }
    }
    // Controller 7 on channel 1 at that value, then time for its effects to come back.
    void Controller(uint8_t value)
    {
        HostEvents events({MidiEvent(0, 0xB0, 7, value)});
        (*plugin)->processEvents(events.Get());
        plugin->Block(512);
        Settle();
    }
    // Idles until the right-click's menu is open; the deadline only keeps a menu that never opens from
    // hanging the test.
    void IdleUntilAMenuOpens()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (OpenPopupMenu() == nullptr && std::chrono::steady_clock::now() < giveUp)
        {
            Idle(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    CMyBmpCtrl3* knob = nullptr;
};
} // namespace

TEST_P(X11PanelKnob, PointerDragMovesTheHostParameterAndTheSound)
{
    const double quarter = Level();
    const KvPoint from = KnobCentre();
    Drag(from, {from.x, from.y - 40});
    EXPECT_NEAR(knob->GetPosition(), 0.45f, 1e-4) << "0.005 per pixel";
    EXPECT_NEAR((*plugin)->getParameter(0), 0.45f, 1e-4);
    EXPECT_GT(Level(), quarter * 1.5) << "the sound follows";
}

TEST_P(X11PanelKnob, RightClickMenuLearnThenAControllerMovesTheParameter)
{
    std::vector<std::wstring> texts;
    ASSERT_TRUE(ChooseInKnobMenu(L"Learn", texts)) << "no \"Learn\" among " << texts.size() << " entries";
    PatchParameter_base* parameter = KnobParameter();
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->automationId, -2) << "learning: the next controller takes the parameter";

    if (!GetParam())
        return; // without an automator no MIDI reaches the parameters
    Settle();   // the audio side hears of the learning
    // The next controller is learnt, the GUI side hears which; from then on it moves the parameter.
    Controller(10);
    EXPECT_EQ(parameter->automationId, MakeAutomationId(AT_CC, 7)) << "the GUI side shows what was learnt";
    Controller(127);
    EXPECT_NEAR((*plugin)->getParameter(0), 1.0f, 0.01f) << "the controller moves the parameter";
    Controller(0);
    EXPECT_NEAR((*plugin)->getParameter(0), 0.0f, 0.01f);

    // "UnLearn" lets go of the controller on both sides.
    ASSERT_TRUE(ChooseInKnobMenu(L"UnLearn", texts));
    EXPECT_EQ(parameter->automationId, -1);
    Settle();
    Controller(127);
    EXPECT_NEAR((*plugin)->getParameter(0), 0.0f, 0.01f) << "the controller no longer moves it";
    EXPECT_EQ(parameter->automationId, -1);
}

TEST_P(X11PanelKnob, WhileTheKnobsMenuIsOpenTheHostsIdleCallsReturnItsWindowsRepaintAndTheChoiceComesLater)
{
    PatchParameter_base* parameter = KnobParameter();
    ASSERT_NE(parameter, nullptr);
    const size_t rootChildren = XvfbDisplay::Children(dpy, DefaultRootWindow(dpy)).size();
    // Another window of the host, which it must keep drawing: beside the editor's, where it asks to be
    // (a window manager places a window that asks for no place where it likes, maybe under the
    // editor's, which the click on the knob raises over it: hidden, it has nothing to repaint).
    const XWindowId mixer = x11_editor::CreateHostTopLevel(dpy, 480, 40, 120, 80);
    XSelectInput(dpy, mixer, ExposureMask);
    XMapWindow(dpy, mixer);
    ASSERT_TRUE(WaitForTopLevel(mixer)) << "the host's other window showed";
    auto exposed = [&]
    {
        XEvent e;
        bool any = false;
        while (XCheckTypedWindowEvent(dpy, mixer, Expose, &e))
            any = true;
        return any;
    };
    exposed();

    MoveToLayer(KnobCentre());
    Button(3, true);
    Button(3, false);
    IdleUntilAMenuOpens();
    ASSERT_NE(OpenPopupMenu(), nullptr) << "the right-click opened the knob's menu";
    const KvRect menuRect = OpenPopupMenu()->Level(0).GetWindow()->Rect();

    // A hundred of the host's idle calls: each returns with the menu still open, and meanwhile the host
    // serves its own window and the editor paints what was uncovered. The count, not a span of time,
    // decides, so a slow machine runs the same rounds.
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 100;
    constexpr int kUncoverEvery = 25;
    Clock::duration longest{};
    int hostRepaints = 0;
    int editorRepaints = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        if (round % kUncoverEvery == 0)
        {
            XClearArea(dpy, mixer, 0, 0, 0, 0, True);
            XClearArea(dpy, editorXid, 0, 0, 0, 0, True);
        }
        const Clock::time_point start = Clock::now();
        Idle(1);
        longest = std::max(longest, Clock::now() - start);
        ASSERT_NE(OpenPopupMenu(), nullptr) << "the idle call returned with the menu open, round " << round;
        if (round % kUncoverEvery == 0)
        {
            XSync(dpy, False);
            hostRepaints += exposed() ? 1 : 0;
            editorRepaints += DifferingOnScreen(editor->HostWindow(), {}, menuRect) == 0 ? 1 : 0;
        }
    }
    // Shown for whoever reads the results; no figure of time decides.
    RecordProperty("longest_idle_ms",
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    EXPECT_EQ(hostRepaints, kRounds / kUncoverEvery) << "the host's window was served each time";
    EXPECT_EQ(editorRepaints, kRounds / kUncoverEvery) << "the editor repainted around the menu each time";
    EXPECT_EQ(parameter->automationId, -1) << "nothing chosen yet";

    // The choice, made at last, is carried out then.
    ChooseInOpenMenu(L"Learn");
    EXPECT_EQ(OpenPopupMenu(), nullptr);
    EXPECT_EQ(parameter->automationId, -2) << "Learn was carried out";
    EXPECT_EQ(XvfbDisplay::Children(dpy, DefaultRootWindow(dpy)).size(), rootChildren + 1)
        << "the menu's window is gone, the host's other window stays";
    XDestroyWindow(dpy, mixer);
    XSync(dpy, False);
}

TEST_P(X11PanelKnob, EscapeAPressElsewhereOrClosingTheEditorEndsTheKnobsMenuAndDoesNothing)
{
    PatchParameter_base* parameter = KnobParameter();
    ASSERT_NE(parameter, nullptr);
    const size_t rootChildren = XvfbDisplay::Children(dpy, DefaultRootWindow(dpy)).size();
    const float before = (*plugin)->getParameter(0);
    enum Ending
    {
        kEscape,
        kPressElsewhere,
        kEditorCloses,
    };
    for (const Ending ending : {kEscape, kPressElsewhere, kEditorCloses})
    {
        const char* what = ending == kEscape           ? "Escape"
                           : ending == kPressElsewhere ? "a press far from the menu"
                                                       : "the editor closes";
        MoveToLayer(KnobCentre());
        Button(3, true);
        Button(3, false);
        IdleUntilAMenuOpens();
        ASSERT_NE(OpenPopupMenu(), nullptr) << what;
        Idle(2);
        switch (ending)
        {
            case kEscape:
                Key(XK_Escape);
                break;
            case kPressElsewhere:
                // The press ends the menu and reaches nothing else.
                MovePointer(parentX + 395, parentY + 295);
                Button(1, true);
                Button(1, false);
                break;
            case kEditorCloses:
                effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
                editor = nullptr;
                break;
        }
        IdleUntil([&] { return OpenPopupMenu() == nullptr || editor == nullptr; });
        if (editor != nullptr)
            Idle(1);
        EXPECT_EQ(OpenPopupMenu(), nullptr) << what;
        EXPECT_EQ(XvfbDisplay::Children(dpy, DefaultRootWindow(dpy)).size(), rootChildren) << what;
        EXPECT_EQ(parameter->automationId, -1) << what;
        EXPECT_FLOAT_EQ((*plugin)->getParameter(0), before) << what;
        // The pointer is free again.
        EXPECT_EQ(XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask, GrabModeAsync,
                               GrabModeAsync, 0, 0, CurrentTime),
                  GrabSuccess)
            << what;
        XUngrabPointer(dpy, CurrentTime);
    }
}

// With the real pointer: the host's own value, the knob's menu opened and left, "Learn", the learnt
// controller and "UnLearn" send the host no automation; a drag sends the knob's moves, the last with
// where it stopped.
TEST_P(X11PanelKnob, OnlyADragOfTheKnobSendsTheHostAutomation)
{
    std::atomic<int64_t> gestureMs{0};
    (*plugin)->SetGestureClock([&gestureMs] { return gestureMs.load(); });
    const auto heard = [this]
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.automations;
    };
    (*plugin)->setParameter(0, 0.3f);
    Settle();
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        plugin->host.automations.clear();
    }
    std::vector<std::wstring> texts;
    EXPECT_FALSE(ChooseInKnobMenu(L"no such entry", texts)) << "the menu was left";
    EXPECT_TRUE(ChooseInKnobMenu(L"Learn", texts));
    Settle();
    EXPECT_TRUE(heard().empty()) << "after Learn";
    if (GetParam())
    {
        Controller(64); // learnt
        Controller(100);
        EXPECT_NEAR((*plugin)->getParameter(0), 100.0f / 127.0f, 1e-4f);
        EXPECT_TRUE(heard().empty()) << "after the learnt controller";
    }
    EXPECT_TRUE(ChooseInKnobMenu(L"UnLearn", texts));
    Settle();
    EXPECT_TRUE(heard().empty()) << "after UnLearn";

    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        EXPECT_TRUE(plugin->host.gestures.empty()) << "no gesture begun or ended";
    }

    const KvPoint from = KnobCentre();
    Drag(from, {from.x, from.y + 20});
    // A press shorter than a host's sampling needs keeps its gesture open a while after the release.
    gestureMs += 1000;
    Settle();
    const auto calls = heard();
    ASSERT_FALSE(calls.empty()) << "the host hears the drag";
    for (const auto& [index, value] : calls)
        EXPECT_EQ(index, 0);
    EXPECT_FLOAT_EQ(calls.back().second, (*plugin)->getParameter(0));
    EXPECT_LT(calls.back().second, GetParam() ? 100.0f / 127.0f : 0.3f) << "moved down";
    // One gesture: the begin when the button went down, the moves, the end when it came up.
    std::lock_guard<std::mutex> lock(plugin->host.mutex);
    const auto& gesture = plugin->host.gestures;
    ASSERT_EQ(gesture.size(), calls.size() + 2);
    EXPECT_EQ(gesture.front().opcode, audioMasterBeginEdit);
    EXPECT_EQ(gesture.back().opcode, audioMasterEndEdit);
    EXPECT_EQ(gesture.back().index, 0);
}

// As Ardour runs the plug-in: the editor and its X events on this thread, the blocks on a thread of their
// own, its lanes in each mode that records, rolling and stopped. A drag of the real pointer is one gesture,
// made from the host's processing, that the lane records; nothing is called where it would crash Ardour.
namespace
{
// Several threads: the host's editor (this one) and its blocks.
class X11PanelKnobGestureThreads : public X11PanelKnob
{
protected:
    // The host names itself as Ardour does: its blocks carry the gestures.
    void SetUp() override
    {
        HostProductForNextPlugins() = "Ardour";
        X11PanelKnob::SetUp();
        HostProductForNextPlugins().clear();
    }
};
} // namespace

TEST_P(X11PanelKnobGestureThreads, ADragIsOneGestureTheLanesRecordWithTheBlocksOnAThreadOfTheirOwn)
{
    ArdourLanes lanes(plugin->host);
    ArdourProcessing processing(*plugin, lanes, 512);
    WaitForHost([&] { return processing.Blocks() > 1; }, "a block ran");
    const auto callsSince = [this](size_t from)
    {
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        const auto& all = plugin->host.gestures;
        return std::vector<HostRecord::GestureCall>(all.begin() + std::ptrdiff_t(from), all.end());
    };
    size_t from = callsSince(0).size();
    int turn = 0;
    for (const ArdourLanes::Mode mode : {ArdourLanes::kTouch, ArdourLanes::kLatch, ArdourLanes::kWrite})
    {
        for (const bool rolling : {true, false})
        {
            SCOPED_TRACE(std::string(ArdourLanes::Name(mode)) + (rolling ? ", rolling" : ", stopped"));
            lanes.Set(mode, rolling);
            const KvPoint centre = KnobCentre();
            Drag(centre, {centre.x, centre.y + (turn++ % 2 == 0 ? 20 : -20)});
            WaitForHost(
                [&]
                {
                    const auto calls = callsSince(from);
                    return !calls.empty() && calls.back().opcode == audioMasterEndEdit;
                },
                "the gesture ended");
            const auto calls = callsSince(from);
            from += calls.size();
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls.front().opcode, audioMasterBeginEdit);
            EXPECT_EQ(GestureImbalance(calls), "");
            for (const HostRecord::GestureCall& c : calls)
            {
                EXPECT_EQ(c.index, 0);
                EXPECT_TRUE(c.inProcessing) << "made from the host's processing";
            }
            const std::vector<float> recorded = lanes.Recorded(0);
            ASSERT_FALSE(recorded.empty()) << "the lane recorded the drag";
            EXPECT_FLOAT_EQ(recorded.back(), (*plugin)->getParameter(0));
        }
    }
    EXPECT_TRUE(lanes.Faults().empty()) << lanes.Faults().front();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAutomator, X11PanelKnob, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("Automator") : std::string("Plain"); });
INSTANTIATE_TEST_SUITE_P(WithAndWithoutAutomator, X11PanelKnobGestureThreads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("Automator") : std::string("Plain"); });
#endif
