#pragma once
// The drop-downs of a SoundFont panel: a "Bank" list below the player and a "Patch" list beside it, each
// wired to the player's pin of its name.

#include "document/writer/ProjectWriter.h"
#include "panel/Ctl_Combo.h"

#include <string>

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
} // namespace plugin_test
