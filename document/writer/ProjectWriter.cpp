/*
 * Builds a project in memory and stores it as the bytes of a project file. Modules, plugs, wires
 * and type records are owned by m_records, while containers, modules and plugs refer to each other
 * by plain pointers into it. The Add, Connect and Set methods shape the patch, and each module
 * gets its type record, its own record and its plugs in that order. Write then stores version,
 * embedded files, head and patch through one archive, with ParameterManagers arranging the
 * parameters for that time. Most invalid requests are answered with std::invalid_argument.
 */
#include "document/writer/ProjectWriter.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/FileVersion.h"
#include "core/HostControls.h"
#include "core/PinFlags.h"
#include "document/CFeedbackDelay.h"
#include "document/CPattSeq.h"
#include "document/CanConnect.h"
#include "document/Ctl_Soundfont_base.h"
#include "document/IPatchManager.h"
#include "document/writer/ContainerRecordWriter.h"
#include "document/writer/Cug2RecordWriter.h"
#include "document/writer/DocumentClassRecordWriter.h"
#include "document/writer/EmbeddedFileRecordWriter.h"
#include "document/writer/LineRecordWriter.h"
#include "document/writer/ModuleRecordWriter.h"
#include "document/writer/ModuleTypeRecordWriter.h"
#include "document/writer/ParameterManagers.h"
#include "document/writer/PlugRecordWriter.h"
#include "document/writer/PresetManagerRecordWriter.h"
#include "document/writer/ProjectWriterParts.h"
#include "document/writer/ProjectWriterRecords.h"
#include "document/writer/SequencerRecordWriter.h"
#include "document/writer/SkinRecordWriter.h"
#include "document/writer/SoundfontRecordWriter.h"
#include "document/writer/VstPluginRecordWriter.h"
#include "document/writer/WrittenConnectionEnd.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/Resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

using namespace project_writer;

namespace
{
// Strict order of plugs within a module: ordinary plugs before IO plugs, then GUI pins before the
// rest unless the module lists its own pins, then rising pin id. Two equal plugs are each not
// before the other, which AddTypePlugs relies on to keep their order.
bool PlugBefore(const ProjectWriter::Plug* a, const ProjectWriter::Plug* b, bool listsOwnPins)
{
    if (a->io != b->io)
    {
        return b->io;
    }
    const bool guiA = !a->io && (a->description->GetFlags() & 0x400) != 0;
    const bool guiB = !b->io && (b->description->GetFlags() & 0x400) != 0;
    if (guiA != guiB && !listsOwnPins)
    {
        return guiA;
    }
    return a->description->GetPinId() < b->description->GetPinId();
}

bool IsHostedSignalPin(const InterfaceObject* d)
{
    return d->GetName() == L"Signal in" || d->GetName() == L"Signal Out";
}
} // namespace

ProjectWriter::Header::Header()
{
    title = L"Untitled";
    documentOption2 = true;
    uniqueIdText = L"KvT1";
    editorWidth = 400;
    editorHeight = 300;
    pluginFlags = 1;
    programCount = 64;
    vendorText = L"Korvane";
    productText = L"Korvane Test";
}

ProjectWriter::ProjectWriter(ModuleRegistry& registry)
    : m_registry(registry), m_records(std::make_unique<Records>())
{
    // The root goes through MakeModule like any other container, so the registry and m_records
    // must be set up first, as the initializer list does. Its null parent marks it as the top of
    // the patch.
    m_root = static_cast<Container*>(MakeModule(nullptr, FindType(L"Container"), L"Main", true));
}

ProjectWriter::~ProjectWriter() = default;

Module_Info* ProjectWriter::FindType(const std::wstring& typeId) const
{
    // Throwing here lets the callers use the result without a null test.
    Module_Info* type = m_registry.Find(typeId);
    if (type == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: the catalogue has no module type with that id");
    }
    return type;
}

namespace
{
// The document class of module-library types whose library makes a GUI half; the class itself lives
// above the writer, so it is known by name.
bool IsPlugin2Class(const CRuntimeClass* cls)
{
    return std::strcmp(cls->m_lpszClassName, Plugin2RecordWriter::classInfo.m_lpszClassName) == 0;
}

// The record a module is stored as: the document class its type's factory makes, where the writer
// knows that class's shape, else a plain CUG record. A sequencer or "VST Plugin" gets its data here.
std::unique_ptr<CObject> MakeModuleRecord(ProjectWriter::Module* m, Module_Info* type, bool container)
{
    const DocumentFactory factory = type->GetDocumentFactory();
    // The first match wins, and a container is decided by the caller's flag before its type's
    // factory is looked at.
    if (container)
    {
        return std::make_unique<ContainerRecordWriter>(static_cast<ProjectWriter::Container*>(m));
    }
    if (factory == Module_Info::Cug2DocumentFactory())
    {
        return std::make_unique<Cug2RecordWriter>(m);
    }
    if (factory == &CreateStepSeqDocObject || factory == &CreateDrumSeqDocObject)
    {
        // Only modules made here have sequencer data, which is what the Sequencer accessor tests
        // for.
        m->sequencer = std::make_unique<ProjectWriter::SequencerData>();
        m->drumSequencer = factory == &CreateDrumSeqDocObject;
        return std::make_unique<SequencerRecordWriter>(m);
    }
    if (factory == &CreateSoundfontOscillatorDocObject || factory == &CreateSoundfontPlayerDocObject)
    {
        return std::make_unique<SoundfontRecordWriter>(m, factory == &CreateSoundfontPlayerDocObject);
    }
    if (auto control = ControlModuleRecord(m, type->GetUniqueId()))
    {
        return control;
    }
    if (type->GetUniqueId() == L"VST Plugin")
    {
        // This data also tells AddTypePlugs that the module's signal pins need a Vst decorator, so
        // the record must be made before the plugs.
        m->hosted = std::make_unique<ProjectWriter::HostedPluginData>();
        return std::make_unique<VstPluginRecordWriter>(m);
    }
    if (factory == &CreateFeedbackDelayDocObject)
    {
        return std::make_unique<FeedbackDelayRecordWriter>(m);
    }
    if (factory == &CreateFeedbackDelayMidiDocObject)
    {
        return std::make_unique<FeedbackDelayMidiRecordWriter>(m);
    }
    // A type may have no document class, so the pointer is tested before its name is compared.
    if (const CRuntimeClass* cls = DocumentClassOf(type); cls != nullptr && IsPlugin2Class(cls))
    {
        return std::make_unique<Plugin2RecordWriter>(m);
    }
    if (auto record = DocumentClassRecord(m, type))
    {
        return record;
    }
    // What no test above recognises is still stored, with the common module fields only.
    return std::make_unique<ModuleRecordWriter>(m);
}
} // namespace

ModuleTypeRecordWriter* ProjectWriter::TypeRecord(const Module_Info* type)
{
    // The lookup makes an empty slot on first use. The record is then built once and noted in
    // typeOrder, so modules of one type share a record and the types keep the order of their first
    // use.
    auto& record = m_records->types[type];
    if (!record)
    {
        record = MakeModuleTypeRecord(type, m_records->pins);
        m_records->typeOrder.push_back(record.get());
    }
    return record.get();
}

ProjectWriter::Module* ProjectWriter::MakeModule(Container* parent, Module_Info* type,
                                                 const std::wstring& title, bool container)
{
    std::unique_ptr<Module> module = container ? std::make_unique<Container>() : std::make_unique<Module>();
    Module* m = module.get();
    m->info = type;
    m->parent = parent;
    m->title = title;
    m->handle = m_nextHandle++;
    // The order of these three calls matters: TypeRecord registers the pin records that
    // AddTypePlugs looks up, and MakeModuleRecord creates the hosted data that AddTypePlugs tests.
    m->type = TypeRecord(type);
    m->record = MakeModuleRecord(m, type, container);
    AddTypePlugs(m);
    if (parent)
    {
        parent->modules.push_back(m);
    }
    // Ownership passes to m_records; moving the unique_ptr does not move the module, so the
    // pointer already given to the parent stays valid.
    m_records->modules.push_back(std::move(module));
    return m;
}

void ProjectWriter::AddTypePlugs(Module* m)
{
    const Module_Info* type = m->info;
    const bool listsOwnPins = (type->GetFlags() & kModuleFlagListsOwnPins) != 0;
    for (const auto* map : {&type->GuiPins(), &type->DspPins()})
    {
        for (const auto& [id, d] : *map)
        {
            auto plug = std::make_unique<Plug>();
            Plug* p = plug.get();
            p->owner = m;
            p->description = d;
            p->io = (d->GetFlags() & kPinFlagIoPlug) != 0;
            // Throws if the type's record has not registered this description, so TypeRecord has
            // to come first.
            p->base = m_records->pins.at(d);
            if (!p->io && (d->GetFlags() & kPinFlagValueOnOutput) != 0)
            {
                p->decorators.push_back(
                    std::make_unique<PlugDecoratorRecordWriter>(PlugDecoratorRecordWriter::Sdk2, p->base));
            }
            else if (m->hosted && IsHostedSignalPin(d))
            {
                // Named after the guest's own inputs and outputs, as a new module's are.
                p->decorators.push_back(
                    std::make_unique<PlugDecoratorRecordWriter>(PlugDecoratorRecordWriter::Vst, p->base));
            }
            p->record = std::make_unique<PlugRecordWriter>(p);
            m_records->plugs.push_back(std::move(plug));
            // The reader's plug order, inserted the same stable way.
            auto& plugs = m->plugs;
            // A plug that belongs after the last one is appended; otherwise it goes in front of
            // the first plug it precedes. If pin ids 1 and 4 are present and 2 arrives, it lands
            // between them, and a plug equal to an existing one lands behind it.
            if (plugs.empty() || PlugBefore(plugs.back(), p, listsOwnPins))
            {
                plugs.push_back(p);
            }
            else
            {
                auto at = std::find_if(plugs.begin(), plugs.end(),
                                       [&](Plug* q) { return PlugBefore(p, q, listsOwnPins); });
                plugs.insert(at, p);
            }
        }
    }
}

ProjectWriter::Container* ProjectWriter::AddContainer(Container* parent, const std::wstring& title)
{
    return static_cast<Container*>(MakeModule(parent, FindType(L"Container"), title, true));
}

ProjectWriter::Module* ProjectWriter::AddModule(Container* parent, const std::wstring& typeId,
                                                const std::wstring& title)
{
    return MakeModule(parent, FindType(typeId), title, false);
}

ProjectWriter::Plug* ProjectWriter::PlugAt(Module* module, size_t index) const
{
    // The index follows the stored plug order, which is not the order of the catalogue's pin
    // lists; past the end the result is null.
    return index < module->plugs.size() ? module->plugs[index] : nullptr;
}

ProjectWriter::Plug* ProjectWriter::PlugNamed(Module* module, const std::wstring& name,
                                              int32_t direction) const
{
    for (Plug* plug : module->plugs)
    {
        // Compares the catalogue's name and direction, so a name given with SetPlugName is not
        // seen here.
        if (plug->description->GetName() == name && plug->description->GetDirection() == direction)
        {
            return plug;
        }
    }
    return nullptr;
}

ProjectWriter::Plug* ProjectWriter::PlugNamed(Module* module, const std::wstring& name) const
{
    for (Plug* plug : module->plugs)
    {
        std::wstring plugName = plug->description->GetName();
        for (const auto& d : plug->decorators)
        {
            // A name given to the plug replaces the catalogue's. SetPlugName puts new names in
            // front, so the first one found is the latest.
            if (d->kind == PlugDecoratorRecordWriter::Namable)
            {
                plugName = d->text;
                break;
            }
        }
        if (plugName == name)
        {
            return plug;
        }
    }
    return nullptr;
}

size_t ProjectWriter::PlugCount(Module* module) const
{
    return module->plugs.size();
}

void ProjectWriter::Connect(Plug* from, Plug* to)
{
    // The wire belongs to the container around the source module. The root has no such container,
    // so a wire cannot start at one of its plugs.
    Container* container = from->owner->parent;
    if (container == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: a wire needs a container");
    }
    // The writer makes only wires the editor would let a user draw.
    const bool connected = std::any_of(from->wires.begin(), from->wires.end(),
                                       [&](const CObject* w) { return OtherEnd(from, w) == to; });
    std::wstring refusal;
    if (!CanConnect(WrittenConnectionEnd(from), WrittenConnectionEnd(to), connected, refusal))
    {
        // A refusal without a text stands for a plug wired to itself, so that case gets its
        // message here.
        throw std::invalid_argument(
            "ProjectWriter: " +
            WStringToUtf8(refusal.empty() ? L"a plug cannot be wired to itself" : refusal));
    }
    ConnectAsStored(from, to);
}

// Makes the wire without asking CanConnect, so a patch can hold connections that Connect would
// refuse.
void ProjectWriter::ConnectAsStored(Plug* from, Plug* to)
{
    Container* container = from->owner->parent;
    if (container == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: a wire needs a container");
    }
    auto wire = std::make_unique<LineRecordWriter>(from, to);
    wire->node.handle = m_nextHandle++;
    // The description of the "Line" type is made with the first wire, so a patch without wires
    // does not list it.
    auto& lineType = m_records->types[FindType(L"Line")];
    if (!lineType)
    {
        lineType = std::make_unique<ModuleTypeRecordWriter>(FindType(L"Line"), m_records->pins);
        m_records->typeOrder.push_back(lineType.get());
    }
    wire->node.type = lineType.get();
    // One record is listed by both plugs and by the container, and m_records owns it. Storing the
    // same pointer in all three places makes them refer to one wire.
    from->wires.push_back(wire.get());
    to->wires.push_back(wire.get());
    container->wires.push_back(wire.get());
    m_records->wires.push_back(std::move(wire));
}

// Copies what makes the plug an IO plug of its kind but not its partner, direction, datatype, name
// or wires, so the new plug counts as spare again. It is appended, which leaves the indexes of
// existing plugs unchanged.
ProjectWriter::Plug* ProjectWriter::MakeSpareLike(Module* module, Plug* spare)
{
    auto plug = std::make_unique<Plug>();
    Plug* p = plug.get();
    p->owner = module;
    p->description = spare->description;
    p->io = spare->io;
    p->base = spare->base;
    p->record = std::make_unique<PlugRecordWriter>(p);
    module->plugs.push_back(p);
    m_records->plugs.push_back(std::move(plug));
    return p;
}

std::pair<ProjectWriter::Plug*, ProjectWriter::Plug*>
ProjectWriter::PairContainerIo(Container* container, Module* ioModule, int32_t containerDirection,
                               int32_t datatype, const std::wstring& name)
{
    auto lastSpare = [](Module* m) -> Plug*
    {
        for (auto it = m->plugs.rbegin(); it != m->plugs.rend(); ++it)
        {
            // Spare means an IO plug with neither partner nor wires; searching from the back finds
            // the one MakeSpareLike added last.
            if ((*it)->io && (*it)->partner == nullptr && (*it)->wires.empty())
            {
                return *it;
            }
        }
        return nullptr;
    };
    Plug* outer = lastSpare(container);
    Plug* inner = lastSpare(ioModule);
    // Both plugs are found before either is changed, so a failed call leaves the patch as it was.
    if (outer == nullptr || inner == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: no spare container plug to pair");
    }
    outer->partner = inner;
    inner->partner = outer;
    outer->direction = containerDirection;
    // The inner plug faces the other way: a container direction of 0 gives 1 inside, and 1 gives
    // 0.
    inner->direction = containerDirection == 0 ? 1 : 0;
    outer->datatype = inner->datatype = datatype;
    SetPlugName(outer, name);
    SetPlugName(inner, name);
    // Each side gets a new spare in place of the one just used, so the next pairing finds one.
    MakeSpareLike(container, outer);
    MakeSpareLike(ioModule, inner);
    return {outer, inner};
}

void ProjectWriter::SetPlugName(Plug* plug, const std::wstring& name)
{
    // The new link has to take the current chain head as its next link before it is inserted,
    // since it becomes the head itself.
    auto d =
        std::make_unique<PlugDecoratorRecordWriter>(PlugDecoratorRecordWriter::Namable, plug->ChainHead());
    d->text = name;
    plug->decorators.insert(plug->decorators.begin(), std::move(d));
}

void ProjectWriter::SetPlugDefault(Plug* plug, const std::wstring& text)
{
    // Priority 40 sits behind names (20) and value bindings (30), in front of the base.
    auto d = std::make_unique<PlugDecoratorRecordWriter>(PlugDecoratorRecordWriter::Default, plug->base);
    d->text = text;
    auto at = plug->decorators.end();
    if (!plug->decorators.empty())
    {
        // The last link used to lead straight to the base and must now lead to the default, whose
        // own next link is the base. The address is taken here because d is empty once it has been
        // moved into the list.
        plug->decorators.back()->inner = d.get();
    }
    plug->decorators.insert(at, std::move(d));
}

void ProjectWriter::SetHandle(Module* module, int32_t handle)
{
    // Leaves m_nextHandle alone; FirstFreeHandle reads the module handles again at each write, so
    // parameters are still numbered above a handle set here.
    module->handle = handle;
}

int32_t ProjectWriter::GetHandle(const Module* module) const
{
    return module->handle;
}

ProjectWriter::Module* ProjectWriter::AsModule(Container* container)
{
    return container;
}

void ProjectWriter::SetPanelRect(Module* module, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    module->panelRect[0] = left;
    module->panelRect[1] = top;
    module->panelRect[2] = right;
    module->panelRect[3] = bottom;
}

bool ProjectWriter::StoresPanelRect(const Module* module)
{
    // The answer depends on the kind of record the module is stored as. A document class record
    // knows its own layout, and of the others three kinds store the rectangle.
    if (const auto* record = dynamic_cast<const DocumentClassRecordWriter*>(module->record.get()))
    {
        return record->StoresPanelRect();
    }
    return dynamic_cast<const Cug2RecordWriter*>(module->record.get()) != nullptr ||
           dynamic_cast<const SoundfontRecordWriter*>(module->record.get()) != nullptr ||
           dynamic_cast<const VstPluginRecordWriter*>(module->record.get()) != nullptr;
}

void ProjectWriter::SetSoundfontFileName(Module* module, const std::wstring& text)
{
    if (module == nullptr || dynamic_cast<const SoundfontRecordWriter*>(module->record.get()) == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: not a SoundFont module");
    }
    // The file name has no field of its own here: it becomes the default of the module's "File
    // Name" plug.
    SetPlugDefault(PlugNamed(module, L"File Name"), text);
}

void ProjectWriter::SetDisabled(Module* module, bool disabled)
{
    module->disabled = disabled;
}

void ProjectWriter::SetParameterValue(Module* module, int32_t parameterId, int32_t program,
                                      const std::wstring& text)
{
    if (module == nullptr || module->info == nullptr || module->info->FindParameter(parameterId) == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: the module's type has no such parameter");
    }
    // Programs count from 0, so kProgramCount itself is already out of range.
    if (program < 0 || program >= IPatchManager::kProgramCount)
    {
        throw std::invalid_argument("ProjectWriter: no such program");
    }
    // Kept as text and replaced if the same parameter and program are set again; no conversion to
    // the parameter's datatype happens here.
    module->parameterValues[parameterId][program] = text;
}

void ProjectWriter::StoreWithoutParameters(Module* module)
{
    // ParameterManagers skips the module when this is false, so no parameter records are made for
    // it.
    module->storesParameters = false;
}

ProjectWriter::SequencerData& ProjectWriter::Sequencer(Module* module)
{
    if (module == nullptr || !module->sequencer)
    {
        throw std::invalid_argument("ProjectWriter: the module is not a sequencer");
    }
    return *module->sequencer;
}

void ProjectWriter::SetStoredDirection(Plug* plug, int32_t direction)
{
    plug->direction = direction;
}

void ProjectWriter::Unlist(Module* module)
{
    // The module stays owned by m_records and keeps its parent, so ListAgain can bring it back.
    // While unlisted, a patch automator no longer counts for its container, because
    // HoldsPatchAutomator reads this list.
    std::erase(module->parent->modules, module);
}

void ProjectWriter::ListAgain(Container* parent, Module* module)
{
    // The module goes to the end, whatever its earlier place, and its parent pointer is not
    // changed. It is meant for a module taken out with Unlist; one still listed would appear
    // twice.
    parent->modules.push_back(module);
}

void ProjectWriter::SetHideUnwiredPins(Container* container, bool hide)
{
    container->hideUnwiredPins = hide;
}

void ProjectWriter::SetHostControl(Container* container, int32_t hostControlId, int32_t value)
{
    if (!HostControlIsPerModule(hostControlId))
    {
        throw std::invalid_argument("ProjectWriter: only per-module host controls are stored per container");
    }
    // All host controls are collected in the root's manager, whichever container they belong to;
    // ParameterManagers spreads them at write time. Once this manager exists, Write accepts only
    // versions from 120243 on.
    auto& manager = m_records->presetManager;
    if (!manager)
    {
        manager = std::make_unique<PresetManagerRecordWriter>();
        m_root->presetManager = manager.get();
    }
    for (HostControlEntry& e : manager->entries)
    {
        if (e.owner == container && e.id == hostControlId)
        {
            // Setting a control again changes the value and keeps the handle, so a container has
            // one entry per control.
            e.value = value;
            return;
        }
    }
    manager->entries.push_back({container, hostControlId, value, m_nextHandle++});
}

void ProjectWriter::SetPolyphony(Container* container, int32_t voices)
{
    SetHostControl(container, HC_POLYPHONY, voices);
}

void ProjectWriter::SetReserveVoices(Container* container, int32_t voices)
{
    SetHostControl(container, HC_RESERVE_VOICES, voices);
}

void ProjectWriter::SetSkinName(Container* container, const std::wstring& name)
{
    container->skinName = name;
}

ProjectWriter::HostedPluginData& ProjectWriter::HostedPlugin(Module* module)
{
    if (module == nullptr || !module->hosted)
    {
        throw std::invalid_argument("ProjectWriter: not a VST Plugin module");
    }
    return *module->hosted;
}

ProjectWriter::Plug* ProjectWriter::AddRepeatedPlug(Module* module, const std::wstring& pinName)
{
    auto last = module->plugs.end();
    for (auto it = module->plugs.begin(); it != module->plugs.end(); ++it)
    {
        // Goes on to the last plug of that name, so that repeated plugs stay together in the order
        // they were added.
        if ((*it)->description->GetName() == pinName)
        {
            last = it;
        }
    }
    if (last == module->plugs.end())
    {
        throw std::invalid_argument("ProjectWriter: the module has no such pin");
    }
    const Plug* like = *last;
    auto plug = std::make_unique<Plug>();
    Plug* p = plug.get();
    p->owner = module;
    p->description = like->description;
    p->io = like->io;
    p->base = like->base;
    // The copy needs its own Vst decorator, as links are owned by one plug each. A name or a
    // default on the original is not carried over.
    if (!like->decorators.empty() && like->decorators.back()->kind == PlugDecoratorRecordWriter::Vst)
    {
        p->decorators.push_back(
            std::make_unique<PlugDecoratorRecordWriter>(PlugDecoratorRecordWriter::Vst, p->base));
    }
    p->record = std::make_unique<PlugRecordWriter>(p);
    // With pins A, B, B, C a new B becomes the fourth plug and C the fifth, so indexes used with
    // PlugAt shift behind it.
    module->plugs.insert(last + 1, p);
    m_records->plugs.push_back(std::move(plug));
    return p;
}

void ProjectWriter::AddEmbeddedFile(const std::wstring& name, std::vector<uint8_t> bytes)
{
    m_records->files.push_back(std::make_unique<EmbeddedFileRecordWriter>(name, std::move(bytes)));
}

std::vector<uint8_t> ProjectWriter::Write() const
{
    return Write(kCurrentFileVersion, nullptr);
}

std::vector<uint8_t> ProjectWriter::Write(int32_t v) const
{
    return Write(v, nullptr);
}

std::vector<uint8_t> ProjectWriter::Write(int32_t v, std::vector<ProjectField>* fields) const
{
    // Older records cannot say which host control a stored parameter is.
    if (m_records->presetManager && v < 120243)
    {
        throw std::invalid_argument("ProjectWriter: host controls need file version 120243 or later");
    }
    // Must live until the bytes are complete: its constructor rearranges the managers and its
    // destructor restores them, also when writing throws.
    const ParameterManagers parameterManagers(*this, v);
    // Declared ahead of the file, which holds a pointer to it, so that it is destroyed later than
    // the file.
    std::optional<FieldRecorder> recorder;
    if (fields)
    {
        fields->clear();
        recorder.emplace(*fields);
    }
    ProjectArchiveFile file(v, recorder ? &*recorder : nullptr);
    // The skin records are made while the head is written but have to outlive the archive, which
    // knows objects it has stored by their addresses; a reused address could pass for an old
    // object.
    std::vector<std::unique_ptr<RecordWriter>> skinRecords;
    {
        CArchive ar(&file, CArchive::store);
        Out(ar) << v;
        WriteEmbeddedFiles(ar, v);
        WriteHead(ar, v, skinRecords);
        WritePatch(ar, v);
        // Closing flushes the archive's buffer into the file; the length read below would
        // otherwise be too small.
        ar.Close();
    }
    const size_t size = size_t(file.GetLength());
    // Detach hands over the file's buffer, so it is copied and then released here.
    uint8_t* data = file.Detach();
    std::vector<uint8_t> bytes(data, data + size);
    free(data);
    return bytes;
}

void ProjectWriter::WriteEmbeddedFiles(CArchive& ar, int32_t v) const
{
    if (!HeadGate::kEmbeddedFiles.Holds(v))
    {
        return;
    }
    // Only the form of the count differs between versions; the references after it are the same.
    if (HeadGate::kEmbeddedFileCount.Holds(v))
    {
        Out(ar) << int32_t(m_records->files.size());
    }
    else
    {
        WriteCountField(ar, m_records->files.size());
    }
    for (const auto& f : m_records->files)
    {
        WriteRef(ar, f.get());
    }
}

void ProjectWriter::WriteHead(CArchive& ar, int32_t v,
                              std::vector<std::unique_ptr<RecordWriter>>& skinRecords) const
{
    // Each field is tied to its own version gate and written in file order, so moving a block
    // changes the layout. Fields that only some versions have and that the header does not hold
    // are filled with empty or zero values.
    if (HeadGate::kOldHeadText.Holds(v))
    {
        WriteText(ar, L"");
    }
    if (HeadGate::kOldHeadBlock.Holds(v))
    {
        const uint8_t zeros[180] = {};
        WriteBytes(ar, zeros, sizeof(zeros));
    }
    const Header& h = m_header;
    WriteText(ar, h.title);
    if (HeadGate::kDocumentOption1.Holds(v))
    {
        Out(ar) << int32_t(h.documentOption1 ? 1 : 0);
    }
    if (HeadGate::kDocumentOption2.Holds(v))
    {
        Out(ar) << int32_t(h.documentOption2 ? 1 : 0);
    }
    if (HeadGate::kOldHeadInt1.Holds(v))
    {
        Out(ar) << int32_t(0);
    }
    if (HeadGate::kOldHeadInt2.Holds(v))
    {
        Out(ar) << int32_t(0);
    }
    if (HeadGate::kPluginIdentity.Holds(v))
    {
        WritePluginIdentity(ar, v, skinRecords);
    }
    if (HeadGate::kPatchFlagByte.Holds(v))
    {
        Out(ar) << uint8_t(0);
    }
}

void ProjectWriter::WritePluginIdentity(CArchive& ar, int32_t v,
                                        std::vector<std::unique_ptr<RecordWriter>>& skinRecords) const
{
    const Header& h = m_header;
    WriteText(ar, h.uniqueIdText);
    if (HeadGate::kProjectText1.Holds(v))
    {
        WriteText(ar, h.projectText1);
    }
    if (HeadGate::kProjectFlag1.Holds(v))
    {
        Out(ar) << int32_t(h.projectFlag1 ? 1 : 0);
        WriteText(ar, h.projectText2);
    }
    if (HeadGate::kMonoFlag.Holds(v))
    {
        Out(ar) << int32_t(h.monoFlag ? 1 : 0);
    }
    if (HeadGate::kEditorSize.Holds(v))
    {
        Out(ar) << h.editorWidth << h.editorHeight;
    }
    // The product text depends on this outer gate alone, while the vendor text and the two texts
    // after it also need gates of their own.
    if (HeadGate::kPluginFlags.Holds(v))
    {
        Out(ar) << h.pluginFlags << h.programCount;
        if (HeadGate::kVendorText.Holds(v))
        {
            WriteText(ar, h.vendorText);
        }
        if (HeadGate::kProjectText4.Holds(v))
        {
            WriteText(ar, h.projectText4);
        }
        if (HeadGate::kOldPluginText.Holds(v))
        {
            WriteText(ar, L"");
        }
        WriteText(ar, h.productText);
    }
    // The integer says whether a skin block follows, not how many skins there are.
    if (h.skins.empty())
    {
        Out(ar) << int32_t(0); // no skin block
    }
    else
    {
        Out(ar) << int32_t(1);
        WriteSkinBlock(ar, h.skins, skinRecords);
    }
}

// The root container's record, then the module-description block up to a null reference.
void ProjectWriter::WritePatch(CArchive& ar, int32_t v) const
{
    // The rest of the patch is reached from the root by references, so no module list is written
    // here.
    WriteRef(ar, m_root->record.get());
    if (HeadGate::kOldPatchText.Holds(v))
    {
        WriteText(ar, L"");
    }
    if (HeadGate::kModuleRegistry.Holds(v))
    {
        // Follows the order of first use rather than the map keyed by type, so the order of this
        // block does not hang on the map's.
        for (ModuleTypeRecordWriter* type : m_records->typeOrder)
        {
            WriteRef(ar, type);
        }
        // No count is written, so the null reference is what ends the list.
        WriteRef(ar, nullptr);
    }
}

std::vector<uint8_t> ProjectWriter::WriteScrambled() const
{
    // Scrambling works in place on this fresh copy in the current file version, so the patch
    // itself is not affected.
    std::vector<uint8_t> bytes = Write();
    ScrambleResourceBytes(bytes.data(), bytes.size());
    return bytes;
}
