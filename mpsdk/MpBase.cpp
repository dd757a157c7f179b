/*
 * Runs a module's audio in stretches between event times: Process renders up to the next event,
 * hands the events of that time to their pins, then renders on. What renders is a member pointer:
 * m_savedSubProcess is the module's own routine, and m_currentSubProcess is either that routine or
 * SubProcessPreSleep, which counts samples down before it asks the host to sleep. SetSleep and
 * OnStreamingChange choose between the two. Pins have to be registered with InitializePin before
 * events or buffers for them arrive, since an unknown id is skipped or refused.
 */
#include "mpsdk/MpBase.h"

using namespace gmpi;

namespace
{
bool IsPinEvent(int32_t type)
{
    return type >= UET_EVENT_SETPIN && type <= UET_EVENT_MIDI;
}
} // namespace

// Starts in pre-sleep with a zero countdown, so a module that neither streams, forbids sleep nor
// resets the countdown asks for sleep in its first Process call. m_host stays null when the host
// lacks the face, so later uses test it.
MpBase::MpBase(IMpUnknown* host)
    : m_currentSubProcess(&MpBase::SubProcessPreSleep), m_savedSubProcess(&MpBase::SubProcessNothing)
{
    void* face = nullptr;
    if (host != nullptr && host->QueryInterface(&kIidHost, &face) == kResultOk)
    {
        m_host = static_cast<IMpHost*>(face);
    }
}

MpBase::~MpBase()
{
    if (m_host != nullptr)
    {
        m_host->Release();
    }
}

int32_t MpBase::QueryInterface(const InterfaceId* iid, void** returnInterface)
{
    if (returnInterface == nullptr)
    {
        return kResultFail;
    }
    if (iid != nullptr && (*iid == kIidPlugin || *iid == kIidUnknown))
    {
        *returnInterface = static_cast<IMpPlugin*>(this);
        AddRef();
        return kResultOk;
    }
    *returnInterface = nullptr;
    return kResultNoInterface;
}

int32_t MpBase::AddRef()
{
    return ++m_refCount;
}

int32_t MpBase::Release()
{
    // The count starts at 0, so whoever creates the object takes a reference before releasing one.
    // Going from 1 to 0 deletes it, and a literal 0 is returned because the members are gone by
    // then.
    if (--m_refCount > 0)
    {
        return m_refCount;
    }
    delete this;
    return 0;
}

int32_t MpBase::Open()
{
    return kResultOk;
}

int32_t MpBase::SetPinBuffer(int32_t pinId, float* samples)
{
    MpPinBase* pin = GetPin(pinId);
    if (pin == nullptr)
    {
        return kResultFail;
    }
    // An exception from the pin must not cross the interface into the host, so it becomes a plain
    // failure code.
    try
    {
        return pin->SetBuffer(samples);
    }
    catch (...)
    {
        return kResultFail;
    }
}

int32_t MpBase::ReceiveGuiMessage(int32_t, int32_t, const void*)
{
    return kResultOk;
}

void MpBase::OnMidiMessage(int32_t, const unsigned char*, int32_t) {}

void MpBase::OnSetPins() {}

void MpBase::OnGraphStart()
{
    for (auto& [id, pin] : m_pins)
    {
        if (pin->GetDirection() == 1)
        {
            pin->SendFirstValue();
        }
    }
}

void MpBase::InitializePin(int32_t pinId, MpPinBase& pin, MpPinBase::EventHandler handler)
{
    pin.Initialise(pinId, this, handler);
    // The map holds a bare pointer: the pin must outlive its use here, and a repeated id replaces
    // the earlier pin.
    m_pins[pinId] = &pin;
}

MpPinBase* MpBase::GetPin(int32_t pinId) const
{
    const auto found = m_pins.find(pinId);
    return found != m_pins.end() ? found->second : nullptr;
}

void MpBase::ForwardMidiEvent(const ModuleEvent* event)
{
    const void* bytes = MpPinBase::Payload(event);
    if (bytes != nullptr)
    {
        OnMidiMessage(event->parm1, static_cast<const unsigned char*>(bytes), event->parm2);
    }
}

int32_t MpBase::Process(int32_t sampleCount, const ModuleEvent* events)
{
    int32_t position = 0;
    int32_t remaining = sampleCount;
    if (events == nullptr)
    {
        (this->*m_currentSubProcess)(0, sampleCount);
        return kResultOk;
    }
    const ModuleEvent* next = events;
    while (next != nullptr)
    {
        // Times outside the call or before events already handled (a careless host) count as the
        // nearest time that is not.
        const int32_t eventTime = next->time;
        const int32_t time =
            eventTime < position ? position : (eventTime > sampleCount ? sampleCount : eventTime);
        if (time > position)
        {
            const int32_t run = time - position < remaining ? time - position : remaining;
            // Pre-sleep reads this flag: while events still wait in this call, it must not ask the
            // host to sleep.
            m_eventsComplete = false;
            (this->*m_currentSubProcess)(position, run);
            m_eventsComplete = true;
            remaining -= run;
            if (remaining <= 0)
            {
                return kResultOk;
            }
            position = time;
        }
        m_blockPosition = time;

        // All values of this time land before any handler runs, so a handler sees them together.
        const ModuleEvent* end = next;
        bool pinsChanged = false;
        // Grouping uses the raw time, so late events stamped 5 and 10, both moved to position 32,
        // still form two groups that are handled one after the other.
        for (; end != nullptr && end->time == eventTime; end = end->next)
        {
            if (IsPinEvent(end->eventType))
            {
                if (MpPinBase* pin = GetPin(end->parm1))
                {
                    pin->PreProcessEvent(end);
                    // MIDI does not count as a pin change, so a group of MIDI events alone causes
                    // no OnSetPins.
                    pinsChanged |= end->eventType != UET_EVENT_MIDI;
                }
            }
        }
        for (const ModuleEvent* e = next; e != end; e = e->next)
        {
            if (IsPinEvent(e->eventType))
            {
                if (MpPinBase* pin = GetPin(e->parm1))
                {
                    pin->ProcessEvent(e);
                }
            }
            else if (e->eventType == UET_GRAPH_START)
            {
                OnGraphStart();
            }
        }
        if (pinsChanged)
        {
            OnSetPins();
        }
        // A separate pass, so that no pin is post-processed before the group's handlers and
        // OnSetPins have run.
        for (const ModuleEvent* e = next; e != end; e = e->next)
        {
            if (IsPinEvent(e->eventType))
            {
                if (MpPinBase* pin = GetPin(e->parm1))
                {
                    pin->PostProcessEvent(e);
                }
            }
        }
        next = end;
    }
    if (remaining > 0)
    {
        (this->*m_currentSubProcess)(position, remaining);
    }
    return kResultOk;
}

void MpBase::SubProcessNothing(int32_t, int32_t) {}

bool MpBase::SleepAllowed() const
{
    return m_sleepMode == 1 || (m_sleepMode == -1 && m_streamingCount == 0);
}

// With a countdown of 48 and 64 frames, 48 are rendered; if no events wait, the host is then asked
// to sleep and the last 16 are left alone. If events wait, the countdown becomes 16 and those
// frames are rendered too. Permission to sleep is tested again after each run because the module's
// routine may change it.
void MpBase::SubProcessPreSleep(int32_t bufferOffset, int32_t sampleFrames)
{
    while (SleepAllowed())
    {
        if (m_sleepCountdown <= 0)
        {
            // Only when every event of the call is handled: a countdown that runs out before an
            // event runs on to it, since the event may change what the module does.
            if (m_eventsComplete)
            {
                if (m_host != nullptr)
                {
                    m_host->Sleep();
                }
                return;
            }
            m_sleepCountdown = sampleFrames;
        }
        // Ends the loop once the frames are used up; otherwise zero-length runs could repeat
        // without end.
        if (sampleFrames <= 0)
        {
            return;
        }
        const int32_t run = m_sleepCountdown < sampleFrames ? m_sleepCountdown : sampleFrames;
        (this->*m_savedSubProcess)(bufferOffset, run);
        m_sleepCountdown -= run;
        sampleFrames -= run;
        bufferOffset += run;
    }
    m_currentSubProcess = m_savedSubProcess;
    if (sampleFrames > 0)
    {
        (this->*m_savedSubProcess)(bufferOffset, sampleFrames);
    }
}

void MpBase::SetSubProcess(SubProcess routine)
{
    m_savedSubProcess = routine;
    // While pre-sleep is installed only the saved routine changes. Pre-sleep calls it from there,
    // so the countdown is not bypassed.
    if (m_currentSubProcess != &MpBase::SubProcessPreSleep)
    {
        m_currentSubProcess = routine;
    }
}

void MpBase::SetSleep(bool allowed)
{
    if (allowed)
    {
        m_currentSubProcess = &MpBase::SubProcessPreSleep;
        m_sleepMode = 1;
    }
    else
    {
        // The current routine stays as it is: if that is pre-sleep, its next run finds sleep
        // forbidden and switches to the saved one.
        m_sleepMode = 0;
    }
}

void MpBase::OnStreamingChange(bool streaming)
{
    // Expects one call for each start or stop: two starts and one stop leave 1, which still counts
    // as streaming.
    m_streamingCount += streaming ? 1 : -1;
    if (m_streamingCount > 0 && m_sleepMode != 1)
    {
        m_currentSubProcess = m_savedSubProcess;
    }
    else
    {
        m_currentSubProcess = &MpBase::SubProcessPreSleep;
    }
}

void MpBase::ResetSleepCounter()
{
    int32_t blockSize = 0;
    if (m_host != nullptr)
    {
        m_host->GetBlockSize(&blockSize);
    }
    m_sleepCountdown = blockSize;
}
