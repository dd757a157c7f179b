// A VST 2 plug-in that only keeps what a host gives it: four programs of three parameters, names, and
// a chunk of any size. The preset-file fuzz target loads it to have something to apply files to.

#include "platform/vst/VstAbi.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int kPrograms = 4;
constexpr int kParameters = 3;

// The AEffect the host holds is a member of this object, and effect.object points back to it, so
// one delete ends both.
struct Stub
{
    AEffect effect{};
    int program = 0;
    float values[kPrograms][kParameters] = {};
    std::string names[kPrograms];
    std::vector<char> chunk;
};

Stub* Self(AEffect* effect)
{
    return static_cast<Stub*>(effect->object);
}

VstIntPtr Dispatcher(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr value, void* ptr, float)
{
    Stub* self = Self(effect);
    switch (opcode)
    {
        case effClose:
            delete self;
            return 1;
        case effGetProgram:
            return self->program;
        case effSetProgram:
            // Other values leave the program unchanged yet still return 1. Since program stays
            // within 0 to 3, the other cases and the parameter functions index names and values by
            // it without a check.
            if (value >= 0 && value < kPrograms)
                self->program = int(value);
            return 1;
        case effGetProgramName:
            // strncpy writes 24 bytes whatever the length, zero-filling after a short name, so ptr
            // needs room for 24; a name of 24 characters arrives without a terminator.
            if (ptr)
                std::strncpy(static_cast<char*>(ptr), self->names[self->program].c_str(), 24);
            return 1;
        case effSetProgramName:
            if (ptr)
                self->names[self->program].assign(static_cast<const char*>(ptr),
                                                  strnlen(static_cast<const char*>(ptr), 24));
            return 1;
        // The host gets a pointer into the stub's own vector, good until the next effSetChunk or
        // effClose.
        case effGetChunk:
            if (!ptr)
                return 0;
            *static_cast<void**>(ptr) = self->chunk.data();
            return static_cast<VstIntPtr>(self->chunk.size());
        case effSetChunk:
            if (!ptr || value < 0)
                return 0;
            self->chunk.assign(static_cast<const char*>(ptr), static_cast<const char*>(ptr) + value);
            return 1;
        default:
            return 0;
    }
}

void SetParameter(AEffect* effect, VstInt32 index, float value)
{
    // The value goes to the current program, so a host filling several programs sends
    // effSetProgram first; an index outside 0 to 2 is ignored.
    if (index >= 0 && index < kParameters)
        Self(effect)->values[Self(effect)->program][index] = value;
}

float GetParameter(AEffect* effect, VstInt32 index)
{
    return index >= 0 && index < kParameters ? Self(effect)->values[Self(effect)->program][index] : 0.0f;
}

void Process(AEffect*, float**, float**, VstInt32) {}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback)
{
    auto* self = new Stub;
    AEffect& e = self->effect;
    e.magic = kEffectMagic;
    e.dispatcher = &Dispatcher;
    e.process = &Process;
    e.setParameter = &SetParameter;
    e.getParameter = &GetParameter;
    e.processReplacing = &Process;
    e.numOutputs = 1;
    e.numParams = kParameters;
    e.numPrograms = kPrograms;
    // effFlagsProgramChunks is left out here; fxp_fuzz.cpp sets and clears it on the loaded effect
    // to reach both file forms.
    e.flags = effFlagsCanReplacing;
    e.object = self;
    e.uniqueID = 0x4B76467A; // 'KvFz'
    e.version = 1;
    return &e;
}
