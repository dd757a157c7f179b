#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"

#include <cstdint>
#include <memory>
#include <vector>

class VoiceList;

// Base of the modules that turn MIDI notes into voices. The clone root decodes MIDI and drives its
// container's voice allocator; every instance plays the voice events of the voice it lives in.
class ug_notesource : public ug_base
{
public:
    enum Pin
    {
        kMidiIn,
        kChannel,
        kPinCount,
    };

    struct ChannelRecord
    {
        float bend = 0.0f;      // -1.0 ... 8191/8192
        float bendRange = 2.0f; // semitones
    };

    ug_notesource();
    ~ug_notesource() override;

    ug_base* CreateInstance() override { return new ug_notesource; }
    void HandleEvent(DspEvent* event) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void Close() override;

    virtual void SubProcess(int32_t offset, int32_t count);
    virtual void Spare() {}
    virtual void OnChannelChanged() {}
    virtual void OnBankSelect(int32_t channel, int32_t bank);
    virtual void NoteOff(int16_t key, int16_t value);
    virtual void NoteOn(int16_t key, int16_t velocity, int32_t pitch);
    virtual void OnMidiData(int32_t length, const unsigned char* bytes);
    virtual void Aftertouch(float value);
    virtual void Pitch(float value);
    virtual void PitchBend(float value);

    int32_t GetVoiceAllocationMode();
    bool IsCloneRoot() const { return cloneHead == nullptr || cloneHead == this; }
    ug_notesource* CloneRoot() { return IsCloneRoot() ? this : static_cast<ug_notesource*>(cloneHead); }
    // The MIDI channel (0-15) of the last note-on of a key, as the root decoded it.
    int32_t ChannelOfKey(int32_t key);
    // The pitch signal of a voice pitch in 1/16384 semitone.
    static float PitchSignal(int32_t voicePitch);

    // Routes the process routine to the virtual SubProcess.
    void CallSubProcess(int32_t offset, int32_t count) { SubProcess(offset, count); }

    ChannelRecord* channelRecords = nullptr;
    int16_t currentKey = -1;
    int16_t channel = -1;
    int16_t monoNotePriority = 0;
    int16_t polyphonyMode = 1;
    int16_t monoMode = 0;
    int16_t retrigger = 0;
    int16_t rpnData = 0;
    int16_t rpnNumber = 0;
    int32_t previousChannel = -1;

    // The container's voice allocator (null outside a container, and for a refused note source).
    VoiceList* voiceList = nullptr;
    // A second note source in its container's voices: it hears no MIDI and drives no voice.
    bool refused = false;

private:
    // Owned by the clone root, shared by the chain.
    struct Shared
    {
        ChannelRecord records[16];
        int8_t keyChannel[128] = {};
    };
    std::unique_ptr<Shared> shared;
    Shared* sharedView = nullptr;
};
