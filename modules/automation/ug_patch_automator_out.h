#pragma once

#include "catalogue/ModuleRegistration.h"
#include "catalogue/PinTable.h"
#include "engine/VoiceModuleInterfaces.h"
#include "engine/ug_base.h"

#include <cstdint>
#include <string>
#include <vector>

// "MIDI Automator Output": the way back from parameters to MIDI. An audio-side parameter with an
// automation id hands each new value here; it leaves as the MIDI message the id names.
class ug_patch_automator_out : public ug_base, public IMidiChannelUser, public IAutomatorOutput
{
public:
    enum Pin
    {
        kChannel,
        kHiddenInput,
        kMidiOut,
        kHiddenOutput,
        kSendAllOnPatchChange,
        kPinCount,
    };

    static constexpr int32_t kSysexMaxBytes = 64;
    static constexpr int32_t kNoValue = 0x7FFFFFFF;

    ug_patch_automator_out();

    static const LibraryModuleRecord kRegistration;
    static IDspObject* Create(Module_Info* info);
    ug_base* CreateInstance() override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;

    void SetMidiChannel(int32_t channel) override { outputChannel = static_cast<int16_t>(channel); }
    void SetAutomator(ug_base* owner) override { automator = owner; }

    void SendParameterAsMidi(float value, int32_t key, int32_t automationId,
                             const std::wstring& sysexTemplate, bool refresh, int32_t* lastSent) override;
    // Always on the first MIDI channel.
    void SendProgramChange(int32_t program) override;

    // Builds a system-exclusive message from a template of hex digits and value letters (M, L, v, m, S);
    // at most 64 bytes. last receives the value the template used (kNoValue when it uses none).
    static std::vector<uint8_t> BuildSysex(const std::wstring& sysexTemplate, float value, int32_t channel,
                                           int32_t& last);

    UPlug* midiOutPlug = nullptr;
    UPlug* midiOut = nullptr; // value cell of "MIDI Out"
    int64_t lastSendTime = 0;
    UPlug* hiddenOut = nullptr;
    int16_t outputChannel = -1;
    float pitchTable[128];
    float velocityOnTable[128];
    float velocityOffTable[128];
    int32_t lastNrpnId = kNoValue;
    ug_base* automator = nullptr;
    // Storage of the pins the module does not read.
    int16_t channelPin = 0;
    bool sendAllPin = false;

private:
    void Send(const uint8_t* bytes, int32_t size);
    bool SendAllOnPatchChange() const;

    // One step per kind of message SendParameterAsMidi sends. cell holds the value last sent for the
    // parameter; a value equal to it sends nothing.
    void SendController(float value, int32_t automationId, int32_t& cell);
    void SendParameterNumber(float value, int32_t automationId, int32_t& cell); // RPN or NRPN
    void SendSysex(float value, const std::wstring& sysexTemplate, int32_t& cell);
    void SendBender(float value, int32_t& cell);
    void SendChannelPressure(float value, int32_t& cell);
    void SendNote(float gate, int32_t key);
    void SendPolyAftertouch(float value, int32_t key, int32_t& cell);

    uint8_t StatusByte(int32_t status) const;
    void SendControlChange(int32_t controller, int32_t value);
    // Controller messages leave only through a wired, open output and never back in time.
    bool StartControllerSend();
    void MarkSent();
};
