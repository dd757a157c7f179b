#pragma once

// Builds plug-in files carrying small projects and a recording host for the plug-in object's tests.

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "core/Datatype.h"
#include "document/writer/ProjectWriter.h"
#include "gui/Skins.h"
#include "platform/vst/VstAbi.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ModulePath.h"
#include "platform/win32/Resources.h"
#include "shell/KvVst.h"
#include "shell/LoadTimeRegistrations.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plugin_test
{
// Keys as a host forwards them to the editor (effEditKeyDown, effEditKeyUp): a character, or a virtual
// key (VKEY_), with the host's modifier bits. Answers the key-down's answer (1: the panel used it).
inline VstIntPtr HostKeyDown(AEffect* e, VstInt32 character, VstInt32 virtualKey = 0, VstInt32 modifiers = 0)
{
    return e->dispatcher(e, effEditKeyDown, character, virtualKey, nullptr, float(modifiers));
}
inline VstIntPtr HostKeyUp(AEffect* e, VstInt32 character, VstInt32 virtualKey = 0, VstInt32 modifiers = 0)
{
    return e->dispatcher(e, effEditKeyUp, character, virtualKey, nullptr, float(modifiers));
}
inline VstIntPtr HostKey(AEffect* e, VstInt32 character, VstInt32 virtualKey = 0, VstInt32 modifiers = 0)
{
    const VstIntPtr used = HostKeyDown(e, character, virtualKey, modifiers);
    HostKeyUp(e, character, virtualKey, modifiers);
    return used;
}
// Each character of the text, pressed and let go.
inline void HostTypes(AEffect* e, const std::string& text)
{
    for (const char c : text)
        HostKey(e, VstInt32(static_cast<unsigned char>(c)));
}

// A user's edit made straight on the document: in a host it comes inside a GUI call, which holds the
// document against the service thread's ticks.
template<typename Edit>
void AsTheUser(Edit&& edit)
{
    const std::lock_guard<std::recursive_mutex> document(CKorvaneAppBase::DocumentLock());
    edit();
}

// Panels drawn with the default skin the build installs one folder above the test programs.
inline void UseInstalledSkins()
{
    SkinManager::Instance().DeleteAll();
    SkinManager::Instance().SetRootFolder(
        std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().wstring());
}
// No skin folder and no skins loaded, as the next test expects to find the skin manager.
inline void ForgetSkins()
{
    SkinManager::Instance().DeleteAll();
    SkinManager::Instance().SetRootFolder(L"");
}

// A host MIDI event of up to three bytes.
inline VstMidiEvent MidiEvent(int32_t delta, uint8_t a, uint8_t b, uint8_t c)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(a);
    e.midiData[1] = static_cast<char>(b);
    e.midiData[2] = static_cast<char>(c);
    return e;
}

// The host's event list; the plug-in reads it during the next block, so it lives until then.
struct HostEvents
{
    explicit HostEvents(std::vector<VstMidiEvent> list) : events(std::move(list))
    {
        storage.assign(VstEventsSize(static_cast<VstInt32>(events.size())), 0);
        auto* header = reinterpret_cast<VstEvents*>(storage.data());
        header->numEvents = static_cast<VstInt32>(events.size());
        for (size_t i = 0; i < events.size(); ++i)
        {
            VstEventPointers(header)[i] = reinterpret_cast<VstEvent*>(&events[i]);
        }
    }
    VstEvents* Get() { return reinterpret_cast<VstEvents*>(storage.data()); }
    std::vector<VstMidiEvent> events;
    std::vector<uint8_t> storage;
};

inline void EnsureRegistered()
{
    RunLoadTimeRegistrations();
    MessageBoxSink::SetEchoToStderr(false);
}

// A voice container "Voice" in `top`, its IO module's MIDI input fed from `topMidiIn` and its audio output
// feeding `topAudioOut`; the voice's modules connect to the inside plugs returned.
struct VoicePlugs
{
    ProjectWriter::Container* voice;
    ProjectWriter::Plug* midiIn;
    ProjectWriter::Plug* audioOut;
};
inline VoicePlugs AddVoice(ProjectWriter& writer, ProjectWriter::Container* top,
                           ProjectWriter::Plug* topMidiIn, ProjectWriter::Plug* topAudioOut)
{
    auto* voice = writer.AddContainer(top, L"Voice");
    auto* voiceIo = writer.AddModule(voice, L"IO Mod", L"IO");
    auto voiceMidi = writer.PairContainerIo(voice, voiceIo, 0, DT_MIDI, L"MIDI In");
    auto voiceAudio = writer.PairContainerIo(voice, voiceIo, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(topMidiIn, voiceMidi.first);
    writer.Connect(voiceAudio.first, topAudioOut);
    return {voice, voiceMidi.second, voiceAudio.second};
}

// The tone project: a top container "Tone" whose "1 KHz Tone" feeds the container's one audio output.
inline std::vector<uint8_t> ToneProject(int32_t pluginFlags = 0, const std::wstring& uniqueId = L"KvTn")
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = uniqueId;
    writer.GetHeader().pluginFlags = pluginFlags;
    writer.GetHeader().productText = L"Korvane Tone";
    writer.GetHeader().vendorText = L"Korvane Tests";
    auto* top = writer.AddContainer(writer.Root(), L"Tone");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [outer, inner] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    (void)outer;
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), inner);
    return writer.Write();
}

// The top container's MIDI input wired straight to its MIDI output.
inline std::vector<uint8_t> MidiThruProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvMt";
    writer.GetHeader().pluginFlags = 1;
    auto* top = writer.AddContainer(writer.Root(), L"Thru");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [midiIn, insideIn] = writer.PairContainerIo(top, io, 0, DT_MIDI, L"MIDI In");
    auto [midiOut, insideOut] = writer.PairContainerIo(top, io, 1, DT_MIDI, L"MIDI Out");
    (void)midiIn;
    (void)midiOut;
    writer.ConnectAsStored(insideIn, insideOut); // both ends on the IO module: no editor draws it
    return writer.Write();
}

// Two summing modules feeding each other, and the tone at the output.
inline std::vector<uint8_t> FeedbackProject()
{
    EnsureRegistered();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvFb";
    auto* top = writer.AddContainer(writer.Root(), L"Loop");
    auto* a = writer.AddModule(top, L"Voice Combiner", L"A");
    auto* b = writer.AddModule(top, L"Voice Combiner", L"B");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto [outer, inner] = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    (void)outer;
    writer.Connect(writer.PlugNamed(a, L"Out"), writer.PlugNamed(b, L"In"));
    writer.Connect(writer.PlugNamed(b, L"Out"), writer.PlugNamed(a, L"In"));
    writer.Connect(writer.PlugNamed(a, L"Out"), inner);
    return writer.Write();
}

// A module type of two persistent float parameters, "Cutoff" and "Drive", that follow programs.
inline void RegisterKnobsType()
{
    ModuleRegistry& registry = ModuleRegistry::Instance();
    const std::wstring id = L"KvTest Automation Knobs";
    if (registry.Find(id) != nullptr)
    {
        return;
    }
    auto* type = new Module_Info(id, -1, 0, nullptr, nullptr, 0);
    const wchar_t* names[] = {L"Cutoff", L"Drive"};
    for (int32_t i = 0; i < 2; ++i)
    {
        ParameterDescription* parameter = type->GetOrCreateParameter(i);
        parameter->id = i;
        parameter->datatype = DT_FLOAT;
        parameter->flags = ParameterDescription::kPersistent;
        parameter->name = names[i];
    }
    registry.RegisterModule(type);
}

// The tone at the output, a patch automator (four programs) and the two knobs the host sees.
inline std::vector<uint8_t> KnobsProject()
{
    EnsureRegistered();
    RegisterKnobsType();
    ProjectWriter writer(ModuleRegistry::Instance());
    writer.GetHeader().uniqueIdText = L"KvAu";
    writer.GetHeader().programCount = 4;
    auto* top = writer.AddContainer(writer.Root(), L"Programs");
    auto* tone = writer.AddModule(top, L"1 KHz Tone", L"Tone");
    writer.AddModule(top, L"KV Patch Automator", L"Automator");
    writer.AddModule(top, L"KvTest Automation Knobs", L"Knobs");
    auto* io = writer.AddModule(top, L"IO Mod", L"IO");
    auto pair = writer.PairContainerIo(top, io, 1, DT_AUDIO, L"Audio Out");
    writer.Connect(writer.PlugNamed(tone, L"Signal Out"), pair.second);
    return writer.Write();
}

// A file that carries the project as the plug-in file does (any image followed by the resource table).
class BoundFile
{
public:
    explicit BoundFile(std::vector<uint8_t> archive, bool withProject = true)
    {
        static std::atomic<int> counter{0};
        const auto folder = std::filesystem::temp_directory_path() /
                            ("kv-plugin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
        folder_ = folder.string();
        const std::string image = folder_ + "/image.bin";
        {
            std::ofstream out(image, std::ios::binary);
            out << "not a real library image";
        }
        path_ = folder_ + "/Plugin.so";
        std::vector<ResourceEntry> entries;
        if (withProject)
        {
            ScrambleResourceBytes(archive.data(), archive.size());
            entries.push_back({kProjectResourceType, kProjectResourceId, std::move(archive)});
        }
        else
        {
            entries.push_back({"OTHER", 1, {1, 2, 3}});
        }
        WriteLibraryWithResources(image, path_, entries);
    }
    ~BoundFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

// What a host saw of the plug-in through its callback.
struct HostRecord
{
    struct Midi
    {
        int32_t delta = 0;
        std::vector<uint8_t> bytes;
        int32_t byteSize = 0;
    };
    // A call of a user's gesture: audioMasterBeginEdit, audioMasterAutomate or audioMasterEndEdit.
    struct GestureCall
    {
        int32_t opcode = 0;
        int32_t index = 0;
        float value = 0.0f;
        // Made from inside the host's processReplacing call (see InHostProcessing).
        bool inProcessing = false;
        std::thread::id thread{};
    };
    VstIntPtr versionAnswer = 2400;
    // What audioMasterGetProductString answers ("Ardour", "MusE Sequencer", "Carla"; empty: nothing), at
    // any length.
    std::string product;
    // audioMasterUpdateDisplay calls, in order, and what the host does inside each (outside the mutex).
    std::vector<GestureCall> displayUpdates;
    std::function<void()> onUpdateDisplay;
    std::vector<std::pair<int32_t, float>> automations;
    // Every gesture call, in order.
    std::vector<GestureCall> gestures;
    // Told of each gesture call as it comes, under the mutex: a host that models its automation lanes.
    std::function<void(const GestureCall&)> onGesture;
    std::vector<Midi> midi;
    int32_t wantMidiCalls = 0;
    // While set, the time-information call holds the audio thread (a host stuck in a block).
    std::atomic<bool> holdTimeCall{false};
    std::atomic<bool> inTimeCall{false};
    std::mutex mutex;
};

inline HostRecord*& CurrentHost()
{
    static HostRecord* host = nullptr;
    return host;
}

// Set by a test host around its processReplacing calls: the thread is inside the host's processing.
inline bool& InHostProcessing()
{
    thread_local bool inside = false;
    return inside;
}

inline VstIntPtr HostCallback(AEffect* /*effect*/, VstInt32 opcode, VstInt32 index, VstIntPtr /*value*/,
                              void* ptr, float opt)
{
    HostRecord* host = CurrentHost();
    if (host == nullptr)
    {
        return 0;
    }
    if (opcode == audioMasterGetTime)
    {
        host->inTimeCall = true;
        while (host->holdTimeCall)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        host->inTimeCall = false;
        return 0;
    }
    if (opcode == audioMasterUpdateDisplay)
    {
        std::function<void()> inside;
        {
            std::lock_guard<std::mutex> lock(host->mutex);
            host->displayUpdates.push_back({opcode, 0, 0.0f, InHostProcessing(), std::this_thread::get_id()});
            inside = host->onUpdateDisplay;
        }
        if (inside)
            inside();
        return 1;
    }
    std::lock_guard<std::mutex> lock(host->mutex);
    switch (opcode)
    {
        case audioMasterVersion:
            return host->versionAnswer;
        case audioMasterGetProductString:
            if (ptr != nullptr && !host->product.empty())
            {
                // Whole, as hosts write it: some names run past the interface's 64 bytes.
                std::memcpy(ptr, host->product.c_str(), host->product.size() + 1);
                return 1;
            }
            return 0;
        case audioMasterAutomate:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        {
            if (opcode == audioMasterAutomate)
            {
                host->automations.emplace_back(index, opt);
            }
            const HostRecord::GestureCall call{opcode, index, opcode == audioMasterAutomate ? opt : 0.0f,
                                               InHostProcessing(), std::this_thread::get_id()};
            host->gestures.push_back(call);
            if (host->onGesture)
            {
                host->onGesture(call);
            }
            return 1;
        }
        case audioMasterWantMidi:
            ++host->wantMidiCalls;
            return 1;
        case audioMasterProcessEvents:
        {
            auto* events = static_cast<VstEvents*>(ptr);
            VstEvent** list = VstEventPointers(events);
            for (VstInt32 i = 0; i < events->numEvents; ++i)
            {
                HostRecord::Midi m;
                m.delta = list[i]->deltaFrames;
                m.byteSize = list[i]->byteSize;
                if (list[i]->type == kVstMidiType)
                {
                    auto* e = reinterpret_cast<VstMidiEvent*>(list[i]);
                    m.bytes.assign(e->midiData, e->midiData + 4);
                }
                else if (list[i]->type == kVstSysExType)
                {
                    auto* e = reinterpret_cast<VstMidiSysexEvent*>(list[i]);
                    m.bytes.assign(e->sysexDump, e->sysexDump + e->dumpBytes);
                }
                host->midi.push_back(std::move(m));
            }
            return 1;
        }
        default:
            return 0;
    }
}

// The name the recording host gives the plug-ins made from now on (audioMasterGetProductString; the
// plug-in asks while it is made). Empty: the host answers nothing.
inline std::string& HostProductForNextPlugins()
{
    static std::string product;
    return product;
}

// One plug-in object over a bound file, with the recording host.
class PluginUnderTest
{
public:
    explicit PluginUnderTest(const BoundFile& file, VstIntPtr versionAnswer = 2400)
        : PluginUnderTest(file.Path(), versionAnswer)
    {
    }
    // A plug-in file made elsewhere (a copy bound by the resource tool).
    explicit PluginUnderTest(const std::string& path, VstIntPtr versionAnswer = 2400)
    {
        EnsureRegistered();
        host.versionAnswer = versionAnswer;
        host.product = HostProductForNextPlugins();
        CurrentHost() = &host;
        SetModuleFilePath(std::filesystem::path(path).wstring());
        bool failed = false;
        plugin.reset(new KvVst(&HostCallback, failed));
        if (failed)
        {
            plugin.reset();
        }
    }
    ~PluginUnderTest()
    {
        plugin.reset();
        CurrentHost() = nullptr;
        SetModuleFilePath(L"");
    }
    KvVst* operator->() const { return plugin.get(); }
    KvVst* Get() const { return plugin.get(); }

    // One host block into channel buffers of the plug-in's output count.
    std::vector<std::vector<float>> Block(int32_t frames, float fill = 7.0f)
    {
        const int32_t outputs = plugin->getAeffect()->numOutputs;
        std::vector<std::vector<float>> buffers(static_cast<size_t>(std::max(outputs, 1)),
                                                std::vector<float>(static_cast<size_t>(frames), fill));
        std::vector<float*> pointers;
        for (auto& b : buffers)
        {
            pointers.push_back(b.data());
        }
        plugin->processReplacing(nullptr, pointers.data(), frames);
        return buffers;
    }

    HostRecord host;
    std::unique_ptr<KvVst> plugin;
};

// The tone's samples from the start, as the module computes them.
inline std::vector<float> ReferenceTone(size_t count, float sampleRate)
{
    std::vector<float> samples;
    float phase = 0.0f;
    const float increment = 6283.1855f / sampleRate;
    for (size_t i = 0; i < count; ++i)
    {
        phase += increment;
        samples.push_back(0.5f * std::sin(phase));
        if (phase > 6.283185307179586)
        {
            phase -= 6.2831855f;
        }
    }
    return samples;
}
} // namespace plugin_test
