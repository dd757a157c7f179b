#pragma once
// A bound project whose panel holds one "Text Entry" titled "Words", for the tests that type into it.

#include "shell/PluginTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plugin_test
{
inline std::vector<uint8_t> EntryProject(const std::wstring& stored)
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvTx";
    writer.GetHeader().editorWidth = 300;
    writer.GetHeader().editorHeight = 80;
    auto* top = writer.AddContainer(writer.Root(), L"Top");
    auto* entry = writer.AddModule(top, L"Text Entry", L"Words");
    writer.SetPanelRect(entry, 10, 10, 290, 40);
    writer.SetPlugDefault(writer.PlugNamed(entry, L"patchValue", 0), stored);
    return writer.Write();
}
} // namespace plugin_test
