#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <string>
#include <vector>

// "Voltage To List": 0 V ... 10 V spread evenly over the items of the list "List Out" feeds; sends the
// chosen item's value when the choice changes, with a hysteresis window around the current item.
class ug_voltage_to_enum : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kListOut,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    // No item carries it, so the first evaluation always sends.
    static constexpr int16_t kNoItemSent = -32768;
    static constexpr float kWindowEdge = 1.0e8f;

    ug_voltage_to_enum();

    ug_base* CreateInstance() override { return new ug_voltage_to_enum; }
    ug_base* CloneModule(CloneMap& cloneMap) override;
    void SetupFromModule(const DocumentModuleFacts& facts) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    void ProcessPerSample(int32_t offset, int32_t count);
    // Picks the item for x (signal units) and sends it at the time when it differs from the last one.
    void Evaluate(int64_t time, float x);
    // The hysteresis window of the choice d.
    void SetWindow(float d);

    float* input = nullptr;
    float lowBound = kWindowEdge;
    float highBound = kWindowEdge;
    int16_t currentValue = kNoItemSent;
    float itemCount = 0.0f;
    int64_t itemTotal = 0;
    std::vector<int16_t> itemValues; // empty for a range list
    bool isRange = false;
    int64_t rangeMinimum = 0;
    std::wstring listText;
};
