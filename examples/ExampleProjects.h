#pragma once

// Every example project with the file name kvexamples gives it. Tests walk this table, so an example
// added here is played and round-tripped through the plug-in file with the others.

#include "examples/midi_thru.h"
#include "examples/poly_synth.h"
#include "examples/tone.h"
#include "examples/voice_bench.h"

#include <cstdint>
#include <vector>

// Writes an example's archive; fields, when given, receives its field map.
struct ExampleMaker
{
    std::vector<uint8_t> (*write)(ModuleRegistry& registry, std::vector<ProjectField>* fields);
    std::vector<uint8_t> operator()(ModuleRegistry& registry,
                                    std::vector<ProjectField>* fields = nullptr) const
    {
        return write(registry, fields);
    }
};

struct ExampleProject
{
    const char* fileName;
    ExampleMaker make;
};

inline constexpr ExampleProject kExampleProjects[] = {
    {"tone.kv1", {&ToneExampleProject}},
    {"midi_thru.kv1", {&MidiThruExampleProject}},
    {"poly_synth.kv1", {&PolySynthProject}},
    {"voice_bench.kv1", {&VoiceBenchProject}},
};
