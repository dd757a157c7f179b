#pragma once

#include "modules/ModuleFrame.h"
#include "modules/midi_logic/ug_notesource.h"
#include "modules/sources/SoundfontBankChannel.h"
#include "modules/sources/ug_soundfont_user.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// "Soundfont Player": a polyphonic MIDI sampler over its panel's SoundFont bank. Each voice plays the zone
// of channel 0's preset for its key and velocity, tuned by the zone, looped as the zone says, through a
// linear attack-decay-sustain-release envelope from the zone's volume-envelope generators, and frees its
// voice when the sound has ended.
class ug_sample_player2 : public ug_notesource, public ug_soundfont_user
{
public:
    enum Pin
    {
        kMidiIn,
        kLeftOut,
        kRightOut,
        kBank,
        kPatch,
        kPolyphony,
        kPolyphonyReserve,
        kFileName,
        kPinCount,
    };
    enum Stage
    {
        kAttack,
        kDecay,
        kSustain,
        kRelease,
        kIdle,
    };
    static constexpr int32_t kNotifySelection = 1;
    static constexpr int32_t kNotifyBankChanged = 9;
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

    static const LibraryModuleRecord kRegistration;

    ug_sample_player2();
    ~ug_sample_player2() override;

    ug_base* CreateInstance() override { return new ug_sample_player2; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void OnGuiNotify(int32_t code, int32_t value) override;
    void HandleEvent(DspEvent* event) override;

    void OnChannelChanged() override { RequestGuiRefresh(); }
    void OnBankSelect(int32_t midiChannel, int32_t bankNumber) override;
    void NoteOff(int16_t key, int16_t value) override;
    void NoteOn(int16_t key, int16_t velocity, int32_t pitch) override;
    void OnMidiData(int32_t length, const unsigned char* bytes) override;
    void PitchBend(float value) override;

    void ComputePitch();
    void NextStage();
    void EndVoice();

    void ProcessSilence(int32_t offset, int32_t count);
    void ProcessSilenceThenSleep(int32_t offset, int32_t count);
    template<bool Stereo>
    void ProcessPlay(int32_t offset, int32_t count);

    std::shared_ptr<SoundfontBankChannel> bankChannel;

    float* left = nullptr;
    float* right = nullptr;
    float level = 0.0f;
    float increment = 0.0f;
    float bend = 0.0f;
    float attack = 0.0f;
    float decay = 0.4f;
    float sustain = 0.8f;
    float release = 0.3f;
    int32_t stage = kIdle;
    int64_t stageEnd = kNever;
    int16_t bankSelection = 0;
    int16_t patchSelection = 0;
    int32_t polyphony = 6;
    int32_t polyphonyReserve = 3;

private:
    ug_sample_player2* Root() { return static_cast<ug_sample_player2*>(CloneRoot()); }
    void TakeBankForAllClones();
    void SetRomStatus(int32_t status);
    // A pin's choice applied (on the root): the panel's publication count and the host values' moment
    // then. Selections published before that choice, or following from a host value written before
    // it, must not undo it.
    void NoteChoiceApplied();
    // On the root: the panel's selections when it published since the last look; the current
    // channel's only when they follow from something later than the last pin choice.
    bool TakePanelSelections(); // true when the panel chose later than the pins
    // Whether MIDI of the channel plays: the panel's newest switch, also one whose notice still queues
    // behind this block's MIDI.
    bool ChannelEnabled(int channel) const;
    uint32_t seenPublication = 0;
    uint32_t pinMoment = 0;
    void StartRamp(float target, float time);
    // The voice ends inside a routine: silence from sample i of the run on.
    void EndInRoutine(int32_t offset, int32_t i, int32_t count);
};
