#include "document/writer/ModuleParameters.h"

#include "catalogue/IPlug.h"
#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "core/NumberText.h"
#include "core/PinFlags.h"
#include "document/CUG.h"
#include "document/IPatchManager.h"
#include "document/writer/LineRecordWriter.h"

#include <map>

namespace project_writer
{
namespace
{
// The text a plug starts with: its last default decorator's, else its pin's.
std::wstring PlugDefaultText(const ProjectWriter::Plug* plug)
{
    // Searched from the back, so with default decorators "1" and then "2" the text is "2".
    for (auto it = plug->decorators.rbegin(); it != plug->decorators.rend(); ++it)
    {
        if ((*it)->kind == PlugDecoratorRecordWriter::Default)
        {
            return (*it)->text;
        }
    }
    return plug->description->GetDefault();
}

const ProjectWriter::Plug* FindPlug(const ProjectWriter::Module* module, const std::wstring& name)
{
    for (const ProjectWriter::Plug* plug : module->plugs)
    {
        if (plug->description->GetName() == name)
        {
            return plug;
        }
    }
    return nullptr;
}

// The item list a list control's parameter takes from the input its auto-configuring output feeds.
std::wstring ListFromWiredInput(const ProjectWriter::Module* module)
{
    for (const ProjectWriter::Plug* plug : module->plugs)
    {
        if ((plug->description->GetFlags() & kPinFlagAutoConfigureParameter) == 0)
        {
            continue;
        }
        for (CObject* w : plug->wires)
        {
            // The list holds plain CObject pointers; the cast relies on every wire being a
            // LineRecordWriter.
            const auto* wire = static_cast<const LineRecordWriter*>(w);
            const ProjectWriter::Plug* other = wire->from == plug ? wire->to : wire->from;
            // Through a container's pin, the inputs its inner partner feeds.
            for (int32_t hops = 0; other != nullptr && other->io && other->partner != nullptr && hops < 8;
                 ++hops)
            {
                // Crosses to the partner and takes the far end of its first wire only. Without a
                // wire, other stays null and the walk ends; the limit of 8 crossings stops a chain
                // that leads back to itself.
                const ProjectWriter::Plug* inner = other->partner;
                other = nullptr;
                for (CObject* innerWire : inner->wires)
                {
                    const auto* w2 = static_cast<const LineRecordWriter*>(innerWire);
                    other = w2->from == inner ? w2->to : w2->from;
                    break;
                }
            }
            // An empty list does not end the search: the next wire, then the next flagged plug, is
            // tried.
            if (other != nullptr && !other->description->GetListText().empty())
            {
                return other->description->GetListText();
            }
        }
    }
    return {};
}

// What the editor's operations give a module's parameters: the preset manager of a module the writer
// stands up for the moment, which keeps what it is told instead of holding parameters.
class ConfigurationRecorder : public IPatchManager
{
public:
    void SetOwnerContainer(CContainer*) override {}
    CContainer* GetOwnerContainer() const override { return nullptr; }
    int32_t GetCurrentProgram() const override { return 0; }
    void SetProgram(int32_t) override {}
    std::wstring GetProgramName(int32_t) const override { return {}; }
    void SetProgramName(const std::wstring&, int32_t) override {}
    void CopyCurrentProgramTo(int32_t, int32_t) override {}
    void WriteChunk(CArchive&, bool) override {}
    bool ReadChunk(CArchive&, bool) override { return false; }
    PatchParameter_base* FindOrCreateParameter(CUG*, const ParameterDescription&) override { return nullptr; }
    PatchParameter_base* FindOrCreateHostControlParameter(int32_t, bool, CUG*) override { return nullptr; }
    bool ReadHostControlValue(int32_t, CUG*, int32_t&) override { return false; }
    void SetParameterEnumList(CUG*, int32_t id, const std::wstring& list) override
    {
        told[id].enumList = list;
    }
    // It holds no parameters: every list it is told is taken.
    std::wstring GetParameterEnumList(CUG*, int32_t) override { return {}; }
    void ConfigureParameter(CUG*, int32_t id, const ParameterConfiguration& c) override
    {
        // Merges field by field: a call that gives only a default text keeps the name an earlier
        // call gave. A given but empty text still counts as given and replaces the old one.
        ParameterConfiguration& kept = told[id];
        kept.name = c.name ? c.name : kept.name;
        kept.defaultText = c.defaultText ? c.defaultText : kept.defaultText;
        kept.enumList = c.enumList ? c.enumList : kept.enumList;
        kept.range = c.range ? c.range : kept.range;
    }
    void DeleteModuleParameters(CUG*, int32_t) override {}
    void RegisterParameterHandles(HandleRegistry&) override {}
    void MapSdk2PinToParameter(IPlug*) override {}
    void BuildDspPatchManager(ug_base*) override {}

    std::map<int32_t, ParameterConfiguration> told;
};

// A document module of the written module's type, answering to the recorder as its preset manager.
class StandInModule : public CUG
{
public:
    StandInModule(Module_Info* type, ConfigurationRecorder& recorder) : CUG(type), m_recorder(recorder) {}
    IPatchManager* GetPatchManager() const override { return &m_recorder; }

private:
    ConfigurationRecorder& m_recorder;
};
} // namespace

std::vector<ModuleParameterEntry> ConfigureParametersFromPlugs(ProjectWriter::Module* module)
{
    ConfigurationRecorder recorder;
    StandInModule standIn(const_cast<Module_Info*>(module->info), recorder);
    for (const auto& [id, description] : module->info->Parameters())
    {
        for (const ProjectWriter::Plug* plug : module->plugs)
        {
            const InterfaceObject* pin = plug->description;
            if (plug->io || pin->GetDirection() != 0 || (pin->GetFlags() & kPinFlagParameterPin) == 0 ||
                pin->GetParameterId() != id)
            {
                continue;
            }
            IPlug* documentPlug = nullptr;
            for (IPlug* candidate : standIn.GetPlugs())
            {
                // The pin id alone is not enough: the GUI side must agree too, so an equal id on
                // the other side is passed over.
                if (candidate->GetBaseDescription() != nullptr && candidate->GetDirection() == 0 &&
                    candidate->GetPinId() == pin->GetPinId() && candidate->IsGuiPlug() == pin->IsGuiPin())
                {
                    documentPlug = candidate;
                    break;
                }
            }
            if (documentPlug != nullptr)
            {
                const std::wstring text = PlugDefaultText(plug);
                // The text goes in before the parameter is configured, so that the configuration
                // runs with this module's default and not the type's.
                if (text != documentPlug->GetDefault())
                {
                    documentPlug->SetDefault(text);
                }
                standIn.ConfigureParameterFromPlug(documentPlug);
            }
            break;
        }
    }
    standIn.GetTitlePin().SetValue(module->title);
    standIn.SyncTitleFromPin();

    std::vector<ModuleParameterEntry> entries;
    const ProjectWriter::Plug* low = FindPlug(module, L"Lo Value");
    const ProjectWriter::Plug* high = FindPlug(module, L"Hi Value");
    for (const auto& [id, description] : module->info->Parameters())
    {
        const ParameterDescription& d = *description;
        // A negative persistence type means no entry, so the result can be shorter than the type's
        // parameter list.
        if (PresetManagerRecordWriter::PersistenceType(d.datatype) < 0)
        {
            continue;
        }
        // Indexing creates an empty note for a parameter nobody configured; the fallbacks below
        // then apply.
        const ParameterConfiguration& told = recorder.told[id];
        ModuleParameterEntry e;
        e.owner = module;
        e.description = &d;
        // A module without a panel face is named by no control: its parameters keep the names a load
        // gives them.
        const bool onPanel = (module->info->GetFlags() & kModuleFlagPanelView) != 0;
        // On a panel, a module titled "Cutoff" with no recorded name yields "Cutoff"; off the
        // panel a recorded name is ignored.
        e.name = onPanel ? told.name.value_or(module->title) : d.name;
        e.defaultText = told.defaultText.value_or(d.defaultText);
        // Both plugs are needed: texts "0" and "10" give every entry of the module the range 0 to
        // 10, while one alone leaves the entry's initial limits.
        if (low != nullptr && high != nullptr)
        {
            e.minimum = StringToDouble(PlugDefaultText(low));
            e.maximum = StringToDouble(PlugDefaultText(high));
        }
        // The description's own metadata wins; wires are searched only when it is empty.
        e.enumList = !d.metadata.empty() ? d.metadata : ListFromWiredInput(module);
        // Values are looked up by parameter id; without any, programValues stays as constructed.
        if (const auto given = module->parameterValues.find(id); given != module->parameterValues.end())
        {
            e.programValues = given->second;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}
} // namespace project_writer
