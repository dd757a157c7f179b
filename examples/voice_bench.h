#pragma once

// The performance reference: a 64-voice container (Midi to CV -> Oscillator (saw) -> SV Filter (low-pass
// 2 kHz, Q 4) -> VCA shaped by an ADSR of 10 ms / 100 ms / 0.6 / 200 ms) on the plug-in's MIDI input and
// audio output, and the MIDI that plays it: 64 keys retuned to 55 x 2^(i/16) Hz, each gated at 1 Hz with
// 80 % duty, key i starting i/64 s in. The engine gives each voice its voice monitor.

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "document/writer/ProjectWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace voice_bench
{
inline constexpr int32_t kVoices = 64;
inline constexpr int32_t kFirstKey = 33; // A1, 55 Hz

// Pitch volts (1 V per octave, 5 V at 440 Hz) of a frequency.
inline double PitchVolts(double hz)
{
    return std::log2(hz / 440.0) + 5.0;
}

// Volts of an envelope rate whose full 0 ... 10 V span takes the given seconds.
inline double RateVolts(double seconds)
{
    return std::log2(seconds) + 20.0 / 3.0;
}

inline std::wstring Volts(double v)
{
    return std::to_wstring(v);
}

// A MIDI message at a frame of the render.
struct TimedMessage
{
    int64_t frame;
    std::vector<uint8_t> bytes;
};

// The single-note tuning change that puts key kFirstKey + i at 55 x 2^(i/16) Hz: the key's pitch is
// kFirstKey + 0.75 i semitones, in whole semitones and 1/16384 parts.
inline std::vector<uint8_t> TuningMessage()
{
    std::vector<uint8_t> m{0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, static_cast<uint8_t>(kVoices)};
    for (int32_t i = 0; i < kVoices; ++i)
    {
        const int32_t units = kFirstKey * 16384 + i * 12288; // 0.75 semitone = 12288 units
        m.push_back(static_cast<uint8_t>(kFirstKey + i));
        m.push_back(static_cast<uint8_t>(units >> 14));
        m.push_back(static_cast<uint8_t>((units >> 7) & 0x7F));
        m.push_back(static_cast<uint8_t>(units & 0x7F));
    }
    m.push_back(0xF7);
    return m;
}

// The tuning at frame 0, then every gate edge before the end, in time order (a release before a start
// at the same frame). Notes still held at the end stay held.
inline std::vector<TimedMessage> Midi(int64_t frames, int64_t rate)
{
    std::vector<TimedMessage> out;
    for (int64_t second = 0; second * rate < frames; ++second)
    {
        for (int32_t i = 0; i < kVoices; ++i)
        {
            const auto key = static_cast<uint8_t>(kFirstKey + i);
            const int64_t on = second * rate + rate * i / kVoices;
            const int64_t off = on + rate * 8 / 10;
            if (on < frames)
                out.push_back({on, {0x90, key, 100}});
            if (off < frames)
                out.push_back({off, {0x80, key, 0}});
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TimedMessage& a, const TimedMessage& b)
                     {
                         if (a.frame != b.frame)
                             return a.frame < b.frame;
                         return a.bytes[0] == 0x80 && b.bytes[0] != 0x80;
                     });
    out.insert(out.begin(), TimedMessage{0, TuningMessage()});
    return out;
}
} // namespace voice_bench

// voices: the voice container's polyphony (the load benchmark builds it at several sizes); fields, when
// given, receives the field map of the archive.
inline std::vector<uint8_t> VoiceBenchProject(ModuleRegistry& registry, int32_t voices,
                                              std::vector<ProjectField>* fields = nullptr)
{
    using namespace voice_bench;
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"Voice Bench";
    header.uniqueIdText = L"KvVb";
    header.pluginFlags = 1; // a synth
    header.programCount = 1;
    header.productText = L"Korvane Voice Bench";
    header.vendorText = L"Korvane Examples";

    auto* top = writer.AddContainer(writer.Root(), L"Korvane Voice Bench");
    auto* topIo = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, topIo, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, topIo, 1, DT_AUDIO, L"Audio Out");

    auto* voice = writer.AddContainer(top, L"Voice");
    writer.SetPolyphony(voice, voices);
    writer.SetReserveVoices(voice, 4);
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

    writer.SetPlugDefault(writer.PlugNamed(osc, L"Waveform"), L"1"); // saw
    writer.SetPlugDefault(writer.PlugNamed(filter, L"Pitch"), Volts(PitchVolts(2000.0)));
    writer.SetPlugDefault(writer.PlugNamed(filter, L"Resonance"), L"8.75"); // damping 2 - 2r = 1/4
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Attack"), Volts(RateVolts(0.010)));
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Decay"), Volts(RateVolts(0.100)));
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Sustain"), L"6");
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Release"), Volts(RateVolts(0.200)));
    writer.SetPlugDefault(writer.PlugNamed(envelope, L"Overall Level"), L"1"); // 64 voices near full scale
    writer.SetPlugDefault(writer.PlugNamed(vca, L"Response Curve"), L"2");     // linear
    return writer.Write(kCurrentFileVersion, fields);
}

inline std::vector<uint8_t> VoiceBenchProject(ModuleRegistry& registry,
                                              std::vector<ProjectField>* fields = nullptr)
{
    return VoiceBenchProject(registry, voice_bench::kVoices, fields);
}
