#pragma once

#include "engine/ValueRamp.h"
#include "modules/ModuleFrame.h"
#include "modules/ug_control.h"

#include <cstdint>
#include <vector>

// "Slider": the audio-side half of a slider, knob or button on the panel. Its value arrives as a patch
// parameter on "patchValue" (volts) and leaves as a control voltage on "Signal Out" that glides to each
// new value: a 32nd of a second for sliders and knobs, 4 samples for buttons.
class ug_slider : public ug_panel_value
{
public:
    enum Pin
    {
        kChannel,
        kMidiIn,
        kMidiOut,
        kMidiControllerId,
        kIgnoreProgramChange,
        kMidiNrpn,
        kSignalOut,
        kLoValue,
        kHiValue,
        kAppearance,
        kShowReadout,
        kShowTitleOnPanel,
        kPatchValueIn,
        kPatchValueOut,
        kHint,
        kPinCount,
    };
    // Values of "Appearance".
    enum Appearance
    {
        kNone = -1,
        kPlainSlider,
        kVertSlider,
        kHorizSlider,
        kKnob,
        kButton,
        kButtonToggle,
        kPlainButton,
        kSmallKnob,
        kSmallButton,
        kSmallButtonToggle,
    };

    static const LibraryModuleRecord kRegistration;

    ug_slider();

    ug_base* CreateInstance() override { return new ug_slider; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void Resume() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // Samples of the glide to a value arriving at the time (0: a jump).
    int32_t GlideLength(int64_t time) const;
    void GlideProcess(int32_t offset, int32_t count);

    float value = 0.0f;
    float target = 0.0f;
    float hiValue = 0.0f;
    float loValue = 0.0f;
    int16_t appearance = 0;
    ValueRamp ramp;

private:
    // Storage of a panel-only pin; never read here.
    bool unusedShowReadout = true;
};
