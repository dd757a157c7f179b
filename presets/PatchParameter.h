/*
 * Implements the typed half of a patch parameter: T says how a value is coded and M holds its
 * range, list or extension, while PatchParameter_base deals in raw bytes by voice and program.
 * Typed reads go through GetTypedValue, which decodes those bytes; a normalised write encodes its
 * value and ends in the base's SetField. Metadata written through SetField goes on to the audio
 * side, to NotifyFieldChanged and to the manager. The branches are chosen at compile time, so a
 * new T or M must be checked against every if constexpr chain.
 */
#pragma once

#include "catalogue/ParameterDescription.h"
#include "core/Datatype.h"
#include "core/EnumList.h"
#include "core/MetaData.h"
#include "core/MpBlob.h"
#include "core/StringHelpers.h"
#include "core/TypedValue.h"
#include "core/TypedValueNormalized.h"
#include "engine/dsp_patch_parameter.h"
#include "engine/dsp_patch_parameter_display.h"
#include "engine/queues/QueueMessageHeader.h"
#include "engine/queues/my_output_stream.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

// The typed patch parameters: a value type T and a metadata policy M (range, enum list, file
// extension or none).
template<class T, class M>
class PatchParameter : public PatchParameter_base, public M
{
public:
    static constexpr bool kText = std::is_same_v<T, std::wstring>;
    static constexpr bool kBlob = std::is_same_v<T, MpBlob>;
    // Kinds whose size varies. For them zero bytes are a real value, an empty text or blob, where
    // for a number they mean that nothing was found.
    static constexpr bool kVariable = kText || kBlob;
    static constexpr bool kBool = std::is_same_v<T, bool>;
    // Tested on M, not T: an enum and a ranged int both hold int32_t, so this has to be asked
    // before a chain reaches its int fallback.
    static constexpr bool kEnum = std::is_same_v<M, MetaData_enum>;
    static constexpr bool kRanged = std::is_same_v<M, MetaData_ranged<T>>;
    static constexpr bool kFloat = std::is_same_v<T, float>;

    PatchParameter() { ParseDefault(std::wstring()); }
    PatchParameter(CUG* owner, const ParameterDescription& description)
        : PatchParameter_base(owner, description)
    {
        ParseDefault(description.defaultText);
    }

    // --- Identity -------------------------------------------------------------------------------------
    static constexpr int32_t kValueDatatype = kEnum    ? DT_INT
                                              : kBool  ? DT_BOOL
                                              : kFloat ? DT_FLOAT
                                              : kText  ? DT_TEXT
                                              : kBlob  ? DT_BLOB
                                                       : DT_INT;
    int32_t PersistenceTypeId() const override
    {
        // The last branch takes whatever the earlier ones did not claim, here the ranged int, so a
        // new value type would silently share id 8.
        if constexpr (kEnum)
            return 0;
        else if constexpr (kText)
            return 1;
        else if constexpr (kBool)
            return 4;
        else if constexpr (kFloat)
            return 6;
        else if constexpr (kBlob)
            return 10;
        else
            return 8;
    }
    int32_t DspPersistenceTypeId() const override
    {
        // A numbering separate from PersistenceTypeId with no number in common: a float is 6 there
        // and 22 here.
        if constexpr (kEnum)
            return 21;
        else if constexpr (kText)
            return 20;
        else if constexpr (kBool)
            return 23;
        else if constexpr (kFloat)
            return 22;
        else if constexpr (kBlob)
            return 28;
        else
            return 24;
    }
    bool IsVariableSize() const override { return kVariable; }

    int32_t FieldDatatype(int32_t field) const override
    {
        if (field == FT_VALUE || field == FT_DEFAULT)
        {
            return kValueDatatype;
        }
        // The metadata fields are treated as one run from FT_RANGE_LO to FT_FILE_EXTENSION, and
        // the tests here, in GetField and in SetField depend on that order. An answer of -1 means
        // this kind lacks the field, as when an enum is asked for FT_RANGE_LO.
        if (field >= FT_RANGE_LO && field <= FT_FILE_EXTENSION)
        {
            if constexpr (kRanged)
                return field <= FT_RANGE_HI ? kValueDatatype : -1;
            else if constexpr (kEnum)
                return field == FT_ENUM_LIST ? DT_TEXT : -1;
            else if constexpr (std::is_same_v<M, MetaData_filename>)
                return DT_TEXT;
            else
                return -1;
        }
        return ParameterFieldDatatype(field);
    }

    // --- Fields ---------------------------------------------------------------------------------------
    RawBytes DefaultBytes() const override { return ValueToRaw(defaultValue); }

    RawBytes GetField(int32_t field, int32_t voice, int32_t program) override
    {
        if (field == FT_DEFAULT)
        {
            return DefaultBytes();
        }
        // Metadata exists once per parameter, so voice and program play no part. A ranged kind
        // asked for its enum list answers with empty bytes.
        if (field >= FT_RANGE_LO && field <= FT_FILE_EXTENSION)
        {
            if constexpr (kRanged)
            {
                if (field == FT_RANGE_LO)
                    return ValueToRaw(this->GetMinimum());
                if (field == FT_RANGE_HI)
                    return ValueToRaw(this->GetMaximum());
                return {};
            }
            else if constexpr (kEnum)
            {
                return field == FT_ENUM_LIST ? WStringRawCopy(this->GetText()) : RawBytes();
            }
            else if constexpr (std::is_same_v<M, MetaData_filename>)
            {
                return WStringRawCopy(this->GetExtension());
            }
            else
            {
                return {};
            }
        }
        return PatchParameter_base::GetField(field, voice, program);
    }

    void SetField(int32_t field, const void* bytes, int32_t size, int32_t voice, int32_t program) override
    {
        if (field == FT_DEFAULT)
        {
            // Stored values are not touched by a new default, and nothing is sent to the audio
            // side from here; the manager report at the end still follows.
            RawToValue(bytes, size, defaultValue);
        }
        else if (field >= FT_RANGE_LO && field <= FT_FILE_EXTENSION)
        {
            if constexpr (kRanged)
            {
                T bound{};
                // SetRange takes the maximum first. With a range of 0 to 10, writing 2 to
                // FT_RANGE_LO calls SetRange(10, 2). Bytes that do not decode leave both ends as
                // they were.
                if (field <= FT_RANGE_HI && RawToValue(bytes, size, bound))
                {
                    if (field == FT_RANGE_LO)
                        this->SetRange(this->GetMaximum(), bound);
                    else
                        this->SetRange(bound, this->GetMinimum());
                }
            }
            else if constexpr (kEnum)
            {
                if (field == FT_ENUM_LIST)
                {
                    this->SetEnumList(RawToWString(bytes, size));
                    // Before the audio side hears of the new list, so it never reads an old position
                    // through it.
                    KeepSharedPositions();
                }
            }
            else if constexpr (std::is_same_v<M, MetaData_filename>)
            {
                this->SetExtension(RawToWString(bytes, size));
            }
            // Comes after M has changed, because SendMetadataToDsp reads the new range or list
            // back out of M.
            SendMetadataToDsp();
            NotifyFieldChanged(field, voice);
        }
        else
        {
            // The remaining fields belong to the base, and the return keeps the manager report
            // below from being made for them here.
            PatchParameter_base::SetField(field, bytes, size, voice, program);
            return;
        }
        if (IsCurrentOrAny(program) && manager != nullptr)
        {
            manager->OnParameterChanged(this, field, voice, bytes, size);
        }
    }

    bool AcceptsValue(const void* bytes, int32_t size) const override
    {
        if constexpr (kFloat)
        {
            float v = 0.0f;
            // Fewer than four bytes hold no float to judge and pass. Otherwise the comma
            // expression copies the bytes out first, as the pointer may be unaligned, and then
            // tests them: NaN and infinity answer false, 0.5 answers true.
            return bytes == nullptr || size < 4 || (std::memcpy(&v, bytes, 4), std::isfinite(v));
        }
        else
        {
            (void)bytes;
            (void)size;
            return true;
        }
    }

    void HoldRestoredValue(RawBytes& value) const override
    {
        if constexpr (kRanged)
        {
            // A private parameter keeps what its panel may give it past the ends (a value typed into a
            // slider's readout): the host sees neither it nor its range. A number that is not finite is
            // refused where it is stored, not made an end of the range.
            T v{};
            // The ranged kinds are float and int32_t, so sizeof(T) equals the 4 given to
            // RawToValue. Bytes of another size are left alone.
            if (this->IsPrivate() || value.size() != sizeof(T) || !RawToValue(value.data(), 4, v))
            {
                return;
            }
            if constexpr (kFloat)
            {
                if (!std::isfinite(v))
                {
                    return;
                }
            }
            // A range may run backwards, and std::clamp is undefined when low exceeds high, so the
            // ends are sorted first. With minimum 10 and maximum 0, a value of 12 gives low 0 and
            // high 10 and is held at 10.
            const T low = std::min(this->GetMinimum(), this->GetMaximum());
            const T high = std::max(this->GetMinimum(), this->GetMaximum());
            const T held = std::clamp(v, low, high);
            // Bytes already inside the range stay as they came; only a moved value is encoded
            // again.
            if (held != v)
            {
                value = ValueToRaw(held);
            }
        }
        else
        {
            (void)value;
        }
    }

    // --- Normalised value -------------------------------------------------------------------------------
    bool NormalizedToValueBytes(float n, RawBytes& bytes) override
    {
        if constexpr (kVariable)
        {
            (void)n;
            (void)bytes;
            // Text and blobs have no position on the normalised scale, so the caller gets false
            // and its bytes are untouched.
            return false;
        }
        else
        {
            // Converts without storing. SetNormalized makes the same conversion and has to stay in
            // step, or the bytes given here would differ from those it writes.
            T value{};
            if constexpr (kBool)
                value = NormalizedToBool(n);
            else if constexpr (kEnum)
                value = EnumPositions(this->GetText()).NormalizedToValue(n);
            else
                value = NormalizedToValue(n, this->GetMinimum(), this->GetMaximum());
            bytes = ValueToRaw(value);
            return true;
        }
    }

    void SetNormalized(float n) override
    {
        if constexpr (kVariable)
        {
            (void)n;
        }
        else
        {
            T value{};
            if constexpr (kBool)
                value = NormalizedToBool(n);
            else if constexpr (kEnum)
                value = EnumPositions(this->GetText()).NormalizedToValue(n);
            else
                value = NormalizedToValue(n, this->GetMinimum(), this->GetMaximum());
            // Fixed once before the write, so that the write and the check after it speak of the
            // same program. If another program is in effect by then, the notice is left out, since
            // the value written is no longer the current one.
            const int32_t p = EffectiveProgram();
            const FixedRawBytes bytes = ValueToFixedRaw(value);
            // The write goes to voice 0, while GetNormalized can read any voice.
            PatchParameter_base::SetField(FT_VALUE, bytes.data(), bytes.size, 0, p);
            if (EffectiveProgram() == p)
            {
                NotifyFieldChanged(FT_VALUE, 0);
            }
        }
    }

    float GetNormalized(int32_t program, int32_t voice) override
    {
        if constexpr (kVariable)
        {
            (void)program;
            (void)voice;
            return 0.0f;
        }
        else
        {
            // Program -1 stands for the one in effect and is resolved here, since GetTypedValue
            // passes its program on unchanged.
            const T v = GetTypedValue(voice, program == -1 ? EffectiveProgram() : program);
            if constexpr (kBool)
                return BoolToNormalized(v);
            else if constexpr (kEnum)
                return EnumPositions(this->GetText()).ValueToNormalized(v);
            else
                return ValueToNormalized(v, this->GetMinimum(), this->GetMaximum());
        }
    }

    // --- Texts ------------------------------------------------------------------------------------------
    // A new range or list names the host's values anew, on every thread.
    void OnMetadataChanged() override { PublishHostDisplay(-1); }

    std::string ValueToText(int32_t voice, int32_t program, int32_t precision) override
    {
        const T v = GetTypedValue(voice, program == -1 ? EffectiveProgram() : program);
        if constexpr (kBlob)
        {
            (void)precision;
            return "<BLOB>";
        }
        else if constexpr (kText)
        {
            (void)precision;
            const std::string text = WStringToUtf8(v);
            // Grand Piano comes out in single quotes, while Piano stays bare.
            return text.find(' ') != std::string::npos ? "'" + text + "'" : text;
        }
        else
        {
            std::ostringstream out;
            // The classic locale keeps the decimal point a dot and adds no digit grouping,
            // whatever the global locale is.
            out.imbue(std::locale::classic());
            if (precision >= 0)
                out << std::setprecision(precision);
            if constexpr (kBool)
                out << (v ? 1 : 0);
            else
                out << v;
            std::string text = out.str();
            // Streams switch to an exponent for very large or small numbers, so such a value is
            // printed again in fixed notation. With precision -1, 0.00001 first prints as 1e-05
            // and then as 0.000010. Precision counts significant digits in the first pass and
            // decimals in the second.
            if (text.find('e') != std::string::npos)
            {
                std::ostringstream fixed;
                fixed.imbue(std::locale::classic());
                fixed << std::fixed << std::setprecision(precision >= 0 ? precision : 6) << v;
                text = fixed.str();
            }
            return text;
        }
    }

    void SetDefaultFromText(const std::wstring& text) override
    {
        // Changes the default alone. Unlike a write of FT_DEFAULT through SetField, this gives the
        // field notice but makes no call to the manager.
        ParseDefault(text);
        NotifyFieldChanged(FT_DEFAULT, 0);
    }

    // --- Audio side -------------------------------------------------------------------------------------
    void SendMetadataToDsp() override
    {
        // Float ranges and enum lists are sent; for the other kinds this does nothing, so callers
        // need not ask the kind first.
        if constexpr (kFloat && kRanged)
        {
            // Eight bytes, minimum first and maximum second, the reverse of SetRange's argument
            // order.
            std::vector<uint8_t> payload(8);
            const float minimum = this->GetMinimum();
            const float maximum = this->GetMaximum();
            std::memcpy(payload.data(), &minimum, 4);
            std::memcpy(payload.data() + 4, &maximum, 4);
            SendToDsp(QueueMessageId::meta, payload);
        }
        else if constexpr (kEnum)
        {
            // Read here, not on the audio thread, which takes the entries' ids as they are: whether a
            // range, its ends, the count of ids and the ids.
            const EnumPositions positions(this->GetText());
            const std::vector<int32_t>& ids = positions.Ids();
            // Four int32 values, 16 bytes, come before the ids, so a list with three ids makes a
            // payload of 16 + 12 = 28 bytes.
            const int32_t head[] = {positions.IsRange() ? 1 : 0, positions.RangeMinimum(),
                                    positions.RangeMaximum(), static_cast<int32_t>(ids.size())};
            std::vector<uint8_t> payload(sizeof head + ids.size() * sizeof(int32_t));
            std::memcpy(payload.data(), head, sizeof head);
            // An empty vector may give a null data pointer, which memcpy must not receive even for
            // zero bytes.
            if (!ids.empty())
                std::memcpy(payload.data() + sizeof head, ids.data(), ids.size() * sizeof(int32_t));
            SendToDsp(QueueMessageId::meta, payload);
        }
    }

    void WriteMetadataToStream(my_output_stream& stream) override
    {
        // No tag marks the kind of metadata, so the reader has to know it beforehand and take the
        // minimum before the maximum.
        if constexpr (kRanged)
        {
            const T minimum = this->GetMinimum();
            const T maximum = this->GetMaximum();
            stream.Write(&minimum, 4);
            stream.Write(&maximum, 4);
        }
        else if constexpr (kEnum)
            stream.WriteWString(this->GetText());
        else if constexpr (std::is_same_v<M, MetaData_filename>)
            stream.WriteWString(this->GetExtension());
        else
            (void)stream;
    }

    void CopyMetadataToDsp(dsp_patch_parameter_base* twin) override
    {
        // The cast succeeds only for a twin built on the same T and M; a null twin or one of
        // another kind gets nothing.
        auto* typed = dynamic_cast<dsp_patch_parameter<T, M>*>(twin);
        if (typed == nullptr)
        {
            return;
        }
        // Set directly on the twin without a queued message. An enum hands over its whole text
        // here, whereas SendMetadataToDsp sends ids already read from it.
        if constexpr (kRanged)
            typed->SetRange(this->GetMaximum(), this->GetMinimum());
        else if constexpr (kEnum)
            typed->SetEnumList(this->GetText());
        else if constexpr (std::is_same_v<M, MetaData_filename>)
            typed->SetExtension(this->GetExtension());
    }

    T GetTypedValue(int32_t voice, int32_t program) const
    {
        T value{};
        const RawBytes bytes = GetValueBytes(voice, program);
        // No bytes for a fixed-size kind leave T's zero value, such as 0 or false. Text and blobs
        // are decoded even when empty.
        if (!bytes.empty() || kVariable)
        {
            RawToValue(bytes.data(), static_cast<int32_t>(bytes.size()), value);
        }
        return value;
    }

    // One default serves every voice and program; it is held in typed form and encoded by
    // DefaultBytes on request.
    T defaultValue{};

protected:
    void DescribeHostDisplay(HostValueDisplay& display) const override
    {
        using Kind = HostValueDisplay::Kind;
        // A float is asked for its range without a test of kRanged, so its policy must offer
        // GetMinimum and GetMaximum or this will not compile.
        if constexpr (kFloat)
        {
            display.kind = Kind::kFloat;
            display.floatMinimum = this->GetMinimum();
            display.floatMaximum = this->GetMaximum();
        }
        else if constexpr (kEnum)
        {
            display.kind = Kind::kList;
            display.enumList = this->GetText();
            // Built from the text just stored in the display, so the list and its positions agree.
            display.enumPositions.Assign(display.enumList);
        }
        else if constexpr (kBool)
            display.kind = Kind::kSwitch;
        else if constexpr (kText)
            display.kind = Kind::kText;
        else if constexpr (kBlob)
            display.kind = Kind::kNothing;
        else
        {
            display.kind = Kind::kInt;
            display.intMinimum = this->GetMinimum();
            display.intMaximum = this->GetMaximum();
        }
    }

    void ParseDefault(const std::wstring& text)
    {
        if constexpr (kBlob)
        {
            (void)text;
            // A blob's default is empty whatever the text says, as no text form is read for it.
            defaultValue = MpBlob();
        }
        else
        {
            WideTextToValue(text, defaultValue);
        }
    }

    RawBytes ReadChunkValue(CArchive& ar) override
    {
        // Must read exactly what WriteChunkValue writes: numbers carry no length or tag, so a
        // mismatch would shift everything that follows in the archive.
        if constexpr (kText)
        {
            return WStringRawCopy(ReadWString(ar));
        }
        else if constexpr (kBlob)
        {
            int32_t size = 0;
            ar >> size;
            // The size is checked before the bytes are read: a negative one, or one above 1 << 26
            // (67,108,864 bytes), ends the load with an archive exception. Exactly that limit
            // still passes.
            if (size < 0 || size > (1 << 26))
            {
                AfxThrowArchiveException(CArchiveException::genericException);
            }
            RawBytes bytes;
            ar.ReadBytes(bytes, static_cast<size_t>(size));
            return bytes;
        }
        else if constexpr (kBool)
        {
            uint8_t b = 0;
            ar >> b;
            // Any non-zero byte becomes 1, so a stored 7 is held as 1.
            return RawBytes{static_cast<uint8_t>(b != 0 ? 1 : 0)};
        }
        else
        {
            T v{};
            ar >> v;
            return ValueToRaw(v);
        }
    }

    void WriteChunkValue(CArchive& ar, const RawBytes& value) override
    {
        T v{};
        // The value passes through T instead of being copied as bytes, so an empty number is
        // written as zero at full width and the reader stays in step.
        if (!value.empty() || kVariable)
        {
            RawToValue(value.data(), static_cast<int32_t>(value.size()), v);
        }
        if constexpr (kText)
        {
            WriteWString(ar, v);
        }
        else if constexpr (kBlob)
        {
            // The count is written even when it is 0, because ReadChunkValue reads it before any
            // bytes.
            ar << v.GetSize();
            if (v.GetSize() > 0)
                ar.Write(v.GetData(), static_cast<size_t>(v.GetSize()));
        }
        else if constexpr (kBool)
        {
            ar << static_cast<uint8_t>(v ? 1 : 0);
        }
        else
        {
            ar << v;
        }
    }

    void SerializeTail(CArchive& ar) override
    {
        // What is stored here depends on M, not T: two numbers for a range, one string for a list
        // or an extension, and nothing for a kind without metadata.
        if constexpr (kRanged)
        {
            if (ar.IsStoring())
            {
                ar << this->GetMinimum() << this->GetMaximum();
            }
            else
            {
                T minimum{};
                T maximum{};
                ar >> minimum >> maximum;
                // Stored minimum first but handed to SetRange maximum first. Loading changes M
                // alone; no message to the audio side and no field notice is sent from here.
                this->SetRange(maximum, minimum);
            }
        }
        else if constexpr (kEnum)
        {
            if (ar.IsStoring())
                WriteWString(ar, this->GetText());
            else
                this->SetEnumList(ReadWString(ar));
        }
        else if constexpr (std::is_same_v<M, MetaData_filename>)
        {
            if (ar.IsStoring())
                WriteWString(ar, this->GetExtension());
            else
                this->SetExtension(ReadWString(ar));
        }
        else
        {
            (void)ar;
        }
    }
};

using PatchParameter_enum = PatchParameter<int32_t, MetaData_enum>;
using PatchParameter_text = PatchParameter<std::wstring, MetaData_filename>;
using PatchParameter_bool = PatchParameter<bool, MetaData_none>;
using PatchParameter_float = PatchParameter<float, MetaData_ranged<float>>;
using PatchParameter_int = PatchParameter<int32_t, MetaData_ranged<int32_t>>;
using PatchParameter_blob = PatchParameter<MpBlob, MetaData_none>;
