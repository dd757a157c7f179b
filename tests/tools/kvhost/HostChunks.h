#pragma once
// A plug-in's saved state as a host reads and restores it through the in-process host.

#include "tools/kvhost/PluginHost.h"

#include <cstdint>
#include <vector>

namespace play_test
{
// The state the plug-in gives for its current program (`program`) or its whole bank; empty when it gives
// none.
inline std::vector<uint8_t> GetChunk(PluginHost& host, bool program)
{
    void* data = nullptr;
    const VstIntPtr size = host.Dispatch(effGetChunk, program ? 1 : 0, 0, &data);
    if (data == nullptr || size <= 0)
    {
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
}

// Hands the plug-in `chunk` as its current program's or its whole bank's state; what the plug-in answers.
inline VstIntPtr SetChunk(PluginHost& host, std::vector<uint8_t>& chunk, bool program)
{
    return host.Dispatch(effSetChunk, program ? 1 : 0, static_cast<VstIntPtr>(chunk.size()), chunk.data());
}
} // namespace play_test
