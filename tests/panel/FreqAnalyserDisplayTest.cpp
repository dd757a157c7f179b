#include "panel/Ctl_FreqAn.h"

#include "PanelRoot.h"
#include "ReferenceImage.h"
#include "catalogue/IPlug.h"
#include "document/DocumentTestSupport.h"
#include "engine/queues/QueueMessageHeader.h"
#include "gui/PanelView.h"
#include "gui/Skins.h"
#include "modules/midi_logic/ug_freq_anal.h"
#include "platform/gfx/Gdi.h"
#include "support/ModuleTestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

// The analyser's panel face: the spectra its DSP object publishes, drawn over a level grid on a linear
// or logarithmic frequency axis.

using namespace doctest_types;

namespace
{
constexpr uint32_t kGreen = 0x00FF00;

Module_Info* AnalyserType()
{
    EnsureTypes();
    Module_Info* type = ModuleRegistry::Instance().Find(L"Freq Analyser");
    EXPECT_NE(type, nullptr);
    return type;
}

std::vector<uint8_t> Int32Payload(int32_t value)
{
    std::vector<uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i)
    {
        bytes[size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
    }
    return bytes;
}

void SendSampleRate(Ctl_FreqAn& display, int32_t rate)
{
    const std::vector<uint8_t> payload = Int32Payload(rate);
    BytesInputStream stream(payload);
    display.OnMessage(QueueMessageId::srte, stream);
}

// Publishes one frame as the DSP side does.
void Publish(Ctl_FreqAn& display, const std::function<float(int32_t)>& linear,
             const std::function<float(int32_t)>& log)
{
    FreqAnalyserDisplay::Frame& frame = display.Display().frames.WriteBuffer();
    for (int32_t k = 0; k < FreqAnalyserDisplay::kLinearBins; ++k)
    {
        frame.linear[size_t(k)] = linear(k);
    }
    for (int32_t i = 0; i < FreqAnalyserDisplay::kBands; ++i)
    {
        frame.log[size_t(i)] = log(i);
    }
    display.Display().frames.Publish();
}

// The display module on a panel of its own, painted in a headless window.
class SpectrumPanel : public ::testing::Test
{
protected:
    static constexpr int32_t kWidth = 256;
    static constexpr int32_t kHeight = 100;

    void SetUp() override
    {
        auto skin = std::make_unique<SkinInfo>(&SkinManager::Instance());
        skin->SetName(L"default");
        auto font = std::make_unique<SkinFontInfo>(L"tty", L"Courier New", 11, RGB(0, 200, 0));
        font->m_flags = 0;
        font->m_background = 0x000000;
        skin->AddFont(std::move(font));
        SkinManager::Instance().AddSkin(std::move(skin));
        display = std::make_unique<Ctl_FreqAn>(AnalyserType());
        display->Initialise(false);

        host = Window::CreateTopLevel({kWidth, kHeight}, nullptr);
        root = std::make_unique<PanelRoot>(host);
        view = new CMyView;
        root->AddOwnedChild(view);
        root->SetRect({0, 0, kWidth, kHeight});
        view->SetRect({0, 0, kWidth, kHeight});
        display->BuildPanelContents(view, 0);
        ASSERT_EQ(view->Children().size(), 1u);
        area = view->Children()[0];
        root->Show();
        area->SetRect({0, 0, kWidth, kHeight});
    }
    void TearDown() override
    {
        root->Hide();
        root.reset();
        Window::Destroy(host);
        display.reset();
        SkinManager::Instance().DeleteAll();
    }

    void SetScale(const wchar_t* text)
    {
        IPlug* scale = display->FindPlugByName(L"Freq Scale");
        ASSERT_NE(scale, nullptr);
        scale->SetDefault(text);
        display->OnPlugPropertyChanged(scale);
    }

    // Rows of column x that are curve green.
    static std::vector<int32_t> GreenRows(const WindowScript::Image& picture, int32_t x)
    {
        std::vector<int32_t> rows;
        for (int32_t y = 0; y < picture.height; ++y)
        {
            if (picture.At(x, y) == kGreen)
            {
                rows.push_back(y);
            }
        }
        return rows;
    }

    std::unique_ptr<Ctl_FreqAn> display;
    Window* host = nullptr;
    std::unique_ptr<PanelRoot> root;
    CMyView* view = nullptr;
    CVisualOb* area = nullptr;
};
} // namespace

TEST(SpectrumDisplay, AxisPositionsAndLabels)
{
    EXPECT_EQ(Ctl_FreqAn::LogAxisX(110, 1000.0), 66);
    EXPECT_EQ(Ctl_FreqAn::LogAxisX(110, 10.0), 0);
    EXPECT_EQ(Ctl_FreqAn::LogAxisX(110, 20480.0), 110);
    EXPECT_EQ(Ctl_FreqAn::LinearAxisX(256, 11025, 44100), 128);
    EXPECT_EQ(Ctl_FreqAn::LinearAxisX(256, 22050, 44100), 256);
    const struct
    {
        int32_t hertz;
        const wchar_t* label;
    } labels[] = {
        {20, L"20.0"},   {500, L"500.0"}, {999, L"999.0"}, {1000, L"1k"},
        {1500, L"1.5k"}, {2000, L"2k"},   {20000, L"20k"}, {45000, L"45k"},
    };
    for (const auto& c : labels)
    {
        EXPECT_EQ(Ctl_FreqAn::FrequencyLabel(c.hertz), c.label) << c.hertz;
    }
}

TEST(SpectrumDisplay, NewModulesOfTheDrawnTypesGetTheirDocumentClasses)
{
    EnsureTypes();
    const struct
    {
        const wchar_t* type;
        const char* documentClass;
    } cases[] = {
        {L"Freq Analyser", "Ctl_FreqAn"},
        {L"WaveShaper", "Ctl_WaveShape"},
        {L"WaveShaper2", "Ctl_WaveShape2"},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CUG> module(ModuleRegistry::Instance().CreateDocumentObject(c.type));
        ASSERT_NE(module, nullptr) << c.documentClass;
        EXPECT_STREQ(module->GetRuntimeClass()->m_lpszClassName, c.documentClass);
    }
}

TEST(SpectrumDisplay, SampleRateFollowsTheDspObjectsMessage)
{
    Ctl_FreqAn display(AnalyserType());
    display.Initialise(false);
    EXPECT_EQ(display.GetSampleRate(), 44100);
    SendSampleRate(display, 96000);
    EXPECT_EQ(display.GetSampleRate(), 96000);
    // A rate of nothing would leave the linear axis without a scale.
    SendSampleRate(display, 0);
    SendSampleRate(display, -48000);
    EXPECT_EQ(display.GetSampleRate(), 96000);
    EXPECT_EQ(display.GetPreferredSize(), (CSize{128, 50}));
    EXPECT_FALSE(display.HasOwnWindow()) << "painted inside the panel's window";
}

TEST(SpectrumDisplay, DspObjectWritesTheDisplaysFramesAndReportsItsRate)
{
    ModuleTestBench bench(48000.0f, 256);
    Ctl_FreqAn display(AnalyserType());
    display.Initialise(false);
    ug_base* dsp = display.CreateDspObject(&bench.Engine());
    auto* analyser = dynamic_cast<ug_freq_anal*>(dsp);
    ASSERT_NE(analyser, nullptr);
    EXPECT_EQ(analyser->display.get(), &display.Display());
    EXPECT_EQ(display.GetSampleRate(), 48000) << "the engine's rate, before any message";
    bench.AddModule(dsp);
    // Full scale on bin 64: 64 x 48000 / 1024 = 3000 Hz.
    bench.StreamInput(*dsp, L"Signal in",
                      [](int64_t t)
                      { return float(std::sin(2.0 * std::numbers::pi * 64.0 * double(t) / 1024.0)); });
    bench.Run(4096);

    const FreqAnalyserDisplay::Frame* frame = nullptr;
    ASSERT_TRUE(display.Display().frames.ReadLatest(frame));
    EXPECT_GT(frame->linear[64], frame->linear[40] + 30.0f);
    EXPECT_GT(frame->linear[64], FreqAnalyserDisplay::kEmptyLevel);
    for (const ModuleTestBench::Message& m : bench.Messages())
    {
        if (m.id == QueueMessageId::srte)
        {
            BytesInputStream stream(m.payload);
            display.OnMessage(m.id, stream);
        }
    }
    EXPECT_EQ(display.GetSampleRate(), 48000);
}

TEST(SpectrumDisplayThreads, PanelPaintsWhileTheAudioThreadPublishes)
{
    Ctl_FreqAn display(AnalyserType());
    display.Initialise(false);
    auto flat = [](float level) { return [level](int32_t) { return level; }; };
    // A first frame before the audio thread starts, so that every paint has a curve on the area.
    Publish(display, flat(-10.0f), flat(-10.0f));
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            for (int n = 0; !stop.load(); ++n)
            {
                const float level = float(-(n % 70));
                Publish(display, flat(level), flat(level));
            }
        });
    CBitmap bitmap;
    bitmap.CreateDIBSection(64, 40);
    CDC dc;
    dc.CreateCompatibleDC();
    dc.SelectObject(&bitmap);
    CPaintObject area;
    area.SetRect({0, 0, 64, 40});
    // A painted frame is always one whole frame: the flat curve lies on one row in every column.
    int torn = -1;
    for (int i = 0; i < 200 && torn < 0; ++i)
    {
        dc.FillSolidRect(CRect{0, 0, 64, 40}, 0);
        display.OnPaint(&area, dc);
        std::vector<int32_t> rows;
        for (int32_t x = 2; x < 64; x += 7)
        {
            for (int32_t y = 0; y < 40; ++y)
            {
                if (dc.GetPixel(x, y) == kGreen)
                {
                    rows.push_back(y);
                    break;
                }
            }
        }
        if (rows.size() != 9 || std::count(rows.begin(), rows.end(), rows.front()) != 9)
        {
            torn = i;
        }
    }
    stop = true;
    audio.join();
    EXPECT_EQ(torn, -1) << "paint with a mixed or missing curve";
}

TEST_F(SpectrumPanel, BeforeAnyAnalysisTheLinearCurveLiesBelowTheBottomEdgeAndTheBandsOnIt)
{
    const struct
    {
        const wchar_t* scale;
        std::vector<int32_t> rows;
    } cases[] = {
        {L"0", {}},            // -100 dB: 140 pixels down
        {L"1", {kHeight - 1}}, // the bands are held to the last row
    };
    for (const auto& c : cases)
    {
        SetScale(c.scale);
        const WindowScript::Image picture = WindowScript::Capture(host);
        // The last column holds only the curve's end point, which a line does not draw.
        for (int32_t x = 0; x < kWidth - 1; ++x)
        {
            ASSERT_EQ(GreenRows(picture, x), c.rows) << "scale " << char(c.scale[0]) << " column " << x;
        }
    }
}

TEST_F(SpectrumPanel, LinearAxisDrawsTheLinearSpectrum)
{
    SetScale(L"0");
    // A flat -25 dB lies (5 + 25) x 100 x 0.01333 = 40 pixels down; bin 64 peaks at 5 dB, the top edge.
    Publish(
        *display, [](int32_t k) { return k == 64 ? 5.0f : -25.0f; }, [](int32_t) { return -60.0f; });
    const WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(picture, "analyser_linear", 0.03));
    EXPECT_EQ(GreenRows(picture, 150), std::vector<int32_t>{40});
    // Bin 64 lies at x = 64 x 2 x 256 / 1024 = 32, joined to its neighbours by steep lines.
    const std::vector<int32_t> peak = GreenRows(picture, 32);
    ASSERT_FALSE(peak.empty());
    EXPECT_EQ(peak.front(), 0);
}

TEST_F(SpectrumPanel, LogarithmicAxisDrawsTheBands)
{
    SetScale(L"1");
    // The bands fall from 0 dB by a dB per eleven bands; the linear spectrum is not drawn.
    Publish(
        *display, [](int32_t) { return -10.0f; }, [](int32_t i) { return -float(i) / 11.0f; });
    const WindowScript::Image picture = WindowScript::Capture(host);
    EXPECT_TRUE(reference_image::Matches(picture, "analyser_log", 0.03));
    // Band 264 (at x = 128) reads -24 dB: 0.5 + 29 x 1.3333 = 39.17.
    const std::vector<int32_t> rows = GreenRows(picture, 128);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 39);
    // Band 413 is the first at x = 200: 0.5 + (5 + 413 / 11) x 1.3333 = 57.2.
    const std::vector<int32_t> right = GreenRows(picture, 200);
    ASSERT_FALSE(right.empty());
    EXPECT_EQ(right.front(), 57);
}

TEST_F(SpectrumPanel, LabelThatWouldPassTheRightEdgeIsDrawnFlushWithIt)
{
    SetScale(L"1");
    // On the logarithmic axis 20 kHz lies near the right edge: its label "20k" ends at the edge.
    const WindowScript::Image picture = WindowScript::Capture(host);
    bool inkInLastColumns = false;
    for (int32_t y = 0; y < 12; ++y)
    {
        for (int32_t x = kWidth - 4; x < kWidth; ++x)
        {
            inkInLastColumns = inkInLastColumns || (picture.At(x, y) & 0x00FF00) > 0x008000;
        }
    }
    EXPECT_TRUE(inkInLastColumns);
}
