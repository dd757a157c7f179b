#pragma once
// The gain patch whose "Level" slider (0 .. 10, readout shown) takes an appearance, for the tests that
// drive its widget headless and through a real X11 window.

#include "shell/GainPatch.h"
#include "shell/PluginTestSupport.h"

#include <string>
#include <vector>

namespace slider_appearance
{
constexpr int32_t kEditorWidth = 200;
constexpr int32_t kEditorHeight = 160;
constexpr int32_t kBlock = 512;

// The gain patch with its "Level" slider in that appearance, at 0 in both of its two programs, which
// the patch automator switches.
inline std::vector<uint8_t> SliderProject(int32_t appearance)
{
    plugin_test::EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvSa";
    writer.GetHeader().programCount = 2;
    writer.GetHeader().editorWidth = kEditorWidth;
    writer.GetHeader().editorHeight = kEditorHeight;
    const GainPatch patch = AddGainPatch(writer);
    writer.AddModule(patch.top, L"KV Patch Automator", L"Automator");
    writer.SetPlugDefault(writer.PlugNamed(patch.slider, L"Appearance"), std::to_wstring(appearance));
    writer.SetPlugDefault(writer.PlugNamed(patch.slider, L"Show Readout"), L"1");
    writer.SetPanelRect(patch.slider, 20, 20, 180, 150);
    for (int32_t program = 0; program < 2; ++program)
        writer.SetParameterValue(patch.slider, 0, program, L"0");
    return writer.Write();
}

} // namespace slider_appearance
