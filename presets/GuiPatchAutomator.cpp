/*
 * Keeps GUI pins and host parameter fields in step through a map from (handle, field) to a pin. A
 * control's first request for a field makes the pin, loads it from the parameter and registers a
 * delegate that leads into WriteField, which copies the pin's value to the host. In the other
 * direction OnParameterChanged sets the pin and marks its entry busy, so the writes this provokes
 * stop in WriteField. The map serves lookups by field; the destructor reaches the pins by index
 * instead, so a pin can outlive its entry.
 */
#include "presets/GuiPatchAutomator.h"

#include "core/TypedValue.h"
#include "gui/GuiPinDelegates.h"
#include "gui/GuiPinFactory.h"
#include "presets/UserEdit.h"

#include <optional>
#include <vector>

GuiPatchAutomator::GuiPatchAutomator(IGuiHost* host) : m_host(host)
{
    if (m_host != nullptr)
    {
        m_host->AddClient(this);
    }
}

GuiPatchAutomator::~GuiPatchAutomator()
{
    if (m_host != nullptr)
    {
        m_host->RemoveClient(this);
    }
    // With the map empty, a pin callback that fires during the deletions below finds no entry in
    // WriteField and returns.
    m_entries.clear();
    for (int32_t index = m_createdPins - 1; index >= 0; --index)
    {
        IGuiPin* pin = FindPin(index);
        // The pin leaves the index before it is deleted, so a lookup by index cannot return a
        // dangling pointer.
        ErasePin(index);
        delete pin;
    }
}

void GuiPatchAutomator::SetHost(IGuiHost* host)
{
    // The entries are keyed by the old host's handles, so they go first. Pins already made stay
    // alive for the controls attached to them, and m_createdPins keeps its count so the destructor
    // still reaches them.
    m_entries.clear();
    if (m_host != nullptr)
    {
        m_host->RemoveClient(this);
    }
    m_host = host;
    if (m_host != nullptr)
    {
        m_host->AddClient(this);
    }
}

int32_t GuiPatchAutomator::ConnectControl(int32_t handle, int32_t field, IGuiPin* pin, bool polyphonic)
{
    // The cast gives null for a null pin or one that is not a control, and GetOrCreatePin then
    // answers 0.
    return GetOrCreatePin(handle, field, dynamic_cast<generic_control*>(pin), polyphonic);
}

IGuiPin* GuiPatchAutomator::FindFieldPin(int32_t handle, int32_t field) const
{
    const auto it = m_entries.find({handle, field});
    return it == m_entries.end() ? nullptr : it->second.pin;
}

int32_t GuiPatchAutomator::GetOrCreatePin(int32_t handle, int32_t field, generic_control* control,
                                          bool polyphonic)
{
    if (control == nullptr)
    {
        return 0;
    }
    IGuiPin* pin = FindFieldPin(handle, field);
    if (pin == nullptr)
    {
        IGuiHostParameter* parameter = nullptr;
        if (m_host == nullptr || m_host->GetParameterByHandle(handle, parameter) != 0 || parameter == nullptr)
        {
            return 0;
        }
        int32_t datatype = -1;
        if (const int32_t failure = parameter->GetFieldDatatype(field, datatype); failure != 0)
        {
            return failure;
        }
        ClassFactory* factory = CreatePinForDatatype(datatype);
        if (factory == nullptr)
        {
            return 0;
        }
        pin = factory->Create(1, polyphonic);
        m_entries[{handle, field}] = {pin, false};
        // Loading comes before Register, while the pin has no delegate from here, so values just
        // read from the host are not written back to it.
        LoadPin(pin, parameter, field);
        IGuiPinUpdateDelegate* delegate = nullptr;
        // A polyphonic pin reports which voice moved; the other delegate carries no voice, and
        // OnPinChanged writes voice 0.
        if (polyphonic)
        {
            delegate = new GuiPinUpdateDelegate_D([this](int32_t h, int32_t f, int32_t voice)
                                                  { OnPinChangedVoice(h, f, voice); },
                                                  handle, field);
        }
        else
        {
            delegate = new GuiPinUpdateDelegate_B([this](int32_t h, int32_t f) { OnPinChanged(h, f); },
                                                  handle, field);
        }
        // Pins are numbered in creation order, which is also the order the destructor undoes.
        pin->Register(this, m_createdPins++, delegate);
    }
    // A failed attach leaves the pin in the map, ready for the next control that asks for this
    // field.
    return control->Attach(dynamic_cast<generic_feature*>(pin)) ? 1 : 0;
}

void GuiPatchAutomator::LoadPin(IGuiPin* pin, IGuiHostParameter* parameter, int32_t field)
{
    bool polyphonicParameter = false;
    parameter->IsPolyphonic(polyphonicParameter);
    // The parameter, not the polyphonic flag given for the control, decides how many voices are
    // read.
    const int32_t voices = polyphonicParameter ? kGuiPinVoices : 1;
    const UserEdit::Refresh loading;
    std::vector<uint8_t> bytes;
    for (int32_t voice = 0; voice < voices; ++voice)
    {
        int32_t size = -1;
        if (parameter->GetFieldFace(field, voice, bytes) != 0 ||
            parameter->GetFieldSizeFace(field, voice, size) != 0)
        {
            // A voice that cannot be read is passed over and the remaining ones are still tried.
            continue;
        }
        // A size that disagrees with the bytes handed over is refused, text included.
        if (size != int32_t(bytes.size()))
        {
            continue;
        }
        pin->SetValueRaw(bytes.data(), size, voice);
    }
}

void GuiPatchAutomator::OnPinChanged(int32_t handle, int32_t field)
{
    WriteField(handle, field, 0);
}

void GuiPatchAutomator::OnPinChangedVoice(int32_t handle, int32_t field, int32_t voice)
{
    if (IsGuiPinVoice(voice))
    {
        WriteField(handle, field, voice);
    }
}

void GuiPatchAutomator::WriteField(int32_t handle, int32_t field, int32_t voice)
{
    const auto it = m_entries.find({handle, field});
    // Busy means OnParameterChanged is setting this pin right now, so the value came from the host
    // and must not go back to it.
    if (it == m_entries.end() || it->second.busy || m_host == nullptr)
    {
        return;
    }
    IGuiHostParameter* parameter = nullptr;
    if (m_host->GetParameterByHandle(handle, parameter) != 0 || parameter == nullptr)
    {
        return;
    }
    void* data = nullptr;
    int32_t size = 0;
    // GetValueRaw hands over a byte array that this method must release, hence the delete[] once
    // the host has been given the bytes.
    it->second.pin->GetValueRaw(&data, &size, voice);
    // A control moved its value pin: the user's edit (unless this runs inside a refresh).
    std::optional<UserEdit::Scope> edit;
    if (field == FT_VALUE || field == FT_NORMALIZED)
    {
        // The scope lasts to the end of the method, so it covers SetFieldFace and whatever the
        // host does inside that call.
        edit.emplace();
    }
    parameter->SetFieldFace(field, voice, data, size);
    delete[] static_cast<uint8_t*>(data);
}

void GuiPatchAutomator::OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                                           int32_t size)
{
    const auto it = m_entries.find({handle, field});
    // A second report for the same field that arrives while its pin is being set is dropped, which
    // ends a loop between host and controls.
    if (it == m_entries.end() || it->second.busy || !IsGuiPinVoice(voice))
    {
        return;
    }
    // The entry may go while the pin's controls run; the pin is only looked at before that.
    IGuiPin* pin = it->second.pin;
    it->second.busy = true;
    {
        // What the controls write back while they are told is an echo.
        const UserEdit::Refresh told;
        pin->SetValueRaw(data, size, voice);
    }
    // Looked up afresh because SetHost clears the map, which would leave the first iterator
    // invalid.
    const auto again = m_entries.find({handle, field});
    if (again != m_entries.end())
    {
        again->second.busy = false;
    }
}
