#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"
#include "shell/SliderAppearanceProject.h"
#include "shell/VisualSearch.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <string>

// Last: Xlib's macros would clash with the headers above.
#include "shell/X11EditorFixture.h"

// The Slider's button appearances in the editor shown in a host's X11 window, pressed with the display's
// real pointer through XTEST: the screen shows the button as the panel draws it, up and down, and the
// press moves the host's value and the sound, latching or springing back.

#if KV_TEST_X11 && KV_TEST_XTEST

using namespace plugin_test;

namespace
{
struct ButtonRow
{
    int32_t appearance;
    const char* name;
    bool latching;
};
void PrintTo(const ButtonRow& row, std::ostream* out)
{
    *out << "appearance " << row.appearance << " (" << row.name << ")";
}

class X11SliderButton : public x11_editor::X11EditorFixture<::testing::TestWithParam<ButtonRow>>
{
protected:
    void SetUp() override
    {
        OpenHostWindow(true, 60, 40, slider_appearance::kEditorWidth, slider_appearance::kEditorHeight);
        if (IsSkipped() || HasFatalFailure())
            return;
        UseInstalledSkins();
        MessageBoxSink::Clear();
        LoadPlugin(slider_appearance::SliderProject(GetParam().appearance));
        if (HasFatalFailure())
            return;
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(slider_appearance::kBlock);
        (*plugin)->resume();
        plugin->Block(slider_appearance::kBlock);
        OpenEditor();
        if (HasFatalFailure())
            return;
        button = FindVisual<CMyBmpCtrl3>(&editor->View());
        ASSERT_NE(button, nullptr);
    }
    void TearDown() override
    {
        X11EditorFixture::TearDown();
        ForgetSkins();
    }

    KvPoint ButtonCentre() const
    {
        const CRect at = button->GetRectInHostWindow();
        return {(at.left + at.right) / 2, (at.top + at.bottom) / 2};
    }
    // The screen shows the editor's own picture; the host's idle calls draw what is pending.
    bool ScreenShowsThePanel()
    {
        return IdleUntil([&] { return DifferingOnScreen(editor->HostWindow()) == 0; });
    }
    // The button's pixels as the screen shows them.
    std::vector<uint32_t> ButtonOnScreen()
    {
        const CRect r = button->GetRectInHostWindow();
        std::vector<uint32_t> pixels;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                pixels.push_back(ScreenPixel(dpy, DefaultRootWindow(dpy), parentX + x, parentY + y));
        return pixels;
    }
    double Level()
    {
        for (int32_t i = 0; i < 6; ++i)
            plugin->Block(slider_appearance::kBlock);
        return knob_panel::Rms(plugin->Block(slider_appearance::kBlock)[0]);
    }

    CMyBmpCtrl3* button = nullptr;
};
} // namespace

TEST_P(X11SliderButton, APointerPressShowsTheButtonDownAndMovesTheValueAndTheSound)
{
    ASSERT_TRUE(ScreenShowsThePanel());
    const std::vector<uint32_t> up = ButtonOnScreen();
    EXPECT_FLOAT_EQ((*plugin)->getParameter(0), 0.0f);

    MoveToLayer(ButtonCentre());
    Idle(1);
    Button(1, true);
    // The press reaches the editor through the server in its own time.
    IdleUntil([&] { return (*plugin)->getParameter(0) == 1.0f; });
    EXPECT_FLOAT_EQ((*plugin)->getParameter(0), 1.0f) << "pressed: the top of the range";
    ASSERT_TRUE(ScreenShowsThePanel());
    const std::vector<uint32_t> down = ButtonOnScreen();
    EXPECT_NE(down, up) << "the screen shows the button down";
    EXPECT_GT(Level(), 0.1) << "the sound follows";

    Button(1, false);
    Idle(2);
    ASSERT_TRUE(ScreenShowsThePanel());
    if (GetParam().latching)
    {
        EXPECT_FLOAT_EQ((*plugin)->getParameter(0), 1.0f) << "a toggle stays down";
        EXPECT_EQ(ButtonOnScreen(), down);
        Click(ButtonCentre());
    }
    IdleUntil([&] { return (*plugin)->getParameter(0) == 0.0f; });
    ASSERT_TRUE(ScreenShowsThePanel());
    EXPECT_FLOAT_EQ((*plugin)->getParameter(0), 0.0f) << "up again";
    EXPECT_EQ(ButtonOnScreen(), up);
    EXPECT_NEAR(Level(), 0.0, 1e-6);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Buttons, X11SliderButton,
                         ::testing::Values(ButtonRow{4, "Button", false},
                                           ButtonRow{9, "SmallButtonToggle", true}),
                         [](const ::testing::TestParamInfo<ButtonRow>& info)
                         { return std::string(info.param.name); });

#endif
