/*
 * Paints a knob picture in one colour worked out from hue, saturation and brightness. A change on
 * one of the six pins runs OnTintPinChanged, which stores a new tint and drawn offset and asks for
 * a repaint; OnPaint then works from those stored values and reads no pin. Until the first such
 * change the tint is 0, black.
 */
#include "panel/CMyBmpCtrl3Tinted.h"

#include "core/PinFlags.h"
#include "gui/GuiPinDelegates.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// The rows must stand in the order of TintPin, outputs before inputs, since the enum goes on from
// the base's kPinCount. The assertion below compares only the counts, so two swapped rows would
// still compile.
const PinDescription kTintPins[] = {
    {L"Hue", kPinOutput, 6, L"", L"", kPinFlagPrivate, L""},
    {L"Saturation", kPinOutput, 6, L"", L"", kPinFlagPrivate, L""},
    {L"Brightness", kPinOutput, 6, L"", L"", kPinFlagPrivate, L""},
    {L"Hue", kPinInput, 6, L"", L"", 0, L""},
    {L"Saturation", kPinInput, 6, L"1", L"", 0, L""},
    {L"Brightness", kPinInput, 6, L"1", L"", 0, L""},
};
static_assert(std::size(kTintPins) ==
              size_t(CMyBmpCtrl3Tinted::kTintedPinCount) - size_t(CMyBmpCtrl3::kPinCount));

// Held to 0 .. 1; NaN reads as 0.
double Clamp01(double v)
{
    // Every comparison with NaN is false, so NaN takes the 0.0 branch; testing v < 0.0 instead
    // would let it through std::min.
    return v >= 0.0 ? std::min(v, 1.0) : 0.0;
}

float Component(const GuiPinOut<float>& out, const GuiPinIn<float>& in)
{
    // Chosen for each component on its own: a bound hue output can combine with a saturation taken
    // from its input pin.
    return out.HasControls() ? out.GetValue() : in.GetValue();
}
} // namespace

CMyBmpCtrl3Tinted::CMyBmpCtrl3Tinted()
{
    m_hueOut.Register(this, kHueOut, new GuiPinUpdateDelegate_A([this] { OnTintPinChanged(); }));
    m_saturationOut.Register(this, kSaturationOut,
                             new GuiPinUpdateDelegate_A([this] { OnTintPinChanged(); }));
    m_brightnessOut.Register(this, kBrightnessOut,
                             new GuiPinUpdateDelegate_A([this] { OnTintPinChanged(); }));
    m_hueIn.Register(this, kHueIn, new GuiPinUpdateDelegate_A([this] { OnTintPinChanged(); }));
    m_saturationIn.Register(this, kSaturationIn, new GuiPinUpdateDelegate_A([this] { OnTintPinChanged(); }));
    m_brightnessIn.Register(this, kBrightnessIn, new GuiPinUpdateDelegate_A([this] { OnTintPinChanged(); }));
}

void CMyBmpCtrl3Tinted::GetModuleIdentity(ModuleIdentity* identity)
{
    identity->id = "ImageTinted";
    identity->menuPath = L"Sub-Controls/Tinted Image2";
    identity->flags = kModuleFlagPanelView | kModuleFlagStructureView;
}

bool CMyBmpCtrl3Tinted::GetPinDescription(int32_t index, PinDescription* pin)
{
    return GetPinDescriptionWith(kTintPins, index, pin);
}

CVisualOb* CMyBmpCtrl3Tinted::CreateInstance(Module_Info* /*moduleType*/)
{
    return new CMyBmpCtrl3Tinted;
}

COLORREF CMyBmpCtrl3Tinted::HsvToTint(float hue, float saturation, float brightness)
{
    const double h = Clamp01(hue);
    const double s = Clamp01(saturation);
    const double v = Clamp01(brightness);
    double r = v;
    double g = v;
    double b = v;
    if (s != 0.0)
    {
        // Hue 1.0 gives floor(6.0) = 6, held to 5; f is then 1 and q equals p, so the result is
        // the same red as for hue 0.
        const int32_t i = std::min(static_cast<int32_t>(std::floor(6.0 * h)), 5);
        const double f = 6.0 * h - i;
        const double p = v * (1.0 - s);
        const double q = v * (1.0 - f * s);
        const double t = v * (1.0 - (1.0 - f) * s);
        switch (i)
        {
            case 0:
                r = v, g = t, b = p;
                break;
            case 1:
                r = q, g = v, b = p;
                break;
            case 2:
                r = p, g = v, b = t;
                break;
            case 3:
                r = p, g = q, b = v;
                break;
            case 4:
                r = t, g = p, b = v;
                break;
            default:
                r = v, g = p, b = q;
                break;
        }
    }
    // The single-precision value of 1 / 2.2.
    const double gamma = static_cast<double>(1.0f / 2.2f);
    // Adding 0.5 before floor rounds to nearest: 0.5 becomes 255 * 0.7297 = 186.08, so 186. Inputs
    // lie in 0 .. 1, so each result fits one byte and the sum below cannot carry between channels.
    auto encode = [gamma](double c)
    { return static_cast<COLORREF>(std::floor(255.0 * std::pow(c, gamma) + 0.5)); };
    // Hue 0.5 at full saturation and brightness takes case 3 with f = 0, giving r = 0, g = 1, b =
    // 1 and so 0xFFFF00.
    return encode(r) + encode(g) * 256 + encode(b) * 65536;
}

COLORREF CMyBmpCtrl3Tinted::ComputeTint() const
{
    return HsvToTint(Component(m_hueOut, m_hueIn), Component(m_saturationOut, m_saturationIn),
                     Component(m_brightnessOut, m_brightnessIn));
}

void CMyBmpCtrl3Tinted::OnTintPinChanged()
{
    m_tint = ComputeTint();
    m_drawnOffset = ComputeDrawnOffset();
    Invalidate(false);
}

void CMyBmpCtrl3Tinted::OnPaint(CDC& dc)
{
    // Besides leaving the empty case to the base, this test guards the reads through m_image
    // below.
    if (!m_image)
    {
        CMyBmpCtrl3::OnPaint(dc);
        return;
    }
    // Only knob pictures are tinted; the others have no single frame to colour.
    if (m_image->m_type != CAnimBitmap::kKnob)
    {
        return;
    }
    const CAnimBitmap& image = *m_image.get();
    const CPoint o = GetDrawOrigin();
    image.DrawTinted(dc, o.x, o.y, image.m_frameSize.cx, image.m_frameSize.cy, 0, m_drawnOffset, m_tint);
}
