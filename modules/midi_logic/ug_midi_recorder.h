#pragma once

#include "core/SnapshotExchange.h"
#include "engine/queues/IdleClient.h"
#include "engine/ug_base.h"
#include "modules/ModuleFrame.h"
#include "modules/RecorderFile.h"
#include "modules/midi_logic/MidiFileWriter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IKvShellDsp;

// "MIDI Recorder": records the channel messages reaching its input into a Standard MIDI File.
//
// The audio thread never touches the file: it puts each message, stamped in milliseconds, into a ring
// made when the module opens, and publishes the "File Name" value into a fixed buffer. The file is
// created, written and completed on the GUI thread: by the shell's GUI timer (the module is an idle
// client of the shell) and, for the rest of a take, when the engine is deleted, so that stopping or
// rebuilding the engine completes the take instead of losing it.
class ug_midi_recorder : public ug_base, private IdleClient
{
public:
    enum Pin
    {
        kFileName,
        kMidiIn,
        kChannel,
        kPinCount,
    };

    // Messages the ring holds between two GUI ticks (50 ms): far beyond what MIDI can carry.
    static constexpr uint32_t kRingCapacity = 8192;
    static constexpr int32_t kMaxNameLength = RecorderFile::kMaxNameLength;

    static const LibraryModuleRecord kRegistration;

    ug_midi_recorder();
    // Writes what the ring still holds and completes the file (the engine is deleted on the GUI thread).
    ~ug_midi_recorder() override;

    ug_base* CreateInstance() override { return new ug_midi_recorder; }
    void HandleEvent(DspEvent* event) override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;

    // Audio thread: one message at a sample time.
    void WriteMidiMessage(int64_t time, const uint8_t* bytes, int32_t size);

    // GUI thread: creates the file once the name is known and writes the messages waiting in the ring.
    void ServiceTake();
    // GUI thread: the file of the take, empty before it is created.
    std::wstring TakePath() const { return writer.Path(); }

    // Where a "File Name" goes (the recorders' file rules with "mid" as the kind); empty when refused.
    static std::wstring ResolvePath(const std::wstring& name, const std::wstring& dataFolder,
                                    bool chosenInDialog);
    // Forgets every take of this process, running or earlier (tests).
    static void ResetRecordedPaths();

    std::wstring fileName;
    int16_t midiChannel = -1; // listed and stored, not consulted: every channel is recorded

private:
    struct TakeEvent
    {
        int64_t milliseconds;
        uint8_t bytes[3];
        uint8_t size;
    };

    using NameSlot = RecorderFile::TakeName;

    enum class TakeState
    {
        kWaitingForName,
        kWaitingForEvent, // the name's file holds an earlier take of this process or is being recorded
        kRecording,
        kRefused,
    };

    bool OnIdle() override;
    void PublishFileName();
    bool PopEvent(TakeEvent& event);
    void StartTake();
    bool CreateFile(const std::wstring& path);
    void Report(const std::wstring& text);
    void FinishTake();

    // Audio thread -> GUI thread.
    std::unique_ptr<TakeEvent[]> ring;
    std::atomic<uint32_t> ringWrite{0};
    std::atomic<uint32_t> ringRead{0};
    std::atomic<uint32_t> dropped{0};
    TripleBuffer<NameSlot> name;
    bool namePublished = false; // audio thread
    int32_t rateKey = 0;        // audio thread

    // GUI thread.
    IKvShellDsp* shell = nullptr;
    std::wstring typeName;
    TakeState state = TakeState::kWaitingForName;
    std::wstring wantedPath;
    MidiFileWriter writer;
    bool writeErrorReported = false;
};
