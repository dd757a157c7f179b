#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Event codes of a DSP object's event list.
enum DspEventType : int32_t
{
    UET_SUSPEND = 1,                 // param3 voice index: the container suspends that voice
    UET_IO_FUNC = 4,                 // no default handling
    UET_UI_NOTIFY = 5,               // param1 notify code, param2 value
    UET_PROG_CHANGE = 6,             // param1 program
    UET_VOICE_NOTE_ON = 7,           // from the voice allocator to a voice's note source
    UET_VOICE_NOTE_OFF = 8,          // param2 the voice's key
    UET_VOICE_PITCH_BEND = 10,       // param1 raw pitch-bend value
    UET_VOICE_AFTERTOUCH = 11,       // param1 raw aftertouch value
    UET_MODULE_PRIVATE_14 = 14,      // private to the modules that queue it
    UET_MODULE_PRIVATE_15 = 15,      // private to the modules that queue it
    UET_START_PENDING_NOTE = 19,     // due at the end of the current sub-block
    UET_CALLBACK = 21,               // a timed member call: param1 ... param4 hold the routine
    UET_QUEUE_TIMER = 22,            // periodic service of the inter-thread queues
    UET_DEACTIVATE_VOICE = 23,       // param3 voice index
    UET_VOICE_RETUNE = 24,           // param1 pitch in 1/16384 semitones, param2 key
    UET_EVENT_SETPIN = 100,          // param1 pin index, param2 length, payload
    UET_EVENT_STREAMING_START = 101, // param1 pin index
    UET_EVENT_STREAMING_STOP = 102,  // param1 pin index
    UET_EVENT_MIDI = 103,            // param1 pin index, param2 length, payload the MIDI bytes
    UET_GRAPH_START = 104,           // time 0; for modules that need a first call
};

// True for the pin events (value, streaming start, streaming stop), which coalesce per pin and
// stand first among the events of one time.
inline bool IsPinEvent(int32_t type)
{
    return type >= UET_EVENT_SETPIN && type <= UET_EVENT_STREAMING_STOP;
}

// One timed event in a DSP object's list. The part from blockOffset on is laid out exactly like the
// event record external modules receive, so it can be handed over without copying. Payloads of up to
// four bytes live in param3; longer ones in an owned block (from the engine's payload pool, see
// DspEventPool), freed with FreePayload.
struct DspEvent
{
    DspEvent* prev = nullptr;
    DspEvent* next = nullptr;
    int64_t time = 0;

    int32_t blockOffset = 0; // set only when handed to an external module
    int32_t type = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
    char* data = nullptr; // owned (NewPayload); payloads longer than 4 bytes
    void* sdkLink = nullptr;

    DspEvent() = default;
    DspEvent(int64_t eventTime, int32_t eventType, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0,
             int32_t p4 = 0, char* ownedData = nullptr)
    {
        Init(eventTime, eventType, p1, p2, p3, p4, ownedData);
    }
    ~DspEvent() { FreePayload(data); }

    DspEvent(const DspEvent&) = delete;
    DspEvent& operator=(const DspEvent&) = delete;

    // Fills the record; the links and blockOffset are left alone. Takes ownership of ownedData.
    void Init(int64_t eventTime, int32_t eventType, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
              char* ownedData);

    // A data event (pin value or MIDI) from two byte spans laid end to end: param2 is the total
    // length, up to four bytes are kept in param3 (unused bytes zero), longer payloads are copied
    // into an owned block.
    static DspEvent* MakeDataEvent(int64_t eventTime, int32_t eventType, int32_t pinIndex, const void* bytes1,
                                   int32_t length1, const void* bytes2, int32_t length2);

    // A block for a payload of `bytes`: from the payload pool of the pool named on the thread when it
    // fits a block, else from the allocator. Either goes back with FreePayload (null is ignored).
    static char* NewPayload(size_t bytes);
    static void FreePayload(char* block) noexcept;

    // The payload of a data event: param3's bytes or the owned block.
    const void* Payload() const
    {
        return data ? static_cast<const void*>(data) : static_cast<const void*>(&param3);
    }
    int32_t PayloadLength() const { return param2; }

    // Records come from the engine's pool while one is named on the thread (DspEventPool), so the audio
    // thread does not reach the allocator for events; elsewhere from the allocator.
    static void* operator new(size_t size);
    static void operator delete(void* pointer) noexcept;
};

static_assert(std::is_standard_layout_v<DspEvent>);
static_assert(offsetof(DspEvent, time) == 2 * sizeof(void*));
static_assert(offsetof(DspEvent, blockOffset) == 2 * sizeof(void*) + 8);
static_assert(offsetof(DspEvent, data) - offsetof(DspEvent, blockOffset) == 24);
// A timed member call keeps its routine in param1 ... param4.
static_assert(offsetof(DspEvent, param4) + sizeof(int32_t) - offsetof(DspEvent, param1) >=
              sizeof(void(DspEvent::*)()));
