#pragma once

#include "panel/CMyBmpCtrl3.h"

// An "Image2" painted in one colour through its image's coverage, the colour given as hue, saturation
// and brightness (0 to 1 each). The GUI object of "ImageTinted".
class CMyBmpCtrl3Tinted : public CMyBmpCtrl3
{
public:
    enum TintPin : int32_t
    {
        kHueOut = kPinCount,
        kSaturationOut,
        kBrightnessOut,
        kHueIn,
        kSaturationIn,
        kBrightnessIn,
        kTintedPinCount,
    };

    CMyBmpCtrl3Tinted();

    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static CVisualOb* CreateInstance(Module_Info* moduleType);

    // Coverage maps: the image only says where the colour goes.
    int32_t GetImageKind() const override { return CSkinBitmap::kCoverage; }
    void OnPaint(CDC& dc) override;

    // Hue, saturation and brightness (each held to 0 .. 1) as a colour 0x00BBGGRR, gamma-encoded.
    static COLORREF HsvToTint(float hue, float saturation, float brightness);
    COLORREF GetTint() const { return m_tint; }

private:
    // Each component from the output pin when something is bound to it, else from the input pin.
    COLORREF ComputeTint() const;
    void OnTintPinChanged();

    COLORREF m_tint = 0;
    GuiPinOut<float> m_hueOut;
    GuiPinOut<float> m_saturationOut;
    GuiPinOut<float> m_brightnessOut;
    GuiPinIn<float> m_hueIn;
    GuiPinIn<float> m_saturationIn;
    GuiPinIn<float> m_brightnessIn;
};
