#pragma once

// The MIDI example: a synth that hands the host's MIDI straight back to the host.

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "document/writer/ProjectWriter.h"

#include <cstdint>
#include <vector>

// fields, when given, receives the field map of the archive.
inline std::vector<uint8_t> MidiThruExampleProject(ModuleRegistry& registry,
                                                   std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"MIDI Thru";
    header.uniqueIdText = L"KvMt";
    header.pluginFlags = 1;
    header.programCount = 1;
    header.productText = L"Korvane MIDI Thru";
    header.vendorText = L"Korvane Examples";
    auto* top = writer.AddContainer(writer.Root(), L"Korvane MIDI Thru");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto in = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto out = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    // The container's input handed straight to its output: a wire the editor cannot draw (both ends are
    // the IO module), kept as the project has always stored it.
    writer.ConnectAsStored(in.second, out.second);
    return writer.Write(kCurrentFileVersion, fields);
}
