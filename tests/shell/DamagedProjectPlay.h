#pragma once
// A damaged project loaded as a host loads the bound plug-in and, when it loads, played.

#include "shell/PluginTestSupport.h"

#include <cstdint>
#include <vector>

namespace damaged_project
{
// Loads the bytes as a host would and, when they load, plays two notes through and releases them.
// False when the project was refused.
inline bool LoadAndPlay(const std::vector<uint8_t>& bytes)
{
    using namespace plugin_test;
    BoundFile file(bytes);
    PluginUnderTest plugin(file);
    if (plugin.Get() == nullptr)
    {
        return false;
    }
    plugin->setSampleRate(44100.0f);
    plugin->setBlockSize(64);
    plugin->resume();
    plugin.Block(64, 0.0f);
    HostEvents noteOn({MidiEvent(3, 0x90, 60, 100), MidiEvent(10, 0x90, 67, 90)});
    plugin->processEvents(noteOn.Get());
    plugin.Block(64, 0.0f);
    plugin.Block(64, 0.0f);
    HostEvents noteOff({MidiEvent(0, 0x80, 60, 0), MidiEvent(1, 0x80, 67, 0)});
    plugin->processEvents(noteOff.Get());
    plugin.Block(64, 0.0f);
    plugin->suspend();
    return true;
}
} // namespace damaged_project
