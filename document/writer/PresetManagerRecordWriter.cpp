/*
 * Turns host-control values and module parameters into the typed records of a preset manager. Body
 * writes a fixed head, the host controls, the module parameters and a closing marker, and a
 * private method lays out each kind of record. Both kinds follow the same field order, but a
 * module parameter takes its fields from its description while a host control has mostly
 * constants. No record count is stored, so a field added or dropped in one record displaces
 * everything after it.
 */
#include "document/writer/PresetManagerRecordWriter.h"

#include "catalogue/ParameterDescription.h"
#include "core/Datatype.h"
#include "core/NumberText.h"
#include "core/PinFlags.h"
#include "core/TypedValue.h"

namespace project_writer
{
namespace
{
// Numbers pass through a double, so the text "2.7" for an int or enum is cut to 2, and a bool is
// true for any value but zero. Other datatypes keep the characters themselves.
RawBytes DefaultBytes(int32_t datatype, const std::wstring& text)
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
} // namespace

void PresetManagerRecordWriter::Body(CArchive& ar, int32_t version)
{
    Out(ar) << int32_t(0) << int32_t(-1) << int32_t(0);
    for (const HostControlEntry& e : entries)
    {
        WriteHostControlParameter(ar, e, version);
    }
    for (const ModuleParameterEntry& e : parameters)
    {
        WriteModuleParameter(ar, e);
    }
    Out(ar) << int32_t(-1);
}

int32_t PresetManagerRecordWriter::PersistenceType(int32_t datatype)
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

// Takes no version because ParameterManagers hands over parameters only when the current file
// version is written.
void PresetManagerRecordWriter::WriteModuleParameter(CArchive& ar, const ModuleParameterEntry& e)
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
    // A store per key for a polyphonic parameter, else one; every store holds each program the default
    // unless given a value of its own (a parameter that keeps one value for all programs plays
    // program 0's).
    constexpr int32_t kPrograms = 128;
    // A polyphonic parameter has 128 stores of 128 programs, 16384 values in all; any other has
    // 128 values.
    const int32_t stores = (d.flags & kPinFlagIsPolyphonic) != 0 ? 128 : 1;
    Out(ar) << stores << kPrograms;
    // A parameter that is not persistent still states both counts above but has no values after
    // them.
    if (persistent)
    {
        const RawBytes byDefault = DefaultBytes(datatype, e.defaultText);
        for (int32_t k = 0; k < stores; ++k)
        {
            for (int32_t p = 0; p < kPrograms; ++p)
            {
                // With only program 5 given the text "3", program 5 holds 3 in every store and the
                // other 127 programs hold the default.
                const auto given = e.programValues.find(p);
                const RawBytes value =
                    given != e.programValues.end() ? DefaultBytes(datatype, given->second) : byDefault;
                // Each value is preceded by its length in bytes, so an empty one is just a zero.
                Out(ar) << int32_t(value.size());
                if (!value.empty())
                {
                    WriteBytes(ar, value.data(), value.size());
                }
            }
        }
    }
    // The closing fields depend on the datatype; a bool has none.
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

void PresetManagerRecordWriter::WriteHostControlParameter(CArchive& ar, const HostControlEntry& e,
                                                          int32_t version)
{
    // The persistence type ids of the int and enum parameter records.
    constexpr int32_t kIntType = 8;
    constexpr int32_t kEnumType = 0;
    const bool isEnum = e.id == HC_OVERSAMPLING_RATE || e.id == HC_OVERSAMPLING_FILTER;
    // The filter's record has a name of its own, while the text written further down still comes
    // from HostControlName.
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
    // Version 120243, the oldest that Write accepts with host controls, has neither this field nor
    // the next; 120244 to 120289 have this one only.
    if (version >= 120244)
    {
        Out(ar) << int32_t(-1); // no host parameter index
    }
    if (version >= 120290)
    {
        Out(ar) << uint8_t(1); // persistent
    }
    WriteText(ar, HostControlName(e.id));
    Out(ar) << int32_t(-1);
    WriteRef(ar, e.owner->record.get());
    Out(ar) << int32_t(-1) << uint8_t(0) << uint8_t(0);
    // One store, one program, a length of four bytes and the value: the same shape as a module
    // parameter's value block.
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
        // Reserve voices may be 0 to 128, the other int controls 1 to 128.
        Out(ar) << int32_t(e.id == HC_RESERVE_VOICES ? 0 : 1) << int32_t(128); // range
    }
}
} // namespace project_writer
