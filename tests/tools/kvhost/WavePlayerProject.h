#pragma once
// A project of one "Wave Player" started by its default gate, for the tests that play files through the
// command-line host.

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "shell/LoadTimeRegistrations.h"

#include <string>
#include <vector>

namespace play_test
{
// The player asks for `fileName`; its left output feeds the plug-in output named first in `outputs` and,
// where a second is named, its right output feeds that one.
inline std::vector<uint8_t> WavePlayerProject(const wchar_t* uniqueId, const std::wstring& fileName,
                                              const std::vector<std::wstring>& outputs)
{
    RunLoadTimeRegistrations();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    auto* top = writer.AddContainer(writer.Root(), L"Player");
    auto* player = writer.AddModule(top, L"Wave Player", L"Player");
    writer.SetPlugDefault(writer.PlugNamed(player, L"File Name"), fileName);
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    const wchar_t* const sides[] = {L"Left Out", L"Right Out"};
    for (size_t i = 0; i < outputs.size() && i < 2; ++i)
    {
        auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, outputs[i]);
        writer.Connect(writer.PlugNamed(player, sides[i]), out.second);
    }
    return writer.Write();
}
} // namespace play_test
