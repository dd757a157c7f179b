/*
 * Plays a WAV file through a gate-triggered, pitch-shifted reader, with the disk work kept apart
 * from the audio work. The audio thread publishes a numbered request by name; the loader's
 * ServeLoad answers through `ready`, TakeLoaded installs the answer, and spent answers go back
 * through `retired` to be freed on the loader's side. Process routines form a small state machine:
 * ProcessFirst, then loading, silence or ProcessGated, which cuts a block at gate edges and hands
 * the runs to the current output routine. While a file plays, Interpolate walks a float buffer
 * that Refill and FillFrom keep topped up from the stream. The pointers `stream` and `info` belong
 * to `current`, so they must be dropped before that answer is retired.
 */
#include "modules/samples_io/ug_wave_in.h"

#include "modules/samples_io/StartValue.h"

#include "core/Datatype.h"
#include "core/LookupTable.h"
#include "core/RiffChunkReader.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace
{
const wchar_t kFileNameHelp[] =
    L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";

const LibraryPin kPins[] = {
    {L"Gate", kPinInput, DT_AUDIO, L"1", L"", kPinFlagNonLinear, L"Triggers wave file playback"},
    {L"Pitch Shift", kPinInput, DT_AUDIO, L"5", L"100, 0, 10, 0", kPinFlagNonLinear,
     L"1 Volt per Octave, 5V = Original Pitch"},
    {L"Left Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"Right Out", kPinOutput, DT_AUDIO, L"", L"", 0, L""},
    {L"File Name", kPinInput, DT_TEXT, L"Wavefile", L"wav", kPinFlagIsFilename, kFileNameHelp},
    {L"Mode", kPinInput, DT_ENUM, L"1", L"File,Soundcard In", 0,
     L"Selects either live audio or Wave file playback"},
};
static_assert(std::size(kPins) == ug_wave_in::kPinCount);

const LibraryPin kPlayerPins[] = {
    {L"Gate", kPinInput, DT_AUDIO, L"10", L"", kPinFlagNonLinear, L"Triggers wave file playback"},
    kPins[ug_wave_in::kPitchShift],
    kPins[ug_wave_in::kLeftOut],
    kPins[ug_wave_in::kRightOut],
    kPins[ug_wave_in::kFileName],
};
// The player's list stops just before "Mode", so this holds only while kMode is the last pin and
// the shared pins keep their indices.
static_assert(std::size(kPlayerPins) == ug_wave_in::kMode);

constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();
constexpr int32_t kTaps = 8;
// Taps reach 3 frames back and 4 ahead of the read position.
constexpr int32_t kTapsBack = 3;
constexpr int32_t kTapsAhead = 4;

// The host's answer to audioMasterGetCurrentProcessLevel while it renders offline.
constexpr int32_t kGetCurrentProcessLevel = 23;
constexpr intptr_t kProcessLevelOffline = 4;

// How long an offline render waits for the stream before it plays the missing frames as silence
// (a file that hangs must not hang the host).
constexpr int32_t kStreamWaitMilliseconds = 10000;
constexpr int32_t kStreamWaitStep = 5;
} // namespace

const LibraryModuleRecord ug_wave_in::kRegistration = {
    L"Audio In", 429, StringId::kGroupAudioInputOutput, &ModuleFrame::Factory<ug_wave_in>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagSystem};

const LibraryModuleRecord ug_wave_player::kRegistration = {
    L"Wave Player", 522, StringId::kGroupAudioInputOutput, &ModuleFrame::Factory<ug_wave_player>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_wave_in::ug_wave_in()
{
    // Starts at zero and is posted by ServeLoad after an answer or a successful Fill. Waiters must
    // recheck their condition, since old posts may still be counted.
    sem_init(&loadDone, 0, 0);
    // A request copies the name on the audio thread, and a new name arrives in the pin's text there.
    loadedName.reserve(kMaxNameLength);
    fileName.reserve(kMaxNameLength);
}

ug_wave_in::~ug_wave_in()
{
    // Must come first: ServeLoad uses `ready`, `retired`, `serving` and the semaphore, all of
    // which are torn down below.
    LeaveLoader();
    delete current;
    delete ready.exchange(nullptr);
    delete retired.exchange(nullptr);
    sem_destroy(&loadDone);
}

void ug_wave_in::LeaveLoader()
{
    // May run twice: the destructor of ug_wave_player calls it, then the base destructor does. The
    // second call finds no loader and does nothing.
    if (loader)
    {
        loader->Remove(this);
        loader.reset();
    }
}

void ug_wave_in::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kGate, &gate), BufferMember(kPitchShift, &pitch), BufferMember(kLeftOut, &leftOut),
              BufferMember(kRightOut, &rightOut), ValueMember(kFileName, &fileName),
              ValueMember(kMode, &mode)});
}

void ug_wave_player::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPlayerPins,
             {BufferMember(kGate, &gate), BufferMember(kPitchShift, &pitch), BufferMember(kLeftOut, &leftOut),
              BufferMember(kRightOut, &rightOut), ValueMember(kFileName, &fileName)});
}

void ug_wave_in::OpenModule()
{
    ug_base::OpenModule();
    ULookup* interpolation = GetSincInterpolationTable();
    table = interpolation != nullptr ? interpolation->GetValues() : nullptr;
    buffer.assign(kBufferFloats, 0.0f);
    restartReport = MessageText(L"For change to take effect, Restart sound");
    // "Mode" and "File Name" arrive as pin values at time 0: the first process call acts on them.
    configured = false;
    // Opening again keeps the registration already made, so the module is added to the loader
    // once.
    if (!loader)
    {
        loader = WaveFileLoader::ForEngine(master);
        loader->Add(this);
    }
    LoadStartFile();
    // Set after LoadStartFile, because RequestLoad selects ProcessLoading and the start-up pin
    // values must be read first.
    SetProcess(&ug_wave_in::ProcessFirst);
}

void ug_wave_in::LoadStartFile()
{
    const std::wstring* name = StartValue<std::wstring>(pins[kFileName]);
    // The player has 5 pins and kMode is 5, so the test fails there and the member `mode`, by
    // default kModeFile, is used instead.
    const int16_t* startMode = pins.size() > kMode ? StartValue<int16_t>(pins[kMode]) : &mode;
    if (name == nullptr || name->empty() || (startMode != nullptr && *startMode != kModeFile))
    {
        return;
    }
    // The answer waits for the first process call, which takes it when "File Name" brings this name;
    // a report of a file that cannot be played is sent only then.
    RequestLoad(*name);
    loader->ServeNow(this);
}

void ug_wave_in::ProcessFirst(int32_t offset, int32_t count)
{
    configured = true;
    fileMode = mode == kModeFile;
    // In file mode the outputs begin as one-shot because they are silent until StartPlaying
    // announces streaming.
    pins[kLeftOut]->TransmitStreamingState(clock, fileMode ? UPlug::kOneShot : UPlug::kStreaming);
    pins[kRightOut]->TransmitStreamingState(clock, fileMode ? UPlug::kOneShot : UPlug::kStreaming);
    if (fileMode && !fileName.empty())
    {
        // The file loaded at the start, unless the name that came is another.
        if (loading && IsRememberedName())
        {
            SetProcess(&ug_wave_in::ProcessLoading);
        }
        else
        {
            RequestLoad(fileName);
        }
        // Run in the same block: if the answer is there, TakeLoaded installs it and this block
        // already plays from its first sample.
        ProcessLoading(offset, count);
        return;
    }
    ForgetFile(); // a file loaded at the start is not wanted
    if (!fileMode)
    {
        SetProcess(&ug_base::ProcessNothing); // live input: nothing to play here
        return;
    }
    SetProcess(&ug_wave_in::ProcessSilence);
    ProcessSilence(offset, count);
}

bool ug_wave_in::IsOfflineRender()
{
    // Asked afresh at each call, so a change of the host's process level takes effect at once.
    // Without a master the module behaves as in real time.
    return master != nullptr &&
           master->CallHost(kGetCurrentProcessLevel, 0, 0, nullptr, 0.0f) == kProcessLevelOffline;
}

// Replaces whatever was loaded or being loaded. The new serial makes answers to earlier requests
// recognisable as stale, so a request in progress need not be cancelled.
void ug_wave_in::RequestLoad(const std::wstring& name)
{
    ForgetFile();
    loading = true;
    RememberName(name);
    LoadRequest& request = requests.WriteBuffer();
    const auto length = static_cast<int32_t>(name.size());
    // A name of exactly kMaxNameLength units already counts as too long, so -1 marks it although
    // all of it is copied. The copy is bounded either way and has no terminator; readers must use
    // the length.
    request.length = length < kMaxNameLength ? length : -1;
    std::copy_n(name.begin(), std::min(length, kMaxNameLength), request.name);
    // The first request gets 1. Serial 0 belongs to the empty initial request, which ServeLoad
    // skips because servedSerial also starts at 0.
    request.serial = ++requestSerial;
    requests.Publish();
    if (loader)
    {
        loader->Wake(); // never blocks
    }
    SetProcess(&ug_wave_in::ProcessLoading);
}

bool ug_wave_in::TakeLoaded()
{
    // `retired` has room for one pointer and taking an answer may need to fill it, with either the
    // stale answer or the previous `current`. So nothing is taken until the slot is empty;
    // overwriting it would leak an answer.
    if (ready.load(std::memory_order_acquire) == nullptr ||
        retired.load(std::memory_order_acquire) != nullptr)
    {
        return false; // nothing new, or the loader has not yet freed the last spent answer
    }
    LoadedWave* answer = ready.exchange(nullptr, std::memory_order_acq_rel);
    if (answer == nullptr)
    {
        return false;
    }
    if (answer->serial != requestSerial)
    {
        retired.store(answer, std::memory_order_release); // an answer to an older name
        loader->Wake();                                   // an answer came, so there is a loader
        return false;
    }
    if (current != nullptr)
    {
        // Nothing on this thread still reads the old answer: the RequestLoad that led here cleared
        // `stream` and `info` through ForgetFile. The loader may still be filling it, which is why
        // the loader's side deletes it.
        retired.store(current, std::memory_order_release);
        loader->Wake();
    }
    current = answer;
    loading = false;
    if (answer->result == WaveReadResult::kOk)
    {
        stream = answer->stream.get();
        info = stream->Data().Info();
        // The buffer has a fixed number of floats, so its length in frames depends on the
        // channels: 4096 for mono, 2048 for stereo.
        bufferFrames = kBufferFloats / info.format.channels;
        loaded = true;
        output = &ug_wave_in::OutputSilence;
        // The step depends on the file's sample rate, so it can be worked out only after `info`
        // and `loaded` are set.
        UpdateStep(pins[kPitchShift]->GetValue());
        SetProcess(&ug_wave_in::ProcessGated);
        return true;
    }
    // Voices above 1 stay quiet so that a polyphonic patch reports a bad file once.
    // OnPlugStateChange clears `reported` when it acts on a new name.
    if (!reported && voiceId <= 1)
    {
        reported = true;
        SendMessageText(answer->report);
    }
    loadedName.clear();
    loadedNameLength = 0;
    SetProcess(&ug_wave_in::ProcessSilence);
    return true;
}

void ug_wave_in::ProcessLoading(int32_t offset, int32_t count)
{
    bool taken = TakeLoaded();
    // Offline the render may wait for the disk, so the file plays from the sample it was asked for; in
    // real time the module stays silent until the data is ready.
    if (!taken && loader && IsOfflineRender())
    {
        // The timeout bounds a single wait, not the loop, which ends when the answer to the newest
        // request is installed. Leftover posts merely cause an extra check.
        while (!(taken = TakeLoaded()))
        {
            WaitSemaphoreFor(loadDone, 5);
        }
    }
    // TakeLoaded has just chosen the next process routine. Calling it for this same range keeps
    // the block from being lost to silence.
    if (taken)
    {
        (this->*GetProcess())(offset, count);
        return;
    }
    std::fill(leftOut + offset, leftOut + offset + count, 0.0f);
    std::fill(rightOut + offset, rightOut + offset + count, 0.0f);
}

void ug_wave_in::ServeLoad()
{
    // Emptied before anything else, because TakeLoaded refuses a new answer while this slot is
    // full.
    Free(retired.exchange(nullptr, std::memory_order_acq_rel));
    const LoadRequest* request = nullptr;
    requests.ReadLatest(request);
    // A wake-up may be about the stream alone. Comparing serials keeps the same request from being
    // loaded again, and requests overtaken by a newer one are skipped.
    if (request->serial != servedSerial)
    {
        servedSerial = request->serial;
        LoadedWave* answer = Load(*request);
        Free(ready.exchange(answer, std::memory_order_acq_rel)); // an answer never taken is stale
        serving = answer;
        sem_post(&loadDone);
    }
    // A failed answer has no stream. After a successful Fill the post ends the wait of an offline
    // render in StreamBytes early.
    if (serving != nullptr && serving->stream && serving->stream->Fill())
    {
        sem_post(&loadDone);
    }
}

void ug_wave_in::Free(LoadedWave* answer)
{
    // The stream being filled may belong to the answer being deleted, so the pointer is cleared
    // before ServeLoad can use it again.
    if (answer == serving)
    {
        serving = nullptr;
    }
    delete answer;
}

// One volt is 0.1 in signal units, so the distance from 0.5 times ten is the shift in octaves. The
// result is file frames per output sample in 24-bit fixed point: pitch 0.5 with a 44100 Hz file in
// a 48000 Hz engine gives 16777216 * 0.91875, cut to 15414067. One volt more doubles it.
int32_t ug_wave_in::PitchStep(float pitchValue, double engineRate, double fileRate)
{
    const double s =
        std::exp2((static_cast<double>(pitchValue) - 0.5) * 10.0) / engineRate * 16777216.0 * fileRate;
    if (!(s > 0.0)) // negative, zero or NaN
    {
        return 0;
    }
    // Compared as doubles first, since casting a value outside the int32_t range is undefined.
    // Infinity ends up at kMaxStep too.
    return s >= static_cast<double>(kMaxStep) ? kMaxStep : static_cast<int32_t>(s);
}

void ug_wave_in::UpdateStep(float pitchValue)
{
    if (loaded)
    {
        step = PitchStep(pitchValue, SampleRate(), info.format.sampleRate);
    }
}

void ug_wave_in::OnPlugStateChange(int64_t time, UPlug* pin, int32_t state)
{
    if (pins.size() > kMode && pin == pins[kMode])
    {
        // The pin's first value arrives at time 0 and must not bring up the restart message.
        if (clock > 5 && voiceId <= 1)
        {
            SendMessageText(restartReport);
        }
        return;
    }
    if (pin == pins[kFileName])
    {
        // Before the first process call ProcessFirst handles the name. The same name sent again
        // leaves a loaded or loading file alone, but one that failed to load is asked for again.
        if (!configured || !fileMode || ((loaded || loading) && IsRememberedName()))
        {
            return;
        }
        reported = false;
        ResetSleepCountdown();
        // Stopped before the request, so the outputs are declared one-shot at the time of the
        // change and `output` no longer points at a routine that reads the stream.
        if (playing)
        {
            StopPlaying(time);
        }
        if (fileName.empty())
        {
            ForgetFile();
            SetProcess(&ug_wave_in::ProcessSilence);
        }
        else
        {
            RequestLoad(fileName);
        }
        return;
    }
    if (pin == pins[kPitchShift])
    {
        // While the pin streams, Interpolate recomputes the step for each sample. Otherwise the
        // step changes only through UpdateStep.
        pitchState = state;
        UpdateStep(pin->GetValue());
        return;
    }
    if (pin == pins[kGate])
    {
        // A static change still counts as 1, so ProcessGated scans one block for the edge. It is
        // recorded before the early return so that a gate that moved during loading is scanned
        // once the file is in.
        gateState = std::max(state, 1);
        if (!configured || !fileMode || loading)
        {
            return;
        }
        if (loaded)
        {
            // Also brings the module back after OutputSilence has put it to sleep.
            SetProcess(&ug_wave_in::ProcessGated);
        }
        else
        {
            SetProcess(&ug_wave_in::ProcessSilence);
            pins[kLeftOut]->TransmitStreamingState(time, UPlug::kOneShot);
            pins[kRightOut]->TransmitStreamingState(time, UPlug::kOneShot);
        }
    }
}

void ug_wave_in::ForgetFile()
{
    // The data itself stays with `current` until the next answer retires it: nothing is freed here.
    loaded = false;
    loading = false;
    loadedName.clear();
    loadedNameLength = 0;
    info = WaveFileInfo{};
    stream = nullptr;
}

void ug_wave_in::RememberName(const std::wstring& name)
{
    // The copy is cut to the reserved room so that the audio thread does not allocate. The full
    // length is kept beside it.
    loadedName.assign(name, 0, std::min<size_t>(name.size(), kMaxNameLength));
    loadedNameLength = name.size();
}

bool ug_wave_in::IsRememberedName() const
{
    // Comparing the full length tells a long name from its own stored head. Two overlong names
    // with equal length and equal head count as the same, and both would be refused as too long.
    return fileName.size() == loadedNameLength && fileName.compare(0, loadedName.size(), loadedName) == 0;
}

std::wstring ug_wave_in::ReportText(const std::wstring& name, const LoadedWave& answer)
{
    // The order matters: a refused name leaves `result` at its default, kNotRiff, so testing the
    // result first would hide the real reason.
    if (answer.refusal != FileNameRule::Refusal::kNone)
    {
        return FileNameRule::CannotOpenText(name, answer.refusal);
    }
    if (answer.result == WaveReadResult::kNotRiff)
    {
        return L"Can't open: " + FileNameRule::Quoted(name) +
               L". Check: filename is correct, check it's a WAVE file";
    }
    return answer.problem;
}

ug_wave_in::LoadedWave* ug_wave_in::Load(const LoadRequest& request)
{
    auto answer = std::unique_ptr<LoadedWave>(Answer(request));
    if (answer->result != WaveReadResult::kOk)
    {
        // A name too long to pass whole is quoted by its head, which is all a report shows of it.
        const std::wstring name(request.name,
                                request.name + (request.length < 0 ? kMaxNameLength : request.length));
        answer->report = MessageText(ReportText(name, *answer));
    }
    return answer.release();
}

// Checks run from cheap to costly: the length, the name rule, data the loader already shares, then
// opening the file. A refusal that may still name an embedded file passes on to OpenData instead
// of ending here.
ug_wave_in::LoadedWave* ug_wave_in::Answer(const LoadRequest& request)
{
    auto answer = std::make_unique<LoadedWave>();
    answer->serial = request.serial;
    if (request.length < 0)
    {
        answer->refusal = FileNameRule::Refusal::kTooLong;
        return answer.release();
    }
    const std::wstring name(request.name, request.name + request.length);
    const FileNameRule::Refusal refusal = FileNameRule::CheckForReading(name);
    if (refusal != FileNameRule::Refusal::kNone && !FileNameRule::MayNameEmbeddedFile(refusal))
    {
        answer->refusal = refusal;
        return answer.release();
    }
    try
    {
        std::shared_ptr<WaveFileData> data = loader->SharedCarried(name);
        if (!data)
        {
            data = OpenData(name, refusal, *answer);
        }
        if (data)
        {
            // Set before the stream is allocated. If that throws, the handler below turns the
            // result back into kInvalid, so kOk is not reported without a stream.
            answer->result = WaveReadResult::kOk;
            answer->stream = std::make_unique<WaveStream>(std::move(data));
        }
    }
    catch (const CException&)
    {
        answer->result = WaveReadResult::kInvalid;
        answer->problem = L"This is not a valid WAVE file format (the file could not be read)";
    }
    catch (const std::bad_alloc&)
    {
        answer->result = WaveReadResult::kInvalid;
        answer->problem = L"The WAVE file is too large to load";
    }
    if (answer->result != WaveReadResult::kOk)
    {
        answer->stream.reset();
    }
    return answer.release();
}

std::shared_ptr<WaveFileData> ug_wave_in::OpenData(const std::wstring& name, FileNameRule::Refusal refusal,
                                                   LoadedWave& answer)
{
    auto file = std::make_unique<CFile>();
    IKvShellDsp* shell = master != nullptr ? master->Shell() : nullptr;
    // A name the rule refuses for the disk may still name a file the project carries.
    const bool opened =
        refusal == FileNameRule::Refusal::kNone
            ? master != nullptr &&
                  master->OpenProtectedFile(*file, name, L"wav", CFile::typeBinary | CFile::shareDenyNone)
            : shell != nullptr && shell->OpenEmbeddedFile(*file, name);
    if (!opened)
    {
        // With refusal kNone the result stays kNotRiff, and ReportText then gives the general
        // "Can't open" message.
        answer.refusal = refusal;
        return nullptr;
    }
    // Looked up with the file already open. On a hit the file just opened is closed on return and
    // the shared data is used without parsing it again.
    if (std::shared_ptr<WaveFileData> data = loader->Shared(name, *file))
    {
        return data;
    }
    WaveFileInfo checked;
    FileByteSource source(*file);
    answer.result = ReadWaveFile(source, checked, answer.problem);
    if (answer.result != WaveReadResult::kOk)
    {
        return nullptr;
    }
    // Ownership of the open file passes to the shared data, which the stream reads from later.
    // Sharing comes after the checks, so other players do not receive a rejected file.
    auto data = std::make_shared<WaveFileData>(std::move(file), checked);
    loader->Share(name, data);
    return data;
}

// Also restarts a file that is already playing. The caller must set currentGate first, because
// FillFrom uses it to decide whether the loop is active.
void ug_wave_in::StartPlaying(int64_t time)
{
    playing = true;
    output = info.format.channels == 2 ? &ug_wave_in::OutputStereo : &ug_wave_in::OutputMono;
    fraction = 0;
    bytesRead = 0;
    stream->JumpTo(0);
    // Must be reset before FillFrom, which records an end only while this is kNoEnd; the end of an
    // earlier pass would otherwise stop the new one.
    dataEndFrame = kNoEnd;
    // Silence before the first frame, for the taps that reach back.
    std::fill(buffer.begin(), buffer.begin() + kHistoryFrames * info.format.channels, 0.0f);
    FillFrom(kHistoryFrames);
    // The first file frame sits at index 8, so the three taps behind it read the zeros at 5 to 7.
    readFrame = kHistoryFrames;
    pins[kLeftOut]->TransmitStreamingState(time, UPlug::kStreaming);
    pins[kRightOut]->TransmitStreamingState(time, UPlug::kStreaming);
    UpdateStep(pins[kPitchShift]->GetValue());
}

void ug_wave_in::StopPlaying(int64_t time)
{
    playing = false;
    output = &ug_wave_in::OutputSilence;
    ResetSleepCountdown();
    pins[kLeftOut]->TransmitStreamingState(time, UPlug::kOneShot);
    pins[kRightOut]->TransmitStreamingState(time, UPlug::kOneShot);
}

// Works ahead of the playback: the loop decision uses the gate at the sample that caused the
// refill, and applies to all frames converted here.
void ug_wave_in::FillFrom(int32_t first)
{
    const int32_t channels = info.format.channels;
    const uint64_t frameBytes = info.BytesPerFrame();
    bool wake = false;
    int32_t frame = first;
    while (frame < bufferFrames)
    {
        // A loop repeats while the gate is high and the read has not passed its end.
        const bool looping = info.hasLoop && currentGate > 0.0f && bytesRead <= info.loopEnd;
        // Say the loop runs from byte 4000 to 12000 and bytesRead is 12000. With the gate high the
        // limit is 12000 and reading returns to 4000; with the gate low the limit is the data size
        // and the frames after the loop play.
        const uint64_t limit = looping ? info.loopEnd : info.dataSize;
        if (bytesRead >= limit)
        {
            if (looping)
            {
                bytesRead = info.loopStart; // start < end, so the next pass copies at least a frame
                stream->JumpTo(bytesRead);
                continue;
            }
            // Kept from the first fill that reaches the end. Later fills add more zeros, while
            // Refill shifts the recorded frame.
            if (dataEndFrame == kNoEnd)
            {
                dataEndFrame = frame;
            }
            std::fill(buffer.begin() + frame * channels, buffer.begin() + bufferFrames * channels, 0.0f);
            break;
        }
        // The division rounds down, so the loop moves on only if whole frames remain before the
        // limit. Data size and loop bounds must therefore be multiples of the frame size.
        auto frames =
            static_cast<int32_t>(std::min<uint64_t>(bufferFrames - frame, (limit - bytesRead) / frameBytes));
        const uint8_t* bytes = nullptr;
        const uint64_t ready = StreamBytes(bytes, wake) / frameBytes;
        float* out = buffer.data() + static_cast<size_t>(frame) * channels;
        if (ready == 0)
        {
            std::fill(out, out + static_cast<size_t>(frames) * channels, 0.0f); // the stream fell behind
        }
        else
        {
            // The stream may hold fewer bytes in one piece than asked for; the rest is fetched in
            // the next pass.
            frames = static_cast<int32_t>(std::min<uint64_t>(frames, ready));
            ConvertWaveSamples(info.sampleType, bytes, static_cast<size_t>(frames) * channels, out);
        }
        // Advances over missing frames as well, so a late stream costs silence but does not shift
        // the rest of the file in time.
        bytesRead += frames * frameBytes;
        frame += frames;
    }
    if (wake && loader)
    {
        loader->Wake(); // room in the ring or a new place to read
    }
}

size_t ug_wave_in::StreamBytes(const uint8_t*& bytes, bool& wake)
{
    size_t ready = stream->BytesAt(bytesRead, bytes, wake);
    // In real time the answer is returned at once, even when it is 0, because the audio thread
    // must not wait.
    if (ready != 0 || !loader || !IsOfflineRender())
    {
        return ready;
    }
    // Counts nominal waits, at most 2000 of 5 ms. A post can end a wait early, so the real time
    // may be shorter than the limit.
    for (int32_t waited = 0; ready == 0 && waited < kStreamWaitMilliseconds; waited += kStreamWaitStep)
    {
        loader->Wake();
        WaitSemaphoreFor(loadDone, kStreamWaitStep);
        ready = stream->BytesAt(bytesRead, bytes, wake);
    }
    return ready;
}

void ug_wave_in::Refill()
{
    const int32_t channels = info.format.channels;
    const int32_t shift = bufferFrames - kHistoryFrames;
    // A step of up to 127 frames a sample may pass the end by more than one buffer's worth of frames:
    // keep moving on until the taps are inside.
    while (readFrame + kTapsAhead >= bufferFrames)
    {
        // The last 8 frames move to the front. At the earliest refill readFrame is bufferFrames -
        // 4, which becomes 4, so the taps cover frames 1 to 8: history up to 7 and the first new
        // frame. A smaller history could put the rear taps outside the buffer.
        std::memmove(buffer.data(), buffer.data() + static_cast<size_t>(shift) * channels,
                     sizeof(float) * kHistoryFrames * channels);
        readFrame -= shift;
        if (dataEndFrame != kNoEnd)
        {
            // Moves with readFrame so that the two stay comparable. It may turn negative, which
            // still reads as past the end.
            dataEndFrame -= shift;
        }
        FillFrom(kHistoryFrames);
    }
}

template<int Channels>
void ug_wave_in::Interpolate(int32_t offset, int32_t count)
{
    float* left = leftOut + offset;
    float* right = rightOut + offset;
    const float* gateIn = gate + offset;
    const float* pitchIn = pitch + offset;
    const bool pitchStreams = pitchState == UPlug::kStreaming;
    for (int32_t i = 0; i < count; ++i)
    {
        // Stored before Refill can run, since FillFrom takes the loop decision from it.
        currentGate = gateIn[i];
        if (pitchStreams)
        {
            step = PitchStep(pitchIn[i], SampleRate(), info.format.sampleRate);
        }
        // Comes before the end test because the refill may be what discovers the end of the data.
        if (readFrame + kTapsAhead >= bufferFrames)
        {
            Refill();
        }
        if (readFrame >= dataEndFrame)
        {
            // `offset` is the start of a gate run, while the clock belongs to the start of the
            // process call. With processOffset 32, offset 40 and i = 5 the stop is at clock + 13.
            StopPlaying(clock + (offset + i - processOffset));
            std::fill(left + i, left + count, 0.0f);
            std::fill(right + i, right + count, 0.0f);
            sleepCountdown -= count - i;
            return;
        }
        // The top 5 of the 24 fraction bits choose a phase from 0 to 31 and the low 19 blend it
        // with the next row, which is why the table needs a 33rd. Fraction 0x4C0000 gives k = 9
        // and w = 262144, an equal mix of rows 9 and 10.
        const uint32_t k = fraction >> 19;
        const float w = static_cast<float>(fraction & 0x7FFFF);
        const float* row = table + k * kTaps;
        const float* x = buffer.data() + (readFrame - kTapsBack) * Channels;
        float a0 = 0.0f;
        float b0 = 0.0f;
        float a1 = 0.0f;
        float b1 = 0.0f;
        for (int32_t j = 0; j < kTaps; ++j)
        {
            a0 += row[j] * x[j * Channels];
            b0 += row[kTaps + j] * x[j * Channels];
            if constexpr (Channels == 2)
            {
                a1 += row[j] * x[j * 2 + 1];
                b1 += row[kTaps + j] * x[j * 2 + 1];
            }
        }
        // Two neighbouring phases blended by the 19 low bits; the 2^-20 also halves the level, so a
        // full-scale file plays at +-5 V.
        const float v0 = ((524288.0f - w) * a0 + w * b0) * 9.5367431640625e-07f;
        left[i] = v0;
        right[i] = Channels == 2 ? ((524288.0f - w) * a1 + w * b1) * 9.5367431640625e-07f : v0;

        // The sum stays below 2^32 because the fraction is under 2^24 and the step under 2^31.
        // From 0x800000 (half a frame) a step of 0x1800000 (1.5 frames) gives 0x2000000: two
        // frames on, fraction 0.
        fraction += static_cast<uint32_t>(step);
        readFrame += fraction >> 24;
        fraction &= 0xFFFFFF;
    }
}

void ug_wave_in::OutputMono(int32_t offset, int32_t count)
{
    Interpolate<1>(offset, count);
}

void ug_wave_in::OutputStereo(int32_t offset, int32_t count)
{
    Interpolate<2>(offset, count);
}

void ug_wave_in::OutputSilence(int32_t offset, int32_t count)
{
    std::fill(leftOut + offset, leftOut + offset + count, 0.0f);
    std::fill(rightOut + offset, rightOut + offset + count, 0.0f);
    if (sleepCountdown >= 0)
    {
        sleepCountdown -= count;
    }
    // Sleeps only with a static gate, since a gate still to be scanned or streaming may hold the
    // next rise.
    if (sleepCountdown <= 0 && gateState == 0)
    {
        SetProcess(&ug_base::SleepProcess);
    }
}

void ug_wave_in::ProcessSilence(int32_t offset, int32_t count)
{
    OutputSilence(offset, count);
}

void ug_wave_in::ProcessGated(int32_t offset, int32_t count)
{
    processOffset = offset;
    // A static gate has no edges, so the whole range goes to the output routine in one call.
    if (gateState == 0)
    {
        (this->*output)(offset, count);
        return;
    }
    const float* g = gate + offset;
    int32_t i = 0;
    while (i < count)
    {
        int32_t run = i;
        if (gateHigh)
        {
            while (run < count && g[run] > 0.0f)
            {
                ++run;
            }
        }
        else
        {
            // Negated rather than written as <= 0, so that a NaN counts as low and both scans
            // agree on what an edge is.
            while (run < count && !(g[run] > 0.0f))
            {
                ++run;
            }
        }
        // An edge on the first sample gives an empty run. `output` is looked up again for each run
        // because StartPlaying and StopPlaying change it within the block.
        if (run > i)
        {
            (this->*output)(offset + i, run - i);
        }
        if (run < count)
        {
            // A rise restarts the file; a fall lets it play on.
            gateHigh = !gateHigh;
            if (gateHigh)
            {
                currentGate = g[run];
                // Timed at the edge itself. For gate values 0, 0, 1, 1 two samples of silence are
                // written, the file starts at clock + 2 and its first frame lands on the third
                // sample.
                StartPlaying(clock + run);
            }
        }
        i = run;
    }
    // The one scan asked for by a static change is done. From the next block on the gate is taken
    // as constant, and OutputSilence may let the module sleep.
    if (gateState == 1)
    {
        gateState = 0;
    }
}
