#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "Switch (1->Many)": "Input" goes to the output "Choice" picks; a deselected output gets one block of
// silence and then holds still.
class ug_switch : public ug_base
{
public:
    enum Pin
    {
        kChoice,
        kInput,
        kSpareOutput, // duplicates itself: output k is pin k + 2
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_switch();

    ug_base* CreateInstance() override { return new ug_switch; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void Resume() override;

    void SelectOutput();
    void CopyProcess(int32_t offset, int32_t count);
    void ClearCopyProcess(int32_t offset, int32_t count);
    void ClearCopyCountdownProcess(int32_t offset, int32_t count);

    std::vector<int32_t> clearCounts;
    UPlug* selectedOutput = nullptr;
    float* input = nullptr;
    float* selectedSamples = nullptr;
    int32_t inputState = 0;
    int16_t choice = 0;
    int32_t selectedPin = -1;
    int32_t outputCount = 0;
};

// "Switch (Many->1)": "Output" carries the input "Choice" picks.
class ug_switch2 : public ug_base
{
public:
    enum Pin
    {
        kChoice,
        kOutput,
        kSpareInput, // duplicates itself: input k is pin k + 2
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_switch2();

    ug_base* CreateInstance() override { return new ug_switch2; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void Select();
    void ChooseRoutine();
    void CopyProcess(int32_t offset, int32_t count);
    void CopyCountdownProcess(int32_t offset, int32_t count);
    void ZeroCountdownProcess(int32_t offset, int32_t count);

    const float* selectedSamples = nullptr;
    float* output = nullptr;
    std::vector<int32_t> inputStates;
    int16_t selectedIndex = 0;
    int16_t choice = 0;
    int16_t inputCount = 0;
};
