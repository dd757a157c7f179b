#pragma once

#include "mpsdk/ModuleAbi.h"

#include <cstdint>
#include <cstring>
#include <vector>

class MpBase;

// The pins of an audio half built on MpBase. The module owns its pins as members and registers each
// with InitializePin; the base then routes the events of a Process call through them.
class MpPinBase
{
public:
    // A member of the module that a pin's event handling calls with the event.
    using EventHandler = void (MpBase::*)(const gmpi::ModuleEvent* event);

    virtual ~MpPinBase() = default;

    int32_t GetId() const { return m_id; }
    MpBase* GetModule() const { return m_module; }
    virtual int32_t GetDirection() const = 0; // 0 input, 1 output

    void Initialise(int32_t id, MpBase* module, EventHandler handler);
    virtual EventHandler DefaultHandler() const { return nullptr; }

    // Audio pins take the host's sample pointer; other pins refuse one.
    virtual int32_t SetBuffer(float* samples);
    // The three steps of an event due now: values first, then handlers, then the flags are cleared.
    virtual void PreProcessEvent(const gmpi::ModuleEvent* event);
    virtual void ProcessEvent(const gmpi::ModuleEvent* event);
    virtual void PostProcessEvent(const gmpi::ModuleEvent* event);
    // At graph start every output sends what it holds, so that what follows starts from it.
    virtual void SendFirstValue() {}

    // A pin event's payload: inline in the event up to four bytes, else at its pointer.
    static const void* Payload(const gmpi::ModuleEvent* event);

protected:
    int32_t m_id = -1;
    MpBase* m_module = nullptr;
    EventHandler m_handler = nullptr;
};

class AudioInPin : public MpPinBase
{
public:
    int32_t GetDirection() const override { return 0; }
    int32_t SetBuffer(float* samples) override;
    void PreProcessEvent(const gmpi::ModuleEvent* event) override;
    void PostProcessEvent(const gmpi::ModuleEvent* event) override;

    float* GetBuffer() const { return m_samples; }
    // The sample at a position of the current Process call; -1 is the position of the events now due.
    float GetValue(int32_t position = -1) const;
    bool IsStreaming() const { return m_streaming; }
    // True while the events of its time are handled, when one of them changed the streaming state.
    bool StreamingChanged() const { return m_streamingChanged; }

private:
    float* m_samples = nullptr;
    bool m_streaming = false;
    bool m_streamingChanged = false;
};

class AudioOutPin : public MpPinBase
{
public:
    int32_t GetDirection() const override { return 1; }
    int32_t SetBuffer(float* samples) override;
    void SendFirstValue() override;

    float* GetBuffer() const { return m_samples; }
    bool IsStreaming() const { return m_streaming; }
    // A changed state is counted by the module's sleeping; a static one lets the module run one more
    // block, so that the buffer holds the constant it settled on. time -1: the events' position.
    void SetStreaming(bool streaming, int32_t time = -1);

private:
    float* m_samples = nullptr;
    bool m_streaming = false;
};

// A value pin of a fixed-size type (float, int32_t, bool).
template<class T>
class ControlInPin : public MpPinBase
{
public:
    // The value until the host sets one.
    explicit ControlInPin(T initial = T{}) : m_value(initial) {}
    int32_t GetDirection() const override { return 0; }
    void PreProcessEvent(const gmpi::ModuleEvent* event) override
    {
        if (event->eventType != gmpi::UET_EVENT_SETPIN)
        {
            return;
        }
        const void* bytes = Payload(event);
        if (bytes == nullptr || event->parm2 <= 0)
        {
            return;
        }
        T value{};
        std::memcpy(&value, bytes, event->parm2 < int32_t(sizeof(T)) ? size_t(event->parm2) : sizeof(T));
        m_value = value;
        m_updated = true;
    }
    void PostProcessEvent(const gmpi::ModuleEvent*) override { m_updated = false; }

    T GetValue() const { return m_value; }
    operator T() const { return m_value; }
    // True while the events of its time are handled, when one of them set this pin.
    bool IsUpdated() const { return m_updated; }

private:
    T m_value{};
    bool m_updated = false;
};

// Sends through the host when the value changes (and at graph start).
class ControlOutPinBase : public MpPinBase
{
public:
    int32_t GetDirection() const override { return 1; }

protected:
    void Send(int32_t time, int32_t size, const void* bytes);
};

template<class T>
class ControlOutPin : public ControlOutPinBase
{
public:
    // time -1: the position of the events being handled.
    void SetValue(T value, int32_t time = -1)
    {
        if (value == m_value)
        {
            return;
        }
        m_value = value;
        Send(time, int32_t(sizeof(T)), &m_value);
    }
    T GetValue() const { return m_value; }
    void SendFirstValue() override { Send(-1, int32_t(sizeof(T)), &m_value); }

private:
    T m_value{};
};

using FloatInPin = ControlInPin<float>;
using IntInPin = ControlInPin<int32_t>;
using BoolInPin = ControlInPin<bool>;
using FloatOutPin = ControlOutPin<float>;
using IntOutPin = ControlOutPin<int32_t>;
using BoolOutPin = ControlOutPin<bool>;

// MIDI in: by default each message goes to the module's OnMidiMessage.
class MidiInPin : public MpPinBase
{
public:
    int32_t GetDirection() const override { return 0; }
    EventHandler DefaultHandler() const override;
};

class MidiOutPin : public ControlOutPinBase
{
public:
    void Send(const unsigned char* bytes, int32_t size, int32_t time = -1);
};
