#pragma once

#include "mpsdk/ModuleAbi.h"
#include "mpsdk/MpGuiPin.h"

#include <cstdint>
#include <map>

// The GUI half of a module built on the host's IMpUserInterfaceHost. A module registers its GUI pins
// and overrides what it needs; a graphics base adds the way it draws.
class MpGuiBase : public gmpi::IMpUserInterface
{
public:
    // Throws std::runtime_error("host Interfaces not supported") when the host lacks the GUI host
    // face; a factory catches it and makes nothing.
    explicit MpGuiBase(gmpi::IMpUnknown* host);
    MpGuiBase(const MpGuiBase&) = delete;
    MpGuiBase& operator=(const MpGuiBase&) = delete;

    int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t Activate() override;
    int32_t ReceivePinValue(int32_t pinId, int32_t voice, int32_t size, const void* value) override;
    int32_t ReceivePinNotify(int32_t pinId, int32_t voice) override;
    int32_t ReceiveAudioMessage(int32_t messageId, int32_t size, const void* bytes) override;
    int32_t BuildContextMenu() override;
    int32_t ContextMenuCommand(int32_t index) override;
    virtual ~MpGuiBase();

    void InitializePin(int32_t pinId, MpGuiPinBase& pin, MpGuiPinBase::Handler handler = nullptr);
    template<class Module>
    void InitializePin(int32_t pinId, MpGuiPinBase& pin, void (Module::*handler)(int32_t))
    {
        InitializePin(pinId, pin, static_cast<MpGuiPinBase::Handler>(handler));
    }
    MpGuiPinBase* GetPin(int32_t pinId) const;
    gmpi::IMpUserInterfaceHost* Host() const { return m_host; }

protected:
    // Asks the host object for a face the module needs, or throws as the constructor does.
    static void* RequireHostFace(gmpi::IMpUnknown* host, const gmpi::InterfaceId& iid);

private:
    int32_t m_refCount = 0;
    gmpi::IMpUserInterfaceHost* m_host = nullptr;
    std::map<int32_t, MpGuiPinBase*> m_pins;
};
