#include "engine/KvAudioMaster.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "engine/DspEventPool.h"
#include "engine/IKvPluginDsp.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "engine/ug_oversampler.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/FloatingPointGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ------------------------------------------------------------------------------------ AudioMasterBase

AudioMasterBase::~AudioMasterBase()
{
    DeleteTopContainer();
}

void AudioMasterBase::SetTopContainer(ug_base* container)
{
    if (container != topContainer)
    {
        DeleteTopContainer();
        topContainer = container;
    }
}

USampBlock* AudioMasterBase::WriteOnlyBlock()
{
    const int32_t size = BlockSize();
    if (!writeOnlyBlock)
    {
        writeOnlyBlock.reset(USampBlock::Create(size));
    }
    return writeOnlyBlock->GetBlockSize() >= size ? writeOnlyBlock.get() : nullptr;
}

void AudioMasterBase::DeleteTopContainer()
{
    ug_base* container = topContainer;
    topContainer = nullptr;
    delete container;
    runList.Reset();
}

// -------------------------------------------------------------------------------------- KvAudioMaster

KvAudioMaster::KvAudioMaster(float rate, IKvShellDsp* shellDsp) : shell(shellDsp), sampleRate(rate)
{
    master = this;
    handle = kEngineHandle;
    handleMap[kEngineHandle] = this;
    timeInfo.tempo = 120.0;
}

KvAudioMaster::~KvAudioMaster()
{
    active.store(false, std::memory_order_release);
    timeInfoClients.clear();
    handleMap.clear();
    DeleteTopContainer();
    if (eventPool)
    {
        eventPool->Release();
    }
}

int32_t KvAudioMaster::InternalBlockSize(int32_t n)
{
    if (n < 1)
    {
        return 1; // a zero block would never advance the clock
    }
    if (n < 96)
    {
        return n;
    }
    const int32_t q = n / 96;
    int32_t size = n;
    for (int32_t c = q; c >= 1; --c)
    {
        if (n % c == 0)
        {
            size = n / c;
            break;
        }
    }
    const int32_t limit = n / std::max(30, 192 - size);
    for (int32_t b = q + 1; b < limit; ++b)
    {
        if (n % b == 0)
        {
            size = n / b;
            break;
        }
    }
    return size;
}

void KvAudioMaster::SetBlockSizeFromHost(int32_t hostBlockSize)
{
    blockSize = InternalBlockSize(hostBlockSize);
}

namespace
{
// KV_VOICE_LANES=off runs every voice through its own routines, =sse2 keeps the banks to the
// baseline instruction set (for comparisons); anything else uses the widest set there is.
int32_t VoiceLanesFromEnvironment()
{
    const char* setting = std::getenv("KV_VOICE_LANES");
    if (setting != nullptr && std::strcmp(setting, "off") == 0)
    {
        return IKvAudioMaster::kLanesOff;
    }
    if (setting != nullptr && std::strcmp(setting, "sse2") == 0)
    {
        return IKvAudioMaster::kLanesBaseline;
    }
    return IKvAudioMaster::kLanesWidest;
}
} // namespace

void KvAudioMaster::Start()
{
    FloatingPointGuard guard;

    master = this;
    voiceLanes = VoiceLanesFromEnvironment();
    clock = 0;
    now = 0;
    blockStart = 0;
    subBlockEnd = 0;
    hostBlockStart = 0;
    wake.store(false, std::memory_order_relaxed);
    fadeRequest.store(false, std::memory_order_relaxed);

    runList.Reset();

    if (eventPool)
    {
        eventPool->Release();
    }
    eventPool = DspEventPool::Create(EventRecordsNeeded(), PayloadBlocksNeeded());

    if (topContainer)
    {
        topContainer->master = this;
        // The start events of every module come from the pool, and go back to it once handled.
        DspEventPool::Scope events(eventPool);
        topContainer->OpenModule();
    }
}

namespace
{
// Adds the modules a container opens: its own (nested containers' too) and those of the containers
// its oversamplers run.
void CollectOpened(const ug_container& container, std::vector<ug_base*>& modules)
{
    const size_t first = modules.size();
    container.CollectModules(modules);
    for (size_t i = first, end = modules.size(); i < end; ++i)
    {
        const auto* oversampler = dynamic_cast<const ug_oversampler*>(modules[i]);
        if (oversampler != nullptr && oversampler->Inner() != nullptr)
        {
            modules.push_back(oversampler->Inner());
            CollectOpened(*oversampler->Inner(), modules);
        }
    }
}

// The top container and every module it opens.
std::vector<ug_base*> TopAndOpened(ug_base* topContainer)
{
    std::vector<ug_base*> modules{topContainer};
    if (const auto* container = dynamic_cast<const ug_container*>(topContainer))
    {
        CollectOpened(*container, modules);
    }
    return modules;
}
} // namespace

// Records for the start and for bursts of notes and controllers, so the audio thread never waits on
// the allocator for an event. The first block holds the most: every module's start event and about one
// event per input in flight at once (senders pass a value or state on only when it changes), a block of
// the host's MIDI, and what that MIDI fans out to while the note sources that decode it run ahead of
// their voices: each note source (every voice's) holds up to kMaxPendingControls of each controller that
// reaches every voice. Later, the base covers a host's burst of MIDI and the callbacks of freed voices; a
// chord that wakes every voice needs no more than a start. The pool holds the larger need, and keeps
// any record it had to add (DspEventPool).
size_t KvAudioMaster::EventRecordsNeeded() const
{
    if (!topContainer)
    {
        return kEventPoolBase;
    }
    const std::vector<ug_base*> modules = TopAndOpened(topContainer);
    size_t start = kHostEventsPerBlock;
    for (const ug_base* module : modules)
    {
        start += 1 + static_cast<size_t>(std::count_if(module->pins.begin(), module->pins.end(),
                                                       [](const UPlug* pin) { return pin->IsInput(); }));
        if ((module->flags & ug_base::kFlagNoteSource) != 0)
        {
            start += kMaxPendingControls * kControlsForEveryVoice;
        }
    }
    return std::max(kEventPoolBase, start);
}

size_t KvAudioMaster::PayloadBlocksNeeded() const
{
    if (!topContainer)
    {
        return kPayloadPoolBase;
    }
    const std::vector<ug_base*> modules = TopAndOpened(topContainer);
    size_t blocks = kPayloadPoolBase;
    for (const ug_base* module : modules)
    {
        blocks += static_cast<size_t>(std::count_if(module->pins.begin(), module->pins.end(),
                                                    [](const UPlug* pin) {
                                                        return pin->IsInput() && (pin->type == DT_TEXT ||
                                                                                  pin->type == DT_BLOB ||
                                                                                  pin->type == DT_DOUBLE);
                                                    }));
    }
    return blocks;
}

void KvAudioMaster::ProcessBlock(int32_t sampleCount)
{
    FloatingPointGuard guard;
    DspEventPool::Scope events(eventPool);

    if (wake.load(std::memory_order_acquire))
    {
        Service();
    }

    hostBlockStart = now;
    int64_t boundary = blockStart + blockSize;
    int32_t remaining = sampleCount;
    while (remaining > 0)
    {
        int64_t distance;
        if (now >= boundary)
        {
            blockStart = boundary;
            boundary += blockSize;
            distance = blockSize;
        }
        else
        {
            distance = boundary - now;
        }
        const int32_t subBlock = static_cast<int32_t>(std::min<int64_t>(remaining, distance));
        subBlockEnd = now + subBlock;
        const int32_t offset = static_cast<int32_t>(now - blockStart);

        // A module that leaves the list while it runs keeps its forward link, so the walk goes on from
        // it; a module that joins behind the running one joins this walk with its clock at `now`, or
        // later within the sub-block when it starts at a note's sample.
        for (EventProcessor* module = runList.First(); !runList.IsEnd(module);)
        {
            const int64_t from = module->clock;
            if (from > now && from < subBlockEnd)
            {
                module->ProcessWithEvents(static_cast<int32_t>(from - blockStart),
                                          static_cast<int32_t>(subBlockEnd - from));
            }
            else if (from != subBlockEnd)
            {
                module->ProcessWithEvents(offset, subBlock);
            }
            module = module->nextInRun[0];
        }

        now += subBlock;
        remaining -= subBlock;
    }
}

void KvAudioMaster::Service()
{
    wake.store(false, std::memory_order_relaxed);
    if (fadeRequest.exchange(false, std::memory_order_acq_rel) && plugin)
    {
        plugin->StartOutputFadeOut();
    }
}

void KvAudioMaster::SetActive(bool isActive)
{
    active.store(isActive, std::memory_order_release);
}

void KvAudioMaster::RequestFadeOut()
{
    fadeRequest.store(true, std::memory_order_release);
    wake.store(true, std::memory_order_release);
}

void KvAudioMaster::SetHostTimeInfo(const VstTimeInfo& info)
{
    for (ITimeInfoClient* client : timeInfoClients)
    {
        client->OnHostTimeInfo(info);
    }
}

void KvAudioMaster::OnQueMessage(int32_t targetHandle, int32_t messageId, my_input_stream& stream)
{
    if (dsp_msg_target* target = HandleToObject(targetHandle))
    {
        target->OnMessage(messageId, stream);
    }
}

void KvAudioMaster::StopDspFromModule()
{
    // The shell stops an engine that is no longer active when it gets a refresh request for itself.
    if (plugin)
    {
        plugin->MarkInactive();
    }
    active.store(false, std::memory_order_release);
    SendEmptyMessageToGui(kEngineHandle, QueueMessageId::refr);
}

void KvAudioMaster::ActivateModule(EventProcessor* module)
{
    EventProcessor* predecessor = runList.Insert(module);
    if (predecessor && predecessor->clock != subBlockEnd)
    {
        module->SyncClock(now); // the predecessor has not run yet in this sub-block: neither has the module
    }
    else
    {
        module->SyncClock(subBlockEnd);
    }
}

void KvAudioMaster::DeactivateModule(EventProcessor* module)
{
    runList.Remove(module);
}

void KvAudioMaster::ReactivateModule(EventProcessor* module)
{
    if (module->asleep)
    {
        ActivateModule(module);
    }
}

void KvAudioMaster::RegisterHandle(dsp_msg_target* object, int32_t objectHandle)
{
    handleMap.emplace(objectHandle, object);
    object->handle = objectHandle;
}

void KvAudioMaster::AssignNewHandle(dsp_msg_target* object)
{
    RegisterHandle(object, nextHandle);
    --nextHandle;
}

dsp_msg_target* KvAudioMaster::HandleToObject(int32_t objectHandle)
{
    const auto found = handleMap.find(objectHandle);
    return found == handleMap.end() ? nullptr : found->second;
}

void KvAudioMaster::SharedLookup(const std::wstring& name, LookupTable** table, int32_t rate, bool integer,
                                 bool create)
{
    *table = SharedLookupTables::Instance().Find(name, rate, integer, create);
}

void KvAudioMaster::ServiceQueues()
{
    if (shell)
    {
        shell->ServiceQueuesOnAudioThread();
    }
}

VstTimeInfo* KvAudioMaster::HostTimeInfo(int32_t filter)
{
    if (!plugin)
    {
        return nullptr;
    }
    const VstTimeInfo* host = plugin->GetTimeInfo(filter | kVstPpqPosValid | kVstBarsValid);
    if (!host)
    {
        return nullptr;
    }
    timeInfo = *host;

    // The host's record describes the start of the host block; modules ask from inside a later
    // internal block.
    const int64_t offset = blockStart - hostBlockStart;
    timeInfo.samplePos += static_cast<double>(offset);
    if ((filter & kVstPpqPosValid) == 0)
    {
        return &timeInfo;
    }
    if (host->flags & kVstTransportPlaying)
    {
        // 24 MIDI clocks per quarter note.
        const double clocksPerSample = timeInfo.tempo * 24.0 / (static_cast<double>(sampleRate) * 60.0);
        const double clocks = timeInfo.ppqPos * 24.0 + clocksPerSample * static_cast<double>(offset);
        timeInfo.ppqPos = clocks * 0.041666666666666664;
        if (filter & kVstBarsValid)
        {
            timeInfo.barStartPos = std::floor(timeInfo.ppqPos);
        }
        if (clocksPerSample != 0.0)
        {
            timeInfo.samplesToNextClock =
                static_cast<int32_t>((std::floor(clocks) - clocks) / clocksPerSample);
        }
    }
    timeInfo.flags |= kVstPpqPosValid;
    return &timeInfo;
}

void KvAudioMaster::RegisterTimeInfoClient(ITimeInfoClient* client)
{
    timeInfoClients.push_back(client);
    if (shell)
    {
        shell->EnableHostTimeInfo();
    }
}

int64_t KvAudioMaster::MakeClock64(ug_base* /*container*/, int64_t time)
{
    return time;
}

intptr_t KvAudioMaster::CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option)
{
    return plugin ? plugin->CallHost(opcode, index, value, pointer, option) : 0;
}

void KvAudioMaster::RequestRestart()
{
    if (IsActive())
    {
        SendEmptyMessageToGui(kEngineHandle, QueueMessageId::rest);
    }
}

void KvAudioMaster::OnFadeOutDone()
{
    if (plugin)
    {
        plugin->MarkInactive();
    }
    SendEmptyMessageToGui(kEngineHandle, QueueMessageId::fade);
}

void KvAudioMaster::SetPluginProgram(int32_t program)
{
    if (plugin)
    {
        plugin->SetPluginProgram(program);
    }
}

int32_t KvAudioMaster::PluginProgramCount()
{
    return plugin ? plugin->ProgramCount() : IKvAudioMaster::PluginProgramCount();
}

bool KvAudioMaster::OpenProtectedFile(CFile& file, const std::wstring& name, const std::wstring& kind,
                                      unsigned openMode)
{
    if (!shell)
    {
        return false;
    }
    const std::wstring path = shell->FindFile(name, kind);
    if (!path.empty() && file.Open(path, openMode))
    {
        return true;
    }
    // Samples, MIDI files and SoundFonts the project carries stay in memory; others were written to the
    // data folder, where FindFile looks.
    const bool reading = (openMode & (CFile::modeWrite | CFile::modeReadWrite)) == 0;
    return reading && shell->OpenEmbeddedFile(file, path.empty() ? name : path);
}

void KvAudioMaster::SendEmptyMessageToGui(int32_t targetHandle, int32_t messageId)
{
    if (!shell)
    {
        return;
    }
    my_output_stream& stream = shell->DspToGuiStream();
    stream.WriteInt32(targetHandle);
    stream.WriteInt32(messageId);
    stream.WriteInt32(0);
}
