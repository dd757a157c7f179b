#pragma once

// The instrument example: a polyphonic voice (Midi to CV -> Oscillator -> SV Filter -> VCA shaped by
// an ADSR) in a voice container, wired to the plug-in's MIDI input and audio output. The engine gives
// each voice its voice monitor. Written with the project writer; kvpack binds it into a plug-in copy.

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> PolySynthProject(ModuleRegistry& registry)
{
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"Poly Synth";
    header.uniqueId = L"KvPs";
    header.pluginFlags = 1; // a synth
    header.programCount = 1;
    header.product = L"Korvane Poly Synth";
    header.vendor = L"Korvane Examples";

    auto* top = writer.AddContainer(writer.Root(), L"Korvane Poly Synth");
    auto* topIo = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, topIo, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, topIo, 1, DT_AUDIO, L"Audio Out");

    auto* voice = writer.AddContainer(top, L"Voice");
    auto* voiceIo = writer.AddModule(voice, L"IO Mod", L"IO");
    auto voiceMidi = writer.PairContainerIo(voice, voiceIo, 0, DT_MIDI, L"MIDI In");
    auto voiceAudio = writer.PairContainerIo(voice, voiceIo, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(midiIn.second, voiceMidi.first);
    writer.Connect(voiceAudio.first, audioOut.second);

    auto* keys = writer.AddModule(voice, L"Midi to CV", L"Keys");
    auto* osc = writer.AddModule(voice, L"Oscillator", L"Osc");
    auto* filter = writer.AddModule(voice, L"SV Filter", L"Filter");
    auto* envelope = writer.AddModule(voice, L"ADSR", L"Envelope");
    auto* vca = writer.AddModule(voice, L"VCA", L"Amp");

    writer.Connect(voiceMidi.second, writer.PlugNamed(keys, L"MIDI In"));
    writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(osc, L"Pitch"));
    writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(envelope, L"Gate"));
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), writer.PlugNamed(filter, L"Signal"));
    writer.Connect(writer.PlugNamed(filter, L"Low Pass"), writer.PlugNamed(vca, L"Signal"));
    writer.Connect(writer.PlugNamed(envelope, L"Signal Out"), writer.PlugNamed(vca, L"Volume"));
    writer.Connect(writer.PlugNamed(vca, L"Output"), voiceAudio.second);

    writer.SetPlugDefault(writer.PlugNamed(filter, L"Pitch"), L"8"); // 3.5 kHz
    writer.SetPlugDefault(writer.PlugNamed(filter, L"Resonance"), L"2");
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Attack"), L"1");
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Release"), L"3");
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Overall Level"), L"3"); // three voices stay below 10 V
    writer.SetPlugDefault(writer.PlugNamed(vca, L"Response Curve"), L"2");     // linear
    return writer.Write();
}
