#pragma once

// The effect example: a mono effect whose only module is the 1 kHz test tone at its audio output.

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "document/writer/ProjectWriter.h"

#include <cstdint>
#include <vector>

// fields, when given, receives the field map of the archive.
inline std::vector<uint8_t> ToneExampleProject(ModuleRegistry& registry,
                                               std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"Tone";
    header.uniqueIdText = L"KvTn";
    header.pluginFlags = 0;
    header.programCount = 1;
    header.productText = L"Korvane Tone";
    header.vendorText = L"Korvane Examples";
    auto* top = writer.AddContainer(writer.Root(), L"Korvane Tone");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    return writer.Write(kCurrentFileVersion, fields);
}
