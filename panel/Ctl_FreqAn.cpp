/*
 * Paints the newest spectrum frame as a curve over a level grid and a frequency axis. The frames
 * live in m_display, which the constructor makes and CreateDspObject hands to the DSP object;
 * DrawCurve picks up the latest one at each paint. The sample rate comes from the engine first and
 * from "srte" messages later, and it scales only the linear axis. OnPaint draws grid, axis and
 * curve in that order, so the curve lies on top.
 */
#include "panel/Ctl_FreqAn.h"

#include "catalogue/IPlug.h"
#include "engine/IKvAudioMaster.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "gui/Skins.h"
#include "modules/midi_logic/ug_freq_anal.h"
#include "panel/CMyBmpCtrl3.h"

#include <cmath>
#include <cstdio>

namespace
{
// Pixels per dB of a display `height` high: the levels span 75 dB, 5 dB at the top edge.
double PixelsPerDecibel(int32_t height)
{
    // The factor is 1/75, so 150 pixels give 2 pixels per dB and the bottom edge stands for -70
    // dB.
    return double(height) * 0.013333334;
}

std::wstring LevelLabel(int32_t level)
{
    wchar_t text[16];
    std::swprintf(text, std::size(text), L"%.3g", double(level));
    return text;
}

// A tick from the bottom edge at x; labelled (tick up to under the label) while there is room left of
// the previous label, else short. Labels are placed right to left.
void DrawTick(CDC& dc, int32_t x, int32_t w, int32_t h, int32_t hertz, int32_t& limit)
{
    dc.MoveTo(x, h - 1);
    if (x >= limit)
    {
        dc.LineTo(x, h - 8);
        return;
    }
    const std::wstring label = Ctl_FreqAn::FrequencyLabel(hertz);
    const CSize size = dc.GetTextExtent(label);
    dc.LineTo(x, size.cy);
    // The label is centred on its tick, then pushed left if it would cross the right edge.
    int32_t left = x - size.cx / 2;
    if (left + size.cx > w)
    {
        left = w - size.cx;
    }
    dc.TextOut(left, 0, label);
    // Keeps one label width free to the left. With a 20 pixel label at x = 100, left is 90 and the
    // limit 70, so a label of the same width at x = 69 ends at 79, clear of this one.
    limit = left - size.cx;
}
} // namespace

Ctl_FreqAn::Ctl_FreqAn(Module_Info* moduleType)
    : Ctl_SelfDrawing(moduleType), m_display(std::make_shared<FreqAnalyserDisplay>())
{
    SetDatatype(0);
    // Painted inside the panel's window.
    SetOwnWindow(false);
}

Ctl_FreqAn::~Ctl_FreqAn() = default;

void Ctl_FreqAn::BuildPanelContents(CVisualOb* view, intptr_t argument)
{
    if (view == nullptr)
    {
        return;
    }
    view->SetFlags(kVisUserWidth | kVisUserHeight, true);
    Ctl_SelfDrawing::BuildPanelContents(view, argument);
}

ug_base* Ctl_FreqAn::CreateDspObject(IKvAudioMaster* engine)
{
    ug_base* dsp = CUG::CreateDspObject(engine);
    if (auto* analyser = dynamic_cast<ug_freq_anal*>(dsp))
    {
        // The DSP object keeps the frames alive for as long as it may write them.
        analyser->SetDisplay(m_display);
    }
    // A missing engine or a rate of 0 leaves the previous rate in place, which is
    // kDefaultSampleRate at first.
    if (engine != nullptr && engine->SampleRate() > 0.0f)
    {
        m_sampleRate = int32_t(engine->SampleRate());
    }
    return dsp;
}

void Ctl_FreqAn::OnPlugPropertyChanged(IPlug* plug)
{
    Ctl_SelfDrawing::OnPlugPropertyChanged(plug);
    // IsLogarithmic reads the plug afresh at every paint, so there is no axis state to update
    // here.
    if (plug != nullptr && plug->GetName() == L"Freq Scale")
    {
        Refresh();
    }
}

void Ctl_FreqAn::OnMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId != QueueMessageId::srte)
    {
        CUG::OnMessage(messageId, stream);
        return;
    }
    const int32_t rate = stream.ReadInt32();
    // A rate of 0 or less would divide the linear axis by nothing.
    if (rate > 0)
    {
        m_sampleRate = rate;
    }
}

bool Ctl_FreqAn::IsLogarithmic() const
{
    IPlug* plug = FindPlugByName(L"Freq Scale");
    // Without the plug the axis is linear.
    return plug != nullptr && plug->GetValueText() != L"0";
}

std::wstring Ctl_FreqAn::FrequencyLabel(int32_t hertz)
{
    wchar_t text[32];
    if (hertz < 1000)
    {
        std::swprintf(text, std::size(text), L"%.1f", double(hertz));
        return text;
    }
    std::swprintf(text, std::size(text), L"%.1f", double(hertz) / 1000.0);
    std::wstring label = text;
    // Only whole kilohertz lose their decimal: 2000 gives "2.0", then "2". Labels below 1 kHz have
    // already returned with theirs.
    if (label.size() >= 2 && label.compare(label.size() - 2, 2, L".0") == 0)
    {
        label.resize(label.size() - 2);
    }
    return label + L"k";
}

int32_t Ctl_FreqAn::LogAxisX(int32_t width, double hertz)
{
    // Each octave takes an eleventh of the width, rounded to the nearest pixel: at width 110, 20
    // Hz is one octave above 10 Hz and lands on 10. The frequency must be above 0 for the
    // logarithm.
    return int32_t(std::floor(double(width) * std::log2(hertz / 10.0) / 11.0 + 0.5));
}

int32_t Ctl_FreqAn::LinearAxisX(int32_t width, int32_t hertz, int32_t sampleRate)
{
    // The product is formed in 64 bits because width times frequency can exceed 32. At width 128
    // and rate 44100, 10000 Hz gives 2560000 / 44100 = 58. The rate must not be 0;
    // DrawFrequencyAxis checks that before calling.
    return int32_t(int64_t(width) * 2 * hertz / sampleRate);
}

void Ctl_FreqAn::OnPaint(CVisualOb* visual, CDC& dc)
{
    const CRect client = visual->GetClientRect();
    const int32_t w = client.Width();
    const int32_t h = client.Height();
    SkinInfo* skin = visual->GetSkin();
    if (skin == nullptr)
    {
        skin = PanelSkin();
    }
    if (skin != nullptr)
    {
        const SkinFontInfo* font = skin->FindFont(L"tty");
        if ((font->m_flags & SkinFontInfo::kNoBackground) == 0)
        {
            // A negative background colour is painted as black.
            dc.FillSolidRect(CRect{0, 0, w, h}, COLORREF(font->m_background < 0 ? 0 : font->m_background));
        }
    }
    SkinFontSelection font(skin, dc, L"tty", -1);
    CPen grid(PS_SOLID, 1, kGridColour);
    CPen* oldPen = dc.SelectObject(&grid);
    DrawLevelGrid(dc, w, h);
    DrawFrequencyAxis(dc, w, h);
    CPen curve(PS_SOLID, 1, kCurveColour);
    dc.SelectObject(&curve);
    DrawCurve(dc, w, h);
    // Both pens are locals, so the original pen goes back before they are destroyed while still
    // selected.
    dc.SelectObject(oldPen);
}

void Ctl_FreqAn::DrawLevelGrid(CDC& dc, int32_t w, int32_t h)
{
    const int32_t step = h > 100 ? 10 : 20;
    // Half a label step in pixels, since the factor is 1/150. At h = 300 the step is 10 dB and s
    // is 20, so the 0 dB line falls at y = 20.5, where DrawCurve also puts 0 dB.
    const double s = double(step) * double(h) * 0.006666667;
    // The lines at the label heights are left out when they would be 10 pixels or less from their
    // neighbours; the labels are still drawn.
    const bool twoLines = s > 10.0;
    double y = 0.5;
    for (int32_t level = 0; level > -70; level -= step)
    {
        dc.MoveTo(15, int32_t(y));
        dc.LineTo(w, int32_t(y));
        if (twoLines)
        {
            dc.MoveTo(20, int32_t(y + s));
            dc.LineTo(w, int32_t(y + s));
        }
        dc.TextOut(5, int32_t(y + s - 5.0), LevelLabel(level));
        y += 2.0 * s;
    }
}

void Ctl_FreqAn::DrawFrequencyAxis(CDC& dc, int32_t w, int32_t h)
{
    // Starts beyond the right edge so that the first, highest tick gets a label.
    int32_t limit = w + 100;
    if (IsLogarithmic())
    {
        for (int32_t f = 20000; f > 10;)
        {
            DrawTick(dc, LogAxisX(w, double(f)), w, h, f, limit);
            // The step shrinks with the decade: 1000 Hz down to 1000, 100 Hz down to 100, then 10
            // Hz, which makes 20 Hz the last tick.
            f -= f > 1000 ? 1000 : f > 100 ? 100 : 10;
        }
        return;
    }
    if (m_sampleRate <= 0)
    {
        return;
    }
    // Integer division gives a multiple of 5 kHz not above half the rate: 44100 gives 20000 and
    // 96000 gives 45000. Below 10000 it gives 0 and no ticks are drawn.
    const int32_t top = (m_sampleRate / 10000) * 5000;
    for (int32_t f = top; f > 10; f -= 1000)
    {
        DrawTick(dc, LinearAxisX(w, f, m_sampleRate), w, h, f, limit);
    }
}

void Ctl_FreqAn::DrawCurve(CDC& dc, int32_t w, int32_t h)
{
    const FreqAnalyserDisplay::Frame* frame = nullptr;
    m_display->frames.ReadLatest(frame);
    const double scale = PixelsPerDecibel(h);
    // The linear curve rises from just outside the bottom left corner; the logarithmic one moves
    // to its own first point instead.
    dc.MoveTo(-1, h);
    if (IsLogarithmic())
    {
        const int32_t bands = FreqAnalyserDisplay::kBands;
        for (int32_t i = 0; i < bands; ++i)
        {
            const int32_t x = int32_t(int64_t(i) * w / bands);
            double y = 0.5 - (double(frame->log[size_t(i)]) - 5.0) * scale;
            // Not-a-number lands on the bottom edge.
            y = y >= 0.0 ? std::fmin(y, double(h - 1)) : (y < 0.0 ? 0.0 : double(h - 1));
            if (i == 0)
            {
                dc.MoveTo(x, int32_t(y));
            }
            else
            {
                dc.LineTo(x, int32_t(y));
            }
        }
        return;
    }
    const int32_t bins = FreqAnalyserDisplay::kLinearBins;
    for (int32_t i = 0; i < bins; ++i)
    {
        // Bin i lands at i/512 of the width, which on the linear axis is i * rate / 1024 Hz: about
        // 4306 Hz for bin 100 at 44100.
        const int32_t x = int32_t(int64_t(i) * 2 * w / 1024);
        double y = (5.0 - double(frame->linear[size_t(i)])) * scale + 0.5;
        // Written as a negated test so that not-a-number is caught too. Such points and very low
        // levels go to 1000, which bounds the value before it is converted to an integer.
        if (!(y <= 999.0))
        {
            y = 1000.0;
        }
        else if (y < 1.0)
        {
            y = 0.0;
        }
        dc.LineTo(x, int32_t(y));
    }
}

CUG* CreateFreqAnDocObject(Module_Info* moduleType)
{
    return new Ctl_FreqAn(moduleType);
}
