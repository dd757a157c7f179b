#pragma once

#include <cstdint>

// Tuning table of the 128 MIDI keys, changed at run time by MIDI Tuning Standard messages.
// Values are in 1/16384 semitone units above key 0.
class hasMidiTuning
{
public:
    static constexpr int kKeyCount = 128;
    static constexpr int32_t kUnitsPerSemitone = 16384;

    hasMidiTuning();
    virtual ~hasMidiTuning() = default;

    // Told of every key whose tuning changed through a form that retunes sounding notes.
    virtual void OnKeyTuningChanged(int64_t time, int key, int32_t tuning);

    // Applies one universal system-exclusive MIDI tuning message of `length` bytes (F0 ... F7).
    // Nothing past `length` is read; a message too short for what it announces changes nothing.
    void OnTuningSysex(int64_t time, const unsigned char* bytes, int length);

    // Pitch of the key in semitones above key 0. Keys outside 0..127 are held at the nearest end.
    double KeyTuning(int key) const;
    int32_t GetKeyTuningRaw(int key) const;

protected:
    int32_t tuning[kKeyCount];

private:
    void ApplyEntry(int64_t time, int key, const unsigned char* entry, bool retune);
};
