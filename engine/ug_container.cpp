/*
 * Builds and runs the inside of a container: its modules sit in voices, and helper modules are
 * created when asked for. FinishGraph drives the build. It sets up nested containers and voices,
 * wires outside modules past the boundary pins to inside ones, numbers the modules with SortAll
 * and then makes the voice clones. The sorting helpers share each module's sortOrder as working
 * state, with negative values as temporary marks. Requests for a module registry, patch manager or
 * host control climb the parentContainer chain until some level can answer them.
 */
#include "engine/ug_container.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "engine/ConnectPins.h"
#include "engine/DspEvent.h"
#include "engine/FeedbackPath.h"
#include "engine/IDspPatchManager.h"
#include "engine/IKvAudioMaster.h"
#include "engine/KvException.h"
#include "engine/UPlug.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"

#include <algorithm>
#include <deque>

// Rows follow the order of ug_container::Pin, since the enum values serve as indexes. The declared
// size is kPinCount, so an extra row fails to compile, while a missing one would leave a zeroed
// entry at the end.
const LibraryPin ug_container::kPins[] = {
    {L"Spare", kPinInput, DT_AUDIO, L"0", L"",
     kPinFlagAutoRename | kPinFlagAutoDuplicate | kPinFlagValueFieldPin | kPinFlagIoPlug,
     L"Connection to a module inside"},
    {L"Polyphony", kPinInput, DT_ENUM, L"6", L"range 1,128", kPinFlagIsMinimised | kPinFlagPrivate, L""},
    {L"MIDI Automation", kPinInput, DT_BOOL, L"", L"", kPinFlagIsMinimised | kPinFlagPrivate, L""},
    {L"Show Controls", kPinInput, DT_ENUM, L"0", L"Off,On Panel,On Module",
     kPinFlagIsMinimised | kPinFlagPrivate, L""},
};

namespace
{
// Host controls the voice list serves per voice.
constexpr int32_t kHostControlVoiceGate = 6;
constexpr int32_t kHostControlVoiceVirtualId = 11;
constexpr int32_t kHostControlVoiceActive = 12;

// Automator pins: 2 its MIDI output (served by the output module's pin 2), 3 the parameter setter feed.
constexpr size_t kAutomatorMidiOut = 2;
constexpr size_t kAutomatorSetterFeed = 3;
constexpr size_t kAutomatorOutputMidi = 2;

// Both marks are negative so that sortOrder >= 0 alone means the module is placed. kVisiting
// covers modules on the current walk and modules waiting in the pending queue.
constexpr int32_t kUnsorted = -1;
constexpr int32_t kVisiting = -2;
// Starting value for a minimum. With no sorted source it stays here and the feedback comparison
// cannot fire, which holds as long as real orders stay below it.
constexpr int32_t kNoSmallest = 99999;
constexpr int32_t kSortAheadBonus = 200;

[[noreturn]] void RaiseFeedback(ug_base* module)
{
    // The path is built before the throw because it is worked out from the live modules; its text
    // and handles then move into the exception.
    FeedbackPath path = BuildFeedbackPath(module);
    throw KvException(KvException::kFeedbackPath, 0, 0, std::move(path.text), std::move(path.handles));
}

int32_t WithBonus(const ug_base* module, int32_t order)
{
    // A larger order means further upstream. A flagged module that would get 4 gets 204, and its
    // own sources, placed at least 4 above it, move up too.
    return order + ((module->flags & ug_base::kFlagSortAhead) != 0 ? kSortAheadBonus : 0);
}

// Calls f once per wire, so a module reached by two wires is seen twice. When f returns false the
// whole walk ends, not just the current pin.
template<class F>
void ForEachOutputWire(ug_base* module, F&& f)
{
    for (UPlug* pin : module->pins)
    {
        if (!pin->IsOutput())
            continue;
        for (UPlugConnection* wire : pin->connections)
        {
            if (!f(wire->to->owner))
                return;
        }
    }
}

template<class F>
void ForEachInputWire(ug_base* module, F&& f)
{
    for (UPlug* pin : module->pins)
    {
        if (!pin->IsInput())
            continue;
        for (UPlugConnection* wire : pin->connections)
            f(wire->from->owner);
    }
}

// Walks downstream along unsorted modules to one whose outputs reach no unsorted module.
ug_base* FindSink(ug_base* module)
{
    std::vector<ug_base*> remembered;
    // Marking each module before moving on keeps the walk finite: on a loop it stops at the module
    // whose next step would reach a marked one. The marks are taken back afterwards, as nothing
    // has been placed yet.
    for (;;)
    {
        ug_base* next = nullptr;
        ForEachOutputWire(module,
                          [&](ug_base* destination)
                          {
                              if (destination->sortOrder != kUnsorted)
                                  return true;
                              next = destination;
                              return false;
                          });
        if (next == nullptr)
            break;
        module->sortOrder = kVisiting;
        remembered.push_back(module);
        module = next;
    }
    for (ug_base* m : remembered)
        m->sortOrder = kUnsorted;
    return module;
}

// One more than the highest order downstream: 0 with no destinations, 13 when they hold 4 and 12.
// For a sink outside a loop the destinations are already placed, so the recursion goes one level
// deep. Inside a loop it stops at a kVisiting module, whose -2 never beats the starting -1. The
// caller resets the marks through remembered.
int32_t ComputeOrder(ug_base* module, std::vector<ug_base*>& remembered)
{
    if (module->sortOrder != kUnsorted)
        return module->sortOrder;
    module->sortOrder = kVisiting;
    remembered.push_back(module);
    int32_t largest = -1;
    ForEachOutputWire(module,
                      [&](ug_base* destination)
                      {
                          largest = std::max(largest, ComputeOrder(destination, remembered));
                          return true;
                      });
    return largest + 1;
}

// Queues the sink's unsorted sources and checks the sorted ones. A source must not have a lower
// order than the module it feeds, so a lower one proves a loop.
void CheckInputs(ug_base* module, std::deque<ug_base*>& pending)
{
    int32_t smallest = kNoSmallest;
    ForEachInputWire(module,
                     [&](ug_base* source)
                     {
                         // A module wired to itself has to be caught by identity, because
                         // comparing its order with itself would never find it smaller.
                         if (source == module)
                             RaiseFeedback(source);
                         if (source->sortOrder == kUnsorted)
                         {
                             // Marked at the moment it is queued, so a source with several wires
                             // or several destinations enters the queue once.
                             source->sortOrder = kVisiting;
                             pending.push_back(source);
                         }
                         else if (source->sortOrder != kVisiting)
                         {
                             smallest = std::min(smallest, source->sortOrder);
                             if (smallest < module->sortOrder)
                                 RaiseFeedback(source);
                         }
                     });
}

// False when the module feeds a module still unsorted; it is then found again from the work list.
bool PlaceUpstream(ug_base* module, std::deque<ug_base*>& pending)
{
    // Placed orders are final. SortAll relies on this when it moves its front index forward only.
    if (module->sortOrder >= 0)
        return true;
    int32_t largest = -1;
    bool blocked = false;
    ForEachOutputWire(module,
                      [&](ug_base* destination)
                      {
                          // Catches both marks, since a destination waiting in the queue has no
                          // order yet either. Say S feeds X and Z, X feeds Z, and Z is 0. If S
                          // comes up before X, it is blocked and reset; X then becomes 4 and
                          // queues S again, which gets 4 + 4 = 8.
                          if (destination->sortOrder < 0)
                          {
                              blocked = true;
                              return false;
                          }
                          largest = std::max(largest, destination->sortOrder);
                          return true;
                      });
    if (blocked)
    {
        module->sortOrder = kUnsorted;
        return false;
    }
    int32_t smallest = kNoSmallest;
    ForEachInputWire(module,
                     [&](ug_base* source)
                     {
                         if (source->sortOrder == kUnsorted)
                         {
                             source->sortOrder = kVisiting;
                             pending.push_back(source);
                         }
                         else if (source->sortOrder != kVisiting)
                         {
                             smallest = std::min(smallest, source->sortOrder);
                         }
                     });
    // Set before the comparison because the loop test needs this module's final order, bonus
    // included. With A and B feeding each other and B placed first at 1, A gets 1 + 4 = 5; B is
    // also a source of A, and 1 < 5 raises the feedback error.
    module->sortOrder = WithBonus(module, largest + 4);
    if (smallest < module->sortOrder)
        RaiseFeedback(module);
    return true;
}
} // namespace

ug_container::ug_container()
{
    SetProcess(&ug_base::SleepProcess);
}

ug_container::~ug_container()
{
    delete patchManager;
    patchManager = nullptr;
    // The pins go with ug_base, then the voices with their modules.
}

IDspObject* ug_container::CreateObject(Module_Info* /*info*/)
{
    return new ug_container;
}

ug_base* ug_container::CreateInstance()
{
    return new ug_container;
}

ug_container* ug_container::ParentContainer() const
{
    // Null at the top of the tree, and also when the parent is not a ug_container.
    return dynamic_cast<ug_container*>(parentContainer);
}

ModuleRegistry& ug_container::Registry() const
{
    // Starts with this container, so the nearest registry on the way up wins.
    for (const ug_container* c = this; c != nullptr; c = c->ParentContainer())
    {
        if (c->moduleRegistry != nullptr)
            return *c->moduleRegistry;
    }
    return ModuleRegistry::Instance();
}

// ------------------------------------------------------------------------------------------- modules

void ug_container::AddModule(ug_base* module)
{
    VoiceList::AddModule(module);
}

void ug_container::AddModuleToVoice(Voice* voice, ug_base* module)
{
    VoiceList::AddModuleToVoice(voice, module);
}

ug_base* ug_container::CreateAdder(int32_t datatype)
{
    // Callers must be ready for null, both for other datatypes and when no adder module can be
    // made.
    if (datatype != DT_AUDIO)
        return nullptr;
    Module_Info* info = Registry().Find(kAdderType);
    ug_base* adder = CreateDspModule(info);
    if (adder == nullptr)
        return nullptr;
    adder->AddPinsFromList();
    adder->master = master;
    adder->patchHost = this;
    AddModule(adder);
    // Comes last, when the adder has its pins and master and belongs to a voice.
    adder->UpdateAudioBuffers();
    return adder;
}

ug_base* ug_container::CreateHiddenModule(const std::wstring& typeId)
{
    Module_Info* info = Registry().Find(typeId);
    ug_base* module = CreateDspModule(info);
    if (module == nullptr)
        return nullptr;
    // The parent link and the place in the voice are set before SetupFromModuleInfo runs, so the
    // set-up already finds the module inside its container.
    module->parentContainer = this;
    AddModule(module);
    module->SetupFromModuleInfo(info);
    return module;
}

ug_base* ug_container::GetParamSetter()
{
    // Created on first use and then shared. If creation fails the field stays null and the next
    // call tries again; the default setter and the watcher work the same way.
    if (paramSetter == nullptr)
        paramSetter = CreateHiddenModule(kParamSetterType);
    return paramSetter;
}

ug_base* ug_container::GetDefaultSetter()
{
    if (defaultSetter == nullptr)
        defaultSetter = CreateHiddenModule(kDefaultSetterType);
    return defaultSetter;
}

ug_base* ug_container::GetParamWatcher()
{
    if (paramWatcher == nullptr)
        paramWatcher = CreateHiddenModule(kParamWatcherType);
    return paramWatcher;
}

void ug_container::CreatePatchAutomator()
{
    // An automator already present in the first voice is reused, and a hidden one is made only
    // when there is none. The output module and the wire to the setter are added on every call, so
    // call this once per container.
    ug_base* automator = voices[0]->FindPatchAutomator();
    if (automator == nullptr)
        automator = CreateHiddenModule(kPatchAutomatorType);
    if (automator == nullptr)
        return;
    automator->patchHost = this;
    ug_base* output = CreateHiddenModule(kAutomatorOutputType);
    if (output != nullptr)
    {
        output->patchHost = this;
        if (auto* link = dynamic_cast<IAutomatorOutput*>(output))
            link->SetAutomator(automator);
        // The size checks keep the indexes valid if a registered module has fewer pins than
        // expected; the redirect is then left out.
        if (automator->pins.size() > kAutomatorMidiOut && output->pins.size() > kAutomatorOutputMidi)
            automator->pins[kAutomatorMidiOut]->SetRedirect(output->pins[kAutomatorOutputMidi]);
    }
    patchAutomator = automator;
    automatorOutput = output;
    ug_base* setter = GetParamSetter();
    if (setter != nullptr && !setter->pins.empty() && automator->pins.size() > kAutomatorSetterFeed)
        ConnectPins(automator->pins[kAutomatorSetterFeed], setter->pins[0]);
}

// ----------------------------------------------------------------------------- patch manager, controls

void ug_container::SetPatchManager(IDspPatchManager* manager)
{
    // Setting the manager that is already installed must not delete it. Passing null deletes the
    // current one, after which PatchHost answers from the parent.
    if (manager != patchManager)
        delete patchManager;
    patchManager = manager;
}

IDspPatchManager* ug_container::PatchHost()
{
    if (patchManager != nullptr)
        return patchManager;
    return parentContainer != nullptr ? parentContainer->PatchHost() : nullptr;
}

bool ug_container::ConnectHostControl(int32_t hostControlId, UPlug* pin)
{
    // Worked out afresh in each container the request climbs through, so the gate may count as per
    // voice at one level and not at another, depending on that container's note source.
    const bool perVoice = hostControlId == kHostControlVoiceVirtualId ||
                          hostControlId == kHostControlVoiceActive ||
                          (hostControlId == kHostControlVoiceGate && NoteSourceStartsVoices());
    if (perVoice)
    {
        // The climb for a per-voice control ends at the first voice owner, or at the outermost
        // container if no owner is met.
        if (voiceOwner || parentContainer == nullptr)
        {
            AddVoiceControlPin(hostControlId, pin);
            return true;
        }
        if (parentContainer->ConnectHostControl(hostControlId, pin))
            return true;
    }
    // Reached by ordinary controls and by per-voice ones the parent turned down. The nearest patch
    // manager is asked first, and the parent only if that one declines.
    if (patchManager != nullptr && patchManager->ConnectHostControlPin(hostControlId, pin))
        return true;
    return parentContainer != nullptr && parentContainer->ConnectHostControl(hostControlId, pin);
}

// Time passes through unchanged when the target is this container, one of its ancestors or null.
// Otherwise the master of the target's outermost container converts it; without a master it is
// also returned as is.
int64_t ug_container::ClockForContainer(ug_base* container, int64_t time)
{
    for (ug_base* c = this; c != nullptr; c = c->parentContainer)
    {
        if (c == container)
            return time;
    }
    if (container == nullptr)
        return time;
    ug_base* top = container;
    while (top->parentContainer != nullptr)
        top = top->parentContainer;
    return top->master != nullptr ? top->master->MakeClock64(container, time) : time;
}

// ------------------------------------------------------------------------------------------------ graph

void ug_container::SetUpContainer()
{
    // Nested containers go first, so their own boundaries are dissolved before this one rewires
    // its pins.
    for (Voice* voice : voices)
        voice->SetUpNestedContainers();
    SetUpVoices();
    // Dissolve the boundary: outside modules then reach the inside ones directly and back.
    auto connect = [](UPlug* from, UPlug* to) { ConnectPins(from, to); };
    // Testing before decrementing lets the unsigned index count down to 0 and makes an empty pin
    // list a plain no-op.
    for (size_t i = pins.size(); i-- > 0;)
    {
        UPlug* pin = pins[i];
        UPlug* partner = pin->GetPartner();
        if (partner == nullptr || partner->connections.empty())
            continue;
        // For an output the bypass starts at the container's own pin, for an input at its partner
        // inside.
        if (pin->IsOutput())
            pin->BypassProxy(connect);
        else
            partner->BypassProxy(connect);
    }
}

// The order matters: sorting has to see the direct wires left by SetUpContainer, and a feedback
// loop throws before any voice clones are made.
void ug_container::FinishGraph()
{
    SetUpContainer();
    SortAll();
    CreateVoiceClones();
}

// Each round finds a sink, numbers it, then works upstream through the queue. For A into B into C,
// C gets 0, B gets 4 and A gets 8. Every round places at least its sink, so the loop ends, and
// parts with no wires between them are picked up by later rounds.
void ug_container::SortAll()
{
    std::vector<ug_base*> work;
    CollectModules(work);
    std::deque<ug_base*> pending;
    size_t front = 0;
    for (;;)
    {
        while (front < work.size() && work[front]->sortOrder >= 0)
            ++front;
        if (front == work.size())
            break;
        ug_base* sink = FindSink(work[front]);
        std::vector<ug_base*> remembered;
        const int32_t order = ComputeOrder(sink, remembered);
        // The trial run may have marked a whole loop. Clearing the marks lets CheckInputs queue
        // those modules as unsorted, which is how the loop is then detected.
        for (ug_base* m : remembered)
            m->sortOrder = kUnsorted;
        sink->sortOrder = WithBonus(sink, order);
        CheckInputs(sink, pending);
        while (!pending.empty())
        {
            ug_base* u = pending.front();
            pending.pop_front();
            PlaceUpstream(u, pending);
        }
    }
}

// --------------------------------------------------------------------------------- virtual operations

void ug_container::HandleEvent(DspEvent* event)
{
    if (event->type == UET_PROG_CHANGE)
    {
        NotifyProgramChange(this, event->param1);
        return;
    }
    ug_base::HandleEvent(event);
}

void ug_container::OnVoiceEvent(DspEvent* event)
{
    // param3 is the voice index; an event whose index is outside the list is dropped.
    if (event->param3 < 0 || event->param3 >= VoiceCount())
        return;
    Voice* voice = voices[event->param3];
    if (voice->IsHeld())
        return;
    if (event->type == UET_SUSPEND)
    {
        voice->Suspend(event->time);
    }
    else if (event->type == UET_DEACTIVATE_VOICE)
    {
        voice->Deactivate(event->time, 0.0f, -1.0f, -1);
        // Set after Deactivate so that kStolen is the state that remains.
        voice->state = Voice::kStolen;
    }
}

ug_base* ug_container::CloneInto(ug_base* container, CloneMap& cloneMap)
{
    // The cast relies on the base building the copy through CreateInstance, which makes a
    // ug_container here. The patch manager is not handed over, since its owner deletes it;
    // PatchHost in the clone therefore looks to the parent.
    auto* clone = static_cast<ug_container*>(ug_base::CloneInto(container, cloneMap));
    clone->moduleRegistry = moduleRegistry;
    clone->voiceOwner = voiceOwner;
    clone->polyphony = polyphony;
    clone->reserveVoices = reserveVoices;
    // The voice structure: every module of every voice is cloned into the new container.
    for (size_t v = 0; v < voices.size(); ++v)
    {
        // A new container already has its first voice, so only the later ones are created.
        Voice* target = v == 0 ? clone->voices[0] : clone->NewVoiceForClone();
        target->state = voices[v]->state;
        target->key = voices[v]->key;
        for (ug_base* module : voices[v]->modules)
        {
            ug_base* inner = module->CloneInto(clone, cloneMap);
            target->AddClone(inner);
            if (module == voices[v]->voiceMonitor)
                target->voiceMonitor = inner;
        }
        // Looked up after the voice's modules are cloned, so the map can hold its note source. A
        // voice without one, or with one outside the map, gets null.
        const auto source = cloneMap.find(voices[v]->noteSource);
        target->noteSource = source != cloneMap.end() ? source->second : nullptr;
    }
    // A second pass, because a pin's partner may belong to a module of any voice and all of them
    // must be in the map first. The link is set on both sides.
    for (size_t i = 0; i < pins.size() && i < clone->pins.size(); ++i)
    {
        UPlug* partner = pins[i]->GetPartner();
        if (partner == nullptr)
            continue;
        auto it = cloneMap.find(partner->owner);
        if (it == cloneMap.end() || static_cast<size_t>(partner->index) >= it->second->pins.size())
            continue;
        UPlug* clonePartner = it->second->pins[partner->index];
        clone->pins[i]->SetPartner(clonePartner);
        clonePartner->SetPartner(clone->pins[i]);
    }
    return clone;
}

// Called on the clone with the original as prototype. It walks the original's voices because the
// map is keyed by original modules; unmapped and non-polyphonic modules are skipped.
void ug_container::RewireVoicesInClone(ug_base* prototype, VoiceCloneMap& cloneMap)
{
    auto* original = dynamic_cast<ug_container*>(prototype);
    if (original == nullptr)
        return;
    for (Voice* voice : original->voices)
    {
        for (ug_base* module : voice->modules)
        {
            auto it = cloneMap.find(module);
            if (it != cloneMap.end() && (module->flags & kFlagPolyphonic) != 0)
                RewireClone(it->second, module, cloneMap);
        }
    }
}

void ug_container::OpenModule()
{
    master->ActivateModule(this);
    if (patchAutomator != nullptr)
    {
        IDspPatchManager* host = PatchHost();
        // The channel is -1 when neither this container nor an ancestor has a patch manager.
        const int32_t channel = host != nullptr ? host->MidiChannel() : -1;
        if (auto* user = dynamic_cast<IMidiChannelUser*>(patchAutomator))
            user->SetMidiChannel(channel);
        if (auto* user = dynamic_cast<IMidiChannelUser*>(automatorOutput))
            user->SetMidiChannel(channel);
    }
    flags |= kFlagOpen;
    OpenVoices(master, (flags & kFlagPolyphonic) == 0);
    // Initial values go out after the voices are opened, so the modules receiving them are already
    // running.
    if (patchManager != nullptr)
        patchManager->SendInitialValues();
}

void ug_container::Close()
{
    CloseVoices();
    ug_base::Close();
}

void ug_container::OnGuiMessage(int32_t messageId, my_input_stream& stream)
{
    ug_base::OnGuiMessage(messageId, stream);
    if (messageId == QueueMessageId::setp)
    {
        // The program number must be read even with no patch manager, or the next read from the
        // stream would start in the middle of this message.
        if (patchManager != nullptr)
            patchManager->OnQueMessage(messageId, stream);
        else
            stream.ReadInt32(); // the program; nobody here to take it
    }
    else if (messageId == QueueMessageId::setc)
    {
        const int32_t channel = stream.ReadInt32();
        // Either pointer may be null; dynamic_cast then yields null and the call is skipped.
        if (auto* user = dynamic_cast<IMidiChannelUser*>(patchAutomator))
            user->SetMidiChannel(channel);
        if (auto* user = dynamic_cast<IMidiChannelUser*>(automatorOutput))
            user->SetMidiChannel(channel);
    }
}

void ug_container::SetVoiceId(int32_t voice)
{
    ug_base::SetVoiceId(voice);
    for (Voice* v : voices)
    {
        // SetVoiceId is virtual, so a nested container passes the number on to its own modules and
        // it reaches every depth.
        for (ug_base* module : v->modules)
            module->SetVoiceId(voice);
    }
}
