#pragma once

#include "mpsdk/ModuleAbi.h"

#include <cstdint>
#include <cstring>

class MpGuiBase;

// The pins of a GUI half built on MpGuiBase. A GUI pin holds one value per voice (voice 0 for a
// module that does not run per voice); the module registers it with InitializePin.
class MpGuiPinBase
{
public:
    static constexpr int32_t kVoiceCount = 128;
    // A member of the module called with the voice whose value changed or was notified.
    using Handler = void (MpGuiBase::*)(int32_t voice);

    virtual ~MpGuiPinBase() = default;

    int32_t GetId() const { return m_id; }
    void Initialise(int32_t id, MpGuiBase* module, Handler handler);

    // The host's value for a voice: kResultFail for a voice out of range or bytes it cannot hold.
    virtual int32_t SetValueRaw(int32_t voice, int32_t size, const void* bytes) = 0;
    void OnNotify(int32_t voice);
    int32_t LastVoice() const { return m_lastVoice; }

protected:
    int32_t SendRaw(int32_t voice, int32_t size, const void* bytes);

    int32_t m_id = -1;
    MpGuiBase* m_module = nullptr;
    Handler m_handler = nullptr;
    int32_t m_lastVoice = 0;
};

template<class T>
class MpGuiPin : public MpGuiPinBase
{
public:
    int32_t SetValueRaw(int32_t voice, int32_t size, const void* bytes) override
    {
        if (voice < 0 || voice >= kVoiceCount || bytes == nullptr || size != int32_t(sizeof(T)))
        {
            return gmpi::kResultFail;
        }
        std::memcpy(&m_values[voice], bytes, sizeof(T));
        OnNotify(voice);
        return gmpi::kResultOk;
    }
    T GetValue(int32_t voice = 0) const { return voice >= 0 && voice < kVoiceCount ? m_values[voice] : T{}; }
    // Kept here and sent to the host, which passes it to the pin's connections.
    int32_t SetValue(T value, int32_t voice = 0)
    {
        if (voice >= 0 && voice < kVoiceCount)
        {
            m_values[voice] = value;
        }
        return SendRaw(voice, int32_t(sizeof(T)), &value);
    }

private:
    T m_values[kVoiceCount] = {};
};

using GuiFloatPin = MpGuiPin<float>;
using GuiIntPin = MpGuiPin<int32_t>;
using GuiBoolPin = MpGuiPin<bool>;
