#pragma once

#include "catalogue/Module_Info.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <vector>

// "VoltsToFloat": a level meter with ballistics (VU, PPM, peak, head-room, DC, RMS, clip detection) whose
// reading leaves as a float a few times a second, in decibels or volts. It sleeps once the input has
// stopped and the reading holds. Its pins come from a static description.
class ug_volts_to_float : public ug_base
{
public:
    enum Pin
    {
        kVoltsIn,
        kResponse,
        kUpdateRate,
        kFloatOut,
        kPinCount,
    };
    enum Response
    {
        kDbVu = 0,
        kDbPpm = 1,
        kDbPeak = 2,
        kDbHeadRoom = 3,
        kVoltsDcFast = 4,
        kVoltsDcAverage = 5,
        kVoltsRms = 6,
        kClipDetect = 7,
    };

    static const ModuleDescriptionDsp kDescription;

    ug_volts_to_float();

    ug_base* CreateInstance() override { return new ug_volts_to_float; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void GetPinStorage(int32_t pinIndex, UPlug* pin) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // Coefficients and accumulate routine of the present response.
    void SetupResponse();
    void SetupPeriod();
    // The timed report.
    void Report();

    // Accumulate routines.
    void RmsProcess(int32_t offset, int32_t count);
    void PeakProcess(int32_t offset, int32_t count);
    void AverageProcess(int32_t offset, int32_t count);
    void ClipProcess(int32_t offset, int32_t count);

    float lastSent = -1000.0f;
    int16_t response = kVoltsDcFast;
    float* input = nullptr;
    float outputValue = 0.0f;
    bool inputStopped = false;
    bool timerRunning = false;
    ProcessRoutine accumulate = &ug_base::ProcessNothing;
    int32_t period = 0;
    float attack = 0.0f;
    float release = 0.0f;
    float envelope = 0.0f;
    float meanSquare = 0.0f;
    int16_t updateRate = 10;
    float rmsCoefficient = 0.0f;
};
