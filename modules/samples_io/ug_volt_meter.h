#pragma once

#include "modules/ModuleFrame.h"

#include "engine/ug_base.h"

#include <cstdint>
#include <vector>

// "Volt Meter": measures its input (DC average or smoothed mean square) and reports the reading in volts
// to its panel readout a few times a second. It sleeps once the input has stopped and the reading holds.
class ug_volt_meter : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kMode,
        kUpdateRate,
        kMidiIn,
        kMidiOut,
        kPatchValue,
        kPatchValueGui,
        kPinCount,
    };
    enum Mode
    {
        kDc = 0,
        kAcRms = 1,
    };

    static const LibraryModuleRecord kRegistration;

    ug_volt_meter();

    ug_base* CreateInstance() override { return new ug_volt_meter; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // Accumulate routines.
    void DcProcess(int32_t offset, int32_t count);
    void RmsProcess(int32_t offset, int32_t count);
    // The timed report.
    void Report();
    // Samples between reports.
    int32_t Period();

    float lastSent = -1.0f;
    int16_t mode = kDc;
    int16_t updateRate = 2;
    bool inputStopped = false;
    bool timerRunning = false;
    float accumulator = 0.0f;
    float reading = 0.0f;
    ProcessRoutine accumulate = static_cast<ProcessRoutine>(&ug_volt_meter::DcProcess);
    float* input = nullptr;

private:
    // Modes outside the list keep the routine chosen before.
    void ChooseRoutine();
};
