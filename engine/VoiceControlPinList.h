#pragma once

#include <cstdint>
#include <vector>

class UPlug;
class ug_container;

// The container pins bound to one per-voice host control (Voice/Gate, Voice/VirtualVoiceId or
// Voice/Active). A value goes only to the modules of one voice.
class VoiceControlPinList
{
public:
    void Add(UPlug* plug) { plugs.push_back(plug); }
    bool Empty() const { return plugs.empty(); }
    const std::vector<UPlug*>& Plugs() const { return plugs; }

    // `container` is the voice list's container: the time is on its clock and is converted to each
    // plug's own container clock (they differ inside an oversampled sub-patch).
    void SendToVoice(ug_container* container, int64_t time, int32_t voice, int32_t size,
                     const void* bytes) const;

private:
    std::vector<UPlug*> plugs;
};
