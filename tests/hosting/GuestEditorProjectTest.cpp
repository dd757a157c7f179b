// A project hosting a plug-in with an editor of its own: opening our editor in a host's X11 window shows
// the guest's editor inside it, at the guest's own size where the module stands on the panel, and
// closing ours takes the guest's away.

#include "shell/GuestPanelProject.h"
#include "shell/PluginTestSupport.h"

#include "HostingTestSupport.h"

#include "document/CContainer.h"
#include "document/writer/ProjectWriter.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "panel/CMyTextLabel.h"
#include "shell/CKorvaneAppVST.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/EmbeddedFiles.h"
#include "shell/KvEditor.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#if defined(KV_KVPACK_PATH) && defined(KV_PLUGIN_PATH)
#include "tools/kvhost/PluginHost.h"
#endif

// Last: Xlib's macros would clash with the headers above.
#include "support/XvfbDisplay.h"

#if KV_TEST_X11
namespace
{
using namespace plugin_test;

// Every window below `w`, depth first.
size_t Descendants(Display* dpy, XWindowId w)
{
    size_t n = 0;
    for (XWindowId child : XvfbDisplay::Children(dpy, w))
        n += 1 + Descendants(dpy, child);
    return n;
}

#if defined(KV_KVPACK_PATH) && defined(KV_PLUGIN_PATH)
namespace fs = std::filesystem;

// The module's panel rectangle, 200 x 120: a guest's editor keeps its own size, smaller or larger, and
// only the corner places it.
constexpr GuestPanelPlace kGuestPlace{{20, 30, 220, 150}, true};
// The program bar above the guest takes no room; the stack's row gap below it does.
constexpr int32_t kBelowProgramBar = 4;

// A copy of the plug-in bound by the resource tool with a project hosting `library` at that place, the
// guest in the copy's data folder, loaded by a host of ours as a host loads it. `prepare` sees the
// guest's copy before the plug-in starts (the probe's settings are given there).
class BoundGuest
{
public:
    BoundGuest(const fs::path& library, const GuestPanelPlace& place,
               const std::function<void(const fs::path&)>& prepare = {})
    {
        static int counter = 0;
        folder = fs::temp_directory_path() /
                 ("kv-guest-editor-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path project = folder / "guest.kv1";
        {
            const std::vector<uint8_t> bytes =
                GuestPanelProject(L"KvGe", 640, 420, L"Guest", library.filename().wstring(), place);
            std::ofstream(project, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        const fs::path copy = folder / "GuestEditor.so";
        const std::string bind = std::string("'") + KV_KVPACK_PATH + "' bind '" + KV_PLUGIN_PATH + "' '" +
                                 project.string() + "' '" + copy.string() + "' >/dev/null";
        if (std::system(bind.c_str()) != 0)
        {
            ADD_FAILURE() << bind;
            return;
        }
        const fs::path data(DefaultFolderFor(copy.wstring()));
        fs::create_directories(data);
        guest = data / library.filename();
        fs::copy_file(library, guest);
        if (prepare)
            prepare(guest);
        host = std::make_unique<PluginHost>(copy.string());
        host->Dispatch(effOpen);
    }
    ~BoundGuest()
    {
        host.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    BoundGuest(const BoundGuest&) = delete;
    BoundGuest& operator=(const BoundGuest&) = delete;

    fs::path folder;
    fs::path guest;
    std::unique_ptr<PluginHost> host;
};

// A window's place in its parent, as "WxH at (x, y)".
std::string PlaceOf(Display* dpy, XWindowId w)
{
    XWindowAttributes at{};
    if (XGetWindowAttributes(dpy, w, &at) == 0)
        return "no window";
    return std::to_string(at.width) + "x" + std::to_string(at.height) + " at (" + std::to_string(at.x) +
           ", " + std::to_string(at.y) + ")";
}
#endif
} // namespace

TEST(GuestEditorProject, OurEditorShowsTheGuestsEditorInsideItAndClosingTakesItAway)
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
    XWindowId parent = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 640, 420, 0,
                                           WhitePixel(dpy, screen), WhitePixel(dpy, screen));
    XMapWindow(dpy, parent);
    XSync(dpy, False);

    BoundFile file(GuestPanelProject(L"KvEq", 640, 420, L"Equaliser", L"3BandEQ-vst.so"));
    // The guest sits in the plug-in's data folder.
    const std::filesystem::path data(DefaultFolderFor(std::filesystem::path(file.Path()).wstring()));
    std::filesystem::create_directories(data);
    std::filesystem::copy_file("/usr/lib/vst/3BandEQ-vst.so", data / "3BandEQ-vst.so");
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(parent), 0), 1);
    // Idles until the guest's own window is there; the deadline only keeps one that never comes from
    // hanging the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 5 || std::chrono::steady_clock::now() < giveUp; ++i)
    {
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        ::usleep(10000);
        XSync(dpy, False);
        const std::vector<XWindowId> children = XvfbDisplay::Children(dpy, parent);
        if (i >= 4 && children.size() == 1 && Descendants(dpy, children[0]) >= 2)
            break;
    }
    // Ours, the real window we made for the guest, and at least one of the guest's own.
    const std::vector<XWindowId> ours = XvfbDisplay::Children(dpy, parent);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_GE(Descendants(dpy, ours[0]), 2u);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);

    // While the guest's editor is open here, another panel of the module gets only a note.
    CContainer* top = plugin->App().Document()->GetTopContainer();
    ASSERT_NE(top, nullptr);
    Ctl_VST_Plugin* module = nullptr;
    for (CDocOb* child : top->GetChildren())
        module = module ? module : dynamic_cast<Ctl_VST_Plugin*>(child);
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(module->PluginLoader().EditorOpen());
    {
        CGroupStack elsewhere;
        elsewhere.SetViewType(CVisualOb::kPanelView);
        module->BuildPanelContents(&elsewhere, 0);
        ASSERT_EQ(elsewhere.Children().size(), 1u);
        auto* note = dynamic_cast<CMyTextLabel*>(elsewhere.Children()[0]);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->GetText(), L"VST Panel Already Open elsewhere.");
        elsewhere.DestroyOwnedChildren();
    }

    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    XSync(dpy, False);
    EXPECT_TRUE(XvfbDisplay::Children(dpy, parent).empty()) << "nothing of ours or the guest's is left";
    XDestroyWindow(dpy, parent);
    XCloseDisplay(dpy);
}

#if defined(KV_KVPACK_PATH) && defined(KV_PLUGIN_PATH)
// Our editor opened by a host in its window, and again after closing, also in a window the host moves
// into a top-level of its own once the editor is open (as Ardour does): the guest is asked its rectangle
// and its editor gets a window of that size (20 x 20 when it gives none or an empty one) where the
// module's panel rectangle puts it.
TEST(GuestEditorProject, TheGuestsEditorHasItsOwnSizeWhereTheModuleStandsOnEveryOpen)
{
    XvfbDisplay display;
    if (!display.Ok())
        GTEST_SKIP() << "no X display can be started";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const int screen = DefaultScreen(dpy);

    struct Round
    {
        const char* what;
        bool reparented;
        // The probe's answer: a size, or a null rectangle.
        int32_t width;
        int32_t height;
        bool nullRect;
        // Our window for the guest's editor.
        KvSize expected;
    };
    struct Guest
    {
        const char* what;
        fs::path library;
        bool probe;
        bool programBar;
        std::vector<Round> rounds;
    };
    const std::vector<Guest> guests = {
        {"DPF's three-band equaliser, 392 x 372, no program bar",
         "/usr/lib/vst/3BandEQ-vst.so",
         false,
         false,
         {{"opened", false, 0, 0, false, {392, 372}},
          {"opened again, then moved", true, 0, 0, false, {392, 372}}}},
        {"our probe",
         fs::path(kProbePath),
         true,
         true,
         {{"150 x 90", false, 150, 90, false, {150, 90}},
          {"150 x 90 opened again, then moved", true, 150, 90, false, {150, 90}},
          {"no rectangle", false, 0, 0, true, {20, 20}},
          {"an empty rectangle", false, 0, 0, false, {20, 20}},
          {"no rectangle, moved", true, 0, 0, true, {20, 20}}}},
    };
    for (const Guest& g : guests)
    {
        SCOPED_TRACE(g.what);
#if defined(__SANITIZE_ADDRESS__)
        // The guest's editor and its GL stack keep allocations in libraries that are unloaded before the
        // leak check, which then cannot tell them from ours.
        if (!g.probe)
            continue;
#endif
        void* probe = nullptr;
        ProbeSettings* settings = nullptr;
        GuestPanelPlace place = kGuestPlace;
        place.programBar = g.programBar;
        BoundGuest bound(g.library, place,
                         [&](const fs::path& copy)
                         {
                             if (!g.probe)
                                 return;
                             probe = ::dlopen(copy.c_str(), RTLD_NOW);
                             auto get = probe ? reinterpret_cast<ProbeSettingsFunction>(
                                                    ::dlsym(probe, "ProbeVstSettings"))
                                              : nullptr;
                             ASSERT_NE(get, nullptr);
                             settings = get();
                             settings->hasEditor = 1;
                         });
        ASSERT_NE(bound.host, nullptr);
        ProbeReport* report = g.probe ? OpenProbeReport(bound.guest.wstring()) : nullptr;
        ASSERT_EQ(report != nullptr, g.probe);
        for (const Round& r : g.rounds)
        {
            SCOPED_TRACE(r.what);
            if (settings != nullptr)
            {
                settings->editorWidth = r.width;
                settings->editorHeight = r.height;
                settings->editorRectNull = r.nullRect ? 1 : 0;
            }
            const int32_t asksBefore = report ? report->editorRectAsks : 0;
            const int32_t opensBefore = report ? report->editorOpens : 0;
            // The host's window; one that is moved is opened into unmapped, as a host's socket is.
            const XWindowId parent = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 640, 420, 0,
                                                         WhitePixel(dpy, screen), WhitePixel(dpy, screen));
            XWindowId top = 0;
            if (!r.reparented)
                XMapWindow(dpy, parent);
            XSync(dpy, False);
            ASSERT_EQ(bound.host->Dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
            if (r.reparented)
            {
                top = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 660, 440, 0,
                                          WhitePixel(dpy, screen), WhitePixel(dpy, screen));
                XReparentWindow(dpy, parent, top, 10, 10);
                XMapWindow(dpy, parent);
                XMapWindow(dpy, top);
            }
            // Idles until the guest's editor is open in a window of ours (the DPF guest: with a window
            // of its own in it); the deadline only keeps one that never comes from hanging the test.
            XWindowId ours = 0;
            XWindowId native = 0;
            const auto shown = [&]
            {
                XSync(dpy, False);
                const std::vector<XWindowId> children = XvfbDisplay::Children(dpy, parent);
                ours = children.size() == 1 ? children[0] : 0;
                const std::vector<XWindowId> natives =
                    ours ? XvfbDisplay::Children(dpy, ours) : std::vector<XWindowId>{};
                native = natives.size() == 1 ? natives[0] : 0;
                return native != 0 && (report != nullptr ? report->editorOpens > opensBefore
                                                         : !XvfbDisplay::Children(dpy, native).empty());
            };
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!shown() && std::chrono::steady_clock::now() < giveUp)
            {
                bound.host->Dispatch(effEditIdle);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_NE(native, 0u) << "one window of ours holds one for the guest";
            if (report != nullptr)
            {
                EXPECT_EQ(report->editorRectAsks, asksBefore + 1) << "the guest was asked its rectangle once";
                EXPECT_EQ(report->editorParent, uint64_t(native));
            }
            const int32_t below = g.programBar ? kBelowProgramBar : 0;
            const std::string size = std::to_string(r.expected.cx) + "x" + std::to_string(r.expected.cy);
            EXPECT_EQ(PlaceOf(dpy, native), size + " at (" + std::to_string(kGuestPlace.rect[0]) + ", " +
                                                std::to_string(kGuestPlace.rect[1] + below) + ")");
            if (report == nullptr)
            {
                // The guest's own window, at the corner of ours, fills it.
                EXPECT_EQ(PlaceOf(dpy, XvfbDisplay::Children(dpy, native)[0]), size + " at (0, 0)");
            }

            bound.host->Dispatch(effEditClose);
            XSync(dpy, False);
            EXPECT_TRUE(XvfbDisplay::Children(dpy, parent).empty())
                << "nothing of ours or the guest's is left";
            XDestroyWindow(dpy, parent);
            if (top != 0)
                XDestroyWindow(dpy, top);
            XSync(dpy, False);
        }
        bound.host.reset();
        if (probe != nullptr)
            ::dlclose(probe);
    }
    XCloseDisplay(dpy);
}
#endif
#endif
