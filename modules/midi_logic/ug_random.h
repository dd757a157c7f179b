#pragma once

#include "engine/ValueRamp.h"
#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <vector>

// "random": a new level from 0 V to 10 V at the exact sample of each true on "Trigger in", held until
// the next one. The module sleeps between triggers.
class ug_random : public ug_base
{
public:
    enum Pin
    {
        kTriggerIn,
        kOutput,
        kPinCount,
    };
    // Every module starts its generator from this seed, so a project renders the same levels each
    // time it is played.
    static constexpr uint32_t kSeed = 1;

    static const LibraryModuleRecord kRegistration;

    ug_random();

    ug_base* CreateInstance() override { return new ug_random; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void Resume() override;

    void RampProcess(int32_t offset, int32_t count);
    // The next integer from 0 to 32767.
    int32_t NextRandom();

    bool trigger = true;
    ValueRamp outputRamp;
    uint32_t generatorState = kSeed;
};
