// kvexamples: writes the example project archives into a folder. Each archive is what a plug-in file
// carries once kvpack has bound it:
//
//   tone.kv1       a mono effect whose only module is the 1 kHz test tone at its audio output
//   midi_thru.kv1  a synth that hands the host's MIDI straight back to the host
//   poly_synth.kv1 a polyphonic synth voice: Midi to CV -> Oscillator -> SV Filter -> VCA with an ADSR
//   voice_bench.kv1 the same voice in a 64-voice container, the reference the plug-in benchmark plays
//   check_faces.kv1 a "Multistage Env" drawing, a toggle button, a knob, a plain slider and button, a
//                   "WaveShaper", a SoundFont player, a text entry and the program's name on a panel,
//                   which tools/check-daws.sh edits in a DAW

#include "catalogue/ModuleRegistry.h"
#include "examples/ExampleProjects.h"
#include "examples/check_faces.h"
#include "shell/LoadTimeRegistrations.h"
#include "tools/common/ToolArguments.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const char* const usage = "usage: kvexamples <output folder>\n";
    const int screened = tool_arguments::Screen(argc, argv, "kvexamples", usage);
    if (screened >= 0)
    {
        return screened;
    }
    if (argc != 2)
    {
        std::cerr << usage;
        return 2;
    }
    try
    {
        RunLoadTimeRegistrations();
        ModuleRegistry& registry = ModuleRegistry::Instance();
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        std::vector<ExampleProject> projects(std::begin(kExampleProjects), std::end(kExampleProjects));
        projects.push_back({"check_faces.kv1", {&CheckFacesProject}});
        for (const auto& [name, make] : projects)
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
