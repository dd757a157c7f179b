#pragma once

#include <cstdint>

struct VstTimeInfo;

// The engine's view of the plug-in object: the host callback, host time and the output module.
class IKvPluginDsp
{
public:
    virtual ~IKvPluginDsp() = default;

    // The host's time information for the filter bits, or null when the host gives none.
    virtual VstTimeInfo* GetTimeInfo(int32_t filter) = 0;
    virtual intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option) = 0;
    // Clears the plug-in's active flag: from the next host block on the engine no longer runs.
    virtual void MarkInactive() = 0;
    // Starts the fade-out of the "VST Output" module.
    virtual void StartOutputFadeOut() = 0;
    // The program the host reads back; any thread (the audio thread on a MIDI program change).
    virtual void SetPluginProgram(int32_t /*program*/) {}
    // The number of programs the plug-in reports to the host.
    virtual int32_t ProgramCount() { return 128; }
};
