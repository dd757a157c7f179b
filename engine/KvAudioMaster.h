#pragma once

#include "engine/EventProcessor.h"
#include "engine/IKvAudioMaster.h"
#include "engine/ModuleSkipList.h"
#include "engine/USampBlock.h"
#include "engine/queues/interThreadQue.h"
#include "platform/vst/VstAbi.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class DspEventPool;
class IKvPluginDsp;
class IKvShellDsp;
class KvAudioMaster;
class my_input_stream;
class ug_base;

// The implementation base of IKvAudioMaster shared by the engine and the oversampler: the run list and
// the top container (owned).
class AudioMasterBase : public IKvAudioMaster
{
public:
    AudioMasterBase() = default;
    ~AudioMasterBase() override;

    AudioMasterBase(const AudioMasterBase&) = delete;
    AudioMasterBase& operator=(const AudioMasterBase&) = delete;

    // Takes ownership of the graph's top container.
    void SetTopContainer(ug_base* container);
    ug_base* TopContainer() const { return topContainer; }
    ModuleSkipList& RunList() { return runList; }
    // Made on first use at the block size of the time; a later, larger block size gets none.
    USampBlock* WriteOnlyBlock() override;

protected:
    void DeleteTopContainer();

    ModuleSkipList runList;
    ug_base* topContainer = nullptr;

private:
    std::unique_ptr<USampBlock> writeOnlyBlock;
};

// The engine: one per running DSP graph. Owns the sample clock, the run list and the top container,
// splits host blocks into sub-blocks that never cross an internal block boundary (internal blocks are
// counted from clock 0), and runs every active module for each sub-block.
class KvAudioMaster : public EventProcessor, public interThreadQueUser, public AudioMasterBase
{
public:
    static constexpr int32_t kEngineHandle = -4;
    static constexpr int32_t kFirstEngineHandle = -20;
    // Event records made at Start: the base covers bursts of MIDI (the host hands over up to
    // kHostEventsPerBlock events a block); a large graph's start may need more (Start).
    static constexpr size_t kEventPoolBase = 4096;
    static constexpr size_t kHostEventsPerBlock = 1024;
    // Payload blocks made at Start beside the records: one for each input whose values need one (texts,
    // blobs, doubles: every default is sent in the first block) and this many for later sends.
    static constexpr size_t kPayloadPoolBase = 64;

    KvAudioMaster(float sampleRate, IKvShellDsp* shell);
    ~KvAudioMaster() override;

    // The plug-in object (host callback, time information, output module); set by the shell.
    void SetPlugin(IKvPluginDsp* pluginObject) { plugin = pluginObject; }

    // The internal block size for a host block size: the smallest exact divisor of n that is at least
    // 96, made smaller again when a divisor between 30 and 96 fits.
    static int32_t InternalBlockSize(int32_t hostBlockSize);
    void SetBlockSizeFromHost(int32_t hostBlockSize);

    // Opens the top container with the clock at 0; every module joins the run list.
    void Start();
    // One host block of n samples (audio thread).
    void ProcessBlock(int32_t sampleCount);

    // Audio thread, at the start of a block after a wake request.
    void Service();

    // Hands the host's record to every time-info client in registration order.
    void SetHostTimeInfo(const VstTimeInfo& info);
    // A GUI message for the object registered under the handle; unknown handles are dropped.
    void OnQueMessage(int32_t handle, int32_t messageId, my_input_stream& stream) override;
    // A module asks the application to stop the engine.
    void StopDspFromModule();

    // Flags the shell sets from its thread.
    void SetActive(bool isActive);
    bool IsActive() const { return active.load(std::memory_order_acquire); }
    void RequestFadeOut();

    // --- IKvAudioMaster -------------------------------------------------------------------------------
    float SampleRate() override { return sampleRate; }
    int32_t BlockSize() override { return blockSize; }
    int64_t SampleClock() override { return now; }
    int32_t BlockPosition() override { return static_cast<int32_t>(now - blockStart); }
    int64_t SubBlockEnd() override { return subBlockEnd; }
    int64_t BlockStartClock() override { return blockStart; }
    void ActivateModule(EventProcessor* module) override;
    void DeactivateModule(EventProcessor* module) override;
    void ReactivateModule(EventProcessor* module) override;
    void RegisterHandle(dsp_msg_target* object, int32_t handle) override;
    void AssignNewHandle(dsp_msg_target* object) override;
    dsp_msg_target* HandleToObject(int32_t handle) override;
    IKvShellDsp* Shell() override { return shell; }
    void SharedLookup(const std::wstring& name, LookupTable** table, int32_t sampleRate, bool integer,
                      bool create) override;
    void ServiceQueues() override;
    VstTimeInfo* HostTimeInfo(int32_t filter) override;
    void RegisterTimeInfoClient(ITimeInfoClient* client) override;
    int64_t MakeClock64(ug_base* container, int64_t time) override;
    intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option) override;
    void RequestRestart() override;
    void OnFadeOutDone() override;
    void SetPluginProgram(int32_t program) override;
    int32_t PluginProgramCount() override;
    bool OpenProtectedFile(CFile& file, const std::wstring& name, const std::wstring& kind,
                           unsigned openMode) override;

    int64_t HostBlockStart() const { return hostBlockStart; }
    // The event records the audio thread draws from; made by Start.
    DspEventPool* EventPool() const { return eventPool; }

private:
    // Event records the pool holds (Start).
    size_t EventRecordsNeeded() const;
    // Payload blocks the pool holds (Start).
    size_t PayloadBlocksNeeded() const;
    // {handle, id, length 0} to the GUI.
    void SendEmptyMessageToGui(int32_t targetHandle, int32_t messageId);

    int64_t now = 0;
    int64_t blockStart = 0;
    int64_t subBlockEnd = 0;
    int64_t hostBlockStart = 0;
    std::atomic<bool> wake{false};
    std::atomic<bool> fadeRequest{false};
    std::atomic<bool> active{false};

    IKvShellDsp* shell = nullptr;
    IKvPluginDsp* plugin = nullptr;
    float sampleRate = 44100.0f;
    int32_t blockSize = 1;
    std::map<int32_t, dsp_msg_target*> handleMap;
    int32_t nextHandle = kFirstEngineHandle;
    VstTimeInfo timeInfo{};
    std::vector<ITimeInfoClient*> timeInfoClients;
    DspEventPool* eventPool = nullptr; // released, not deleted: records may outlive the engine briefly
};
