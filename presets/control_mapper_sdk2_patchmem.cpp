/*
 * Keeps a plug's GUI value and one field of a patch parameter equal in both directions, with text
 * as the common form between them. A field change arrives in OnParameterChanged, is decoded to
 * text and set on the value; a value change arrives in OnValueChanged, is encoded to the field's
 * bytes and stored if it differs. When the value field is bound, list, range and file extension
 * travel the same two ways. Every write runs with m_writing set, and the callbacks return at once
 * while it is, which stops the two sides from answering each other without end.
 */
#include "presets/control_mapper_sdk2_patchmem.h"

#include "core/Datatype.h"
#include "core/StringHelpers.h"
#include "core/TypedValue.h"
#include "gui/GuiValueHolders.h"
#include "presets/CPatchManager.h"
#include "presets/PatchParameter_base.h"
#include "presets/UserEdit.h"

#include <cstring>

namespace
{
// A value text as the bytes of a parameter field of that datatype; false for datatypes not mapped.
bool TextToFieldBytes(const std::wstring& text, int32_t datatype, std::vector<uint8_t>& out)
{
    switch (datatype)
    {
        case DT_ENUM:
        case DT_INT:
        {
            int32_t v = 0;
            WideTextToInt(text, v);
            out.resize(4);
            std::memcpy(out.data(), &v, 4);
            return true;
        }
        case DT_BOOL:
        {
            int32_t v = 0;
            WideTextToInt(text, v);
            // Any non-zero number is stored as 1, so "7" becomes the byte 1 and reads back as "1".
            out.assign(1, v != 0 ? 1 : 0);
            return true;
        }
        case DT_FLOAT:
        {
            double v = 0;
            WideTextToDouble(text, v);
            // The field holds four bytes, so the parsed double is narrowed before it is stored and
            // later compared.
            const float f = float(v);
            out.resize(4);
            std::memcpy(out.data(), &f, 4);
            return true;
        }
        case DT_TEXT:
        {
            // Unlike the numeric cases the length follows the text, and an empty text is still a
            // valid result.
            const RawBytes raw = WStringRawCopy(text);
            out.assign(raw.data(), raw.data() + raw.size());
            return true;
        }
        default:
            // Here out is left as it was, so a caller must look at the result before using it.
            return false;
    }
}

// Field bytes of that datatype as a value text; empty for datatypes not mapped or short data.
std::wstring FieldBytesToText(const void* data, int32_t size, int32_t datatype)
{
    const auto* b = static_cast<const uint8_t*>(data);
    switch (datatype)
    {
        case DT_ENUM:
        case DT_INT:
        {
            int32_t v = 0;
            // The size must match exactly before the copy; the empty text returned otherwise makes
            // SetPlugValueFromField leave the plug's value alone.
            if (b == nullptr || size != 4)
            {
                return {};
            }
            std::memcpy(&v, b, 4);
            return IntToWString(v);
        }
        case DT_BOOL:
            return b != nullptr && size == 1 ? std::wstring(b[0] != 0 ? L"1" : L"0") : std::wstring();
        case DT_FLOAT:
        {
            float f = 0;
            if (b == nullptr || size != 4)
            {
                return {};
            }
            std::memcpy(&f, b, 4);
            return DoubleToWString(f);
        }
        case DT_TEXT:
            // Zero bytes are a valid empty text even with a null pointer. The result looks the
            // same as a failure, so the caller has to tell them apart by datatype.
            return size >= 0 && (size == 0 || b != nullptr) ? RawToWString(data, size) : std::wstring();
        default:
            return {};
    }
}

// A float field of exactly four bytes.
bool FieldFloat(const void* data, int32_t size, float& out)
{
    if (data == nullptr || size != 4)
    {
        return false;
    }
    std::memcpy(&out, data, 4);
    return true;
}

RawBytes FloatBytes(float value)
{
    RawBytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}
} // namespace

// The mapper registers with both sides before it loads. The writes of that load run with m_writing
// set, so callbacks they cause are ignored. The datatype given here is the plug value's own; the
// field's is asked of the parameter at each conversion.
control_mapper_sdk2_patchmem::control_mapper_sdk2_patchmem(CPatchManager& manager, generic_feature* plugValue,
                                                           int32_t datatype, int32_t parameterHandle,
                                                           int32_t field)
    : m_manager(manager), m_value(plugValue), m_datatype(datatype), m_handle(parameterHandle), m_field(field)
{
    if (m_value)
    {
        m_value->AddControl(this);
    }
    m_manager.AddClient(this);
    LoadFromParameter();
}

control_mapper_sdk2_patchmem::~control_mapper_sdk2_patchmem()
{
    m_manager.RemoveClient(this);
    // Detach clears m_value, so a value that has already let this mapper go is not called again.
    if (m_value)
    {
        m_value->RemoveControl(this);
    }
}

// No new registration is needed, because OnParameterChanged filters by the stored handle. Both
// members must be set before the load, which reads through them.
void control_mapper_sdk2_patchmem::Rebind(int32_t parameterHandle, int32_t field)
{
    m_handle = parameterHandle;
    m_field = field;
    LoadFromParameter();
}

// Looked up afresh on each call instead of being kept as a pointer; callers must handle null.
PatchParameter_base* control_mapper_sdk2_patchmem::Parameter() const
{
    return m_manager.FindParameterByHandle(m_handle);
}

// Metadata goes in before the value, so the value is set with the parameter's list, range or
// extension already in place. Bound to a field other than FT_VALUE, only that field is copied.
void control_mapper_sdk2_patchmem::LoadFromParameter()
{
    PatchParameter_base* parameter = Parameter();
    if (parameter == nullptr || m_value == nullptr)
    {
        return;
    }
    if (m_field == FT_VALUE && IsEnumGuiValue(m_value))
    {
        const RawBytes list = parameter->GetField(FT_ENUM_LIST, 0, -1);
        m_writing = true;
        SetGuiValueEnumList(m_value, RawToWString(list.data(), int32_t(list.size())));
        m_writing = false;
    }
    if (m_field == FT_VALUE && IsFloatGuiValue(m_value))
    {
        const RawBytes lo = parameter->GetField(FT_RANGE_LO, 0, -1);
        const RawBytes hi = parameter->GetField(FT_RANGE_HI, 0, -1);
        float minimum = 0;
        float maximum = 0;
        // Both bounds must be readable; if either is not a four-byte float, the plug keeps the
        // range it has.
        if (FieldFloat(lo.data(), int32_t(lo.size()), minimum) &&
            FieldFloat(hi.data(), int32_t(hi.size()), maximum))
        {
            m_writing = true;
            SetGuiValueRange(m_value, minimum, maximum);
            m_writing = false;
        }
    }
    if (m_field == FT_VALUE && IsTextGuiValue(m_value) &&
        parameter->FieldDatatype(FT_FILE_EXTENSION) == DT_TEXT)
    {
        const RawBytes extension = parameter->GetField(FT_FILE_EXTENSION, 0, -1);
        m_writing = true;
        SetVariableMetadataText(m_value, RawToWString(extension.data(), int32_t(extension.size())));
        m_writing = false;
    }
    const RawBytes bytes = parameter->GetField(m_field, 0, -1);
    SetPlugValueFromField(bytes.data(), int32_t(bytes.size()));
}

void control_mapper_sdk2_patchmem::SetPlugValueFromField(const void* data, int32_t size)
{
    PatchParameter_base* parameter = Parameter();
    if (parameter == nullptr || m_value == nullptr)
    {
        return;
    }
    const std::wstring text = FieldBytesToText(data, size, parameter->FieldDatatype(m_field));
    // Only a text field may set an empty text. A float field that delivers two bytes gives an
    // empty text and the old value stays, while a text field of zero bytes clears the value.
    if (text.empty() && parameter->FieldDatatype(m_field) != DT_TEXT)
    {
        return;
    }
    // While this lives, UserEdit::Active is false even inside an enclosing Scope, so writes by the
    // plug's other controls in answer are not taken for user edits.
    const UserEdit::Refresh told;
    m_writing = true;
    SetGuiValueFromText(m_value, m_datatype, text);
    m_writing = false;
}

void control_mapper_sdk2_patchmem::OnParameterChanged(int32_t handle, int32_t field, int32_t voice,
                                                      const void* data, int32_t size)
{
    // Only voice 0 is followed. The m_writing test drops the notice caused by this mapper's own
    // SetField.
    if (handle != m_handle || voice != 0 || m_writing || m_value == nullptr)
    {
        return;
    }
    // Whatever the plug's controls write back while they are told is an echo.
    const UserEdit::Refresh told;
    // The bound field is tested first, so a mapper bound to FT_RANGE_LO itself receives it as its
    // value; the branches below apply only to mappers of FT_VALUE.
    if (field == m_field)
    {
        SetPlugValueFromField(data, size);
    }
    else if (field == FT_ENUM_LIST && m_field == FT_VALUE && IsEnumGuiValue(m_value))
    {
        m_writing = true;
        SetGuiValueEnumList(m_value, RawToWString(data, size));
        m_writing = false;
    }
    else if ((field == FT_RANGE_LO || field == FT_RANGE_HI) && m_field == FT_VALUE &&
             IsFloatGuiValue(m_value))
    {
        // One notice carries one bound, so the other is read back from the plug. With a range of 0
        // to 10, FT_RANGE_HI arriving as 20 sets 0 to 20.
        float bound = 0;
        float minimum = 0;
        float maximum = 0;
        if (!FieldFloat(data, size, bound) || !GuiValueRange(m_value, minimum, maximum))
        {
            return;
        }
        (field == FT_RANGE_LO ? minimum : maximum) = bound;
        m_writing = true;
        SetGuiValueRange(m_value, minimum, maximum);
        m_writing = false;
    }
    else if (field == FT_FILE_EXTENSION && m_field == FT_VALUE && IsTextGuiValue(m_value))
    {
        std::wstring extension;
        GuiValueExtension(m_value, extension);
        const std::wstring text = FieldBytesToText(data, size, DT_TEXT);
        if (text != extension)
        {
            m_writing = true;
            SetVariableMetadataText(m_value, text);
            m_writing = false;
        }
    }
}

void control_mapper_sdk2_patchmem::OnValueChanged()
{
    PatchParameter_base* parameter = Parameter();
    if (m_writing || parameter == nullptr || m_value == nullptr)
    {
        return;
    }
    std::vector<uint8_t> bytes;
    // The text is made by the plug's datatype and encoded by the field's, so the two may differ.
    if (!TextToFieldBytes(GuiValueToText(m_value, m_datatype), parameter->FieldDatatype(m_field), bytes))
    {
        return;
    }
    const RawBytes current = parameter->GetField(m_field, 0, -1);
    // Equal bytes end here, before any edit is marked. A bool field holding 1 with a plug text of
    // "7" encodes to 1 again and nothing is written. Sizes are compared first because std::equal
    // reads as many bytes from current as bytes holds.
    if (current.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), current.data()))
    {
        return;
    }
    // The plug's value moved by its control on the panel: the user's edit (unless inside a refresh).
    const UserEdit::Scope edit;
    m_writing = true;
    parameter->SetField(m_field, bytes.data(), int32_t(bytes.size()), 0, -1);
    m_writing = false;
}

// The first kind that answers decides: range, then file extension, then enum list. No
// UserEdit::Scope is opened, so this method does not mark its writes as the user's edits.
void control_mapper_sdk2_patchmem::OnMetadataChanged()
{
    PatchParameter_base* parameter = Parameter();
    if (m_writing || parameter == nullptr || m_field != FT_VALUE)
    {
        return;
    }
    float minimum = 0;
    float maximum = 0;
    if (GuiValueRange(m_value, minimum, maximum))
    {
        // Each bound is compared on its own; if only the maximum moved, only FT_RANGE_HI is set.
        WriteFieldIfDifferent(parameter, FT_RANGE_LO, FloatBytes(minimum));
        WriteFieldIfDifferent(parameter, FT_RANGE_HI, FloatBytes(maximum));
        return;
    }
    std::wstring extension;
    if (GuiValueExtension(m_value, extension))
    {
        if (parameter->FieldDatatype(FT_FILE_EXTENSION) == DT_TEXT)
        {
            WriteFieldIfDifferent(parameter, FT_FILE_EXTENSION, WStringRawCopy(extension));
        }
        return;
    }
    if (!IsEnumGuiValue(m_value))
    {
        return;
    }
    const std::wstring list = GuiValueEnumList(m_value);
    const RawBytes current = parameter->GetField(FT_ENUM_LIST, 0, -1);
    // Compared as decoded text, not as bytes, so an unchanged list causes no write.
    if (RawToWString(current.data(), int32_t(current.size())) == list)
    {
        return;
    }
    const RawBytes bytes = WStringRawCopy(list);
    m_writing = true;
    parameter->SetField(FT_ENUM_LIST, bytes.data(), int32_t(bytes.size()), 0, -1);
    m_writing = false;
}

// The flag is cleared at the end, not restored to its former state, so callers must enter with
// m_writing false, as OnMetadataChanged makes sure.
void control_mapper_sdk2_patchmem::WriteFieldIfDifferent(PatchParameter_base* parameter, int32_t field,
                                                         const RawBytes& bytes)
{
    const RawBytes current = parameter->GetField(field, 0, -1);
    if (current.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), current.begin()))
    {
        return;
    }
    m_writing = true;
    parameter->SetField(field, bytes.data(), int32_t(bytes.size()), 0, -1);
    m_writing = false;
}
