// A module library's GUI half that draws into a window of its own: under X11 the module opens its
// window inside a real child window at the object's place and closes it before that window goes;
// headless it is not asked to open one.

#include "hosting/ui_plugin3_hwnd.h"

#include "catalogue/ModuleLibraryLoader.h"
#include "catalogue/Module_Info3.h"
#include "document/CUG2.h"
#include "document/DocumentTestSupport.h"
#include "engine/queues/QueueMessageHeader.h"
#include "gui/PanelView.h"
#include "panel/PanelRoot.h"
#include "platform/win32/CodePages.h"
#include "platform/windows/Window.h"
#include "platform/windows/X11Presenter.h"

#include <gtest/gtest.h>

#include <chrono>

#include <dlfcn.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "support/XvfbDisplay.h"

namespace
{
const std::filesystem::path kLibrary = KV_TEST_SDK3_MODULE_PATH;

// The messages the GUI half sends to its audio half while the engine "runs": id, then int32 values.
class MessageLog : public IDocumentHost
{
public:
    bool IsDspRunning() const override { return true; }
    void SendToDsp(int32_t, int32_t messageId, const std::vector<uint8_t>& payload) override
    {
        if (messageId != QueueMessageId::sdk || payload.size() < 8)
        {
            return;
        }
        int32_t id = 0;
        std::memcpy(&id, payload.data(), 4);
        std::vector<int32_t> values((payload.size() - 8) / 4);
        std::memcpy(values.data(), payload.data() + 8, values.size() * 4);
        sent.push_back({id, values});
    }
    std::vector<std::vector<int32_t>> Take(int32_t id) const
    {
        std::vector<std::vector<int32_t>> found;
        for (const auto& [each, values] : sent)
        {
            if (each == id)
            {
                found.push_back(values);
            }
        }
        return found;
    }
    std::vector<std::pair<int32_t, std::vector<int32_t>>> sent;
};

// A document module of the windowed type on a panel of 100 x 70 whose top-level window may be
// presented in a real X11 window; the module's object sits at (10, 10).
struct WindowPanel
{
    WindowPanel()
    {
        doctest_types::EnsureTypes();
        SetModuleDataFolder(Utf8ToWString(kLibrary.parent_path().string()) + L"/");
        TiXmlDocument description;
        description.Parse(R"(<Plugin id="KvTestSdk3Window" name="Test Window" category="Tests"
            graphicsApi="HWND"><GUI><Pin id="0" name="Value" datatype="float"/></GUI></Plugin>)");
        type.ReadPluginXml(description.RootElement());
        type.SetLibraryRecord(Utf8ToWString(kLibrary.filename().string()), 0, 1, true, false);
        document.SetHost(&log);
        document.OnNewDocument();
        module = dynamic_cast<CUG2*>(type.CreateDocumentObject());
        document.GetRoot()->AddChild(module);
        module->Initialise(false);
        top = Window::CreateTopLevel({100, 70}, nullptr);
        root = std::make_unique<PanelRoot>(top);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, 100, 70});
        view->SetRect({0, 0, 100, 70});
    }
    ~WindowPanel()
    {
        root->Hide();
        root.reset();
        presenter.reset();
        Window::Destroy(top);
        SetModuleDataFolder(L"");
    }
    // Builds the module's panel object and shows the panel.
    ui_plugin3_hwnd* Show()
    {
        module->BuildPanelContents(view, 0);
        auto* gui =
            module->Visuals().empty() ? nullptr : dynamic_cast<ui_plugin3_hwnd*>(module->Visuals()[0]);
        root->Show();
        // Placed after the panel's layout, which would stretch it.
        if (gui != nullptr)
        {
            const CSize size = gui->Measure(1000, 1000);
            gui->SetRect({10, 10, 10 + size.cx, 10 + size.cy});
        }
        return gui;
    }

    MessageLog log;
    // Before the document: its modules let go of the type as they go.
    Module_Info3 type;
    CKorvaneDocBase document;
    CUG2* module = nullptr;
    Window* top = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
    std::unique_ptr<WindowPresenter> presenter;
};
} // namespace

TEST(Sdk3WindowGui, HeadlessTheModuleIsArrangedButNotAskedToOpenAWindow)
{
    WindowPanel panel;
    ui_plugin3_hwnd* gui = panel.Show();
    ASSERT_NE(gui, nullptr) << "graphics kind 1 gets the windowed host";
    EXPECT_EQ(gui->Measure(1000, 1000), (CSize{60, 40}));
    EXPECT_EQ(gui->NativeWindow(), 0u);
    EXPECT_EQ(gui->ModuleWindow(), 0u);
    EXPECT_TRUE(panel.log.Take(21).empty());

    // The host's faces: both window graphics host ids give the one table, the composited one nothing.
    struct Face
    {
        const gmpi::InterfaceId& iid;
        int32_t result;
    };
    const Face faces[] = {{gmpi::kIidUnknown, 0},
                          {gmpi::kIidUserInterfaceHost, 0},
                          {gmpi::kIidGraphicsHostWinGdi, 0},
                          {gmpi::kIidKvGraphicsHostWinGdi, 0},
                          {gmpi::kIidKvGraphicsHostComposited, -2},
                          {gmpi::kIidHost, -2}};
    void* windowFace = nullptr;
    for (const Face& face : faces)
    {
        void* answer = reinterpret_cast<void*>(uintptr_t(1));
        EXPECT_EQ(gui->QueryInterface(&face.iid, &answer), face.result);
        EXPECT_EQ(answer == nullptr, face.result != 0);
        if (face.result == 0 &&
            (&face.iid == &gmpi::kIidGraphicsHostWinGdi || &face.iid == &gmpi::kIidKvGraphicsHostWinGdi))
        {
            EXPECT_TRUE(windowFace == nullptr || windowFace == answer);
            windowFace = answer;
        }
    }
    ASSERT_FALSE(panel.log.Take(20).empty());
    EXPECT_EQ(panel.log.Take(20).back(), (std::vector<int32_t>{0, 40, 0, 60}))
        << "top, bottom, left, right: in the window the module opens its own in, at the object's place";
}

#if KV_TEST_X11
TEST(Sdk3WindowGui, UnderX11TheModulesWindowOpensInAChildWindowAtItsPlaceAndClosesBeforeItGoes)
{
    XvfbDisplay display;
    if (!display.Ok())
        GTEST_SKIP() << "no X display can be started";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const int screen = DefaultScreen(dpy);
    {
        WindowPanel panel;
        XWindowId parent = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 100, 70, 0,
                                               WhitePixel(dpy, screen), WhitePixel(dpy, screen));
        XMapWindow(dpy, parent);
        // Shown before its picture is read: a window manager (one forced on every test) maps the window
        // only once it has framed it, and the server refuses the picture of a window that is not shown.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (XWindowAttributes shown{};
             (XGetWindowAttributes(dpy, parent, &shown) == 0 || shown.map_state != IsViewable) &&
             std::chrono::steady_clock::now() < giveUp;)
            ::usleep(2000);
        XSync(dpy, False);
        panel.presenter = CreateX11Presenter(uintptr_t(parent), panel.top);
        ASSERT_NE(panel.presenter, nullptr);
        ui_plugin3_hwnd* gui = panel.Show();
        ASSERT_NE(gui, nullptr);

        // The module's own window lives in the real child window at the object's place.
        const uintptr_t native = gui->NativeWindow();
        ASSERT_NE(native, 0u);
        ASSERT_NE(gui->ModuleWindow(), 0u);
        EXPECT_EQ(panel.log.Take(21), (std::vector<std::vector<int32_t>>{{int32_t(native & 0xFFFFFFFFu)}}));
        XSync(dpy, False);
        const std::vector<XWindowId> ours = XvfbDisplay::Children(dpy, parent);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(XvfbDisplay::Children(dpy, ours[0]), std::vector<XWindowId>{XWindowId(native)});
        EXPECT_EQ(XvfbDisplay::Children(dpy, XWindowId(native)),
                  std::vector<XWindowId>{XWindowId(gui->ModuleWindow())});
        XWindowAttributes at{};
        XGetWindowAttributes(dpy, XWindowId(native), &at);
        EXPECT_EQ(at.x, 10);
        EXPECT_EQ(at.y, 10);
        EXPECT_EQ(at.width, 60);
        EXPECT_EQ(at.height, 40);

        // The module's window (made by the module-side window base at its arranged rectangle) starts
        // at the place it was given, not offset by the object's position.
        XGetWindowAttributes(dpy, XWindowId(gui->ModuleWindow()), &at);
        EXPECT_EQ(std::vector<int>({at.x, at.y}), std::vector<int>({0, 0}));

        // What the module drew shows on the screen: its green window, edge to edge. Its window's
        // events come on the library's own connection, which the library pumps.
        void* library = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        auto pump = reinterpret_cast<int32_t (*)()>(::dlsym(library, "kvTestSdk3PumpWindows"));
        ASSERT_NE(pump, nullptr);
        const auto greenPixels = [&](int width, int height)
        {
            size_t green = 0;
            // The deadline only keeps a picture that never comes from hanging the test.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (green != size_t(width * height) && std::chrono::steady_clock::now() < giveUp)
            {
                pump();
                XSync(dpy, False);
                XImage* shot = XGetImage(dpy, XWindowId(native), 0, 0, unsigned(width), unsigned(height),
                                         AllPlanes, ZPixmap);
                if (shot == nullptr)
                    return size_t(0);
                green = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        green += (XGetPixel(shot, x, y) & 0x00FFFFFFu) == 0x00C000u ? 1 : 0;
                XDestroyImage(shot);
                if (green != size_t(width * height))
                    ::usleep(2000);
            }
            return green;
        };
        EXPECT_EQ(greenPixels(60, 40), 60u * 40u);

        // A later rectangle moves the child window and sizes the module's window with it.
        gui->SetRect({20, 15, 100, 65});
        XSync(dpy, False);
        XGetWindowAttributes(dpy, XWindowId(native), &at);
        EXPECT_EQ(std::vector<int>({at.x, at.y, at.width, at.height}), std::vector<int>({20, 15, 80, 50}));
        XGetWindowAttributes(dpy, XWindowId(gui->ModuleWindow()), &at);
        EXPECT_EQ(std::vector<int>({at.x, at.y, at.width, at.height}), std::vector<int>({0, 0, 80, 50}));
        EXPECT_EQ(greenPixels(80, 50), 80u * 50u) << "the module draws its whole, larger window";
        EXPECT_EQ(panel.log.Take(20).back(), (std::vector<int32_t>{0, 50, 0, 80}));
        ::dlclose(library);

        // Hiding closes the module's window first, then the window that held it.
        gui->Hide();
        EXPECT_EQ(panel.log.Take(22).size(), 1u);
        EXPECT_EQ(gui->NativeWindow(), 0u);
        EXPECT_EQ(gui->ModuleWindow(), 0u);
        XSync(dpy, False);
        EXPECT_TRUE(XvfbDisplay::Children(dpy, ours[0]).empty()) << "no window left behind";
        panel.presenter.reset();
        XDestroyWindow(dpy, parent);
    }
    XCloseDisplay(dpy);
}
#endif
