/*
 * Carries values from module outputs into patch parameters. AddWatchedPin grows one input per
 * watched output and stores its parameter at the matching place in a parallel list. OpenModule
 * then marks the inputs fed by polyphonic modules, and OnPlugStateChange uses the pin's index to
 * find the parameter and the mark to choose the voice it writes to.
 */
#include "modules/automation/ug_patch_param_watcher.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/ConnectPins.h"
#include "engine/UPlug.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/ug_container.h"

ug_patch_param_watcher::ug_patch_param_watcher()
{
    flags |= kFlagParamWatcher | kFlagNeverSuspend;
    SetProcess(&ug_base::SleepProcess);
}

const LibraryModuleRecord ug_patch_param_watcher::kRegistration = {
    L"KV Patch Parameter Watcher", 153, StringId::kShared, &ug_patch_param_watcher::Create,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

IDspObject* ug_patch_param_watcher::Create(Module_Info* /*info*/)
{
    return new ug_patch_param_watcher;
}

ug_base* ug_patch_param_watcher::CreateInstance()
{
    return new ug_patch_param_watcher;
}

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", kPinFlagPrivate, L""},
    {L"Voice/VirtualVoiceId", kPinInput, DT_INT, L"", L"", kPinFlagIsPolyphonic | kPinFlagHostControlPin,
     L""},
};
static_assert(std::size(kPins) == ug_patch_param_watcher::kPinCount);
} // namespace

void ug_patch_param_watcher::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace PinTable;
    PushPins(list, kPins, {ValueMember(kMidiOut, &midiOut), ValueMember(kVoiceId, &watchedVoiceId)});
}

// Relies on the new plug landing at pins[3 + i] for watched[i], so each accepted call adds exactly
// one entry to both lists. A null parameter or source adds to neither, which keeps them aligned.
void ug_patch_param_watcher::AddWatchedPin(dsp_patch_parameter_base* parameter, UPlug* source)
{
    if (parameter == nullptr || source == nullptr)
    {
        return;
    }
    watched.push_back(parameter);
    auto* input = new UPlug(this, UPlug::kInput, source->type);
    input->CreateBuffer();
    input->flags |= UPlug::kNoVoiceSum;
    AddPlug(input);
    ConnectPins(source, input);
    auto* container = dynamic_cast<ug_container*>(patchHost != nullptr ? patchHost : parentContainer);
    // The test for an empty connection list makes this link once, on the first watched pin that
    // finds an automator output, however many pins follow.
    if (pins.size() > 1 && pins[1]->connections.empty() && container != nullptr &&
        container->automatorOutput != nullptr && container->automatorOutput->pins.size() > 1)
    {
        // Places the automator output after the watcher, so it sees this block's changes.
        ConnectPins(pins[1], container->automatorOutput->pins[1]);
    }
}

void ug_patch_param_watcher::OpenModule()
{
    // One polyphonic source among the connections is enough to mark the input. The wiring is
    // walked here once, so OnPlugStateChange only has to test a flag for each value. Connections
    // made after opening are not looked at.
    for (size_t i = kFirstInput; i < pins.size(); ++i)
    {
        UPlug* input = pins[i];
        for (UPlugConnection* connection : input->connections)
        {
            if (connection->from->owner != nullptr && (connection->from->owner->flags & kFlagPolyphonic) != 0)
            {
                input->flags |= kPolyphonicSource;
            }
        }
    }
    ug_base::OpenModule();
}

void ug_patch_param_watcher::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t /*state*/)
{
    if (pin == nullptr || pin->index < kFirstInput)
    {
        return;
    }
    // The three fixed pins come first, so a change on pin 4 belongs to watched[1].
    const size_t slot = static_cast<size_t>(pin->index - kFirstInput);
    if (slot >= watched.size())
    {
        return;
    }
    // The voice number is whatever the voice pin last delivered, so it has to arrive before the
    // value it belongs to. Monophonic sources use voice 0.
    const int32_t voice = (pin->flags & kPolyphonicSource) != 0 ? watchedVoiceId : 0;
    watched[slot]->SetValueFromModule(voice, pin);
}

ug_base* ug_patch_param_watcher::CloneModule(CloneMap& cloneMap)
{
    auto* clone = static_cast<ug_patch_param_watcher*>(ug_base::CloneModule(cloneMap));
    // Only the pointers are copied: original and clone write into the same parameter objects, and
    // neither owns them.
    clone->watched = watched;
    return clone;
}
