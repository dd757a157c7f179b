/*
 * Loads a VST 2 plug-in with dlopen, creates instances of it, and plays the host for them. Calls
 * into the plug-in go through the effect record its entry point returns; calls back arrive at one
 * static function, which finds the owning instance and lets it answer from its clock and counters.
 * Each Process call moves that clock on, so the time info follows the audio handed over. The
 * library object must outlive its instances, since their effect records point into the loaded
 * code.
 */
#include "tools/kvconform/ConformanceHost.h"

#include "tools/kvconform/RealtimeProbe.h"
#include "tools/kvhost/PluginHost.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace
{
// The effect pointer is null while the plug-in is being created: the instance being built answers.
thread_local PluginInstance* t_instantiating = nullptr;

// Shared by all instances, because a gesture left open is only known once its instance is being
// destroyed.
std::atomic<uint64_t> g_endWithoutBegin{0};
std::atomic<uint64_t> g_beginTwice{0};
std::atomic<uint64_t> g_neverEnded{0};
} // namespace

PluginInstance::GestureFaults PluginInstance::GestureFaultsSoFar()
{
    return {g_endWithoutBegin.load(), g_beginTwice.load(), g_neverEnded.load()};
}

PluginLibrary::PluginLibrary(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        throw std::runtime_error("the plug-in must be given by absolute path: " + path);
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a check;
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error("cannot load the plug-in: " + std::string(dlerror()));
    entry_ = reinterpret_cast<Entry>(dlsym(handle_, "VSTPluginMain"));
    if (!entry_)
        entry_ = reinterpret_cast<Entry>(dlsym(handle_, "main"));
    if (!entry_)
    {
        // The destructor does not run when a constructor throws, so the handle is closed here.
        dlclose(handle_);
        throw std::runtime_error("the plug-in exports neither VSTPluginMain nor main: " + path);
    }
}

PluginLibrary::~PluginLibrary()
{
    dlclose(handle_);
}

PluginInstance::PluginInstance(const PluginLibrary& library)
{
    timeInfo_.sampleRate = 44100.0;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    // Plug-ins call the host from inside their entry point, before effect->user can be set.
    t_instantiating = this;
    effect_ = library.EntryPoint()(&PluginInstance::Callback);
    t_instantiating = nullptr;
    if (!effect_)
        throw std::runtime_error("the plug-in returned no effect");
    if (effect_->magic != kEffectMagic)
        throw std::runtime_error("the effect record does not start with the VST magic word");
    effect_->user = this;
}

PluginInstance::~PluginInstance()
{
    if (started_)
        Suspend();
    // The plug-in frees its effect on effClose, so effect_ must not be used after this; the
    // gesture flags belong to the host side and can still be read.
    Dispatch(effClose);
    // The plug-in ends what the user still held when it closes.
    for (const std::atomic<uint8_t>& open : openGestures_)
    {
        if (open.load() != 0)
            ++g_neverEnded;
    }
}

VstIntPtr PluginInstance::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void PluginInstance::Start(double sampleRate, int32_t maxBlock)
{
    // Set before effOpen, so a plug-in that asks for rate, block size or time while opening gets
    // the new values.
    timeInfo_.sampleRate = sampleRate;
    maxBlock_ = maxBlock;
    started_ = true;
    Dispatch(effOpen);
    Dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    Dispatch(effSetBlockSize, 0, maxBlock);
    Resume();
}

void PluginInstance::Suspend()
{
    Dispatch(effStopProcess);
    Dispatch(effMainsChanged, 0, 0);
}

void PluginInstance::Resume()
{
    Dispatch(effMainsChanged, 0, 1);
    Dispatch(effStartProcess);
}

void PluginInstance::Process(float** inputs, float** outputs, int32_t frames, VstEvents* events)
{
    // Position in quarter notes: 44100 samples at 44100 Hz and 120 BPM is 1 s * 120 / 60 = 2.
    timeInfo_.ppqPos = timeInfo_.samplePos / timeInfo_.sampleRate * timeInfo_.tempo / 60.0;
    timeInfo_.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
    if (events)
        Dispatch(effProcessEvents, 0, 0, events);
    effect_->processReplacing(effect_, inputs, outputs, frames);
    // Moved on after the call, so the time info seen during a block names its first frame.
    timeInfo_.samplePos += frames;
}

VstIntPtr PluginInstance::Callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                   void* ptr, float opt)
{
    realtime_probe::HostScope hostScope;
    PluginInstance* self =
        effect && effect->user ? static_cast<PluginInstance*>(effect->user) : t_instantiating;
    // Plug-ins commonly ask for the version first and give up on 0, so it is answered even with no
    // instance known.
    if (!self)
        return opcode == audioMasterVersion ? 2400 : 0;
    return self->Answer(opcode, index, value, ptr, opt);
}

VstIntPtr PluginInstance::Answer(VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float)
{
    switch (opcode)
    {
        case audioMasterVersion:
            return 2400;
        case audioMasterAutomate:
            ++automationCalls_;
            return 0;
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        {
            // Parameters outside 0 to 1023 get the same answer but are not followed.
            if (index < 0 || static_cast<size_t>(index) >= kFollowedParameters)
                return 1;
            // The exchange stores the new state and returns the old one in a single step. Begin,
            // begin, end, end on one parameter yields 0, 1, 1, 0: one begin counted twice and one
            // end without a begin.
            const uint8_t wasOpen =
                openGestures_[static_cast<size_t>(index)].exchange(opcode == audioMasterBeginEdit ? 1 : 0);
            if (opcode == audioMasterBeginEdit && wasOpen != 0)
                ++g_beginTwice;
            else if (opcode == audioMasterEndEdit && wasOpen == 0)
                ++g_endWithoutBegin;
            return 1;
        }
        case audioMasterGetTime:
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
                // One bad record clears the flag for the life of the instance; a null entry still
                // counts as received.
                if (!e || (e->type != kVstMidiType && e->type != kVstSysExType) || e->deltaFrames < 0)
                    eventRecordsWellFormed_ = false;
                ++eventsReceived_;
            }
            return 1;
        }
        case audioMasterGetSampleRate:
            // The cast drops any fraction of the rate.
            return static_cast<VstIntPtr>(timeInfo_.sampleRate);
        case audioMasterGetBlockSize:
            return maxBlock_;
        case audioMasterGetCurrentProcessLevel:
            return 2; // real time
        case audioMasterGetVendorString:
            if (ptr)
                std::strcpy(static_cast<char*>(ptr), "Korvane");
            return 1;
        case audioMasterGetProductString:
            if (ptr)
                std::strcpy(static_cast<char*>(ptr), "kvconform");
            return 1;
        case audioMasterCanDo:
            return AnswerHostCanDo(static_cast<const char*>(ptr));
        default:
            return 0;
    }
}
