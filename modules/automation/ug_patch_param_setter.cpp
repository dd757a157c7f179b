/*
 * Feeds parameter and host-control values into the graph by growing output pins after the two
 * fixed MIDI pins. AddParameterOutput and AddHostControlOutput mark the input with its kind of
 * binding, then AddOutput finds or creates the output, registers a new one with the patch manager
 * or the parent container, and wires it. The list of keys runs parallel to the pins from index 2
 * on, and CloneModule relies on that to register a clone's outputs again. SendToVoice addresses
 * the same outputs by position.
 */
#include "modules/automation/ug_patch_param_setter.h"

#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/ConnectPins.h"
#include "engine/DspEvent.h"
#include "engine/IDspPatchManager.h"
#include "engine/UPlug.h"
#include "engine/ug_container.h"

ug_patch_param_setter::ug_patch_param_setter()
{
    flags |= kFlagParamSetter | kFlagNeverSuspend;
    SetProcess(&ug_base::SleepProcess);
}

const LibraryModuleRecord ug_patch_param_setter::kRegistration = {
    L"KV Patch Parameter Setter", 146, StringId::kShared, &ug_patch_param_setter::Create,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

IDspObject* ug_patch_param_setter::Create(Module_Info* /*info*/)
{
    return new ug_patch_param_setter;
}

ug_base* ug_patch_param_setter::CreateInstance()
{
    return new ug_patch_param_setter;
}

#include <iterator>

namespace
{
const LibraryPin kPins[] = {
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", 0, L""},
    {L"MIDI Out", kPinOutput, DT_MIDI, L"", L"", 0, L""},
};
// A further fixed pin would also need a new kFirstOutput, which is a separate literal 2 and marks
// where the added outputs begin in pins.
static_assert(std::size(kPins) == ug_patch_param_setter::kPinCount);
} // namespace

void ug_patch_param_setter::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace PinTable;
    PushPins(list, kPins, {ValueMember(kMidiOut, &midiOut)});
}

void ug_patch_param_setter::OpenModule()
{
    ug_base::OpenModule();
    ResendOutputValues();
}

void ug_patch_param_setter::HandleEvent(DspEvent* event)
{
    // The event ends here even when the parent is not a ug_container; the base class does not get
    // it.
    if (event->type == UET_START_PENDING_NOTE)
    {
        if (auto* container = dynamic_cast<ug_container*>(parentContainer))
        {
            container->StartPendingNote(event->time);
        }
        return;
    }
    ug_base::HandleEvent(event);
}

UPlug* ug_patch_param_setter::AddParameterOutput(int32_t parameterHandle, UPlug* input)
{
    if (input == nullptr)
    {
        return nullptr;
    }
    input->flags |= UPlug::kDefaultFromParamSetter;
    return AddOutput(parameterHandle, input);
}

UPlug* ug_patch_param_setter::AddHostControlOutput(int32_t hostControlId, UPlug* input)
{
    if (input == nullptr)
    {
        return nullptr;
    }
    // The parameter mark has to go because AddOutput tests it first when registering: with both
    // flags set, a host-control id would reach the patch manager as a parameter handle.
    input->flags = (input->flags & ~UPlug::kDefaultFromParamSetter) | UPlug::kNoDefault;
    return AddOutput(hostControlId, input);
}

UPlug* ug_patch_param_setter::AddOutput(int32_t key, UPlug* input)
{
    if (input == nullptr)
    {
        return nullptr;
    }
    UPlug* output = nullptr;
    // A second input for host control 7 finds the output made for the first and is only wired to
    // it. An input without kNoDefault skips the search and gets its own output, even if its key is
    // already listed.
    if ((input->flags & UPlug::kNoDefault) != 0)
    {
        for (size_t i = 0; i < keys.size(); ++i)
        {
            UPlug* candidate = pins[kFirstOutput + i];
            // Parameter handles and host-control ids share one list, so equal numbers can mean
            // different things; the flag on the candidate tells them apart.
            if (keys[i] == key && (candidate->flags & UPlug::kNoDefault) != 0)
            {
                output = candidate;
                break;
            }
        }
    }
    if (output == nullptr)
    {
        output = new UPlug(this, UPlug::kOutput, input->type);
        output->flags |= input->flags & (UPlug::kDefaultFromParamSetter | UPlug::kNoDefault);
        output->CreateBuffer();
        AddPlug(output);
        // Pushed together with AddPlug so that keys[i] stays the key of pins[2 + i].
        keys.push_back(key);
        if ((input->flags & UPlug::kDefaultFromParamSetter) != 0)
        {
            if (IDspPatchManager* manager = PatchHost())
            {
                manager->AddPlugToParameter(key, output);
            }
        }
        else if (parentContainer != nullptr)
        {
            parentContainer->ConnectHostControl(key, output);
        }
    }
    ConnectPins(output, input);
    output->flags |= UPlug::kDefaultPending;
    return output;
}

void ug_patch_param_setter::SendToVoice(int64_t time, int32_t outputIndex, int32_t voice, int32_t size,
                                        const void* bytes)
{
    const size_t pinIndex = static_cast<size_t>(kFirstOutput + outputIndex);
    // The sign needs its own test: index -1 would otherwise give pin 1, the MIDI output, which is
    // within range.
    if (outputIndex < 0 || pinIndex >= pins.size())
    {
        return;
    }
    pins[pinIndex]->SendDataToVoice(time, voice, size, bytes);
}

ug_base* ug_patch_param_setter::CloneModule(CloneMap& cloneMap)
{
    auto* clone = static_cast<ug_patch_param_setter*>(ug_base::CloneModule(cloneMap));
    clone->keys = keys;
    // Repeats for the clone the registration AddOutput made for the original, this time with the
    // clone's own container or patch manager.
    for (size_t i = 0; i < keys.size() && kFirstOutput + i < clone->pins.size(); ++i)
    {
        UPlug* plug = clone->pins[kFirstOutput + i];
        if ((plug->flags & UPlug::kNoDefault) != 0)
        {
            if (auto* container = dynamic_cast<ug_container*>(clone->parentContainer))
            {
                container->ConnectHostControl(keys[i], plug);
            }
        }
        else if (IDspPatchManager* manager = clone->PatchHost())
        {
            manager->AddPlugToParameter(keys[i], plug);
        }
    }
    return clone;
}
