/*
 * Builds a container's voices and assigns notes to them. During set-up the modules of voice 0 are
 * marked polyphonic, given a monitor and then either dealt out to further voices or cloned into
 * them. A note passes from NoteOn through Allocate, which picks or steals a voice, to
 * Voice::Start, which wakes its modules. A release leaves the voice sounding until Suspend frees
 * it. The held, waiting and history arrays link these steps: a note that finds no voice waits
 * until a freed one posts an event.
 */
#include "engine/VoiceList.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "engine/ConnectPins.h"
#include "engine/DspEvent.h"
#include "engine/IDspPatchManager.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/ug_container.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>

namespace
{
// A mode packs the kind into its low byte and the mono priority into the next: 0x0204 is kind 4
// with priority 2.
int32_t ModeKind(int32_t mode)
{
    return mode & 0xFF;
}

int32_t ModePriority(int32_t mode)
{
    return (mode >> 8) & 0xFF;
}

bool IsMono(int32_t mode)
{
    return ModeKind(mode) >= VoiceList::kMono;
}

bool IsPolyphonic(const ug_base* module)
{
    return (module->flags & ug_base::kFlagPolyphonic) != 0;
}

bool ValidKey(int32_t key)
{
    return key >= 0 && key < hasMidiTuning::kKeyCount;
}

// A module that rejoined the run list for a note starts at the note's sample, not at the start of
// the engine's sub-block, so what it plays does not depend on where the host cut its blocks. Its
// consumers outside the voice read the whole sub-block: the skipped part of each audio output holds
// the last sample the module wrote before it left (`leftAt` is its clock then).
void StartAtNoteTime(ug_base* module, int64_t time, int64_t leftAt)
{
    IKvAudioMaster* engine = module->master;
    const int64_t now = engine->SampleClock();
    // Only a module standing exactly at the engine's clock, with the note strictly inside the
    // sub-block, is moved: one that has run further has already written its samples.
    if (!module->IsInRunList() || module->clock != now || time <= now || time >= engine->SubBlockEnd())
        return;
    const int32_t blockSize = engine->BlockSize();
    const int32_t from = engine->BlockPosition();
    const auto to = static_cast<int32_t>(from + (time - now));
    // The clock is one past the last sample written: with blocks of 64, leftAt 128 gives sample
    // 63. If now is 640 at position 0 and the note is at 650, samples 0 to 9 take that value. A
    // clock of 0 means nothing was written, so the gap is filled with silence.
    const int32_t last = leftAt > 0 ? static_cast<int32_t>((leftAt - 1) % blockSize) : -1;
    for (UPlug* pin : module->pins)
    {
        if (!pin->IsOutput() || pin->type != DT_AUDIO)
            continue;
        if (float* samples = pin->GetSamplePtr())
        {
            const float held = last >= 0 ? samples[last] : 0.0f;
            std::fill(samples + from, samples + to, held);
        }
    }
    module->SyncClock(time);
}

const ug_base::CallbackRoutine kSuspendRoutine = &ug_base::SuspendRequest;

bool IsPendingSuspension(const DspEvent* event)
{
    if (event->type != UET_CALLBACK)
        return false;
    // The event holds the routine as raw bytes from param1 on. A member function pointer can be
    // wider than one parameter, so it is copied out whole before the comparison.
    ug_base::CallbackRoutine routine;
    std::memcpy(&routine, reinterpret_cast<const char*>(event) + offsetof(DspEvent, param1), sizeof routine);
    return routine == kSuspendRoutine;
}

// A voice's running modules leave at the end of the internal block after the suspension, each at its
// own clock: the modules that run before the one handling the suspension have already processed part
// of that block, and how much depends on where the host cut it. Stopping all of them at one boundary
// keeps their state (an oscillator's phase for the voice's next note) independent of the cuts.
void SuspendAtBlockEnd(ug_base* module, int64_t time)
{
    if (!module->IsInRunList())
    {
        module->SuspendRequest();
        return;
    }
    IKvAudioMaster* engine = module->master;
    const int64_t blockSize = engine->BlockSize();
    // The boundary is strictly later than the start point: with blocks of 64, time 100 gives 128
    // and time 128 gives 192. A time behind the engine counts from the engine's clock, so the
    // callback is not dated in the past.
    const int64_t from = std::max(time, engine->SampleClock());
    module->ScheduleCallback((from / blockSize + 1) * blockSize, kSuspendRoutine);
}

// Returns the earliest time among the cancelled suspensions (INT64_MAX without one).
int64_t CancelPendingSuspension(ug_base* module)
{
    // INT64_MAX makes the caller's comparison with the note time fail when nothing was cancelled.
    int64_t earliest = INT64_MAX;
    for (DspEvent* event = module->FirstEvent(); event != nullptr;)
    {
        DspEvent* next = event->next;
        if (IsPendingSuspension(event))
        {
            earliest = std::min(earliest, event->time);
            module->DeleteEvent(event);
        }
        event = next;
    }
    return earliest;
}

// Each clone takes one wire from every monophonic source that feeds its prototype's inputs (the
// sources' outputs to the other voices): their lists get room for all clones at once, so they keep
// none of the unused room that growing by doubling would leave.
void ReserveMonophonicSources(const std::vector<ug_base*>& prototypes, size_t clones)
{
    std::unordered_map<UPlug*, size_t> added;
    for (const ug_base* module : prototypes)
    {
        if (!IsPolyphonic(module))
            continue;
        for (const UPlug* pin : module->pins)
        {
            if (!pin->IsInput())
                continue;
            for (const UPlugConnection* wire : pin->connections)
            {
                if (IsPolyphonic(wire->from->owner))
                    continue;
                // Wires made to a redirected plug go to the end of its redirects, so the room is
                // reserved there. With 7 clones, a source feeding two polyphonic inputs gets room
                // for 14 more wires.
                added[wire->from->FollowRedirects()] += clones;
            }
        }
    }
    for (const auto& [source, count] : added)
        source->connections.reserve(source->connections.size() + count);
}
} // namespace

// ------------------------------------------------------------------------------------ VoiceCloneMap

ug_base* VoiceCloneMap::Lookup(const ug_base* module) const
{
    auto it = find(module);
    if (it != end())
        return it->second;
    // A monophonic module is shared by the voices, so it stands for itself. Null tells the caller
    // that a polyphonic module has no counterpart in this voice.
    return IsPolyphonic(module) ? nullptr : const_cast<ug_base*>(module);
}

ug_base* VoiceCloneMap::LookupOrSelf(const ug_base* module) const
{
    auto it = find(module);
    return it != end() ? it->second : const_cast<ug_base*>(module);
}

// -------------------------------------------------------------------------------------------- Voice

Voice::Voice(VoiceList* owner, int32_t id) : voiceId(id), list(owner) {}

// The voice owns the modules in its list, so a module may stand in one voice's list only.
// noteSource and voiceMonitor merely point at listed modules and are not deleted separately.
Voice::~Voice()
{
    for (ug_base* module : modules)
        delete module;
}

void Voice::AddModule(ug_base* module)
{
    modules.push_back(module);
    // The first note source wins: a second one still joins the voice and is deleted with it, but
    // noteSource keeps pointing at the first.
    if ((module->flags & ug_base::kFlagNoteSource) == 0)
        return;
    if (noteSource != nullptr)
    {
        module->ShowMessage(L"You have several 'MIDI to CV', 'Soundfont Player', or 'Drum Trigger' modules "
                            L"together. Put each in it's own container.");
        return;
    }
    noteSource = module;
}

void Voice::AddClone(ug_base* clone)
{
    modules.push_back(clone);
}

void Voice::Start(int64_t time, int32_t newKey)
{
    key = static_cast<int16_t>(newKey);
    startTime = time;
    releaseTime = kHeld;
    sustained = false;
    played = true;
    // Suspend and ParkUnplayed are what make a voice free, and they stop its modules. In any other
    // state the modules have not been told to leave, so a reused voice only changes its key and
    // times.
    if (state == kFree)
    {
        for (ug_base* module : modules)
        {
            if (!IsPolyphonic(module))
                continue;
            // A suspension due by the note that the module has not reached yet (it runs after the
            // container in this sub-block) counts as carried out: the module rejoins at the note as
            // it does when the host's cuts let the suspension run first.
            const bool suspensionDue = CancelPendingSuspension(module) <= time;
            const bool rejoins =
                ((module->flags & ug_base::kFlagSuspended) != 0 && !module->IsInRunList()) || suspensionDue;
            const int64_t leftAt = module->clock;
            module->Resume();
            if (rejoins)
                StartAtNoteTime(module, time, leftAt);
        }
    }
    state = kActive;
}

// Frees a voice after its release. A held voice is refused, so a late call does nothing once a new
// note has taken the voice. The releaseTime of 0 marks it as unused for Allocate and
// FindVoiceForKey.
void Voice::Suspend(int64_t time)
{
    if (IsHeld() || state == kFree)
        return;
    for (ug_base* module : modules)
    {
        if (IsPolyphonic(module))
            SuspendAtBlockEnd(module, time);
    }
    state = kFree;
    releaseTime = 0;
    list->NotifyVoiceFreed();
}

// Puts a voice that has not played to sleep and returns whether it did. Only the active value 0
// goes out, since SendVoiceValues skips a gate of -1 and an id of -1.
bool Voice::ParkUnplayed(int64_t boundary)
{
    if (!IsUnplayed())
        return false;
    // Deactivated as a monitor deactivates a voice, so that its first note finds it inactive as every
    // later note does; the value waits in the modules' queues with the rest.
    Deactivate(boundary, 0.0f, -1.0f, -1);
    for (ug_base* module : modules)
    {
        if (!IsPolyphonic(module))
            continue;
        // Those that ran up to the boundary leave now; those after the monitor leave once there.
        if (!module->IsInRunList() || module->clock >= boundary)
            module->SuspendRequest();
        else
            module->ScheduleCallback(boundary, kSuspendRoutine);
    }
    state = kFree;
    list->NotifyVoiceFreed();
    return true;
}

void Voice::Deactivate(int64_t time, float active, float gate, int32_t virtualId)
{
    list->SendVoiceValues(time, this, active, gate, virtualId);
}

ug_base* Voice::FindPatchAutomator() const
{
    for (auto it = modules.rbegin(); it != modules.rend(); ++it)
    {
        const Module_Info* info = (*it)->ModuleInfo();
        if (info != nullptr && info->GetUniqueId() == ug_container::kPatchAutomatorType)
            return *it;
    }
    return nullptr;
}

void Voice::SetUpNestedContainers()
{
    // Set-up may add hidden modules to this voice: walk by index.
    for (size_t i = 0; i < modules.size(); ++i)
    {
        if (auto* container = dynamic_cast<ug_container*>(modules[i]))
            container->SetUpContainer();
    }
}

void Voice::FinishSetup()
{
    if (noteSource == nullptr)
        return;
    noteSource->PropagateFlagsDown();

    // A drum source spreads one set of modules over the voices instead of having them cloned.
    // Modules that end up with a voice number above 0 become polyphonic. No monitor is inserted
    // yet, as the modules still all sit in voice 0; SetUpVoices does that after moving them.
    if (auto* drum = dynamic_cast<IDrumVoiceAssigner*>(noteSource))
    {
        noteSource->voiceId = 0;
        drum->AssignDrumVoices();
        for (ug_base* module : modules)
        {
            const int32_t voice = module->voiceId;
            if (voice > 0)
            {
                module->voiceId = -1;
                module->PropagateVoiceIdUp(voice);
            }
        }
        for (ug_base* module : modules)
        {
            if (module->voiceId > 0)
                module->SetPolyphonic(true);
        }
        return;
    }

    // This pass asks for live polyphonic inputs, so it has to follow the downward pass from the
    // note source. The marks made after it decide which modules are monitored, suspended and
    // cloned.
    for (ug_base* module : modules)
    {
        if (module->HasLivePolyphonicInput())
            module->PropagateFlagsUp();
    }
    for (ug_base* module : modules)
        module->MarkPolyphonicIfBoth();
    if ((noteSource->flags & ug_base::kFlagClonedVoices) != 0)
    {
        // Inserting mutes adds modules to this voice: take the list as it was.
        const std::vector<ug_base*> wired = modules;
        for (ug_base* module : wired)
            InsertVoiceMutes(module);
    }
    InsertVoiceMonitor();
}

void Voice::InsertVoiceMonitor()
{
    auto leadsOutOfVoice = [](const UPlug* output)
    {
        for (const UPlugConnection* wire : output->connections)
        {
            const ug_base* destination = wire->to->owner;
            if (!IsPolyphonic(destination) && (destination->flags & ug_base::kFlagAcceptsPolyphony) == 0)
                return true;
        }
        return false;
    };
    auto hasConnectedAudioOutput = [](const ug_base* module)
    {
        for (const UPlug* pin : module->pins)
        {
            if (pin->IsOutput() && pin->type == DT_AUDIO && !pin->connections.empty())
                return true;
        }
        return false;
    };
    auto leadsToVoiceEnd = [&](const UPlug* output)
    {
        for (const UPlugConnection* wire : output->connections)
        {
            const ug_base* destination = wire->to->owner;
            if (IsPolyphonic(destination) && !hasConnectedAudioOutput(destination))
                return true;
        }
        return false;
    };

    // The first pass takes outputs whose signal leaves the voice. Only if there are none does the
    // second take outputs into polyphonic modules without a connected audio output, where the
    // signal ends inside the voice. The list is finished before the monitor is added, since adding
    // it changes the modules being walked.
    std::vector<UPlug*> outputs;
    for (int pass = 0; pass < 2 && outputs.empty(); ++pass)
    {
        for (ug_base* module : modules)
        {
            if (!IsPolyphonic(module) || module == voiceMonitor)
                continue;
            for (UPlug* pin : module->pins)
            {
                if (!pin->IsOutput() || pin->type != DT_AUDIO)
                    continue;
                if (pass == 0 ? leadsOutOfVoice(pin) : leadsToVoiceEnd(pin))
                    outputs.push_back(pin);
            }
        }
    }
    if (outputs.empty())
        return;

    ug_container* container = list->Container();
    // Made once per voice: a later call reuses the monitor and adds just the missing wires. Being
    // polyphonic, it is copied by CreateVoiceClones into the cloned voices.
    if (voiceMonitor == nullptr)
    {
        Module_Info* info = container->Registry().Find(ug_container::kVoiceMonitorType);
        ug_base* monitor = CreateDspModule(info);
        if (monitor == nullptr)
            return;
        monitor->parentContainer = container;
        monitor->SetupFromModuleInfo(info);
        monitor->SetPolyphonic(true);
        if (auto* watcher = dynamic_cast<IVoiceMonitor*>(monitor))
            watcher->SetVoice(this);
        list->AddModuleToVoice(this, monitor);
        voiceMonitor = monitor;
    }
    if (voiceMonitor->pins.size() < 2)
        return;
    for (UPlug* output : outputs)
    {
        const bool wired =
            std::any_of(output->connections.begin(), output->connections.end(),
                        [&](const UPlugConnection* wire) { return wire->to->owner == voiceMonitor; });
        if (!wired)
            ConnectPins(output, voiceMonitor->pins[1]);
    }
}

void Voice::Open(IKvAudioMaster* voiceEngine, bool setIds)
{
    engine = voiceEngine;
    played = false;
    // Every note source's voices tell the patch manager of their starts, whatever their sort order.
    if (noteSource != nullptr)
        list->SetVoiceStartListener(noteSource->PatchHost());
    // The whole voice gets its engine and ids before the first module opens, so no module opens
    // while a neighbour still lacks them.
    for (ug_base* module : modules)
    {
        module->master = voiceEngine;
        if (setIds && IsPolyphonic(module))
            module->SetVoiceId(voiceId);
    }
    for (ug_base* module : modules)
    {
        module->ShareUnwiredOutputs();
        module->OpenModule();
    }
    open = true;
}

void Voice::Close()
{
    if (!open)
        return;
    for (ug_base* module : modules)
        module->Close();
    open = false;
}

// ---------------------------------------------------------------------------------------- VoiceList

VoiceList::VoiceList()
{
    // -1 marks an empty history slot, as 0 is a valid key. Voice 0 exists from the start, so other
    // methods use voices[0] and voices.back() without checking for an empty list.
    std::fill(std::begin(keyHistory), std::end(keyHistory), static_cast<int8_t>(-1));
    Voice* first = new Voice(this, 0);
    first->state = Voice::kActive;
    voices.push_back(first);
}

VoiceList::~VoiceList()
{
    for (Voice* voice : voices)
        delete voice;
}

ug_container* VoiceList::Container()
{
    // Valid only while this list is the base part of a ug_container; a VoiceList created on its
    // own must not get here.
    return static_cast<ug_container*>(this);
}

const ug_container* VoiceList::Container() const
{
    return static_cast<const ug_container*>(this);
}

void VoiceList::QueueOnNoteSource(Voice* voice, int64_t time, int32_t type, int32_t p1, int32_t p2,
                                  int32_t p3)
{
    if (voice->noteSource != nullptr)
        voice->noteSource->InsertEvent(new DspEvent(time, type, p1, p2, p3, 0));
}

void VoiceList::SendVoiceValues(int64_t time, Voice* voice, float active, float gate, int32_t virtualId)
{
    ug_container* container = Container();
    // Each value has a range that means leave it alone: active at or below -10, id below 0, gate
    // at or below -1. An active value of -1 is therefore sent. Active goes out only when it
    // changes, while id and gate may repeat. The gate is sent last, after the voice's active value
    // and key.
    if (active > -10.0f && active != voice->activeValue)
    {
        voice->activeValue = active;
        activePins.SendToVoice(container, time, voice->voiceId, sizeof active, &active);
    }
    if (virtualId >= 0)
        idPins.SendToVoice(container, time, voice->voiceId, sizeof virtualId, &virtualId);
    if (gate > -1.0f)
        gatePins.SendToVoice(container, time, voice->voiceId, sizeof gate, &gate);
}

void VoiceList::PushHistory(int32_t key)
{
    historyTop = (historyTop + 1) % kHistorySize;
    keyHistory[historyTop] = static_cast<int8_t>(key);
}

int32_t VoiceList::TakeHeldKeyFromHistory(int32_t releasedKey)
{
    // Only the key on top can hand over to an older one. Press 60, 64 and 67, then release 64:
    // nothing changes here. Releasing 67 clears its slot and that of 64, which is no longer held,
    // and returns 60. The caller must clear held for the released key first, or the walk would
    // return that same key.
    if (historyTop < 0 || keyHistory[historyTop] != releasedKey)
        return -1;
    int32_t i = historyTop;
    for (int passed = 0; passed < kHistorySize; ++passed)
    {
        const int32_t entry = keyHistory[i];
        if (entry < 0)
        {
            historyTop = i;
            return -1;
        }
        keyHistory[i] = -1;
        if (held[entry] != 0)
        {
            // The key goes back on top when it sounds again.
            historyTop = (i + kHistorySize - 1) % kHistorySize;
            return entry;
        }
        i = (i + kHistorySize - 1) % kHistorySize;
    }
    return -1;
}

// With 50 and 60 down, releasing 50 gives 60. Releasing 60 finds 50 first and gives -1: the lower
// key already has priority, so nothing has to take over.
int32_t VoiceList::LowestHeldKeyAbove(int32_t key) const
{
    for (int32_t k = 0; k < kKeyCount; ++k)
    {
        if (held[k] != 0)
            return k > key ? k : -1;
    }
    return -1;
}

int32_t VoiceList::HighestHeldKeyBelow(int32_t key) const
{
    for (int32_t k = kKeyCount - 1; k >= 0; --k)
    {
        if (held[k] != 0)
            return k < key ? k : -1;
    }
    return -1;
}

// Returns null when the key is invalid or the note has to wait for a voice. In mono modes voice 0
// also comes back when a key with priority keeps it, and then no note is started.
Voice* VoiceList::NoteOn(int64_t time, int32_t key, int32_t velocity, int32_t mode, int32_t voiceIndex)
{
    if (!ValidKey(key))
        return nullptr;
    velocity = std::clamp(velocity, 0, 127);
    // Read before monoKey is overwritten: in the kMono kind, a key played while another is still
    // set does not retrigger.
    const bool retrigger = !(ModeKind(mode) == kMono && monoKey != -1);
    monoKey = key;
    lastVelocity[key] = static_cast<uint8_t>(velocity);
    // Recorded before the priority test, so a key that loses it can sound later: with low
    // priority, 60 pressed over a held 48 stays silent and takes over when 48 is released.
    held[key] = 1;
    PushHistory(key);

    if (IsMono(mode))
    {
        const int32_t priority = ModePriority(mode);
        if (priority == kPriorityLow && std::any_of(held, held + key, [](uint8_t h) { return h != 0; }))
            return voices[0];
        if (priority == kPriorityHigh && key < 127 &&
            std::any_of(held + key + 1, held + kKeyCount, [](uint8_t h) { return h != 0; }))
            return voices[0];
    }
    return StartNote(time, key, velocity, mode, voiceIndex, retrigger);
}

Voice* VoiceList::StartNote(int64_t time, int32_t key, int32_t velocity, int32_t mode, int32_t voiceIndex,
                            bool retrigger)
{
    // A given voiceIndex bypasses the search and is capped at the last voice, so nothing is stolen
    // on that path. A null from Allocate leaves the velocity in waiting for StartPendingNote.
    Voice* voice =
        voiceIndex >= 0 ? voices[std::min<size_t>(voiceIndex, voices.size() - 1)] : Allocate(time, key, mode);
    if (voice == nullptr)
    {
        waiting[key] = static_cast<uint8_t>(velocity);
        waitingMode = mode;
        return nullptr;
    }
    // Taken before Start makes the state active. An idle voice is sent an active value of 1; a
    // running one is given its own value again, which SendVoiceValues drops as unchanged.
    const bool wasIdle = voice->state != Voice::kActive;
    voice->Start(time, key);
    if (voiceStartListener != nullptr)
        voiceStartListener->OnVoiceStart(time, key, wasIdle, retrigger);
    SendVoiceValues(time, voice, wasIdle ? 1.0f : voice->activeValue, 1.0f, key);
    waiting[key] = 0;
    QueueOnNoteSource(voice, time, UET_VOICE_NOTE_ON, GetKeyTuningRaw(key), key, velocity);
    return voice;
}

// Chooses the voice for a note and, past the polyphony limit, releases another. Both can happen in
// one call: the note starts on a spare voice while the victim dies away. The result is null when
// the note has to wait.
Voice* VoiceList::Allocate(int64_t time, int32_t key, int32_t mode)
{
    auto weigh = [&](Voice* voice)
    {
        if (voice != nullptr)
            voice->velocityWeight = lastVelocity[key] / 128.0f;
        return voice;
    };
    if (IsMono(mode))
        return weigh(voices[0]);

    int32_t kind = ModeKind(mode);
    if (kind == 3)
        kind = kHardSteal;
    const auto count = static_cast<int32_t>(voices.size());
    // Each search starts one voice further on, so free voices are used in rotation. A free voice
    // found here is counted at once: inUse includes the voice the new note would occupy.
    rotor = (rotor + 1) % count;
    Voice* chosen = nullptr;
    int32_t inUse = 0;
    if (voices[rotor]->state == Voice::kFree)
    {
        chosen = voices[rotor];
        inUse = 1;
    }

    int32_t keyCounts[kKeyCount] = {};
    if (kind == kOverlap)
    {
        for (const Voice* voice : voices)
        {
            if (voice->state == Voice::kActive && ValidKey(voice->key))
                ++keyCounts[voice->key];
        }
    }

    const double rate = Container()->master != nullptr ? Container()->master->SampleRate() : 44100.0;
    Voice* sameKeyVictim = nullptr;
    Voice* bestHeld = nullptr;
    Voice* bestReleased = nullptr;
    double bestHeldScore = 0.0;
    double bestReleasedScore = 0.0;
    for (Voice* voice : voices)
    {
        // Fresh clones are active but have a releaseTime of 0, so they count as free too. One is
        // counted only while nothing has been chosen yet.
        if (voice->state == Voice::kFree || voice->releaseTime == 0)
        {
            if (chosen == nullptr)
            {
                chosen = voice;
                ++inUse;
            }
            continue;
        }
        if (voice->state != Voice::kActive)
            continue; // stolen voices are on their way out
        // Outside overlap, a second voice on the same key is avoided. Soft steal takes the voice
        // over as it is; otherwise it becomes the victim, even when the polyphony limit is not
        // reached.
        if (voice->key == key && kind != kOverlap)
        {
            if (kind == kSoftSteal)
                chosen = voice; // a key played again reuses its voice
            else
                sameKeyVictim = voice;
            continue;
        }
        ++inUse;
        // The release sets releaseTime to now, so the tests below already weigh this voice as a
        // released one. The -10 leaves its active value alone, and its tail can sound under the
        // new note.
        if (kind == kOverlap && voice->key == key && voice->IsHeld())
            ReleaseVoice(time, voice, -10.0f);
        const double quietness = 1.0 - voice->velocityWeight;
        if (voice->IsHeld())
        {
            // Held notes of one chord share a start time and do not steal each other. Age counts
            // for one second at most: velocity 127 held for 2 s scores about 1.008, while velocity
            // 32 held for 0.5 s scores 0.5 + 0.75 and goes first.
            if (voice->startTime < time)
            {
                const double score = std::min((time - voice->startTime) / rate, 1.0) + quietness;
                if (score > bestHeldScore)
                {
                    bestHeldScore = score;
                    bestHeld = voice;
                }
            }
        }
        else
        {
            const int32_t sameKey = ValidKey(voice->key) ? keyCounts[voice->key] : 0;
            // Here age has no cap, and under overlap each active voice on the same key adds 1, so
            // crowded keys are thinned first. Released 24000 samples ago at 48000 Hz, with 2
            // voices on its key and velocity 64, a voice scores 0.5 + 2 + 0.5 = 3.
            const double score = (time - voice->releaseTime) / rate + sameKey + quietness;
            if (score > bestReleasedScore)
            {
                bestReleasedScore = score;
                bestReleased = voice;
            }
        }
    }

    Voice* victim = sameKeyVictim;
    if (victim == nullptr)
    {
        // With a polyphony of 4, three sounding voices plus a free one make 4, and the free one is
        // used. With four sounding the count is 5, so one is stolen even though a reserve voice is
        // free. Released voices go before held ones.
        if (inUse <= polyphony && chosen != nullptr)
            return weigh(chosen);
        victim = bestReleased != nullptr ? bestReleased : bestHeld;
        if (victim == nullptr)
            return nullptr;
    }

    // A victim that started at this very time is released one sample later, so its note-off does
    // not coincide with its note-on. It gets an active value of 0 if the new note has another
    // voice and -1 if the note waits for this one.
    const int64_t t = victim->startTime == time ? time + 1 : time;
    ReleaseVoice(t, victim, chosen != nullptr ? 0.0f : -1.0f);
    victim->state = Voice::kStolen;
    victim->releaseTime = t;
    victim->sustained = false;
    // Mode 0 is not a mono mode, so this clears the key's marks without starting another key.
    MonoKeyReleased(t, victim->key, 0);
    // Without a chosen voice the note waits until the stolen one is silent.
    return weigh(chosen);
}

// The state stays as it is, so the modules run on and the tail can sound. An active value of -10
// leaves the current one alone.
void VoiceList::ReleaseVoice(int64_t time, Voice* voice, float active)
{
    SendVoiceValues(time, voice, active, 0.0f, -1);
    voice->sustained = false;
    voice->releaseTime = time;
    QueueOnNoteSource(voice, time, UET_VOICE_NOTE_OFF, 0, voice->key, 0);
}

int32_t VoiceList::NoteOff(int64_t time, int32_t key)
{
    // Only the low 16 bits count, so 0xFFFF means all notes just as -1 does.
    if (static_cast<int16_t>(key) < 0)
    {
        // Notes still waiting for a voice end too: one started by the next freed voice would sound
        // on with no note-off to come.
        std::fill(std::begin(waiting), std::end(waiting), 0);
        for (Voice* voice : voices)
            ReleaseVoice(time, voice, 0.0f);
        return 0;
    }
    if (!ValidKey(key))
        return -1;
    waiting[key] = 0;
    Voice* found = nullptr;
    for (Voice* voice : voices)
    {
        if (voice->state == Voice::kActive && voice->key == key && voice->IsHeld() && !voice->sustained)
        {
            found = voice;
            break;
        }
    }
    if (found == nullptr)
    {
        for (Voice* voice : voices)
        {
            if (voice->state == Voice::kActive && voice->key == key && voice->releaseTime > 0 &&
                (found == nullptr || voice->releaseTime > found->releaseTime))
                found = voice;
        }
    }
    if (found == nullptr)
        return -1;
    ReleaseVoice(time, found, -10.0f);
    return static_cast<int16_t>(found->voiceId);
}

void VoiceList::NoteOffWithRetrigger(int64_t time, int32_t key, int32_t /*velocity*/, int32_t mode)
{
    if (!ValidKey(key))
        return;
    // Cleared before the searches below, which would otherwise find the released key itself. In
    // mono modes the pedal matters only when no other held key takes over.
    held[key] = 0;
    int32_t next = -1;
    const int32_t priority = ModePriority(mode);
    if (IsMono(mode))
    {
        if (priority == kPriorityLow)
            next = LowestHeldKeyAbove(key);
        else if (priority == kPriorityHigh)
            next = HighestHeldKeyBelow(key);
        else if (priority == kPriorityLast)
            next = TakeHeldKeyFromHistory(key);
    }
    if (next >= 0)
    {
        // The mono key is still set, so the next key sounds on voice 0 without a retrigger.
        NoteOn(time, next, lastVelocity[next], priority * 256 + kMono, -1);
        return;
    }
    if (holdPedal)
    {
        // A note released before it found a voice ends as it does without the pedal: started later, it
        // would sound on with no note-off to come.
        waiting[key] = 0;
        SustainKey(time, key);
    }
    else
    {
        NoteOff(time, key);
    }
}

// Clears what is recorded about a key and, in mono modes, hands voice 0 to the next held key by
// priority.
void VoiceList::MonoKeyReleased(int64_t time, int32_t key, int32_t mode)
{
    if (!ValidKey(key))
        return;
    waiting[key] = 0;
    held[key] = 0;
    if (monoKey == key)
        monoKey = -1;
    if (!IsMono(mode))
        return;

    const int32_t priority = ModePriority(mode);
    int32_t next = -1;
    const int32_t fromHistory = TakeHeldKeyFromHistory(key);
    if (priority == kPriorityLast)
        next = fromHistory;
    else if (priority == kPriorityLow)
        next = LowestHeldKeyAbove(key);
    else if (priority == kPriorityHigh)
        next = HighestHeldKeyBelow(key);
    if (next < 0)
        return;

    held[next] = 1;
    PushHistory(next);
    monoKey = next;
    // Only mono modes get this far, and for them Allocate returns voice 0, so there is no null to
    // handle.
    Voice* voice = Allocate(time, next, mode);
    voice->Start(time, next);
    if (voiceStartListener != nullptr)
        voiceStartListener->OnVoiceStart(time, next, false, ModeKind(mode) != kMono);
    SendVoiceValues(time, voice, 1.0f, 1.0f, next);
}

void VoiceList::SetHoldPedal(int64_t time, bool on)
{
    if (on)
    {
        holdPedal = true;
        return;
    }
    if (!holdPedal)
        return;
    holdPedal = false;
    ReleaseSustained(time);
}

void VoiceList::ReleaseSustained(int64_t time)
{
    for (Voice* voice : voices)
    {
        if (!voice->sustained)
            continue;
        voice->sustained = false;
        voice->releaseTime = time;
        QueueOnNoteSource(voice, time, UET_VOICE_NOTE_OFF, 0, voice->key, 0);
    }
}

// Cuts the key's active voices short: with an active value of 0 and the stolen state they are on
// their way out, and no note-off event is queued for them.
void VoiceList::ReleaseKeyVoices(int64_t time, int32_t key)
{
    for (Voice* voice : voices)
    {
        if (voice->state != Voice::kActive || voice->key != key)
            continue;
        voice->state = Voice::kStolen;
        voice->releaseTime = time;
        voice->sustained = false;
        SendVoiceValues(time, voice, 0.0f, 0.0f, -1);
    }
    MonoKeyReleased(time, key, 0);
}

void VoiceList::StartPendingNote(int64_t time)
{
    // Starts one note per call, the lowest key first. The mark is cleared before NoteOn, which
    // sets it again if there is still no voice; clearing it afterwards would lose the note.
    // Waiting notes share waitingMode, the mode of the last one that had to wait.
    for (int32_t key = 0; key < kKeyCount; ++key)
    {
        if (waiting[key] == 0)
            continue;
        const int32_t velocity = waiting[key];
        waiting[key] = 0;
        NoteOn(time, key, velocity, waitingMode, -1);
        return;
    }
}

// A voice still held by its key comes first, then the one released last. Suspend sets releaseTime
// to 0, so a voice it has freed is not found even though its key still matches.
Voice* VoiceList::FindVoiceForKey(int32_t key) const
{
    Voice* latest = nullptr;
    for (Voice* voice : voices)
    {
        if (voice->key != key)
            continue;
        if (voice->IsHeld() && !voice->sustained)
            return voice;
        if (voice->releaseTime > 0 && (latest == nullptr || voice->releaseTime > latest->releaseTime))
            latest = voice;
    }
    return latest;
}

void VoiceList::SustainKey(int64_t /*time*/, int32_t key)
{
    if (Voice* voice = FindVoiceForKey(key))
        voice->sustained = true;
}

void VoiceList::PostVoiceEvent(int64_t time, int32_t key, int32_t pressure)
{
    // A burst of pressure for one key is thinned like the note source's channel controllers.
    Voice* voice = FindVoiceForKey(key);
    if (voice != nullptr && voice->noteSource != nullptr)
        voice->noteSource->QueueControlEvent(time, UET_VOICE_AFTERTOUCH, pressure & 0xFFFF, key & 0xFFFF,
                                             EventProcessor::kMaxPendingControls);
}

void VoiceList::OnKeyTuningChanged(int64_t time, int key, int32_t tuning)
{
    for (Voice* voice : voices)
    {
        if (voice->state == Voice::kActive && voice->key == key)
            QueueOnNoteSource(voice, time, UET_VOICE_RETUNE, tuning, key, 0);
    }
}

void VoiceList::ClearKeyStates()
{
    std::fill(std::begin(held), std::end(held), 0);
}

void VoiceList::ClearVoiceKey(ug_base* source)
{
    for (Voice* voice : voices)
    {
        if (voice->noteSource == source)
        {
            voice->key = 0;
            return;
        }
    }
}

void VoiceList::NotifyVoiceFreed()
{
    if (std::none_of(std::begin(waiting), std::end(waiting), [](uint8_t v) { return v != 0; }))
        return;
    ug_container* container = Container();
    ug_base* source = voices[0]->noteSource;
    ug_base* target = source != nullptr && (source->flags & ug_base::kFlagSortAhead) != 0
                          ? source
                          : container->GetParamSetter();
    if (target == nullptr || container->master == nullptr)
        return;
    // The note is not started here but by an event dated at the end of the sub-block, so that it
    // does not begin while modules are partway through this one.
    target->InsertEvent(new DspEvent(container->master->SubBlockEnd(), UET_START_PENDING_NOTE));
}

void VoiceList::NotifyProgramChange(ug_base* patchHostContainer, int32_t program)
{
    IKvAudioMaster* engine = Container()->master;
    if (engine == nullptr)
        return;
    const int64_t time = engine->SubBlockEnd();
    for (Voice* voice : voices)
    {
        if (!voice->open)
            continue;
        for (ug_base* module : voice->modules)
        {
            if (module->patchHost == patchHostContainer)
                module->OnProgramChange(time, program);
        }
    }
}

void VoiceList::AddVoiceControlPin(int32_t hostControl, UPlug* pin)
{
    switch (hostControl)
    {
        case 6:
            gatePins.Add(pin);
            break;
        case 11:
            idPins.Add(pin);
            break;
        case 12:
            activePins.Add(pin);
            break;
        default:
            break;
    }
}

void VoiceList::SetPolyphony(int32_t count)
{
    // Allocate uses the new limit from the next note on, but voices are made only during set-up: a
    // later increase adds none and just lets more of the existing ones sound.
    polyphony = std::min(count, kMaxPolyphony);
}

void VoiceList::SetReserveVoices(int32_t count)
{
    reserveVoices = std::min(count, kMaxReserveVoices);
}

bool VoiceList::NoteSourceStartsVoices() const
{
    const ug_base* source = voices[0]->noteSource;
    return source != nullptr && (source->flags & ug_base::kFlagSortAhead) != 0;
}

bool VoiceList::IsVoiceNoteSource(const ug_base* module) const
{
    return std::any_of(voices.begin(), voices.end(),
                       [module](const Voice* voice) { return voice->noteSource == module; });
}

// ------------------------------------------------------------------------------------------ building

void VoiceList::AddModule(ug_base* module)
{
    AddModuleToVoice(voices.back(), module);
}

void VoiceList::AddModuleToVoice(Voice* voice, ug_base* module)
{
    module->parentContainer = Container();
    if (module->master == nullptr)
        module->master = Container()->master; // so that it can report a problem at once
    voice->AddModule(module);
}

Voice* VoiceList::NewVoice()
{
    auto* voice = new Voice(this, static_cast<int32_t>(voices.size()));
    // The id equals the index in the list, which SetUpVoices relies on when it uses a module's
    // voice number as an index.
    voice->state = Voice::kActive;
    voice->activeValue = 1.0f;
    voices.push_back(voice);
    return voice;
}

void VoiceList::SetUpVoices()
{
    Voice* first = voices[0];
    first->FinishSetup();
    ug_base* source = first->noteSource;
    if (source != nullptr && (source->flags & ug_base::kFlagClonedVoices) == 0)
    {
        // Voices made by distribution: modules marked with voice n move into voice n.
        std::vector<ug_base*> kept;
        for (ug_base* module : first->modules)
        {
            const int32_t n = module->voiceId;
            if (n <= 0 || n > kMaxPolyphony + kMaxReserveVoices)
            {
                kept.push_back(module);
                continue;
            }
            // The list grows until index n exists: a first module marked 3 creates voices 1, 2 and
            // 3, and the lower ones may stay empty.
            while (static_cast<int32_t>(voices.size()) <= n)
            {
                Voice* voice = NewVoice();
                voice->key = static_cast<int16_t>(voice->voiceId);
                voice->noteSource = source;
            }
            voices[n]->modules.push_back(module);
        }
        // Voice 0 gives up the modules it handed over; left in two lists, they would be deleted
        // twice.
        first->modules = kept;
    }
    // Voices above 0 get their monitors here, now that their modules are in place. Where
    // FinishSetup already inserted one for voice 0, this call adds only missing wires.
    for (Voice* voice : voices)
        voice->InsertVoiceMonitor();
}

void VoiceList::CreateVoiceClones()
{
    for (Voice* voice : voices)
    {
        std::stable_sort(voice->modules.begin(), voice->modules.end(),
                         [](const ug_base* a, const ug_base* b) { return a->sortOrder > b->sortOrder; });
        for (ug_base* module : voice->modules)
        {
            if (auto* inner = dynamic_cast<ug_container*>(module))
                inner->CreateVoiceClones();
        }
    }

    Voice* first = voices[0];
    if (first->noteSource == nullptr || (first->noteSource->flags & ug_base::kFlagClonedVoices) == 0)
        return;
    // A polyphony of 6 with 2 reserve voices makes 8: voice 0 and 7 clones. The reserve lets new
    // notes start while stolen voices die away.
    const int32_t total = polyphony + reserveVoices;
    ug_container* container = Container();
    const std::vector<ug_base*> prototypes = first->modules;
    if (total > 1)
        ReserveMonophonicSources(prototypes, static_cast<size_t>(total - 1));
    for (int32_t v = 1; v < total; ++v)
    {
        Voice* voice = NewVoice();
        // Marks the clone as unused, so that Allocate can pick it although its state is active.
        voice->releaseTime = 0;
        VoiceCloneMap cloneMap;
        for (ug_base* module : prototypes)
        {
            if (!IsPolyphonic(module))
                continue;
            ug_base* clone = module->CloneInto(container, cloneMap);
            cloneMap[module] = clone;
            voice->AddClone(clone);
            if (module == first->voiceMonitor)
            {
                voice->voiceMonitor = clone;
                if (auto* watcher = dynamic_cast<IVoiceMonitor*>(clone))
                    watcher->SetVoice(voice);
            }
        }
        // The clone of voice 0's own note source, whatever order the clones were made in.
        const auto source = cloneMap.find(first->noteSource);
        voice->noteSource = source != cloneMap.end() ? source->second : nullptr;
        // Wiring waits until the clones of this voice all exist, since a wire may lead to a module
        // that comes later in the list. Monophonic modules are not cloned and stay shared.
        for (ug_base* module : prototypes)
        {
            if (IsPolyphonic(module))
                RewireClone(cloneMap[module], module, cloneMap);
        }
    }
}

void VoiceList::CollectModules(std::vector<ug_base*>& list) const
{
    for (const Voice* voice : voices)
    {
        for (ug_base* module : voice->modules)
        {
            list.push_back(module);
            if (auto* inner = dynamic_cast<ug_container*>(module))
                inner->CollectModules(list);
        }
    }
}

void VoiceList::OpenVoices(IKvAudioMaster* engine, bool monophonic)
{
    for (Voice* voice : voices)
        voice->Open(engine, monophonic);
}

void VoiceList::CloseVoices()
{
    for (Voice* voice : voices)
        voice->Close();
}
