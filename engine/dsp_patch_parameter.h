#pragma once

#include "core/Datatype.h"
#include "core/EnumList.h"
#include "core/MetaData.h"
#include "core/MpBlob.h"
#include "core/StringHelpers.h"
#include "core/TypedValue.h"
#include "core/TypedValueNormalized.h"
#include "engine/PatchStorageBase.h"
#include "engine/UPlug.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/queues/my_output_stream.h"

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// The typed twins: float and int with a range, enum with its list, text with a file extension, bool
// and blob with no metadata.
template<class T, class M>
class dsp_patch_parameter : public dsp_patch_parameter_base, public M
{
public:
    static constexpr bool kVariable = std::is_same_v<T, std::wstring> || std::is_same_v<T, MpBlob>;
    static constexpr bool kEnum = std::is_same_v<M, MetaData_enum>;
    static constexpr bool kRanged = std::is_same_v<M, MetaData_ranged<T>>;

    dsp_patch_parameter()
    {
        if constexpr (std::is_same_v<T, std::wstring>)
        {
            textBytes.reserve(256); // module-written texts rarely need more: no allocation per value
        }
        if constexpr (kEnum)
        {
            // A new list arrives on the audio thread (a SoundFont bank's presets): room for the longest
            // a panel list offers, so taking it allocates nothing.
            enumPositions.Reserve(kListRoom);
            listIds.reserve(kListRoom);
        }
    }

    bool IsVariableSize() const override { return kVariable; }
    int32_t ElementSize() const override
    {
        if constexpr (kVariable)
            return 0;
        else if constexpr (std::is_same_v<T, bool>)
            return 1;
        else
            return 4;
    }

    bool NormalizedToBytes(float n, FixedRawBytes& bytes) override
    {
        if constexpr (kVariable)
        {
            (void)n;
            (void)bytes;
            return false;
        }
        else
        {
            if constexpr (std::is_same_v<T, bool>)
                bytes = ValueToFixedRaw(NormalizedToBool(n));
            else if constexpr (kEnum)
                bytes = ValueToFixedRaw(enumPositions.NormalizedToValue(n));
            else
                bytes = ValueToFixedRaw(NormalizedToValue(n, this->GetMinimum(), this->GetMaximum()));
            return true;
        }
    }

    void OnAutomation(int64_t time, int32_t key, float normalized) override
    {
        FixedRawBytes bytes;
        if (NormalizedToBytes(normalized, bytes))
        {
            SetValue(time, key, bytes.data(), bytes.size);
        }
    }

    void SetNormalized(float normalized) override
    {
        FixedRawBytes bytes;
        if (!NormalizedToBytes(normalized, bytes) || stores.empty())
        {
            return;
        }
        if (stores[0]->Set(bytes.data(), bytes.size, EffectiveProgram()))
        {
            OnValueChanged(false, 0, false);
            MarkForGui(true, 0);
        }
    }

    float GetNormalized(int32_t key) override
    {
        if constexpr (kVariable)
        {
            (void)key;
            return 0.0f;
        }
        else
        {
            const T v = GetTypedValue(key, EffectiveProgram());
            if constexpr (std::is_same_v<T, bool>)
                return BoolToNormalized(v);
            else if constexpr (kEnum)
                return enumPositions.ValueToNormalized(v);
            else
                return ValueToNormalized(v, this->GetMinimum(), this->GetMaximum());
        }
    }

    // The enum list changes rarely (set-up or a "meta" message): its positions are read then, so
    // automation maps values without parsing the text.
    void OnMetadataChanged() override
    {
        if constexpr (kEnum)
        {
            enumPositions.Assign(this->GetText());
        }
    }

    void SetValueFromText(const std::wstring& text, int32_t key, int32_t program) override
    {
        T value{};
        WideTextToValue(text, value);
        StoreTyped(value, program, key);
    }

    void SetAllFromText(const std::wstring& text) override
    {
        for (int32_t key = 0; key < StoreCount(); ++key)
        {
            for (int32_t program = 0; program < stores[key]->GetCount(); ++program)
            {
                SetValueFromText(text, key, program);
            }
        }
    }

    void ReadMetadata(my_input_stream& stream) override
    {
        if constexpr (kRanged)
        {
            T minimum{};
            T maximum{};
            stream.Read(&minimum, 4);
            stream.Read(&maximum, 4);
            this->SetRange(maximum, minimum);
        }
        else if constexpr (kEnum)
        {
            // The ids the GUI side read from the list's text; the text itself stays there.
            const bool range = stream.ReadInt32() != 0;
            const int32_t minimum = stream.ReadInt32();
            const int32_t maximum = stream.ReadInt32();
            const int32_t count = stream.ReadInt32();
            const int32_t left = stream.Remaining();
            if (count < 0 || (left >= 0 && count > left / 4))
            {
                return;
            }
            listIds.resize(static_cast<size_t>(count));
            if (count > 0)
            {
                stream.Read(listIds.data(), count * 4);
            }
            if (range)
            {
                enumPositions.AssignRange(minimum, maximum);
            }
            else
            {
                enumPositions.AssignIds(listIds.data(), listIds.size());
            }
            // The value the modules hold was read through the old entries: read again through the new.
            ReadSharedAgain();
        }
        else if constexpr (std::is_same_v<M, MetaData_filename>)
        {
            this->SetExtension(stream.ReadWString());
        }
        else
        {
            (void)stream;
        }
    }

    void StoreFromPlug(int32_t key, UPlug* plug) override
    {
        if (plug == nullptr || plug->GetValuePtr() == nullptr)
        {
            return;
        }
        if constexpr (kEnum)
        {
            // Enum plugs hold a 16-bit value.
            int32_t wide = plug->type == DT_ENUM ? *static_cast<const int16_t*>(plug->GetValuePtr())
                                                 : *static_cast<const int32_t*>(plug->GetValuePtr());
            StorePatchValue(&wide, 4, EffectiveProgram(), key);
        }
        else
        {
            StoreTyped(*static_cast<const T*>(plug->GetValuePtr()), EffectiveProgram(), key);
        }
    }

    // The stored value of one key and program (the type's zero when there is none).
    T GetTypedValue(int32_t key, int32_t program) const
    {
        T value{};
        const void* data = GetValueData(key, program);
        if (data != nullptr || kVariable)
        {
            RawToValue(data, GetValueSize(key, program), value);
        }
        return value;
    }

private:
    // Stores a value's byte image without a heap copy: fixed kinds in place, text through a buffer
    // that only grows, a blob straight from its own bytes.
    void StoreTyped(const T& value, int32_t program, int32_t key)
    {
        if constexpr (std::is_same_v<T, std::wstring>)
        {
            int32_t size = 0;
            WStringToRaw(value, textBytes, size);
            StorePatchValue(textBytes.data(), size, program, key);
        }
        else if constexpr (std::is_same_v<T, MpBlob>)
        {
            StorePatchValue(BlobRawData(value), BlobRawSize(value), program, key);
        }
        else
        {
            const FixedRawBytes bytes = ValueToFixedRaw(value);
            StorePatchValue(bytes.data(), bytes.size, program, key);
        }
    }

    static constexpr size_t kListRoom = 256;
    EnumPositions enumPositions;
    std::vector<int32_t> listIds;
    RawBytes textBytes;
};

using dsp_patch_parameter_text = dsp_patch_parameter<std::wstring, MetaData_filename>;
using dsp_patch_parameter_enum = dsp_patch_parameter<int32_t, MetaData_enum>;
using dsp_patch_parameter_float = dsp_patch_parameter<float, MetaData_ranged<float>>;
using dsp_patch_parameter_bool = dsp_patch_parameter<bool, MetaData_none>;
using dsp_patch_parameter_int = dsp_patch_parameter<int32_t, MetaData_ranged<int32_t>>;
using dsp_patch_parameter_blob = dsp_patch_parameter<MpBlob, MetaData_none>;
