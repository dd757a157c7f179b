#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// Logic gates over any number of "Input" pins: each input is read with hysteresis (high above 3.33 V,
// low below 1.67 V) and the gate is evaluated only where an input bit flips. The output holds 0 V or
// 5 V and announces each change as a one-shot at its sample, so it never streams.
class ug_logic_gate : public ug_base
{
public:
    enum Pin
    {
        kOutput,
        kFirstInput, // "Input" duplicates itself: input i is pin i + 1
        kPinCount,
    };

    ug_logic_gate();

    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void UpdateAudioBuffers() override;

    // The gate's truth value over inputBits.
    virtual bool GateFunction() const = 0;

    void ScanProcess(int32_t offset, int32_t count);
    void Evaluate(int64_t time);
    void EvaluateAtClock() { Evaluate(clock); }

    int32_t inputCount = 0;
    std::vector<bool> inputBits;
    std::vector<int32_t> inputStates;
    int32_t moduleInputState = 0;
    std::vector<const float*> inputCursors;
    float outputLevel = -99.0f; // no level yet: the first evaluation always announces
    float* output = nullptr;
};

class ug_logic_AND : public ug_logic_gate
{
public:
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_AND; }
    bool GateFunction() const override;
};

class ug_logic_NAND : public ug_logic_gate
{
public:
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_NAND; }
    bool GateFunction() const override;
};

class ug_logic_OR : public ug_logic_gate
{
public:
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_OR; }
    bool GateFunction() const override;
};

class ug_logic_NOR : public ug_logic_gate
{
public:
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_NOR; }
    bool GateFunction() const override;
};

class ug_logic_XOR : public ug_logic_gate
{
public:
    static const LibraryModuleRecord kRegistration;
    ug_base* CreateInstance() override { return new ug_logic_XOR; }
    bool GateFunction() const override;
};

namespace LogicLevels
{
constexpr float kLow = 1.0f / 6.0f;  // a high input falls below this to go low
constexpr float kHigh = 1.0f / 3.0f; // a low input rises above this to go high
constexpr float kOn = 0.5f;          // 5 V

// The hysteresis step: a value between the thresholds, or not a number, keeps the state.
inline bool Hysteresis(bool high, float x)
{
    if (high)
    {
        return !(x < kLow);
    }
    return x > kHigh;
}
} // namespace LogicLevels
