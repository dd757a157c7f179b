#pragma once

#include "engine/ug_soundcard_base.h"
#include "modules/FileNameRule.h"
#include "modules/ModuleFrame.h"
#include "modules/samples_io/WaveFile.h"
#include "modules/samples_io/WaveFileLoader.h"
#include "modules/samples_io/WaveStream.h"

#include "core/SnapshotExchange.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore.h>
#include <string>
#include <vector>

class ULookup;

// "Audio In": plays a WAV file as a stereo signal. A rising gate starts the file from its beginning,
// "Pitch Shift" transposes it at 1 V per octave (5 V plays it at its own speed) and a loop stored in
// the file repeats while the gate stays high. The live-input mode ("Soundcard In") has no input here
// and outputs nothing.
//
// A file named by a constant of the project is checked, and the head of its data (and of its loop) read
// into memory, when the engine starts, on the thread that starts it: its first block plays the file's
// first frame in any host. A name that arrives while processing is read by the engine's loader thread
// (one for every player and voice of the engine). The loader then streams the rest through a bounded ring
// as the player goes: the audio thread never touches the disk and memory does not grow with the file.
// The module is silent until a later name's head is in (an offline render waits for it and for the
// stream, so the file plays from the sample it was asked for; in real time a stream that falls behind
// plays silence) and reports a file that cannot be loaded. Frames are converted into a
// 4096-float buffer whose first 8 frames repeat the end of the one before, so the 8-tap interpolation
// (frames n-3 ... n+4) always reads converted samples.
class ug_wave_in : public ug_soundcard_in_base, private WaveFileLoader::Client
{
public:
    enum Pin
    {
        kGate,
        kPitchShift,
        kLeftOut,
        kRightOut,
        kFileName,
        kMode,
        kPinCount,
    };
    enum Mode
    {
        kModeFile = 0,
        kModeSoundcard = 1,
    };

    static constexpr int32_t kBufferFloats = 4096;
    static constexpr int32_t kHistoryFrames = 8;
    // 2^24 is one file frame per output sample; the largest step moves 127 frames a sample.
    static constexpr int32_t kMaxStep = 0x7FFFFFFF;

    static const LibraryModuleRecord kRegistration;

    ug_wave_in();
    // Leaves the loader; frees the stream.
    ~ug_wave_in() override;

    ug_base* CreateInstance() override { return new ug_wave_in; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void GetPosition() override {}

    // The step for a pitch value (signal units, 0.5 = 5 V), clamped to 0 ... kMaxStep before it is
    // converted to an integer.
    static int32_t PitchStep(float pitch, double engineRate, double fileRate);

    // Process routines.
    // Reads "Mode" and the file named at start, then runs the routine chosen.
    void ProcessFirst(int32_t offset, int32_t count);
    void ProcessGated(int32_t offset, int32_t count);
    void ProcessSilence(int32_t offset, int32_t count);

    // Output routines (called by ProcessGated for each run of the gate).
    void OutputMono(int32_t offset, int32_t count);
    void OutputStereo(int32_t offset, int32_t count);
    void OutputSilence(int32_t offset, int32_t count);

    bool FileLoaded() const { return loaded; }
    // A file was asked for and its data is not ready yet.
    bool Loading() const { return loading; }
    const WaveFileInfo& FileInfo() const { return info; }
    // The stream being played, or null (tests).
    const WaveStream* Stream() const { return stream; }
    int32_t Step() const { return step; }

    std::wstring fileName;
    int16_t mode = kModeFile;
    float* gate = nullptr;
    float* pitch = nullptr;
    float* leftOut = nullptr;
    float* rightOut = nullptr;

protected:
    // Stops the loader thread serving this module; this destructor and every derived one call it first.
    void LeaveLoader();

private:
    using OutputRoutine = void (ug_wave_in::*)(int32_t, int32_t);
    static constexpr int32_t kMaxNameLength = FileNameRule::kMaxLength;
    struct LoadRequest
    {
        wchar_t name[kMaxNameLength]; // a name that did not fit: its head, for the report
        int32_t length;               // -1: the name did not fit
        uint32_t serial;
    };
    // What the loader made of a request; owned by the audio thread once taken, freed by the loader.
    struct LoadedWave
    {
        uint32_t serial = 0;
        std::unique_ptr<WaveStream> stream;
        WaveReadResult result = WaveReadResult::kNotRiff;
        FileNameRule::Refusal refusal = FileNameRule::Refusal::kNone; // a name that may not be opened
        std::wstring problem;
        // The report of a file that cannot be played, as the GUI side shows it: made here, off the audio
        // thread, which only sends it.
        std::u16string report;
    };

    // Audio thread (or the engine's start): asks the loader for the file `name`; the module is silent
    // meanwhile.
    void RequestLoad(const std::wstring& name);
    // The engine's start: loads the file a constant "File Name" gives, so it is ready for the first block.
    void LoadStartFile();
    // Audio thread: installs the loader's answer to the newest request; false while there is none.
    bool TakeLoaded();
    void ProcessLoading(int32_t offset, int32_t count);
    bool IsOfflineRender();
    // Loader thread.
    void ServeLoad() override;
    LoadedWave* Load(const LoadRequest& request);
    // The loaded file, or why there is none.
    LoadedWave* Answer(const LoadRequest& request);
    // The checked file the name opens, shared with the players that hold it; null (and why in the
    // answer) when there is none.
    std::shared_ptr<WaveFileData> OpenData(const std::wstring& name, FileNameRule::Refusal refusal,
                                           LoadedWave& answer);
    void Free(LoadedWave* answer);
    // What the user is told about an answer that cannot be played.
    static std::wstring ReportText(const std::wstring& name, const LoadedWave& answer);
    // The name asked for last, kept within its reserved room.
    void RememberName(const std::wstring& name);
    bool IsRememberedName() const;
    void ForgetFile();
    void StartPlaying(int64_t time);
    void StopPlaying(int64_t time);
    void UpdateStep(float pitchValue);
    // Moves the buffer on until the interpolation taps around readFrame lie inside it.
    void Refill();
    // Converts the next frames of the data (looping while the loop is active) into frames from `first`
    // to the buffer's end; zeros after the end of the data.
    void FillFrom(int32_t first);
    // The bytes at bytesRead from the stream; offline it waits for the loader, in real time a stream
    // that has not caught up gives 0 and the frames play as silence.
    size_t StreamBytes(const uint8_t*& bytes, bool& wake);
    template<int Channels>
    void Interpolate(int32_t offset, int32_t count);

    bool configured = false; // the first process call has read the start-up pin values
    bool fileMode = false;
    bool gateHigh = false;
    bool playing = false;
    int32_t gateState = 0;     // 0 static, 1 scan once, 2 streaming
    int32_t pitchState = 0;    // the "Pitch Shift" pin's streaming state
    float currentGate = 0.0f;  // the gate at the sample being played (loops repeat while it is high)
    int32_t processOffset = 0; // buffer offset of the clock in the current process call

    WaveFileInfo info;
    WaveStream* stream = nullptr; // of `current`
    bool loaded = false;
    bool loading = false;
    uint32_t requestSerial = 0;

    // Audio thread <-> loader: requests by name, answers and spent answers one pointer each.
    TripleBuffer<LoadRequest> requests{LoadRequest{{}, 0, 0}};
    std::atomic<LoadedWave*> ready{nullptr};
    std::atomic<LoadedWave*> retired{nullptr};
    LoadedWave* current = nullptr; // audio thread
    std::shared_ptr<WaveFileLoader> loader;
    uint32_t servedSerial = 0;     // loader thread
    LoadedWave* serving = nullptr; // loader thread: the newest answer, whose stream it fills
    sem_t loadDone;
    std::wstring loadedName; // at most kMaxNameLength units of it
    size_t loadedNameLength = 0;
    bool reported = false;
    std::u16string restartReport; // made at open: the audio thread only sends it

    uint64_t bytesRead = 0; // of the data chunk
    int32_t step = 1 << 24;
    uint32_t fraction = 0;    // 0 ... 2^24 - 1
    int64_t readFrame = 0;    // frame of the buffer at the read position
    int64_t dataEndFrame = 0; // first frame of the buffer after the data, or kNoEnd
    std::vector<float> buffer;
    int32_t bufferFrames = 0;
    const float* table = nullptr; // 33 rows of 8 taps
    OutputRoutine output = &ug_wave_in::OutputSilence;
};

// "Wave Player": "Audio In" without the mode pin, always playing files.
class ug_wave_player : public ug_wave_in
{
public:
    static const LibraryModuleRecord kRegistration;

    // The engine's loader thread may be serving other modules: leave it before this object's type unwinds.
    ~ug_wave_player() override { LeaveLoader(); }

    ug_base* CreateInstance() override { return new ug_wave_player; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
};
