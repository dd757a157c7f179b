#pragma once

#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"
#include "modules/sources/SoundfontBankChannel.h"
#include "modules/sources/ug_soundfont_user.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// "Soundfont Oscillator": plays one note at a time from channel 0 of its panel's SoundFont bank. A rising
// Gate starts the zone for the key and velocity of Pitch and Velocity; the pitch then follows Pitch
// continuously. No envelope: the raw sample, looped as its zone says.
class ug_osc_sf : public ug_base, public ug_soundfont_user
{
public:
    enum Pin
    {
        kUnused,
        kBank,
        kPatch,
        kGate,
        kPitch,
        kVelocity,
        kLeft,
        kRight,
        kIgnoreProgramChange,
        kFileName,
        kPinCount,
    };
    // GUI notifications.
    static constexpr int32_t kNotifySelection = 1;
    static constexpr int32_t kNotifyBankChanged = 9;

    static const LibraryModuleRecord kRegistration;

    ug_osc_sf();
    ~ug_osc_sf() override;

    ug_base* CreateInstance() override { return new ug_osc_sf; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void OnGuiNotify(int32_t code, int32_t value) override;

    // Signal units (1.0 = 10 V).
    void StartNote(float pitch, float velocity);
    void StopNote();
    void Retrigger();
    uint32_t PitchToStep(float pitch) const;
    void ChooseRoutine();

    void ProcessSilence(int32_t offset, int32_t count);
    void ProcessGateScan(int32_t offset, int32_t count);
    template<bool Stereo, bool Modulated>
    void ProcessPlay(int32_t offset, int32_t count);

    // The bank and selections shared with the panel; whichever clone hears of a new bank first takes it
    // for every clone.
    std::shared_ptr<SoundfontBankChannel> channel;

    bool gate = false;
    bool playing = false;
    float* left = nullptr;
    float* right = nullptr;
    float* gateIn = nullptr;
    float* pitchIn = nullptr;
    float* velocityIn = nullptr;
    float referencePitch = 0.5f;
    float pitchScale = 10.0f;
    std::wstring fileName;
    int16_t bankPin = 0;
    int16_t patchPin = 0;
    bool ignoreProgramChange = true;
    ProcessRoutine playingRoutine = nullptr;

private:
    // Takes the newest bank and hands it to every clone, silencing them when it is new; then the
    // panel's selection.
    void TakeBankForAllClones();
    // The panel's channel-0 selection applied to the shared bank; true when it changed the bank. Unless
    // `always`, only a selection the panel published after the last choice applied here (from the
    // panel or a pin): a voice that slept hears the panel's notices only when it wakes, after pin values
    // that may be newer.
    bool ApplyPanelSelection(bool always);
    // The clone that keeps what all clones share (the module itself when it has no clones).
    ug_osc_sf* Head();
    // Choices applied here: the panel's publication count when the last one was.
    void NoteChoiceApplied();

    uint32_t seenPublication = 0; // on the head only
    uint32_t pinMoment = 0;       // on the head only: when a pin's choice was last applied
    void SetRomStatus(int32_t status);
    void OneShotIfGateLow();
};
