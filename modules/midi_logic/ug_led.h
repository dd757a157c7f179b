#pragma once

#include "core/SnapshotExchange.h"
#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <memory>
#include <vector>

// The value an indicator's panel face draws, besides the patch parameter that carries it: the newest
// reported "patchValue", published by the audio thread without waiting for the panel.
struct MeterDisplay
{
    TripleBuffer<float> level{0.0f};
};

// "LED Indicator": lights at once when its input rises above "Threshold" and goes dark after a whole
// update period without that. Reports six times a second on "patchValue" (1000 lit, 0 dark), which is
// bound to the module's patch parameter. The peak meter shares the class in mode 1.
class ug_led : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kThreshold,
        kAppearance,
        kMidiIn,
        kMidiOut,
        kPatchValue,
        kPatchValueGui,
        kShowTitleOnPanel,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_led();

    ug_base* CreateInstance() override { return new ug_led; }
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;

    // GUI thread, before the engine opens the module.
    void SetDisplay(std::shared_ptr<MeterDisplay> target) { display = std::move(target); }

    void ChooseRoutines();
    void ThresholdProcess(int32_t offset, int32_t count);
    void PeakProcess(int32_t offset, int32_t count);
    void LedTick();
    void PeakTick();

    float shown = 0.0f;
    int16_t meterMode = 0;
    int16_t response = 0; // peak meter: 0 Decibel, 1 Linear
    float* signalIn = nullptr;
    float patchValue = 0.0f;
    bool inputStopped = false;
    bool tickRunning = false;
    float periodLevel = 0.0f;
    ProcessRoutine processRoutine = nullptr;
    CallbackRoutine tickRoutine = nullptr;
    int32_t tickPeriod = 0;
    float* threshold = nullptr;
    std::shared_ptr<MeterDisplay> display;

protected:
    // Sends `shown` x 10 on "patchValue" at the module clock.
    void Report();
};
