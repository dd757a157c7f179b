#pragma once

// The drawing the DAW check edits (tools/check-daws.sh): a synth playing the 1 kHz test tone, with a
// "Multistage Env" drawing on its panel, whose breakpoints the saved state keeps and no host parameter
// carries; beside it a "Button (toggle)" and a knob, each with its readout, host parameters through the
// patch automator, whose keys the check walks, and a plain slider and a plain button, from which it
// walks the DAW's shortcuts. Below them more of what the state keeps, whose edits the host hears of
// only as a change of the state, which the check edits: a "WaveShaper", a SoundFont player's face (the
// General MIDI font Debian's timgm6mb-soundfont installs), a "Text Entry" and the program's name. The
// automator lists the shape's and the entry's texts as host parameters too; their edits move none. Not
// one of the examples the tests walk.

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
inline constexpr int32_t kCheckFacesPlainSlider[4] = {440, 112, 510, 200};
inline constexpr int32_t kCheckFacesPlainButton[4] = {320, 112, 410, 160};
inline constexpr int32_t kCheckFacesShape[4] = {10, 180, 110, 280};
inline constexpr int32_t kCheckFacesPlayer[4] = {130, 180, 230, 236};
inline constexpr int32_t kCheckFacesWords[4] = {250, 180, 380, 204};
inline constexpr int32_t kCheckFacesName[4] = {250, 220, 434, 240};
inline constexpr const wchar_t* kCheckFacesFont = L"/usr/share/sounds/sf2/TimGM6mb.sf2";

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
    header.editorHeight = 290;
    auto* top = writer.AddContainer(writer.Root(), L"Korvane Faces");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), out.second);
    auto* env = writer.AddModule(top, L"Multistage Env", L"Env");
    writer.SetPanelRect(env, kCheckFacesDrawing[0], kCheckFacesDrawing[1], kCheckFacesDrawing[2],
                        kCheckFacesDrawing[3]);
    auto* automator = writer.AddModule(top, L"KV Patch Automator", L"Patch Automator");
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
    control(L"Plain Slider", L"0", L"5", kCheckFacesPlainSlider);
    control(L"Plain Button", L"6", L"0", kCheckFacesPlainButton);
    const auto place = [&](ProjectWriter::Module* module, const int32_t(&rect)[4])
    { writer.SetPanelRect(module, rect[0], rect[1], rect[2], rect[3]); };
    place(writer.AddModule(top, L"WaveShaper", L"Shape"), kCheckFacesShape);
    auto* player = writer.AddModule(top, L"Soundfont Player", L"Player");
    writer.SetSoundfontFileName(player, kCheckFacesFont);
    place(player, kCheckFacesPlayer);
    auto* words = writer.AddModule(top, L"Text Entry", L"Words");
    writer.SetPlugDefault(writer.PlugNamed(words, L"patchValue", 0), L"first");
    place(words, kCheckFacesWords);
    auto* name = writer.AddModule(top, L"TextEntry3", L"Name");
    place(name, kCheckFacesName);
    writer.Connect(writer.PlugNamed(automator, L"Program Name", 1), writer.PlugNamed(name, L"Text", 0));
    return writer.Write(kCurrentFileVersion, fields);
}
