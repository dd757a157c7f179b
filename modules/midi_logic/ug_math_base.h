#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>

// Base of the two-input, one-output arithmetic modules. A subclass supplies three routines, one per
// combination of streaming inputs, so that a static input is read once per sub-block; when nothing
// streams the output is computed once, held for a block and the module sleeps.
class ug_math_base : public ug_base
{
public:
    enum Pin
    {
        kInput1,
        kInput2,
        kOutput,
        kPinCount,
    };

    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    bool HasLivePolyphonicInput() override;

    void ProcessOnceThenHold(int32_t offset, int32_t count);
    void HoldProcess(int32_t offset, int32_t count);

    float* input1 = nullptr;
    float* input2 = nullptr;
    float* output = nullptr;
    // A static input of exactly 0 makes the output static, whatever the other input does.
    bool isProduct = false;
    float heldValue = 0.0f;

protected:
    // The subclass's routines for: both inputs streaming, input 2 static, input 1 static.
    template<class Derived>
    void SetVariants(void (Derived::*bothStreaming)(int32_t, int32_t),
                     void (Derived::*input2Static)(int32_t, int32_t),
                     void (Derived::*input1Static)(int32_t, int32_t))
    {
        processBothStreaming = static_cast<ProcessRoutine>(bothStreaming);
        processInput2Static = static_cast<ProcessRoutine>(input2Static);
        processInput1Static = static_cast<ProcessRoutine>(input1Static);
    }
    // Binds the three audio pins of the subclass's table to input1, input2 and output.
    void PushMathPins(std::vector<InterfaceObject*>& list, const LibraryPin (&rows)[kPinCount]);

private:
    ProcessRoutine processBothStreaming = &ug_base::ProcessNothing;
    ProcessRoutine processInput2Static = &ug_base::ProcessNothing;
    ProcessRoutine processInput1Static = &ug_base::ProcessNothing;
};
