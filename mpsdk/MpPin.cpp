/*
 * Moves events and sample buffers between the host and a module's pins. Initialise ties a pin to
 * its id, module and handler, and until then the pin has no module to call. An event due now
 * passes through PreProcessEvent, ProcessEvent and PostProcessEvent, which store state, call the
 * handler and clear the one-shot flag. Output pins work the other way and send through the
 * module's Host(), or send nothing while there is none.
 */
#include "mpsdk/MpPin.h"

#include "mpsdk/MpBase.h"

using namespace gmpi;

void MpPinBase::Initialise(int32_t id, MpBase* module, EventHandler handler)
{
    m_id = id;
    m_module = module;
    m_handler = handler;
    // An input given no handler takes its type's default, so a MIDI input reaches ForwardMidiEvent
    // unasked. An output keeps null, which ProcessEvent skips.
    if (m_handler == nullptr && GetDirection() == 0)
    {
        m_handler = DefaultHandler();
    }
}

int32_t MpPinBase::SetBuffer(float*)
{
    return kResultFail;
}

void MpPinBase::PreProcessEvent(const ModuleEvent*) {}

void MpPinBase::ProcessEvent(const ModuleEvent* event)
{
    if (m_handler != nullptr && m_module != nullptr)
    {
        (m_module->*m_handler)(event);
    }
}

void MpPinBase::PostProcessEvent(const ModuleEvent*) {}

const void* MpPinBase::Payload(const ModuleEvent* event)
{
    if (event->extraData != nullptr)
    {
        return event->extraData;
    }
    // The inline payload is the address of parm3 inside the event, so it lasts no longer than the
    // event does. A size of 8 without extraData gives null.
    return event->parm2 <= 4 ? &event->parm3 : nullptr;
}

int32_t AudioInPin::SetBuffer(float* samples)
{
    m_samples = samples;
    return kResultOk;
}

void AudioInPin::PreProcessEvent(const ModuleEvent* event)
{
    if (event->eventType != UET_EVENT_STREAMING_START && event->eventType != UET_EVENT_STREAMING_STOP)
    {
        return;
    }
    // Raised by each start or stop event, even one that repeats the present state; the module is
    // told only when the state differs.
    m_streamingChanged = true;
    const bool streaming = event->eventType == UET_EVENT_STREAMING_START;
    if (streaming != m_streaming)
    {
        m_streaming = streaming;
        if (m_module != nullptr)
        {
            m_module->OnStreamingChange(streaming);
        }
    }
}

void AudioInPin::PostProcessEvent(const ModuleEvent*)
{
    m_streamingChanged = false;
}

float AudioInPin::GetValue(int32_t position) const
{
    if (m_samples == nullptr)
    {
        return 0.0f;
    }
    if (position < 0)
    {
        position = m_module != nullptr ? m_module->BlockPosition() : 0;
    }
    return m_samples[position];
}

int32_t AudioOutPin::SetBuffer(float* samples)
{
    m_samples = samples;
    return kResultOk;
}

void AudioOutPin::SetStreaming(bool streaming, int32_t time)
{
    if (m_module == nullptr)
    {
        return;
    }
    if (streaming != m_streaming)
    {
        m_streaming = streaming;
        m_module->OnStreamingChange(streaming);
    }
    // Runs on each call with a static state, not just on a change.
    if (!m_streaming)
    {
        m_module->ResetSleepCounter();
    }
    if (m_module->Host() != nullptr)
    {
        m_module->Host()->SetOutputStreaming(time < 0 ? m_module->BlockPosition() : time, m_id,
                                             m_streaming ? 1 : 0);
    }
}

void AudioOutPin::SendFirstValue()
{
    if (m_module != nullptr && m_module->Host() != nullptr)
    {
        m_module->Host()->SetOutputStreaming(m_module->BlockPosition(), m_id, m_streaming ? 1 : 0);
    }
}

void ControlOutPinBase::Send(int32_t time, int32_t size, const void* bytes)
{
    if (m_module != nullptr && m_module->Host() != nullptr)
    {
        m_module->Host()->SetOutputValue(time < 0 ? m_module->BlockPosition() : time, m_id, size, bytes);
    }
}

MpPinBase::EventHandler MidiInPin::DefaultHandler() const
{
    return &MpBase::ForwardMidiEvent;
}

void MidiOutPin::Send(const unsigned char* bytes, int32_t size, int32_t time)
{
    ControlOutPinBase::Send(time, size, bytes);
}
