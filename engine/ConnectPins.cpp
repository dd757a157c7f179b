/*
 * Wires pins of the engine's modules and inserts helper modules where a direct wire will not do.
 * ConnectPins adds one wire, placing an adder before a plain input that gets a second source and
 * redirecting the input to it, so that later wires end up there too. InsertVoiceMutes reroutes the
 * wires from a polyphonic module to monophonic ones, and the two rewire functions repeat a
 * prototype's wires on its clone. All of them go through ConnectPins, so the redirects apply
 * everywhere.
 */
#include "engine/ConnectPins.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "engine/UPlug.h"
#include "engine/ug_adder2.h"
#include "engine/ug_container.h"

#include <vector>

namespace
{
// Null when the module has no parent or the parent is not a ug_container.
ug_container* ContainerOf(ug_base* module)
{
    return dynamic_cast<ug_container*>(module->parentContainer);
}

// The voice-mute type's pins: 0 signal in, 2 signal out, 3 an input that may get the default "1".
constexpr size_t kMuteIn = 0;
constexpr size_t kMuteOut = 2;
constexpr size_t kMuteOption = 3;

ug_base* MakeVoiceMute(ug_container* container)
{
    Module_Info* info = container->Registry().Find(ug_container::kVoiceMuteType);
    if (info == nullptr)
        return nullptr;
    ug_base* mute = CreateDspModule(info);
    if (mute == nullptr)
        return nullptr;
    // The voice-mute flag makes InsertVoiceMutes skip this module, so a mute is not given a mute
    // of its own.
    mute->flags |= ug_base::kFlagVoiceMute | ug_base::kFlagPolyphonic;
    container->AddModule(mute);
    mute->SetupFromModuleInfo(info);
    // A mute with too few pins is still returned; the caller checks the pin count again before
    // using it.
    if (mute->pins.size() <= kMuteOut)
        return mute;
    Voice* first = container->voices.empty() ? nullptr : container->voices.front();
    // The first module of the container's first voice decides whether the option pin is set.
    if (first != nullptr && !first->modules.empty() &&
        (first->modules.front()->flags & ug_base::kFlagVoiceMuteOption) != 0 &&
        mute->pins.size() > kMuteOption)
    {
        mute->pins[kMuteOption]->SetDefaultFromText(L"1");
    }
    return mute;
}
} // namespace

void ConnectPins(UPlug* from, UPlug* to)
{
    // Must come before the tests below: an input that already has an adder leads to the adder's
    // pin, and it is that pin's connections that count.
    to = to->FollowRedirects();
    from = from->FollowRedirects();

    // A first wire needs no summing, and a MIDI input takes any number of wires directly.
    if (to->connections.empty() || to->type == DT_MIDI)
    {
        UPlug::ConnectDirect(from, to);
        return;
    }

    if (to->AcceptsMultipleSources())
    {
        if (auto* adder = dynamic_cast<ug_adder2*>(to->owner))
            adder->AddInput(from);
        else
            UPlug::ConnectDirect(from, to);
        return;
    }

    // A second wire into a plain input: both wires go into a new summing module.
    UPlugConnection* existing = to->connections.front();
    // Read now because the wire is deleted before its source is connected again.
    UPlug* older = existing->from;
    ug_container* container = ContainerOf(to->owner);
    ug_base* made = container != nullptr ? container->CreateAdder(older->type) : nullptr;
    auto* adder = dynamic_cast<ug_adder2*>(made);
    if (adder == nullptr || adder->pins.size() < 2)
    {
        // Nothing can sum this datatype: the newer wire wins. Voices of one polyphonic output meeting
        // such an input are expected; two different sources are worth a word to the user.
        UPlugConnection::Delete(existing);
        UPlug::ConnectDirect(from, to);
        if (older->owner->cloneHead != from->owner->cloneHead)
            to->owner->ShowMessage(L"Only one wire can feed this input. The older wire was removed.");
        return;
    }
    // The input must be empty before the adder's output is wired to it; with the old wire in place
    // the nested ConnectPins would find the input taken and try to make another adder.
    UPlugConnection::Delete(existing);
    adder->AddInput(from);
    adder->AddInput(older);
    ConnectPins(adder->pins[0], to);
    // Set last. An earlier redirect would send the adder's output into the adder's own input.
    to->SetRedirect(adder->pins[1]);
}

// Works on a polyphonic module that is not itself a voice mute. Each wire to a monophonic module
// is replaced by a path through a mute, unless the destination accepts polyphony, and through an
// adder, unless the input itself takes several sources.
void InsertVoiceMutes(ug_base* module)
{
    if ((module->flags & ug_base::kFlagPolyphonic) == 0 || (module->flags & ug_base::kFlagVoiceMute) != 0)
        return;
    ug_container* container = ContainerOf(module);
    if (container == nullptr)
        return;

    for (UPlug* output : module->pins)
    {
        if (!output->IsOutput() || output->type == DT_MIDI)
            continue;
        // Runs backwards because each round deletes the wire at i and may add wires to the same
        // output.
        for (size_t i = output->connections.size(); i-- > 0;)
        {
            // The calls below change the list, so an index from the starting size may no longer
            // exist.
            if (i >= output->connections.size())
                continue;
            UPlugConnection* wire = output->connections[i];
            UPlug* input = wire->to;
            ug_base* destination = input->owner;
            // Wires between two polyphonic modules stay as they are.
            if ((destination->flags & ug_base::kFlagPolyphonic) != 0)
                continue;

            UPlugConnection::Delete(wire);
            // Stays the output itself when no mute is needed or none can be made.
            UPlug* source = output;
            if ((destination->flags & ug_base::kFlagAcceptsPolyphony) == 0)
            {
                // Without a voice-mute type the output is wired straight on.
                if (ug_base* mute = MakeVoiceMute(container); mute != nullptr && mute->pins.size() > kMuteOut)
                {
                    ConnectPins(output, mute->pins[kMuteIn]);
                    source = mute->pins[kMuteOut];
                }
            }

            if (input->AcceptsMultipleSources())
            {
                input->SetRedirect(nullptr);
                ConnectPins(source, input);
                // The input sums the voices itself, so the boundary lies at the destination and
                // not at an adder.
                destination->flags |= ug_base::kFlagVoiceBoundary;
                continue;
            }
            ug_base* adder = container->CreateAdder(output->type);
            if (adder == nullptr || adder->pins.size() < 2)
            {
                // No summing module for this datatype: the voices take turns on the input.
                input->SetRedirect(nullptr);
                ConnectPins(source, input);
                continue;
            }
            ConnectPins(source, adder->pins[1]);
            // The old redirect must go before the adder's output is wired, or ConnectPins would
            // follow it away from the input. The new one is set only afterwards, for the same
            // reason as in ConnectPins.
            input->SetRedirect(nullptr);
            ConnectPins(adder->pins[0], input);
            // The adder now stands where the destination stood and has to take polyphonic input in
            // its place.
            if ((destination->flags & ug_base::kFlagAcceptsPolyphony) != 0)
                adder->flags |= ug_base::kFlagAcceptsPolyphony;
            input->SetRedirect(adder->pins[1]);
            adder->flags |= ug_base::kFlagVoiceBoundary; // it sums the voices
        }
    }
}

namespace
{
// Repeats the prototype's wires pin by pin on the clone. A wire from pin 2 to pin 0 of some module
// becomes one from the clone's pin 2 to pin 0 of the module that cloneMap gives for it. Pins the
// clone lacks, and destinations without a match, are skipped.
void Rewire(ug_base* clone, ug_base* prototype, const VoiceCloneMap& cloneMap, bool inputsToo)
{
    for (size_t p = prototype->pins.size(); p-- > 0;)
    {
        if (p >= clone->pins.size())
            continue;
        UPlug* pin = prototype->pins[p];
        const std::vector<UPlugConnection*> wires(pin->connections.begin(),
                                                  pin->connections.end()); // wiring may add
        for (size_t w = wires.size(); w-- > 0;)
        {
            UPlugConnection* wire = wires[w];
            if (pin->IsOutput())
            {
                ug_base* destination = cloneMap.Lookup(wire->to->owner);
                const auto index = static_cast<size_t>(wire->to->index);
                if (destination != nullptr && index < destination->pins.size())
                    ConnectPins(clone->pins[p], destination->pins[index]);
            }
            else if (inputsToo && (wire->from->owner->flags & ug_base::kFlagPolyphonic) == 0)
            {
                // A monophonic source feeds every voice; polyphonic sources are wired by their clones.
                ConnectPins(wire->from, clone->pins[p]);
            }
        }
    }
}
} // namespace

// Wires the clone's own pins first; a container then also has its inner voices rewired.
void RewireClone(ug_base* clone, ug_base* prototype, VoiceCloneMap& cloneMap)
{
    Rewire(clone, prototype, cloneMap, true);
    if (auto* container = dynamic_cast<ug_container*>(clone))
        container->RewireVoicesInClone(prototype, cloneMap);
}

// For a clone whose inputs are to be left alone: only wires leaving the prototype are repeated.
void RewireCloneOutputs(ug_base* clone, ug_base* prototype, VoiceCloneMap& cloneMap)
{
    Rewire(clone, prototype, cloneMap, false);
}
