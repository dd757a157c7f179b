#pragma once

#include "engine/VoiceControlPinList.h"
#include "engine/hasMidiTuning.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <limits>
#include <vector>

class IDspPatchManager;
class IKvAudioMaster;
class VoiceList;
class ug_container;

// Prototype -> clone while voices are cloned.
class VoiceCloneMap : public CloneMap
{
public:
    // The clone; else the module itself when it is not polyphonic (one module serves every voice);
    // else null.
    ug_base* Lookup(const ug_base* module) const;
    // The clone, or the module itself.
    ug_base* LookupOrSelf(const ug_base* module) const;
};

// One voice: the clones of the container's polyphonic modules that play one note.
class Voice
{
public:
    static constexpr int32_t kFree = 0;   // suspended
    static constexpr int32_t kActive = 1; // held or releasing
    static constexpr int32_t kStolen = 2; // released by force, waiting to go silent
    static constexpr int64_t kHeld = std::numeric_limits<int64_t>::max();

    Voice(VoiceList* list, int32_t id);
    ~Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Appends the module; the first note source becomes the voice's note source, a second one is
    // refused with a message (it stays in the voice as an ordinary module).
    void AddModule(ug_base* module);
    // Appends a clone of a voice-0 module; the voice's note source is set from the clone map afterwards,
    // so a refused note source is not reported again for every voice.
    void AddClone(ug_base* clone);
    void Start(int64_t time, int32_t key);
    // Frees the voice once it has gone silent (never while its key is held).
    void Suspend(int64_t time);
    // A voice that has not played a note since it opened and is quiet is deactivated and leaves at the
    // internal block boundary `boundary` (its monitor's clock at the end of a block), without the block
    // between the two that its later suspensions get. Its first note then finds it as it was after its
    // opening block, whatever values moved while it waited. False, and nothing done, once it has played.
    bool ParkUnplayed(int64_t boundary);
    // Opened and not started since (state 1, release time 0).
    bool IsUnplayed() const { return !played && state == kActive; }
    // Sends the per-voice values (active > -10, gate > -1, virtual id >= 0 are sent).
    void Deactivate(int64_t time, float active, float gate, int32_t virtualId);
    ug_base* FindPatchAutomator() const;
    void SetUpNestedContainers();
    // Voice 0 only, once the graph is wired: marks what is polyphonic, inserts voice mutes.
    void FinishSetup();
    void InsertVoiceMonitor();
    void Open(IKvAudioMaster* engine, bool setIds);
    void Close();

    bool IsHeld() const { return releaseTime == kHeld; }

    std::vector<ug_base*> modules; // owned
    ug_base* noteSource = nullptr;
    ug_base* voiceMonitor = nullptr;
    int64_t releaseTime = 0;
    int64_t startTime = 0;
    int16_t key = 0;
    int32_t state = kFree;
    int32_t voiceId = 0;
    float velocityWeight = 0.0f;
    float activeValue = 1.0f;
    bool open = false;
    bool sustained = false;
    bool played = false; // a note has started on it since it opened
    IKvAudioMaster* engine = nullptr;
    VoiceList* list = nullptr;
};

// Owns a container's voices and decides which voice plays which note. Only ever a base of
// ug_container; runs on the audio thread apart from building the voices.
class VoiceList : public hasMidiTuning
{
public:
    // Allocation mode word: low byte 0 soft steal, 1 hard steal, 2 overlap, 3 as 1, 4 mono, 5 mono
    // with retrigger; second byte the mono note priority.
    static constexpr int32_t kSoftSteal = 0;
    static constexpr int32_t kHardSteal = 1;
    static constexpr int32_t kOverlap = 2;
    static constexpr int32_t kMono = 4;
    static constexpr int32_t kMonoRetrigger = 5;
    static constexpr int32_t kPriorityNone = 0;
    static constexpr int32_t kPriorityLow = 1;
    static constexpr int32_t kPriorityHigh = 2;
    static constexpr int32_t kPriorityLast = 3;
    static constexpr int32_t kDefaultMode = 768; // soft steal, last-note priority
    static constexpr int32_t kMaxPolyphony = 128;
    static constexpr int32_t kMaxReserveVoices = 32;
    static constexpr int kHistorySize = 16;

    VoiceList();
    ~VoiceList() override;
    VoiceList(const VoiceList&) = delete;
    VoiceList& operator=(const VoiceList&) = delete;

    // --- Notes (audio thread) ---------------------------------------------------------------------
    // voiceIndex -1 allocates; returns the voice that plays the note, or null when it waits.
    Voice* NoteOn(int64_t time, int32_t key, int32_t velocity, int32_t mode, int32_t voiceIndex);
    // key -1: every voice; returns the released voice's id, or -1.
    int32_t NoteOff(int64_t time, int32_t key);
    void NoteOffWithRetrigger(int64_t time, int32_t key, int32_t velocity, int32_t mode);
    void MonoKeyReleased(int64_t time, int32_t key, int32_t mode);
    void SetHoldPedal(int64_t time, bool on);
    void ReleaseKeyVoices(int64_t time, int32_t key);
    void StartPendingNote(int64_t time);
    Voice* FindVoiceForKey(int32_t key) const;
    void SustainKey(int64_t time, int32_t key);
    void PostVoiceEvent(int64_t time, int32_t key, int32_t pressure);
    void OnKeyTuningChanged(int64_t time, int key, int32_t tuning) override;
    void ClearKeyStates();
    void ClearVoiceKey(ug_base* noteSource);
    void ReleaseVoice(int64_t time, Voice* voice, float active);
    void ReleaseSustained(int64_t time);
    void NotifyVoiceFreed();
    void NotifyProgramChange(ug_base* patchHostContainer, int32_t program);
    void SendVoiceValues(int64_t time, Voice* voice, float active, float gate, int32_t virtualId);

    // --- Configuration ----------------------------------------------------------------------------
    void AddVoiceControlPin(int32_t hostControl, UPlug* pin);
    void SetPolyphony(int32_t voices);
    void SetReserveVoices(int32_t voices);
    int32_t Polyphony() const { return polyphony; }
    int32_t ReserveVoices() const { return reserveVoices; }
    int32_t VoiceCount() const { return static_cast<int32_t>(voices.size()); }
    void SetVoiceStartListener(IDspPatchManager* listener) { voiceStartListener = listener; }
    IDspPatchManager* VoiceStartListener() const { return voiceStartListener; }
    bool NoteSourceStartsVoices() const;
    // The module plays the notes of one of the voices; false for a note source refused at set-up.
    bool IsVoiceNoteSource(const ug_base* module) const;

    // --- Building (graph build) -------------------------------------------------------------------
    void AddModule(ug_base* module);
    void AddModuleToVoice(Voice* voice, ug_base* module);
    void SetUpVoices();
    void CreateVoiceClones();
    void CollectModules(std::vector<ug_base*>& list) const;
    void OpenVoices(IKvAudioMaster* engine, bool monophonic);
    void CloseVoices();
    // A further voice for a cloned container's voice structure.
    Voice* NewVoiceForClone() { return NewVoice(); }

    // The container this voice list belongs to.
    ug_container* Container();
    const ug_container* Container() const;

    std::vector<Voice*> voices; // owned; voice 0 always exists

    int32_t polyphony = 8;
    IDspPatchManager* voiceStartListener = nullptr;
    int32_t monoKey = -1;
    uint8_t held[kKeyCount] = {};
    uint8_t waiting[kKeyCount] = {};
    uint8_t lastVelocity[kKeyCount] = {};
    int8_t keyHistory[kHistorySize];
    int32_t historyTop = -1;
    int32_t rotor = 0;
    int32_t reserveVoices = 3;
    bool holdPedal = false;
    int32_t waitingMode = 0;
    VoiceControlPinList activePins;
    VoiceControlPinList idPins;
    VoiceControlPinList gatePins;

private:
    Voice* Allocate(int64_t time, int32_t key, int32_t mode);
    Voice* StartNote(int64_t time, int32_t key, int32_t velocity, int32_t mode, int32_t voiceIndex,
                     bool retrigger);
    void PushHistory(int32_t key);
    // The released key is the newest history entry: walks back, clearing what it passes, to the
    // newest key still held, which is taken out too. -1 when there is none.
    int32_t TakeHeldKeyFromHistory(int32_t releasedKey);
    int32_t LowestHeldKeyAbove(int32_t key) const;
    int32_t HighestHeldKeyBelow(int32_t key) const;
    void QueueOnNoteSource(Voice* voice, int64_t time, int32_t type, int32_t p1, int32_t p2, int32_t p3);
    Voice* NewVoice();
};
