/*
 * Loads one VST 2 shared library, has its entry point create the effect, and carries calls both
 * ways between host and plug-in. Calls to the plug-in go through Dispatch; calls from it arrive at
 * the static Callback, which finds the owning host through the effect's user field and hands them
 * to Answer. Answer reads the transport kept by SetTransport and records automation, edit gestures
 * and outgoing MIDI. SetTransport has to run before a block is processed, since both the time info
 * and the sample stamps on that MIDI come from it.
 */
#include "tools/kvhost/PluginHost.h"

#include "platform/vst/PeerText.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace
{
// The effect pointer is null while the plug-in is being created; the host being constructed answers then.
thread_local PluginHost* g_instantiating = nullptr;

using EntryProc = AEffect* (*)(audioMasterCallback);
} // namespace

PluginHost::PluginHost(const std::string& path, VstIntPtr versionAnswer) : versionAnswer_(versionAnswer)
{
    // RTLD_LOCAL keeps each plug-in copy's symbols to itself, as a real host does.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_)
        throw std::runtime_error("cannot load plug-in: " + std::string(dlerror()));
    auto entry = reinterpret_cast<EntryProc>(dlsym(library_, "VSTPluginMain"));
    // Older plug-ins export their entry point under the name main.
    if (!entry)
        entry = reinterpret_cast<EntryProc>(dlsym(library_, "main"));
    if (!entry)
    {
        dlclose(library_);
        throw std::runtime_error("plug-in exports neither VSTPluginMain nor main: " + path);
    }

    // The sample rate holds until SetTransport replaces it; tempo and time signature keep these
    // values for the host's whole life.
    timeInfo_.sampleRate = 44100.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;

    // The entry point may call back, for instance to ask the version, before user is set at the
    // end of this constructor, so Callback needs another way to reach this object.
    g_instantiating = this;
    effect_ = entry(&PluginHost::Callback);
    g_instantiating = nullptr;
    if (!effect_ || effect_->magic != kEffectMagic)
    {
        // The destructor does not run when a constructor throws, so the library has to be released
        // here.
        effect_ = nullptr;
        dlclose(library_);
        library_ = nullptr;
        throw std::runtime_error("the plug-in returned no effect");
    }
    effect_->user = this;
}

PluginHost::~PluginHost()
{
    // effClose runs code inside the library, so it must come before dlclose.
    Close();
    if (library_)
        dlclose(library_);
}

void PluginHost::Close()
{
    if (effect_)
        Dispatch(effClose);
    // A null effect_ turns a second Close, such as the destructor's, into a no-op. Dispatch and
    // Text must not be called from here on, because Dispatch dereferences effect_.
    effect_ = nullptr;
}

VstIntPtr PluginHost::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string PluginHost::Text(VstInt32 opcode, VstInt32 index, size_t size)
{
    PeerText text;
    Dispatch(opcode, index, 0, text.Data());
    return text.Read(size);
}

void PluginHost::SetTransport(double samplePos, double sampleRate)
{
    timeInfo_.samplePos = samplePos;
    timeInfo_.sampleRate = sampleRate;
    // Quarter notes since sample 0: 110250 samples at 44100 Hz are 2.5 s, which at 120 bpm gives
    // 5.0. The next line rounds this down to a multiple of four, here 4.0, so it relies on the 4/4
    // signature set in the constructor.
    timeInfo_.ppqPos = samplePos / sampleRate * timeInfo_.tempo / 60.0;
    timeInfo_.barStartPos = 4.0 * static_cast<int64_t>(timeInfo_.ppqPos / 4.0);
    timeInfo_.flags =
        kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    if (samplePos == 0.0)
        timeInfo_.flags |= kVstTransportChanged;
}

VstIntPtr AnswerHostCanDo(const char* text)
{
    if (!text)
        return 0;
    for (const char* yes :
         {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents", "receiveVstMidiEvent"})
    {
        if (std::strcmp(text, yes) == 0)
            return 1;
    }
    return 0;
}

VstIntPtr PluginHost::Callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt)
{
    PluginHost* host = effect && effect->user ? static_cast<PluginHost*>(effect->user) : g_instantiating;
    if (!host)
        return opcode == audioMasterVersion ? 2400 : 0;
    return host->Answer(opcode, index, value, ptr, opt);
}

VstIntPtr PluginHost::Answer(VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float opt)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return versionAnswer_;
        case audioMasterAutomate:
            automations_.emplace_back(index, opt);
            return 0;
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
            gestureCalls_.emplace_back(opcode, index);
            return 1;
        case audioMasterGetTime:
            // The plug-in gets the address of the member itself: the next SetTransport changes
            // what it sees there, and the pointer is good only while this host lives.
            return reinterpret_cast<VstIntPtr>(&timeInfo_);
        case audioMasterProcessEvents:
        {
            auto* events = static_cast<VstEvents*>(ptr);
            if (!events)
                return 0;
            VstEvent** list = VstEventPointers(events);
            for (VstInt32 i = 0; i < events->numEvents; ++i)
            {
                const VstEvent* e = list[i];
                // deltaFrames counts from the start of the block, so 10 in a block that starts at
                // sample 512 is stored as 522. An event that is neither MIDI nor SysEx is kept
                // with no bytes.
                OutgoingMidi midi{BlockStart() + e->deltaFrames, {}};
                if (e->type == kVstMidiType)
                {
                    auto* m = reinterpret_cast<const VstMidiEvent*>(e);
                    midi.bytes.assign(m->midiData, m->midiData + 4);
                }
                else if (e->type == kVstSysExType)
                {
                    auto* s = reinterpret_cast<const VstMidiSysexEvent*>(e);
                    // The dump is memory of the plug-in, so its bytes are copied before the
                    // callback returns.
                    midi.bytes.assign(s->sysexDump, s->sysexDump + s->dumpBytes);
                }
                receivedMidi_.push_back(std::move(midi));
            }
            return 1;
        }
        case audioMasterGetSampleRate:
            return static_cast<VstIntPtr>(timeInfo_.sampleRate);
        case audioMasterGetCurrentProcessLevel:
            return realtime_ ? 2 : 4; // real time or offline
        case audioMasterGetVendorString:
            if (ptr)
                std::strcpy(static_cast<char*>(ptr), "Korvane");
            return 1;
        case audioMasterGetProductString:
            if (ptr)
                std::strcpy(static_cast<char*>(ptr), "kvhost");
            return 1;
        case audioMasterCanDo:
            return AnswerHostCanDo(static_cast<const char*>(ptr));
        default:
            return 0;
    }
}
