#pragma once

#include "core/SnapshotExchange.h"
#include "engine/ug_soundcard_base.h"
#include "modules/ModuleFrame.h"
#include "modules/RecorderFile.h"
#include "platform/mfc/CFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore.h>
#include <string>
#include <thread>
#include <vector>

class IKvShellDsp;

// "Audio Out": records its inputs into a WAV file (16-bit PCM or 32-bit float, mono, or stereo when
// "Right" is wired) for "Sample Time" seconds and then asks the engine to stop. "Speaker" writes
// nothing (the host's output comes from the engine's own output module); "No Audio" writes nothing but
// keeps the time limit.
//
// The audio thread never touches the file: each block's samples are encoded into a bounded lock-free
// ring made when the module opens, in whole frames. A "File Name" that is a constant of the project is
// created when the engine starts, on the thread that starts it, so a file that cannot be made stops the
// engine in its first block; a name that arrives while processing is published into a fixed buffer and
// created by the writer (an offline render waits for the outcome, so it too stops in its first block).
// The file is written and completed by a writer thread of the module's own, so a take never waits for the
// host's GUI side. When the ring is full in an offline render (the host's process
// level says offline) the audio thread waits for room and no frame is lost; in real time it never waits,
// and the frames it could not keep are counted and reported when the take ends. The header is kept up to
// date after every write, so a take cut short still reads as a WAV file. A take stops (with a message)
// before the RIFF sizes would pass 32 bits. File names: inside the data folder, or a typed absolute path;
// only an empty file or a WAV file is ever overwritten, never a file another recorder is writing, and no
// folder is made but the data folder. "Play Wavefile" hands the finished file to the system's file opener.
class ug_wave_out : public ug_soundcard_out_base
{
public:
    enum Pin
    {
        kLeft,
        kRight,
        kFileName,
        kMode,
        kSampleTime,
        kPlayWavefile,
        kReportStats,
        kFormat,
        kPinCount,
    };
    enum Mode
    {
        kModeFile = 0,
        kModeSpeaker = 1,
        kModeNoAudio = 2,
    };
    enum Format
    {
        kFormat16Bit = 0,
        kFormatFloat = 1,
    };

    // Over 10 s of stereo float at 48 kHz: a real-time take rides out a writer held up by the disk.
    static constexpr uint32_t kDefaultRingBytes = 1u << 22;
    static constexpr int32_t kMaxNameLength = RecorderFile::kMaxNameLength;

    static const LibraryModuleRecord kRegistration;

    ug_wave_out();
    // Stops the writer once it has written what the ring still holds, then completes the file.
    ~ug_wave_out() override;

    ug_base* CreateInstance() override { return new ug_wave_out; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    float GetPosition() override;
    void BeginFadeOut() override;

    // Waits (bounded) until the writer has written every frame the audio thread has put in the ring.
    bool WaitUntilWritten(int milliseconds = 60000);
    // Once the writer has stopped: the file of the take, empty when none was created.
    std::wstring TakePath() const { return takePath; }
    // Where a "File Name" goes (the recorders' file rules with "wav" as the kind, typed absolute paths
    // taken as they stand); empty when refused.
    static std::wstring ResolvePath(const std::wstring& name, const std::wstring& dataFolder,
                                    bool chosenInDialog);

    // Before the engine starts: the largest data chunk a take may write (a test stands in for 4 GB)
    // and the ring's size (a power of two).
    void SetLimits(uint64_t maxDataBytes, uint32_t ringBytes);
    // Tests: a held writer drains nothing (a disk that stalls).
    void HoldWriter(bool hold) { writerHeld.store(hold, std::memory_order_release); }

    // Process routines.
    template<bool Float, int Channels>
    void ProcessRecord(int32_t offset, int32_t count);
    void ProcessCount(int32_t offset, int32_t count);
    // Sets the take up from the pin values, then runs the routine it chose.
    void ProcessFirst(int32_t offset, int32_t count);

    float* left = nullptr;
    float* right = nullptr;
    std::wstring fileName;
    int16_t mode = kModeFile;
    double sampleTime = 4.0;
    bool playWavefile = false;
    bool reportStats = false;
    int16_t format = kFormat16Bit;

private:
    using NameSlot = RecorderFile::TakeName;

    enum class TakeState
    {
        kWaitingForName,
        kRecording,
        kRefused,
    };

    // The id text the module's reports start with.
    virtual const wchar_t* TypeId() const { return kRegistration.id; }
    // Makes the routine the process routine and runs it over the first block.
    void RunFirst(void (ug_wave_out::*routine)(int32_t, int32_t), int32_t offset, int32_t count);
    void PublishFileName();
    // The take's format, channels and rate, fixed once: at the engine's start or by the first block.
    void FixTakeFormat(int16_t formatValue);
    // The engine's start, before the writer exists: creates the file a constant "File Name" gives.
    void OpenTakeAtStart();
    // Offline, the first block: waits (bounded) until the writer has created the file or refused it.
    void WaitForTakeDecision();
    UPlug* PinBoundTo(const void* member) const;
    // Frames of this block that may still be recorded (time limit, size limit, ring room).
    int32_t FramesToRecord(int32_t count);
    void AskEngineToStop();
    void StartTake();
    // Creates the file the name gives; false (after reporting why) when it cannot be made.
    bool MakeTakeFile(const NameSlot& slot);
    bool CreateFile(const std::wstring& path);
    bool WriteHeader();
    // Audio thread: waits for the writer to free room for `frames` frames (offline renders only).
    bool WaitForRoom(uint64_t bytes);
    bool IsOfflineRender();
    void WakeWriter();
    void WriterLoop();
    void StopWriter();
    void ServiceTake();
    void Drain();
    void Report(const std::wstring& text);
    void FinishTake();

    // Fixed at open (audio thread), read by the GUI side once the name is published.
    int16_t channels = 1;
    uint32_t bytesPerFrame = 2;
    bool isFloat = false;
    uint32_t sampleRate = 44100;
    int64_t limitFrames = 0; // frames of the time limit
    uint64_t maxDataBytes = 0;
    uint32_t ringBytes = kDefaultRingBytes;

    // Audio thread.
    int64_t framesSeen = 0;
    uint64_t dataBytes = 0; // bytes put into the ring
    bool namePublished = false;
    bool openedAtStart = false; // the take was set up when the engine started
    bool stopAsked = false;
    bool sizeLimitReported = false;

    // Audio thread -> GUI thread.
    std::unique_ptr<uint8_t[]> ring;
    std::atomic<uint64_t> ringWrite{0};
    std::atomic<uint64_t> ringRead{0};
    std::atomic<uint64_t> droppedFrames{0};
    std::atomic<int64_t> framesRendered{0};
    TripleBuffer<NameSlot> name;
    // Writer -> audio thread: the take failed, stop the engine; the writer has made or refused the file.
    std::atomic<bool> stopWanted{false};
    std::atomic<bool> takeDecided{false};
    // Made at open: the audio thread only sends them.
    std::u16string restartReport;
    std::u16string sizeLimitReport;
    // Audio thread: the writer was last woken with this much in the ring.
    uint64_t usedAtWake = 0;

    // The writer thread and its signals: `wake` (data, or stop) and `room` (the ring was drained while
    // the audio thread waited for it).
    std::thread writer;
    sem_t wake;
    sem_t room;
    std::atomic<bool> writerStopping{false};
    std::atomic<bool> writerHeld{false};
    std::atomic<bool> waitingForRoom{false};
    std::atomic<uint64_t> bytesWritten{0}; // bytes taken from the ring

    // Fixed at open, then the writer's.
    std::wstring dataFolder;
    std::wstring typeName;
    TakeState state = TakeState::kWaitingForName;
    std::wstring takePath;
    CFile file;
    uint64_t fileDataBytes = 0;
    bool writeErrorReported = false;
    int64_t startCounter = 0;
};

// "Wave Recorder": "Audio Out" always in "File" mode, with "Time Limit" in place of "Sample Time".
class ug_wave_recorder : public ug_wave_out
{
public:
    enum RecorderPin
    {
        kRecLeft,
        kRecRight,
        kRecFileName,
        kRecFormat,
        kRecTimeLimit,
        kRecPlayWavefile,
        kRecReportStats,
        kRecPinCount,
    };

    static const LibraryModuleRecord kRegistration;

    ug_base* CreateInstance() override { return new ug_wave_recorder; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;

private:
    const wchar_t* TypeId() const override { return kRegistration.id; }
};
