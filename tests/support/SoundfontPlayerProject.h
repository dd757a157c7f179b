#pragma once
// The smallest sampler: host MIDI -> a voice container holding "Soundfont Player" (bank 0, program 0
// of the given file), whose left output is the plug-in's output. With `font`, the project carries it as
// `embeddedName` and the player's "File Name" is `fontPath` (a stored selection of that file).

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "shell/LoadTimeRegistrations.h"

#include <string>
#include <vector>

inline std::vector<uint8_t> SoundfontPlayerProject(const std::wstring& fontPath, const std::wstring& uniqueId,
                                                   const std::wstring& name, std::vector<uint8_t> font = {},
                                                   const std::wstring& embeddedName = std::wstring())
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), name);
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    auto* voice = writer.AddContainer(top, L"Voice");
    auto* voiceIo = writer.AddModule(voice, L"IO Mod", L"IO");
    auto voiceMidi = writer.PairContainerIo(voice, voiceIo, 0, DT_MIDI, L"MIDI In");
    auto voiceAudio = writer.PairContainerIo(voice, voiceIo, 1, DT_AUDIO, L"Left");
    writer.Connect(midiIn.second, voiceMidi.first);
    writer.Connect(voiceAudio.first, audioOut.second);
    auto* player = writer.AddModule(voice, L"Soundfont Player", L"Player");
    if (!font.empty())
        writer.AddEmbeddedFile(embeddedName, std::move(font));
    writer.SetSoundfontFileName(player, fontPath);
    writer.Connect(voiceMidi.second, writer.PlugNamed(player, L"MIDI In"));
    writer.Connect(writer.PlugNamed(player, L"Left Out"), voiceAudio.second);
    return writer.Write();
}
