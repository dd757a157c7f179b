// A meter that is also a host parameter: the host can read it with getParameter while sound plays, but
// the plug-in never sends it as automation (a host records every automate call as a move and marks its
// session modified), neither while it plays nor while it restores or closes.

#include "PlayTestSupport.h"
#include "tools/kvhost/PluginHost.h"

#include "catalogue/ModuleRegistry.h"
#include "examples/ExampleProjects.h"
#include "shell/LoadTimeRegistrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace play_test;

namespace
{
constexpr int32_t kMeterBlockFrames = 512;

void SendNotes(PluginHost& host, uint8_t status, std::initializer_list<uint8_t> keys)
{
    std::vector<VstMidiEvent> events;
    for (uint8_t key : keys)
    {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(key);
        e.midiData[2] = static_cast<char>(status == 0x90 ? 100 : 0);
        events.push_back(e);
    }
    std::vector<uint8_t> header(VstEventsSize(static_cast<VstInt32>(events.size())), 0);
    auto* list = reinterpret_cast<VstEvents*>(header.data());
    list->numEvents = static_cast<VstInt32>(events.size());
    for (size_t i = 0; i < events.size(); ++i)
        VstEventPointers(list)[i] = reinterpret_cast<VstEvent*>(&events[i]);
    host.Dispatch(effProcessEvents, 0, 0, list);
}

// Plays the blocks as a real-time host with the editor open does: every eighth block the GUI thread
// has had its time and makes its idle call, then the meter's host parameter is read.
std::vector<float> PlayAndReadMeter(PluginHost& host, int32_t meter, int blocks)
{
    AEffect* effect = host.Effect();
    std::vector<std::vector<float>> buffers(static_cast<size_t>(std::max(effect->numOutputs, 1)),
                                            std::vector<float>(kMeterBlockFrames));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    std::vector<float> readings;
    for (int b = 0; b < blocks; ++b)
    {
        effect->processReplacing(effect, nullptr, pointers.data(), kMeterBlockFrames);
        if (b % 8 == 7 || b == blocks - 1)
        {
            // Longer than the shell's tick period, so that the idle call finds a tick due.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            host.Dispatch(effEditIdle);
            readings.push_back(effect->getParameter(effect, meter));
        }
    }
    return readings;
}
} // namespace

TEST(MeterAutomation, HeldChordMovesTheMeterButNeverAutomatesTheHost)
{
    RunLoadTimeRegistrations();
    BoundProjectCopy plugin("kv-meter-", "PolySynth.so", PolySynthProject(ModuleRegistry::Instance()));
    PluginHost host(plugin.path);
    host.Dispatch(effOpen);
    host.Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    host.Dispatch(effSetBlockSize, 0, kMeterBlockFrames);
    host.Dispatch(effMainsChanged, 0, 1);
    int32_t meter = -1;
    for (int32_t i = 0; i < host.Effect()->numParams; ++i)
    {
        if (host.Text(effGetParamName, i, 32) == "Output Level")
            meter = i;
    }
    ASSERT_GE(meter, 0);
    void* data = nullptr;
    const VstIntPtr size = host.Dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> saved(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);

    const float silent = PlayAndReadMeter(host, meter, 4).back();
    SendNotes(host, 0x90, {60, 64, 67});
    const std::vector<float> held = PlayAndReadMeter(host, meter, 130);
    SendNotes(host, 0x80, {60, 64, 67});
    const std::vector<float> released = PlayAndReadMeter(host, meter, 130);
    // The host reads the level as it follows the sound: up with the chord, down again after it.
    const float loudest = *std::max_element(held.begin(), held.end());
    EXPECT_GT(loudest, silent);
    EXPECT_LT(released.back(), loudest);

    // A restore while the sound dies away, then a close.
    SendNotes(host, 0x90, {60, 64, 67});
    PlayAndReadMeter(host, meter, 20);
    EXPECT_EQ(host.Dispatch(effSetChunk, 0, size, saved.data()), 1);
    PlayAndReadMeter(host, meter, 20);
    host.Dispatch(effMainsChanged, 0, 0);
    host.Close();
    EXPECT_TRUE(host.Automations().empty())
        << host.Automations().size() << " automate calls, the first for " << host.Automations().front().first;
}
