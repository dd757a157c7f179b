#pragma once
// The drop-downs of a SoundFont panel: a "Bank" list below the player and a "Patch" list beside it, each
// wired to the player's pin of its name; and a whole project of a player with them.

#include "shell/PluginTestSupport.h"

#include "document/writer/ProjectWriter.h"
#include "panel/Ctl_Combo.h"
#include "support/ModulePlaces.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plugin_test
{
inline void AddWiredSoundfontLists(ProjectWriter& writer, ProjectWriter::Container* top,
                                   ProjectWriter::Module* player)
{
    const struct
    {
        const wchar_t* pin;
        int32_t left;
    } lists[] = {{L"Bank", 10}, {L"Patch", 150}};
    for (const auto& l : lists)
    {
        auto* list = writer.AddModule(top, L"List Entry", l.pin);
        writer.SetPanelRect(list, l.left, 100, l.left + 130, 120);
        writer.SetPlugDefault(writer.PlugNamed(list, L"Appearance"), std::to_wstring(Ctl_Combo::kComboBox));
        writer.Connect(writer.PlugNamed(list, L"Choice", 1), writer.PlugNamed(player, l.pin));
    }
}

// A "Soundfont Oscillator" playing the embedded `fileName` at a site of any place, its note plugs wired and
// its left output to the site's; with `lists`, the wired lists beside it.
inline void AddSoundfontOscillator(module_places::Site& site, const std::wstring& fileName, bool lists)
{
    auto* osc = site.writer.AddModule(site.home, L"Soundfont Oscillator", L"Osc");
    site.writer.SetSoundfontFileName(osc, fileName);
    site.writer.SetPanelRect(osc, 10, 10, 110, 66);
    site.writer.Connect(site.gate, site.writer.PlugNamed(osc, L"Gate"));
    if (site.pitch != nullptr)
        site.writer.Connect(site.pitch, site.writer.PlugNamed(osc, L"Pitch"));
    if (site.velocity != nullptr)
        site.writer.Connect(site.velocity, site.writer.PlugNamed(osc, L"Velocity"));
    site.writer.Connect(site.writer.PlugNamed(osc, L"Left (mono)"), site.audioOut);
    if (lists)
        AddWiredSoundfontLists(site.writer, site.home, osc);
}

// Host MIDI -> a "Soundfont Player" playing `font` (embedded in the project as `fontName`) -> the output,
// with the wired lists beside it; two programs. An editor size of 0 leaves the writer's own; the player's
// "File Name" is `fileName` (a stored selection), or the font's name alone when that is empty.
inline std::vector<uint8_t> SoundfontPlayerListsProject(const wchar_t* uniqueId, const wchar_t* fontName,
                                                        std::vector<uint8_t> font, int32_t editorWidth = 0,
                                                        int32_t editorHeight = 0,
                                                        const std::wstring& fileName = std::wstring())
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    writer.GetHeader().pluginFlags = 1;
    if (editorWidth != 0)
        writer.GetHeader().editorWidth = editorWidth;
    if (editorHeight != 0)
        writer.GetHeader().editorHeight = editorHeight;
    writer.GetHeader().programCount = 2;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto audioOut = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Left");
    auto* player = writer.AddModule(top, L"Soundfont Player", L"Player");
    writer.AddEmbeddedFile(fontName, std::move(font));
    writer.SetSoundfontFileName(player, fileName.empty() ? std::wstring(fontName) : fileName);
    writer.SetPanelRect(player, 10, 10, 110, 66);
    writer.Connect(midiIn.second, writer.PlugNamed(player, L"MIDI In"));
    writer.Connect(writer.PlugNamed(player, L"Left Out"), audioOut.second);
    AddWiredSoundfontLists(writer, top, player);
    return writer.Write();
}
} // namespace plugin_test
