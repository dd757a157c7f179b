/*
 * Turns panel reads and writes of parameter fields into calls on the plug-in's loader, carrying
 * every field as raw bytes. Reads go through FieldBytes, which asks the plug-in afresh for name,
 * text and value because no copy is kept here. Writes enter SetFieldFace, which decodes the bytes,
 * applies them and then notifies the host's watchers. The MIDI path is separate: two 7-bit halves
 * are merged into an atomic, ApplyMidiControllerValue scales the result into the plug-in, and a
 * flag leaves the panel update to another thread.
 */
#include "hosting/parameter_vst.h"

#include "core/Datatype.h"
#include "core/NumberText.h"
#include "core/TypedValue.h"
#include "hosting/VstPluginLoader.h"
#include "platform/win32/CodePages.h"

#include <cstring>

namespace
{
std::vector<uint8_t> TextBytes(const std::wstring& text)
{
    // Field text is UTF-16 whatever the width of wchar_t, with no terminator: "Clear" gives 10
    // bytes.
    const std::u16string units = WStringToUtf16(text);
    std::vector<uint8_t> bytes(units.size() * sizeof(char16_t));
    if (!bytes.empty())
    {
        std::memcpy(bytes.data(), units.data(), bytes.size());
    }
    return bytes;
}

template<class T>
std::vector<uint8_t> ValueBytes(T value)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Accepts a buffer longer than T and ignores the rest; a null or short one returns false and
// leaves value untouched. Copying with memcpy means the bytes need no alignment.
template<class T>
bool ReadValue(const void* bytes, int32_t size, T& value)
{
    if (bytes == nullptr || size < static_cast<int32_t>(sizeof(T)))
    {
        return false;
    }
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}
} // namespace

// Keeps a reference to the owner, which must therefore outlive this object.
parameter_vst::parameter_vst(VstParameterHost& owner, int32_t parameterIndex)
    : host(owner), index(parameterIndex)
{
}

int32_t parameter_vst::CanBeAutomated(bool& out)
{
    out = CanBeAutomatedByPlugin();
    return 0;
}

int32_t parameter_vst::IsPolyphonic(bool& out)
{
    out = false;
    return 0;
}

int32_t parameter_vst::AutomatesDuringHostSet(bool& out)
{
    out = false;
    return 0;
}

int32_t parameter_vst::IsPrivateParameter(bool& out)
{
    out = false;
    return 0;
}

int32_t parameter_vst::IsPersistentParameter(bool& out)
{
    out = true;
    return 0;
}

int32_t parameter_vst::GetHandle(int32_t& out)
{
    out = index;
    return 0;
}

int32_t parameter_vst::GetFieldDatatype(int32_t field, int32_t& out)
{
    // FieldBytes delivers the value as the plug-in's display text, so its type is overridden here;
    // the two must stay in step.
    out = field == FT_VALUE ? DT_TEXT : ParameterFieldDatatype(field);
    return 0;
}

std::vector<uint8_t> parameter_vst::FieldBytes(int32_t field)
{
    switch (field)
    {
        case FT_VALUE:
            return TextBytes(GetDisplayText());
        case FT_SHORT_NAME:
        case FT_LONG_NAME:
            return TextBytes(GetName());
        case FT_MENU_ITEMS:
            // SetFieldFace acts on these entries by number, 1 for the edit entry and 2 for Clear,
            // so a change here needs one there.
            return TextBytes(L"Edit...=1,Clear");
        case FT_MENU_SELECTION:
            return ValueBytes<int32_t>(0);
        case FT_RANGE_LO:
            return ValueBytes(0.0f);
        case FT_RANGE_HI:
            return ValueBytes(1.0f);
        case FT_ENUM_LIST:
        case FT_FILE_EXTENSION:
        case FT_AUTOMATION_SYSEX:
            return {};
        case FT_AUTOMATION:
            return ValueBytes<int32_t>(GetAutomationId());
        case FT_DEFAULT:
            return ValueBytes(0.5f);
        case FT_NORMALIZED:
            return ValueBytes(GetValue());
        default:
        {
            const int32_t size = ParameterFieldSize(field);
            // A field without a positive size still yields one zero byte, so the result here is
            // never empty.
            return std::vector<uint8_t>(size > 0 ? static_cast<size_t>(size) : 1u, 0);
        }
    }
}

int32_t parameter_vst::GetFieldSizeFace(int32_t field, int32_t /*voice*/, int32_t& out)
{
    // Builds the whole field just to measure it; display text can change before a later
    // GetFieldFace, so its size may differ.
    out = static_cast<int32_t>(FieldBytes(field).size());
    return 0;
}

int32_t parameter_vst::GetFieldFace(int32_t field, int32_t /*voice*/, std::vector<uint8_t>& out)
{
    out = FieldBytes(field);
    return 0;
}

int32_t parameter_vst::SetFieldFace(int32_t field, int32_t voice, const void* bytes, int32_t size)
{
    if (field == FT_MENU_SELECTION)
    {
        int32_t choice = 0;
        if (ReadValue(bytes, size, choice))
        {
            // Remembered because the dialog may leave the assignment as it was, in which case no
            // FT_AUTOMATION notice goes out.
            const int32_t before = GetAutomationId();
            if (choice == 1)
            {
                host.EditControllerAssignment(*this);
            }
            else if (choice == 2)
            {
                SetAutomationId(-1);
            }
            // Whatever shows the assignment hears of the change, not only of the menu choice.
            const int32_t after = GetAutomationId();
            if (after != before)
            {
                host.NotifyParameterWatchers(index, FT_AUTOMATION, -1, &after, sizeof after);
            }
        }
    }
    else if (field == FT_AUTOMATION)
    {
        int32_t id = 0;
        if (ReadValue(bytes, size, id))
        {
            SetAutomationId(id);
        }
    }
    else if (field == FT_NORMALIZED)
    {
        float value = 0.0f;
        if (ReadValue(bytes, size, value))
        {
            SetValue(value);
            // Read after SetValue so that the text describes the new value; the normalized value
            // itself goes out in the common notice at the end.
            const std::vector<uint8_t> text = TextBytes(GetDisplayText());
            host.NotifyParameterWatchers(index, FT_VALUE, -1, text.data(), static_cast<int32_t>(text.size()));
        }
    }
    host.NotifyParameterWatchers(index, field, voice, bytes, size);
    return 0;
}

int32_t parameter_vst::AddWatcher(IGuiHostParameterWatcher* /*watcher*/)
{
    // Nothing is registered here and the result is 1, unlike the 0 of the field calls; changes
    // travel through the host's NotifyParameterWatchers.
    return 1;
}

int32_t parameter_vst::RemoveWatcher(IGuiHostParameterWatcher* /*watcher*/)
{
    return 1;
}

bool parameter_vst::CanBeAutomatedByPlugin()
{
    return host.PluginLoader().CanParameterBeAutomated(index);
}

void parameter_vst::SetAutomationId(int32_t id)
{
    // Stored before the host is told, so that re-indexing reads the new id; -1 means no controller
    // is assigned.
    automationId.store(id, std::memory_order_release);
    host.OnControllerMapChanged();
}

std::wstring parameter_vst::GetDisplayText()
{
    return host.PluginLoader().GetParameterDisplay(index);
}

float parameter_vst::GetValue()
{
    return host.PluginLoader().GetParameter(index);
}

void parameter_vst::SetValue(float value)
{
    host.PluginLoader().SetParameter(index, value);
}

void parameter_vst::SetValueFromText(const std::wstring& text)
{
    SetValue(StringToFloat(text));
}

std::wstring parameter_vst::GetName()
{
    return host.PluginLoader().GetParameterName(index);
}

void parameter_vst::NotifyValueChanged()
{
    const float value = GetValue();
    host.NotifyParameterWatchers(index, FT_NORMALIZED, -1, &value, sizeof(value));
    const std::vector<uint8_t> text = TextBytes(GetDisplayText());
    host.NotifyParameterWatchers(index, FT_VALUE, -1, text.data(), static_cast<int32_t>(text.size()));
}

void parameter_vst::SetControllerHigh(int32_t bits)
{
    const int32_t old = controllerValue.load(std::memory_order_relaxed);
    // Replaces bits 7 to 13 and keeps the low half: 64 over a low half of 5 gives 8192 + 5 = 8197.
    // The separate load and store are not one atomic step, so both halves must be set from the
    // same thread.
    controllerValue.store((old & 0x7F) | ((bits & 0x7F) << 7), std::memory_order_relaxed);
}

void parameter_vst::SetControllerLow(int32_t bits)
{
    const int32_t old = controllerValue.load(std::memory_order_relaxed);
    controllerValue.store((old & ~0x7F) | (bits & 0x7F), std::memory_order_relaxed);
}

void parameter_vst::ApplyMidiControllerValue()
{
    // Halves of 127 and 127 make 16383 and give exactly 1.0; an upper half of 127 alone gives
    // 16256 / 16383, about 0.992.
    const float value = static_cast<float>(ControllerValue()) / kControllerFullScale;
    host.PluginLoader().SetParameter(index, value);
    // Set after the plug-in has the value, so whoever sees the flag through TakeChanged can then
    // fetch it with NotifyValueChanged.
    changed.store(true, std::memory_order_release);
}
