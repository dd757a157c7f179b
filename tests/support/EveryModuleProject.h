#pragma once

// A project holding one of every registered module type that makes sound (an audio output), each fed
// by a moving source, every audio output on its own channel of the plug-in: a render of it shows which
// module type plays differently when the host cuts its blocks differently.

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/HostControls.h"
#include "core/PinFlags.h"
#include "document/writer/ProjectWriter.h"

#include <cstdint>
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
// Types fed on their first input only: a moving divisor crosses zero.
inline const std::set<std::wstring> kFirstInputOnly = {L"Divide"};

inline bool MakesSound(const Module_Info& type)
{
    if (!type.HasDsp() || (type.GetFlags() & kModuleFlagIoMod) != 0 || kLeftOut.count(type.GetUniqueId()) != 0)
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

// `channels`, when given, receives the module title and pin name of each output channel.
inline std::vector<uint8_t> EveryModuleProject(ModuleRegistry& registry,
                                               std::vector<std::wstring>* channels = nullptr)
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
    for (Module_Info* type : SoundTypes(registry))
    {
        std::vector<std::wstring> audioIns;
        std::vector<std::wstring> audioOuts;
        std::vector<std::wstring> midiIns;
        for (const auto& [id, pin] : type->DspPins())
        {
            if (pin->IsGuiPin())
                continue;
            if (pin->GetDirection() == 0 && pin->GetDatatype() == DT_AUDIO)
                audioIns.push_back(pin->GetName());
            if (pin->GetDirection() == 1 && pin->GetDatatype() == DT_AUDIO)
                audioOuts.push_back(pin->GetName());
            if (pin->GetDirection() == 0 && pin->GetDatatype() == DT_MIDI)
                midiIns.push_back(pin->GetName());
        }
        // Fed on its first audio input only (its other inputs static), and, when it has more, on all:
        // the first from the tone, the others from the slow sweep.
        std::vector<size_t> feeds = {1};
        if (audioIns.size() > 1 && kFirstInputOnly.count(type->GetUniqueId()) == 0)
            feeds.push_back(audioIns.size());
        for (size_t fed : feeds)
        {
            const std::wstring title = type->GetUniqueId() + (fed > 1 ? L" (all fed)" : L"");
            // A note source makes its container a voice container: each gets one of its own.
            ProjectWriter::Container* home = top;
            ProjectWriter::Module* homeIo = io;
            ProjectWriter::Plug* midiSource = midiIn.second;
            if ((type->GetFlags() & kModuleFlagVoiceSource) != 0)
            {
                home = writer.AddContainer(top, title);
                homeIo = writer.AddModule(home, L"IO Mod", title + L" IO");
                auto homeMidi = writer.PairContainerIo(home, homeIo, 0, DT_MIDI, L"MIDI In");
                writer.Connect(midiIn.second, homeMidi.first);
                midiSource = homeMidi.second;
            }
            auto* module = writer.AddModule(home, type->GetUniqueId(), title);
            for (size_t i = 0; i < fed && i < audioIns.size(); ++i)
            {
                auto* from = i == 0 ? source : sweepOut;
                if (home != top)
                {
                    auto pair = writer.PairContainerIo(home, homeIo, 0, DT_AUDIO, audioIns[i]);
                    writer.Connect(from, pair.first);
                    from = pair.second;
                }
                writer.Connect(from, writer.PlugNamed(module, audioIns[i], 0));
            }
            for (const std::wstring& midi : midiIns)
                writer.Connect(midiSource, writer.PlugNamed(module, midi, 0));
            for (const std::wstring& pin : audioOuts)
            {
                auto* from = writer.PlugNamed(module, pin, 1);
                if (home != top)
                {
                    auto pair = writer.PairContainerIo(home, homeIo, 1, DT_AUDIO, pin);
                    writer.Connect(from, pair.second);
                    from = pair.first;
                }
                auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, title + L" " + pin);
                writer.Connect(from, out.second);
                if (channels)
                    channels->push_back(title + L": " + pin);
            }
        }
    }
    // Oversampled containers: the tone through a filter, and a voice played from the MIDI input, at
    // four times the rate.
    auto raisedChannel = [&](ProjectWriter::Container* raised, ProjectWriter::Module* raisedIo,
                             ProjectWriter::Plug* inner, const std::wstring& name) {
        auto raisedOut = writer.PairContainerIo(raised, raisedIo, 1, DT_AUDIO, name);
        writer.Connect(inner, raisedOut.second);
        auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Oversampled " + name);
        writer.Connect(raisedOut.first, out.second);
        if (channels)
            channels->push_back(L"Oversampled: " + name);
    };
    {
        auto* raised = writer.AddContainer(top, L"Oversampled Filter");
        writer.SetHostControl(raised, HC_OVERSAMPLING_RATE, 4);
        auto* raisedIo = writer.AddModule(raised, L"IO Mod", L"Raised IO");
        auto raisedIn = writer.PairContainerIo(raised, raisedIo, 0, DT_AUDIO, L"In");
        writer.Connect(source, raisedIn.first);
        auto* filter = writer.AddModule(raised, L"SV Filter", L"Raised Filter");
        writer.Connect(raisedIn.second, writer.PlugNamed(filter, L"Signal"));
        raisedChannel(raised, raisedIo, writer.PlugNamed(filter, L"Low Pass"), L"Filter");
        auto* pole = writer.AddModule(raised, L"1 Pole LP", L"Raised Pole");
        writer.Connect(raisedIn.second, writer.PlugNamed(pole, L"Signal"));
        raisedChannel(raised, raisedIo, writer.PlugNamed(pole, L"Output"), L"Pole");
        auto* osc = writer.AddModule(raised, L"Oscillator", L"Raised Osc");
        writer.Connect(raisedIn.second, writer.PlugNamed(osc, L"Pitch"));
        raisedChannel(raised, raisedIo, writer.PlugNamed(osc, L"Audio Out"), L"Osc");
    }
    {
        auto* raised = writer.AddContainer(top, L"Oversampled Voice");
        writer.SetHostControl(raised, HC_OVERSAMPLING_RATE, 4);
        auto* raisedIo = writer.AddModule(raised, L"IO Mod", L"Voice IO");
        auto raisedMidi = writer.PairContainerIo(raised, raisedIo, 0, DT_MIDI, L"MIDI In");
        writer.Connect(midiIn.second, raisedMidi.first);
        auto* keys = writer.AddModule(raised, L"Midi to CV", L"Voice Keys");
        writer.Connect(raisedMidi.second, writer.PlugNamed(keys, L"MIDI In"));
        auto* osc = writer.AddModule(raised, L"Oscillator", L"Voice Osc");
        writer.Connect(writer.PlugNamed(keys, L"Pitch"), writer.PlugNamed(osc, L"Pitch"));
        auto* envelope = writer.AddModule(raised, L"ADSR", L"Voice Envelope");
        writer.Connect(writer.PlugNamed(keys, L"Gate"), writer.PlugNamed(envelope, L"Gate"));
        auto* vca = writer.AddModule(raised, L"VCA", L"Voice Amp");
        writer.Connect(writer.PlugNamed(osc, L"Audio Out"), writer.PlugNamed(vca, L"Signal"));
        writer.Connect(writer.PlugNamed(envelope, L"Signal Out"), writer.PlugNamed(vca, L"Volume"));
        raisedChannel(raised, raisedIo, writer.PlugNamed(vca, L"Output"), L"Voice");
    }
    return writer.Write();
}
} // namespace every_module
