// A VST 2 plug-in with one deliberate fault, chosen by the KV_FAULT environment variable, for the
// conformance program's own tests: "nan" puts out a NaN, "overrun" writes past the block, "alloc"
// allocates while processing, "null-text" writes through a null text pointer, "state" restores a
// chunk it then does not give back, "gesture" begins a parameter's gesture it never ends. Without
// KV_FAULT it is a well-behaved gain.

#include "platform/vst/VstAbi.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
struct Faulty
{
    AEffect effect{};
    audioMasterCallback master = nullptr;
    std::string fault;
    bool gestureBegun = false;
    float gain = 0.5f;
    std::vector<char> chunk;
};

Faulty* Self(AEffect* effect)
{
    return static_cast<Faulty*>(effect->object);
}

VstIntPtr Dispatcher(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr value, void* ptr, float)
{
    Faulty* self = Self(effect);
    switch (opcode)
    {
        case effClose:
            delete self;
            return 1;
        case effGetEffectName:
            if (self->fault == "null-text" || ptr)
                std::strcpy(static_cast<char*>(ptr), "Faulty");
            return 1;
        case effGetChunk:
            if (!ptr)
                return 0;
            self->chunk.assign(reinterpret_cast<const char*>(&self->gain),
                               reinterpret_cast<const char*>(&self->gain) + sizeof(float));
            if (self->fault == "state")
                self->chunk[0] ^= 1;
            *static_cast<void**>(ptr) = self->chunk.data();
            return static_cast<VstIntPtr>(self->chunk.size());
        case effSetChunk:
            if (ptr && value == sizeof(float))
                std::memcpy(&self->gain, ptr, sizeof(float));
            return 1;
        default:
            return 0;
    }
}

void ProcessReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    Faulty* self = Self(effect);
    for (VstInt32 i = 0; i < frames; ++i)
        outputs[0][i] = inputs[0][i] * self->gain;
    if (self->fault == "nan" && frames > 0)
        outputs[0][frames - 1] = std::numeric_limits<float>::quiet_NaN();
    if (self->fault == "overrun")
        outputs[0][frames] = 1.0f;
    if (self->fault == "gesture" && !self->gestureBegun && self->master)
    {
        self->gestureBegun = true;
        self->master(effect, audioMasterBeginEdit, 0, 0, nullptr, 0.0f);
    }
    if (self->fault == "alloc")
    {
        std::vector<float> scratch(static_cast<size_t>(frames) + 1);
        outputs[0][0] += scratch[0];
    }
}

void SetParameter(AEffect* effect, VstInt32 index, float value)
{
    if (index == 0)
        Self(effect)->gain = value;
}

float GetParameter(AEffect* effect, VstInt32 index)
{
    return index == 0 ? Self(effect)->gain : 0.0f;
}

void Process(AEffect*, float**, float**, VstInt32) {}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback master)
{
    auto* self = new Faulty;
    self->master = master;
    const char* fault = std::getenv("KV_FAULT");
    self->fault = fault ? fault : "";
    AEffect& e = self->effect;
    e.magic = kEffectMagic;
    e.dispatcher = &Dispatcher;
    e.process = &Process;
    e.setParameter = &SetParameter;
    e.getParameter = &GetParameter;
    e.processReplacing = &ProcessReplacing;
    e.numInputs = 1;
    e.numOutputs = 1;
    e.numParams = 1;
    e.numPrograms = 1;
    e.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    e.object = self;
    e.uniqueID = 0x4B764661; // 'KvFa'
    e.version = 1;
    return &e;
}
