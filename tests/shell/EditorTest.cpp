/*
 * Drives the plug-in's editor through the calls a host makes: ask for the size, open, idle, close,
 * and a vendor call that saves the picture. Most tests open it without a parent window and read
 * pixels back from a capture; the X11 test opens it inside a real window and compares the screen
 * with that capture. A swatch of known colour, put on the panel after each open, shows where
 * drawing lands. The last test swaps the swatch for a skin background stored in the project.
 */
#include "shell/PluginTestSupport.h"

#include "document/writer/ProjectWriter.h"
#include "gui/Skins.h"
#include "gui/WndOb.h"
#include "platform/gfx/PngCoding.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "support/Swatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/ScreenPixels.h"

using namespace plugin_test;

namespace
{
// Null when the plug-in has no editor or one of another class.
kv_vst_editor* EditorOf(PluginUnderTest& plugin)
{
    return dynamic_cast<kv_vst_editor*>(plugin->getEditor());
}

// Call this while the editor is open, and again after each open, because close destroys the panel
// along with what was added to it. The view takes over the new swatch, so nothing here deletes it.
// A failed assertion leaves this helper alone; the calling test runs on.
void AddSwatch(kv_vst_editor& editor, CRect where)
{
    CVisualOb* view = editor.View().GetPanelView();
    ASSERT_NE(view, nullptr);
    auto* swatch = new Swatch;
    view->AddOwnedChild(swatch);
    swatch->SetRect(where);
    swatch->Show();
}

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureRegistered();
        // Messages left by an earlier test would otherwise be counted in this one.
        MessageBoxSink::Clear();
    }
};
} // namespace

TEST_F(EditorTest, PluginSaysItHasAnEditorOfTheProjectsSizeBeforeOpen)
{
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    EXPECT_TRUE(effect->flags & effFlagsHasEditor);
    // The plug-in hands back a pointer to a rectangle of its own, so the test neither supplies the
    // storage nor frees it.
    ERect* rect = nullptr;
    EXPECT_EQ(effect->dispatcher(effect, effEditGetRect, 0, 0, &rect, 0), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->right, 400);
    EXPECT_EQ(rect->bottom, 300);
}

TEST_F(EditorTest, HeadlessOpenIdleCloseShowsThePanelAndLeavesNoWindowBehind)
{
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    // Both counts are taken before the first open, so windows or quit requests from elsewhere in
    // the process do not disturb the comparisons.
    const size_t windows = Window::LiveCount();
    const int quits = QuitRequestsRefused();
    kv_vst_editor* editor = EditorOf(plugin);
    ASSERT_NE(editor, nullptr);
    // Repeated rounds show that a closed editor can be opened again, and the window count must
    // return to the same baseline after every close.
    for (int round = 0; round < 20; ++round)
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        ASSERT_NE(editor->HostWindow(), nullptr);
        AddSwatch(*editor, {10, 20, 40, 40});
        for (int i = 0; i < 3; ++i)
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        if (round == 0)
        {
            const WindowScript::Image image = WindowScript::Capture(editor->HostWindow());
            ASSERT_EQ(image.width, 400);
            ASSERT_EQ(image.height, 300);
            EXPECT_EQ(image.At(0, 0), 0u) << "the panel without a background image is black";
            // Right and bottom edges are exclusive: {10, 20, 40, 40} covers x 10 to 39 and y 20 to
            // 39, so (39, 39) is swatch and (40, 40) is panel again.
            EXPECT_EQ(image.At(10, 20), Swatch::kPixel);
            EXPECT_EQ(image.At(39, 39), Swatch::kPixel);
            EXPECT_EQ(image.At(40, 40), 0u);
        }
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        EXPECT_EQ(editor->HostWindow(), nullptr);
        EXPECT_EQ(editor->View().GetChild(), nullptr) << "close destroys the panel; open builds it anew";
        EXPECT_EQ(Window::LiveCount(), windows);
    }
    EXPECT_EQ(QuitRequestsRefused(), quits) << "nothing asked to end the host's GUI loop";
}

TEST_F(EditorTest, VendorCallWritesTheEditorPictureAsPng)
{
    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    // The process id in the name keeps test runs going on at the same time from writing the same
    // file.
    const std::string path =
        std::filesystem::temp_directory_path() / ("kv-editor-" + std::to_string(::getpid()) + ".png");
    // Closed: nothing to picture.
    EXPECT_EQ(effect->dispatcher(effect, effVendorSpecific, kv_vst_editor::kSavePngIndex, 0,
                                 const_cast<char*>(path.c_str()), 0),
              0);
    effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0);
    AddSwatch(*EditorOf(plugin), {100, 100, 130, 120});
    // No idle call comes between adding the swatch and saving, so the picture must be up to date
    // without one.
    EXPECT_EQ(effect->dispatcher(effect, effVendorSpecific, kv_vst_editor::kSavePngIndex, 0,
                                 const_cast<char*>(path.c_str()), 0),
              1);
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
    PngImage png;
    ASSERT_TRUE(DecodePngFile(std::wstring(path.begin(), path.end()), png, false));
    std::filesystem::remove(path);
    EXPECT_EQ(png.width, 400);
    EXPECT_EQ(png.height, 300);
    // Pixels lie row by row, so (110, 110) is at 110 * 400 + 110 = 44110, inside the swatch. The
    // mask drops the top byte, which is no part of the colour.
    EXPECT_EQ(png.pixels[size_t(110) * 400 + 110] & 0x00FFFFFFu, Swatch::kPixel);
    EXPECT_EQ(png.pixels[5] & 0x00FFFFFFu, 0u);
}

#if KV_TEST_X11
TEST_F(EditorTest, X11EditorInTheHostsWindowShowsTheHeadlessPictureAndGoesOnClose)
{
    XvfbDisplay display(100);
    if (!display.Ok())
        GTEST_SKIP() << "no X display can be started";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const int screen = DefaultScreen(dpy);
    XWindowId parent = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 400, 300, 0,
                                           WhitePixel(dpy, screen), WhitePixel(dpy, screen));
    XMapWindow(dpy, parent);
    // Waits until the server has handled the requests so far, so the parent exists before the
    // editor is opened inside it.
    XSync(dpy, False);

    BoundFile file(ToneProject());
    PluginUnderTest plugin(file);
    ASSERT_NE(plugin.Get(), nullptr);
    AEffect* effect = plugin->getAeffect();
    kv_vst_editor* editor = EditorOf(plugin);
    // Twenty rounds, so that a window or surface kept by a close shows in the sanitizer build's leak check.
    for (int round = 0; round < 20; ++round)
    {
        // The parent's window id travels in the pointer argument, where the headless tests pass
        // null.
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, reinterpret_cast<void*>(parent), 0), 1);
        AddSwatch(*editor, {50, 60, 80, 80});
        for (int i = 0; i < 5; ++i)
        {
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
            ::usleep(10000);
        }
        XSync(dpy, False);
        ASSERT_EQ(XvfbDisplay::Children(dpy, parent).size(), 1u);
        const XWindowId child = XvfbDisplay::Children(dpy, parent)[0];
        // The first and last rounds compare the whole picture; the rounds between sample one
        // swatch pixel.
        if (round == 0 || round == 19)
        {
            EXPECT_EQ(DifferingPixels(dpy, child, 0, 0, editor->HostWindow()), 0u);
        }
        EXPECT_EQ(ScreenPixel(dpy, child, 55, 65), Swatch::kPixel);
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        XSync(dpy, False);
        EXPECT_EQ(XvfbDisplay::Children(dpy, parent).size(), 0u) << "close leaves no window behind";
    }
    // The parent belongs to the test, which stands in for the host, so the editor's close leaves
    // it to be destroyed here.
    XDestroyWindow(dpy, parent);
    XCloseDisplay(dpy);
}
#endif

namespace
{
// The tone project with a "default" skin whose "background" is 6 × 4: a red left half, a blue right half.
std::vector<uint8_t> ToneProjectWithBackground(bool tiled)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvBg";
    auto* top = writer.AddContainer(writer.Root(), L"Tone");
    writer.AddModule(top, L"1 KHz Tone", L"Tone");
    std::vector<uint32_t> pixels(24);
    // The index modulo 6 is the column: 0 to 2 are red, 3 to 5 blue, the same in all four rows.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 6 < 3 ? 0x00C00000u : 0x000000C0u;
    ProjectWriter::SkinImage background;
    background.name = L"background";
    // This function returns a value, so a fatal assertion cannot be used here.
    EXPECT_TRUE(EncodePngMemory(6, 4, pixels.data(), background.png));
    background.frameWidth = 6;
    background.frameHeight = 4;
    // The tests below expect 0 to repeat the image over the panel and -1 to draw it once.
    background.mouseResponse = tiled ? 0 : -1;
    ProjectWriter::Skin skin;
    skin.name = L"default";
    skin.images.push_back(background);
    writer.GetHeader().skins.push_back(skin);
    return writer.Write();
}
} // namespace

TEST_F(EditorTest, PanelDrawsTheBackgroundOfTheProjectsSkinTiledOrOnce)
{
    const uint32_t red = 0x00C00000u;
    const uint32_t blue = 0x000000C0u;
    const uint32_t window = ColorRefToPixel(GetSysColor(COLOR_WINDOW));
    const struct
    {
        const char* what;
        bool tiled;
        // Each field is named for the x and y it samples. Tiled, (396, 299) falls on column 396 %
        // 6 = 0 and row 299 % 4 = 3, which is red; drawn once, x from 6 or y from 4 on lies
        // outside the image.
        uint32_t at00, at40, at60, at70, at04, at396_299;
    } cases[] = {
        {"tiled from multiples of the frame size", true, red, blue, red, red, red, red},
        {"once at the top left, the window colour around it", false, red, blue, window, window, window,
         window},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both cases carry a skin named "default", so skins held from an earlier load are dropped
        // before the next project is read.
        SkinManager::Instance().DeleteAll();
        BoundFile file(ToneProjectWithBackground(c.tiled));
        PluginUnderTest plugin(file);
        ASSERT_NE(plugin.Get(), nullptr);
        AEffect* effect = plugin->getAeffect();
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        const WindowScript::Image image = WindowScript::Capture(EditorOf(plugin)->HostWindow());
        EXPECT_EQ(image.At(0, 0), c.at00);
        EXPECT_EQ(image.At(4, 0), c.at40);
        EXPECT_EQ(image.At(6, 0), c.at60);
        EXPECT_EQ(image.At(7, 0), c.at70);
        EXPECT_EQ(image.At(0, 4), c.at04);
        EXPECT_EQ(image.At(396, 299), c.at396_299);
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
    }
    // Leaves no skin of this test behind for the tests that follow.
    SkinManager::Instance().DeleteAll();
}
