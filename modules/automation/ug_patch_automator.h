#pragma once

#include "catalogue/PinTable.h"
#include "core/AutomationId.h"
#include "engine/IKvAudioMaster.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/hasMidiTuning.h"
#include "modules/midi_logic/ug_midi_device.h"

#include <cstdint>
#include <vector>

struct ModuleDescriptionDsp;
struct ModuleIdentity;

class IDspPatchManager;

// "KV Patch Automator": turns the MIDI reaching its container and the host's tempo, transport and song
// position into automation events for the container's audio-side patch manager. In the top container
// it also pumps the two inter-thread queues about every 10 ms.
class ug_patch_automator : public ug_midi_device,
                           public hasMidiTuning,
                           public ITimeInfoClient,
                           public IMidiChannelUser,
                           public IPatchAutomator
{
public:
    enum Pin
    {
        kChannel,
        kMidiIn,
        kMidiOut,
        kHiddenOutput,
        kSendAllOnPatchChange,
        kPinCount,
    };
    // The type's pins (the audio side of its registration), and the pins the program selector
    // publishes on the panel (its GUI side).
    static const LibraryPin kPins[kPinCount];
    static constexpr int32_t kGuiPinCount = 17;
    static const LibraryPin kGuiPins[kGuiPinCount];

    // The GUI half of the type's registration (the program selector hub supplies its factory) and its
    // DSP half; the GUI half is registered first.
    static void GetModuleIdentity(ModuleIdentity* identity);
    static bool GetPinDescription(int32_t index, PinDescription* pin);
    static const ModuleDescriptionDsp kDspDescription;

    // Automation ids the decoder sends, before the number is added.
    static constexpr int32_t kVoicePitch = MakeAutomationId(AT_VOICE_PITCH, 0);
    static constexpr int32_t kVoiceGate = MakeAutomationId(AT_VOICE_GATE, 0);
    static constexpr int32_t kVoiceVelocityOn = MakeAutomationId(AT_VOICE_VELOCITY_KEY_ON, 0);
    static constexpr int32_t kVoiceVelocityOff = MakeAutomationId(AT_VOICE_VELOCITY_KEY_OFF, 0);
    static constexpr int32_t kVoiceAftertouch = MakeAutomationId(AT_VOICE_AFTERTOUCH, 0);
    static constexpr int32_t kController = MakeAutomationId(AT_CC, 0);
    static constexpr int32_t kRpn = MakeAutomationId(AT_RPN, 0);
    static constexpr int32_t kNrpn = MakeAutomationId(AT_NRPN, 0);
    static constexpr int32_t kSysex = MakeAutomationId(AT_SYSEX, 0);
    static constexpr int32_t kBender = MakeAutomationId(AT_BENDER, 0);
    static constexpr int32_t kChannelPressure = MakeAutomationId(AT_CHANNEL_PRESSURE, 0);
    static constexpr int32_t kTempo = MakeAutomationId(AT_BPM, 0);
    static constexpr int32_t kTransport = MakeAutomationId(AT_TRANSPORT_PLAYING, 0);
    static constexpr int32_t kSongPosition = MakeAutomationId(AT_SONG_POSITION, 0);

    ug_patch_automator();

    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    // The five pins of the registration, bound to this object (used when no description is given).
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void GetPinStorage(int32_t pinIndex, UPlug* pin) override;
    void OpenModule() override;
    void HandleEvent(DspEvent* event) override;
    void OnMidiData(int32_t size, const unsigned char* bytes) override;
    void OnKeyTuningChanged(int64_t time, int key, int32_t tuning) override;

    void SetMidiChannel(int32_t channel) override { midiChannel = static_cast<int16_t>(channel); }
    // The first call registers the module as a host time client; later calls do nothing.
    void RegisterForHostTime() override;
    void OnHostTimeInfo(const VstTimeInfo& info) override;
    // Process routine while the host transport plays: a song-position message every sixteenth note.
    void PulseProcess(int32_t bufferOffset, int32_t sampleCount);

    // Samples between two services of the queues: whole internal blocks closest below 10 ms, at least one.
    static int32_t PumpPeriod(float sampleRate, int32_t blockSize);
    // Program changes at or above this count are ignored (the count the plug-in reports to the host).
    void SetProgramCount(int32_t count) { programCount = count; }

    bool sendAll = false;
    UPlug* midiOut = nullptr;
    UPlug* hiddenOut = nullptr;
    int16_t dataEntry = 0;
    uint16_t rpnNumber = 0xFFFF;
    uint16_t nrpnNumber = 0xFFFF;
    // The last 14-bit data-entry value of every key: NRPN n at n, RPN n at 0x4000 | n and neither at
    // kNoParameterKey. Made whole with the module (64 KB), so data entry never allocates on the audio
    // thread, whatever parameters a burst of controllers selects.
    static constexpr int32_t kNoParameterKey = 0x8000;
    std::vector<uint16_t> dataEntryValues = std::vector<uint16_t>(kNoParameterKey + 1, 0);
    float songPosition = 0.0f;
    float lastTempo = -1.0f;
    float pulsePeriod = 0.0f;
    float pulseCountdown = 0.0f;
    bool hostTimeRegistered = false;
    bool transportPlaying = false;
    int32_t pumpPeriod = 0;
    int32_t programCount = 128;

private:
    IDspPatchManager* Manager();
    void Automate(int64_t time, int32_t id, float value);
    void AutomateValue(int64_t time, int32_t id, float value);
    void OnController(int32_t controller, int32_t value);
    void OnSysex(int32_t size, const unsigned char* bytes);
};
