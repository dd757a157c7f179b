#pragma once

// The instrument example: a polyphonic voice (Midi to CV -> Oscillator -> SV Filter -> VCA shaped by
// an ADSR) in a voice container, wired to the plug-in's MIDI input and audio output. The engine gives
// each voice its voice monitor. Its panel: knobs for the filter and the envelope and a list selector for
// the wave, each a host parameter named after its module through the patch automator, which hears the
// host's MIDI so that a knob can learn a controller; a peak meter of the output and a keyboard that
// plays the voices. Written with the project writer; kvpack binds it
// into a plug-in copy.

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "document/writer/ProjectWriter.h"

#include <cstdint>
#include <string>
#include <vector>

// The panel's size and where its controls sit (tests find them by these titles).
inline constexpr int32_t kPolySynthPanelWidth = 632;
inline constexpr int32_t kPolySynthPanelHeight = 270;

// fields, when given, receives the field map of the archive.
inline std::vector<uint8_t> PolySynthProject(ModuleRegistry& registry,
                                             std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"Poly Synth";
    header.uniqueIdText = L"KvPs";
    header.pluginFlags = 1; // a synth
    header.programCount = 1;
    header.productText = L"Korvane Poly Synth";
    header.vendorText = L"Korvane Examples";
    header.editorWidth = kPolySynthPanelWidth;
    header.editorHeight = kPolySynthPanelHeight;

    auto* top = writer.AddContainer(writer.Root(), L"Korvane Poly Synth");
    auto* topIo = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, topIo, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, topIo, 1, DT_AUDIO, L"Audio Out");
    // Binds the panel's controls to the host parameters; the MIDI it hears is what MIDI Learn learns from.
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Patch Automator");
    writer.Connect(midiIn.second, writer.PlugNamed(automator, L"MIDI In"));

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
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Overall Level"), L"3"); // three voices stay below 10 V
    writer.SetPlugDefault(writer.PlugNamed(vca, L"Response Curve"), L"2");     // linear

    // A knob on the panel feeding one input of the voice through a pin of the voice container.
    int32_t column = 0;
    auto knob = [&](const std::wstring& title, const std::wstring& value, ProjectWriter::Module* target,
                    const std::wstring& input, const wchar_t* highest = L"10")
    {
        auto* slider = writer.AddModule(top, L"Slider", title);
        writer.SetPlugDefault(writer.PlugNamed(slider, L"Appearance"), L"3"); // knob
        writer.SetPlugDefault(writer.PlugNamed(slider, L"Hi Value"), highest);
        writer.SetPlugDefault(writer.PlugNamed(slider, L"patchValue", 0), value);
        const int32_t left = 16 + column * 100;
        writer.SetPanelRect(slider, left, 16, left + 92, 112);
        ++column;
        auto pin = writer.PairContainerIo(voice, voiceIo, 0, DT_AUDIO, title);
        writer.Connect(writer.PlugNamed(slider, L"Signal Out"), pin.first);
        writer.Connect(pin.second, writer.PlugNamed(target, input));
    };
    knob(L"Filter Cutoff", L"8", filter, L"Pitch"); // 3.5 kHz
    // Above 6 V the filter rings so hard that noise through it clips.
    knob(L"Filter Resonance", L"2", filter, L"Resonance", L"6");
    knob(L"Envelope Attack", L"1", envelope, L"Attack");
    knob(L"Envelope Decay", L"5", envelope, L"Decay");
    knob(L"Envelope Sustain", L"7", envelope, L"Sustain");
    knob(L"Envelope Release", L"3", envelope, L"Release");

    // The wave: a list selector whose items are the oscillator's waveforms.
    auto* wave = writer.AddModule(top, L"List Entry", L"Oscillator Waveform");
    writer.SetPlugDefault(writer.PlugNamed(wave, L"patchValue", 0), L"1"); // saw
    writer.SetPanelRect(wave, 16, 128, 176, 156);
    auto wavePin = writer.PairContainerIo(voice, voiceIo, 0, DT_ENUM, L"Oscillator Waveform");
    writer.Connect(writer.PlugNamed(wave, L"Choice"), wavePin.first);
    writer.Connect(wavePin.second, writer.PlugNamed(osc, L"Waveform"));

    auto* meter = writer.AddModule(top, L"Peak Meter", L"Output Level");
    writer.SetPanelRect(meter, 216, 128, 616, 156);
    writer.Connect(voiceAudio.first, writer.PlugNamed(meter, L"Signal in"));

    // The keyboard plays the voices beside the host's MIDI.
    auto* keyboard = writer.AddModule(top, L"KeyBoard", L"Keyboard");
    writer.SetPanelRect(keyboard, 16, 176, 616, 254);
    writer.Connect(writer.PlugNamed(keyboard, L"MIDI Out"), voiceMidi.first);
    return writer.Write(kCurrentFileVersion, fields);
}
