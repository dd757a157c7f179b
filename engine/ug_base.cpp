/*
 * Gives DSP modules their common life: pins, timed events, running and sleeping, voice clones and
 * messages to the GUI. A module gets its pins from its type or from the prototype it clones, and
 * is then opened; from there ProcessWithEvents runs the current process routine between due
 * events, and HandleEvent turns those events into pin notifications, callbacks or notices. Clones
 * share a CloneChain with the type information, the pin descriptions and the list of running
 * clones, which lets several of them be processed together as one bank.
 */
#include "engine/ug_base.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/MpBlob.h"
#include "core/StringHelpers.h"
#include "core/WireText.h"
#include "engine/DspEvent.h"
#include "engine/DspEventPool.h"
#include "engine/IDspPatchManager.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "engine/USampBlock.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <numbers>
#include <utility>

namespace
{
// Fetches a value of up to four bytes. Without a data block the word is param3 itself; otherwise
// param2 bytes, at most 4, are copied over a zeroed word, so a shorter payload leaves the other
// bytes zero.
int32_t PayloadWord(const DspEvent& event)
{
    if (event.data == nullptr)
    {
        return event.param3;
    }
    int32_t word = 0;
    std::memcpy(&word, event.data, std::min<int32_t>(event.param2, 4));
    return word;
}
} // namespace

namespace
{
// What a module reads before it has a chain record of its own: nothing is ever written to it. Made
// at compile time and never destroyed (the union's destructor leaves it alone), since modules may
// outlive static destruction.
union UnchainedRecord
{
    constexpr UnchainedRecord() : chain() {}
    ~UnchainedRecord() {}
    ug_base::CloneChain chain;
};
constinit UnchainedRecord unchained;

// The address of this record also serves as the mark for "no chain yet". OwnChain, JoinChain and
// the destructor compare against it, since its members are not counted and it must not be deleted.
ug_base::CloneChain& Unchained()
{
    return unchained.chain;
}

// Frees the descriptions and the vector that holds them. Null does nothing, so the destructors can
// pass a list that was never made.
void DestroyPinList(std::vector<InterfaceObject*>* list)
{
    if (list != nullptr)
    {
        DestroyPinDescriptionList(*list);
        delete list;
    }
}
} // namespace

ug_base::CloneChain::~CloneChain()
{
    DestroyPinList(pinList);
}

// A new module is the head of a chain of one, and needs no chain record until something has to be
// stored in it.
ug_base::ug_base() : chain(&Unchained())
{
    cloneHead = this;
}

ug_base::~ug_base()
{
    // All wires go before the first pin does: a wire may join two pins of this same module, and
    // would otherwise be left with an end at a deleted pin.
    for (UPlug* pin : pins)
    {
        pin->DeleteConnections();
    }
    // Some of these pins may lie inside plugBlock, so the block is released only after every pin
    // has been destroyed.
    for (UPlug* pin : pins)
    {
        delete pin;
    }
    pins.clear();
    ::operator delete(plugBlock);
    DeleteAllEvents();
    DestroyPinList(ownPinList);
    // The last member to go deletes the chain and with it the shared pin list, whether or not that
    // member is the head.
    if (chain != &Unchained() && --chain->members == 0)
    {
        delete chain;
    }
}

// --------------------------------------------------------------------------------- virtual operations

void ug_base::OnMessage(int32_t messageId, my_input_stream& stream)
{
    // A suspended module is left as it is: Resume wakes it if events are waiting by then.
    if (asleep && (flags & kFlagSuspended) == 0)
    {
        Wake();
    }
    OnGuiMessage(messageId, stream);
}

// Runs the process routine once per span between events. All pin values of one moment are written
// before any of their notifications, so a module sees simultaneous changes at once. An event that lies
// before the module's clock (sent by a module that ran later in the list) is handled at the clock.
void ug_base::ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount)
{
    // An event exactly at the end belongs to the next sub-block. With the clock at 1000 and 64
    // samples the end is 1064: an event at 1063 takes the split path, one at 1064 does not.
    const int64_t end = clock + sampleCount;
    // The common case: nothing due in this sub-block, one straight call.
    if (sampleCount > 0 && (eventsHead == nullptr || eventsHead->time >= end))
    {
        // A lone running clone (one voice playing) has nobody to share a bank with: it goes straight to
        // its own routine. One that is running but unlisted counts itself.
        if (laneBank == nullptr || chain->runningClones.size() + (runningSlot < 0 ? 1 : 0) < 2 ||
            !RunLaneBank(bufferOffset, sampleCount))
        {
            (this->*process)(bufferOffset, sampleCount);
        }
        // Moved only after the routine has run, so within the call clock is the time of the first
        // sample.
        clock = end;
        return;
    }
    ProcessBetweenEvents(bufferOffset, sampleCount);
}

// With the clock at 1000, 64 samples and events at 1000 and 1020: the first span is 0, so the
// first event is handled before any sample; then 20 samples run, the second event is handled at
// 1020, the queue is empty, and the last 44 samples run after the loop.
void ug_base::ProcessBetweenEvents(int32_t bufferOffset, int32_t sampleCount)
{
    const int64_t end = clock + sampleCount;
    int32_t left = sampleCount;
    while (eventsHead)
    {
        const DspEvent* first = eventsHead;
        int32_t span = left;
        if (first->time < end)
        {
            span = static_cast<int32_t>(std::max<int64_t>(first->time - clock, 0));
        }
        if (span != 0)
        {
            (this->*process)(bufferOffset, span);
            clock += span;
            left -= span;
            // Reached when the next event lies at or beyond the end: the span was all that was
            // left, and the clock already stands at the end.
            if (left == 0)
            {
                return;
            }
            bufferOffset += span;
        }

        for (DspEvent* e = eventsHead; e && e->time <= clock; e = e->next)
        {
            if (e->type == UET_EVENT_SETPIN)
            {
                SetPinValueFromEvent(*e);
            }
        }
        while (eventsHead && eventsHead->time <= clock)
        {
            // Off the queue before it is handled, so a handler may insert or remove events without
            // touching this one, which is deleted here afterwards.
            DspEvent* e = PopFirstEvent();
            HandleEvent(e);
            delete e;
        }
        if (flags & kFlagSuspended)
        {
            return; // its voice was suspended at this sample: the module stops here
        }
    }
    if (left > 0)
    {
        (this->*process)(bufferOffset, left);
    }
    clock = end;
}

namespace
{
// Routines stored from the same member are the same bits; comparing the bits spares the rules for
// null and virtual members that == follows.
bool SameRoutine(const ug_base::ProcessRoutine& a, const ug_base::ProcessRoutine& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

// The clones run here share this module's sort order, so none feeds another and none has run yet in
// this sub-block (their clock is this one's); the run-list walk then passes over them, their clocks at
// the sub-block's end. A clone that wakes, has an event due or stands elsewhere runs alone as ever.
bool ug_base::RunLaneBank(int32_t bufferOffset, int32_t sampleCount)
{
    // False is returned only while no sample has been processed, so the caller can still run the
    // module's own routine. After true, the clocks of all clones run here, the leader's included,
    // are at the end.
    const int32_t lanes = master->voiceLanes;
    if (lanes == IKvAudioMaster::kLanesOff || !laneBank->qualifies(*this, sampleCount))
    {
        return false;
    }
    // The leader's fields in locals: the bank's stores would otherwise have them read again per clone.
    const ProcessRoutine routine = process;
    const int64_t start = clock;
    const int64_t end = start + sampleCount;
    const IKvAudioMaster* const engine = master;
    const int32_t order = sortOrder;
    ug_base* bank[kMaxBankLanes];
    // The leader is placed first and passed over in the walk below, so it is run exactly once, as
    // part of the first bank.
    bank[0] = this;
    int32_t count = 1;
    bool ranBank = false;
    for (ug_base* c : chain->runningClones)
    {
        // The leader's routine from the leader's clock over the same samples: the type's conditions
        // hold for it as for the leader, but for what only the step can tell (LaneBank).
        if (c == this || c->clock != start || !SameRoutine(c->process, routine) || !c->IsInRunList() ||
            c->asleep || (c->flags & kFlagSuspended) != 0 ||
            (c->eventsHead != nullptr && c->eventsHead->time < end) || c->master != engine ||
            c->sortOrder != order)
        {
            continue;
        }
        bank[count++] = c;
        if (count == kMaxBankLanes)
        {
            // A full bank runs at once and the array is filled again. If kMaxBankLanes were 4, a
            // leader with five fitting clones would run as a bank of 4 here and a bank of 2 after
            // the loop.
            laneBank->step(bank, count, bufferOffset, sampleCount, lanes);
            for (int32_t i = 0; i < count; ++i)
            {
                bank[i]->clock = end;
            }
            ranBank = true;
            count = 0;
        }
    }
    if (!ranBank && count == 1)
    {
        return false; // nothing to share a bank with
    }
    // After a full bank even a single leftover clone is run here, as a bank of one.
    if (count > 0)
    {
        laneBank->step(bank, count, bufferOffset, sampleCount, lanes);
        for (int32_t i = 0; i < count; ++i)
        {
            bank[i]->clock = end;
        }
    }
    return true;
}

void ug_base::OnRunListJoined()
{
    // Also keeps a module without a chain out of the shared record: the list there has no
    // capacity, so its size equals its capacity and the method returns.
    std::vector<ug_base*>& running = chain->runningClones;
    // A member not listed (no room: it joined before it was linked) runs alone, as a bank's misfit does.
    if (laneBank == nullptr || runningSlot >= 0 || running.size() == running.capacity())
    {
        return;
    }
    runningSlot = static_cast<int16_t>(running.size());
    // LinkClone has reserved the room and the test above has made sure some is left, so this does
    // not allocate.
    running.push_back(this);
}

void ug_base::OnRunListLeft()
{
    if (runningSlot < 0)
    {
        return;
    }
    std::vector<ug_base*>& running = chain->runningClones;
    // The last entry fills the gap, so leaving costs the same however many clones run. When A
    // leaves A, B, C, the list becomes C, B and C gets slot 0. If the leaver is the last entry
    // itself, it is written over itself, which is why its slot is set to -1 only at the end.
    ug_base* moved = running.back();
    running[static_cast<size_t>(runningSlot)] = moved;
    moved->runningSlot = runningSlot;
    running.pop_back();
    runningSlot = -1;
}

void ug_base::OnGuiNotify(int32_t code, int32_t /*value*/)
{
    // NotifyClones queues this notice for the clones one by one, so each of them sends its own
    // outputs.
    if (code == 1)
    {
        ResendOutputValues();
    }
}

void ug_base::HandleEvent(DspEvent* event)
{
    switch (event->type)
    {
        case UET_SUSPEND:
        case UET_DEACTIVATE_VOICE:
            OnVoiceEvent(event);
            break;
        case UET_UI_NOTIFY:
            OnGuiNotify(event->param1, event->param2);
            break;
        case UET_CALLBACK:
        {
            CallbackRoutine routine;
            // ScheduleCallback stored the member pointer as raw bytes from param1 onwards, so it
            // has to be copied out the same way.
            std::memcpy(&routine, reinterpret_cast<const char*>(event) + offsetof(DspEvent, param1),
                        sizeof routine);
            if (routine)
            {
                (this->*routine)();
            }
            break;
        }
        case UET_EVENT_SETPIN:
        case UET_EVENT_STREAMING_START:
        case UET_EVENT_STREAMING_STOP:
        {
            // The pin index comes with the event and is checked before use; SetPinValueFromEvent
            // makes the same check for the value.
            if (event->param1 < 0 || event->param1 >= static_cast<int32_t>(pins.size()))
            {
                break;
            }
            UPlug* pin = pins[event->param1];
            const int32_t state =
                event->type == UET_EVENT_STREAMING_START ? UPlug::kStreaming : UPlug::kOneShot;
            pin->streamingState = state;
            OnPlugStateChange(event->time, pin, state);
            // The handler sees the one-shot state. Once the change has been reported the pin
            // counts as static, unless the handler has set another state meanwhile.
            if (pin->streamingState == UPlug::kOneShot)
            {
                pin->streamingState = UPlug::kStatic;
            }
            break;
        }
        // Other types, such as the UET_GRAPH_START that OpenModule queues, have no effect here;
        // ProcessBetweenEvents deletes them all the same.
        default:
            break;
    }
}

ug_base* ug_base::CloneModule(CloneMap& /*cloneMap*/)
{
    ug_base* clone = CreateInstance();
    LinkClone(clone);
    return clone;
}

ug_base* ug_base::CloneInto(ug_base* container, CloneMap& cloneMap)
{
    ug_base* clone = CloneModule(cloneMap);
    // LinkClone has copied the prototype's container, which is replaced here because the clone may
    // live in another one.
    clone->parentContainer = container;
    cloneMap[this] = clone;
    return clone;
}

void ug_base::OnProgramChange(int64_t /*time*/, int32_t /*program*/) {}

void ug_base::SuspendRequest()
{
    if (flags & kFlagNeverSuspend)
    {
        return;
    }
    master->DeactivateModule(this);
    // ProcessBetweenEvents looks at this flag after handling events, so a module suspended by one
    // of its own events stops at that sample.
    flags |= kFlagSuspended;
}

void ug_base::Resume()
{
    if ((flags & kFlagSuspended) == 0)
    {
        return;
    }
    flags &= ~kFlagSuspended;
    // Being asleep and being suspended are separate states. A module that was asleep as well comes
    // back only if events are waiting; one that was awake goes back on the run list at once.
    if (asleep)
    {
        if (!EventQueueEmpty())
        {
            Wake();
        }
    }
    else
    {
        master->ActivateModule(this);
    }
    // A countdown that was still going starts over with a whole block; one that had run out is
    // left alone.
    if (sleepCountdown > 0)
    {
        sleepCountdown = master->BlockSize();
    }
}

void ug_base::OnPlugStateChange(int64_t /*time*/, UPlug* /*pin*/, int32_t /*state*/) {}

void ug_base::ListInterface(std::vector<InterfaceObject*>& /*list*/) {}

namespace
{
// Off the audio thread, as the module opens: every text input something feeds gets room for the longest
// text a wire carries, so that texts arriving later are read into it without allocating.
void ReserveWireTexts(const std::vector<UPlug*>& pins)
{
    for (UPlug* pin : pins)
    {
        if (pin->type == DT_TEXT && pin->IsInput() && !pin->connections.empty())
        {
            if (auto* text = static_cast<std::wstring*>(pin->GetValuePtr()))
            {
                text->reserve(kMaxWireTextLength);
            }
        }
    }
}
} // namespace

void ug_base::OpenModule()
{
    sleepCountdown = master->BlockSize();
    master->ActivateModule(this);
    // Members bound to a pin, such as ug_adder2::output, receive the buffer address here, so the
    // buffers must be in place before the module opens.
    for (UPlug* pin : pins)
    {
        if (float** variable = pin->GetBufferVariable())
        {
            *variable = pin->GetSamplePtr();
        }
    }
    ReserveWireTexts(pins);
    flags |= kFlagOpen;
    // Time 0 puts the event ahead of anything timed later, so it is among the first the module
    // handles.
    InsertEvent(new DspEvent(0, UET_GRAPH_START));
}

void ug_base::Close()
{
    flags &= ~kFlagOpen;
}

void ug_base::OnGuiMessage(int32_t messageId, my_input_stream& stream)
{
    if (messageId == QueueMessageId::noti)
    {
        NotifyClones(stream);
    }
}

bool ug_base::HasLivePolyphonicInput()
{
    for (UPlug* pin : pins)
    {
        if (pin->IsInput() && (pin->flags & UPlug::kPolyphonicFeed) && (pin->flags & UPlug::kNoVoiceSum))
        {
            return true;
        }
    }
    return false;
}

void ug_base::PropagateFlagsDown()
{
    // The mark is set before the walk goes on, so a feedback loop or a second route to the same
    // module ends here. MIDI outputs are not followed.
    if (flags & (kFlagMarkedDown | kFlagVoiceBoundary))
    {
        return;
    }
    flags |= kFlagMarkedDown;
    for (UPlug* pin : pins)
    {
        if (pin->IsOutput() && pin->type != DT_MIDI)
        {
            for (UPlugConnection* connection : pin->connections)
            {
                connection->to->MarkDownstream();
            }
        }
    }
}

void ug_base::PropagateFlagsUp()
{
    // Goes back only through modules the downward walk has marked, so PropagateFlagsDown has to
    // come first. A module with both marks lies between the starting points of the two walks, and
    // MarkPolyphonicIfBoth makes it polyphonic.
    if ((flags & kFlagMarkedDown) == 0 || (flags & kFlagMarkedUp))
    {
        return;
    }
    flags |= kFlagMarkedUp;
    for (UPlug* pin : pins)
    {
        if (pin->IsInput())
        {
            for (UPlugConnection* connection : pin->connections)
            {
                connection->from->MarkUpstream();
            }
        }
    }
}

void ug_base::SetVoiceId(int32_t voice)
{
    flags |= kFlagPolyphonic;
    voiceId = static_cast<int16_t>(voice);
}

void ug_base::PropagateVoiceIdDown(int32_t voice)
{
    // voiceId is negative until a voice arrives, then that voice's number, then 0 once a second
    // one arrives: voice 3 followed by voice 5 gives 3, then 0. As 0 is final, a module changes at
    // most twice, which also ends the walk in a loop.
    if (voiceId == 0 || voiceId == voice || (flags & kFlagVoiceBoundary))
    {
        return;
    }
    voiceId = static_cast<int16_t>(voiceId < 0 ? voice : 0); // two different voices meet: 0 marks the mix
    for (UPlug* pin : pins)
    {
        if (!pin->IsOutput())
        {
            continue;
        }
        for (UPlugConnection* connection : pin->connections)
        {
            ug_base* destination = connection->to->owner;
            // Wires that lead out of this container are not followed.
            if (destination->parentContainer == parentContainer)
            {
                destination->PropagateVoiceIdDown(voice);
            }
        }
    }
}

void ug_base::PropagateVoiceIdUp(int32_t voice)
{
    if (voiceId == 0 || voiceId == voice || (flags & kFlagVoiceBoundary))
    {
        return;
    }
    voiceId = static_cast<int16_t>(voiceId < 0 ? voice : 0);
    for (UPlug* pin : pins)
    {
        if (!pin->IsInput())
        {
            continue;
        }
        for (UPlugConnection* connection : pin->connections)
        {
            // Unlike the walk down, this one does not compare containers, but it does not go back
            // through MIDI sources.
            if (connection->from->type != DT_MIDI)
            {
                connection->from->owner->PropagateVoiceIdUp(voice);
            }
        }
    }
}

void ug_base::UpdateAudioBuffers()
{
    for (UPlug* pin : pins)
    {
        if (pin->type == DT_AUDIO)
        {
            pin->CreateBuffer();
        }
    }
}

void ug_base::ShareUnwiredOutputs()
{
    if (!master)
    {
        return;
    }
    // Has to run after wiring, as it goes by which outputs have no wires at that moment. They all
    // write into the master's one block, whose contents mean nothing. OutputIsWriteOnly must hold
    // because a routine that read its output back would find another module's samples there.
    for (UPlug* pin : pins)
    {
        if (pin->type == DT_AUDIO && pin->IsOutput() && pin->connections.empty() && OutputIsWriteOnly(*pin))
        {
            pin->UseWriteOnlyBlock(master->WriteOnlyBlock());
        }
    }
}

void ug_base::GetPinStorage(int32_t /*pinIndex*/, UPlug* /*pin*/) {}

IDspPatchManager* ug_base::PatchHost()
{
    // The question climbs from container to container until one of them answers; without an answer
    // it ends as null at the outermost.
    return parentContainer ? parentContainer->PatchHost() : nullptr;
}

ug_base* ug_base::GetDefaultSetter()
{
    return nullptr;
}

ug_base* ug_base::GetParamSetter()
{
    return nullptr;
}

bool ug_base::ConnectHostControl(int32_t /*hostControlId*/, UPlug* /*pin*/)
{
    return false;
}

void ug_base::OnVoiceEvent(DspEvent* event)
{
    // Handed outward container by container, and dropped at the outermost if none handles it. The
    // event still belongs to the loop that took it off the queue, so it must not be deleted on the
    // way.
    if (parentContainer)
    {
        parentContainer->OnVoiceEvent(event);
    }
}

// ------------------------------------------------------------------------------------------- services

float ug_base::SampleRate() const
{
    return master->SampleRate();
}

int32_t ug_base::BlockPosition() const
{
    // With a block that started at 4800 and the clock at 4832 the position is 32.
    return static_cast<int32_t>(clock - master->BlockStartClock());
}

void ug_base::ResetSleepCountdown()
{
    sleepCountdown = master->BlockSize();
}

void ug_base::SleepProcess(int32_t /*bufferOffset*/, int32_t /*sampleCount*/)
{
    SuspendIfNoEvents();
}

void ug_base::SuspendIfNoEvents()
{
    // Waiting events are handled only while the module runs, so it stays awake until the queue is
    // empty. The test of asleep keeps it from being deactivated twice.
    if (EventQueueEmpty() && !asleep)
    {
        master->DeactivateModule(this);
        asleep = true;
    }
}

void ug_base::ProcessNothing(int32_t /*bufferOffset*/, int32_t /*sampleCount*/) {}

void ug_base::SetPolyphonic(bool polyphonic)
{
    if (polyphonic)
    {
        flags |= kFlagPolyphonic;
    }
    else
    {
        flags &= ~kFlagPolyphonic;
    }
}

UPlug* ug_base::FindPlugById(int32_t pinId) const
{
    for (UPlug* pin : pins)
    {
        if (pin->pinId == pinId)
        {
            return pin;
        }
    }
    return nullptr;
}

UPlug* ug_base::FindPlugByName(const std::wstring& name)
{
    const auto& list = OwnPinList();
    for (size_t i = 0; i < list.size(); ++i)
    {
        // The position in the description list is the pin id. A described pin may have no plug, a
        // GUI pin for instance, so null can come back even when the name is found.
        if (list[i]->GetName() == name)
        {
            return FindPlugById(static_cast<int32_t>(i));
        }
    }
    return nullptr;
}

void ug_base::AddPlug(UPlug* pin)
{
    pin->owner = this;
    pin->index = static_cast<int32_t>(pins.size());
    // Set only where no id was given. The two numbers can differ: if entry 0 of the list gets no
    // plug, the plug for entry 1 has pinId 1 and index 0.
    if (pin->pinId == -1)
    {
        pin->pinId = pin->index;
    }
    pins.push_back(pin);
}

void ug_base::UpdateAllBuffers()
{
    for (UPlug* pin : pins)
    {
        pin->CreateBuffer();
    }
}

void ug_base::GetSharedLookup(const std::wstring& name, ULookup** table, int32_t rate, bool create)
{
    LookupTable* found = nullptr;
    master->SharedLookup(name, &found, rate, false, create);
    // The key is name and rate only: a table made as the other kind is not handed out as this one.
    *table = dynamic_cast<ULookup*>(found);
}

void ug_base::GetSharedLookupInteger(const std::wstring& name, ULookup_Integer** table, int32_t rate,
                                     bool create)
{
    LookupTable* found = nullptr;
    master->SharedLookup(name, &found, rate, true, create);
    *table = dynamic_cast<ULookup_Integer*>(found);
}

// 33 rows of an 8-tap windowed-sinc interpolator, one row per 1/32 sample of phase; row 32 is row 0
// moved one tap on, so the last phase interpolates into the next sample.
ULookup* ug_base::GetSincInterpolationTable()
{
    ULookup* table = nullptr;
    GetSharedLookup(L"Sine-C Interpolation", &table, -1, true);
    // The first caller fills the table; later callers get it as it is.
    if (!table || table->IsInitialised())
    {
        return table;
    }
    constexpr int kRows = 33;
    constexpr int kTaps = 8;
    // The 33 rows of 8 use 264 entries, and the rest stay zero.
    constexpr int kSize = 320;
    table->SetSize(kSize);
    float* v = table->GetValues();
    std::fill(v, v + kSize, 0.0f);
    for (int p = 0; p < 32; ++p)
    {
        for (int j = 0; j < kTaps; ++j)
        {
            // Distance in samples from tap j to the interpolated point. Phase 16 gives 3.5 at tap
            // 0, 0.5 at tap 3 and -0.5 at tap 4, so the point lies halfway between taps 3 and 4.
            const double d = (p + 96 - 32 * j) / 32.0;
            // sin(x) / x cannot be computed at 0. This happens once, at row 0, tap 3, which is set
            // to its limit, 1, after the loops.
            if (d == 0.0)
            {
                continue;
            }
            const double x = std::numbers::pi * d;
            // Squared below, the cosine falls to 0 four samples from the centre, at the edge of
            // the eight taps.
            const double window = std::cos(x / 8.0);
            v[kTaps * p + j] = static_cast<float>(std::sin(x) / x * window * window);
        }
    }
    v[3] = 1.0f;
    // Row 32 starts at entry 256. Its first tap is 0 and row 0 follows one place on, so the 1 of
    // tap 3 lands on tap 4. The last value copied goes to entry 264, just behind the row, where
    // the table still has room.
    v[256] = 0.0f;
    for (int j = 0; j < kTaps; ++j)
    {
        v[257 + j] = v[j];
    }
    for (int r = 0; r < kRows; ++r)
    {
        // Each row is scaled to a sum of 1, so a constant signal keeps its level at every phase.
        float sum = 0.0f;
        for (int j = 0; j < kTaps; ++j)
        {
            sum += v[kTaps * r + j];
        }
        for (int j = 0; j < kTaps; ++j)
        {
            float normalised = v[kTaps * r + j] / sum;
            // Denormal numbers can make arithmetic much slower, and values this small add nothing
            // audible.
            if (IsDenormal(normalised))
            {
                normalised = 0.0f;
            }
            v[kTaps * r + j] = normalised;
        }
    }
    table->MarkInitialised();
    return table;
}

// The routine travels in the four parameter words, so a timed call needs no allocation beyond the
// event record.
void ug_base::ScheduleCallback(int64_t time, CallbackRoutine routine)
{
    auto* event = new DspEvent(time, UET_CALLBACK);
    std::memcpy(reinterpret_cast<char*>(event) + offsetof(DspEvent, param1), &routine, sizeof routine);
    InsertEvent(event);
}

void ug_base::PostDataEvent(int64_t time, int32_t pinIndex, int32_t datatype, const void* bytes1,
                            int32_t length1, const void* bytes2, int32_t length2)
{
    const int32_t eventType = datatype == DT_MIDI ? UET_EVENT_MIDI : UET_EVENT_SETPIN;
    // A suspended module handles no events, so new values for a pin would pile up in its queue.
    // Older ones that are already due are dropped first. MIDI is kept, because a later message
    // does not replace an earlier one.
    if ((flags & kFlagSuspended) && datatype != DT_MIDI)
    {
        PurgePinEvents(pinIndex);
    }
    InsertEvent(DspEvent::MakeDataEvent(time, eventType, pinIndex, bytes1, length1, bytes2, length2));
}

void ug_base::PurgePinEvents(int32_t pinIndex)
{
    // Two walks over a queue sorted by time: the first finds the last due event of the pin, the
    // second deletes the pin's events before it. Of values due at 10, 20 and 30 only the one at 30
    // stays, so the pin still ends up with its newest value. Events after the block's start are
    // not touched.
    const int64_t limit = master->BlockStartClock();
    DspEvent* latest = nullptr;
    for (DspEvent* e = eventsHead; e && e->time <= limit; e = e->next)
    {
        if (IsPinEvent(e->type) && e->param1 == pinIndex)
        {
            latest = e;
        }
    }
    if (!latest)
    {
        return;
    }
    DspEvent* e = eventsHead;
    while (e != latest)
    {
        // Read first, because DeleteEvent may free the event it would be read from.
        DspEvent* next = e->next;
        if (IsPinEvent(e->type) && e->param1 == pinIndex)
        {
            DeleteEvent(e);
        }
        e = next;
    }
}

void ug_base::SetPinValueFromEvent(const DspEvent& event)
{
    if (event.param1 < 0 || event.param1 >= static_cast<int32_t>(pins.size()))
    {
        return;
    }
    UPlug* pin = pins[event.param1];
    void* value = pin->GetValuePtr();
    if (!value)
    {
        return;
    }
    // The length is in bytes; a text has half as many UTF-16 units.
    const int32_t length = std::max(event.param2, 0);
    switch (pin->type)
    {
        case DT_ENUM:
            *static_cast<int16_t*>(value) = static_cast<int16_t>(PayloadWord(event));
            break;
        case DT_TEXT:
            // Into the text's own storage, which has room for the longest text a wire carries when
            // something feeds it (ReserveWireTexts; the GUI side cuts longer texts before they are
            // queued): assigning allocates nothing here.
            AssignUtf16(*static_cast<std::wstring*>(value), static_cast<const char16_t*>(event.Payload()),
                        static_cast<size_t>(length / 2));
            break;
        case DT_DOUBLE:
            // A payload too short for the type leaves the old value in place, as it does for float
            // and int below.
            if (length >= 8)
            {
                std::memcpy(value, event.Payload(), 8);
            }
            break;
        case DT_BOOL:
            *static_cast<bool*>(value) = PayloadWord(event) != 0;
            break;
        case DT_FLOAT:
        case DT_INT:
            if (length >= 4)
            {
                // Copied bit for bit, so a float passes through the integer word unchanged.
                const int32_t word = PayloadWord(event);
                std::memcpy(value, &word, 4);
            }
            break;
        case DT_BLOB:
            static_cast<MpBlob*>(value)->SetValueRaw(length, event.Payload());
            break;
        default:
            break;
    }
}

void ug_base::SendPinValue(int64_t time, UPlug* pin)
{
    const void* value = pin->GetValuePtr();
    // A pin without a value, like one of an unlisted type, still sends an event, with no bytes in
    // it.
    if (!value)
    {
        pin->SendData(time, 0, nullptr);
        return;
    }
    switch (pin->type)
    {
        case DT_ENUM:
        {
            // Enums and bools are stored narrower than they travel: both go out as a four-byte
            // word, which SetPinValueFromEvent narrows again.
            const int32_t word = *static_cast<const int16_t*>(value);
            pin->SendData(time, 4, &word);
            break;
        }
        case DT_TEXT:
        {
            // A text up to the longest a wire carries is encoded on the stack, so sending it allocates
            // nothing; only a longer one a module made itself needs the heap.
            const auto& text = *static_cast<const std::wstring*>(value);
            char16_t units[kMaxWireTextLength];
            // A count above the size of the buffer means that the text did not fit, and the buffer
            // is then not used.
            const size_t count = WStringToUtf16(text, units, std::size(units));
            if (count <= std::size(units))
            {
                pin->SendData(time, static_cast<int32_t>(count * 2), units);
            }
            else
            {
                const std::u16string longer = WStringToUtf16(text);
                pin->SendData(time, static_cast<int32_t>(longer.size() * 2), longer.data());
            }
            break;
        }
        case DT_DOUBLE:
            pin->SendData(time, 8, value);
            break;
        case DT_BOOL:
        {
            const int32_t word = *static_cast<const bool*>(value) ? 1 : 0;
            pin->SendData(time, 4, &word);
            break;
        }
        case DT_FLOAT:
        case DT_INT:
            pin->SendData(time, 4, value);
            break;
        case DT_BLOB:
        {
            const auto* blob = static_cast<const MpBlob*>(value);
            pin->SendData(time, blob->GetSize(), blob->GetData());
            break;
        }
        default:
            pin->SendData(time, 0, nullptr);
            break;
    }
}

void ug_base::ResendOutputValues()
{
    for (UPlug* pin : pins)
    {
        // Only outputs marked as pending are sent, and the mark is then cleared, so a second
        // request sends nothing until a pin is marked again.
        if (!pin->IsOutput() || (pin->flags & UPlug::kDefaultPending) == 0)
        {
            continue;
        }
        // Audio travels in the pin's buffer and not in events, so only a state change is
        // announced.
        if (pin->type == DT_AUDIO)
        {
            pin->TransmitStreamingState(clock, UPlug::kOneShot);
        }
        else
        {
            SendPinValue(clock, pin);
        }
        pin->flags &= ~UPlug::kDefaultPending;
    }
}

void ug_base::RequestGuiRefresh()
{
    IKvShellDsp* shell = master ? master->Shell() : nullptr;
    if (!shell)
    {
        return;
    }
    my_output_stream& stream = shell->DspToGuiStream();
    stream.WriteInt32(handle);
    stream.WriteInt32(QueueMessageId::refr);
    // The payload length: this message is a header alone.
    stream.WriteInt32(0);
}

void ug_base::ShowMessage(const std::wstring& text, int32_t style)
{
    if (master != nullptr && master->Shell() != nullptr)
    {
        SendMessageText(MessageText(text), style);
    }
}

std::u16string ug_base::MessageText(const std::wstring& text) const
{
    std::wstring typeName;
    if (const Module_Info* info = ModuleInfo())
    {
        typeName = info->GetName();
        // Types whose name comes from a string resource we do not carry go by their unique id, so the
        // user still sees which module speaks.
        if (typeName.empty())
            typeName = info->GetUniqueId();
    }
    return WStringToUtf16(typeName + L" : " + text);
}

void ug_base::SendMessageText(const std::u16string& units, int32_t style)
{
    IKvShellDsp* shell = master ? master->Shell() : nullptr;
    if (!shell)
    {
        return;
    }
    const auto count = static_cast<int32_t>(units.size());
    my_output_stream& stream = shell->DspToGuiStream();
    stream.WriteInt32(-4);
    stream.WriteInt32(QueueMessageId::mbox);
    // Length of what follows: 4 bytes for the count, 2 for each unit and 4 for the style, so 28
    // for a text of 10 units.
    stream.WriteInt32(2 * count + 8);
    stream.WriteInt32(count);
    stream.Write(units.data(), 2 * count);
    stream.WriteInt32(style);
}

void ug_base::NotifyClones(my_input_stream& stream)
{
    // Read once before the loop, since the stream yields these words only once while every clone
    // needs them. The time is the end of the sub-block, so the notice is not in the past for a
    // clone that has already run in it.
    const int32_t code = stream.ReadInt32();
    const int32_t value = stream.ReadInt32();
    const int64_t time = master->SubBlockEnd();
    for (it_ug_clones it(this); !it.IsDone(); it.Next())
    {
        it.Current()->InsertEvent(new DspEvent(time, UET_UI_NOTIFY, code, value));
    }
}

// --------------------------------------------------------------------------------------------- set-up

void ug_base::SetModuleInfo(Module_Info* info)
{
    // Compared first, so setting what is already there, null on a new module included, makes no
    // chain. The record is shared, so a change holds for all the clones.
    if (info != chain->moduleInfo)
    {
        OwnChain().moduleInfo = info;
    }
}

void ug_base::SetDocumentModule(CUG* module)
{
    if (module != chain->documentModule)
    {
        OwnChain().documentModule = module;
    }
}

ug_base::CloneChain& ug_base::OwnChain()
{
    // Whoever writes to the chain has to come through here: written directly, the value would land
    // in the record that all modules without a chain read.
    if (chain == &Unchained())
    {
        chain = new CloneChain;
        chain->members = 1;
    }
    return *chain;
}

void ug_base::JoinChain(ug_base& head)
{
    CloneChain& shared = head.OwnChain();
    if (chain == &shared)
    {
        return;
    }
    if (chain != &Unchained())
    {
        // The list built so far describes this module's own members, so it is kept as ownPinList
        // and does not go with the old chain.
        ownPinList = std::exchange(chain->pinList, nullptr);
        if (--chain->members == 0)
        {
            delete chain;
        }
    }
    chain = &shared;
    ++chain->members;
}

const std::vector<InterfaceObject*>& ug_base::OwnPinList()
{
    // A list of the module's own comes first, then the head's shared list, then one made on first
    // use. In the shared case the descriptions point at the head's members, and PinListDistance
    // tells how far to move them.
    if (ownPinList != nullptr)
    {
        return *ownPinList;
    }
    if (SharesHeadPinList())
    {
        return *chain->pinList;
    }
    CloneChain& own = OwnChain();
    if (own.pinList == nullptr)
    {
        own.pinList = new std::vector<InterfaceObject*>;
        ListInterface(*own.pinList);
    }
    return *own.pinList;
}

bool ug_base::SharesHeadPinList() const
{
    return ownPinList == nullptr && cloneHead != this && chain->clonePins == CloneChain::ClonePins::kShared;
}

uintptr_t ug_base::PinListDistance() const
{
    // Unsigned on purpose of the arithmetic: a clone at 0x1000 with its head at 0x3000 gives a
    // wrapped distance, and adding it to a member at 0x3010 still yields 0x1010. Zero means the
    // addresses hold as they are.
    return SharesHeadPinList() ? reinterpret_cast<uintptr_t>(this) - reinterpret_cast<uintptr_t>(cloneHead)
                               : 0;
}

namespace
{
void* Moved(void* member, uintptr_t distance)
{
    // Null stays null, so a pin without a bound member does not get a made-up address.
    return member ? reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(member) + distance) : nullptr;
}

// True when every description of `mine` is the one of `theirs` with its members moved by `distance`.
bool SameListMoved(const std::vector<InterfaceObject*>& theirs, const std::vector<InterfaceObject*>& mine,
                   uintptr_t distance)
{
    if (theirs.size() != mine.size())
    {
        return false;
    }
    for (size_t i = 0; i < mine.size(); ++i)
    {
        const InterfaceObject& a = *theirs[i];
        const InterfaceObject& b = *mine[i];
        // The addresses are what decides: a list that binds something outside the module, such as
        // a separately allocated object, does not move along with the module and fails here.
        if (a.GetFlags() != b.GetFlags() || a.GetDirection() != b.GetDirection() ||
            a.GetDatatype() != b.GetDatatype() || a.GetPinId() != b.GetPinId() ||
            Moved(a.GetValueMember(), distance) != b.GetValueMember() ||
            Moved(a.GetSamplePointerMember(), distance) != b.GetSamplePointerMember())
        {
            return false;
        }
    }
    return true;
}
} // namespace

UPlug* ug_base::NewPlug(const InterfaceObject& description, void* place)
{
    UPlug* pin = place ? new (place) UPlug(this, description) : new UPlug(this, description);
    if (place)
    {
        pin->flags |= UPlug::kInModuleBlock;
    }
    // Built from the head's description, the plug points at the head's members; both pointers are
    // moved to the clone's own, or the clone would read and write the head's values.
    if (const uintptr_t distance = PinListDistance(); distance != 0)
    {
        pin->SetValuePtr(Moved(description.GetValueMember(), distance));
        pin->SetBufferVariable(static_cast<float**>(Moved(description.GetSamplePointerMember(), distance)));
    }
    return pin;
}

void ug_base::AddPinsFromList()
{
    const auto& list = OwnPinList();
    auto listed = [&list](size_t i)
    {
        const int32_t f = list[i]->GetFlags();
        const bool dspPin = (f & kPinFlagGuiPin) == 0 || (f & kPinFlagReversedDirection) != 0;
        return dspPin && (f & (kPinFlagAutoDuplicate | kPinFlagValueFieldPin)) == 0;
    };
    UPlug* slot = nullptr;
    // Counted first, because the plugs share one allocation whose size must be known before the
    // first is built. With a block already there, or nothing listed, slot stays null and NewPlug
    // allocates singly.
    if (plugBlock == nullptr)
    {
        size_t count = 0;
        for (size_t i = 0; i < list.size(); ++i)
        {
            count += listed(i) ? 1 : 0;
        }
        if (count > 0)
        {
            plugBlock = ::operator new(count * sizeof(UPlug));
            slot = static_cast<UPlug*>(plugBlock);
        }
    }
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (listed(i))
        {
            UPlug* pin = NewPlug(*list[i], slot);
            slot = slot ? slot + 1 : nullptr;
            pin->pinId = static_cast<int32_t>(i); // the pin's position in its module's list
            AddPlug(pin);
        }
    }
}

void ug_base::AddClonePins(ug_base& prototype)
{
    // The head's members moved by this distance are the clone's own members, as long as the type's list
    // binds members of the module itself; the first clone checks that against its own list.
    using ClonePins = CloneChain::ClonePins;
    const uintptr_t distance = reinterpret_cast<uintptr_t>(this) - reinterpret_cast<uintptr_t>(&prototype);
    if (ownPinList != nullptr)
    {
        AddPinsFromList();
        return;
    }
    // Sharing needs a direct clone of a head that uses the chain's list. Any other clone, or a
    // type already found not to fit, makes a list of its own and keeps it.
    if (cloneHead != &prototype || prototype.cloneHead != &prototype || prototype.ownPinList != nullptr ||
        chain->clonePins == ClonePins::kOwnList)
    {
        ownPinList = new std::vector<InterfaceObject*>;
        ListInterface(*ownPinList);
        AddPinsFromList();
        return;
    }
    if (chain->clonePins == ClonePins::kUnknown)
    {
        // The first clone makes its own list and keeps the plugs made from it.
        const std::vector<InterfaceObject*>& theirs = prototype.OwnPinList();
        ownPinList = new std::vector<InterfaceObject*>;
        ListInterface(*ownPinList);
        AddPinsFromList();
        // The plugs were made from the clone's own list, so they are right whichever way the
        // comparison goes; its result decides for the clones that follow.
        const bool same = SameListMoved(theirs, *ownPinList, distance);
        chain->clonePins = same ? ClonePins::kShared : ClonePins::kOwnList;
        if (same)
        {
            // Freed once it is known to match, so nothing in the plugs may depend on these
            // descriptions any longer.
            DestroyPinList(std::exchange(ownPinList, nullptr));
        }
        return;
    }
    // The list is known to be shared: OwnPinList now returns the head's, and NewPlug moves the
    // members.
    AddPinsFromList();
}

void ug_base::SetupFromModuleInfo(Module_Info* info)
{
    SetModuleInfo(info);
    if (parentContainer)
    {
        master = parentContainer->master;
        patchHost = parentContainer;
    }
    if (master)
    {
        master->AssignNewHandle(this);
    }

    // Here the position in the module's own list becomes the pin id. The other branch takes ids
    // from the type's description, and GetPinStorage lets the module say where a value lives.
    if (info == nullptr || (info->GetFlags() & kModuleFlagListsOwnPins))
    {
        const auto& list = OwnPinList();
        for (size_t i = 0; i < list.size(); ++i)
        {
            // Leaves out only the auto-duplicated entries, whereas AddPinsFromList also passes
            // over GUI and value-field pins.
            if ((list[i]->GetFlags() & kPinFlagAutoDuplicate) == 0)
            {
                UPlug* pin = NewPlug(*list[i]);
                pin->pinId = static_cast<int32_t>(i);
                AddPlug(pin);
            }
        }
    }
    else
    {
        for (const auto& [pinId, description] : info->DspPins())
        {
            if (description->GetFlags() & kPinFlagAutoDuplicate)
            {
                continue;
            }
            auto* pin = new UPlug(this, *description);
            pin->pinId = pinId;
            AddPlug(pin);
            // Called after AddPlug, which sets the index passed here.
            GetPinStorage(pin->index, pin);
        }
    }

    // Host-control pins are served by the container's parameter setter; parameter pins get an
    // audio-side parameter made from the type's parameter description.
    IDspPatchManager* manager = parentContainer ? PatchHost() : nullptr;
    for (UPlug* pin : pins)
    {
        const InterfaceObject* description = nullptr;
        if (info && (info->GetFlags() & kModuleFlagListsOwnPins) == 0)
        {
            description = info->FindDspPin(pin->pinId);
        }
        else if (pin->pinId >= 0 && pin->pinId < static_cast<int32_t>(OwnPinList().size()))
        {
            description = OwnPinList()[pin->pinId];
        }
        if (!description)
        {
            continue;
        }
        // The container's setter is made on first need only.
        const auto setter = [this] {
            return parentContainer ? dynamic_cast<IParameterSetter*>(parentContainer->GetParamSetter())
                                   : nullptr;
        };
        if (description->GetHostControlId() >= 0 && parentContainer)
        {
            if (pin->IsInput() && setter() != nullptr)
            {
                setter()->AddHostControlOutput(description->GetHostControlId(), pin);
            }
            else if (!pin->IsInput())
            {
                parentContainer->ConnectHostControl(description->GetHostControlId(), pin);
            }
        }
        else if (description->IsParameterPinFlagged() && manager && info)
        {
            // A negative parameter id is taken as parameter 0.
            ParameterDescription* parameter = info->FindParameter(std::max(description->GetParameterId(), 0));
            dsp_patch_parameter_base* twin =
                manager->CreateParameterFromDescription(parameter, const_cast<InterfaceObject*>(description));
            // Without a twin the pin is left unconnected.
            if (twin && pin->IsInput() && setter() != nullptr)
            {
                setter()->AddParameterOutput(twin->handle, pin);
            }
            else if (twin && !pin->IsInput())
            {
                manager->ConnectParameterPin(twin->handle, pin);
            }
        }
    }
    UpdateAudioBuffers();
}

std::optional<std::wstring> ug_base::DescribedDefault(const UPlug& pin)
{
    const InterfaceObject* description = nullptr;
    const Module_Info* moduleInfo = ModuleInfo();
    if (moduleInfo && (moduleInfo->GetFlags() & kModuleFlagListsOwnPins) == 0)
    {
        description = moduleInfo->FindDspPin(pin.pinId);
    }
    // Falls back on the module's own list when the type does not know the pin. No description at
    // all gives nullopt, which is not the same as an empty default.
    if (!description && pin.pinId >= 0 && pin.pinId < static_cast<int32_t>(OwnPinList().size()))
    {
        description = OwnPinList()[pin.pinId];
    }
    if (!description)
    {
        return std::nullopt;
    }
    return description->GetDefault();
}

void ug_base::ApplyPinDefaults(const PinDefaultSource& source)
{
    // Indexed: a default setter made here may be this module's own container, never this module.
    for (size_t i = 0; i < pins.size(); ++i)
    {
        UPlug* pin = pins[i];
        if (!pin->IsInput() || pin->type == DT_MIDI || !pin->connections.empty())
        {
            continue;
        }
        // A given source replaces the described default altogether: if it returns nothing, no
        // default is set at this step.
        const std::optional<std::wstring> text = source ? source(*pin) : DescribedDefault(*pin);
        if (text)
        {
            pin->SetDefaultFromText(*text);
        }
        if (pin->type == DT_AUDIO && pin->connections.empty() && !pin->GetPartner())
        {
            // Through the default setter even where no default or no parameter setter was meant.
            const uint32_t kept = pin->flags & (UPlug::kNoDefault | UPlug::kDefaultFromParamSetter);
            // The flags are lifted for one call and put back. kept holds only those that were set,
            // so none is added. An audio input still without a feed gets the text found above,
            // else its described default, else "0".
            pin->flags &= ~kept;
            pin->SetDefaultFromText(text ? *text : DescribedDefault(*pin).value_or(L"0"));
            pin->flags |= kept;
        }
    }
}

void ug_base::AddMissingTypePins()
{
    Module_Info* moduleInfo = ModuleInfo();
    auto present = [this](int32_t pinId)
    { return std::any_of(pins.begin(), pins.end(), [pinId](UPlug* pin) { return pin->pinId == pinId; }); };
    // Existing pins are recognised by their id, so calling this again adds nothing.
    if (moduleInfo == nullptr || (moduleInfo->GetFlags() & kModuleFlagListsOwnPins))
    {
        const auto& list = OwnPinList();
        for (size_t i = 0; i < list.size(); ++i)
        {
            const int32_t f = list[i]->GetFlags();
            const bool dspPin = (f & kPinFlagGuiPin) == 0 || (f & kPinFlagReversedDirection) != 0;
            if (dspPin && (f & (kPinFlagAutoDuplicate | kPinFlagValueFieldPin)) == 0 &&
                !present(static_cast<int32_t>(i)))
            {
                UPlug* pin = NewPlug(*list[i]);
                pin->pinId = static_cast<int32_t>(i);
                AddPlug(pin);
            }
        }
        return;
    }
    for (const auto& [pinId, description] : moduleInfo->DspPins())
    {
        if ((description->GetFlags() & kPinFlagAutoDuplicate) || present(pinId))
        {
            continue;
        }
        auto* pin = new UPlug(this, *description);
        pin->pinId = pinId;
        AddPlug(pin);
        GetPinStorage(pin->index, pin);
    }
}

void ug_base::LinkClone(ug_base* clone)
{
    ug_base* last = this;
    while (last->nextClone)
    {
        last = last->nextClone;
    }
    // Added at the end, so a walk along the chain meets the clones in the order in which they were
    // made.
    last->nextClone = clone;
    clone->nextClone = nullptr;
    // The head and the chain have to be set before CopyPinsFrom, because AddClonePins decides by
    // them whether the head's pin list can be shared.
    clone->cloneHead = this;
    clone->JoinChain(*this);
    if (laneBank != nullptr)
    {
        // Room for every member of the chain so far, so running them never allocates; a member's
        // place there is 16 bits, and one past the room runs alone.
        chain->runningClones.reserve(
            std::min<size_t>(static_cast<size_t>(chain->members), kMaxRunningClones));
    }
    clone->handle = handle;
    // RunLaneBank puts only clones with the same sort order into a bank.
    clone->sortOrder = sortOrder;
    clone->parentContainer = parentContainer;
    clone->patchHost = patchHost;
    clone->master = master;
    clone->CopyPinsFrom(this);
    // Set last, so it replaces whatever copying the pins did to the flags. A clone starts neither
    // suspended nor open, even if its prototype is, and has to be opened itself.
    clone->flags = flags & ~(kFlagSuspended | kFlagOpen);
}

void ug_base::CopyPinsFrom(ug_base* prototype)
{
    pins.reserve(prototype->pins.size()); // every voice has a clone: no room to spare
    AddClonePins(*prototype);
    // AddClonePins has made the pins the type lists; the rest, such as inputs added by
    // ug_adder2::AddInput, are copied one by one. With 5 pins on the prototype and 2 listed, i
    // runs from 2 to 4.
    for (size_t i = pins.size(); i < prototype->pins.size(); ++i)
    {
        AddPlug(new UPlug(this, *prototype->pins[i]));
    }
    UpdateAudioBuffers();
}

void ug_base::MarkPolyphonicIfBoth()
{
    // Reached from one side only, a module stays as it is.
    if ((flags & kFlagMarkedDown) && (flags & kFlagMarkedUp))
    {
        flags |= kFlagPolyphonic;
    }
}

ug_base* CreateDspModule(Module_Info* type)
{
    // The cast is unchecked, so a type's CreateDspObject has to return an object derived from
    // ug_base, or null.
    return type != nullptr ? static_cast<ug_base*>(type->CreateDspObject()) : nullptr;
}
