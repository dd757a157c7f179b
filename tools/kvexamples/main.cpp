// kvexamples: writes the example project archives into a folder. Each archive is what a plug-in file
// carries once kvpack has bound it:
//
//   tone.kv1       a mono effect whose only module is the 1 kHz test tone at its audio output
//   midi_thru.kv1  a synth that hands the host's MIDI straight back to the host
//   poly_synth.kv1 a polyphonic synth voice: Midi to CV -> Oscillator -> SV Filter -> VCA with an ADSR

#include "catalogue/LoadTimeRegistrations.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "examples/poly_synth.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> ToneProject(ModuleRegistry& registry)
{
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"Tone";
    header.uniqueId = L"KvTn";
    header.pluginFlags = 0;
    header.programCount = 1;
    header.product = L"Korvane Tone";
    header.vendor = L"Korvane Examples";
    auto* top = writer.AddContainer(writer.Root(), L"Korvane Tone");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    return writer.Write();
}

std::vector<uint8_t> MidiThruProject(ModuleRegistry& registry)
{
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"MIDI Thru";
    header.uniqueId = L"KvMt";
    header.pluginFlags = 1;
    header.programCount = 1;
    header.product = L"Korvane MIDI Thru";
    header.vendor = L"Korvane Examples";
    auto* top = writer.AddContainer(writer.Root(), L"Korvane MIDI Thru");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto in = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto out = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    writer.Connect(in.second, out.second);
    return writer.Write();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kvexamples <output folder>\n";
        return 2;
    }
    try
    {
        RunLoadTimeRegistrations();
        ModuleRegistry& registry = ModuleRegistry::Instance();
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        const std::pair<const char*, std::function<std::vector<uint8_t>(ModuleRegistry&)>> examples[] = {
            {"tone.kv1", &ToneProject},
            {"midi_thru.kv1", &MidiThruProject},
            {"poly_synth.kv1", &PolySynthProject},
        };
        for (const auto& [name, make] : examples)
        {
            const std::vector<uint8_t> archive = make(registry);
            const std::filesystem::path path = folder / name;
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(archive.data()),
                      static_cast<std::streamsize>(archive.size()));
            if (!out)
            {
                std::cerr << "kvexamples: cannot write " << path << "\n";
                return 1;
            }
            std::cout << path.string() << " (" << archive.size() << " bytes)\n";
        }
        return 0;
    }
    catch (const std::exception& error)
    {
        std::cerr << "kvexamples: " << error.what() << "\n";
        return 1;
    }
}
