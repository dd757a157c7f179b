/*
 * Feeds the LED, peak meter and volt meter modules values in the form of DSP messages, then checks
 * what they report, show and paint. The MeterPanel fixture installs a skin, a document and a
 * headless window, in that order, because modules need the document and their widgets look up skin
 * images by name. A test adds modules, builds their widgets into the shared view, shows the window
 * if it clicks or captures, and then feeds values. A value travels from FeedFromDsp through the
 * module's parameter to the module and on to its widget. The clock is shared by the whole run and
 * moves only when a test advances it.
 */
#include "panel/Ctl_Meters.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "catalogue/IPlug.h"
#include "document/DocumentTestSupport.h"
#include "engine/queues/QueueMessageHeader.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "panel/CMyBmpCtrl3.h"
#include "panel/CMyTextLabel.h"
#include "presets/CPatchManager.h"
#include "presets/CPatchSelDecorator.h"
#include "presets/PatchParameter_base.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// The LED, peak meter and volt meter modules on a headless panel, fed the way the DSP side reports
// their values: a value message to the module's parameter.

using namespace doctest_types;

namespace
{
// Keeps its value from one test to the next, so tests advance it and never set it back.
uint32_t g_now = 500000;
uint32_t FakeClock()
{
    return g_now;
}

// An LED of two 12 x 12 frames: dark red (off) and bright red (lit).
CAnimBitmap* LedImage()
{
    // The frames are stacked vertically in one 12 x 24 bitmap: pixels 0 to 143 are frame 0 (off)
    // and 144 to 287 are frame 1 (lit). The last frame is an index, so 1 means two frames.
    auto* image = new CAnimBitmap(L"led", CSkinBitmap::kColour);
    std::vector<uint32_t> pixels(12 * 24, 0x00400000);
    std::fill(pixels.begin() + 12 * 12, pixels.end(), 0x00FF2020);
    image->SetPixels(12, 24, std::move(pixels));
    image->m_type = CAnimBitmap::kKnob;
    // The image itself carries a click response, so in the click test it is not the picture that
    // makes the LED passive.
    image->m_mouseResponse = CMyBmpCtrl3::kClick;
    image->m_frameSize = {12, 12};
    image->m_lastFrame = 1;
    return image;
}

// A bar graph 8 x 42 of 10 segments of 4 rows from row 1: lit green above unlit dark green.
CAnimBitmap* BarGraphImage()
{
    // The bitmap holds two full-height bars, the lit one in rows 0 to 41 and the unlit one in rows
    // 42 to 83. Within a bar the segments take 10 x 4 = 40 rows, 1 to 40, which leaves row 0 and
    // row 41 as margins.
    auto* image = new CAnimBitmap(L"bar_graph1", CSkinBitmap::kColour);
    std::vector<uint32_t> pixels(8 * 84, 0x00003000);
    std::fill(pixels.begin(), pixels.begin() + 8 * 42, 0x0000E000);
    image->SetPixels(8, 84, std::move(pixels));
    image->m_type = CAnimBitmap::kBarGraph;
    image->m_frameSize = {8, 42};
    image->m_lastFrame = 1;
    image->m_segmentCount = 10;
    image->m_handleRangeStart = 1;
    image->m_handleRangeEnd = 4;
    return image;
}

// Owns the document and the decorator, while the manager, root and view are plain pointers into
// the trees those build. The document is a member, so it and its modules go only after TearDown
// has removed the widgets and the window.
class MeterPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Types must be registered before AddModule can find them by name.
        EnsureTypes();
        CVisualOb::SetClock(&FakeClock);
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        skin->AddImage(LedImage());
        skin->AddImage(BarGraphImage());
        // The readout's text in yellow, so that it shows on its black ground.
        skin->AddFont(std::make_unique<SkinFontInfo>(L"control_label", L"Arial", 12, RGB(255, 255, 0)));
        SkinManager::Instance().AddSkin(std::move(skin));

        document.OnNewDocument();
        manager = dynamic_cast<CPatchManager*>(document.GetRoot()->GetPatchManager());
        ASSERT_NE(manager, nullptr);
        host = Window::CreateTopLevel({160, 60}, nullptr);
        // The automator's frame paints nothing itself: the panel window below it does.
        decorator = std::make_unique<PatchAutomationDecorator_ui>(manager);
        root = new PanelRoot(host);
        decorator->SetChild(root);
        view = new CMyView;
        root->AddOwnedChild(view);
        decorator->SetRect({0, 0, 160, 60});
        view->SetRect({0, 0, 160, 60});
    }
    void TearDown() override
    {
        // The widget tree is hidden and released while its host window still exists; only then is
        // the window destroyed. The clock and the skins are global, so they are put back for
        // whatever test runs next.
        decorator->Hide();
        decorator.reset();
        Window::Destroy(host);
        CVisualOb::SetClock(nullptr);
        SkinManager::Instance().DeleteAll();
    }

    // Creates a module of class T for a registered type and hands it to the document's root
    // container. Initialise comes after AddChild, so the module is already in the document when it
    // sets itself up. The null check is an EXPECT because ASSERT macros cannot be used in a
    // function that returns a value.
    template<class T>
    T* AddModule(const wchar_t* typeId)
    {
        Module_Info* type = ModuleRegistry::Instance().Find(typeId);
        EXPECT_NE(type, nullptr) << "no module type";
        auto* module = new T(type);
        document.GetRoot()->AddChild(module);
        module->Initialise(false);
        return module;
    }

    // Builds the module's face into the view at (x, y); answers the widget it made.
    CVisualOb* Build(CUG* module, int32_t x, int32_t y, int32_t width = 0)
    {
        // BuildPanelContents does not hand back what it made, so the new widget is found by
        // comparing the view's children before and after. If a module adds several, the last one
        // is returned.
        const std::vector<CVisualOb*> before = view->Children();
        module->BuildPanelContents(view, 0);
        CVisualOb* made = nullptr;
        for (CVisualOb* child : view->Children())
        {
            if (std::find(before.begin(), before.end(), child) == before.end())
                made = child;
        }
        EXPECT_NE(made, nullptr);
        if (made)
        {
            // The widget is measured against the window's 160 x 60 size. A positive width replaces
            // the measured one, while the height is always the measured one.
            CSize size = made->Measure(160, 60);
            if (width > 0)
                size.cx = width;
            made->SetRect({x, y, x + size.cx, y + size.cy});
        }
        return made;
    }

    // Must follow Build, and must come before clicks and captures, which work on the host window.
    // Painting is forced at once because no message loop runs here.
    void Show()
    {
        decorator->Show();
        host->PaintPending();
    }

    // The value message the DSP side sends for the module's parameter 0.
    void FeedFromDsp(CUG* module, float value)
    {
        PatchParameter_base* parameter = manager->FindParameter(module, 0);
        // A failed ASSERT leaves only this helper; the calling test carries on with the value
        // unfed.
        ASSERT_NE(parameter, nullptr);
        // The message is 17 bytes: one zero byte, then voice, program, value and the closing -1 at
        // four bytes each, in the machine's own byte order. The parameter reads them back in the
        // same sequence, so the order of the put calls matters.
        std::vector<uint8_t> bytes{0};
        auto put = [&bytes](const void* p, size_t n)
        {
            const auto* b = static_cast<const uint8_t*>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        const int32_t voice = 0;
        const int32_t program = 0;
        const int32_t end = -1;
        put(&voice, 4);
        put(&program, 4);
        put(&value, 4);
        put(&end, 4);
        BytesInputStream stream(bytes);
        parameter->OnDspMessage(QueueMessageId::ppc, stream);
    }

    CKorvaneDocBase document;
    CPatchManager* manager = nullptr;
    Window* host = nullptr;
    std::unique_ptr<PatchAutomationDecorator_ui> decorator;
    PanelRoot* root = nullptr;
    CMyView* view = nullptr;
};
} // namespace

TEST_F(MeterPanel, ModulesReportTheDspValueAndThePeakMeterAsAFraction)
{
    auto* led = AddModule<Ctl_LED>(L"LED Indicator");
    auto* peak = AddModule<Ctl_PeakMeter>(L"Peak Meter");
    auto* volts = AddModule<Ctl_VoltMeter>(L"Volt Meter");
    // The peak meter is expected to divide by 100 without clamping, so -2.5 becomes -0.025. The
    // volt text drops needless zeros and rounds small values away: 0.0004 reads as 0.
    const struct
    {
        float dsp;
        double led;
        double peak;
        const wchar_t* voltText;
    } cases[] = {
        {50.0f, 50.0, 0.5, L"50"},
        {0.0004f, 0.0004f, 0.000004f, L"0"},
        {-2.5f, -2.5, -0.025f, L"-2.5"},
        {100.0f, 100.0, 1.0, L"100"},
    };
    for (const auto& c : cases)
    {
        FeedFromDsp(led, c.dsp);
        FeedFromDsp(peak, c.dsp);
        FeedFromDsp(volts, c.dsp);
        // Compared as floats with a few units of rounding allowed, since the table holds doubles
        // made partly from float literals and the peak value has been divided.
        EXPECT_FLOAT_EQ(float(led->GetFloatValue(0)), float(c.led)) << c.dsp;
        EXPECT_FLOAT_EQ(float(peak->GetFloatValue(0)), float(c.peak)) << c.dsp;
        EXPECT_EQ(volts->GetValueText(-1), c.voltText) << c.dsp;
    }
    EXPECT_EQ(static_cast<generic_parameter*>(led)->GetPatchCount(), 1)
        << "the shown value is not per program";
    EXPECT_EQ(led->GetDatatype(), 3);
}

TEST_F(MeterPanel, AValueFromTheDspSideRefreshesTheValueWatchers)
{
    auto* volts = AddModule<Ctl_VoltMeter>(L"Volt Meter");
    // The window is never shown in this test, so the label's text has to change through watching
    // the module and not through painting.
    auto* label = dynamic_cast<CMyTextLabel*>(Build(volts, 0, 0, 60));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Watched(), static_cast<generic_parameter*>(volts));
    const uint32_t flags = kVisFillWidth | kVisUserWidth | kVisOwnedByParent;
    // Masking lets the label carry further flags; only these three are required.
    EXPECT_EQ(label->GetFlags() & flags, flags);
    FeedFromDsp(volts, 1.23456f);
    // Three decimals at most, rounded: 1.23456 gives 1.235, while 0.0002 rounds to zero and loses
    // its decimals.
    EXPECT_EQ(label->GetText(), L"1.235");
    FeedFromDsp(volts, 0.0002f);
    EXPECT_EQ(label->GetText(), L"0");
}

TEST_F(MeterPanel, ClickingALightOrABarGraphChangesNothing)
{
    auto* led = AddModule<Ctl_LED>(L"LED Indicator");
    auto* peak = AddModule<Ctl_PeakMeter>(L"Peak Meter");
    auto* ledWidget = dynamic_cast<CMyBmpCtrl3*>(Build(led, 10, 10));
    auto* barWidget = dynamic_cast<CMyBmpCtrl3*>(Build(peak, 40, 10));
    ASSERT_NE(ledWidget, nullptr);
    ASSERT_NE(barWidget, nullptr);
    EXPECT_EQ(ledWidget->FilenamePin().GetValue(), L"led");
    EXPECT_EQ(barWidget->FilenamePin().GetValue(), L"bar_graph1");
    EXPECT_TRUE(ledWidget->HasFlags(kVisReadOnly));
    EXPECT_TRUE(barWidget->HasFlags(kVisReadOnly));
    Show();
    // Values are fed before the positions are noted, so any later difference can come only from
    // the clicks.
    FeedFromDsp(led, 0.0f);
    FeedFromDsp(peak, 5.0f);
    const float ledBefore = ledWidget->GetPosition();
    const float barBefore = barWidget->GetPosition();
    const double valueBefore = manager->FindParameter(led, 0)->GetValueAsDouble(0, 0, -1);
    // At their frame sizes the LED covers x 10 to 21 and y 10 to 21, and the bar covers x 40 to 47
    // and y 10 to 51, so each point lands inside one widget.
    for (CPoint p : {CPoint{15, 15}, CPoint{43, 30}})
    {
        // A second passes before each press, so the two clicks do not share one moment on the
        // frozen clock.
        g_now += 1000;
        WindowScript::MouseDown(host, p.x, p.y);
        WindowScript::MouseUp(host, p.x, p.y);
    }
    EXPECT_EQ(ledWidget->GetPosition(), ledBefore);
    EXPECT_EQ(barWidget->GetPosition(), barBefore);
    // The parameter is checked as well as the widget, because a click could write a value through
    // without moving the picture.
    EXPECT_EQ(manager->FindParameter(led, 0)->GetValueAsDouble(0, 0, -1), valueBefore);
}

TEST_F(MeterPanel, PicturesOfEachFaceAtAFewLevels)
{
    auto* led = AddModule<Ctl_LED>(L"LED Indicator");
    auto* peak = AddModule<Ctl_PeakMeter>(L"Peak Meter");
    auto* volts = AddModule<Ctl_VoltMeter>(L"Volt Meter");
    // The faces sit side by side without overlapping: LED from x 4, bar from x 24, readout from x
    // 40 to 99. The tallest, the 42-row bar, ends at y 46 of 60.
    auto* ledWidget = dynamic_cast<CMyBmpCtrl3*>(Build(led, 4, 4));
    auto* barWidget = dynamic_cast<CMyBmpCtrl3*>(Build(peak, 24, 4));
    Build(volts, 40, 4, 60);
    ASSERT_NE(ledWidget, nullptr);
    ASSERT_NE(barWidget, nullptr);
    Show();
    const struct
    {
        float value;
        const char* picture;
    } levels[] = {{0.0f, "meters_off"}, {5.0f, "meters_half"}, {10.0f, "meters_full"}};
    for (const auto& level : levels)
    {
        // One window serves all three levels, so each round must feed every module or the picture
        // would keep a value from the round before.
        FeedFromDsp(led, level.value);
        FeedFromDsp(peak, level.value);
        FeedFromDsp(volts, level.value);
        EXPECT_TRUE(reference_image::Matches(WindowScript::Capture(host), level.picture, 0.02))
            << level.picture;
    }
}
