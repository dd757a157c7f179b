/*
 * Keeps the delegates that hear of a pin's changes, the indexed pins of an owner, and the
 * conversions between pin values, text and raw bytes. The pin templates convert incoming data
 * through GuiPinValue, store or forward the value and reach their delegates through
 * NotifyDelegates; AskDelegates runs when a control leaves or an input pin is detached. Ownership
 * has two levels: a pin ends its delegates, while HasGuiPins deletes just the pins entered as
 * owned.
 */
#include "gui/GuiPin.h"

#include "core/StringHelpers.h"

#include <cstring>

GuiPin::~GuiPin()
{
    // The list is emptied first, so a delegate that reaches back into the pin while being
    // destroyed finds no delegates and cannot disturb the loop.
    std::vector<IGuiPinUpdateDelegate*> delegates;
    delegates.swap(m_delegates);
    for (IGuiPinUpdateDelegate* delegate : delegates)
    {
        delegate->OnPinDestroyed();
    }
}

void GuiPin::Register(HasGuiPins* owner, int32_t index, IGuiPinUpdateDelegate* delegate)
{
    if (owner)
    {
        // Entered as not owned: the owner can find the pin by index but will not delete it, so its
        // lifetime is managed elsewhere.
        owner->InsertPin(index, this, false);
    }
    if (delegate)
    {
        AddDelegate(delegate);
    }
}

void GuiPin::NotifyDelegates()
{
    for (IGuiPinUpdateDelegate* delegate : m_delegates)
    {
        delegate->Invoke(0);
    }
}

void GuiPin::AskDelegates()
{
    for (IGuiPinUpdateDelegate* delegate : m_delegates)
    {
        // The first delegate to answer true ends the round; later ones are not asked.
        if (delegate->OnDisconnected())
        {
            break;
        }
    }
}

HasGuiPins::~HasGuiPins()
{
    for (auto& [index, entry] : m_pins)
    {
        if (entry.second)
        {
            delete entry.first;
        }
    }
}

void HasGuiPins::InsertPin(int32_t index, IGuiPin* pin, bool owned)
{
    auto it = m_pins.find(index);
    // Putting the same pin in again must not delete it, but its owned flag is still replaced
    // below.
    if (it != m_pins.end() && it->second.second && it->second.first != pin)
    {
        delete it->second.first;
    }
    m_pins[index] = {pin, owned};
}

void HasGuiPins::ErasePin(int32_t index)
{
    const auto it = m_pins.find(index);
    if (it == m_pins.end())
    {
        return;
    }
    // Copied and erased before the delete, so FindPin no longer returns the pin while its
    // destructor informs the delegates.
    const auto entry = it->second;
    m_pins.erase(it);
    if (entry.second)
    {
        delete entry.first;
    }
}

IGuiPin* HasGuiPins::FindPin(int32_t index) const
{
    const auto it = m_pins.find(index);
    return it == m_pins.end() ? nullptr : it->second.first;
}

namespace GuiPinValue
{
namespace
{
template<class T>
std::vector<uint8_t> Bytes(const T& value)
{
    std::vector<uint8_t> raw(sizeof(T));
    memcpy(raw.data(), &value, sizeof(T));
    return raw;
}

template<class T>
T Scalar(const void* data, int32_t size)
{
    T value{};
    // Short or null data gives zero and longer data is cut: for int32_t, 3 bytes give 0 and 8
    // bytes use the first 4.
    if (data && size >= int32_t(sizeof(T)))
    {
        memcpy(&value, data, sizeof(T));
    }
    return value;
}
} // namespace

template<>
int32_t DatatypeOf<int32_t>()
{
    return 8;
}
template<>
int32_t DatatypeOf<std::wstring>()
{
    return 1;
}
template<>
int32_t DatatypeOf<double>()
{
    return 3;
}
template<>
int32_t DatatypeOf<bool>()
{
    return 4;
}
template<>
int32_t DatatypeOf<float>()
{
    return 6;
}

template<>
int32_t FromText<int32_t>(const std::wstring& text)
{
    return StringToInt(text);
}
template<>
int32_t DatatypeOf<MpBlob>()
{
    return 10;
}
template<>
MpBlob FromText<MpBlob>(const std::wstring&)
{
    return {};
}
template<>
std::vector<uint8_t> ToRaw<MpBlob>(const MpBlob& value)
{
    const uint8_t* bytes = value.GetData();
    return bytes ? std::vector<uint8_t>(bytes, bytes + value.GetSize()) : std::vector<uint8_t>();
}
template<>
MpBlob FromRaw<MpBlob>(const void* data, int32_t size)
{
    return data && size > 0 ? MpBlob(size, data) : MpBlob();
}

template<>
std::wstring FromText<std::wstring>(const std::wstring& text)
{
    return text;
}
template<>
double FromText<double>(const std::wstring& text)
{
    return StringToDouble(text);
}
template<>
bool FromText<bool>(const std::wstring& text)
{
    return StringToInt(text) != 0;
}
template<>
float FromText<float>(const std::wstring& text)
{
    return float(StringToDouble(text));
}

template<>
std::vector<uint8_t> ToRaw<int32_t>(const int32_t& value)
{
    return Bytes(value);
}
template<>
std::vector<uint8_t> ToRaw<double>(const double& value)
{
    return Bytes(value);
}
template<>
std::vector<uint8_t> ToRaw<float>(const float& value)
{
    return Bytes(value);
}
template<>
std::vector<uint8_t> ToRaw<bool>(const bool& value)
{
    return {uint8_t(value ? 1 : 0)};
}
template<>
std::vector<uint8_t> ToRaw<std::wstring>(const std::wstring& value)
{
    const std::u16string units = WStringToUtf16(value);
    // Two bytes per UTF-16 unit and no terminator, so "Hi" takes 4 bytes.
    std::vector<uint8_t> raw(units.size() * 2);
    if (!units.empty())
    {
        memcpy(raw.data(), units.data(), raw.size());
    }
    return raw;
}

template<>
int32_t FromRaw<int32_t>(const void* data, int32_t size)
{
    return Scalar<int32_t>(data, size);
}
template<>
double FromRaw<double>(const void* data, int32_t size)
{
    return Scalar<double>(data, size);
}
template<>
float FromRaw<float>(const void* data, int32_t size)
{
    return Scalar<float>(data, size);
}
template<>
bool FromRaw<bool>(const void* data, int32_t size)
{
    // Read as a byte, since copying a value such as 2 into a bool would be undefined; a non-zero
    // byte counts as true.
    return Scalar<uint8_t>(data, size) != 0;
}
template<>
std::wstring FromRaw<std::wstring>(const void* data, int32_t size)
{
    if (!data || size <= 0)
    {
        return {};
    }
    // An odd size drops the last byte.
    std::u16string units(size_t(size) / 2, u'\0');
    memcpy(units.data(), data, units.size() * 2);
    return Utf16ToWString(units);
}
} // namespace GuiPinValue
