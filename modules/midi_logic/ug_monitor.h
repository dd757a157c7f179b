#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <string_view>
#include <vector>

// "Monitor": passes its signal straight through and reports on the panel's console what happens to it:
// state changes, values that change while the input claims to be static, a missing state at start,
// periodically the voltage or the count of denormal samples, and every MIDI message it receives.
// Reports are "prnt" texts, built in a fixed buffer so that reporting never allocates.
class ug_monitor : public ug_base
{
public:
    enum Pin
    {
        kMidiIn,
        kChannel,
        kSignalIn,
        kSignalOut,
        kPrintTime,
        kPrintStateChanges,
        kPrintTicks,
        kDispMode,
        kUseTraceWindow,
        kOverloadTest,
        kPinCount,
    };

    enum DispMode
    {
        kFuncList,
        kFuncChanges,
        kInVoltage,
        kDenormalCount,
    };

    // inputStatus beyond the streaming states.
    static constexpr int32_t kNoStatusYet = -1000;
    static constexpr int32_t kNoStatusReported = -1001;
    // How long the overload test stalls the audio thread.
    static constexpr uint32_t kOverloadMilliseconds = 300;

    using SleepFunction = void (*)(uint32_t milliseconds);

    static const LibraryModuleRecord kRegistration;

    ug_monitor();

    ug_base* CreateInstance() override { return new ug_monitor; }
    void HandleEvent(DspEvent* event) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;

    void PassThroughProcess(int32_t offset, int32_t count);
    void RefreshTick();
    void PrintTick();
    void DescribeMidi(int32_t n, const unsigned char* bytes);
    // The time stamp of the sample time as a "prnt" of its own.
    void PrintTimeStamp(int64_t time);
    void SendPrintText(std::u16string_view text);
    static const char* GetStatString(int32_t state);

    int16_t midiChannel = -1; // not read: every message is printed
    int16_t dispMode = kInVoltage;
    int32_t displayState = 0;
    float* signalIn = nullptr;
    float* signalOut = nullptr;
    int32_t denormalCount = 0;
    int32_t lastDenormalCount = -1; // forces the first print
    bool printStateChanges = true;
    bool printTicks = false;     // not read
    bool useTraceWindow = false; // not read
    int32_t printPeriod = 0;
    double printTime = 0.0;
    int32_t lastRefreshedState = 0;
    int32_t refreshPeriod = 0;
    float lastPrintedVoltage; // NaN: the first voltage print always prints
    float lastSample = 0.0f;
    int32_t inputStatus = kNoStatusYet;
    bool overloadTest = false;
    float lastStaticValue = -1.0e8f;
    // The overload test's stall; tests put a fake here.
    SleepFunction sleepFor;
};
