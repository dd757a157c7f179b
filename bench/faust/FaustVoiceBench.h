#pragma once

#include <cstddef>
#include <cstdint>

// The Faust build of the voice_bench patch (voice_bench.dsp compiled by faust, then by the C++ compiler
// at -O3 -ffast-math -march=native), driven the way PluginBench drives the plug-in.
namespace faust_voice_bench
{
// A gate edge: at `frame` the voice's gate goes to 1 (note on) or 0 (note off).
struct GateEdge
{
    int64_t frame;
    int32_t voice;
    float gate;
};

// The voices of voice_bench.dsp.
inline constexpr int32_t kVoices = 64;

// Builds the patch at `rate`, sets voice v to frequencies[v], then renders `blocks` blocks of `block`
// frames, each edge applied at the start of the block that holds its frame (Faust reads controls once
// per block). `edges` are in frame order. Returns the CPU seconds of the render alone (negative when the
// patch lacks a voice's controls) and, in energy, the sum of squares of each block's last sample.
double Render(int32_t rate, int32_t block, int64_t blocks, const float* frequencies, const GateEdge* edges,
              size_t edgeCount, double* energy);
} // namespace faust_voice_bench
