#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/PinTable.h"
#include "engine/ug_base.h"

#include <vector>

// "Float Adder2": sums audio signals. The engine inserts one wherever a second wire meets an audio
// input and wherever the voices of a polyphonic signal meet a monophonic input. Pin 0 is the output,
// pin 1 the first input; further inputs are copies of pin 1.
class ug_adder2 : public ug_base
{
public:
    enum Pin
    {
        kOut,
        kIn,
        kPinCount,
    };

    ug_adder2();

    static const LibraryModuleRecord kRegistration;
    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // Wires a further source in: onto pin 1 while it is free, else onto a new copy of pin 1.
    void AddInput(UPlug* source);

    // Process routines.
    void StaticOutput(int32_t bufferOffset, int32_t sampleCount);
    void SumInputs(int32_t bufferOffset, int32_t sampleCount);
    void SumInputsPlusConstant(int32_t bufferOffset, int32_t sampleCount);

    float constant = 0.0f;               // sum of the inputs that do not stream
    std::vector<float*> streamingInputs; // sample pointers of the streaming inputs, in pin order
    float* output = nullptr;
    int32_t lastStreaming = -1;
    int32_t inputCount = 0;
};

// "Voice Combiner": the summing module offered to users, a voice boundary.
class ug_voice_combiner : public ug_adder2
{
public:
    ug_voice_combiner();

    static const LibraryModuleRecord kRegistration;
    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
};
