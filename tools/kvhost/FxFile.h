#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PluginHost;

// VST 2 preset (fxp) and bank (fxb) files as a host reads and writes them: big-endian words, the chunk
// forms ("FPCh", "FBCh") for plug-ins whose programs are chunks, the parameter forms ("FxCk", "FxBk")
// otherwise.
namespace FxFile
{
// Applies the file to the plug-in. Throws std::runtime_error for a short or damaged file or one made for
// another plug-in, before anything is applied. Returns a one-line description of what was loaded.
std::string Load(PluginHost& host, const std::vector<uint8_t>& file);

// The plug-in's current program (bank false) or its whole bank, in the chunk form when the plug-in's
// programs are chunks.
std::vector<uint8_t> Save(PluginHost& host, bool bank);
} // namespace FxFile
