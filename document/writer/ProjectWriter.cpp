#include "document/writer/ProjectWriter.h"

#include "catalogue/ModuleRegistry.h"
#include "catalogue/Module_Info.h"
#include "catalogue/Module_Info3.h"
#include "catalogue/Module_Info_Plugin.h"
#include "document/CFeedbackDelay.h"
#include "document/CanConnect.h"
#include "platform/win32/CodePages.h"
#include "document/CPattSeq.h"
#include "document/CUG.h"
#include "document/IPatchManager.h"
#include "catalogue/IPlug.h"
#include "document/Ctl_Soundfont_base.h"
#include "platform/mfc/ArchiveString.h"
#include "catalogue/ParameterDescription.h"
#include "core/Datatype.h"
#include "core/NumberText.h"
#include "core/HostControls.h"
#include "core/PinFlags.h"
#include "core/TypedValue.h"
#include "core/FileVersion.h"
#include "catalogue/InterfaceObject.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/Resources.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace
{
// The version the records are being written at (one write at a time).
int32_t g_version = kCurrentFileVersion;

// Notes the fields of a write that asked for its field map. The writer then settles the archive after
// every field (Settle), so every file write is one field or part of one; a span (a text, a reference with its class
// header, a count) gathers the writes made inside it into one field.
class FieldRecorder
{
public:
    explicit FieldRecorder(std::vector<ProjectField>& fields) : m_fields(fields) {}

    void NoteWrite(uint64_t at, size_t count)
    {
        if (m_span && m_spanField != kNoField)
        {
            ProjectField& field = m_fields[m_spanField];
            field.size = static_cast<uint32_t>(at + count - field.offset);
            field.end = field.offset + field.size;
            return;
        }
        const ProjectFieldKind kind = m_span ? *m_span : count > 8 ? ProjectFieldKind::Bytes : ProjectFieldKind::Number;
        m_fields.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(count), kind,
                            static_cast<uint32_t>(at + count)});
        if (m_span)
        {
            m_spanField = m_fields.size() - 1;
        }
    }

    struct SpanState
    {
        std::optional<ProjectFieldKind> span;
        size_t field;
    };
    SpanState Open(ProjectFieldKind kind)
    {
        const SpanState saved{m_span, m_spanField};
        m_span = kind;
        m_spanField = kNoField;
        return saved;
    }
    size_t Count() const { return m_fields.size(); }
    // The field at index stands for everything written up to position.
    void ExtendRecord(size_t index, uint64_t position)
    {
        if (index < m_fields.size())
        {
            m_fields[index].end = static_cast<uint32_t>(position);
        }
    }
    // A reference's class header and tag are written; the record's own fields follow.
    void EndSpan() { m_span.reset(); }
    void Restore(const SpanState& saved)
    {
        m_span = saved.span;
        m_spanField = saved.field;
    }

private:
    static constexpr size_t kNoField = ~size_t(0);
    std::vector<ProjectField>& m_fields;
    std::optional<ProjectFieldKind> m_span;
    size_t m_spanField = kNoField;
};

// The recorder of the write in progress; null unless a field map was asked for.
FieldRecorder* g_fields = nullptr;

class FieldRecordingFile : public CMemFile
{
public:
    void Write(const void* buffer, size_t count) override
    {
        if (g_fields && count > 0)
        {
            g_fields->NoteWrite(GetPosition(), count);
        }
        CMemFile::Write(buffer, count);
    }
};

// With a field map wanted, what the archive holds back reaches the file now, so that the file sees
// each field as one write.
void Settle(CArchive& ar)
{
    if (g_fields)
    {
        ar.Flush();
    }
}

// Numbers go out one field at a time: Out(ar) << a << b.
class FieldOut
{
public:
    explicit FieldOut(CArchive& ar) : m_ar(ar) {}
    template<class T>
    FieldOut& operator<<(T value)
    {
        m_ar << value;
        Settle(m_ar);
        return *this;
    }

private:
    CArchive& m_ar;
};

FieldOut Out(CArchive& ar)
{
    return FieldOut(ar);
}

class FieldSpan
{
public:
    explicit FieldSpan(ProjectFieldKind kind)
    {
        if (g_fields)
        {
            m_saved = g_fields->Open(kind);
        }
    }
    ~FieldSpan()
    {
        if (g_fields)
        {
            g_fields->Restore(m_saved);
        }
    }
    FieldSpan(const FieldSpan&) = delete;
    FieldSpan& operator=(const FieldSpan&) = delete;

private:
    FieldRecorder::SpanState m_saved{};
};

void WriteText(CArchive& ar, const std::wstring& text)
{
    FieldSpan span(ProjectFieldKind::Text);
    WriteWString(ar, text);
    Settle(ar);
}

void WriteRef(CArchive& ar, const CObject* object)
{
    const size_t first = g_fields ? g_fields->Count() : 0;
    {
        FieldSpan span(ProjectFieldKind::Reference);
        ar.WriteObject(object);
        Settle(ar);
    }
    if (g_fields)
    {
        // Settled: the file's position is the archive's.
        g_fields->ExtendRecord(first, ar.GetFile()->GetPosition());
    }
}

void WriteCountField(CArchive& ar, uint64_t count)
{
    FieldSpan span(ProjectFieldKind::Count);
    ar.WriteCount(count);
    Settle(ar);
}

// A record written under a class name of the reader; never read back through this class.
class WRecord : public CObject
{
public:
    void Serialize(CArchive& ar) final
    {
        if (g_fields)
        {
            ar.Flush();
            g_fields->EndSpan();
        }
        Body(ar);
    }
    virtual void Body(CArchive& ar) = 0;
};

#define KV_WRITER_CLASS(name, schema)                                                                        \
    static constexpr CRuntimeClass classInfo{name, (schema), nullptr, &CObject::classInfo};                  \
    const CRuntimeClass* GetRuntimeClass() const override                                                    \
    {                                                                                                        \
        return &classInfo;                                                                                   \
    }

class WPinDescription : public WRecord
{
public:
    KV_WRITER_CLASS("InterfaceObject", 1)
    explicit WPinDescription(const InterfaceObject* d) : description(d) {}
    void Body(CArchive& ar) override
    {
        Out(ar) << description->GetDirection();
        WriteText(ar, description->GetName());
        WriteText(ar, description->GetDefault());
        WriteText(ar, description->GetListText());
        Out(ar) << description->GetFlags() << description->GetDatatype() << description->GetPinId()
           << description->GetParameterId() << description->GetParameterField();
        if (g_version >= 120260)
        {
            Out(ar) << description->GetHostControlId();
        }
        else
        {
            const int32_t id = description->GetHostControlId();
            WriteText(ar, id >= 0 ? HostControlName(id) : std::wstring());
        }
    }
    const InterfaceObject* description;
};

class WModuleType : public WRecord
{
public:
    KV_WRITER_CLASS("Module_Info", 1)
    WModuleType(const Module_Info* t, std::map<const InterfaceObject*, WPinDescription*>& pins) : type(t)
    {
        for (const auto* map : {&t->DspPins(), &t->GuiPins()})
        {
            for (const auto& [id, d] : *map)
            {
                auto& slot = pins[d];
                if (slot == nullptr)
                {
                    slot = new WPinDescription(d);
                    ownedPins.emplace_back(slot);
                }
            }
        }
        descriptions = &pins;
    }
    void Body(CArchive& ar) override
    {
        WriteText(ar, type->GetUniqueId());
        Out(ar) << type->GetNameStringId() << type->GetGroupStringId() << int32_t(type->GetFlags());
        if (g_version > 117999)
        {
            WriteText(ar, type->GetNameText());
            WriteText(ar, type->GetGroupText());
        }
        if (g_version > 119069)
        {
            WriteText(ar, type->GetHelpUrl());
        }
        for (const auto* map : {&type->DspPins(), &type->GuiPins()})
        {
            Out(ar) << int32_t(map->size());
            for (const auto& [id, d] : *map)
            {
                WriteRef(ar, descriptions->at(d));
            }
        }
        Out(ar) << int32_t(type->Parameters().size());
        for (const auto& [id, p] : type->Parameters())
        {
            Out(ar) << p->id << p->datatype << p->flags;
            if (g_version > 119081)
            {
                WriteText(ar, p->name);
            }
        }
    }
    const Module_Info* type;
    std::map<const InterfaceObject*, WPinDescription*>* descriptions;
    std::vector<std::unique_ptr<WPinDescription>> ownedPins;
};

// A module type whose code lives in a module library the project embeds: the description carries the
// library's record after the common fields.
class WModuleType3 : public WModuleType
{
public:
    KV_WRITER_CLASS("Module_Info3", 1)
    WModuleType3(const Module_Info3* t, std::map<const InterfaceObject*, WPinDescription*>& pins)
        : WModuleType(t, pins), library(t)
    {
    }
    void Body(CArchive& ar) override
    {
        WModuleType::Body(ar);
        Out(ar) << library->GetAudioFlags() << library->GetGraphicsApi();
        WriteText(ar, library->GetDllFileName());
        Out(ar) << uint8_t(library->HasGui() ? 1 : 0) << uint8_t(library->HasDsp() ? 1 : 0);
    }
    const Module_Info3* library;
};

// A module type of the older callback form: the library's record after the common fields, so that a
// project that embeds the library can make the type before the catalogue has seen the library.
class WModuleTypePlugin : public WModuleType
{
public:
    KV_WRITER_CLASS("Module_Info_Plugin", 1)
    WModuleTypePlugin(const Module_Info_Plugin* t, std::map<const InterfaceObject*, WPinDescription*>& pins)
        : WModuleType(t, pins), library(t)
    {
    }
    void Body(CArchive& ar) override
    {
        WModuleType::Body(ar);
        Out(ar) << library->GetModuleIndex() << library->GetExtraNumber() << library->GetAudioFlags();
        WriteText(ar, library->GetDllPath());
    }
    const Module_Info_Plugin* library;
};

class WDecorator : public WRecord
{
public:
    enum Kind
    {
        Namable,
        Default,
        Sdk2,
        AutoDuplicate,
        Vst
    };
    static constexpr CRuntimeClass namable{"Plug_decorator_namable", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass deflt{"Plug_decorator_default", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass sdk2{"Plug_decorator_sdk2", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass autodup{"Plug_decorator_autoduplicate", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass vst{"Plug_decorator_vst", 1, nullptr, &CObject::classInfo};
    WDecorator(Kind k, CObject* next) : kind(k), inner(next) {}
    const CRuntimeClass* GetRuntimeClass() const override
    {
        switch (kind)
        {
            case Namable:
                return &namable;
            case Default:
                return &deflt;
            case Sdk2:
                return &sdk2;
            case Vst:
                return &vst;
            default:
                return &autodup;
        }
    }
    void Body(CArchive& ar) override
    {
        WriteRef(ar, inner);
        switch (kind)
        {
            case Namable:
            case Default:
                WriteText(ar, text);
                break;
            case Sdk2:
                if (g_version >= 111380)
                {
                    Out(ar) << number;
                }
                break;
            case AutoDuplicate:
                Out(ar) << number;
                break;
            case Vst:
                break;
        }
    }
    Kind kind;
    CObject* inner;
    std::wstring text;
    int32_t number = -1;
};

class WWire;
class WModuleRecord;
} // namespace

struct ProjectWriter::Node
{
    virtual ~Node() = default;
    int32_t handle = -1;
    WModuleType* type = nullptr;
};

namespace
{
class WPlugRecord;
}

struct ProjectWriter::Plug
{
    Module* owner = nullptr;
    const InterfaceObject* description = nullptr;
    bool io = false;
    int32_t direction = 0;
    int32_t datatype = 5;
    Plug* partner = nullptr;
    std::vector<std::unique_ptr<WDecorator>> decorators; // head first
    CObject* base = nullptr;
    std::vector<CObject*> wires;
    std::unique_ptr<CObject> record;
    CObject* ChainHead() const { return decorators.empty() ? base : decorators.front().get(); }
};

struct ProjectWriter::Module : ProjectWriter::Node
{
    const Module_Info* info = nullptr;
    Container* parent = nullptr;
    std::wstring title;
    bool disabled = false;
    int32_t panelRect[4] = {0, 0, 0, 0};
    std::unique_ptr<SequencerData> sequencer;
    bool drumSequencer = false;
    std::unique_ptr<HostedPluginData> hosted;
    std::vector<Plug*> plugs;
    std::unique_ptr<CObject> record;
};

struct ProjectWriter::Container : ProjectWriter::Module
{
    std::vector<Module*> modules;
    std::vector<CObject*> wires;
    bool hideUnwiredPins = false;
    CObject* presetManager = nullptr; // the root's, when it stores host controls
    std::wstring skinName = L"default";
};

namespace
{
void WriteDocOb(CArchive& ar, const ProjectWriter::Node& node)
{
    if (g_version >= 110001)
    {
        WriteRef(ar, node.type);
        Out(ar) << node.handle;
    }
}

void WriteRect(CArchive& ar, int32_t l, int32_t t, int32_t r, int32_t b)
{
    Out(ar) << l << t << r << b;
}

class WPlugRecord : public WRecord
{
public:
    static constexpr CRuntimeClass plug{"CPlug4", 1, nullptr, &CObject::classInfo};
    static constexpr CRuntimeClass ioPlug{"CPlugIO4", 1, nullptr, &CObject::classInfo};
    explicit WPlugRecord(ProjectWriter::Plug* p) : data(p) {}
    const CRuntimeClass* GetRuntimeClass() const override { return data->io ? &ioPlug : &plug; }
    void Body(CArchive& ar) override
    {
        WriteRef(ar, data->ChainHead());
        if (g_version >= 119080)
        {
            Out(ar) << int32_t(data->wires.size());
        }
        else
        {
            WriteCountField(ar, data->wires.size());
        }
        for (CObject* wire : data->wires)
        {
            WriteRef(ar, wire);
        }
        if (data->io)
        {
            Out(ar) << int16_t(data->direction) << int16_t(data->datatype);
            WriteRef(ar, data->partner ? data->partner->record.get() : nullptr);
        }
    }
    ProjectWriter::Plug* data;
};

class WWire : public WRecord
{
public:
    KV_WRITER_CLASS("CLine2", 1)
    WWire(ProjectWriter::Plug* f, ProjectWriter::Plug* t) : from(f), to(t) {}
    void Body(CArchive& ar) override
    {
        WriteDocOb(ar, node);
        WriteRef(ar, from->record.get());
        WriteRef(ar, to->record.get());
        if (g_version > 118899)
        {
            Out(ar) << int32_t(0);
        }
    }
    ProjectWriter::Node node;
    ProjectWriter::Plug* from;
    ProjectWriter::Plug* to;
};

void WriteCug(CArchive& ar, const ProjectWriter::Module& m)
{
    WriteDocOb(ar, m);
    Out(ar) << int32_t(m.plugs.size());
    for (ProjectWriter::Plug* plug : m.plugs)
    {
        WriteRef(ar, plug->record.get());
    }
    WriteText(ar, m.title);
    Out(ar) << int16_t(m.disabled ? 1 : 0);
    WriteRect(ar, 0, 0, 100, 60);
    if (g_version > 118999 && g_version < 120241)
    {
        Out(ar) << int32_t(0);
    }
}

class WModuleRecord : public WRecord
{
public:
    KV_WRITER_CLASS("CUG", 1)
    explicit WModuleRecord(ProjectWriter::Module* m) : module(m) {}
    void Body(CArchive& ar) override { WriteCug(ar, *module); }
    ProjectWriter::Module* module;
};

// Modules whose document class stores exactly the CUG record under its own name.
class WFeedbackDelayRecord : public WModuleRecord
{
public:
    KV_WRITER_CLASS("CFeedbackDelay", 1)
    using WModuleRecord::WModuleRecord;
};

class WFeedbackDelayMidiRecord : public WModuleRecord
{
public:
    KV_WRITER_CLASS("CFeedbackDelayMidi", 1)
    using WModuleRecord::WModuleRecord;
};

// Modules of callback-registered and SDK3 types: the CUG record and the panel rectangle.
class WCug2Record : public WRecord
{
public:
    KV_WRITER_CLASS("CUG2", 1)
    explicit WCug2Record(ProjectWriter::Module* m) : module(m) {}
    void Body(CArchive& ar) override
    {
        WriteCug(ar, *module);
        const int32_t* r = module->panelRect;
        WriteRect(ar, r[0], r[1], r[2], r[3]);
    }
    ProjectWriter::Module* module;
};

// Panel-control modules registered without a document factory of their own: the class their panel face
// needs, and the file version from which that class reads its panel rectangle.
struct ControlModuleClass
{
    const wchar_t* typeId;
    const CRuntimeClass* documentClass;
    int32_t rectFrom;
};
constexpr CRuntimeClass kCtlSlider{"Ctl_Slider", 1, nullptr, &CObject::classInfo};
constexpr CRuntimeClass kCtlText{"Ctl_Text", 1, nullptr, &CObject::classInfo};
constexpr CRuntimeClass kCtlPeakMeter{"Ctl_PeakMeter", 1, nullptr, &CObject::classInfo};
constexpr CRuntimeClass kCtlLed{"Ctl_LED", 1, nullptr, &CObject::classInfo};
constexpr CRuntimeClass kCtlVoltMeter{"Ctl_VoltMeter", 1, nullptr, &CObject::classInfo};
constexpr CRuntimeClass kCtlKeyboard2{"Ctl_Keyboard2", 1, nullptr, &CObject::classInfo};
constexpr CRuntimeClass kCtlTty{"Ctl_tty", 1, nullptr, &CObject::classInfo};
constexpr ControlModuleClass kControlModuleClasses[] = {
    {L"Slider", &kCtlSlider, 0},       {L"Text Entry", &kCtlText, 0},          {L"Peak Meter", &kCtlPeakMeter, 0},
    {L"LED Indicator", &kCtlLed, 0},   {L"Volt Meter", &kCtlVoltMeter, 0},     {L"KeyBoard", &kCtlKeyboard2, 0},
    {L"Monitor", &kCtlTty, 111000},    {L"MIDI Monitor", &kCtlTty, 111000},
};

const ControlModuleClass* FindControlModuleClass(const std::wstring& typeId)
{
    for (const ControlModuleClass& c : kControlModuleClasses)
    {
        if (typeId == c.typeId)
        {
            return &c;
        }
    }
    return nullptr;
}

// The SoundFont modules' records: the CUG record, then from 111000 on the panel rectangle.
class WSoundfontRecord : public WRecord
{
public:
    WSoundfontRecord(ProjectWriter::Module* m, bool isPlayer) : module(m), player(isPlayer) {}
    const CRuntimeClass* GetRuntimeClass() const override
    {
        static constexpr CRuntimeClass oscillator{"Cosc_sf", 1, nullptr, &CObject::classInfo};
        static constexpr CRuntimeClass samplePlayer{"Ctl_SamplePlay2", 1, nullptr, &CObject::classInfo};
        return player ? &samplePlayer : &oscillator;
    }
    void Body(CArchive& ar) override
    {
        WriteCug(ar, *module);
        if (g_version >= 111000)
        {
            const int32_t* r = module->panelRect;
            WriteRect(ar, r[0], r[1], r[2], r[3]);
        }
    }
    ProjectWriter::Module* module;
    bool player;
};

// The sequencers' records: the pattern sequencer part, then 32 patterns of drum masks or steps; or
// the older step record.
class WSequencerRecord : public WRecord
{
public:
    explicit WSequencerRecord(ProjectWriter::Module* m) : module(m) {}
    const CRuntimeClass* GetRuntimeClass() const override
    {
        static constexpr CRuntimeClass drum{"CDrumSeq", 1, nullptr, &CObject::classInfo};
        static constexpr CRuntimeClass step{"CStepSeq2", 1, nullptr, &CObject::classInfo};
        static constexpr CRuntimeClass legacy{"CStepSeq", 1, nullptr, &CObject::classInfo};
        if (module->sequencer->legacyStepRecord)
        {
            return &legacy;
        }
        return module->drumSequencer ? &drum : &step;
    }
    void Body(CArchive& ar) override
    {
        const ProjectWriter::SequencerData& d = *module->sequencer;
        WriteCug(ar, *module);
        if (d.legacyStepRecord)
        {
            WriteRect(ar, d.panelRect[0], d.panelRect[1], d.panelRect[2], d.panelRect[3]);
            const int32_t patterns = int32_t(std::min<size_t>(d.stepPatterns.size(), 32));
            Out(ar) << patterns << d.tempo;
            for (int32_t p = 0; p < patterns; ++p)
            {
                const auto& steps = d.stepPatterns[size_t(p)];
                Out(ar) << int32_t(steps.size());
                for (const auto& step : steps)
                {
                    Out(ar) << step.note << step.velocity << step.modulation << step.flag;
                }
            }
            Out(ar) << int32_t(d.songMode ? 1 : 0);
            WriteSong(ar, d);
            return;
        }
        Out(ar) << int32_t(0) << d.tempo << int32_t(d.songMode ? 1 : 0);
        WriteSong(ar, d);
        Out(ar) << d.currentPattern;
        if (g_version >= 111000)
        {
            WriteRect(ar, d.panelRect[0], d.panelRect[1], d.panelRect[2], d.panelRect[3]);
        }
        for (size_t p = 0; p < 32; ++p)
        {
            if (module->drumSequencer)
            {
                static const std::vector<int32_t> groove = {0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0,
                                                            0x2, 0, 0x1000, 0, 0x6, 0, 0x1000, 0};
                const auto& masks = p < d.drumPatterns.size() ? d.drumPatterns[p] : groove;
                Out(ar) << int32_t(masks.size());
                for (int32_t mask : masks)
                {
                    Out(ar) << mask;
                }
            }
            else
            {
                static const std::vector<ProjectWriter::SequencerStep> plain(16);
                const auto& steps = p < d.stepPatterns.size() ? d.stepPatterns[p] : plain;
                Out(ar) << int32_t(steps.size());
                for (const auto& step : steps)
                {
                    Out(ar) << step.note << step.velocity << step.modulation << step.flag << int32_t(step.tie ? 1 : 0);
                }
            }
        }
    }
    static void WriteSong(CArchive& ar, const ProjectWriter::SequencerData& d)
    {
        Out(ar) << int32_t(d.song.size());
        for (int32_t slot : d.song)
        {
            Out(ar) << slot;
        }
    }
    ProjectWriter::Module* module;
};

// "VST Plugin": the CUG record, the hosted plug-in's name, id and programs, the assignments and, from
// 111000 on, the panel rectangle.
class WVstPluginRecord : public WRecord
{
public:
    KV_WRITER_CLASS("Ctl_VST_Plugin", 1)
    explicit WVstPluginRecord(ProjectWriter::Module* m) : module(m) {}
    void Body(CArchive& ar) override
    {
        const ProjectWriter::HostedPluginData& d = *module->hosted;
        WriteCug(ar, *module);
        WriteText(ar, d.fileName);
        Out(ar) << d.uniqueId << int32_t(d.chunks ? 1 : 0) << d.parameterCount << int32_t(d.programs.size())
           << d.currentProgram;
        if (d.chunks)
        {
            Out(ar) << int32_t(d.chunk.size());
            if (!d.chunk.empty())
            {
                ar.Write(d.chunk.data(), d.chunk.size());
                Settle(ar);
            }
        }
        for (const ProjectWriter::HostedProgram& program : d.programs)
        {
            WriteText(ar, program.name);
            if (!d.chunks)
            {
                for (int32_t k = 0; k < d.parameterCount; ++k)
                {
                    Out(ar) << (size_t(k) < program.values.size() ? program.values[size_t(k)] : 0.0f);
                }
            }
        }
        Out(ar) << int32_t(d.automationIds.size());
        for (int32_t id : d.automationIds)
        {
            Out(ar) << id;
        }
        if (g_version >= 111000)
        {
            const int32_t* r = module->panelRect;
            WriteRect(ar, r[0], r[1], r[2], r[3]);
        }
    }
    ProjectWriter::Module* module;
};

// How a document class other than CUG reads its record: the CUG record, then from rectFrom on the
// panel rectangle (never when rectFrom is kNoPanelRect). Panel controls keep their face this way.
constexpr int32_t kNoPanelRect = INT32_MAX;

struct RecordShape
{
    const char* className;
    int32_t rectFrom;
};

// Families match the class or any base; the drawn editors and the wave shapers took their rectangle
// later than the classic controls.
constexpr RecordShape kPanelFamilies[] = {
    {"Ctl_WaveShape", 95271}, {"Ctl_SelfDrawing2", 0}, {"Ctl_SelfDrawing", 111000},
    {"Ctl_Slider", 0},        {"Ctl_Text", 0},         {"Ctl_Combo", 0},
    {"Ctl_LED", 0},           {"Ctl_PeakMeter", 0},    {"Ctl_VoltMeter", 0},
};

// Classes that read exactly the CUG record under their own name; matched by the class itself only, as
// a derived class may read more.
constexpr const char* kCugOnlyClasses[] = {
    "ui_conv_enum_int_text",
    "ui_conv_int_text_enum",
    "ui_float_scaler",
    "ui_text_to_float",
    "ui_bool_splitter",
    "ui_bools_to_enum",
    "ui_enum_to_bools",
    "ui_param_enum_in_B",
    "ui_incrementor",
    "ui_incrementor2",
    "ui_system_command",
    "CMidiAutomator",
    "CSwitch",
};

// The shape of a class's record, or nullopt when its record is none of the shapes above (such modules
// stay plain CUG records).
std::optional<int32_t> PanelRectFrom(const CRuntimeClass* cls)
{
    for (const CRuntimeClass* c = cls; c != nullptr; c = c->m_pBaseClass)
    {
        for (const RecordShape& family : kPanelFamilies)
        {
            if (std::strcmp(c->m_lpszClassName, family.className) == 0)
            {
                return family.rectFrom;
            }
        }
    }
    for (const char* name : kCugOnlyClasses)
    {
        if (std::strcmp(cls->m_lpszClassName, name) == 0)
        {
            return kNoPanelRect;
        }
    }
    return std::nullopt;
}

// A module stored under the document class its type's factory makes (shapes above).
class WDocumentClassRecord : public WRecord
{
public:
    WDocumentClassRecord(ProjectWriter::Module* m, const CRuntimeClass* c, int32_t from)
        : module(m), documentClass(c), rectFrom(from)
    {
    }
    const CRuntimeClass* GetRuntimeClass() const override { return documentClass; }
    void Body(CArchive& ar) override
    {
        WriteCug(ar, *module);
        if (rectFrom != kNoPanelRect && g_version >= rectFrom)
        {
            const int32_t* r = module->panelRect;
            WriteRect(ar, r[0], r[1], r[2], r[3]);
        }
    }
    bool StoresPanelRect() const { return rectFrom != kNoPanelRect; }
    ProjectWriter::Module* module;
    const CRuntimeClass* documentClass;
    int32_t rectFrom;
};

// The record of a module whose type's factory makes a document class of a known shape, else null.
std::unique_ptr<CObject> DocumentClassRecord(ProjectWriter::Module* m, Module_Info* type)
{
    DocumentFactory factory = type->GetDocumentFactory();
    if (factory == nullptr || factory == Module_Info::DefaultDocumentFactory())
    {
        return nullptr;
    }
    std::unique_ptr<CUG> made(factory(type));
    if (!made)
    {
        return nullptr;
    }
    // The class record is static, so it outlives the object made to find it.
    const CRuntimeClass* cls = made->GetRuntimeClass();
    const std::optional<int32_t> rectFrom = PanelRectFrom(cls);
    if (!rectFrom)
    {
        return nullptr;
    }
    return std::make_unique<WDocumentClassRecord>(m, cls, *rectFrom);
}

bool IsHostedSignalPin(const InterfaceObject* d)
{
    return d->GetName() == L"Signal in" || d->GetName() == L"Signal Out";
}

// A host-control value of one container, as the preset manager stores its parameter.
struct HostControlEntry
{
    ProjectWriter::Container* owner = nullptr;
    int32_t id = HC_NONE;
    int32_t value = 0;
    int32_t handle = -1;
};

// A panel module's parameter as the editor leaves it once the module is titled: named after the
// module, with the default, range and item list its plugs give.
struct ModuleParameterEntry
{
    ProjectWriter::Module* owner = nullptr;
    const ParameterDescription* description = nullptr;
    int32_t handle = -1;
    std::wstring name;
    std::wstring defaultText;
    std::wstring enumList;
    double minimum = 0.0;
    double maximum = 10.0;
};

// A preset manager record: program 0, every MIDI channel, no program names, then the host controls and
// the module parameters as typed parameter records, ended by -1.
class WPresetManager : public WRecord
{
public:
    KV_WRITER_CLASS("CPatchManager", 1)
    void Body(CArchive& ar) override
    {
        Out(ar) << int32_t(0) << int32_t(-1) << int32_t(0);
        for (const HostControlEntry& e : entries)
        {
            WriteParameter(ar, e);
        }
        for (const ModuleParameterEntry& e : parameters)
        {
            WriteModuleParameter(ar, e);
        }
        Out(ar) << int32_t(-1);
    }
    std::vector<HostControlEntry> entries;
    std::vector<ModuleParameterEntry> parameters;

    // The persistence type of a parameter record by the value's datatype; -1 for kinds not written.
    static int32_t PersistenceType(int32_t datatype)
    {
        switch (datatype)
        {
            case DT_ENUM:
                return 0;
            case DT_TEXT:
                return 1;
            case DT_BOOL:
                return 4;
            case DT_FLOAT:
                return 6;
            case DT_INT:
                return 8;
            default:
                return -1;
        }
    }

private:
    static void WriteModuleParameter(CArchive& ar, const ModuleParameterEntry& e)
    {
        const ParameterDescription& d = *e.description;
        const int32_t datatype = d.datatype;
        Out(ar) << PersistenceType(datatype) << e.handle;
        WriteRef(ar, nullptr); // the plug is found by the module and parameter id
        WriteText(ar, e.name);
        Out(ar) << uint8_t((d.flags & kPinFlagIgnorePatchChange) != 0 ? 1 : 0) << d.automationId;
        WriteText(ar, L"");
        Out(ar) << uint8_t((d.flags & kPinFlagPrivateParameter) != 0 ? 1 : 0);
        Out(ar) << uint8_t(0) << int32_t(-1) << int32_t(-1); // no host control, no host index yet
        const bool persistent = (d.flags & kParameterFlagPersistent) != 0;
        Out(ar) << uint8_t(persistent ? 1 : 0);
        WriteText(ar, L"");
        Out(ar) << int32_t(-1);
        WriteRef(ar, e.owner->record.get());
        Out(ar) << d.id << uint8_t((d.flags & kPinFlagIsPolyphonic) != 0 ? 1 : 0)
           << uint8_t((d.flags & kPinFlagIsPolyphonicGate) != 0 ? 1 : 0);
        // One store, every program holding the default.
        constexpr int32_t kPrograms = 128;
        Out(ar) << int32_t(1) << int32_t(kPrograms);
        if (persistent)
        {
            const RawBytes value = DefaultBytes(datatype, e.defaultText);
            for (int32_t p = 0; p < kPrograms; ++p)
            {
                Out(ar) << int32_t(value.size());
                if (!value.empty())
                {
                    ar.Write(value.data(), value.size());
                    Settle(ar);
                }
            }
        }
        switch (datatype)
        {
            case DT_FLOAT:
                Out(ar) << float(e.minimum) << float(e.maximum);
                break;
            case DT_INT:
                Out(ar) << int32_t(e.minimum) << int32_t(e.maximum);
                break;
            case DT_ENUM:
                WriteText(ar, e.enumList);
                break;
            case DT_TEXT:
                WriteText(ar, d.metadata);
                break;
            default:
                break;
        }
    }

    static RawBytes DefaultBytes(int32_t datatype, const std::wstring& text)
    {
        switch (datatype)
        {
            case DT_FLOAT:
                return ValueToRaw(float(StringToDouble(text)));
            case DT_INT:
            case DT_ENUM:
                return ValueToRaw(int32_t(StringToDouble(text)));
            case DT_BOOL:
                return ValueToRaw(StringToDouble(text) != 0.0);
            default:
                return WStringRawCopy(text);
        }
    }

    static void WriteParameter(CArchive& ar, const HostControlEntry& e)
    {
        // The persistence type ids of the int and enum parameter records.
        constexpr int32_t kIntType = 8;
        constexpr int32_t kEnumType = 0;
        const bool isEnum = e.id == HC_OVERSAMPLING_RATE || e.id == HC_OVERSAMPLING_FILTER;
        const std::wstring name =
            e.id == HC_OVERSAMPLING_FILTER ? L"Oversampling Filter Poles" : HostControlName(e.id);
        const int32_t automation = e.id == HC_OVERSAMPLING_FILTER ? -1 : HostControlAutomationId(e.id);
        Out(ar) << (isEnum ? kEnumType : kIntType);
        Out(ar) << e.handle;
        WriteRef(ar, nullptr); // no plug
        WriteText(ar, name);
        Out(ar) << uint8_t(1) << automation; // one value for every program
        WriteText(ar, L"");
        Out(ar) << uint8_t(1); // private
        Out(ar) << uint8_t(0) << e.id;
        if (g_version >= 120244)
        {
            Out(ar) << int32_t(-1); // no host parameter index
        }
        if (g_version >= 120290)
        {
            Out(ar) << uint8_t(1); // persistent
        }
        WriteText(ar, HostControlName(e.id));
        Out(ar) << int32_t(-1);
        WriteRef(ar, e.owner->record.get());
        Out(ar) << int32_t(-1) << uint8_t(0) << uint8_t(0);
        Out(ar) << int32_t(1) << int32_t(1) << int32_t(4) << e.value;
        if (e.id == HC_OVERSAMPLING_RATE)
        {
            WriteText(ar, L"Off=0,2x=2,3x=3,4x=4,8x=8,16x=16,32x=32");
        }
        else if (e.id == HC_OVERSAMPLING_FILTER)
        {
            WriteText(ar, L"3=3,5=5,7=7,9=9");
        }
        else
        {
            Out(ar) << int32_t(e.id == HC_RESERVE_VOICES ? 0 : 1) << int32_t(128); // range
        }
    }
};

class WContainerRecord : public WRecord
{
public:
    KV_WRITER_CLASS("CContainer", 95 | VERSIONABLE_SCHEMA)
    explicit WContainerRecord(ProjectWriter::Container* c) : container(c) {}
    void Body(CArchive& ar) override
    {
        const int32_t v = g_version;
        WriteCug(ar, *container);
        if (v > 95269)
        {
            if (v > 111340)
            {
                Out(ar) << uint8_t(0);
            }
            WriteRef(ar, container->presetManager);
        }
        const size_t count = container->modules.size() + container->wires.size();
        if (v <= 95320)
        {
            Out(ar) << int32_t(count);
        }
        for (ProjectWriter::Module* module : container->modules)
        {
            WriteRef(ar, module->record.get());
        }
        for (CObject* wire : container->wires)
        {
            WriteRef(ar, wire);
        }
        if (v > 95320)
        {
            WriteRef(ar, nullptr);
        }
        if (v > 94950)
        {
            WriteRect(ar, 0, 0, 120, 80); // panel rectangle
        }
        WriteRect(ar, 30, 30, 530, 330); // panel window
        WriteRect(ar, 0, 0, 500, 400);   // structure window
        Out(ar) << int32_t(0) << int32_t(0) << int32_t(0) << int32_t(0);
        Out(ar) << int32_t(0);
        WriteText(ar, container->skinName);
        if (v < 95270)
        {
            WriteCountField(ar, 0);
            Out(ar) << int32_t(0);
        }
        if (v > 94950)
        {
            Out(ar) << uint8_t(container->hideUnwiredPins ? 1 : 0);
            if (v > 110000)
            {
                Out(ar) << int32_t(-99999) << int32_t(-99999);
            }
            if (v >= 118800)
            {
                WriteRect(ar, 10, 10, 310, 210);
            }
        }
    }
    ProjectWriter::Container* container;
};

class WFile : public WRecord
{
public:
    KV_WRITER_CLASS("imbedded_file", 1)
    WFile(std::wstring n, std::vector<uint8_t> b) : name(std::move(n)), bytes(std::move(b)) {}
    void Body(CArchive& ar) override
    {
        WriteText(ar, name);
        Out(ar) << int32_t(bytes.size());
        if (!bytes.empty())
        {
            ar.Write(bytes.data(), bytes.size());
            Settle(ar);
        }
    }
    std::wstring name;
    std::vector<uint8_t> bytes;
};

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
} // namespace

namespace
{
class WSkinImage : public WRecord
{
public:
    KV_WRITER_CLASS("CAnimBitmap", 1)
    explicit WSkinImage(const ProjectWriter::SkinImage& i) : image(i) {}
    void Body(CArchive& ar) override
    {
        Out(ar) << int32_t(0) << int32_t(0); // height, width: the PNG's own size is taken
        WriteText(ar, image.name);
        if (g_version >= 95163)
        {
            Out(ar) << image.kind;
        }
        if (g_version >= 94961)
        {
            Out(ar) << int32_t(image.png.size());
            ar.Write(image.png.data(), image.png.size());
            Settle(ar);
        }
        else
        {
            Out(ar) << int32_t(0) << int32_t(0); // older records carry raw pixels; none here
        }
        Out(ar) << image.segmentCount << image.mouseResponse << image.handleRangeEnd << image.handleRangeStart;
        for (int32_t v : image.handleRect)
        {
            Out(ar) << v;
        }
        Out(ar) << image.frameWidth << image.frameHeight << image.lastFrame << image.type;
        if (g_version >= 95061)
        {
            for (int32_t v : image.padding)
            {
                Out(ar) << v;
            }
        }
    }
    const ProjectWriter::SkinImage& image;
};

class WSkinFont : public WRecord
{
public:
    KV_WRITER_CLASS("SkinFontInfo", 1)
    explicit WSkinFont(const ProjectWriter::SkinFont& f) : font(f) {}
    void Body(CArchive& ar) override
    {
        WriteText(ar, font.category);
        WriteText(ar, font.face);
        Out(ar) << font.size << font.colour;
        if (g_version >= 95130)
        {
            Out(ar) << font.background << font.flags;
        }
    }
    const ProjectWriter::SkinFont& font;
};

// Skin count, then per skin: name, images up to a null reference, counted font records. The records
// stay in keep until the archive is closed, so no two share an address in its object map.
void WriteSkinBlock(CArchive& ar, const std::vector<ProjectWriter::Skin>& skins,
                    std::vector<std::unique_ptr<WRecord>>& keep)
{
    Out(ar) << int32_t(skins.size());
    for (const ProjectWriter::Skin& skin : skins)
    {
        WriteText(ar, skin.name);
        for (const ProjectWriter::SkinImage& image : skin.images)
        {
            keep.push_back(std::make_unique<WSkinImage>(image));
            WriteRef(ar, keep.back().get());
        }
        WriteRef(ar, nullptr);
        WriteCountField(ar, skin.fonts.size());
        for (const ProjectWriter::SkinFont& font : skin.fonts)
        {
            keep.push_back(std::make_unique<WSkinFont>(font));
            WriteRef(ar, keep.back().get());
        }
    }
}
} // namespace

struct ProjectWriter::Records
{
    std::vector<std::unique_ptr<Module>> modules;
    std::vector<std::unique_ptr<Plug>> plugs;
    std::vector<std::unique_ptr<WWire>> wires;
    std::vector<std::unique_ptr<WFile>> files;
    std::map<const Module_Info*, std::unique_ptr<WModuleType>> types;
    std::vector<WModuleType*> typeOrder;
    std::map<const InterfaceObject*, WPinDescription*> pins;
    std::unique_ptr<WPresetManager> presetManager;
};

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
    m_root = static_cast<Container*>(MakeModule(nullptr, FindType(L"Container"), L"Main", true));
}

ProjectWriter::~ProjectWriter() = default;

Module_Info* ProjectWriter::FindType(const std::wstring& typeId) const
{
    Module_Info* type = m_registry.Find(typeId);
    if (type == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: the catalogue has no module type with that id");
    }
    return type;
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
    auto& record = m_records->types[type];
    if (!record)
    {
        if (const auto* library = dynamic_cast<const Module_Info3*>(type))
        {
            record = std::make_unique<WModuleType3>(library, m_records->pins);
        }
        else if (const auto* older = dynamic_cast<const Module_Info_Plugin*>(type))
        {
            record = std::make_unique<WModuleTypePlugin>(older, m_records->pins);
        }
        else
        {
            record = std::make_unique<WModuleType>(type, m_records->pins);
        }
        m_records->typeOrder.push_back(record.get());
    }
    m->type = record.get();
    if (container)
    {
        m->record = std::make_unique<WContainerRecord>(static_cast<Container*>(m));
    }
    else if (type->GetDocumentFactory() == Module_Info::Cug2DocumentFactory())
    {
        // Stored as the class the catalogue's document factory makes.
        m->record = std::make_unique<WCug2Record>(m);
    }
    else if (type->GetDocumentFactory() == &CreateStepSeqDocObject ||
             type->GetDocumentFactory() == &CreateDrumSeqDocObject)
    {
        m->sequencer = std::make_unique<SequencerData>();
        m->drumSequencer = type->GetDocumentFactory() == &CreateDrumSeqDocObject;
        m->record = std::make_unique<WSequencerRecord>(m);
    }
    else if (type->GetDocumentFactory() == &CreateSoundfontOscillatorDocObject ||
             type->GetDocumentFactory() == &CreateSoundfontPlayerDocObject)
    {
        const bool player = type->GetDocumentFactory() == &CreateSoundfontPlayerDocObject;
        m->record = std::make_unique<WSoundfontRecord>(m, player);
    }
    else if (const ControlModuleClass* control = FindControlModuleClass(type->GetUniqueId()))
    {
        m->record = std::make_unique<WDocumentClassRecord>(m, control->documentClass, control->rectFrom);
    }
    else if (type->GetUniqueId() == L"VST Plugin")
    {
        m->hosted = std::make_unique<HostedPluginData>();
        m->record = std::make_unique<WVstPluginRecord>(m);
    }
    else if (type->GetDocumentFactory() == &CreateFeedbackDelayDocObject)
    {
        m->record = std::make_unique<WFeedbackDelayRecord>(m);
    }
    else if (type->GetDocumentFactory() == &CreateFeedbackDelayMidiDocObject)
    {
        m->record = std::make_unique<WFeedbackDelayMidiRecord>(m);
    }
    else if (auto record = DocumentClassRecord(m, type))
    {
        m->record = std::move(record);
    }
    else
    {
        m->record = std::make_unique<WModuleRecord>(m);
    }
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
            p->base = m_records->pins.at(d);
            if (!p->io && (d->GetFlags() & kPinFlagValueOnOutput) != 0)
            {
                p->decorators.push_back(std::make_unique<WDecorator>(WDecorator::Sdk2, p->base));
            }
            else if (m->hosted && IsHostedSignalPin(d))
            {
                // Named after the guest's own inputs and outputs, as a new module's are.
                p->decorators.push_back(std::make_unique<WDecorator>(WDecorator::Vst, p->base));
            }
            p->record = std::make_unique<WPlugRecord>(p);
            m_records->plugs.push_back(std::move(plug));
            // The reader's plug order, inserted the same stable way.
            auto& plugs = m->plugs;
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
    if (parent)
    {
        parent->modules.push_back(m);
    }
    m_records->modules.push_back(std::move(module));
    return m;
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
    return index < module->plugs.size() ? module->plugs[index] : nullptr;
}

ProjectWriter::Plug* ProjectWriter::PlugNamed(Module* module, const std::wstring& name, int32_t direction) const
{
    for (Plug* plug : module->plugs)
    {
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
            if (d->kind == WDecorator::Namable)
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

namespace
{
// A written plug as the editor's connection test sees it.
constexpr int kMaxHops = 8;

int32_t WrittenDirection(const ProjectWriter::Plug* p)
{
    return p->io ? p->direction : p->description->GetDirection();
}

int32_t WrittenDatatype(const ProjectWriter::Plug* p)
{
    return p->io ? p->datatype : p->description->GetDatatype();
}

const ProjectWriter::Plug* OtherEnd(const ProjectWriter::Plug* p, const CObject* w)
{
    const auto* wire = static_cast<const WWire*>(w);
    return wire->from == p ? wire->to : wire->from;
}

std::wstring WrittenName(const ProjectWriter::Plug* p)
{
    for (const auto& d : p->decorators)
    {
        if (d->kind == WDecorator::Namable)
        {
            return d->text;
        }
    }
    return p->description->GetName();
}

// A container plug is a GUI plug when what it reaches first, on its side or else through its partner, is.
bool WrittenIsGui(const ProjectWriter::Plug* p, int hops = 0)
{
    if (!p->io)
    {
        return (p->description->GetFlags() & kPinFlagGuiPin) != 0;
    }
    if (hops > kMaxHops)
    {
        return false;
    }
    if (!p->wires.empty())
    {
        return WrittenIsGui(OtherEnd(p, p->wires.front()), hops + 1);
    }
    if (p->partner != nullptr && !p->partner->wires.empty())
    {
        return WrittenIsGui(OtherEnd(p->partner, p->partner->wires.front()), hops + 1);
    }
    return false;
}

std::wstring WrittenEffectiveList(const ProjectWriter::Plug* p, int hops = 0)
{
    if (hops > kMaxHops)
    {
        return {};
    }
    if (p->io)
    {
        if (!p->wires.empty())
        {
            return WrittenEffectiveList(OtherEnd(p, p->wires.front()), hops + 1);
        }
        if (p->partner != nullptr && !p->partner->wires.empty())
        {
            return WrittenEffectiveList(OtherEnd(p->partner, p->partner->wires.front()), hops + 1);
        }
        return {};
    }
    const InterfaceObject* d = p->description;
    const int32_t direction = d->GetDirection();
    const bool ownsValue = ((d->GetFlags() & kPinFlagValueOnOutput) != 0) == (direction == 1);
    const bool autoList = WrittenIsGui(p) ? (d->GetFlags() & kPinFlagAutoEnumList) != 0 : d->GetListText() == L"{AUTO}";
    if (ownsValue && !(direction == 0 && autoList))
    {
        if (!autoList)
        {
            return d->GetListText();
        }
        // The names of the module's wired duplicating plugs.
        std::wstring names;
        for (const ProjectWriter::Plug* other : p->owner->plugs)
        {
            if (!other->io && (other->description->GetFlags() & kPinFlagAutoDuplicate) != 0 && !other->wires.empty())
            {
                names += (names.empty() ? L"" : L",") + WrittenName(other);
            }
        }
        return names.empty() ? L"<none>" : names;
    }
    if (!p->wires.empty())
    {
        return WrittenEffectiveList(OtherEnd(p, p->wires.front()), hops + 1);
    }
    return {};
}

ConnectionEnd WrittenConnectionEnd(const ProjectWriter::Plug* p)
{
    ConnectionEnd end;
    end.plug = p;
    end.owner = p->owner;
    end.direction = WrittenDirection(p);
    end.datatype = WrittenDatatype(p);
    end.gui = WrittenIsGui(p);
    end.spareIo = p->io && p->wires.empty() && (p->partner == nullptr || p->partner->wires.empty());
    // Audio and MIDI inputs sum or merge; other inputs take one wire; outputs feed any number.
    end.acceptsAnotherWire =
        p->wires.empty() || end.datatype == DT_AUDIO || end.datatype == DT_MIDI || end.direction == 1;
    end.wired = !p->wires.empty();
    end.lacksFlag4000 = p->io || (p->description->GetFlags() & kPinFlag4000) == 0;
    if (end.datatype == DT_ENUM)
    {
        end.effectiveList = WrittenEffectiveList(p);
    }
    return end;
}
} // namespace

void ProjectWriter::Connect(Plug* from, Plug* to)
{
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
        throw std::invalid_argument("ProjectWriter: " +
                                    WStringToUtf8(refusal.empty() ? L"a plug cannot be wired to itself" : refusal));
    }
    ConnectAsStored(from, to);
}

void ProjectWriter::ConnectAsStored(Plug* from, Plug* to)
{
    Container* container = from->owner->parent;
    if (container == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: a wire needs a container");
    }
    auto wire = std::make_unique<WWire>(from, to);
    wire->node.handle = m_nextHandle++;
    auto& lineType = m_records->types[FindType(L"Line")];
    if (!lineType)
    {
        lineType = std::make_unique<WModuleType>(FindType(L"Line"), m_records->pins);
        m_records->typeOrder.push_back(lineType.get());
    }
    wire->node.type = lineType.get();
    from->wires.push_back(wire.get());
    to->wires.push_back(wire.get());
    container->wires.push_back(wire.get());
    m_records->wires.push_back(std::move(wire));
}

ProjectWriter::Plug* ProjectWriter::MakeSpareLike(Module* module, Plug* spare)
{
    auto plug = std::make_unique<Plug>();
    Plug* p = plug.get();
    p->owner = module;
    p->description = spare->description;
    p->io = spare->io;
    p->base = spare->base;
    p->record = std::make_unique<WPlugRecord>(p);
    module->plugs.push_back(p);
    m_records->plugs.push_back(std::move(plug));
    return p;
}

std::pair<ProjectWriter::Plug*, ProjectWriter::Plug*>
ProjectWriter::PairContainerIo(Container* container, Module* ioModule, int32_t containerDirection,
                               int32_t datatype, const std::wstring& name)
{
    auto lastSpare = [](Module* m) -> Plug* {
        for (auto it = m->plugs.rbegin(); it != m->plugs.rend(); ++it)
        {
            if ((*it)->io && (*it)->partner == nullptr && (*it)->wires.empty())
            {
                return *it;
            }
        }
        return nullptr;
    };
    Plug* outer = lastSpare(container);
    Plug* inner = lastSpare(ioModule);
    if (outer == nullptr || inner == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: no spare container plug to pair");
    }
    outer->partner = inner;
    inner->partner = outer;
    outer->direction = containerDirection;
    inner->direction = containerDirection == 0 ? 1 : 0;
    outer->datatype = inner->datatype = datatype;
    SetPlugName(outer, name);
    SetPlugName(inner, name);
    MakeSpareLike(container, outer);
    MakeSpareLike(ioModule, inner);
    return {outer, inner};
}

void ProjectWriter::SetPlugName(Plug* plug, const std::wstring& name)
{
    auto d = std::make_unique<WDecorator>(WDecorator::Namable, plug->ChainHead());
    d->text = name;
    plug->decorators.insert(plug->decorators.begin(), std::move(d));
}

void ProjectWriter::SetPlugDefault(Plug* plug, const std::wstring& text)
{
    // Priority 40 sits behind names (20) and value bindings (30), in front of the base.
    auto d = std::make_unique<WDecorator>(WDecorator::Default, plug->base);
    d->text = text;
    auto at = plug->decorators.end();
    if (!plug->decorators.empty())
    {
        plug->decorators.back()->inner = d.get();
    }
    plug->decorators.insert(at, std::move(d));
}

void ProjectWriter::SetHandle(Module* module, int32_t handle)
{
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
    if (const auto* record = dynamic_cast<const WDocumentClassRecord*>(module->record.get()))
    {
        return record->StoresPanelRect();
    }
    return dynamic_cast<const WCug2Record*>(module->record.get()) != nullptr ||
           dynamic_cast<const WSoundfontRecord*>(module->record.get()) != nullptr ||
           dynamic_cast<const WVstPluginRecord*>(module->record.get()) != nullptr;
}

void ProjectWriter::SetSoundfontFileName(Module* module, const std::wstring& text)
{
    if (module == nullptr || dynamic_cast<const WSoundfontRecord*>(module->record.get()) == nullptr)
    {
        throw std::invalid_argument("ProjectWriter: not a SoundFont module");
    }
    SetPlugDefault(PlugNamed(module, L"File Name"), text);
}

void ProjectWriter::SetDisabled(Module* module, bool disabled)
{
    module->disabled = disabled;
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
    std::erase(module->parent->modules, module);
}

void ProjectWriter::ListAgain(Container* parent, Module* module)
{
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
    auto& manager = m_records->presetManager;
    if (!manager)
    {
        manager = std::make_unique<WPresetManager>();
        m_root->presetManager = manager.get();
    }
    for (HostControlEntry& e : manager->entries)
    {
        if (e.owner == container && e.id == hostControlId)
        {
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
    if (!like->decorators.empty() && like->decorators.back()->kind == WDecorator::Vst)
    {
        p->decorators.push_back(std::make_unique<WDecorator>(WDecorator::Vst, p->base));
    }
    p->record = std::make_unique<WPlugRecord>(p);
    module->plugs.insert(last + 1, p);
    m_records->plugs.push_back(std::move(plug));
    return p;
}

void ProjectWriter::AddEmbeddedFile(const std::wstring& name, std::vector<uint8_t> bytes)
{
    m_records->files.push_back(std::make_unique<WFile>(name, std::move(bytes)));
}

namespace
{
// The text a plug starts with: its last default decorator's, else its pin's.
std::wstring PlugDefaultText(const ProjectWriter::Plug* plug)
{
    for (auto it = plug->decorators.rbegin(); it != plug->decorators.rend(); ++it)
    {
        if ((*it)->kind == WDecorator::Default)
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

bool HoldsPatchAutomator(const ProjectWriter::Container* container)
{
    return std::any_of(container->modules.begin(), container->modules.end(),
                       [](const ProjectWriter::Module* m)
                       { return m->info != nullptr && m->info->GetUniqueId() == L"KV Patch Automator"; });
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
            const auto* wire = static_cast<const WWire*>(w);
            const ProjectWriter::Plug* other = wire->from == plug ? wire->to : wire->from;
            // Through a container's pin, the inputs its inner partner feeds.
            for (int32_t hops = 0; other != nullptr && other->io && other->partner != nullptr && hops < 8; ++hops)
            {
                const ProjectWriter::Plug* inner = other->partner;
                other = nullptr;
                for (CObject* innerWire : inner->wires)
                {
                    const auto* w2 = static_cast<const WWire*>(innerWire);
                    other = w2->from == inner ? w2->to : w2->from;
                    break;
                }
            }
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
    void SetParameterEnumList(CUG*, int32_t id, const std::wstring& list) override { told[id].enumList = list; }
    void ConfigureParameter(CUG*, int32_t id, const ParameterConfiguration& c) override
    {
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

// What the editor leaves in a panel module's parameters once the module is titled: each parameter is
// configured from the module's input plug bound to it (its default), then named after the module's
// title. The item list and the range a panel module takes from its own wiring and "Lo Value" / "Hi
// Value" plugs, which a module standing alone cannot see, are the writer's.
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
        if (WPresetManager::PersistenceType(d.datatype) < 0)
        {
            continue;
        }
        const ParameterConfiguration& told = recorder.told[id];
        ModuleParameterEntry e;
        e.owner = module;
        e.description = &d;
        e.name = told.name.value_or(module->title);
        e.defaultText = told.defaultText.value_or(d.defaultText);
        if (low != nullptr && high != nullptr)
        {
            e.minimum = StringToDouble(PlugDefaultText(low));
            e.maximum = StringToDouble(PlugDefaultText(high));
        }
        e.enumList = !d.metadata.empty() ? d.metadata : ListFromWiredInput(module);
        entries.push_back(std::move(e));
    }
    return entries;
}
} // namespace

std::vector<uint8_t> ProjectWriter::Write() const
{
    return Write(kCurrentFileVersion, ProjectFieldCapture::Current());
}

namespace
{
thread_local ProjectFieldCapture* t_capture = nullptr;
} // namespace

ProjectFieldCapture::ProjectFieldCapture() : m_previous(t_capture)
{
    t_capture = this;
}

ProjectFieldCapture::~ProjectFieldCapture()
{
    t_capture = m_previous;
}

std::vector<ProjectField>* ProjectFieldCapture::Current()
{
    return t_capture ? &t_capture->m_fields : nullptr;
}

std::vector<uint8_t> ProjectWriter::Write(int32_t v) const
{
    return Write(v, ProjectFieldCapture::Current());
}

std::vector<uint8_t> ProjectWriter::Write(int32_t v, std::vector<ProjectField>* fields) const
{
    // Older records cannot say which host control a stored parameter is.
    if (m_records->presetManager && v < 120243)
    {
        throw std::invalid_argument("ProjectWriter: host controls need file version 120243 or later");
    }
    g_version = v;
    // Panel modules' parameters go to the preset manager their module finds at load: the nearest
    // container up the chain that is the root or holds a patch automator. Only the current record
    // layout is written; older files leave the parameters to be made at load.
    std::vector<std::unique_ptr<WPresetManager>> parameterManagers;
    std::map<Container*, WPresetManager*> managers;
    if (m_records->presetManager)
    {
        managers[m_root] = m_records->presetManager.get();
    }
    int32_t nextHandle = m_nextHandle;
    for (const auto& node : m_records->modules)
    {
        nextHandle = std::max(nextHandle, node->handle + 1);
    }
    if (m_records->presetManager)
    {
        for (const HostControlEntry& e : m_records->presetManager->entries)
        {
            nextHandle = std::max(nextHandle, e.handle + 1);
        }
    }
    for (const auto& node : m_records->modules)
    {
        Module* module = node.get();
        const bool isContainer = dynamic_cast<Container*>(module) != nullptr;
        if (v < kCurrentFileVersion || isContainer || module->parent == nullptr ||
            (module->info->GetFlags() & kModuleFlagPanelView) == 0)
        {
            continue;
        }
        Container* owner = module->parent;
        while (owner != m_root && !HoldsPatchAutomator(owner) && owner->parent != nullptr)
        {
            owner = owner->parent;
        }
        for (ModuleParameterEntry& entry : ConfigureParametersFromPlugs(module))
        {
            WPresetManager*& manager = managers[owner];
            if (manager == nullptr)
            {
                parameterManagers.push_back(std::make_unique<WPresetManager>());
                manager = parameterManagers.back().get();
            }
            entry.handle = nextHandle++;
            manager->parameters.push_back(std::move(entry));
        }
    }
    for (const auto& [container, manager] : managers)
    {
        container->presetManager = manager;
    }
    struct Restore
    {
        const ProjectWriter* writer;
        std::map<Container*, WPresetManager*>* managers;
        ~Restore()
        {
            for (const auto& [container, manager] : *managers)
            {
                container->presetManager = nullptr;
                manager->parameters.clear();
            }
            if (writer->m_records->presetManager)
            {
                writer->m_root->presetManager = writer->m_records->presetManager.get();
            }
        }
    } restore{this, &managers};
    FieldRecordingFile file;
    std::optional<FieldRecorder> recorder;
    if (fields)
    {
        fields->clear();
        recorder.emplace(*fields);
    }
    g_fields = recorder ? &*recorder : nullptr;
    struct StopRecording
    {
        ~StopRecording() { g_fields = nullptr; }
    } stopRecording;
    std::vector<std::unique_ptr<WRecord>> skinRecords;
    {
        CArchive ar(&file, CArchive::store);
        Out(ar) << v;
        if (HeadGate::kEmbeddedFiles.Holds(v))
        {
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
        if (HeadGate::kOldHeadText.Holds(v))
        {
            WriteText(ar, L"");
        }
        if (HeadGate::kOldHeadBlock.Holds(v))
        {
            const uint8_t zeros[180] = {};
            ar.Write(zeros, sizeof(zeros));
            Settle(ar);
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
        if (HeadGate::kPatchFlagByte.Holds(v))
        {
            Out(ar) << uint8_t(0);
        }
        WriteRef(ar, m_root->record.get());
        if (HeadGate::kOldPatchText.Holds(v))
        {
            WriteText(ar, L"");
        }
        if (HeadGate::kModuleRegistry.Holds(v))
        {
            for (WModuleType* type : m_records->typeOrder)
            {
                WriteRef(ar, type);
            }
            WriteRef(ar, nullptr);
        }
        ar.Close();
    }
    g_version = kCurrentFileVersion;
    const size_t size = size_t(file.GetLength());
    uint8_t* data = file.Detach();
    std::vector<uint8_t> bytes(data, data + size);
    free(data);
    return bytes;
}

std::vector<uint8_t> ProjectWriter::WriteScrambled() const
{
    std::vector<uint8_t> bytes = Write();
    ScrambleResourceBytes(bytes.data(), bytes.size());
    return bytes;
}

std::vector<std::vector<uint8_t>> TruncatedCopies(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> copies;
    copies.reserve(bytes.size());
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        copies.emplace_back(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    }
    return copies;
}
