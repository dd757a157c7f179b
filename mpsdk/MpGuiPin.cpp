/*
 * Connects a GUI pin to its module: notifications go to the module's handler, and sent values go
 * to the host.
 */
#include "mpsdk/MpGuiPin.h"

#include "mpsdk/MpGuiBase.h"

void MpGuiPinBase::Initialise(int32_t id, MpGuiBase* module, Handler handler)
{
    m_id = id;
    m_module = module;
    m_handler = handler;
}

void MpGuiPinBase::OnNotify(int32_t voice)
{
    // Set before the handler runs, so the handler can read LastVoice().
    m_lastVoice = voice;
    if (m_handler != nullptr && m_module != nullptr)
    {
        (m_module->*m_handler)(voice);
    }
}

int32_t MpGuiPinBase::SendRaw(int32_t voice, int32_t size, const void* bytes)
{
    if (m_module == nullptr || m_module->Host() == nullptr)
    {
        return gmpi::kResultFail;
    }
    return m_module->Host()->SetPinValue(m_id, size, bytes, voice);
}
