#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <string>
#include <vector>

// "OS Command": starts "Command" each time "Trigger in" rises above 3.33 V (re-armed below 1.67 V). The
// audio thread only posts the text; the launcher's own thread starts the program.
class ug_system_command : public ug_base
{
public:
    enum Pin
    {
        kTriggerIn,
        kCommand,
        kPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_system_command; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void OpenModule() override;

    void ProcessBlock(int32_t offset, int32_t count);
    void CheckTrigger();
    void RunCommand();

    float* triggerSamples = nullptr;
    bool triggerOn = false;
    int32_t inputState = 0;
    std::wstring command;
};
