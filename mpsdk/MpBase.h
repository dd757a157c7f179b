#pragma once

#include "mpsdk/ModuleAbi.h"
#include "mpsdk/MpPin.h"

#include <cstdint>
#include <map>

// The audio half of a module built on the host's IMpHost. A module registers its pins, sets its
// sub-process and overrides what it needs; the base splits each Process call at its events' times,
// routes the events through the pins and lets the module sleep while nothing of it streams.
class MpBase : public gmpi::IMpPlugin
{
public:
    using SubProcess = void (MpBase::*)(int32_t bufferOffset, int32_t sampleFrames);

    // host: the object the factory was given; its IMpHost face is kept for the module's life.
    explicit MpBase(gmpi::IMpUnknown* host);
    MpBase(const MpBase&) = delete;
    MpBase& operator=(const MpBase&) = delete;

    int32_t QueryInterface(const gmpi::InterfaceId* iid, void** returnInterface) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t Open() override;
    int32_t SetPinBuffer(int32_t pinId, float* samples) override;
    int32_t Process(int32_t sampleCount, const gmpi::ModuleEvent* events) override;
    int32_t ReceiveGuiMessage(int32_t messageId, int32_t size, const void* bytes) override;

    virtual ~MpBase();
    virtual void OnMidiMessage(int32_t pinId, const unsigned char* bytes, int32_t size);
    // Once per event time at which pin values or streaming states changed, after their handlers.
    virtual void OnSetPins();
    virtual void OnGraphStart();

    // An input given no handler takes the default of its kind.
    void InitializePin(int32_t pinId, MpPinBase& pin, MpPinBase::EventHandler handler = nullptr);
    MpPinBase* GetPin(int32_t pinId) const;

    void SetSubProcess(SubProcess routine);
    template<class Module>
    void SetSubProcess(void (Module::*routine)(int32_t, int32_t))
    {
        SetSubProcess(static_cast<SubProcess>(routine));
    }
    SubProcess GetSubProcess() const { return m_savedSubProcess; }
    // true: may sleep whenever its countdown runs out; false: never sleeps.
    void SetSleep(bool allowed);
    void OnStreamingChange(bool streaming);
    void ResetSleepCounter();

    gmpi::IMpHost* Host() const { return m_host; }
    int32_t BlockPosition() const { return m_blockPosition; }
    int32_t SleepCountdown() const { return m_sleepCountdown; }

    // The default handler of MIDI inputs: the message goes to OnMidiMessage.
    void ForwardMidiEvent(const gmpi::ModuleEvent* event);

    // A routine that does nothing: the saved sub-process until the module sets one.
    void SubProcessNothing(int32_t bufferOffset, int32_t sampleFrames);
    // Runs the saved sub-process until the countdown is out, then asks the host to let it sleep.
    void SubProcessPreSleep(int32_t bufferOffset, int32_t sampleFrames);

private:
    bool SleepAllowed() const;

    int32_t m_refCount = 0;
    gmpi::IMpHost* m_host = nullptr;
    std::map<int32_t, MpPinBase*> m_pins;
    SubProcess m_currentSubProcess;
    SubProcess m_savedSubProcess;
    int32_t m_blockPosition = 0;
    int32_t m_sleepCountdown = 0;
    int32_t m_streamingCount = 0;
    int32_t m_sleepMode = -1; // -1 when nothing streams, 0 never, 1 always
    bool m_eventsComplete = true;
};
