#pragma once

#include "panel/Ctl_SelfDrawing.h"

#include <cstdint>
#include <memory>
#include <string>

struct FreqAnalyserDisplay;

// "Freq Analyser" on the panel: the spectra its DSP object analyses, as a green curve over a level
// grid, on a linear or a logarithmic frequency axis chosen by the "Freq Scale" plug. The module owns
// the spectrum frames; the DSP object shares them while it exists and publishes each analysed frame
// without waiting for the panel.
class Ctl_FreqAn : public Ctl_SelfDrawing
{
    DECLARE_SERIAL(Ctl_FreqAn, Ctl_SelfDrawing, 1)

public:
    static constexpr int32_t kDefaultSampleRate = 44100;
    static constexpr COLORREF kGridColour = 0x005000;
    static constexpr COLORREF kCurveColour = 0x00FF00;

    Ctl_FreqAn() : Ctl_FreqAn(nullptr) {}
    explicit Ctl_FreqAn(Module_Info* moduleType);
    ~Ctl_FreqAn() override;

    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    // Hands the spectrum frames to the module's DSP object and takes the engine's sample rate.
    ug_base* CreateDspObject(IKvAudioMaster* engine) override;
    void OnPlugPropertyChanged(IPlug* plug) override;
    // "srte" carries the DSP object's sample rate.
    void OnMessage(int32_t messageId, my_input_stream& stream) override;
    void OnPaint(CVisualOb* visual, CDC& dc) override;
    CSize GetPreferredSize() override { return {128, 50}; }

    // The "Freq Scale" plug's value text is anything but "0".
    bool IsLogarithmic() const;
    int32_t GetSampleRate() const { return m_sampleRate; }
    FreqAnalyserDisplay& Display() { return *m_display; }

    // Axis label of a frequency: "500.0" below 1 kHz, else kHz with one decimal and no ".0" ("2k",
    // "1.5k").
    static std::wstring FrequencyLabel(int32_t hertz);
    // Position of a frequency on the logarithmic axis: eleven octaves from 10 Hz fill the width.
    static int32_t LogAxisX(int32_t width, double hertz);
    // Position of a frequency on the linear axis: 0 Hz to half the sample rate fill the width.
    static int32_t LinearAxisX(int32_t width, int32_t hertz, int32_t sampleRate);

private:
    void DrawLevelGrid(CDC& dc, int32_t w, int32_t h);
    void DrawFrequencyAxis(CDC& dc, int32_t w, int32_t h);
    void DrawCurve(CDC& dc, int32_t w, int32_t h);

    std::shared_ptr<FreqAnalyserDisplay> m_display;
    int32_t m_sampleRate = kDefaultSampleRate;
};

// Document factory of the "Freq Analyser" type.
CUG* CreateFreqAnDocObject(Module_Info* moduleType);
