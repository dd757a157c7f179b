/*
 * Drives the window layer without a display: WindowScript feeds in mouse input and captures
 * pixels, while recording clients log the messages they receive. The Desk fixture builds a
 * top-level with two overlapping children, and the tests compare colours, update regions and logs
 * with what the stacking order, capture, focus and ownership should give. Timers and posted
 * messages run only when a test pumps them, so their order and count are exact. Focus, capture and
 * timers belong to the layer and not to one window, so tests release them or destroy the windows
 * that hold them.
 */
#include "platform/windows/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Fills what it may paint with its colour and logs the messages it gets.
struct Recorder : WindowClient
{
    explicit Recorder(uint32_t colour = 0) : colour(colour) {}
    // Fills the whole clip box without regard to other windows, so a pixel that keeps another
    // window's colour was protected by the layer's own clipping.
    void OnPaint(Window&, WindowPaint& paint) override
    {
        clips.push_back(paint.ClipBox());
        paint.FillRect(paint.ClipBox(), colour);
    }
    void OnLButtonDown(Window&, uint32_t, int32_t x, int32_t y) override
    {
        log.push_back(Entry("down", x, y));
    }
    void OnLButtonUp(Window&, uint32_t, int32_t x, int32_t y) override { log.push_back(Entry("up", x, y)); }
    void OnMouseMove(Window&, uint32_t, int32_t x, int32_t y) override { log.push_back(Entry("move", x, y)); }
    // The answer decides the wheel's way: false passes the message on to the parent, true ends it
    // here.
    bool OnMouseWheel(Window&, int32_t delta, bool, int32_t x, int32_t y) override
    {
        log.push_back(Entry("wheel", x, y) + " " + std::to_string(delta));
        return usesWheel;
    }
    void OnKeyDown(Window&, uint32_t key, uint32_t, uint32_t) override
    {
        log.push_back("key " + std::to_string(key));
    }
    void OnCommand(Window&, int32_t id) override { log.push_back("command " + std::to_string(id)); }
    void OnTimer(Window&, uint32_t id) override { log.push_back("timer " + std::to_string(id)); }
    void OnSetFocus(Window&) override { log.push_back("focus"); }
    void OnKillFocus(Window&) override { log.push_back("kill focus"); }
    void OnDestroy(Window&) override { log.push_back("destroy"); }

    static std::string Entry(const char* what, int32_t x, int32_t y)
    {
        return std::string(what) + " " + std::to_string(x) + "," + std::to_string(y);
    }

    uint32_t colour;
    bool usesWheel = true;
    std::vector<KvRect> clips;
    std::vector<std::string> log;
};

// Back covers 10..60 in both directions and front 40..90 by 40..70, so they share the square from
// 40,40 to 60,60. A point there tells which of them is in front.
struct Desk : ::testing::Test
{
    void SetUp() override
    {
        top = Window::CreateTopLevel({100, 80}, &topClient);
        back = Window::Create(top, {10, 10, 60, 60}, &backClient, 1);
        front = Window::Create(top, {40, 40, 90, 70}, &frontClient, 2);
        // Paints everything once so that each test starts with empty update regions.
        top->PaintPending();
    }
    void TearDown() override
    {
        // Destroying the top-level takes its children along. The clients are members of the
        // fixture and so outlive the windows that call them.
        Window::Destroy(top);
        EXPECT_EQ(Window::LiveCount(), 0u);
    }

    Recorder topClient{0x000000FF};
    Recorder backClient{0x0000FF00};
    Recorder frontClient{0x00FF0000};
    Window* top = nullptr;
    Window* back = nullptr;
    Window* front = nullptr;
};
} // namespace

TEST_F(Desk, PaintingKeepsToTheUpdateRegionAndNeverDrawsOverWindowsInFront)
{
    // Capture paints what is pending before it takes the picture; the later captures rely on this,
    // as no test step paints in between.
    WindowScript::Image image = WindowScript::Capture(top);
    EXPECT_EQ(image.At(5, 5), 0x000000FFu);
    EXPECT_EQ(image.At(20, 20), 0x0000FF00u);
    EXPECT_EQ(image.At(45, 45), 0x00FF0000u) << "the front window covers the back one";
    EXPECT_EQ(image.At(80, 65), 0x00FF0000u);

    // The back window repaints all of itself; the part under the front window stays the front's.
    backClient.colour = 0x00123456;
    // Invalidates the whole back window, including the square under front, where the new colour
    // must not appear.
    back->Invalidate();
    topClient.colour = 0x00ABCDEF;
    // The rectangle reaches into back, which starts at 10,10. So 5,5 takes the parent's new
    // colour, 15,15 stays with back, and 50,5 keeps the old colour.
    top->InvalidateRect({0, 0, 20, 20});
    image = WindowScript::Capture(top);
    EXPECT_EQ(image.At(20, 20), 0x00123456u);
    EXPECT_EQ(image.At(45, 45), 0x00FF0000u);
    EXPECT_EQ(image.At(5, 5), 0x00ABCDEFu);
    EXPECT_EQ(image.At(15, 15), 0x00123456u) << "the parent does not paint under its children";
    EXPECT_EQ(image.At(50, 5), 0x000000FFu) << "outside the update region nothing changed";
    EXPECT_TRUE(top->UpdateRegion().empty());
}

TEST_F(Desk, WindowsBehindAVacatedAreaPaintItAgain)
{
    // A small window (a tooltip) over the back window and the top-level; each way of leaving its
    // place must let what lies behind paint there again.
    struct Step
    {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*vacate)(Window*);
    };
    const Step steps[] = {
        {"destroyed", [](Window* w) { Window::Destroy(w); }},
        {"hidden", [](Window* w) { w->Show(false); }},
        {"moved away",
         [](Window* w) {
             w->Move({0, 70, 5, 75});
         }},
        {"sent to the back", [](Window* w) { w->SetBottomOfSiblings(); }},
    };
    for (const Step& step : steps)
    {
        Recorder tipClient{0x00ABCDEF};
        // Covers back from x 50 to 60 and the bare top-level from 60 to 70, so 55,20 and 65,8 show
        // what each of the two paints after the tip leaves.
        Window* tip = Window::Create(top, {50, 5, 70, 25}, &tipClient, 3);
        tip->SetTopOfSiblings();
        WindowScript::Image image = WindowScript::Capture(top);
        ASSERT_EQ(image.At(55, 20), 0x00ABCDEFu) << step.what;
        step.vacate(tip);
        image = WindowScript::Capture(top);
        EXPECT_EQ(image.At(55, 20), 0x0000FF00u) << step.what << ": the back window shows again";
        const bool gone = std::string(step.what) != "sent to the back";
        // At the back of its siblings the tip is still in front of its parent, so it stays visible
        // where only the parent lies behind it.
        EXPECT_EQ(image.At(65, 8), gone ? 0x000000FFu : 0x00ABCDEFu) << step.what;
        // The first step has already destroyed the tip, and its pointer must not be used again. In
        // the others it has to go before tipClient leaves scope.
        if (std::string(step.what) != "destroyed")
            Window::Destroy(tip);
    }
}

TEST_F(Desk, UpdateRegionKeepsOnlyRectanglesNotCoveredByOthers)
{
    back->InvalidateRect({0, 0, 10, 10});
    // Lies inside the first rectangle and adds nothing, so with the next one the region holds two.
    back->InvalidateRect({2, 2, 5, 5});
    back->InvalidateRect({20, 20, 30, 30});
    EXPECT_EQ(back->UpdateRegion().size(), 2u);
    // Covers both stored rectangles, which are dropped in favour of this one.
    back->InvalidateRect({0, 0, 40, 40});
    EXPECT_EQ(back->UpdateRegion(), (std::vector<KvRect>{{0, 0, 40, 40}}));
    // Back is 50 by 50 in its own coordinates, so the far corner is cut from 500 to 50.
    back->InvalidateRect({45, 45, 500, 500});
    EXPECT_EQ(back->UpdateRegion().back(), (KvRect{45, 45, 50, 50})) << "cut to the client area";
    back->InvalidateRect({60, 60, 70, 70});
    EXPECT_EQ(back->UpdateRegion().size(), 2u) << "outside the client: nothing";
}

TEST_F(Desk, MouseGoesToTheWindowUnderThePointOrToTheCapture)
{
    // Clients get the point relative to their own corner: 45,45 less front's 40,40 is 5,5.
    WindowScript::MouseDown(top, 45, 45); // front is on top
    WindowScript::MouseDown(top, 15, 20); // back only
    WindowScript::MouseDown(top, 95, 5);  // the top-level itself
    front->Show(false);
    // With front hidden the same point falls to back and arrives as 35,35, less its corner at
    // 10,10.
    WindowScript::MouseDown(top, 45, 45); // hidden windows take nothing
    front->Show(true);
    SetCapture(back);
    WindowScript::MouseMove(top, 80, 65); // over front, captured by back
    // Captured points may lie outside the window and turn negative: 2,3 less 10,10 is -8,-7.
    WindowScript::MouseUp(top, 2, 3);
    ReleaseCapture();
    EXPECT_EQ(frontClient.log, (std::vector<std::string>{"down 5,5"}));
    EXPECT_EQ(backClient.log,
              (std::vector<std::string>{"down 5,10", "down 35,35", "move 70,55", "up -8,-7"}));
    EXPECT_EQ(topClient.log, (std::vector<std::string>{"down 95,5"}));
}

TEST_F(Desk, WheelClimbsToTheParentUntilAWindowUsesIt)
{
    frontClient.usesWheel = false;
    // Front declines, so its parent is asked next, with the point in the parent's coordinates.
    // Back also lies under the point but is a sibling and gets nothing, as its log shows below.
    WindowScript::Wheel(top, 45, 45, -WHEEL_DELTA);
    EXPECT_EQ(frontClient.log, (std::vector<std::string>{"wheel 5,5 -120"}));
    EXPECT_EQ(topClient.log, (std::vector<std::string>{"wheel 45,45 -120"}));
    WindowScript::Wheel(top, 15, 15, WHEEL_DELTA);
    EXPECT_EQ(backClient.log, (std::vector<std::string>{"wheel 5,5 120"}));
    EXPECT_EQ(topClient.log.size(), 1u);
    // An open drop-down holds the capture: the wheel turns it wherever the pointer is.
    SetCapture(back);
    WindowScript::Wheel(top, 45, 45, WHEEL_DELTA);
    ReleaseCapture();
    EXPECT_EQ(backClient.log, (std::vector<std::string>{"wheel 5,5 120", "wheel 35,35 120"}));
    EXPECT_EQ(frontClient.log.size(), 1u);
}

namespace
{
constexpr uint32_t kF1 = 0x70;

// What each message carried, and the modifier keys the layer answers while it is handled.
struct ModifierRecorder : WindowClient
{
    // Asks for the key state from inside the handler, because the layer holds the modifiers only
    // while the message is being handled.
    void Note(const char* what, uint32_t flags)
    {
        log.push_back(std::string(what) + " " + std::to_string(flags) +
                      (IsKeyDown(VK_SHIFT) ? " shift" : "") + (IsKeyDown(VK_CONTROL) ? " ctrl" : ""));
    }
    void OnLButtonDown(Window&, uint32_t flags, int32_t, int32_t) override { Note("down", flags); }
    void OnLButtonUp(Window&, uint32_t flags, int32_t, int32_t) override { Note("up", flags); }
    void OnMouseMove(Window&, uint32_t flags, int32_t, int32_t) override { Note("move", flags); }
    bool OnMouseWheel(Window&, int32_t, bool, int32_t, int32_t) override
    {
        Note("wheel", 0);
        return true;
    }
    void OnKeyDown(Window&, uint32_t, uint32_t, uint32_t flags) override { Note("key", flags); }
    void OnChar(Window&, uint32_t key, uint32_t, uint32_t flags) override
    {
        Note(("char " + std::to_string(key)).c_str(), flags);
    }
    void OnKeyUp(Window&, uint32_t, uint32_t, uint32_t) override { Note("key up", 0); }
    // Refuses one key so that a test can tell a press the focus takes from one left to the caller.
    bool TakesKey(Window&, uint32_t key, uint32_t) override { return key != kF1; }
    std::vector<std::string> log;
};
} // namespace

TEST(WindowModifiers, ShiftAndCtrlOfAMessageAreHeldWhileItIsHandled)
{
    ModifierRecorder client;
    Window* top = Window::CreateTopLevel({50, 50}, &client);
    // One step gives one move. Down and move carry MK_LBUTTON | MK_CONTROL, which is 1 + 8 = 9; at
    // the up the button is already released, which leaves 8.
    WindowScript::Drag(top, {10, 10}, {10, 30}, 1, MK_CONTROL);
    WindowScript::MouseMove(top, 5, 5, MK_SHIFT);
    WindowScript::Wheel(top, 5, 5, WHEEL_DELTA, false, MK_SHIFT | MK_CONTROL);
    // Key presses go to the focus, so without this the two below would be refused and log nothing.
    SetFocus(top);
    // The two flags are shift, then ctrl: this press logs ctrl and the next one shift.
    PressKey(top, VK_DOWN, {}, false, true);
    PressKey(top, VK_DOWN, {}, true);
    EXPECT_EQ(client.log, (std::vector<std::string>{"down 9 ctrl", "move 9 ctrl", "up 8 ctrl", "move 4 shift",
                                                    "wheel 0 shift ctrl", "key 0 ctrl", "key 0 shift"}));
    EXPECT_FALSE(IsKeyDown(VK_SHIFT)) << "released once the message is handled";
    EXPECT_FALSE(IsKeyDown(VK_CONTROL));
    Window::Destroy(top);
}

// The one road of a key: a press reaches the focus only when it takes the key, as key-down, then each
// character typed, marked when it repeats; a key not taken is the caller's (the host's). A window of its
// own (a dialog) takes every key.
TEST(WindowKeys, APressReachesTheFocusOnlyWhenItTakesTheKey)
{
    ModifierRecorder client;
    Window* top = Window::CreateTopLevel({50, 50}, &client);
    EXPECT_FALSE(PressKey(top, 'A', U"a")) << "nothing focused";
    SetFocus(top);
    EXPECT_TRUE(PressKey(top, 'A', U"a"));
    // The last argument marks a repeat. It reaches both the key-down and the character as 16384,
    // the bit 0x4000.
    EXPECT_TRUE(PressKey(top, 'A', U"a", false, false, true));
    ReleaseKey(top, 'A');
    // Key 0 with text sends no key-down, only one character message for each code point: 233, then
    // 232.
    EXPECT_TRUE(PressKey(top, 0, U"\u00E9\u00E8")) << "an input method's commit";
    EXPECT_FALSE(PressKey(top, kF1, {})) << "a key the focus does not use";
    // The same key that was just refused is delivered here, because a window of its own does not
    // ask TakesKey first.
    EXPECT_TRUE(PressKey(top, kF1, {}, false, false, false, KeyOwner::kOwnWindow));
    EXPECT_FALSE(PressKey(top, 0, {})) << "no key";
    EXPECT_EQ(client.log, (std::vector<std::string>{"key 0", "char 97 0", "key 16384", "char 97 16384",
                                                    "key up 0", "char 233 0", "char 232 0", "key 0"}));
    Window::Destroy(top);
}

TEST_F(Desk, PopupShowsInFrontOfEveryWindowAndGoesWithItsOwner)
{
    Recorder popupClient{0x00FFFF00};
    // Reaching below the owner's top-level: a screen area shows it whole.
    Window* popup = Window::CreatePopup(front, {50, 60, 80, 120}, &popupClient);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->Owner(), front);
    EXPECT_EQ(popup->Parent(), nullptr);
    // The picture starts at 40,50 on the screen, so its 15,65 is screen point 55,115, below the
    // top-level's edge at 80.
    const WindowScript::Image screen = WindowScript::CaptureScreen({40, 50, 90, 130});
    EXPECT_EQ(screen.At(15, 15), 0x00FFFF00u) << "the popup over its owner";
    EXPECT_EQ(screen.At(15, 65), 0x00FFFF00u) << "and below the top-level's edge";
    EXPECT_EQ(screen.At(5, 5), 0x00FF0000u) << "the owner beside it";
    EXPECT_EQ(screen.At(45, 75), 0u) << "nothing where no window is";
    Window::Destroy(front);
    // The window is gone, so the fixture's pointer is cleared.
    front = nullptr;
    EXPECT_EQ(popupClient.log, (std::vector<std::string>{"destroy"}));
    // Top and back remain; the popup went with front although it is no child of it.
    EXPECT_EQ(Window::LiveCount(), 2u);
}

// Gives SetTimer a fixed start of 1000, so the due times are known exactly.
uint32_t FixedClock()
{
    return 1000;
}

TEST_F(Desk, TimersRunFromThePumpAndDieWithTheirWindow)
{
    SetTimerClock(&FixedClock);
    SetTimer(back, 7, 30);
    SetTimer(front, 8, 50);
    // The fixed clock matters only while the timers are set; PumpTimers takes its time as an
    // argument.
    SetTimerClock(nullptr);
    EXPECT_EQ(PumpTimers(1029), 0);
    // Timer 7 was due at 1000 + 30 and comes again at 1060. Timer 8 is due at 1050 and fires in
    // the pump at 1055.
    EXPECT_EQ(PumpTimers(1030), 1);
    EXPECT_EQ(PumpTimers(1055), 1) << "timer 7 is next due at 1060";
    EXPECT_EQ(PumpTimers(1060), 1);
    EXPECT_EQ(backClient.log, (std::vector<std::string>{"timer 7", "timer 7"}));
    EXPECT_EQ(frontClient.log, (std::vector<std::string>{"timer 8"}));
    KillTimer(back, 7);
    Window::Destroy(front);
    // Both timers would be long overdue; one was killed, the other went with its window.
    EXPECT_EQ(PumpTimers(5000), 0);
}

TEST_F(Desk, DestroyingTellsEveryWindowAndDropsItsFocusCaptureAndMessages)
{
    SetFocus(back);
    SetCapture(front);
    PostCommand(front, 5);
    PostCommand(back, 6);
    Window::Destroy(front);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(frontClient.log.back(), "destroy");
    // Two commands were posted, but the one for front was dropped with the window, so one is
    // delivered.
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(backClient.log, (std::vector<std::string>{"focus", "command 6"}));
    Window::Destroy(back);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(backClient.log.back(), "destroy");
    // Losing the focus is reported before the destruction, while the client can still use the
    // window.
    EXPECT_EQ(backClient.log[backClient.log.size() - 2], "kill focus");
    EXPECT_EQ(Window::LiveCount(), 1u);
}

TEST_F(Desk, ChosenMenuItemReachesTheOwnerAsACommand)
{
    PopupMenu menu;
    menu.AppendItem(MF_STRING, 101, L"One");
    auto sub = std::make_shared<PopupMenu>();
    sub->AppendItem(MF_STRING, 202, L"Two");
    menu.AppendSubmenu(sub, L"More");
    // Sets the choice in advance, because TrackPopupMenu waits for one. The text is also found
    // inside a submenu.
    WindowScript::ChooseNextMenuItem(L"Two");
    EXPECT_NE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 0, 0, back), 0);
    EXPECT_TRUE(backClient.log.empty()) << "the command is posted, not sent";
    PumpMessages();
    EXPECT_EQ(backClient.log, (std::vector<std::string>{"command 202"}));
    // Dismissed: no command. Asked to return it: answered, not posted.
    TrackPopupMenu(menu, 0, 0, 0, back);
    WindowScript::ChooseNextMenuItem(L"One");
    // TPM_RETURNCMD makes the id the return value; the log staying at one entry shows that no
    // command was posted as well.
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, back), 101);
    PumpMessages();
    EXPECT_EQ(backClient.log.size(), 1u);
}

TEST_F(Desk, RequestToEndTheGuiLoopIsRefusedAndMessagesKeepFlowing)
{
    // The count runs on across tests in one process, so only its growth is compared.
    const int before = QuitRequestsRefused();
    PostQuitMessage(0);
    EXPECT_EQ(QuitRequestsRefused(), before + 1);
    PostCommand(back, 9);
    // The refused request leaves nothing in the queue: the one message pumped is the command.
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(backClient.log, (std::vector<std::string>{"command 9"}));
}
