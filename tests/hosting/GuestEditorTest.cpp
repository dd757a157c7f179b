// A hosted plug-in's own editor on our panel: under X11 a real child window of the editor's window that
// the guest draws into, opened, idled and closed with the panel object; headless, nothing is opened.

#include "hosting/CControlClient_vst2.h"

#include "HostingTestSupport.h"
#include "platform/win32/Clocks.h"
#include "platform/windows/Window.h"
#include "platform/windows/X11Presenter.h"

#include <gtest/gtest.h>

#include <chrono>

#include <set>

// Last: Xlib's macros would clash with the headers above.
#include "support/XvfbDisplay.h"

namespace
{
// DPF's three-band equaliser: an effect with an editor of its own.
const std::wstring kEditorGuestPath = L"/usr/lib/vst/3BandEQ-vst.so";

// The panel's top-level window and a root window object holding the guest's client at (10, 10).
struct EditorPanel
{
    // Room for the editor rectangle the guest gives (asked only when a display is up).
    EditorPanel(VstPluginLoader& loader, VstEditorRect editor)
    {
        client = new CControlClient_vst2(loader);
        width = editor.right - editor.left + 20;
        height = editor.bottom - editor.top + 20;
        top = Window::CreateTopLevel({width, height}, nullptr);
    }
    ~EditorPanel()
    {
        root.DestroyOwnedChildren();
        root.DestroyWindow();
        presenter.reset();
        Window::Destroy(top);
    }
    void Present(uintptr_t parentXid) { presenter = CreateX11Presenter(parentXid, top); }
    void Show()
    {
        root.CreateWindowIn(top, {0, 0, width, height}, 0);
        root.SetRect({0, 0, width, height});
        root.AddOwnedChild(client);
        const CSize size = client->Measure(10000, 10000);
        client->SetRect({10, 10, 10 + size.cx, 10 + size.cy});
        root.Show();
    }
    // What the editor's idle does: timers, then the presenter's events and picture.
    void Idle()
    {
        PumpTimers(timeGetTime());
        if (presenter)
            presenter->Pump();
    }

    CWndOb root;
    CControlClient_vst2* client = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    Window* top = nullptr;
    std::unique_ptr<WindowPresenter> presenter;
};
} // namespace

TEST(GuestEditor, HeadlessOrWithoutAnEditorNothingIsOpenedAndTheGuestIsNotAskedItsRectangle)
{
    // Headless, a guest that builds its editor to answer would fail without a display.
    struct Case
    {
        const char* what;
        const std::wstring& path;
    };
    const Case cases[] = {{"a guest with an editor, headless", kEditorGuestPath},
                          {"a guest without an editor", kReverbPath}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestPluginHost host;
        VstPluginLoader loader(&host);
        ASSERT_EQ(loader.Load(c.path), 0);
        EditorPanel panel(loader, VstEditorRect{});
        panel.Show();
        EXPECT_EQ(panel.client->Measure(10000, 10000), (CSize{20, 20}));
        panel.Idle();
        EXPECT_EQ(panel.client->NativeWindow(), 0u);
        EXPECT_FALSE(loader.EditorOpen());
    }
}

#if KV_TEST_X11
TEST(GuestEditor, UnderX11TheGuestDrawsIntoAChildWindowOfOurEditorAndClosingLeavesNoWindow)
{
#if defined(__SANITIZE_ADDRESS__)
    // The guest's editor and its GL stack keep allocations in libraries that are unloaded before the
    // leak check, which then cannot tell them from ours.
    GTEST_SKIP() << "a real guest editor is not run under the leak checker";
#endif
    XvfbDisplay display;
    if (!display.Ok())
        GTEST_SKIP() << "no X display can be started";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const int screen = DefaultScreen(dpy);

    TestPluginHost host;
    VstPluginLoader loader(&host);
    ASSERT_EQ(loader.Load(kEditorGuestPath), 0);
    ASSERT_TRUE(loader.HasEditor());
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        EditorPanel panel(loader, loader.GetEditorRect());
        XWindowId parent =
            XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(panel.width),
                                unsigned(panel.height), 0, WhitePixel(dpy, screen), WhitePixel(dpy, screen));
        XMapWindow(dpy, parent);
        XSync(dpy, False);
        panel.Present(uintptr_t(parent));
        ASSERT_NE(panel.presenter, nullptr);
        panel.Show();
        const VstEditorRect r = loader.GetEditorRect();
        EXPECT_EQ(panel.client->Measure(10000, 10000), (CSize{r.right - r.left, r.bottom - r.top}));

        // Our editor's window holds one real child at the client's place, handed to the guest.
        const uintptr_t native = panel.client->NativeWindow();
        ASSERT_NE(native, 0u);
        EXPECT_TRUE(loader.EditorOpen());
        XSync(dpy, False);
        const std::vector<XWindowId> ours = XvfbDisplay::Children(dpy, parent);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(XvfbDisplay::Children(dpy, ours[0]), std::vector<XWindowId>{XWindowId(native)});
        XWindowAttributes at{};
        XGetWindowAttributes(dpy, XWindowId(native), &at);
        EXPECT_EQ(at.x, 10);
        EXPECT_EQ(at.y, 10);
        EXPECT_EQ(at.width, panel.width - 20);
        EXPECT_EQ(at.height, panel.height - 20);
        EXPECT_FALSE(XvfbDisplay::Children(dpy, XWindowId(native)).empty()) << "the guest's own window";

        // The guest paints as its idle calls run: the child shows its picture, many colours.
        size_t colours = 0;
        // The deadline only keeps a picture that never comes from hanging the test.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (colours < 16 && std::chrono::steady_clock::now() < giveUp)
        {
            panel.Idle();
            ::usleep(10000);
            XSync(dpy, False);
            XImage* shot = XGetImage(dpy, XWindowId(native), 0, 0, unsigned(at.width), unsigned(at.height),
                                     AllPlanes, ZPixmap);
            ASSERT_NE(shot, nullptr);
            std::set<unsigned long> seen;
            for (int y = 0; y < at.height && seen.size() < 16; y += 3)
                for (int x = 0; x < at.width && seen.size() < 16; x += 3)
                    seen.insert(XGetPixel(shot, x, y) & 0x00FFFFFFu);
            XDestroyImage(shot);
            colours = seen.size();
        }
        EXPECT_GE(colours, 16u) << "a picture, not an empty window";

        panel.client->Hide();
        EXPECT_FALSE(loader.EditorOpen());
        EXPECT_EQ(panel.client->NativeWindow(), 0u);
        XSync(dpy, False);
        EXPECT_TRUE(XvfbDisplay::Children(dpy, ours[0]).empty()) << "closing leaves no window behind";
        panel.presenter.reset();
        XSync(dpy, False);
        EXPECT_TRUE(XvfbDisplay::Children(dpy, parent).empty());
        XDestroyWindow(dpy, parent);
    }
    XCloseDisplay(dpy);
}
#endif
