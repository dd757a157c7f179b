#include "shell/EnvelopePanelProject.h"
#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"
#include "shell/SliderAppearanceProject.h"
#include "shell/VisualSearch.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyButton.h"
#include "panel/CMyEdit.h"
#include "panel/CMySliderCtrl.h"
#include "panel/hasOwnerDrawn.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// The keys of the panel's own controls as the display's real keyboard sends them (XTEST), under each
// window manager and under none, in a host that lets the editor's window have the keys and in hosts that
// keep the X focus on a window of their own (as GTK does: Ardour, MusE): on each road the user takes to
// a control (a click on it, Shift+Tab or Tab from its readout) a focused knob, slider or button moves as
// the mouse moves it, each key one gesture to the host, and the key stays away from the host's window; a
// key no control uses goes on to the host. A key held down plays the panel keyboard's note once.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
enum class Road
{
    Click,               // a window control: a click focuses it
    ShiftTabFromReadout, // a click into its readout, then Shift+Tab
    TabFromReadout,      // a click into its readout, then Tab, which wraps round the slider's controls
};
const char* RoadName(Road road)
{
    switch (road)
    {
        case Road::Click:
            return "a click on it";
        case Road::ShiftTabFromReadout:
            return "Shift+Tab from its readout";
        case Road::TabFromReadout:
            return "Tab from its readout";
    }
    return "";
}

// Not a slider's appearance: the panel of an envelope drawing, or of a keyboard.
constexpr int32_t kDrawing = -100;
constexpr int32_t kKeyboard = -101;

constexpr int kKeyboardWidth = 400;
constexpr int kKeyboardHeight = 160;

// A panel keyboard wired to the plug-in's MIDI output.
std::vector<uint8_t> KeyboardProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvKh";
    writer.GetHeader().pluginFlags = 1;
    writer.GetHeader().editorWidth = kKeyboardWidth;
    writer.GetHeader().editorHeight = kKeyboardHeight;
    auto* top = writer.AddContainer(writer.Root(), L"Keys");
    auto* keyboard = writer.AddModule(top, L"KeyBoard", L"Keyboard");
    writer.SetPanelRect(keyboard, 10, 60, 390, 150);
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [midiOut, insideOut] = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    (void)midiOut;
    writer.Connect(writer.PlugNamed(keyboard, L"MIDI Out"), insideOut);
    return writer.Write();
}

struct KeyRow
{
    int32_t appearance; // or kDrawing, kKeyboard
    const char* name;
    std::vector<Road> roads;
    std::vector<KeySym> keys; // pressed and let go one after the other
    float moved;              // the host value's change they make
    bool held;                // a button held by its key: down while the key is, up after
    bool toggle;              // each key flips the value
};

// A bitmap widget takes no focus from a click (the panel does): the user reaches it from its readout.
const KeyRow kKeyRows[] = {
    {3,
     "Knob",
     {Road::ShiftTabFromReadout, Road::TabFromReadout},
     {XK_Up, XK_Up, XK_Right},
     0.03f,
     false,
     false},
    {5, "ButtonToggle", {Road::ShiftTabFromReadout, Road::TabFromReadout}, {XK_space}, 1.0f, false, true},
    {4, "Button", {Road::ShiftTabFromReadout, Road::TabFromReadout}, {XK_space}, 0.0f, true, false},
    {0,
     "PlainSlider",
     {Road::Click, Road::ShiftTabFromReadout, Road::TabFromReadout},
     {XK_Up, XK_Up},
     0.02f,
     false,
     false},
    {6,
     "PlainButton",
     {Road::Click, Road::ShiftTabFromReadout, Road::TabFromReadout},
     {XK_space},
     0.0f,
     true,
     false},
};

// Where the editor opens.
enum class HostKind
{
    OwnWindow,   // a window of the host's that holds nothing else: the editor hears the keys there
    FocusWindow, // a GTK host's window, the X focus kept on a hidden window of the host's (MusE)
    Reparenting, // the same, the editor opened in a window of its own and moved in after (Ardour)
};
struct HostCase
{
    HostKind kind;
    std::string windowManager; // "" none
};

std::vector<HostCase> HostCases()
{
    std::vector<HostCase> cases;
    std::vector<std::string> managers = XvfbDisplay::WindowManagers();
    managers.insert(managers.begin(), "");
    for (const std::string& manager : managers)
        cases.push_back({HostKind::OwnWindow, manager});
    for (const std::string& manager : managers)
        cases.push_back({HostKind::FocusWindow, manager});
    if (managers.size() > 1)
        cases.push_back({HostKind::Reparenting, managers[1]});
    return cases;
}

using Param = std::tuple<KeyRow, HostCase>;

class X11ControlKeys : public x11_editor::X11EditorFixture<::testing::TestWithParam<Param>>
{
protected:
    void SetUp() override
    {
        const HostCase& host = std::get<1>(GetParam());
        windowManagerName = host.windowManager;
        windowManager = !windowManagerName.empty();
        const int32_t appearance = std::get<0>(GetParam()).appearance;
        const bool drawing = appearance == kDrawing;
        const bool keyboard = appearance == kKeyboard;
        const int width = drawing ? envelope_panel::kEditorWidth
                                  : (keyboard ? kKeyboardWidth : slider_appearance::kEditorWidth);
        const int height = drawing ? envelope_panel::kEditorHeight
                                   : (keyboard ? kKeyboardHeight : slider_appearance::kEditorHeight);
        OpenHostWindow(true, 60, 40, width, height);
        if (IsSkipped() || HasFatalFailure())
            return;
        UseInstalledSkins();
        LoadPlugin(drawing    ? envelope_panel::EnvelopeProject()
                   : keyboard ? KeyboardProject()
                              : slider_appearance::SliderProject(appearance));
        if (HasFatalFailure())
            return;
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(slider_appearance::kBlock);
        (*plugin)->resume();
        plugin->Block(slider_appearance::kBlock);
        if (host.kind != HostKind::OwnWindow)
        {
            using x11_editor::EmbeddingHost;
            gtkHost = std::make_unique<EmbeddingHost>(60, 40, width, height + EmbeddingHost::kStrip,
                                                      host.kind == HostKind::Reparenting);
            ASSERT_TRUE(gtkHost->Ok());
            ASSERT_TRUE(WaitForTopLevel(gtkHost->top, KvPoint{60, 40}));
            hostRound = [this] { gtkHost->Round(); };
            XDestroyWindow(dpy, parent);
            parent = gtkHost->holder;
        }
        OpenEditor();
        if (HasFatalFailure())
            return;
        if (host.kind == HostKind::Reparenting)
        {
            gtkHost->MoveEditorIn();
            Idle(3);
        }
        XvfbDisplay::ScreenPlace(dpy, parent, parentX, parentY);
        if (gtkHost != nullptr)
        {
            gtkHost->TakeFocus();
            ASSERT_TRUE(IdleUntil(
                [&]
                {
                    const XWindowId focus = Focus();
                    return focus == gtkHost->proxy || focus == gtkHost->top;
                }));
        }
        else
        {
            watch = std::make_unique<x11_editor::KeyWatch>(parent);
        }
        (*plugin)->SetGestureClock([this] { return gestureMs.load(); });
        // The last case's click is not the first half of a double click with this one's.
        CVisualOb::SetClock(nullptr);
    }
    void TearDown() override
    {
        watch.reset();
        if (gtkHost != nullptr)
            CloseInEmbeddingHost(gtkHost);
        X11EditorFixture::TearDown();
        ForgetSkins();
    }

    CVisualOb* Widget()
    {
        if (auto* bitmap = FindVisual<CMyBmpCtrl3>(&editor->View()))
            return bitmap;
        if (auto* slider = FindVisual<CMySliderCtrl>(&editor->View()))
            return slider;
        return FindVisual<CMyButton>(&editor->View());
    }
    float HostValue() { return (*plugin)->getParameter(0); }
    // The gesture calls the host has had; its processing call delivers what the editor queued.
    std::vector<HostRecord::GestureCall> Gestures()
    {
        plugin->Block(slider_appearance::kBlock);
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.gestures;
    }
    void Press(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, CurrentTime);
        XSync(dpy, False);
    }
    // How often the key reached the host's window.
    size_t HostCount(KeySym sym)
    {
        if (gtkHost != nullptr)
            return size_t(std::count(gtkHost->keys.begin(), gtkHost->keys.end(), sym));
        return watch->Count(sym);
    }
    // Focuses the widget the road's way; false when it did not get there.
    bool Reach(Road road, CVisualOb* widget)
    {
        if (road == Road::Click)
        {
            Click(Centre(widget->GetRectInHostWindow()));
            // A button springs back at once; the slider moved to the click.
            auto* control = dynamic_cast<CWndOb*>(widget);
            return control != nullptr && IdleUntil([&] { return control->GetWindow()->HasFocus(); });
        }
        auto* readout = FindVisual<CMyEdit>(&editor->View());
        if (readout == nullptr)
            return false;
        Click(Centre(readout->GetRectInHostWindow()));
        if (!IdleUntil([&] { return readout->GetWindow()->HasFocus(); }))
            return false;
        if (road == Road::ShiftTabFromReadout)
            Press(XK_Shift_L, true);
        Key(XK_Tab);
        if (road == Road::ShiftTabFromReadout)
            Press(XK_Shift_L, false);
        return IdleUntil([&] { return CVisualOb::GetFocused() == widget; });
    }

    // A key pressed with a modifier held (Control_L, Alt_L, Super_L).
    void KeyWith(KeySym modifier, KeySym sym)
    {
        Press(modifier, true);
        Key(sym);
        Press(modifier, false);
    }
    // The host's own shortcuts (save, undo) and its space bar reach it, one after the other.
    void WalkHostShortcuts(bool space)
    {
        const std::pair<KeySym, KeySym> keys[] = {
            {XK_Control_L, XK_s}, {XK_Control_L, XK_z}, {XK_Super_L, XK_s}, {0, XK_space}};
        for (const auto& [modifier, key] : keys)
        {
            if (modifier == 0 && !space)
                continue;
            // A copy: clang 14 captures no structured binding.
            const KeySym sym = key;
            const size_t had = HostCount(sym);
            if (modifier != 0)
                KeyWith(modifier, sym);
            else
                Key(sym);
            EXPECT_TRUE(IdleUntil([&] { return HostCount(sym) > had; }))
                << (modifier != 0 ? XKeysymToString(modifier) : "") << " " << XKeysymToString(sym)
                << " is the host's";
        }
    }

    std::unique_ptr<x11_editor::KeyWatch> watch;
    std::unique_ptr<x11_editor::EmbeddingHost> gtkHost;
    std::atomic<int64_t> gestureMs{0};
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info)
{
    const HostCase& host = std::get<1>(info.param);
    const char* kinds[] = {"", "FocusWindowHost_", "ReparentingHost_"};
    return std::string(std::get<0>(info.param).name) + "_" + kinds[int(host.kind)] +
           (host.windowManager.empty() ? "NoWindowManager" : host.windowManager);
}
} // namespace

TEST_P(X11ControlKeys, OnEachRoadTheFocusedControlMovesByItsKeysAsOneGestureEachAndTheHostKeepsTheRest)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const KeyRow& row = std::get<0>(GetParam());
    CVisualOb* widget = Widget();
    ASSERT_NE(widget, nullptr);
    for (Road road : row.roads)
    {
        SCOPED_TRACE(RoadName(road));
        ASSERT_TRUE(Reach(road, widget)) << "the control is focused";
        Idle(2);
        // The click's own gesture ends first (it is held open a while, as a one-step edit is).
        EXPECT_TRUE(IdleUntil(
            [&]
            {
                gestureMs += 200;
                const std::vector<HostRecord::GestureCall> calls = Gestures();
                const auto count = [&](int32_t opcode)
                {
                    return std::count_if(calls.begin(), calls.end(),
                                         [&](const HostRecord::GestureCall& c)
                                         { return c.opcode == opcode; });
                };
                return count(audioMasterBeginEdit) == count(audioMasterEndEdit);
            }));
        const float before = HostValue();
        const size_t gesturesBefore = Gestures().size();
        std::vector<size_t> hostHad;
        for (KeySym sym : row.keys)
            hostHad.push_back(HostCount(sym));

        // A one-step edit keeps its gesture open a while for hosts that sample touched controls: the
        // user's keys come further apart than that, and the host processes between them.
        size_t ends = 0;
        const auto gestureEnded = [&]
        {
            ++ends;
            EXPECT_TRUE(IdleUntil(
                [&]
                {
                    // The hold counts from when the host got the value, which a later round may deliver.
                    gestureMs += 200;
                    const std::vector<HostRecord::GestureCall> calls = Gestures();
                    return size_t(std::count_if(calls.begin() + std::ptrdiff_t(gesturesBefore), calls.end(),
                                                [](const HostRecord::GestureCall& c)
                                                { return c.opcode == audioMasterEndEdit; })) >= ends;
                }))
                << "the gesture of key " << ends << " ends";
        };
        if (row.held)
        {
            Press(row.keys[0], true);
            EXPECT_TRUE(IdleUntil([&] { return HostValue() == 1.0f; })) << "held down by its key";
            Press(row.keys[0], false);
            EXPECT_TRUE(IdleUntil([&] { return HostValue() == 0.0f; })) << "let go with it";
            gestureEnded();
        }
        else
        {
            for (KeySym sym : row.keys)
            {
                Key(sym);
                gestureEnded();
            }
            const float after = row.toggle ? 1.0f - before : before + row.moved;
            EXPECT_TRUE(IdleUntil([&] { return std::abs(HostValue() - after) < 1e-4f; }))
                << "from " << before << " to " << HostValue();
        }

        // One gesture a key: a begin, the writes, an end.
        const std::vector<HostRecord::GestureCall> calls = Gestures();
        std::vector<int32_t> opcodes;
        for (size_t i = gesturesBefore; i < calls.size(); ++i)
            if (calls[i].opcode != audioMasterAutomate || opcodes.empty() ||
                opcodes.back() != audioMasterAutomate)
                opcodes.push_back(calls[i].opcode);
        std::vector<int32_t> expected;
        for (size_t k = 0; k < row.keys.size(); ++k)
            expected.insert(expected.end(), {audioMasterBeginEdit, audioMasterAutomate, audioMasterEndEdit});
        EXPECT_EQ(opcodes, expected);

        // A key no control uses goes on to the host; the control's keys did not.
        const size_t f5 = HostCount(XK_F5);
        Key(XK_F5);
        EXPECT_TRUE(IdleUntil([&] { return HostCount(XK_F5) > f5; }));
        for (size_t k = 0; k < row.keys.size(); ++k)
            EXPECT_EQ(HostCount(row.keys[k]), hostHad[k])
                << XKeysymToString(row.keys[k]) << " reached the host";
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, X11ControlKeys,
                         ::testing::Combine(::testing::ValuesIn(kKeyRows), ::testing::ValuesIn(HostCases())),
                         ParamName);

namespace
{
class X11ImageClick : public X11ControlKeys
{
};
} // namespace

// A click straight on an image control (a knob, a toggle) focuses the panel around it, which uses no keys:
// the control's own key then goes to the host (a DAW's space bar runs its transport), and the control
// makes no gesture of it.
TEST_P(X11ImageClick, AClickOnAnImageControlLeavesItsKeyToTheHost)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const KeySym key = std::get<0>(GetParam()).keys[0];
    CVisualOb* widget = Widget();
    ASSERT_NE(widget, nullptr);
    Click(Centre(widget->GetRectInHostWindow()));
    // A toggle's flip by the click is held open a while: it ends first.
    const auto open = [&]
    {
        gestureMs += 200;
        const std::vector<HostRecord::GestureCall> calls = Gestures();
        return std::count_if(calls.begin(), calls.end(),
                             [](const HostRecord::GestureCall& c)
                             { return c.opcode == audioMasterBeginEdit; }) -
               std::count_if(calls.begin(), calls.end(),
                             [](const HostRecord::GestureCall& c) { return c.opcode == audioMasterEndEdit; });
    };
    ASSERT_TRUE(IdleUntil([&] { return open() == 0; }));
    const float before = HostValue();
    const size_t gesturesBefore = Gestures().size();
    const size_t hostHad = HostCount(key);
    Key(key);
    EXPECT_TRUE(IdleUntil([&] { return HostCount(key) > hostHad; }))
        << XKeysymToString(key) << " is the host's";
    Idle(3);
    EXPECT_EQ(Gestures().size(), gesturesBefore);
    EXPECT_EQ(HostValue(), before);
}

INSTANTIATE_TEST_SUITE_P(Images, X11ImageClick,
                         ::testing::Combine(::testing::Values(kKeyRows[0], kKeyRows[1]),
                                            ::testing::ValuesIn(HostCases())),
                         ParamName);

namespace
{
class X11DrawingKeys : public X11ControlKeys
{
};
} // namespace

// A breakpoint clicked on a drawing takes the arrows, also in hosts that keep the X keyboard on a window
// of their own: each key moves it a pixel, plays and is kept (one display update the host marks its
// session by), and stays away from the host, which still gets the keys the drawing does not use.
TEST_P(X11DrawingKeys, AClickedBreakpointTakesTheArrowsAndTheHostKeepsTheRest)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    Ctl_Env_Edit* env = envelope_panel::FindEnvelope(plugin->Get()->App().GetDocument()->GetTopContainer());
    CVisualOb* area = env != nullptr ? envelope_panel::DrawnArea(&editor->View(), env) : nullptr;
    ASSERT_TRUE(area != nullptr && env->Points().size() >= 3) << "the envelope's drawing on the panel";
    const Ctl_Env_Edit::env_seg first = env->Points()[1];
    Click(envelope_panel::BreakpointPoint(area, env, 1));
    ASSERT_TRUE(IdleUntil([&] { return env->GetSelected() == 1 && CVisualOb::GetFocused() == area; }))
        << "the click selects the breakpoint";
    const auto updates = [&]
    {
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.displayUpdates.size();
    };
    const size_t updatesBefore = updates();
    const size_t rightsBefore = HostCount(XK_Right);
    const size_t spacesBefore = HostCount(XK_space);

    Key(XK_Right);
    EXPECT_TRUE(IdleUntil([&] { return env->Points()[1].time > first.time; })) << "the breakpoint moves";
    EXPECT_NEAR(env->Points()[1].time, first.time + env->GetSpan() / float(area->GetRect().Width()), 1e-5);
    EXPECT_TRUE(IdleUntil([&] { return updates() == updatesBefore + 1; })) << "one update tells the host";
    EXPECT_EQ(HostCount(XK_Right), rightsBefore) << "Right reached the host";
    Key(XK_space);
    EXPECT_TRUE(IdleUntil([&] { return HostCount(XK_space) > spacesBefore; }))
        << "the drawing has no space bar";
    EXPECT_EQ(updates(), updatesBefore + 1);

    // Ctrl+S saves the host's session and takes no sustain mark off; Ctrl+Z and Super+S are the host's.
    const std::wstring text = env->GetValueText(0);
    WalkHostShortcuts(false);
    const size_t tabs = HostCount(XK_Tab);
    KeyWith(XK_Control_L, XK_Tab);
    EXPECT_TRUE(IdleUntil([&] { return env->GetSelected() == 0; })) << "Ctrl+Tab selects the previous one";
    const size_t f5 = HostCount(XK_F5);
    Key(XK_F5);
    EXPECT_TRUE(IdleUntil([&] { return HostCount(XK_F5) > f5; }));
    EXPECT_EQ(HostCount(XK_Tab), tabs) << "Ctrl+Tab reached the host";
    EXPECT_EQ(env->GetValueText(0), text);
    EXPECT_EQ(updates(), updatesBefore + 1) << "nothing changed, nothing told";
}

INSTANTIATE_TEST_SUITE_P(
    Drawing, X11DrawingKeys,
    ::testing::Combine(::testing::Values(KeyRow{
                           kDrawing, "Drawing", {Road::Click}, {XK_Right}, 0.0f, false, false}),
                       ::testing::ValuesIn(HostCases())),
    ParamName);

namespace
{
class X11FocusMoves : public X11ControlKeys
{
};
} // namespace

// A plain slider or button reached the user's way (a click on it, Tab from its readout): the host's
// shortcuts reach the host and change nothing; Tab moves the focus to the readout, as from every window
// control, where "3" and Return set the value, and the host gets none of these keys.
TEST_P(X11FocusMoves, TabMovesOnFromAPlainControlAndTheHostKeepsItsShortcuts)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const KeyRow& row = std::get<0>(GetParam());
    CVisualOb* widget = Widget();
    auto* readout = FindVisual<CMyEdit>(&editor->View());
    ASSERT_TRUE(widget != nullptr && readout != nullptr);
    for (Road road : {Road::Click, Road::TabFromReadout})
    {
        SCOPED_TRACE(RoadName(road));
        ASSERT_TRUE(Reach(road, widget)) << "the control is focused";
        const auto settled = [&]
        {
            gestureMs += 200;
            const std::vector<HostRecord::GestureCall> calls = Gestures();
            const auto count = [&](int32_t opcode)
            {
                return std::count_if(calls.begin(), calls.end(),
                                     [&](const HostRecord::GestureCall& c) { return c.opcode == opcode; });
            };
            return count(audioMasterBeginEdit) == count(audioMasterEndEdit);
        };
        ASSERT_TRUE(IdleUntil(settled));
        const float before = HostValue();
        const size_t gesturesBefore = Gestures().size();
        // A plain button's space bar is its own.
        WalkHostShortcuts(row.appearance == 0);
        Idle(2);
        EXPECT_EQ(Gestures().size(), gesturesBefore) << "a shortcut moved the control";
        EXPECT_EQ(HostValue(), before);

        const size_t tabs = HostCount(XK_Tab);
        const size_t threes = HostCount(XK_3);
        const size_t returns = HostCount(XK_Return);
        Key(XK_Tab);
        ASSERT_TRUE(IdleUntil([&] { return readout->GetWindow()->HasFocus(); })) << "Tab reaches the readout";
        if (row.appearance == 0)
        {
            const float typed = road == Road::Click ? 0.3f : 0.7f;
            Key(road == Road::Click ? XK_3 : XK_7);
            Key(XK_Return);
            EXPECT_TRUE(IdleUntil([&] { return std::abs(HostValue() - typed) < 1e-4f; }))
                << "the typed value, not " << HostValue();
        }
        const size_t f5 = HostCount(XK_F5);
        Key(XK_F5);
        EXPECT_TRUE(IdleUntil([&] { return HostCount(XK_F5) > f5; }));
        EXPECT_EQ(HostCount(XK_Tab), tabs) << "Tab reached the host";
        EXPECT_EQ(HostCount(XK_3), threes) << "3 reached the host";
        EXPECT_EQ(HostCount(XK_Return), returns) << "Return reached the host";
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, X11FocusMoves,
                         ::testing::Combine(::testing::Values(kKeyRows[3], kKeyRows[4]),
                                            ::testing::ValuesIn(HostCases())),
                         ParamName);

namespace
{
class X11KeyboardClick : public X11ControlKeys
{
protected:
    // The notes the plug-in sent since the last call: status and note number.
    std::vector<std::pair<uint8_t, uint8_t>> Notes()
    {
        Idle(1);
        plugin->Block(slider_appearance::kBlock);
        std::vector<std::pair<uint8_t, uint8_t>> notes;
        for (const auto& m : plugin->host.midi)
            notes.emplace_back(m.bytes[0], m.bytes[1]);
        plugin->host.midi.clear();
        return notes;
    }
};
} // namespace

// A click on a piano key of the panel's keyboard brings it the X keyboard, also in hosts that keep it on a
// window of their own: 'q' then plays its note once and stays away from the host, while the keys the
// keyboard does not play (the space bar, F5, any key with Ctrl, Alt or Super) reach the host.
TEST_P(X11KeyboardClick, AClickedKeyboardPlaysTheLettersAndTheHostKeepsTheRest)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    auto* area = FindVisual<CMyOwnerDrawn>(&editor->View());
    ASSERT_NE(area, nullptr) << "the keyboard's face";
    const CRect r = area->GetRectInHostWindow();
    std::vector<std::pair<uint8_t, uint8_t>> notes;
    Click({r.left + 3, r.bottom - 5});
    ASSERT_TRUE(IdleUntil(
        [&]
        {
            const auto more = Notes();
            notes.insert(notes.end(), more.begin(), more.end());
            return notes.size() >= 2;
        }))
        << "the click plays";

    const size_t qs = HostCount(XK_q);
    Key(XK_q);
    notes.clear();
    EXPECT_TRUE(IdleUntil(
        [&]
        {
            const auto more = Notes();
            notes.insert(notes.end(), more.begin(), more.end());
            return notes.size() >= 2;
        }))
        << "q plays";
    EXPECT_EQ(notes, (std::vector<std::pair<uint8_t, uint8_t>>{{0x90, 60}, {0x80, 60}}));

    WalkHostShortcuts(true);
    for (KeySym modifier : {XK_Control_L, XK_Alt_L})
    {
        const size_t had = HostCount(XK_q);
        KeyWith(modifier, XK_q);
        EXPECT_TRUE(IdleUntil([&] { return HostCount(XK_q) > had; })) << XKeysymToString(modifier) << "+q";
    }
    const size_t f5 = HostCount(XK_F5);
    Key(XK_F5);
    EXPECT_TRUE(IdleUntil([&] { return HostCount(XK_F5) > f5; }));
    EXPECT_EQ(HostCount(XK_q), qs + 2) << "only the shortcuts' q reached the host";
    EXPECT_TRUE(Notes().empty()) << "a key the keyboard does not play played";
}

INSTANTIATE_TEST_SUITE_P(
    Keyboard, X11KeyboardClick,
    ::testing::Combine(::testing::Values(KeyRow{
                           kKeyboard, "Keyboard", {Road::Click}, {XK_q}, 0.0f, false, false}),
                       ::testing::ValuesIn(HostCases())),
    ParamName);

namespace
{
class X11HeldKey : public x11_editor::X11EditorFixture<::testing::TestWithParam<std::string>>
{
};
} // namespace

// The server sends a held key again and again (its auto-repeat; a second press through XTEST is one
// such repeat at once): the panel keyboard plays its note once, and lets it go once.
TEST_P(X11HeldKey, AHeldKeyPlaysOneNote)
{
    windowManagerName = GetParam();
    windowManager = !windowManagerName.empty();
    OpenHostWindow(true, 60, 40, 400, 160);
    if (IsSkipped() || HasFatalFailure())
        return;
    LoadPlugin(KeyboardProject());
    if (HasFatalFailure())
        return;
    (*plugin)->setSampleRate(44100.0f);
    (*plugin)->setBlockSize(256);
    (*plugin)->resume();
    plugin->Block(256);
    OpenEditor();
    if (HasFatalFailure())
        return;
    // The pointer over the editor: its keys reach it whoever has the focus in the host's window.
    MoveToLayer({200, 30});
    Idle(2);
    plugin->host.midi.clear();
    const KeyCode z = XKeysymToKeycode(dpy, XK_z);
    XTestFakeKeyEvent(dpy, z, True, CurrentTime);
    XTestFakeKeyEvent(dpy, z, True, CurrentTime);
    XTestFakeKeyEvent(dpy, z, True, CurrentTime);
    XSync(dpy, False);
    std::vector<std::vector<uint8_t>> notes;
    const auto collect = [&]
    {
        Idle(1);
        plugin->Block(256);
        for (const auto& m : plugin->host.midi)
            notes.emplace_back(m.bytes.begin(), m.bytes.begin() + 3);
        plugin->host.midi.clear();
    };
    ASSERT_TRUE(RoundsUntil(collect, [&] { return !notes.empty(); })) << "the key plays";
    XTestFakeKeyEvent(dpy, z, False, CurrentTime);
    XSync(dpy, False);
    ASSERT_TRUE(RoundsUntil(collect, [&] { return notes.size() >= 2; })) << "the release ends it";
    for (int i = 0; i < 5; ++i)
        collect();
    EXPECT_EQ(notes, (std::vector<std::vector<uint8_t>>{{0x90, 48, 90}, {0x80, 48, 64}}));
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, X11HeldKey,
                         ::testing::ValuesIn(
                             []
                             {
                                 std::vector<std::string> managers = XvfbDisplay::WindowManagers();
                                 managers.insert(managers.begin(), "");
                                 return managers;
                             }()),
                         [](const ::testing::TestParamInfo<std::string>& info)
                         { return info.param.empty() ? std::string("NoWindowManager") : info.param; });

#endif
