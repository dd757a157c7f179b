#pragma once
// A project that hosts one guest plug-in, its parameter panel filling the editor.

#include "shell/PluginTestSupport.h"

#include "document/writer/ProjectWriter.h"

#include <string>
#include <vector>

namespace plugin_test
{
// The guest is the top container's module titled `title`, loading the library file `fileName`.
inline std::vector<uint8_t> GuestPanelProject(const wchar_t* uniqueId, int32_t editorWidth,
                                              int32_t editorHeight, const wchar_t* title,
                                              const std::wstring& fileName)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    writer.GetHeader().editorWidth = editorWidth;
    writer.GetHeader().editorHeight = editorHeight;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* guest = writer.AddModule(top, L"VST Plugin", title);
    writer.HostedPlugin(guest).fileName = fileName;
    writer.SetPanelRect(guest, 0, 0, 0, 0);
    return writer.Write();
}
} // namespace plugin_test
