/*
 * Checks GUI base classes against a fake host: construction fails when a needed host interface is
 * missing, pin values travel both ways by voice, and real X11 windows open, paint, take a click
 * and close. ConstructionError builds a GUI on a host whose interfaces are switched on or off by
 * flags. The fake host and the small GUI classes record what reaches them, and the tests compare
 * those records. A GUI is given its host's address, so the host is declared first and outlives it.
 * The window test needs a display and is skipped when none can be started.
 */
#include "mpsdk/KvGuiCompositedGfxBase.h"
#include "mpsdk/MpGuiWindowsGfxBase.h"

#include <gtest/gtest.h>

#include <chrono>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/XvfbDisplay.h"

using namespace gmpi;

namespace
{
// The faces a GUI host may answer; each can be left out.
struct GuiHostFaces
{
    // A flag that is off makes QueryInterface refuse the matching id. kIidUnknown is answered
    // whatever the flags say.
    bool userInterface = true;
    bool composited = true;
    bool winGdi = true;
    bool kvWinGdi = true;
};

class FakeGuiHost final : public IMpUserInterfaceHost
{
public:
    explicit FakeGuiHost(GuiHostFaces faces = {}) : m_faces(faces) {}

    int32_t QueryInterface(const InterfaceId* iid, void** out) override
    {
        *out = nullptr;
        if (*iid == kIidUnknown || (*iid == kIidUserInterfaceHost && m_faces.userInterface))
        {
            *out = static_cast<IMpUserInterfaceHost*>(this);
        }
        else if (*iid == kIidKvGraphicsHostComposited && m_faces.composited)
        {
            *out = &composited;
        }
        else if ((*iid == kIidGraphicsHostWinGdi && m_faces.winGdi) ||
                 (*iid == kIidKvGraphicsHostWinGdi && m_faces.kvWinGdi))
        {
            *out = &winGdi;
        }
        // The result was cleared at the start, so an id that is unknown or switched off leaves
        // null and is reported as refused.
        return *out != nullptr ? kResultOk : kResultNoInterface;
    }
    int32_t AddRef() override { return 0; }
    int32_t Release() override { return 0; }
    // Keeps the pin and the voice but not the value, so a test can check where a value was sent
    // but not what it was.
    int32_t SetPinValue(int32_t pinId, int32_t, const void*, int32_t voice) override
    {
        sent.push_back({pinId, voice});
        return kResultOk;
    }
    int32_t SendAudioMessage(int32_t, int32_t, const void*) override { return kResultOk; }
    int32_t Unused5(int32_t, int32_t) override { return kResultOk; }
    int32_t GetHandle(int32_t*) override { return kResultOk; }
    int32_t GetHostName(int32_t, MpChar*) override { return kResultOk; }
    int32_t GetHostVersion(int32_t*) override { return kResultOk; }
    int32_t GetZero(int32_t*) override { return kResultOk; }
    int32_t FindFile(const MpChar*, int32_t, MpChar*) override { return kResultFail; }
    int32_t AddContextMenuItem(const MpChar*, int32_t) override { return kResultOk; }
    int32_t GetPinCount(int32_t*) override { return kResultOk; }
    int32_t OpenDataFile(const MpChar*, IProtectedFile**) override { return kResultFail; }

    // A member object rather than a base of the host, with reference calls of its own that count
    // nothing. Pointers to it stay valid as long as the host does.
    struct Composited final : IKvGraphicsHostComposited
    {
        int32_t QueryInterface(const InterfaceId*, void**) override { return kResultNoInterface; }
        int32_t AddRef() override { return 0; }
        int32_t Release() override { return 0; }
        int32_t SetCapture() override { return kResultOk; }
        int32_t GetCapture(int32_t* value) override
        {
            *value = 0;
            return kResultOk;
        }
        int32_t ReleaseCapture() override { return kResultOk; }
        int32_t InvalidateRect(const MpRect*) override { return kResultOk; }
        int32_t ToScreen(MpPoint*) override { return kResultOk; }
        int32_t GetFontInfo(const MpChar*, MpFontInfo*, void**) override { return kResultFail; }
    } composited;
    // One object stands behind two ids, the plain and the Kv one, but each id has its own flag, so
    // a test can take away either.
    struct WinGdi final : IMpGraphicsHostWinGdi
    {
        int32_t QueryInterface(const InterfaceId*, void**) override { return kResultNoInterface; }
        int32_t AddRef() override { return 0; }
        int32_t Release() override { return 0; }
        int32_t GetFontInfo(const MpChar*, MpFontInfo*, void**) override { return kResultFail; }
    } winGdi;
    std::vector<std::pair<int32_t, int32_t>> sent;

private:
    GuiHostFaces m_faces;
};

class PinGui final : public KvGuiCompositedGfxBase
{
public:
    explicit PinGui(IMpUnknown* host) : KvGuiCompositedGfxBase(host)
    {
        InitializePin(0, value, &PinGui::OnValue);
    }
    // Called with the voice both when a value arrives and when a bare notification does, without
    // being told which.
    void OnValue(int32_t voice) { heard.push_back(voice); }

    GuiFloatPin value;
    std::vector<int32_t> heard;
};

class WindowGui final : public KvGuiWindowsGfxBase
{
public:
    explicit WindowGui(IMpUnknown* host) : KvGuiWindowsGfxBase(host) {}
    int32_t OnPaint(MpDeviceContext deviceContext) override
    {
        // The device context is passed as an opaque handle; behind it is an MpDrawingContext whose
        // api member holds the drawing calls.
        const auto* api = static_cast<MpDrawingContext*>(deviceContext)->api;
        const MpRect box{0, 0, 10, 10};
        // A paint counts only if the fill succeeded, so a count above zero proves that the context
        // could be drawn on, not merely that OnPaint was called.
        painted += api->fillRect(deviceContext, &box, 0x0000FF00) == kResultOk ? 1 : 0;
        return kResultOk;
    }
    int32_t OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override
    {
        // The flags are stored as signed so that all three numbers fit in one vector and a single
        // comparison covers them.
        clicks.push_back({int32_t(flags), x, y});
        return kResultOk;
    }
    using MpGuiWindowsGfxBase::InvalidateRect;

    int painted = 0;
    std::vector<std::vector<int32_t>> clicks;
};

// Returns the message of the runtime_error thrown while Gui is built, or an empty string if
// construction succeeds. The host stands outside the try block, so it is still alive when gui is
// destroyed.
template<class Gui>
std::string ConstructionError(GuiHostFaces faces)
{
    FakeGuiHost host(faces);
    try
    {
        Gui gui(&host);
        return "";
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
}
} // namespace

TEST(MpGuiBase, AHostWithoutTheFacesAGraphicsBaseNeedsIsRefusedInConstruction)
{
    const std::string refused = "host Interfaces not supported";
    // Empty braces leave all four faces on; the cases below switch off one at a time.
    EXPECT_EQ(ConstructionError<PinGui>({}), "");
    EXPECT_EQ(ConstructionError<PinGui>({.userInterface = false}), refused);
    EXPECT_EQ(ConstructionError<PinGui>({.composited = false}), refused);
    // The window base does without the composited face but needs both WinGdi ones, so losing
    // either is refused.
    EXPECT_EQ(ConstructionError<WindowGui>({.composited = false}), "");
    EXPECT_EQ(ConstructionError<WindowGui>({.winGdi = false}), refused);
    EXPECT_EQ(ConstructionError<WindowGui>({.kvWinGdi = false}), refused);
}

TEST(MpGuiBase, PinValuesReachRegisteredPinsPerVoiceAndTheDrawingFacesMeasureWithinBounds)
{
    FakeGuiHost host;
    auto* gui = new PinGui(&host);
    gui->AddRef();
    const float half = 0.5f;
    EXPECT_EQ(gui->ReceivePinValue(0, 5, 4, &half), kResultOk);
    EXPECT_FLOAT_EQ(gui->value.GetValue(5), 0.5f);
    // The value for voice 5 is stored for that voice alone, so voice 0 still reads zero.
    EXPECT_FLOAT_EQ(gui->value.GetValue(0), 0.0f);
    // Pin 7 was never registered, so both the value and the notification fail without reaching
    // OnValue. That leaves 5 and 3 as the voices heard.
    EXPECT_EQ(gui->ReceivePinValue(7, 0, 4, &half), kResultFail);
    EXPECT_EQ(gui->ReceivePinNotify(7, 0), kResultFail);
    EXPECT_EQ(gui->ReceivePinNotify(0, 3), kResultOk);
    EXPECT_EQ(gui->heard, (std::vector<int32_t>{5, 3}));
    gui->value.SetValue(1.0f, 2);
    // The one entry comes from SetValue: the value received for voice 5 was not sent back to the
    // host.
    EXPECT_EQ(host.sent, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));

    void* face = nullptr;
    ASSERT_EQ(gui->QueryInterface(&kIidKvGraphicsComposited, &face), kResultOk);
    auto* drawing = static_cast<IKvGraphicsComposited*>(face);
    MpSize size{};
    // Asking for 300 by 5 brings the width down to 100 and the height up to 15.
    drawing->Measure(300, 5, &size);
    EXPECT_EQ(size.width, 100);
    EXPECT_EQ(size.height, 15);
    EXPECT_EQ(gui->QueryInterface(&kIidGraphicsWinGdi, &face), kResultNoInterface);
    // AddRef took one reference, the granted drawing face a second and the refused request none.
    // Releasing through the face leaves 1, and the last Release destroys the object, so neither
    // pointer may be used after it.
    EXPECT_EQ(drawing->Release(), 1) << "the drawing face counts on the object's own count";
    EXPECT_EQ(gui->Release(), 0);
}

TEST(MpGuiWindowsGfxBase, TheWindowClassLivesWhileAWindowIsOpenAndWindowsPaintAndTakeClicks)
{
#if KV_TEST_X11
    // Has to come before XOpenDisplay, which with a null name connects to the display named by the
    // environment.
    XvfbDisplay display;
    if (!display.Ok())
    {
        GTEST_SKIP() << "no X display can be started";
    }
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const XWindowId parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(dpy, parent);
    // Xlib buffers its requests, so this waits until the server has handled them and the parent
    // exists before its id is handed to OpenWindow.
    XSync(dpy, False);

    FakeGuiHost host;
    WindowGui first(&host);
    WindowGui second(&host);
    MpSize size{};
    first.Measure(300, 5, &size);
    EXPECT_EQ(size.width, 100);
    EXPECT_EQ(size.height, 15);
    // The order is top, bottom, left, right: 10 to 40 and 5 to 65 give a window at x 5 and y 10
    // that is 60 wide and 30 high, as read back below.
    first.Arrange(10, 40, 5, 65);
    second.Arrange(0, 20, 0, 20);
    MpWindow window = 0;
    ASSERT_EQ(first.OpenWindow(MpWindow(parent), &window), kResultOk);
    EXPECT_NE(window, 0u);
    ASSERT_EQ(second.OpenWindow(MpWindow(parent), &window), kResultOk);
    EXPECT_EQ(MpGuiWindowsGfxBase::OpenWindowCount(), 2);

    XWindowAttributes attributes{};
    // X reports the position relative to the parent, so it can be compared directly with the
    // arranged rectangle.
    XGetWindowAttributes(dpy, XWindowId(first.GetWindow()), &attributes);
    EXPECT_EQ(std::vector<int>({attributes.x, attributes.y, attributes.width, attributes.height}),
              std::vector<int>({5, 10, 60, 30}));

    // The window's own events go to its object in their Windows form.
    first.InvalidateRect();
    // Zeroed first, so that no modifier key or other button is reported as held along with the
    // press.
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.window = XWindowId(first.GetWindow());
    press.xbutton.button = Button1;
    press.xbutton.x = 7;
    press.xbutton.y = 9;
    // The press goes through the X server instead of straight to the object, so the test covers
    // the way from the window's event queue to OnLButtonDown.
    XSendEvent(dpy, XWindowId(first.GetWindow()), False, ButtonPressMask, &press);
    XSync(dpy, False);
    // The deadline only keeps events that never come from hanging the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Paint and click may take several rounds to arrive, so the loop dispatches until both have
    // been seen and pauses 2 ms each time instead of spinning.
    while ((first.painted == 0 || first.clicks.empty()) && std::chrono::steady_clock::now() < giveUp)
    {
        MpGuiWindowsGfxBase::DispatchWindowMessages();
        usleep(2000);
    }
    // The number of paints is not fixed, as a window may be asked to paint more than once, but the
    // one click sent must arrive exactly once.
    EXPECT_GE(first.painted, 1);
    EXPECT_EQ(first.clicks, (std::vector<std::vector<int32_t>>{{1, 7, 9}}));

    // Closing one of two windows must keep the shared class, and closing the second unregisters
    // it. Both closes come before the parent is destroyed, since X destroys child windows along
    // with their parent.
    first.CloseWindow();
    EXPECT_EQ(first.GetWindow(), 0u);
    EXPECT_TRUE(MpGuiWindowsGfxBase::WindowClassRegistered()) << "the second window still uses it";
    second.CloseWindow();
    EXPECT_FALSE(MpGuiWindowsGfxBase::WindowClassRegistered());
    EXPECT_EQ(MpGuiWindowsGfxBase::OpenWindowCount(), 0);

    XDestroyWindow(dpy, parent);
    XCloseDisplay(dpy);
#else
    GTEST_SKIP() << "built without X11";
#endif
}
