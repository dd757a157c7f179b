#pragma once
// The small patch the panel-knob tests play: a 1 kHz tone through a linear VCA to the plug-in's output,
// a "Slider" (0 .. 10) feeding the VCA's volume. Each test adds its own panel around it.

#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"

#include <string>

struct GainPatch
{
    ProjectWriter::Container* top = nullptr;
    ProjectWriter::Module* io = nullptr;
    ProjectWriter::Module* vca = nullptr;
    ProjectWriter::Module* slider = nullptr;
};

inline GainPatch AddGainPatch(ProjectWriter& writer)
{
    GainPatch patch;
    patch.top = writer.AddContainer(writer.Root(), L"Gain");
    patch.io = writer.AddModule(patch.top, L"IO Mod", L"IO");
    auto audioOut = writer.PairContainerIo(patch.top, patch.io, 1, DT_AUDIO, L"Audio Out");
    auto* tone = writer.AddModule(patch.top, L"1 KHz Tone", L"Tone");
    patch.vca = writer.AddModule(patch.top, L"VCA", L"Amp");
    patch.slider = writer.AddModule(patch.top, L"Slider", L"Level");
    writer.SetPlugDefault(writer.PlugNamed(patch.vca, L"Response Curve"), L"2");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), writer.PlugNamed(patch.vca, L"Signal"));
    writer.Connect(writer.PlugNamed(patch.slider, L"Signal Out"), writer.PlugNamed(patch.vca, L"Volume"));
    writer.Connect(writer.PlugNamed(patch.vca, L"Output"), audioOut.second);
    return patch;
}
