#pragma once

#include "core/HostControls.h"
#include "document/writer/ProjectWriterParts.h"
#include "document/writer/RecordWriter.h"

#include <map>
#include <string>
#include <vector>

struct ParameterDescription;

namespace project_writer
{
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
    // Program: the value text it holds instead of the default.
    std::map<int32_t, std::wstring> programValues;
};

// A preset manager record: program 0, every MIDI channel, no program names, then the host controls and
// the module parameters as typed parameter records, ended by -1.
class PresetManagerRecordWriter : public RecordWriter
{
public:
    KV_WRITER_CLASS("CPatchManager", 1)
    void Body(CArchive& ar, int32_t version) override;
    std::vector<HostControlEntry> entries;
    std::vector<ModuleParameterEntry> parameters;

    // The persistence type of a parameter record by the value's datatype; -1 for kinds not written.
    static int32_t PersistenceType(int32_t datatype);

private:
    static void WriteModuleParameter(CArchive& ar, const ModuleParameterEntry& e);
    static void WriteHostControlParameter(CArchive& ar, const HostControlEntry& e, int32_t version);
};
} // namespace project_writer
