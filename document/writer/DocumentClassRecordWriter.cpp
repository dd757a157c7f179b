#include "document/writer/DocumentClassRecordWriter.h"

#include "catalogue/Module_Info.h"
#include "document/CUG.h"

#include <climits>
#include <cstring>
#include <optional>

namespace project_writer
{
namespace
{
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
    {L"Slider", &kCtlSlider, 0},     {L"Text Entry", &kCtlText, 0},       {L"Peak Meter", &kCtlPeakMeter, 0},
    {L"LED Indicator", &kCtlLed, 0}, {L"Volt Meter", &kCtlVoltMeter, 0},  {L"KeyBoard", &kCtlKeyboard2, 0},
    {L"Monitor", &kCtlTty, 111000},  {L"MIDI Monitor", &kCtlTty, 111000},
};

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
            return DocumentClassRecordWriter::kNoPanelRect;
        }
    }
    return std::nullopt;
}
} // namespace

void DocumentClassRecordWriter::Body(CArchive& ar, int32_t version)
{
    WriteCug(ar, *module, version);
    if (rectFrom != kNoPanelRect && version >= rectFrom)
    {
        WritePanelRect(ar, *module);
    }
}

std::unique_ptr<DocumentClassRecordWriter> ControlModuleRecord(ProjectWriter::Module* m,
                                                               const std::wstring& typeId)
{
    for (const ControlModuleClass& c : kControlModuleClasses)
    {
        if (typeId == c.typeId)
        {
            return std::make_unique<DocumentClassRecordWriter>(m, c.documentClass, c.rectFrom);
        }
    }
    return nullptr;
}

const CRuntimeClass* DocumentClassOf(Module_Info* type)
{
    DocumentFactory factory = type->GetDocumentFactory();
    if (factory == nullptr || factory == Module_Info::DefaultDocumentFactory())
    {
        return nullptr;
    }
    std::unique_ptr<CUG> made(factory(type));
    // The class record is static, so it outlives the object made to find it.
    return made ? made->GetRuntimeClass() : nullptr;
}

std::unique_ptr<DocumentClassRecordWriter> DocumentClassRecord(ProjectWriter::Module* m, Module_Info* type)
{
    const CRuntimeClass* cls = DocumentClassOf(type);
    if (cls == nullptr)
    {
        return nullptr;
    }
    const std::optional<int32_t> rectFrom = PanelRectFrom(cls);
    if (!rectFrom)
    {
        return nullptr;
    }
    return std::make_unique<DocumentClassRecordWriter>(m, cls, *rectFrom);
}
} // namespace project_writer
