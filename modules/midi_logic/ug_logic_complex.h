#pragma once

#include "engine/ValueRamp.h"
#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// Clocked logic modules: every input is watched with the logic hysteresis, OnInputChange runs at the
// exact sample of a crossing (or of a static input's event), and each output is driven by a step ramp
// so every change is a one-shot at its sample. The module sleeps once no input streams and every
// output has settled.
class ug_logic_complex : public ug_base
{
public:
    ug_logic_complex();

    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void UpdateAudioBuffers() override;
    virtual void OnInputChange() {}

    void RampProcess(int32_t offset, int32_t count);
    void ScanProcess(int32_t offset, int32_t count);

    // Output k (k-th output pin) steps to the level at the module clock.
    void SetOutput(int32_t k, float level);
    // The hysteresis step on one input, read at the module clock: true on a rising edge.
    bool Rises(int32_t pinIndex, bool& high);

    std::vector<ValueRamp> outputRamps;
    std::vector<bool> inputBits;
    std::vector<const float*> inputCursors;
    std::vector<int32_t> inputPins;  // pin index of each input, in pin order
    std::vector<int32_t> outputPins; // pin index of each output, in pin order
    bool anyInputStreaming = false;
    int32_t inputCount = 0;
    int32_t outputCount = 0;
};

// "Binary Counter": the count's low eight bits on "B0" to "B7".
class ug_logic_Bin_Count : public ug_logic_complex
{
public:
    enum Pin
    {
        kClock,
        kReset,
        kB0,
        kPinCount = kB0 + 8,
    };
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_Bin_Count; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnInputChange() override;

    bool clockHigh = false;
    bool resetHigh = false;
    int32_t count = 0;
};

// "Step Counter": one "Out" per step, the current step's at 5 V.
class ug_logic_counter : public ug_logic_complex
{
public:
    enum Pin
    {
        kClock,
        kReset,
        kOut, // duplicates itself: one pin per step
        kPinCount,
    };
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_counter; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnInputChange() override;

    // Whether a rising clock at the module clock counts.
    virtual bool ClockCounts() const { return true; }

    int32_t stepCount = 0;
    int32_t step = 0;
    bool resetHigh = false;
    bool clockHigh = false;
};

// "Step Counter2": ignores a clock already high at the engine's first sample.
class ug_logic_counter2 : public ug_logic_counter
{
public:
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_counter2; }
    bool ClockCounts() const override { return clock > 0; }
};

// "Decade Counter": a step counter with ten fixed outputs "B0" to "B9".
class ug_logic_decade : public ug_logic_counter
{
public:
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_decade; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
};

// "Shift Register": "B0" is the newest bit.
class ug_logic_shift : public ug_logic_complex
{
public:
    enum Pin
    {
        kClock,
        kInput,
        kReset,
        kB0,
        kPinCount = kB0 + 10,
    };
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_shift; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnInputChange() override;

    uint32_t shiftBits = 0;
    bool resetHigh = false;
    bool dataHigh = false;
    bool clockHigh = false;
};
