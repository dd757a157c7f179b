#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <memory>
#include <vector>

// "Delay": a circular delay line whose length is set in seconds. Modulation moves the read position
// within the line, Feedback mixes the previous output back in. Once the input stops, the line keeps
// playing until its output has been exactly zero for a whole line length, then sleeps.
class ug_delay : public ug_base
{
public:
    enum Pin
    {
        kSignalIn,
        kModulation,
        kSignalOut,
        kDelayTime,
        kInterpolate,
        kFeedback,
        kPinCount,
    };

    // The longest line, in seconds of the sample rate.
    static constexpr int32_t kMaximumSeconds = 10;

    static const LibraryModuleRecord kRegistration;

    ug_delay();
    ~ug_delay() override;

    ug_base* CreateInstance() override { return new ug_delay; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;

    // Sets the line length from delayTime and clears it; writing restarts at slot 0.
    void AllocateBuffer();
    // Read position from a Modulation value (signal units).
    void SetDelayFromModulation(float modulation);

    // One routine per combination of streaming Modulation, streaming Feedback and interpolation.
    template<bool kModulated, bool kFeedbackStreams, bool kInterpolated>
    void ProcessDelay(int32_t offset, int32_t count);
    // Runs innerRoutine while the input is static and sleeps once the output stays silent.
    void ProcessTail(int32_t offset, int32_t count);

    float delayTime = 0.25f;
    float modulationOffset = 0.5f;
    bool interpolate = false;
    float readFraction = 0.0f;
    int32_t writeIndex = 0;
    int32_t bufferSize = 1;
    // Holds the longest line the sample rate allows, allocated once at open: a change of Delay Time
    // on the audio thread only clears a part of it and never allocates.
    std::unique_ptr<float[]> buffer;
    int32_t capacity = 0;
    float* signalIn = nullptr;
    float* signalOut = nullptr;
    float* modulation = nullptr;
    float* feedback = nullptr;
    int32_t readOffset = 1;
    float feedbackValue = 0.0f;
    void (ug_delay::*innerRoutine)(int32_t, int32_t) = nullptr;
    float lastOutput = 0.0f;
    // Samples of exactly silent output still needed before the tail sleeps.
    int32_t tailCountdown = 0;

protected:
    void PushDelayPins(std::vector<InterfaceObject*>& list, const LibraryPin* table);
};

// "Delay2": the same line with a 0 to 10 V Modulation range and a one-second default length.
class ug_delay2 : public ug_delay
{
public:
    static const LibraryModuleRecord kRegistration;

    ug_delay2();

    ug_base* CreateInstance() override { return new ug_delay2; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
};
