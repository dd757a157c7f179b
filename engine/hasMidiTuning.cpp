#include "engine/hasMidiTuning.h"

#include <algorithm>

namespace
{
constexpr int32_t kNoChange = 0x1FFFFF; // 7F 7F 7F
constexpr int kEntryBytes = 3;

struct TuningForm
{
    unsigned char subId;
    int firstData; // offset of the first entry
    int countByte; // offset of the entry count; -1 for the 128-entry dumps
    bool retune;
};

// Bulk dumps carry 128 entries in key order; single-note changes carry a count and a key byte per entry.
constexpr TuningForm kForms[] = {
    {0x01, 22, -1, true}, // bulk dump: program, 16-character name
    {0x02, 7, 6, true},   // single note change: program, count
    {0x04, 23, -1, true}, // bulk dump with bank: bank, program, name
    {0x07, 8, 7, false},  // single note change with bank: bank, program, count
};

int ClampKey(int key)
{
    return std::clamp(key, 0, hasMidiTuning::kKeyCount - 1);
}
} // namespace

hasMidiTuning::hasMidiTuning()
{
    for (int key = 0; key < kKeyCount; ++key)
        tuning[key] = key * kUnitsPerSemitone;
}

void hasMidiTuning::OnKeyTuningChanged(int64_t, int, int32_t) {}

double hasMidiTuning::KeyTuning(int key) const
{
    return static_cast<double>(tuning[ClampKey(key)]) / kUnitsPerSemitone;
}

int32_t hasMidiTuning::GetKeyTuningRaw(int key) const
{
    return tuning[ClampKey(key)];
}

void hasMidiTuning::OnTuningSysex(int64_t time, const unsigned char* bytes, int length)
{
    // F0, 7E/7F (non-real-time / real-time), device id, 08 (MIDI tuning), sub-id.
    if (bytes == nullptr || length < 5)
        return;
    if ((bytes[1] != 0x7E && bytes[1] != 0x7F) || bytes[3] != 0x08)
        return;

    const TuningForm* form = nullptr;
    for (const TuningForm& candidate : kForms)
    {
        if (candidate.subId == bytes[4])
            form = &candidate;
    }
    if (form == nullptr)
        return;

    if (form->countByte < 0)
    {
        if (length < form->firstData + kKeyCount * kEntryBytes)
            return;
        for (int key = 0; key < kKeyCount; ++key)
            ApplyEntry(time, key, bytes + form->firstData + key * kEntryBytes, form->retune);
        return;
    }

    if (length <= form->countByte)
        return;
    const int count = bytes[form->countByte];
    const int entryBytes = 1 + kEntryBytes;
    if (length < form->firstData + count * entryBytes)
        return;
    for (int i = 0; i < count; ++i)
    {
        const unsigned char* entry = bytes + form->firstData + i * entryBytes;
        ApplyEntry(time, entry[0], entry + 1, form->retune);
    }
}

void hasMidiTuning::ApplyEntry(int64_t time, int key, const unsigned char* entry, bool retune)
{
    // MIDI data bytes are 7-bit: a key or value byte with the top bit set is not a tuning entry.
    if (key < 0 || key >= kKeyCount || ((entry[0] | entry[1] | entry[2]) & 0x80) != 0)
        return;
    const int32_t value = entry[0] * 16384 + entry[1] * 128 + entry[2];
    if (value == kNoChange || value == tuning[key])
        return;
    tuning[key] = value;
    if (retune)
        OnKeyTuningChanged(time, key, value);
}
