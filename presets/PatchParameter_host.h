/*
 * Adapts values owned by the preset manager to the numbered-field interface of a patch parameter.
 * The template turns field reads and writes into calls of the typed GetValue and SetValue, which
 * the concrete views implement by calling the manager. T picks whole number or text, and M
 * supplies the metadata, a range, an entry list or a file extension, which is the only state a
 * view adds to the base. A write handled here ends with a report to the manager, while fields the
 * template does not know go to the base class.
 */
#pragma once

#include "core/MetaData.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <cstdint>
#include <string>
#include <type_traits>

// Views of the patch itself (current program, its name, the list of names, the MIDI channel, the
// patch commands): reading asks the preset manager, writing tells it. They keep no value, are never
// persistent and never travel in a host chunk.
template<class T, class M>
class PatchParameter_host : public PatchParameter_base, public M
{
public:
    // Decides, at compile time, the stream form, the datatype code and the variable-size answer
    // together, so these cannot disagree about the type.
    static constexpr bool kText = std::is_same_v<T, std::wstring>;

    // The base starts with persistent at 1, so it must be cleared here. With it at 0 and a host
    // control id that is not negative, IsAutomatableKind and IsStoredInState both answer false.
    PatchParameter_host(int32_t hostControl, const wchar_t* parameterName)
    {
        hostControlId = hostControl;
        name = parameterName;
        lookupName = parameterName;
        persistent = 0;
        isPrivate = 1;
    }

    // Returned by value, since there is no stored object to refer to; the list of names is built
    // anew on each call.
    virtual T GetValue() = 0;
    virtual void SetValue(const T& value) = 0;

    bool HasDspTwin() const override { return false; }
    int32_t PersistenceTypeId() const override { return -1; }
    // T alone cannot settle this: Program and PatchCommands both hold int32_t, yet give 24 and 21,
    // so the metadata type is tested as well.
    int32_t DspPersistenceTypeId() const override
    {
        if constexpr (kText)
            return 20;
        else if constexpr (std::is_same_v<M, MetaData_enum>)
            return 21;
        else
            return 24;
    }
    bool IsVariableSize() const override { return kText; }
    // Neither reads nor writes the archive, so loading and storing stay in step.
    void SerializeChunk(CArchive&, int32_t, int32_t, bool) override {}
    float GetNormalized(int32_t, int32_t) override { return 0.0f; }
    std::string ValueToText(int32_t, int32_t, int32_t) override { return {}; }
    void SetDefaultFromText(const std::wstring&) override {}
    void CopyMetadataToDsp(dsp_patch_parameter_base*) override {}
    // Zero for a number and empty for text. SetField ignores writes to FT_DEFAULT, so this stays
    // fixed.
    RawBytes DefaultBytes() const override { return ValueToRaw(T{}); }

    int32_t FieldDatatype(int32_t field) const override
    {
        if (field == FT_VALUE || field == FT_DEFAULT)
            return kText ? 1 : 8;
        // Relies on the order of the field constants: the four metadata fields lie between these
        // two ends, with both range fields before the list and the extension. A ranged view
        // therefore answers 8 up to FT_RANGE_HI and -1 beyond it. Keep this in step with GetField
        // and SetField, which make the same choices.
        if (field >= FT_RANGE_LO && field <= FT_FILE_EXTENSION)
        {
            if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
                return field <= FT_RANGE_HI ? 8 : -1;
            else if constexpr (std::is_same_v<M, MetaData_enum>)
                return field == FT_ENUM_LIST ? 1 : -1;
            else
                return 1;
        }
        return ParameterFieldDatatype(field);
    }

    RawBytes GetField(int32_t field, int32_t voice, int32_t program) override
    {
        switch (field)
        {
            case FT_VALUE:
                return ValueToRaw(GetValue());
            case FT_FIELD_16:
                return RawBytes{1};
            case FT_RANGE_LO:
            case FT_RANGE_HI:
            case FT_ENUM_LIST:
            case FT_FILE_EXTENSION:
                // The branches for other metadata types must be discarded at compile time, because
                // GetMinimum, GetText and GetExtension do not all exist in one M. The "this->" is
                // needed as M is a dependent base, whose members an unqualified name would not
                // find. A filename view answers all four fields with its extension.
                if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
                {
                    if (field == FT_RANGE_LO)
                        return ValueToRaw(this->GetMinimum());
                    if (field == FT_RANGE_HI)
                        return ValueToRaw(this->GetMaximum());
                    return {};
                }
                else if constexpr (std::is_same_v<M, MetaData_enum>)
                    return field == FT_ENUM_LIST ? WStringRawCopy(this->GetText()) : RawBytes();
                else
                    return WStringRawCopy(this->GetExtension());
            default:
                return PatchParameter_base::GetField(field, voice, program);
        }
    }

    // Cases that break go on to the report at the end; the default case returns first, leaving the
    // field wholly to the base class.
    void SetField(int32_t field, const void* bytes, int32_t size, int32_t voice, int32_t program) override
    {
        switch (field)
        {
            case FT_VALUE:
            {
                T value{};
                // Bytes that do not convert to T never reach SetValue, so the manager's value
                // stays as it was.
                if (RawToValue(bytes, size, value))
                    SetValue(value);
                break;
            }
            case FT_SHORT_NAME:
            case FT_DEFAULT:
                break;
            case FT_RANGE_LO:
            case FT_RANGE_HI:
            case FT_ENUM_LIST:
            case FT_FILE_EXTENSION:
                if constexpr (std::is_same_v<M, MetaData_ranged<int32_t>>)
                {
                    int32_t bound = 0;
                    // The test on the field keeps list and extension writes away from a ranged
                    // view, whose metadata has neither.
                    if (field <= FT_RANGE_HI && RawToValue(bytes, size, bound))
                    {
                        // One bound is replaced and the other is read back, upper bound first in
                        // the call. On a range of 0 to 127, writing 10 to FT_RANGE_LO calls
                        // SetRange(127, 10), and writing 99 to FT_RANGE_HI calls SetRange(99, 0).
                        if (field == FT_RANGE_LO)
                            this->SetRange(this->GetMaximum(), bound);
                        else
                            this->SetRange(bound, this->GetMinimum());
                    }
                }
                else if constexpr (std::is_same_v<M, MetaData_enum>)
                {
                    if (field == FT_ENUM_LIST)
                        this->SetEnumList(RawToWString(bytes, size));
                }
                else
                {
                    this->SetExtension(RawToWString(bytes, size));
                }
                break;
            default:
                PatchParameter_base::SetField(field, bytes, size, voice, program);
                return;
        }
        if (manager != nullptr)
        {
            // Passes on the caller's own bytes, not the value read back through GetValue.
            manager->OnParameterChanged(this, field, voice, bytes, size);
        }
    }

    void ReadValuesFromStream(my_input_stream& stream) override;
    void WriteCurrentValueToStream(my_output_stream& stream);

protected:
    // The base declares these three pure, so the views need bodies to be created at all; having no
    // stored value, they leave the archive untouched.
    RawBytes ReadChunkValue(CArchive&) override { return {}; }
    void WriteChunkValue(CArchive&, const RawBytes&) override {}
    void SerializeTail(CArchive&) override {}
};

// Host control 3: the current program, 0 ... 127.
class PatchParameter_host_Program : public PatchParameter_host<int32_t, MetaData_ranged<int32_t>>
{
public:
    PatchParameter_host_Program();
    int32_t GetValue() override;
    void SetValue(const int32_t& program) override;
    // The one view that takes a normalised position, which it turns into a program number.
    void SetNormalized(float normalized) override;
    void OnProgramChanged(int32_t program) override;
};

// Host control 4: the current program's name.
class PatchParameter_host_ProgramName : public PatchParameter_host<std::wstring, MetaData_filename>
{
public:
    PatchParameter_host_ProgramName();
    std::wstring GetValue() override;
    void SetValue(const std::wstring& text) override;
    void OnProgramChanged(int32_t program) override;
};

// Host control 2: "1:name,2:name,..." for every program (read as an enum list, item i has value i).
class PatchParameter_host_ProgramNamesList : public PatchParameter_host<std::wstring, MetaData_filename>
{
public:
    PatchParameter_host_ProgramNamesList();
    std::wstring GetValue() override;
    // The list is derived from the program names, so a write is dropped; a name changes through
    // the manager, as ProgramName does it.
    void SetValue(const std::wstring&) override {}
    // The list covers all programs, so it reads the same whichever one is current.
    void OnProgramChanged(int32_t) override {}
};

// Host control 1: the patch's MIDI channel, -1 all, else 0 ... 15.
class PatchParameter_host_MidiChannelIn : public PatchParameter_host<int32_t, MetaData_ranged<int32_t>>
{
public:
    PatchParameter_host_MidiChannelIn();
    int32_t GetValue() override;
    void SetValue(const int32_t& channel) override;
    // The channel is asked of the manager without naming a program, so a program change announces
    // nothing here.
    void OnProgramChanged(int32_t) override {}
};

// Host control 0: a menu of patch commands; always reads 0.
class PatchParameter_host_PatchCommands : public PatchParameter_host<int32_t, MetaData_enum>
{
public:
    PatchParameter_host_PatchCommands();
    // There is no last command to show, since SetValue hands the number on and keeps none.
    int32_t GetValue() override { return 0; }
    void SetValue(const int32_t& command) override;
    void OnProgramChanged(int32_t) override {}
};
