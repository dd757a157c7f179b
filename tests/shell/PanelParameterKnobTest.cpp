// A "Slider" shown as a skinned knob on the editor's panel, with and without a patch automator module:
// the panel paints it, and a drag, typing into its readout, host automation and a program change all
// move the one value that the host parameter, the readout and the sound follow.

#include "shell/KnobPanelProject.h"
#include "shell/PluginTestSupport.h"

#include "document/CContainer.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyEdit.h"
#include "platform/gfx/PngCoding.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"
#include "support/ModuleSearch.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plugin_test;

namespace
{
using namespace knob_panel;

// The test parameter decides whether the project has a patch automator module, so each test runs
// in both forms. SetUp leaves the editor open with parameter 0 at 0.25, and the tests start from
// that value.
class PanelParameterKnob : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The skin manager and the message box sink are shared by the whole process, so both are
        // emptied before the project loads; leftovers from another test could change the picture
        // or the count in TearDown.
        SkinManager::Instance().DeleteAll();
        MessageBoxSink::Clear();
        file = std::make_unique<BoundFile>(KnobProject(GetParam()));
        plugin = std::make_unique<PluginUnderTest>(*file);
        ASSERT_NE(plugin->Get(), nullptr);
        effect = (*plugin)->getAeffect();
        // Everything below addresses the knob as parameter 0, so at least one parameter has to
        // exist.
        ASSERT_GE(effect->numParams, 1);
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(512);
        (*plugin)->resume();
        (*plugin)->setParameter(0, 0.25f);
        plugin->Block(512);
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
        // The raw pointers refer to objects in the open editor's view, so use them only until
        // TearDown sends effEditClose.
        knob = FindVisual<CMyBmpCtrl3>(&editor->View());
        readout = FindVisual<CMyEdit>(&editor->View());
        ASSERT_NE(knob, nullptr);
        ASSERT_NE(readout, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, and effect is still null if loading
        // failed.
        if (effect != nullptr)
        {
            effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        }
        EXPECT_EQ(MessageBoxSink::Count(), 0u);
        // The plug-in was built from *file, so it goes first, while the file still exists; the
        // skins are cleared only after it.
        plugin.reset();
        SkinManager::Instance().DeleteAll();
    }

    float Parameter() const { return (*plugin)->getParameter(0); }

    // The level of the tone after the value settled (the slider's output is smoothed).
    double Level()
    {
        // Eight blocks of 512 are 4096 samples, about 93 ms at 44.1 kHz; they are thrown away and
        // only the ninth block is measured, on channel 0.
        for (int32_t i = 0; i < 8; ++i)
        {
            plugin->Block(512);
        }
        return Rms(plugin->Block(512)[0]);
    }

    KvPoint KnobCentre() const
    {
        // Taken in host window coordinates, which the mouse script and the captured image use too.
        const CRect at = knob->GetRectInHostWindow();
        return {at.left + kKnobSide / 2, at.top + kKnobSide / 2};
    }

    std::unique_ptr<BoundFile> file;
    std::unique_ptr<PluginUnderTest> plugin;
    AEffect* effect = nullptr;
    kv_vst_editor* editor = nullptr;
    CMyBmpCtrl3* knob = nullptr;
    CMyEdit* readout = nullptr;
};
} // namespace

TEST_P(PanelParameterKnob, ThePanelPaintsTheKnobOverItsBackground)
{
    const WindowScript::Image image = WindowScript::Capture(editor->HostWindow());
    const KvPoint c = KnobCentre();
    ASSERT_GT(image.width, c.x);
    ASSERT_GT(image.height, c.y);
    // Pixels are stored row by row, hence y * width + x; the mask drops the top byte, which is not
    // part of the colour.
    EXPECT_EQ(image.pixels[size_t(c.y) * size_t(image.width) + size_t(c.x)] & 0xFFFFFFu, kKnobColour);
    EXPECT_EQ(image.pixels[size_t(image.height - 2) * size_t(image.width) + 2] & 0xFFFFFFu,
              kBackgroundColour);
}

TEST_P(PanelParameterKnob, DragTypingHostAndProgramChangeMoveOneValue)
{
    // The readout shows ten times the parameter, so 0.25 reads 2.5. Comparing only the leading
    // characters leaves any further digits out of the test.
    EXPECT_NEAR(knob->GetPosition(), 0.25f, 1e-4) << "the knob shows the host's value";
    EXPECT_EQ(readout->GetWindowText().substr(0, 3), L"2.5");
    const double quarter = Level();
    // The level is a divisor further down, so a silent patch has to show up here.
    EXPECT_GT(quarter, 0.01);

    // Up by 40 pixels at 0.005 per pixel.
    const KvPoint from = KnobCentre();
    // Window y grows downwards, so subtracting 40 moves up: 40 * 0.005 = 0.2 on top of 0.25 gives
    // 0.45.
    WindowScript::Drag(editor->HostWindow(), from, KvPoint{from.x, from.y - 40});
    EXPECT_NEAR(knob->GetPosition(), 0.45f, 1e-4);
    EXPECT_NEAR(Parameter(), 0.45f, 1e-4);
    {
        // The recorded automations are read under the host's mutex, and the braces release it
        // before Level() runs more blocks.
        std::lock_guard<std::mutex> lock(plugin->host.mutex);
        ASSERT_FALSE(plugin->host.automations.empty()) << "the host hears of the drag";
        EXPECT_EQ(plugin->host.automations.back().first, 0);
        EXPECT_NEAR(plugin->host.automations.back().second, 0.45f, 1e-4);
    }
    EXPECT_EQ(readout->GetWindowText().substr(0, 3), L"4.5");
    EXPECT_NEAR(Level() / quarter, 4.5 / 2.5, 0.02) << "the sound follows the drag";

    // Typing into the readout.
    const CRect box = readout->GetRectInHostWindow();
    WindowScript::MouseDown(editor->HostWindow(), box.left + 4, box.top + 4);
    WindowScript::MouseUp(editor->HostWindow(), box.left + 4, box.top + 4);
    // The 6 replaces the text, and Tab ends the entry; on the readout's scale of ten that is 0.6.
    HostKey(effect, '6'); // the click selected the whole text
    HostKey(effect, 0, VKEY_TAB);
    EXPECT_NEAR(Parameter(), 0.6f, 1e-4);
    EXPECT_NEAR(knob->GetPosition(), 0.6f, 1e-4);

    // Host automation.
    (*plugin)->setParameter(0, 0.8f);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    EXPECT_NEAR(knob->GetPosition(), 0.8f, 1e-4);
    EXPECT_EQ(readout->GetWindowText().substr(0, 1), L"8");

    // Programs exist only with an automator module: program 1 still holds the value every program
    // started with; program 0 keeps 0.8.
    if (!GetParam())
    {
        EXPECT_EQ(effect->numPrograms, 1);
        return;
    }
    (*plugin)->setProgram(1);
    // SetUp and the steps above changed only program 0, so program 1 gives 0.0 and not SetUp's
    // 0.25.
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    EXPECT_NEAR(knob->GetPosition(), Parameter(), 1e-4);
    EXPECT_NEAR(Parameter(), 0.0f, 1e-4);
    (*plugin)->setProgram(0);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    EXPECT_NEAR(knob->GetPosition(), 0.8f, 1e-4);
    EXPECT_NEAR(Parameter(), 0.8f, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAutomator, PanelParameterKnob, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithAutomator")
                                               : std::string("WithoutAutomator");
                         });
