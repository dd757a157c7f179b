// A "Slider" (0 .. 10, readout shown) in each of its appearances, drawn with the default skin the build
// installs, in the editor of the plug-in as a host loads it: every appearance that makes a widget draws
// it, and the mouse and the keys move the value as the widget's kind does, which the host reads and the
// sound follows. Beside it, the roads a toggle's state takes back into the editor: reopened, another
// program, a state restored into a fresh instance.

#include "shell/KnobPanelProject.h"
#include "shell/PluginFixture.h"
#include "shell/PluginTestSupport.h"
#include "shell/SliderAppearanceProject.h"
#include "shell/VisualSearch.h"

#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyButton.h"
#include "panel/CMyEdit.h"
#include "panel/CMySliderCtrl.h"
#include "platform/windows/Window.h"
#include "shell/KvEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace plugin_test;

namespace
{
using slider_appearance::kBlock;
using slider_appearance::SliderProject;

// The colours of the panel's own background, read where nothing lies on it: the editor's bottom rows.
std::set<uint32_t> BackgroundColours(const WindowScript::Image& image)
{
    std::set<uint32_t> colours;
    for (int32_t y = image.height - 8; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            colours.insert(image.At(x, y) & 0x00FFFFFFu);
    return colours;
}

// Pixels of the rectangle that are not the panel's background: what the widget drew there.
size_t Inked(const WindowScript::Image& image, const CRect& r)
{
    const std::set<uint32_t> background = BackgroundColours(image);
    size_t inked = 0;
    for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min(r.bottom, image.height); ++y)
        for (int32_t x = std::max<int32_t>(r.left, 0); x < std::min(r.right, image.width); ++x)
            inked += background.count(image.At(x, y) & 0x00FFFFFFu) == 0 ? 1 : 0;
    return inked;
}

// Pixels of the rectangle that differ between two pictures.
size_t Differing(const WindowScript::Image& a, const WindowScript::Image& b, const CRect& r)
{
    size_t differing = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            differing += (a.At(x, y) & 0x00FFFFFFu) != (b.At(x, y) & 0x00FFFFFFu) ? 1 : 0;
    return differing;
}

class SliderFace : public WithInstalledSkins<PluginFixture<>>
{
protected:
    // Loaded and started, the host's value at `normalised`, the editor open headless.
    void Start(int32_t appearance, float normalised)
    {
        LoadPlugin(SliderProject(appearance));
        if (HasFatalFailure())
            return;
        ASSERT_EQ(effect->numParams, 1);
        (*plugin)->setSampleRate(44100.0f);
        (*plugin)->setBlockSize(kBlock);
        (*plugin)->resume();
        (*plugin)->setParameter(0, normalised);
        plugin->Block(kBlock);
        (*plugin)->SetGestureClock([this] { return gestureMs.load(); });
        OpenEditor();
    }
    void OpenEditor()
    {
        ASSERT_EQ(effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0), 1);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        editor = dynamic_cast<kv_vst_editor*>((*plugin)->getEditor());
        ASSERT_NE(editor, nullptr);
    }
    void CloseEditor()
    {
        effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0);
        editor = nullptr;
    }

    // The slider's widget on the panel (the readout is no widget); null for none.
    CVisualOb* Widget()
    {
        CVisualOb* view = &editor->View();
        if (auto* bitmap = FindVisual<CMyBmpCtrl3>(view))
            return bitmap;
        if (auto* slider = FindVisual<CMySliderCtrl>(view))
            return slider;
        return FindVisual<CMyButton>(view);
    }
    WindowScript::Image Picture() { return WindowScript::Capture(editor->HostWindow()); }
    KvPoint CentreOf(CVisualOb* widget)
    {
        const CRect r = widget->GetRectInHostWindow();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void Press(CVisualOb* widget)
    {
        WindowScript::MouseDown(editor->HostWindow(), CentreOf(widget).x, CentreOf(widget).y);
    }
    void Release(CVisualOb* widget)
    {
        WindowScript::MouseUp(editor->HostWindow(), CentreOf(widget).x, CentreOf(widget).y);
    }
    void Click(CVisualOb* widget)
    {
        Press(widget);
        Release(widget);
    }
    // A bitmap widget takes no focus from a click: the user reaches it from the readout with Shift+Tab,
    // or with Tab, which wraps round the slider's two controls.
    void FocusByTab(CVisualOb* widget, bool backwards = true)
    {
        auto* readout = FindVisual<CMyEdit>(&editor->View());
        ASSERT_NE(readout, nullptr);
        Click(readout);
        ASSERT_EQ(HostKey(effect, 0, VKEY_TAB, backwards ? MODIFIER_SHIFT : 0), 1);
        ASSERT_EQ(CVisualOb::GetFocused(), widget)
            << (backwards ? "Shift+Tab" : "Tab") << " from the readout reaches the widget";
        // A window control keeps the platform's focus too: its keys come to it.
        if (auto* control = dynamic_cast<CWndOb*>(widget))
        {
            ASSERT_TRUE(control->GetWindow() != nullptr && control->GetWindow()->HasFocus());
        }
    }
    // A key as the host forwards it: the focused widget uses it (the call answers 1) and its edit
    // reaches the host as one gesture, as a press of the mouse does.
    void Key(VstInt32 key)
    {
        const size_t before = Gestures().size();
        EXPECT_EQ(HostKeyDown(effect, 0, key), 1) << "key " << key;
        EXPECT_EQ(HostKeyUp(effect, 0, key), 1) << "key " << key;
        ExpectOneGestureSince(before);
    }
    std::vector<HostRecord::GestureCall> Gestures()
    {
        // A one-step edit's gesture stays open a while and across a processing call, for hosts that
        // sample touched controls: time passes, the host processes and idles, and it ends.
        gestureMs += 1000;
        for (int round = 0; round < 2; ++round)
        {
            plugin->Block(kBlock);
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
        }
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.gestures;
    }
    // Since `before`: a begin, the value's writes, an end.
    void ExpectOneGestureSince(size_t before)
    {
        const std::vector<HostRecord::GestureCall> calls = Gestures();
        ASSERT_GE(calls.size(), before + 3) << "a gesture with at least one write";
        EXPECT_EQ(calls[before].opcode, audioMasterBeginEdit);
        for (size_t i = before + 1; i + 1 < calls.size(); ++i)
            EXPECT_EQ(calls[i].opcode, audioMasterAutomate) << i - before;
        EXPECT_EQ(calls.back().opcode, audioMasterEndEdit);
    }
    float HostValue() { return (*plugin)->getParameter(0); }
    // The output's level once the slider's glide has settled.
    double Level()
    {
        for (int i = 0; i < 6; ++i)
            plugin->Block(kBlock);
        return knob_panel::Rms(plugin->Block(kBlock)[0]);
    }

    std::atomic<int64_t> gestureMs{0};
};

// How the widget of an appearance takes the user's input.
enum class Moves
{
    Nothing,    // no widget
    Keys,       // the plain slider: focused by a click, moved by the arrow keys
    Vertical,   // dragged up and down, and the arrow keys
    Horizontal, // dragged left and right, and the arrow keys
    Momentary,  // 1 while the mouse or the space bar holds it, 0 after
    Latching,   // each click, and each press of the space bar, flips it
};

struct Row
{
    int32_t appearance;
    const char* name;
    Moves moves;
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << "appearance " << row.appearance << " (" << row.name << ")";
}

// The appearance list, "None=-1" to "Small Button (Toggle)" = 9.
constexpr Row kRows[] = {
    {-1, "None", Moves::Nothing},
    {0, "PlainSlider", Moves::Keys},
    {1, "VertSlider", Moves::Vertical},
    {2, "HorizSlider", Moves::Horizontal},
    {3, "Knob", Moves::Vertical},
    {4, "Button", Moves::Momentary},
    {5, "ButtonToggle", Moves::Latching},
    {6, "PlainButton", Moves::Momentary},
    {7, "SmallKnob", Moves::Vertical},
    {8, "SmallButton", Moves::Momentary},
    {9, "SmallButtonToggle", Moves::Latching},
};

class SliderAppearance : public SliderFace, public ::testing::WithParamInterface<Row>
{
};
} // namespace

TEST_P(SliderAppearance, DrawsItsWidgetAndMovesTheHostValueAndTheSound)
{
    const Row row = GetParam();
    const bool button = row.moves == Moves::Momentary || row.moves == Moves::Latching;
    // Buttons start off, the others at a quarter.
    const float start = button ? 0.0f : 0.25f;
    Start(row.appearance, start);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(MessageBoxSink::Count(), 0u) << "every image the slider asks for is in the default skin";
    ASSERT_NE(FindVisual<CMyEdit>(&editor->View()), nullptr) << "the readout shows in every appearance";
    CVisualOb* widget = Widget();
    const WindowScript::Image before = Picture();
    if (row.moves == Moves::Nothing)
    {
        EXPECT_EQ(widget, nullptr);
        return;
    }
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->IsVisible());
    const CRect at = widget->GetRectInHostWindow();
    EXPECT_GE(at.Width(), 10);
    EXPECT_GE(at.Height(), 10);
    const size_t area = size_t(at.Width()) * size_t(at.Height());
    EXPECT_GT(Inked(before, at), area / 4) << "the widget is drawn where it lies";
    if (auto* bitmap = dynamic_cast<CMyBmpCtrl3*>(widget))
    {
        EXPECT_TRUE(bitmap->GetImage()) << "the skin image loaded";
        EXPECT_FLOAT_EQ(bitmap->GetPosition(), start);
    }
    const double startLevel = Level();

    switch (row.moves)
    {
        case Moves::Vertical:
        case Moves::Horizontal:
        {
            const KvPoint from = CentreOf(widget);
            const KvPoint to =
                row.moves == Moves::Vertical ? KvPoint{from.x, from.y - 40} : KvPoint{from.x + 40, from.y};
            WindowScript::Drag(editor->HostWindow(), from, to);
            EXPECT_NEAR(HostValue(), 0.45f, 1e-4) << "0.005 a pixel";
            EXPECT_GT(Differing(before, Picture(), at), 0u) << "the widget shows the new value";
            EXPECT_NEAR(Level() / startLevel, 0.45 / 0.25, 0.02) << "a linear VCA's level follows the value";
            FocusByTab(widget);
            Key(VKEY_UP);
            EXPECT_NEAR(HostValue(), 0.46f, 1e-4) << "an arrow key steps by a hundredth";
            Key(VKEY_LEFT);
            Key(VKEY_LEFT);
            EXPECT_NEAR(HostValue(), 0.44f, 1e-4);
            EXPECT_EQ(HostKey(effect, 'a'), 0) << "a key the widget has no use for is the host's";
            EXPECT_EQ(HostKey(effect, 0, VKEY_F1), 0);
            break;
        }
        case Moves::Keys:
        {
            // A window control: a click gives it the focus, and so do Tab and Shift+Tab.
            for (bool backwards : {false, true})
            {
                FocusByTab(widget, backwards);
                const float reached = HostValue();
                Key(VKEY_DOWN);
                EXPECT_NEAR(HostValue(), reached - 0.01f, 1e-4) << "reached by Tab, backwards " << backwards;
                EXPECT_EQ(HostKey(effect, 'a'), 0) << "a key the slider has no use for is the host's";
            }
            Click(widget);
            const float clicked = HostValue();
            Key(VKEY_UP);
            EXPECT_NEAR(HostValue(), clicked + 0.01f, 1e-4) << "an arrow key steps by a hundredth";
            Key(VKEY_HOME);
            EXPECT_NEAR(HostValue(), 1.0f, 1e-4) << "Home: the top of the range";
            EXPECT_GT(Differing(before, Picture(), at), 0u) << "the widget shows the new value";
            EXPECT_NEAR(Level() / startLevel, 1.0 / 0.25, 0.04);
            break;
        }
        case Moves::Momentary:
        {
            ASSERT_NEAR(startLevel, 0.0, 1e-6) << "off: silent";
            Press(widget);
            EXPECT_FLOAT_EQ(HostValue(), 1.0f) << "held: the top of the range";
            const double held = Level();
            EXPECT_GT(held, 0.1) << "the sound follows while held";
            if (dynamic_cast<CMyBmpCtrl3*>(widget) != nullptr)
            {
                EXPECT_GT(Differing(before, Picture(), at), 0u) << "the button shows pressed";
            }
            Release(widget);
            EXPECT_FLOAT_EQ(HostValue(), 0.0f) << "it springs back";
            EXPECT_NEAR(Level(), 0.0, 1e-6);
            if (dynamic_cast<CMyBmpCtrl3*>(widget) != nullptr)
            {
                EXPECT_EQ(Differing(before, Picture(), at), 0u) << "and shows released";
            }
            // The space bar holds it as the mouse does, on each road to it: a plain button is focused by
            // the click already.
            for (int road = dynamic_cast<CMyBmpCtrl3*>(widget) != nullptr ? 1 : 0; road < 3; ++road)
            {
                if (road != 0)
                {
                    FocusByTab(widget, road == 1);
                }
                const size_t before = Gestures().size();
                EXPECT_EQ(HostKeyDown(effect, 0, VKEY_SPACE), 1) << "road " << road;
                EXPECT_FLOAT_EQ(HostValue(), 1.0f);
                EXPECT_EQ(HostKeyDown(effect, 0, VKEY_SPACE), 1) << "the host repeats the held key";
                EXPECT_FLOAT_EQ(HostValue(), 1.0f);
                EXPECT_EQ(HostKeyUp(effect, 0, VKEY_SPACE), 1);
                EXPECT_FLOAT_EQ(HostValue(), 0.0f);
                ExpectOneGestureSince(before);
                EXPECT_EQ(HostKey(effect, 0, VKEY_F1), 0) << "a key the button has no use for is the host's";
            }
            break;
        }
        case Moves::Latching:
        {
            ASSERT_NEAR(startLevel, 0.0, 1e-6) << "off: silent";
            Click(widget);
            EXPECT_FLOAT_EQ(HostValue(), 1.0f) << "it latches on";
            const WindowScript::Image on = Picture();
            EXPECT_GT(Differing(before, on, at), 0u) << "the button shows on";
            EXPECT_GT(Level(), 0.1) << "the sound follows";
            Click(widget);
            EXPECT_FLOAT_EQ(HostValue(), 0.0f) << "the next click lets it go";
            EXPECT_NEAR(Level(), 0.0, 1e-6);
            EXPECT_EQ(Differing(before, Picture(), at), 0u);
            // The space bar flips it; its release changes nothing.
            FocusByTab(widget);
            Key(VKEY_SPACE);
            EXPECT_FLOAT_EQ(HostValue(), 1.0f);
            EXPECT_EQ(Differing(on, Picture(), at), 0u);
            FocusByTab(widget, false);
            Key(VKEY_SPACE);
            EXPECT_FLOAT_EQ(HostValue(), 0.0f);
            break;
        }
        case Moves::Nothing:
            break;
    }
    // The host's own value reaches the widget.
    (*plugin)->setParameter(0, 1.0f);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    if (auto* bitmap = dynamic_cast<CMyBmpCtrl3*>(widget))
    {
        EXPECT_FLOAT_EQ(bitmap->GetPosition(), 1.0f);
    }
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryAppearance, SliderAppearance, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info)
                         { return std::string(info.param.name); });

namespace
{
class SliderToggleRoads : public SliderFace, public ::testing::WithParamInterface<int32_t>
{
protected:
    float ShownPosition()
    {
        auto* bitmap = dynamic_cast<CMyBmpCtrl3*>(Widget());
        return bitmap != nullptr ? bitmap->GetPosition() : -1.0f;
    }
    // The widget's pixels as the editor shows them now.
    WindowScript::Image WidgetPicture()
    {
        const WindowScript::Image all = Picture();
        const CRect r = Widget()->GetRectInHostWindow();
        WindowScript::Image part{r.Width(), r.Height(), {}};
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                part.pixels.push_back(all.At(x, y) & 0x00FFFFFFu);
        return part;
    }
    void Program(int32_t program)
    {
        effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0);
        plugin->Block(kBlock);
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    }
};
} // namespace

// A toggle latched on by a click shows on, and plays, wherever its state comes back from: the editor
// reopened, the program it was set in chosen again, the host's saved state restored into a fresh
// instance.
TEST_P(SliderToggleRoads, ALatchedStateShowsAndPlaysOnEveryRoadBack)
{
    Start(GetParam(), 0.0f);
    ASSERT_FALSE(HasFatalFailure());
    const WindowScript::Image off = WidgetPicture();
    Click(Widget());
    ASSERT_FLOAT_EQ(HostValue(), 1.0f);
    const WindowScript::Image on = WidgetPicture();
    ASSERT_NE(on.pixels, off.pixels);

    CloseEditor();
    OpenEditor();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FLOAT_EQ(ShownPosition(), 1.0f) << "reopened";
    EXPECT_EQ(WidgetPicture().pixels, on.pixels);

    Program(1);
    EXPECT_FLOAT_EQ(HostValue(), 0.0f) << "the other program keeps its own value";
    EXPECT_FLOAT_EQ(ShownPosition(), 0.0f);
    EXPECT_EQ(WidgetPicture().pixels, off.pixels);
    EXPECT_NEAR(Level(), 0.0, 1e-6);
    Program(0);
    EXPECT_FLOAT_EQ(ShownPosition(), 1.0f) << "its own program again";
    EXPECT_EQ(WidgetPicture().pixels, on.pixels);
    EXPECT_GT(Level(), 0.1);

    void* data = nullptr;
    const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    CloseEditor();
    plugin.reset();
    file.reset();

    Start(GetParam(), 0.0f);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FLOAT_EQ(ShownPosition(), 0.0f) << "a fresh instance starts off";
    ASSERT_EQ(effect->dispatcher(effect, effSetChunk, 0, VstIntPtr(chunk.size()),
                                 const_cast<uint8_t*>(chunk.data()), 0),
              1);
    plugin->Block(kBlock);
    effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
    EXPECT_FLOAT_EQ(HostValue(), 1.0f) << "restored";
    EXPECT_FLOAT_EQ(ShownPosition(), 1.0f);
    EXPECT_EQ(WidgetPicture().pixels, on.pixels);
    EXPECT_GT(Level(), 0.1);
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

// Ardour, its lane in Latch and the transport rolling, writes the lane's value into each block until the
// user touches the parameter, and the block then carries the user's gesture to it: a space bar's flip meets
// a write of the value before it, which Ardour made before it heard the flip. Ardour records the flip and,
// touched from then on, writes nothing more: the toggle shows and plays what it recorded, and the next
// space bar flips from there.
TEST_P(SliderToggleRoads, InArdoursLatchTheSpaceBarFlipsFromWhatArdourRecorded)
{
    HostProductForNextPlugins() = "Ardour";
    Start(GetParam(), 0.0f);
    HostProductForNextPlugins().clear();
    ASSERT_FALSE(HasFatalFailure());
    const auto calls = [&]
    {
        const std::lock_guard<std::mutex> lock(plugin->host.mutex);
        return plugin->host.gestures;
    };
    // One of Ardour's blocks, on one of its processing threads: its output.
    const auto block = [&]
    {
        bool touched = false;
        for (const HostRecord::GestureCall& c : calls())
            touched = touched || c.opcode == audioMasterBeginEdit;
        std::vector<float> out;
        std::thread processing(
            [&]
            {
                if (!touched)
                    effect->setParameter(effect, 0, 0.0f);
                InHostProcessing() = true;
                out = plugin->Block(kBlock)[0];
                InHostProcessing() = false;
            });
        processing.join();
        return out;
    };
    block();
    FocusByTab(Widget());
    for (const float flipped : {1.0f, 0.0f})
    {
        SCOPED_TRACE(flipped == 1.0f ? "on" : "off");
        const size_t before = calls().size();
        ASSERT_EQ(HostKeyDown(effect, 0, VKEY_SPACE), 1);
        ASSERT_EQ(HostKeyUp(effect, 0, VKEY_SPACE), 1);
        // A one-step edit's gesture ends once the host has had it a while and across a block.
        std::vector<HostRecord::GestureCall> heard;
        for (int round = 0; round < 20 && (heard.empty() || heard.back().opcode != audioMasterEndEdit);
             ++round)
        {
            block();
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0);
            gestureMs += 50;
            const std::vector<HostRecord::GestureCall> all = calls();
            heard.assign(all.begin() + std::ptrdiff_t(before), all.end());
        }
        ASSERT_EQ(heard.size(), 3u);
        EXPECT_EQ(heard[0].opcode, audioMasterBeginEdit);
        EXPECT_EQ(heard[1].opcode, audioMasterAutomate);
        EXPECT_FLOAT_EQ(heard[1].value, flipped) << "Ardour records the flip";
        EXPECT_EQ(heard[2].opcode, audioMasterEndEdit);
        EXPECT_FLOAT_EQ(HostValue(), flipped) << "what Ardour reads back";
        // Asked on the GUI thread, the value's text takes into the editor what the host wrote since.
        char text[KvVst::kParameterTextBytes] = {};
        effect->dispatcher(effect, effGetParamDisplay, 0, 0, text, 0.0f);
        EXPECT_FLOAT_EQ(ShownPosition(), flipped) << "what the toggle shows";
        std::vector<float> out;
        for (int i = 0; i < 7; ++i)
            out = block();
        if (flipped == 1.0f)
            EXPECT_GT(knob_panel::Rms(out), 0.1) << "what the sound follows";
        else
            EXPECT_NEAR(knob_panel::Rms(out), 0.0, 1e-6) << "what the sound follows";
    }
    EXPECT_EQ(MessageBoxSink::Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Toggles, SliderToggleRoads, ::testing::Values(5, 9),
                         [](const ::testing::TestParamInfo<int32_t>& info)
                         { return info.param == 5 ? std::string("Button") : std::string("SmallButton"); });
