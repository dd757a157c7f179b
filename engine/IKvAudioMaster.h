#pragma once

#include <cstdint>
#include <string>

class CFile;
class EventProcessor;
class IKvShellDsp;
class LookupTable;
class USampBlock;
class dsp_msg_target;
class ug_base;
struct VstTimeInfo;

// Receives the host's time information once per host block (the patch automators).
class ITimeInfoClient
{
public:
    virtual ~ITimeInfoClient() = default;
    virtual void OnHostTimeInfo(const VstTimeInfo& info) = 0;
};

// What a DSP module sees of its engine: the root engine (KvAudioMaster) or an oversampler's inner
// engine. Audio thread only, apart from the graph build.
class IKvAudioMaster
{
public:
    virtual ~IKvAudioMaster() = default;

    virtual float SampleRate() = 0;
    virtual int32_t BlockSize() = 0;
    // The first sample not yet processed.
    virtual int64_t SampleClock() = 0;
    virtual int32_t BlockPosition() = 0;
    virtual int64_t SubBlockEnd() = 0;
    // The clock at the start of the current internal block.
    virtual int64_t BlockStartClock() = 0;

    // Puts the object in the run list and aligns its clock.
    virtual void ActivateModule(EventProcessor* module) = 0;
    // Takes the object out of the run list when it is in it.
    virtual void DeactivateModule(EventProcessor* module) = 0;
    // ActivateModule when the object fell asleep by itself.
    virtual void ReactivateModule(EventProcessor* module) = 0;

    // Enters the object in the handle map (an earlier object under that handle stays) and sets its handle.
    virtual void RegisterHandle(dsp_msg_target* object, int32_t handle) = 0;
    // Registers the object under the next engine handle: -20, -21, ...
    virtual void AssignNewHandle(dsp_msg_target* object) = 0;
    virtual dsp_msg_target* HandleToObject(int32_t handle) = 0;

    virtual IKvShellDsp* Shell() = 0;
    // The process-wide table for (name, rate); a new empty one when create is set and none exists,
    // else null. The caller fills a table whose initialised flag is clear.
    virtual void SharedLookup(const std::wstring& name, LookupTable** table, int32_t sampleRate, bool integer,
                              bool create) = 0;
    // Reads the GUI-to-DSP queue and flushes the DSP-to-GUI queue.
    virtual void ServiceQueues() = 0;
    // The host's time information adjusted to the current internal block, or null.
    virtual VstTimeInfo* HostTimeInfo(int32_t filter) = 0;
    virtual void RegisterTimeInfoClient(ITimeInfoClient* client) = 0;
    // A time on the given container's clock converted to this engine's clock.
    virtual int64_t MakeClock64(ug_base* container, int64_t time) = 0;
    virtual intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option) = 0;
    virtual void RequestRestart() = 0;
    virtual void OnFadeOutDone() = 0;
    // Makes the program the one the host reads back from the plug-in object at once.
    virtual void SetPluginProgram(int32_t /*program*/) {}
    // The number of programs the host sees; MIDI program changes beyond it are ignored.
    virtual int32_t PluginProgramCount() { return 128; }
    // Resolves name and kind to a path through the shell and opens the file there.
    virtual bool OpenProtectedFile(CFile& file, const std::wstring& name, const std::wstring& kind,
                                   unsigned openMode) = 0;
    // A block that audio outputs no wire takes may all write and nobody reads, of at least BlockSize()
    // samples; null where the engine has none.
    virtual USampBlock* WriteOnlyBlock() { return nullptr; }

    // Whether the clones of one module type across a container's voices may be stepped side by side,
    // and on which instruction set. The engine sets it when it starts; other engines leave it off.
    static constexpr int32_t kLanesOff = 0;
    static constexpr int32_t kLanesBaseline = 1; // SSE2
    static constexpr int32_t kLanesWidest = 2;   // the widest set the processor runs
    int32_t voiceLanes = kLanesOff;
};
