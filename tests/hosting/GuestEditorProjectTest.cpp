// A project hosting a plug-in with an editor of its own: opening our editor in a host's X11 window shows
// the guest's editor inside it, and closing ours takes the guest's away.

#include "shell/GuestPanelProject.h"
#include "shell/PluginTestSupport.h"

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

#include <filesystem>
#include <functional>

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
#endif
