#pragma once

#include "core/Datatype.h"
#include "core/EnumList.h"
#include "core/StringHelpers.h"
#include "core/TypedValue.h"
#include "engine/UPlug.h"
#include "core/MpBlob.h"
#include "engine/dsp_patch_parameter_base.h"
#include "engine/queues/my_output_stream.h"
#include "core/MetaData.h"
#include "presets/PatchStorageBase.h"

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

    bool NormalizedToBytes(float n, std::vector<uint8_t>& bytes) override
    {
        if constexpr (kVariable)
        {
            (void)n;
            (void)bytes;
            return false;
        }
        else
        {
            T value{};
            if constexpr (std::is_same_v<T, bool>)
            {
                value = n >= 0.5f;
            }
            else if constexpr (kEnum)
            {
                value = NormalizedToEnumValue(this->GetText(), n);
            }
            else if constexpr (std::is_same_v<T, float>)
            {
                value = this->GetMinimum() + n * (this->GetMaximum() - this->GetMinimum());
            }
            else
            {
                // Truncation toward zero of the float product.
                value = static_cast<int32_t>(static_cast<float>(this->GetMaximum() - this->GetMinimum()) * n +
                                             static_cast<float>(this->GetMinimum()));
            }
            bytes = ValueToRaw(value);
            return true;
        }
    }

    void OnAutomation(int64_t time, int32_t key, float normalized) override
    {
        std::vector<uint8_t> bytes;
        if (NormalizedToBytes(normalized, bytes))
        {
            SetValue(time, key, bytes.data(), static_cast<int32_t>(bytes.size()));
        }
    }

    void SetNormalized(float normalized) override
    {
        std::vector<uint8_t> bytes;
        if (!NormalizedToBytes(normalized, bytes) || stores.empty())
        {
            return;
        }
        if (stores[0]->Set(bytes.data(), static_cast<int32_t>(bytes.size()), EffectiveProgram()))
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
            {
                return v ? 1.0f : 0.0f;
            }
            else if constexpr (kEnum)
            {
                return static_cast<float>(EnumValueToNormalized(this->GetText(), v));
            }
            else
            {
                const float r = static_cast<float>(v - this->GetMinimum()) /
                                static_cast<float>(this->GetMaximum() - this->GetMinimum());
                if (r > 1.0f)
                    return 1.0f;
                if (!(r >= 0.0f))
                    return 0.0f;
                return r;
            }
        }
    }

    void SetValueFromText(const std::wstring& text, int32_t key, int32_t program) override
    {
        T value{};
        WideTextToValue(text, value);
        const RawBytes bytes = ValueToRaw(value);
        StorePatchValue(bytes.data(), static_cast<int32_t>(bytes.size()), program, key);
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
            this->SetEnumList(stream.ReadWString());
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
        if (plug == nullptr || plug->value == nullptr)
        {
            return;
        }
        if constexpr (kEnum)
        {
            // Enum plugs hold a 16-bit value.
            int32_t wide = plug->type == DT_ENUM ? *static_cast<const int16_t*>(plug->value)
                                                 : *static_cast<const int32_t*>(plug->value);
            StorePatchValue(&wide, 4, EffectiveProgram(), key);
        }
        else
        {
            const RawBytes bytes = ValueToRaw(*static_cast<const T*>(plug->value));
            StorePatchValue(bytes.data(), static_cast<int32_t>(bytes.size()), EffectiveProgram(), key);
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
};

using dsp_patch_parameter_text = dsp_patch_parameter<std::wstring, MetaData_filename>;
using dsp_patch_parameter_enum = dsp_patch_parameter<int32_t, MetaData_enum>;
using dsp_patch_parameter_float = dsp_patch_parameter<float, MetaData_ranged<float>>;
using dsp_patch_parameter_bool = dsp_patch_parameter<bool, MetaData_none>;
using dsp_patch_parameter_int = dsp_patch_parameter<int32_t, MetaData_ranged<int32_t>>;
using dsp_patch_parameter_blob = dsp_patch_parameter<MpBlob, MetaData_none>;
