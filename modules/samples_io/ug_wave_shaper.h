#pragma once

#include "modules/ModuleFrame.h"
#include "modules/ug_control.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A breakpoint of a drawn transfer curve on the panel's 0..100 grid: x = (input volts + 5) x 10 to the
// right, y = (5 - output volts) x 10 downwards.
struct WaveShaperPoint
{
    float x = 0.0f;
    float y = 0.0f;
};
constexpr int32_t kWaveShaperPointCount = 11;

// Reads "(x,y)" pairs in volts into points 0, 1, ... (at most eleven). A ")" without a "(" and a ","
// before it ends no pair; a number that cannot be read (or is no finite float) counts as 0; points
// without a pair keep their values. Allocates nothing.
void ParseWaveShaperPoints(WaveShaperPoint (&points)[kWaveShaperPointCount], std::wstring_view text);

// "WaveShaper": bends the signal through a curve of eleven breakpoints given as text on "shape". The
// curve is a 513-point table over -5 V ... +5 V read with linear interpolation.
class ug_wave_shaper : public ug_control
{
public:
    enum Pin
    {
        kSignalIn,
        kSignalOut,
        kIgnoreProgramChange,
        kShape,
        kPinCount,
    };

    // Entries 0 ... 512 hold the output for the input (i / 512 - 0.5) x 10 V; 513 pads the read at 512.
    static constexpr int32_t kCurveSteps = 512;
    static constexpr int32_t kCurveSize = kCurveSteps + 2;

    static const LibraryModuleRecord kRegistration;

    ug_wave_shaper();

    ug_base* CreateInstance() override { return new ug_wave_shaper; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // Fills the curve from the "shape" text (runs on the audio thread: no allocation).
    virtual void RebuildCurve();

    void ProcessShaping(int32_t offset, int32_t count);
    void ProcessOnce(int32_t offset, int32_t count);

    const float* Curve() const { return curve ? curve->values : nullptr; }

    float* input = nullptr;
    float* output = nullptr;
    std::wstring shape;

protected:
    // Starts with the "shape" pin's default text.
    explicit ug_wave_shaper(const wchar_t* defaultShape);

    // One curve per module, shared by its voice clones. The module owns it (not the process-wide table
    // list, whose names would meet those of another plug-in instance's modules with the same handles).
    struct SharedCurve
    {
        float values[kCurveSize] = {};
        // The text the values were built from: clones that receive the same text skip the rebuild.
        static constexpr int32_t kRememberedLength = 512;
        wchar_t builtFrom[kRememberedLength] = {};
        int32_t builtLength = -1;
    };

    // Writes one curve entry; a value that is no finite float becomes 0.
    static void StoreCurveValue(float* values, int32_t index, double value);
    // True when the curve already holds what the current text gives.
    bool CurveIsCurrent() const;
    void RememberCurveText();
    void ChooseRoutine(int32_t inputState);

    std::shared_ptr<SharedCurve> curve;
};
