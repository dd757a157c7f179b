#pragma once

#include "core/Datatype.h"
#include "engine/PlugConnectionList.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

class InterfaceObject;
class UPlugConnection;
class USampBlock;
class ug_base;

// A DSP module's pin instance: where its value lives, its wires and its streaming state. Every voice
// clone has its own of each, so the fields are packed.
class UPlug
{
public:
    // Directions.
    static constexpr int32_t kInput = 0;
    static constexpr int32_t kOutput = 1;

    // Streaming states.
    static constexpr int32_t kStatic = 0;
    static constexpr int32_t kOneShot = 1; // changed once, then static
    static constexpr int32_t kStreaming = 2;

    // Plug flags.
    static constexpr uint32_t kNoVoiceSum = 0x2;      // input that must not receive a sum of voices
    static constexpr uint32_t kPolyphonicFeed = 0x4;  // fed by a polyphonic source
    static constexpr uint32_t kSumsSources = 0x10;    // further wires are summed into it
    static constexpr uint32_t kDefaultPending = 0x20; // holds a default still to be sent at start
    static constexpr uint32_t kOwnsStorage = 0x40;
    static constexpr uint32_t kDefaultFromParamSetter = 0x80;
    static constexpr uint32_t kNoDefault = 0x100;
    static constexpr uint32_t kPassedFlag4000000 = 0x200;
    static constexpr uint32_t kWritesSharedBlock =
        0x400;                                        // an unwired output on the engine's write-only block
    static constexpr uint32_t kInModuleBlock = 0x800; // made in its module's one block of plugs
    static constexpr uint32_t kHasLinks = 0x1000;     // has a partner or a redirect

    static constexpr int64_t kNoTransmitTime = std::numeric_limits<int64_t>::max();

    // From a pin description: value and buffer variable, direction, datatype, pin id and flags.
    UPlug(ug_base* owner, const InterfaceObject& description);
    // A plug made at run time: no value pointer, pin id -1.
    UPlug(ug_base* owner, int32_t direction, int32_t datatype);
    // Copies direction, datatype, flags and pin id of another plug (clones, adder inputs); no value,
    // no wires.
    UPlug(ug_base* owner, const UPlug& prototype);
    ~UPlug();

    UPlug(const UPlug&) = delete;
    UPlug& operator=(const UPlug&) = delete;
    // A plug in its module's block of plugs is only destroyed: the block goes with the module.
    void operator delete(UPlug* plug, std::destroying_delete_t);

    // Gives the plug somewhere to keep its value (audio blocks, owned cells for texts, doubles...).
    void CreateBuffer();
    void FreeStorage();
    // An audio output no wire takes, whose module never reads it back, gives up its own block and
    // writes into the engine's write-only block instead. A wire made later gives it a block again.
    void UseWriteOnlyBlock(USampBlock* shared);

    // Where the value lives: a member of the module, the plug's own storage, or for audio the sample
    // block (an output's own; for an input, the storage that holds its source's block). An audio plug's
    // value always follows its block, so setting it changes nothing; only audio plugs have a buffer
    // variable (the module's sample pointer, set to the block at start and when the block changes).
    void* GetValuePtr() const
    {
        if (type != DT_AUDIO)
        {
            return binding;
        }
        return direction == kOutput ? static_cast<void*>(storage.block) : const_cast<Storage*>(&storage);
    }
    void SetValuePtr(void* pointer);
    float** GetBufferVariable() const { return type == DT_AUDIO ? static_cast<float**>(binding) : nullptr; }
    void SetBufferVariable(float** variable);

    // Audio: an output's own block, an input's source block (null when unwired).
    USampBlock* GetSampleBlock() const;
    float* GetSamplePtr() const;
    // Audio: the sample at the owner's block position.
    float GetValue() const;

    bool IsConnected() const;
    bool AcceptsMultipleSources() const { return (flags & kSumsSources) != 0; }
    UPlug* GetProxy() const { return GetPartner(); }
    bool IsInput() const { return direction == kInput; }
    bool IsOutput() const { return direction == kOutput; }
    int32_t GetStreamingState() const { return streamingState; }

    void MarkDownstream();
    void MarkUpstream();

    // The value read from a text by datatype (audio: volts, so the number / 10 fills the block).
    void ParseValue(const std::wstring& text);
    void CopyValueFrom(const UPlug& other);
    // An output keeps the default and sends it at start; an input passes it to whatever feeds it, or
    // to a new output of its container's default setter (or parameter setter).
    void SetDefaultFromText(const std::wstring& text);

    // Audio thread.
    void TransmitStreamingState(int64_t time, int32_t state);
    void SendData(int64_t time, int32_t length, const void* bytes);
    void SendDataToVoice(int64_t time, int32_t voice, int32_t length, const void* bytes);

    // Graph build: the plug on the other side of a container boundary (or a proxy's target), and the
    // plug that wires made to this one go to instead. Few plugs have either and only the graph build
    // reads them, so they are kept apart from the plug: a voice clone's dozens of plugs do not carry them.
    UPlug* GetPartner() const;
    void SetPartner(UPlug* plug);
    UPlug* GetRedirect() const;
    // The plug at the end of this plug's redirects: itself when it has none.
    UPlug* FollowRedirects();
    void SetRedirect(UPlug* plug);

    // Graph editing (graph build).
    void RemoveConnection(UPlugConnection* connection);
    void DeleteConnections();
    // Dissolves a container boundary: the partner's sources are wired straight to this plug's
    // destinations with the given connect operation.
    void BypassProxy(const std::function<void(UPlug* from, UPlug* to)>& connect);

    // Makes the wire from -> to and hands the input the output's current value (or its sample block),
    // without redirects or summing; a wired MIDI output's value cell receives the plug itself.
    static UPlugConnection* ConnectDirect(UPlug* from, UPlug* to);

    ug_base* owner = nullptr;
    PlugConnectionList connections;
    union Storage
    {
        void* pointer;
        USampBlock* block;
        int32_t int32Value;
        int16_t int16Value;
        float floatValue;
        bool boolValue;
    } storage{};
    int64_t lastTransmitTime = kNoTransmitTime;
    uint32_t flags = 0;
    int32_t pinId = -1;
    int32_t index = -1;
    int8_t direction = kInput;
    int8_t type = 0; // a datatype (core/Datatype.h)
    int8_t streamingState = kStatic;

private:
    // Audio: the buffer variable; any other datatype: where the value lives. One of the two is all a
    // plug needs, and a voice clone carries dozens of plugs.
    void* binding = nullptr;
};

static_assert(sizeof(UPlug) == 64);

// A wire from an output plug to an input plug, listed in both plugs. Every voice clone makes a few
// dozen, so wires come from shared slabs of records rather than one heap block each.
class UPlugConnection final
{
public:
    UPlugConnection(UPlug* from, UPlug* to);
    ~UPlugConnection() = default;

    static void* operator new(size_t size);
    static void operator delete(void* record);

    UPlugConnection(const UPlugConnection&) = delete;
    UPlugConnection& operator=(const UPlugConnection&) = delete;

    // Removes the wire from both plugs' lists.
    void Unlink();
    // Unlink, then free.
    static void Delete(UPlugConnection* connection);

    UPlug* from;
    UPlug* to;
};

// Sends MIDI bytes out of a module's MIDI output: every wire of the plug that the variable holds gets
// a MIDI event with the two spans laid end to end. A variable that holds no plug (never wired) sends
// nothing.
void SendMidiFromPlug(UPlug* const* midiOutputVariable, int64_t time, const void* bytes1, int32_t length1,
                      const void* bytes2 = nullptr, int32_t length2 = 0);
