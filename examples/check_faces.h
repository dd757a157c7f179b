#pragma once

// The drawing the DAW check edits (tools/check-daws.sh): a synth playing the 1 kHz test tone, with a
// "Multistage Env" drawing on its panel, whose breakpoints the saved state keeps and no host parameter
// carries; beside it a "Button (toggle)" and a knob, each with its readout, host parameters through the
// patch automator, whose keys the check walks. Not one of the examples the tests walk.

#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "document/writer/ProjectWriter.h"

#include <cstdint>
#include <vector>

// The drawing's area on the panel, in pixels from the editor's corner.
inline constexpr int32_t kCheckFacesDrawing[4] = {10, 10, 310, 160};
inline constexpr int32_t kCheckFacesToggle[4] = {320, 10, 410, 106};
inline constexpr int32_t kCheckFacesKnob[4] = {420, 10, 510, 106};

inline std::vector<uint8_t> CheckFacesProject(ModuleRegistry& registry,
                                              std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"Faces";
    header.uniqueIdText = L"KvFc";
    header.pluginFlags = 1;
    header.programCount = 1;
    header.productText = L"Korvane Faces";
    header.vendorText = L"Korvane Examples";
    header.editorWidth = 520;
    header.editorHeight = 170;
    auto* top = writer.AddContainer(writer.Root(), L"Korvane Faces");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), out.second);
    auto* env = writer.AddModule(top, L"Multistage Env", L"Env");
    writer.SetPanelRect(env, kCheckFacesDrawing[0], kCheckFacesDrawing[1], kCheckFacesDrawing[2],
                        kCheckFacesDrawing[3]);
    writer.AddModule(top, L"KV Patch Automator", L"Patch Automator");
    const auto control =
        [&](const wchar_t* title, const wchar_t* appearance, const wchar_t* value, const int32_t(&rect)[4])
    {
        auto* slider = writer.AddModule(top, L"Slider", title);
        writer.SetPlugDefault(writer.PlugNamed(slider, L"Appearance"), appearance);
        writer.SetPlugDefault(writer.PlugNamed(slider, L"Show Readout"), L"1");
        writer.SetPlugDefault(writer.PlugNamed(slider, L"patchValue", 0), value);
        writer.SetPanelRect(slider, rect[0], rect[1], rect[2], rect[3]);
    };
    control(L"Toggle", L"5", L"0", kCheckFacesToggle); // "Button (toggle)"
    control(L"Knob", L"3", L"5", kCheckFacesKnob);
    return writer.Write(kCurrentFileVersion, fields);
}
