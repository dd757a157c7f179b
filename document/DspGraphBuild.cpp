// The bridge from the document to the running graph: every enabled document module makes its DSP
// object, containers become DSP containers (or are flattened into their parent's), and the wires become
// DSP pin connections. Runs on the thread that starts the engine, before its first block.

#include "document/DspGraphBuild.h"

#include "catalogue/IPlug.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/HostControls.h"
#include "document/CContainer.h"
#include "document/CLine2.h"
#include "document/CPlug4.h"
#include "document/CUG.h"
#include "document/IPatchManager.h"
#include "engine/ConnectPins.h"
#include "engine/IDspPatchManager.h"
#include "engine/IKvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "engine/ug_oversampler.h"
#include "platform/win32/MessageBox.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
// A plug the DSP object lists: not the spare of an auto-duplicating pin, and of GUI plugs only those
// mirrored into the DSP.
bool TakesPartInDsp(IPlug* plug)
{
    return !plug->IsSpareDuplicate() && (!plug->IsGuiPlug() || plug->IsDspMirroredGuiPin());
}

uint32_t TypeFlags(const CDocOb* object)
{
    const Module_Info* type = object->GetModuleType();
    return type ? type->GetFlags() : 0;
}

bool HasOwnPatchManager(const CContainer* container)
{
    return container->GetOwnPatchManager() != nullptr;
}

// A pin that may have any number of plugs, none included: a spare that duplicates itself, or one plug
// per channel of a hosted plug-in.
bool Repeats(const Module_Info* type, int32_t pinId)
{
    const InterfaceObject* pin = type->FindDspPin(pinId);
    return pin != nullptr && (pin->GetFlags() & (kPinFlagAutoDuplicate | kPinFlagValueFieldPin)) != 0;
}

// Whether every pin of the list from `first` up to (not including) `last` may have no plug.
bool OnlyRepeatingPinsBetween(const Module_Info* type, int32_t first, int32_t last)
{
    for (int32_t id = first; id < last; ++id)
    {
        if (!Repeats(type, id))
        {
            return false;
        }
    }
    return true;
}

// Whether a plug that repeats, by its stored description, may stand for a pin of the type: one of the
// type's repeating pins, or a duplicate numbered past the type's pins when the type has a repeating pin
// before that number. Anything else (an id below zero, a fixed pin of the type, a number past a type
// that repeats nothing) gives the module code no pin it binds.
bool RepeatingPlugFitsType(const Module_Info* type, int32_t pinId)
{
    if (pinId < 0)
    {
        return false;
    }
    if (type->FindDspPin(pinId) != nullptr)
    {
        return Repeats(type, pinId);
    }
    for (const auto& [id, description] : type->DspPins())
    {
        if (id < pinId && Repeats(type, id))
        {
            return true;
        }
    }
    return false;
}

// Module code finds its pins by position: the plugs taking part must carry the type's pins in list
// order, each pin once, except that a repeating pin has as many plugs as it needs (a hosted plug-in's
// channels; none for a guest without inputs), and module code that follows such a pin finds its pins by
// id. A stored pin id the type does not know, or one out of place (a damaged project), breaks that, so
// such a module is left out of the sound with a message, as a module without audio-side code is; the
// inputs it fed take their defaults.
bool PlugsFitType(CUG* module)
{
    const Module_Info* type = module->GetModuleType();
    if (type == nullptr || dynamic_cast<CContainer*>(module) || (type->GetFlags() & kModuleFlagIoMod))
    {
        return true;
    }
    const bool ownList = (type->GetFlags() & kModuleFlagListsOwnPins) != 0;
    int32_t next = 0; // the first list position the next plug may take
    for (IPlug* plug : module->GetPlugs())
    {
        if (!TakesPartInDsp(plug))
        {
            continue;
        }
        const int32_t pinId = plug->GetPinId();
        const bool repeating = plug->IsOutsidePinList() || plug->IsAutoDuplicate();
        const bool fits =
            repeating ? RepeatingPlugFitsType(type, pinId)
                      : type->FindDspPin(pinId) != nullptr &&
                            (!ownList || (pinId >= next && OnlyRepeatingPinsBetween(type, next, pinId)));
        if (!fits)
        {
            AfxMessageBox(L"The project is damaged: the module \"" + module->GetTitle() +
                              L"\" has a pin its type does not know. The module is left out.",
                          MB_ICONWARNING);
            return false;
        }
        if (!repeating)
        {
            next = pinId + 1;
        }
        // A repeating pin's run starts at its place; its further plugs leave the position as it is.
        else if (ownList && pinId >= next && OnlyRepeatingPinsBetween(type, next, pinId))
        {
            next = pinId + 1;
        }
    }
    return true;
}

// The object that stands for the module in its parent's graph: an oversampled container's oversampler.
ug_base* OuterDspObject(CUG* module)
{
    ug_base* dsp = module->GetDspObject();
    if (auto* container = dynamic_cast<ug_container*>(dsp))
    {
        if (auto* oversampler = dynamic_cast<ug_oversampler*>(container->master))
        {
            return oversampler;
        }
    }
    return dsp;
}

ug_base* CreateAndSetUp(CUG* module, IKvAudioMaster* engine)
{
    ug_base* dsp = module->CUG::CreateDspObject(engine);
    if (dsp)
    {
        SetupDspFromDocument(dsp, module, engine);
    }
    return dsp;
}
} // namespace

// ------------------------------------------------------------------------------------ module set-up

void SetupDspFromDocument(ug_base* dsp, CUG* module, IKvAudioMaster* engine)
{
    if (engine != nullptr)
    {
        dsp->master = engine;
    }
    Module_Info* type = module->GetModuleType();
    dsp->SetModuleInfo(type);

    // Types registered in code describe their pins through the object itself; the descriptions bind
    // this very object's members and are dropped once the pins exist.
    const bool ownList = type == nullptr || (type->GetFlags() & kModuleFlagListsOwnPins) != 0;
    std::vector<InterfaceObject*> list;
    // Containers and IO modules carry pins of the project's own making. A damaged project can give a
    // container's document another module's type: the pins then follow what the DSP object is, so that
    // object still gets every pin of its own.
    const bool dspContainer =
        dynamic_cast<ug_container*>(dsp) != nullptr || dynamic_cast<ug_oversampler*>(dsp) != nullptr;
    const bool containerPins = dspContainer && dynamic_cast<CContainer*>(module) != nullptr;
    const bool fixedPins = type && !containerPins && (type->GetFlags() & kModuleFlagIoMod) == 0;
    int32_t unknownPins = 0;
    if (ownList)
    {
        dsp->ListInterface(list);
    }

    for (IPlug* plug : module->GetPlugs())
    {
        if (!TakesPartInDsp(plug))
        {
            continue;
        }
        const int32_t pinId = plug->GetPinId();
        UPlug* pin = nullptr;
        InterfaceObject* description = nullptr;
        if (!plug->IsOutsidePinList() && !plug->IsAutoDuplicate())
        {
            if (!ownList)
            {
                description = type->FindDspPin(pinId);
            }
            else if (pinId >= 0 && pinId < static_cast<int32_t>(list.size()))
            {
                description = list[pinId];
            }
        }
        if (!description && fixedPins && !plug->IsOutsidePinList() && !plug->IsAutoDuplicate())
        {
            ++unknownPins;
        }
        if (description)
        {
            pin = new UPlug(dsp, *description);
            pin->pinId = pinId;
        }
        else
        {
            // Duplicated pins, container IO pins and ids the type does not know: a plain pin of the
            // plug's kind, so that every later plug still meets its own DSP pin.
            pin = new UPlug(dsp, plug->GetDirection(), plug->GetDatatype());
            pin->pinId = pinId;
        }
        dsp->AddPlug(pin);
        if (description && !ownList)
        {
            dsp->GetPinStorage(pin->index, pin);
        }
    }
    for (InterfaceObject* description : list)
    {
        delete description;
    }
    if (unknownPins > 0)
    {
        // The plug keeps its place so that later plugs still meet their own pins; it is fed or given a
        // buffer like any other pin, and the module's own pins are bound below.
        AfxMessageBox(L"The project is damaged: the module \"" + module->GetTitle() + L"\" has " +
                          std::to_wstring(unknownPins) +
                          (unknownPins == 1 ? L" pin its type does not know. It is skipped."
                                            : L" pins its type does not know. They are skipped."),
                      MB_ICONWARNING);
    }
    if (fixedPins)
    {
        dsp->AddMissingTypePins();
    }

    if (dsp->master)
    {
        dsp->master->RegisterHandle(dsp, module->Handle());
    }
    dsp->SetDocumentModule(module);
    ug_base::DocumentModuleFacts facts;
    if (IPlug* listOut = module->FindPlug(1, DT_ENUM, 0))
    {
        facts.firstEnumOutputList = listOut->GetEffectiveList();
    }
    dsp->SetupFromModule(facts);
    if (module->IsSelected())
    {
        dsp->flags |= ug_base::kFlagSelected;
    }
    dsp->UpdateAudioBuffers();
}

namespace
{
IParameterSetter* ParameterSetterOf(ug_base* dsp)
{
    return dsp->parentContainer != nullptr
               ? dynamic_cast<IParameterSetter*>(dsp->parentContainer->GetParamSetter())
               : nullptr;
}

// A parameter pin of a module whose document made a patch parameter for it. An input is fed by that
// parameter's audio twin through an output of the container's parameter setter, which starts with the
// plug's default; an output (a meter's reading) is watched, so that what the module sends reaches the
// twin, the host and the panel.
void BindDocumentParameter(ug_base* dsp, CUG* module, IPlug* plug, UPlug* pin)
{
    if (pin->IsInput() && !pin->connections.empty())
    {
        return;
    }
    IDspPatchManager* manager = dsp->PatchHost();
    dsp_patch_parameter_base* twin =
        manager != nullptr ? manager->FindModuleParameter(module->Handle(), plug->GetParameterId()) : nullptr;
    if (twin == nullptr)
    {
        return;
    }
    if (!pin->IsInput())
    {
        manager->ConnectParameterPin(twin->handle, pin);
        return;
    }
    if (IParameterSetter* setter = ParameterSetterOf(dsp); setter != nullptr)
    {
        setter->AddParameterOutput(twin->handle, pin);
        pin->SetDefaultFromText(plug->GetDefault());
    }
}

// A host-connected pin: an input is fed through an output of the container's parameter setter, so that
// per-voice values reach the voice's modules along that output's wires; an output is handed over itself.
void BindHostControl(ug_base* dsp, int32_t hostControlId, UPlug* pin)
{
    if (dsp->parentContainer == nullptr)
    {
        return;
    }
    if (!pin->IsInput())
    {
        dsp->parentContainer->ConnectHostControl(hostControlId, pin);
        return;
    }
    IParameterSetter* setter = ParameterSetterOf(dsp);
    if (setter != nullptr && pin->connections.empty())
    {
        setter->AddHostControlOutput(hostControlId, pin);
    }
}
} // namespace

void ConnectHostAndParameterPins(ug_base* dsp, CUG* module)
{
    size_t index = 0;
    for (IPlug* plug : module->GetPlugs())
    {
        if (!TakesPartInDsp(plug))
        {
            continue;
        }
        if (index >= dsp->pins.size())
        {
            break;
        }
        UPlug* pin = dsp->pins[index++];
        if (plug->IsHostConnected())
        {
            int32_t id = plug->GetHostControlId();
            if (id < 0)
            {
                id = HostControlIdFromName(plug->GetName());
            }
            if (id >= 0)
            {
                BindHostControl(dsp, id, pin);
            }
            continue;
        }
        if (plug->IsParameterPin())
        {
            BindDocumentParameter(dsp, module, plug, pin);
            continue;
        }
        if (plug->GetDatatype() == DT_MIDI)
        {
            continue;
        }
        // Inputs take their defaults once the wires are made (BindUnfedInputs).
        if (plug->GetDirection() != 0 && plug->HasFlag20())
        {
            pin->SetDefaultFromText(plug->GetDefault());
        }
    }
}

void BindUnfedInputs(ug_base* dsp, CUG* module)
{
    // DSP pin i is the i-th plug that takes part; pins beyond them are the type's own, which the
    // project lacks.
    std::vector<IPlug*> plugs;
    for (IPlug* plug : module->GetPlugs())
    {
        if (TakesPartInDsp(plug))
        {
            plugs.push_back(plug);
        }
    }
    dsp->ApplyPinDefaults(
        [&plugs, dsp](const UPlug& pin) -> std::optional<std::wstring>
        {
            if (pin.index < 0 || static_cast<size_t>(pin.index) >= plugs.size())
            {
                return dsp->DescribedDefault(pin);
            }
            IPlug* plug = plugs[pin.index];
            if (plug->IsHostConnected() || plug->IsParameterPin())
            {
                return std::nullopt; // served by the container or its preset manager
            }
            return plug->GetDefault();
        });
}

// ------------------------------------------------------------------------------------ CUG

void CUG::AddToDspGraph(ug_container* dspContainer, ug_container* patchHostContainer, IKvAudioMaster* engine)
{
    if (!PlugsFitType(this))
    {
        return;
    }
    ug_base* dsp = CreateDspObject(engine);
    if (dsp == nullptr)
    {
        return;
    }
    SetupDspFromDocument(dsp, this, engine);
    dspContainer->AddModule(dsp);

    // The IO module of a container: its pins and the container's meet through proxies.
    if (TypeFlags(this) & kModuleFlagIoMod)
    {
        for (IPlug* plug : m_plugs)
        {
            auto* io = dynamic_cast<CPlugIO4*>(plug);
            if (io == nullptr || plug->IsGuiPlug() || io->GetPartner() == nullptr)
            {
                continue;
            }
            UPlug* inside = io->GetDspPlug();
            UPlug* outside = io->GetPartner()->GetDspPlug();
            if (inside && outside)
            {
                inside->SetPartner(outside);
                outside->SetPartner(inside);
            }
        }
    }

    dsp->patchHost = patchHostContainer;
    ConnectHostAndParameterPins(dsp, this);
}

// ------------------------------------------------------------------------------------ CContainer

ug_base* CContainer::CreateDspObject(IKvAudioMaster* engine)
{
    ug_base* dsp = CreateAndSetUp(this, engine);
    auto* own = dynamic_cast<ug_container*>(dsp);
    if (own == nullptr)
    {
        return dsp;
    }
    if (FindChildWithFlag0x20())
    {
        own->SetVoiceOwner(true);
    }
    BuildDspGraph(own, own, engine);
    return dsp;
}

CUG* CContainer::FindChildWithFlag0x20() const
{
    for (CDocOb* child : m_children)
    {
        if (auto* module = dynamic_cast<CUG*>(child); module && (TypeFlags(module) & kModuleFlagVoiceSource))
        {
            return module;
        }
    }
    return nullptr;
}

bool CContainer::ExpandsInline() const
{
    if (HasOwnPatchManager(this) || GetOversamplingRate() != 0)
    {
        return false;
    }
    for (CDocOb* child : m_children)
    {
        auto* module = dynamic_cast<CUG*>(child);
        if (module && !module->IsDisabled() && (TypeFlags(module) & kModuleFlagNeverExpand))
        {
            return false;
        }
    }
    return true;
}

void CContainer::BuildDspGraph(ug_container* dspContainer, ug_container* patchHostContainer,
                               IKvAudioMaster* engine)
{
    auto* own = dynamic_cast<ug_container*>(m_dspObject);
    if (own == nullptr)
    {
        return;
    }
    if (IPatchManager* manager = GetOwnPatchManager())
    {
        patchHostContainer = own;
        own->patchHost = own;
        manager->BuildDspPatchManager(own);
    }
    own->GetParamSetter();
    own->SetPolyphony(GetPolyphony());
    own->SetReserveVoices(GetReserveVoices());

    // Children in list order: modules are at the front, wires at the back.
    for (CDocOb* child : m_children)
    {
        auto* module = dynamic_cast<CUG*>(child);
        if (module == nullptr)
        {
            continue;
        }
        auto* sub = dynamic_cast<CContainer*>(module);
        if (sub == nullptr)
        {
            module->AddToDspGraph(dspContainer, patchHostContainer, engine);
            continue;
        }

        ug_base* subDsp = CreateAndSetUp(sub, engine);
        if (subDsp == nullptr)
        {
            continue;
        }
        auto* subContainer = dynamic_cast<ug_container*>(subDsp);
        if (subContainer == nullptr)
        {
            dspContainer->AddModule(subDsp);
            continue;
        }
        if (sub->FindChildWithFlag0x20())
        {
            subContainer->SetVoiceOwner(true);
        }
        // A container that asks for a raised rate runs inside an oversampler, which takes its place in
        // this graph. Lowering the rate (a negative factor) is refused: the container runs at the
        // engine's rate.
        if (int32_t factor = sub->GetOversamplingRate(); factor > 1)
        {
            if (factor > ug_oversampler::kMaxFactor)
            {
                // A damaged project, chunk or pin value: a factor in the millions takes the audio thread
                // minutes for each block.
                AfxMessageBox(L"The container \"" + sub->GetTitle() + L"\" asks for " +
                                  std::to_wstring(factor) + L" times oversampling. It runs at " +
                                  std::to_wstring(ug_oversampler::kMaxFactor) + L" times, the most there is.",
                              MB_ICONWARNING);
                factor = ug_oversampler::kMaxFactor;
            }
            auto* oversampler = new ug_oversampler;
            dspContainer->AddModule(oversampler);
            oversampler->patchHost = patchHostContainer;
            oversampler->Setup(subContainer, factor, sub->GetOversamplingFilter(), true);
            oversampler->InstallPatchManagerProxy();
            sub->BuildDspGraph(subContainer, subContainer, oversampler);
            oversampler->ReconnectIoPins(false);
            ConnectHostAndParameterPins(oversampler, sub);
            continue;
        }
        dspContainer->AddModule(subContainer);
        subContainer->patchHost = patchHostContainer;
        if (sub->ExpandsInline())
        {
            sub->BuildDspGraph(dspContainer, patchHostContainer, engine);
        }
        else
        {
            sub->BuildDspGraph(subContainer, patchHostContainer, engine);
        }
        ConnectHostAndParameterPins(subDsp, sub);
    }

    if (HasOwnPatchManager(this))
    {
        own->CreatePatchAutomator();
    }

    // Wires, from each module's outputs in plug order.
    for (CDocOb* child : m_children)
    {
        auto* module = dynamic_cast<CUG*>(child);
        if (module == nullptr || module->GetDspObject() == nullptr)
        {
            continue;
        }
        for (IPlug* plug : module->GetPlugs())
        {
            if (plug->GetDirection() != 1 || plug->IsGuiPlug())
            {
                continue;
            }
            for (CLine2* wire : plug->GetWires())
            {
                IPlug* destination = wire->OtherEnd(plug);
                if (destination == nullptr || destination->GetOwner() == nullptr ||
                    destination->GetOwner()->GetDspObject() == nullptr || destination->IsPartnerUnused())
                {
                    continue;
                }
                UPlug* from = plug->GetDspPlug();
                UPlug* to = destination->GetDspPlug();
                if (from && to)
                {
                    ConnectPins(from, to);
                }
            }
        }
    }

    // Only now is it known which inputs no wire reaches: a wire from a disabled module, or from one
    // whose type has no audio-side code, was never made.
    for (CDocOb* child : m_children)
    {
        auto* module = dynamic_cast<CUG*>(child);
        if (module != nullptr && module->GetDspObject() != nullptr)
        {
            BindUnfedInputs(OuterDspObject(module), module);
        }
    }
}

void CContainer::FinishDspGraph()
{
    if (auto* own = dynamic_cast<ug_container*>(m_dspObject))
    {
        own->FinishGraph();
    }
}
