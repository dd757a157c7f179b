/*
 * Passes the host's pin values and notifications to the registered GUI pins by id, and answers the
 * other calls with defaults that a module may override. The constructor takes the host face it
 * cannot work without or throws, so the destructor can release m_host without a test. Pins come in
 * through InitializePin, and a value or notification for an unknown id fails.
 */
#include "mpsdk/MpGuiBase.h"

#include <stdexcept>

using namespace gmpi;

void* MpGuiBase::RequireHostFace(IMpUnknown* host, const InterfaceId& iid)
{
    void* face = nullptr;
    // A success code with a null face is refused too, so callers can use the result without
    // testing it.
    if (host == nullptr || host->QueryInterface(&iid, &face) != kResultOk || face == nullptr)
    {
        throw std::runtime_error("host Interfaces not supported");
    }
    return face;
}

MpGuiBase::MpGuiBase(IMpUnknown* host)
    : m_host(static_cast<IMpUserInterfaceHost*>(RequireHostFace(host, kIidUserInterfaceHost)))
{
}

MpGuiBase::~MpGuiBase()
{
    m_host->Release();
}

int32_t MpGuiBase::QueryInterface(const InterfaceId* iid, void** returnInterface)
{
    if (returnInterface == nullptr)
    {
        return kResultFail;
    }
    if (iid != nullptr && (*iid == kIidUserInterface || *iid == kIidUnknown))
    {
        *returnInterface = static_cast<IMpUserInterface*>(this);
        AddRef();
        return kResultOk;
    }
    *returnInterface = nullptr;
    return kResultNoInterface;
}

int32_t MpGuiBase::AddRef()
{
    return ++m_refCount;
}

int32_t MpGuiBase::Release()
{
    // The count starts at 0, so the creator must take a reference before this is called.
    if (--m_refCount > 0)
    {
        return m_refCount;
    }
    delete this;
    return 0;
}

int32_t MpGuiBase::Activate()
{
    return kResultOk;
}

int32_t MpGuiBase::ReceivePinValue(int32_t pinId, int32_t voice, int32_t size, const void* value)
{
    MpGuiPinBase* pin = GetPin(pinId);
    return pin != nullptr ? pin->SetValueRaw(voice, size, value) : kResultFail;
}

int32_t MpGuiBase::ReceivePinNotify(int32_t pinId, int32_t voice)
{
    MpGuiPinBase* pin = GetPin(pinId);
    if (pin == nullptr)
    {
        return kResultFail;
    }
    pin->OnNotify(voice);
    return kResultOk;
}

int32_t MpGuiBase::ReceiveAudioMessage(int32_t, int32_t, const void*)
{
    return kResultOk;
}

int32_t MpGuiBase::BuildContextMenu()
{
    return kResultOk;
}

int32_t MpGuiBase::ContextMenuCommand(int32_t)
{
    return kResultOk;
}

void MpGuiBase::InitializePin(int32_t pinId, MpGuiPinBase& pin, MpGuiPinBase::Handler handler)
{
    pin.Initialise(pinId, this, handler);
    // Only the address is kept, so the pin must stay alive as long as host calls can reach it.
    m_pins[pinId] = &pin;
}

MpGuiPinBase* MpGuiBase::GetPin(int32_t pinId) const
{
    const auto found = m_pins.find(pinId);
    return found != m_pins.end() ? found->second : nullptr;
}
