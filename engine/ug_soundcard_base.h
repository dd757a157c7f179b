#pragma once

#include "engine/ug_base.h"

#include <cstdint>
#include <vector>

// Base of the modules that read audio streams from outside the graph ("Audio In", "Wave Player").
class ug_soundcard_in_base : public ug_base
{
public:
    ug_soundcard_in_base() = default;

    // The playing position; the input modules implement it.
    virtual void GetPosition() = 0;
};

// Base of the modules that write audio streams out of the graph ("Audio Out", "Wave Recorder"): a gain
// with a per-sample step for fades, and per-channel pointers.
class ug_soundcard_out_base : public ug_base
{
public:
    ug_soundcard_out_base() = default;

    // Seconds written; 0 here.
    virtual float GetPosition();
    // Starts a fade-out of the gain; nothing here.
    virtual void BeginFadeOut();

    float gain = 0.0f;
    float gainStep = 0.0f; // added to the gain after every sample while a fade runs
    int32_t fadeState = 0;
    std::vector<float*> channelBuffers; // managed by the output modules
    std::vector<float*> channelInputs;  // the module's input sample buffers
    int16_t channelCount = 0;
};
