#pragma once

#include <cstdint>

struct DspEvent;
class IKvAudioMaster;
class my_input_stream;

// An object that GUI messages can be addressed to, by its handle.
class dsp_msg_target
{
public:
    virtual ~dsp_msg_target() = default;

    // A message from the GUI thread; the receiver reads the payload from the stream.
    virtual void OnMessage(int32_t messageId, my_input_stream& stream);

    int32_t handle = -1;
};

// Base of every DSP object: a time-ordered list of pending events and a place in the run list.
class EventProcessor : public dsp_msg_target
{
public:
    // Module flags read at this level.
    static constexpr uint32_t kFlagSuspendedOnRequest = 0x80;
    // Levels of the run list (a skip list).
    static constexpr int kRunLevels = 5;

    EventProcessor() = default;
    ~EventProcessor() override;

    EventProcessor(const EventProcessor&) = delete;
    EventProcessor& operator=(const EventProcessor&) = delete;

    // Puts the object back in the run list when it fell asleep by itself.
    virtual void Wake();
    // Runs the object for one sub-block: buffer offset and sample count.
    virtual void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount);
    virtual void OnGuiNotify(int32_t code, int32_t value);
    virtual void HandleEvent(DspEvent* event);

    // Takes ownership of the event and queues it in time order (see the .cpp for the order rules).
    // Wakes a sleeping object first, unless it is suspended on request.
    void InsertEvent(DspEvent* event);
    // Queues a controller value for a voice (pitch bend, pressure), an event of `type` told apart from
    // others of its type by param2. A value for a time that already has one replaces it; with
    // `maxPending` of its kind queued, the newest of them moves to the new time and takes the new value.
    // A flood of controller messages thus holds a bounded number of records, and the value it ends on
    // still arrives at its sample.
    void QueueControlEvent(int64_t time, int32_t type, int32_t param1, int32_t param2, int32_t maxPending);
    // The `maxPending` a voice's controllers are queued with. Pitch bend and channel pressure reach every
    // note source of a patch, so each can hold this many of both at once (the engine sizes its event
    // records by it).
    static constexpr int32_t kMaxPendingControls = 8;
    static constexpr int32_t kControlsForEveryVoice = 2;
    // Moves every event due before time to time, then sets the clock: used when joining the run list.
    void SyncClock(int64_t time);
    // Deletes every queued event of that type due at or before the start of the current internal block.
    void PurgeEventsOfType(int32_t type);
    void DeleteAllEvents();

    bool EventQueueEmpty() const { return eventsHead == nullptr; }
    DspEvent* FirstEvent() const { return eventsHead; }
    DspEvent* LastEvent() const { return eventsTail; }
    // Takes the first event out of the list; the caller owns it.
    DspEvent* PopFirstEvent();
    // Unlinks an event and deletes it.
    void DeleteEvent(DspEvent* event);

    bool IsInRunList() const { return prevInRun != nullptr; }
    // Told by the run list when the object has joined it or left it.
    virtual void OnRunListJoined() {}
    virtual void OnRunListLeft() {}

    // First, so it fills the tail of the base.
    uint32_t flags = 0;
    // Links in the engine's run list. Level 0 is linked both ways; the levels above it only forward, so
    // an object pays for one back link. prevInRun is null exactly when the object is not in the list;
    // runHeight is the number of levels it occupies there.
    EventProcessor* nextInRun[kRunLevels] = {};
    EventProcessor* prevInRun = nullptr;
    bool asleep = false;
    uint8_t runHeight = 0;
    int32_t sortOrder = -1;
    int64_t clock = 0;
    IKvAudioMaster* master = nullptr;

protected:
    void Unlink(DspEvent* event);
    void LinkAfter(DspEvent* before, DspEvent* event); // before null: at the head

    DspEvent* eventsHead = nullptr;
    DspEvent* eventsTail = nullptr;
};
