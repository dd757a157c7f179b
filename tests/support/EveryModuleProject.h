#pragma once

// A project holding one of every registered module type that makes sound (an audio output), each fed
// by a moving source, every audio output on its own channel of the plug-in: a render of it shows which
// module type plays differently when the host cuts its blocks differently.

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "core/HostControls.h"
#include "core/PinFlags.h"
#include "document/writer/ProjectWriter.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace every_module
{
// Types left out: the container's own plumbing, the plug-in's host ports (a "VST Input" takes the host's
// MIDI from the container's own input), a hosted plug-in (it plays nothing without a guest) and retired
// types (disabled at load). The file players stay in and play silence: without a file they have
// nothing to play, and a file arrives on a loader thread, at no fixed sample.
inline const std::set<std::wstring> kLeftOut = {L"Container",  L"IO Mod", L"VST Input",  L"VST Output",
                                                L"VST Plugin", L"Button", L"Switch_obs", L"Switch2_obs"};
// Types also run inside an oversampled container, every audio input fed: filters, an oscillator,
// envelopes, and types whose outputs settle, sleep and wake again.
inline const wchar_t* const kOversampled[] = {
    L"1 Pole LP", L"SV Filter",  L"Oscillator",     L"ADSR", L"8 Stage Env",
    L"NOT Gate",  L"Monostable", L"Binary Counter", L"VCA",  L"Sample and Hold"};
// Types fed on their first input only: a moving divisor crosses zero.
inline const std::set<std::wstring> kFirstInputOnly = {L"Divide"};

inline bool MakesSound(const Module_Info& type)
{
    if (!type.HasDsp() || (type.GetFlags() & kModuleFlagIoMod) != 0 ||
        kLeftOut.count(type.GetUniqueId()) != 0)
        return false;
    for (const auto& [id, pin] : type.DspPins())
    {
        if (pin->GetDirection() == 1 && pin->GetDatatype() == DT_AUDIO && !pin->IsGuiPin())
            return true;
    }
    return false;
}

// Every sound-making type in the registry, in id order.
inline std::vector<Module_Info*> SoundTypes(ModuleRegistry& registry)
{
    std::vector<Module_Info*> types;
    for (const auto& [id, type] : registry.Modules())
    {
        if (type != nullptr && MakesSound(*type))
            types.push_back(type);
    }
    return types;
}

// `channels`, when given, receives the module title and pin name of each output channel; `fields`, the
// archive's field map.
inline std::vector<uint8_t> EveryModuleProject(ModuleRegistry& registry,
                                               std::vector<std::wstring>* channels = nullptr,
                                               std::vector<ProjectField>* fields = nullptr)
{
    ProjectWriter writer(registry);
    ProjectWriter::Header& header = writer.GetHeader();
    header.title = L"Every Module";
    header.uniqueIdText = L"KvEm";
    header.pluginFlags = 1;
    header.programCount = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Every Module");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto midiIn = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    // An audio-rate tone swept by a slow one: every input it feeds keeps moving.
    auto* sweep = writer.AddModule(top, L"Oscillator", L"Sweep");
    writer.SetPlugDefault(writer.PlugNamed(sweep, L"Pitch"), L"0.1");
    auto* feed = writer.AddModule(top, L"Oscillator", L"Feed");
    writer.Connect(writer.PlugNamed(sweep, L"Audio Out"), writer.PlugNamed(feed, L"Pitch"));
    auto* source = writer.PlugNamed(feed, L"Audio Out");
    auto* sweepOut = writer.PlugNamed(sweep, L"Audio Out");
    // One module of a type in a container, fed on its first `fed` audio inputs (the first from the tone,
    // the others from the sweep), MIDI from the container's MIDI input; `emit` takes each audio output.
    using Emit = std::function<void(ProjectWriter::Plug*, const std::wstring&)>;
    auto addModule = [&](Module_Info* type, size_t fed, const std::wstring& title,
                         ProjectWriter::Container* home, ProjectWriter::Plug* tone, ProjectWriter::Plug* slow,
                         ProjectWriter::Plug* midi, const Emit& emit)
    {
        auto* module = writer.AddModule(home, type->GetUniqueId(), title);
        size_t audioIn = 0;
        for (const auto& [id, pin] : type->DspPins())
        {
            if (pin->IsGuiPin())
                continue;
            if (pin->GetDirection() == 0 && pin->GetDatatype() == DT_AUDIO && audioIn < fed)
                writer.Connect(audioIn++ == 0 ? tone : slow, writer.PlugNamed(module, pin->GetName(), 0));
            else if (pin->GetDirection() == 0 && pin->GetDatatype() == DT_MIDI)
                writer.Connect(midi, writer.PlugNamed(module, pin->GetName(), 0));
            else if (pin->GetDirection() == 1 && pin->GetDatatype() == DT_AUDIO)
                emit(writer.PlugNamed(module, pin->GetName(), 1), title + L": " + pin->GetName());
        }
    };
    auto toChannel = [&](ProjectWriter::Plug* from, const std::wstring& name)
    {
        auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, name);
        writer.Connect(from, out.second);
        if (channels)
            channels->push_back(name);
    };
    // An inner container with the tone, the sweep and the MIDI input coming in, its outputs on channels.
    struct Inner
    {
        ProjectWriter::Container* container;
        ProjectWriter::Plug* tone;
        ProjectWriter::Plug* slow;
        ProjectWriter::Plug* midi;
        Emit emit;
    };
    auto addInner = [&](const std::wstring& title, int32_t oversampling)
    {
        auto* container = writer.AddContainer(top, title);
        if (oversampling > 0)
            writer.SetHostControl(container, HC_OVERSAMPLING_RATE, oversampling);
        auto* innerIo = writer.AddModule(container, L"IO Mod", title + L" IO");
        auto midi = writer.PairContainerIo(container, innerIo, 0, DT_MIDI, L"MIDI In");
        writer.Connect(midiIn.second, midi.first);
        auto tone = writer.PairContainerIo(container, innerIo, 0, DT_AUDIO, L"Tone");
        writer.Connect(source, tone.first);
        auto slow = writer.PairContainerIo(container, innerIo, 0, DT_AUDIO, L"Sweep");
        writer.Connect(sweepOut, slow.first);
        Emit emit =
            [&writer, &toChannel, container, innerIo](ProjectWriter::Plug* from, const std::wstring& name)
        {
            auto pair = writer.PairContainerIo(container, innerIo, 1, DT_AUDIO, name);
            writer.Connect(from, pair.second);
            toChannel(pair.first, name);
        };
        return Inner{container, tone.second, slow.second, midi.second, emit};
    };
    for (Module_Info* type : SoundTypes(registry))
    {
        size_t audioIns = 0;
        for (const auto& [id, pin] : type->DspPins())
            audioIns +=
                !pin->IsGuiPin() && pin->GetDirection() == 0 && pin->GetDatatype() == DT_AUDIO ? 1 : 0;
        // Fed on its first audio input only (its other inputs static), and, when it has more, on all.
        std::vector<size_t> feeds = {1};
        if (audioIns > 1 && kFirstInputOnly.count(type->GetUniqueId()) == 0)
            feeds.push_back(audioIns);
        for (size_t fed : feeds)
        {
            const std::wstring title = type->GetUniqueId() + (fed > 1 ? L" (all fed)" : L"");
            // A note source makes its container a voice container: each gets one of its own.
            if ((type->GetFlags() & kModuleFlagVoiceSource) != 0)
            {
                const Inner inner = addInner(title, 0);
                addModule(type, fed, title, inner.container, inner.tone, inner.slow, inner.midi, inner.emit);
                continue;
            }
            addModule(type, fed, title, top, source, sweepOut, midiIn.second, toChannel);
        }
    }
    // At four times the rate, inside an oversampled container: types that settle, sleep and wake, a voice.
    const Inner raised = addInner(L"Oversampled", 4);
    for (const wchar_t* id : kOversampled)
    {
        if (Module_Info* type = registry.Find(id); type != nullptr && MakesSound(*type))
            addModule(type, 99, L"Oversampled " + type->GetUniqueId(), raised.container, raised.tone,
                      raised.slow, raised.midi, raised.emit);
    }
    const Inner voice = addInner(L"Oversampled Voice", 4);
    auto* keys = writer.AddModule(voice.container, L"Midi to CV", L"Voice Keys");
    writer.Connect(voice.midi, writer.PlugNamed(keys, L"MIDI In"));
    auto* osc = writer.AddModule(voice.container, L"Oscillator", L"Voice Osc");
    writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(osc, L"Pitch"));
    auto* envelope = writer.AddModule(voice.container, L"ADSR", L"Voice Envelope");
    writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(envelope, L"Gate"));
    auto* vca = writer.AddModule(voice.container, L"VCA", L"Voice Amp");
    writer.Connect(writer.PlugNamed(osc, L"Audio Out"), writer.PlugNamed(vca, L"Signal"));
    writer.Connect(writer.PlugNamed(envelope, L"Signal Out"), writer.PlugNamed(vca, L"Volume"));
    voice.emit(writer.PlugNamed(vca, L"Output"), L"Oversampled Voice: Output");
    return fields ? writer.Write(kCurrentFileVersion, fields) : writer.Write();
}
} // namespace every_module
