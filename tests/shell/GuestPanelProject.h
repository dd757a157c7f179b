#pragma once
// A project that hosts one guest plug-in, its parameter panel filling the editor.

#include "shell/PluginTestSupport.h"

#include "document/writer/ProjectWriter.h"

#include <string>
#include <vector>

namespace plugin_test
{
// Where the guest's module stands on the panel (left, top, right, bottom), and whether its program bar
// shows above the guest's panel.
struct GuestPanelPlace
{
    int32_t rect[4] = {0, 0, 0, 0};
    bool programBar = true;
};

// The guest is the top container's module titled `title`, loading the library file `fileName`.
inline std::vector<uint8_t> GuestPanelProject(const wchar_t* uniqueId, int32_t editorWidth,
                                              int32_t editorHeight, const wchar_t* title,
                                              const std::wstring& fileName, const GuestPanelPlace& place = {})
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    writer.GetHeader().editorWidth = editorWidth;
    writer.GetHeader().editorHeight = editorHeight;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* guest = writer.AddModule(top, L"VST Plugin", title);
    writer.HostedPlugin(guest).fileName = fileName;
    writer.SetPanelRect(guest, place.rect[0], place.rect[1], place.rect[2], place.rect[3]);
    if (!place.programBar)
        writer.SetPlugDefault(writer.PlugNamed(guest, L"Patch Bar On Panel"), L"0");
    return writer.Write();
}
} // namespace plugin_test
