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
// Types left out: the container's own plumbing, a hosted plug-in (it plays nothing without a guest) and
// retired types (disabled at load).
inline const std::set<std::wstring> kLeftOut = {L"Container", L"IO Mod",     L"VST Plugin",
                                                L"Button",    L"Switch_obs", L"Switch2_obs"};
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
inline std::vector<uint8_t> EveryModuleProject(ModuleRegistry& registry, std::vector<std::wstring>* channels = nullptr)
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
    // An oversampled container: the same tone through a filter at four times the rate.
    auto* raised = writer.AddContainer(top, L"Oversampled");
    writer.SetHostControl(raised, HC_OVERSAMPLING_RATE, 4);
    auto* raisedIo = writer.AddModule(raised, L"IO Mod", L"Raised IO");
    auto raisedIn = writer.PairContainerIo(raised, raisedIo, 0, DT_AUDIO, L"In");
    auto raisedOut = writer.PairContainerIo(raised, raisedIo, 1, DT_AUDIO, L"Out");
    auto* raisedFilter = writer.AddModule(raised, L"SV Filter", L"Raised Filter");
    writer.Connect(raisedIn.second, writer.PlugNamed(raisedFilter, L"Signal"));
    writer.Connect(writer.PlugNamed(raisedFilter, L"Low Pass"), raisedOut.second);
    writer.Connect(source, raisedIn.first);
    auto out = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Oversampled Out");
    writer.Connect(raisedOut.first, out.second);
    if (channels)
        channels->push_back(L"Oversampled: Out");
    return writer.Write();
}
} // namespace every_module
