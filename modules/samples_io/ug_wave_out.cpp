/*
 * Records the module's audio inputs to a WAV file without letting the audio thread touch the disk.
 * ProcessFirst fixes the take and picks the routine for later blocks; ProcessRecord then encodes
 * samples into a ring that the writer thread empties into the file through ServiceTake and Drain.
 * ringWrite and ringRead are running byte counts that are never wrapped: their difference is the
 * fill level, and masking gives the position. Problems travel back through stopWanted, which
 * FramesToRecord turns into a stop request to the engine. OpenModule must build the ring before
 * the writer starts, and the destructor joins the writer before it completes the file.
 */
#include "modules/samples_io/ug_wave_out.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/PathHelpers.h"
#include "core/StringIds.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "modules/RecorderFile.h"
#include "modules/samples_io/CommandLauncher.h"
#include "modules/samples_io/StartValue.h"
#include "modules/samples_io/WaveFile.h"
#include "platform/mfc/CException.h"
#include "platform/vst/VstAbi.h"
#include "platform/win32/Clocks.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Threads.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <locale>
#include <mutex>
#include <set>
#include <sstream>

namespace
{
// The host's answer to audioMasterGetCurrentProcessLevel while it renders offline.
constexpr intptr_t kProcessLevelOffline = 4;

const wchar_t kFileNameHelp[] =
    L"Enter the .WAV filename.  Check the menu 'Audio - Preferences' for the default directory.";
const wchar_t kLengthHelp[] = L"Sets length of WAV file, in seconds";
const wchar_t kFormatList[] = L"16 bit, 32 bit float";

// ListInterface binds members to these entries by the Pin enum, so the rows must stand in enum
// order. The assertion below catches a wrong count but not two swapped rows.
const LibraryPin kPins[] = {
    {L"Left (Mono)", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"Right", kPinInput, DT_AUDIO, L"", L"", kPinFlagLinearInput, L""},
    {L"File Name", kPinInput, DT_TEXT, L"Wavefile", L"wav", kPinFlagIsFilename, kFileNameHelp},
    {L"Mode", kPinInput, DT_ENUM, L"1", L"File,Speaker,No Audio", 0,
     L"'File' mode directs output to a WAV file, L'Speaker' to the default DirectSound device"},
    {L"Sample Time", kPinInput, DT_DOUBLE, L"4", L"", kPinFlagIsMinimised, kLengthHelp},
    {L"Play Wavefile", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Plays sound once it is written to file"},
    {L"Report Stats", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"After writing to File, shows efficiency statistics"},
    {L"Format", kPinInput, DT_ENUM, L"0", kFormatList, kPinFlagIsMinimised, L"Sets the file format"},
};
static_assert(std::size(kPins) == ug_wave_out::kPinCount);

// Rows follow the RecorderPin enum. There is no Mode row, so the recorder's mode member keeps its
// initial kModeFile.
const LibraryPin kRecorderPins[] = {
    kPins[ug_wave_out::kLeft],
    kPins[ug_wave_out::kRight],
    kPins[ug_wave_out::kFileName],
    kPins[ug_wave_out::kFormat],
    {L"Time Limit", kPinInput, DT_DOUBLE, L"4", L"", kPinFlagIsMinimised, kLengthHelp},
    kPins[ug_wave_out::kPlayWavefile],
    kPins[ug_wave_out::kReportStats],
};
static_assert(std::size(kRecorderPins) == ug_wave_recorder::kRecPinCount);

// Files being recorded now, so that two recorders never write one file.
struct ActiveTakes
{
    std::mutex mutex;
    std::set<std::wstring> paths;
};

// One instance shared by both module types. The local static is constructed on first use, and C++
// makes that construction thread-safe, which matters because takes can be opened from several
// writer threads.
ActiveTakes& Takes()
{
    static ActiveTakes takes;
    return takes;
}

// A RIFF header starts with "RIFF", a four-byte size and then "WAVE", hence the comparisons at 0
// and 8. The size is not checked, and a read shorter than 12 bytes does not count as a WAV file.
bool IsWaveFile(const char* head, size_t got)
{
    return got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}
} // namespace

const LibraryModuleRecord ug_wave_out::kRegistration = {
    L"Audio Out", 401, StringId::kGroupAudioInputOutput, &ModuleFrame::Factory<ug_wave_out>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView | kModuleFlagSystem};

const LibraryModuleRecord ug_wave_recorder::kRegistration = {
    L"Wave Recorder", 523, StringId::kGroupAudioInputOutput, &ModuleFrame::Factory<ug_wave_recorder>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

// Both semaphores start at zero and are private to the process, so the first wait on either blocks
// until a post or its timeout.
ug_wave_out::ug_wave_out() : maxDataBytes(kMaxWaveDataBytes), name(NameSlot{{}, 0})
{
    flags |= kFlagVoiceBoundary;
    // A name that arrives while processing lands in the pin's text on the audio thread: room for any
    // name a take accepts.
    fileName.reserve(kMaxNameLength);
    sem_init(&wake, 0, 0);
    sem_init(&room, 0, 0);
}

// The order matters: once the writer is joined, this thread alone owns the file and the take's
// state, so FinishTake needs no lock for them. The semaphores go last because the writer waits on
// one and posts the other.
ug_wave_out::~ug_wave_out()
{
    StopWriter();
    FinishTake();
    sem_destroy(&wake);
    sem_destroy(&room);
}

void ug_wave_out::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kLeft, &left), BufferMember(kRight, &right), ValueMember(kFileName, &fileName),
              ValueMember(kMode, &mode), ValueMember(kSampleTime, &sampleTime),
              ValueMember(kPlayWavefile, &playWavefile), ValueMember(kReportStats, &reportStats),
              ValueMember(kFormat, &format)});
}

void ug_wave_recorder::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kRecorderPins,
             {BufferMember(kRecLeft, &left), BufferMember(kRecRight, &right),
              ValueMember(kRecFileName, &fileName), ValueMember(kRecFormat, &format),
              ValueMember(kRecTimeLimit, &sampleTime), ValueMember(kRecPlayWavefile, &playWavefile),
              ValueMember(kRecReportStats, &reportStats)});
}

// Must run before OpenModule, which allocates ringBytes bytes. The ring is rounded down to a power
// of two because positions are found with the mask ringBytes - 1, and it holds at least 64 bytes:
// 5000 becomes 4096, and 50 becomes 64.
void ug_wave_out::SetLimits(uint64_t maxData, uint32_t ringSize)
{
    maxDataBytes = std::min(maxData, kMaxWaveDataBytes);
    ringBytes = std::max<uint32_t>(std::bit_floor(ringSize), 64);
}

void ug_wave_out::OpenModule()
{
    ug_base::OpenModule();
    framesSeen = 0;
    dataBytes = 0;
    usedAtWake = 0;
    // Kept as text now because Report also runs from the destructor, where a virtual call to
    // TypeId would reach the base class version instead of the recorder's.
    typeName = ModuleInfo() != nullptr ? ModuleInfo()->GetName() : std::wstring();
    if (typeName.empty())
    {
        typeName = TypeId();
    }
    // Needed before OpenTakeAtStart, since MakeTakeFile resolves the file name against this
    // folder.
    IKvShellDsp* shell = master != nullptr ? master->Shell() : nullptr;
    dataFolder = shell != nullptr ? shell->DefaultFolder(L"wav") : std::wstring();
    // Made before the writer can look at it. The settings arrive as pin values at time 0, so the take is
    // set up by the first process call, unless the project holds them as constants: then it is made now.
    ring = std::make_unique<uint8_t[]>(ringBytes);
    // Building the texts here spares the audio thread the string work when it has to send them.
    restartReport = MessageText(L"For change to take effect, Restart sound");
    sizeLimitReport =
        MessageText(L"The WAV file has reached the largest size a WAV file can hold; recording stopped");
    // The joinable test keeps a second open from assigning over a running thread, which would
    // terminate the program. OpenTakeAtStart comes first so that the file and the take's state are
    // touched by one thread at a time.
    if (!writer.joinable() && mode != kModeSpeaker)
    {
        OpenTakeAtStart();
        writer = std::thread([this] { WriterLoop(); });
    }
    SetProcess(&ug_wave_out::ProcessFirst);
}

// Finds a pin by the member it is bound to rather than by its number, because the two modules
// number their pins differently. Returns null when the member has no pin, as with mode in the
// recorder.
UPlug* ug_wave_out::PinBoundTo(const void* member) const
{
    for (UPlug* pin : pins)
    {
        if (pin->GetValuePtr() == member)
        {
            return pin;
        }
    }
    return nullptr;
}

void ug_wave_out::FixTakeFormat(int16_t formatValue)
{
    // Right is pin 1 in both modules, so kRight also serves the recorder.
    channels = pins.size() > kRight && pins[kRight]->IsConnected() ? 2 : 1;
    channelCount = channels;
    // Any value other than kFormatFloat records 16 bit. Frame sizes are therefore 2 or 4 bytes in
    // mono and 4 or 8 in stereo.
    isFloat = formatValue == kFormatFloat;
    bytesPerFrame = static_cast<uint32_t>(channels) * (isFloat ? 4 : 2);
    // Whole frames only, so the data chunk never ends inside a frame.
    maxDataBytes -= maxDataBytes % bytesPerFrame;
    sampleRate = static_cast<uint32_t>(SampleRate());
}

void ug_wave_out::OpenTakeAtStart()
{
    // Only values the project holds as constants are known before the first block; anything else
    // (a wire, a parameter) leaves the take to the first block.
    const std::wstring* startName = StartValue<std::wstring>(PinBoundTo(&fileName));
    const int16_t* startFormat = StartValue<int16_t>(PinBoundTo(&format));
    const UPlug* modePin = PinBoundTo(&mode);
    // The recorder has no mode pin, so the member's own value stands in for a project constant.
    const int16_t* startMode = modePin != nullptr ? StartValue<int16_t>(modePin) : &mode;
    if (startName == nullptr || startName->empty() || startFormat == nullptr || startMode == nullptr ||
        *startMode != kModeFile)
    {
        return;
    }
    // The format has to be fixed before ServiceTake below, because the header written at creation
    // holds the channels, sample type and rate. The two flags keep the first block from publishing
    // the name or fixing the format again.
    FixTakeFormat(*startFormat);
    RecorderFile::PublishName(name, *startName);
    namePublished = true;
    openedAtStart = true;
    // The writer thread does not exist yet: this thread makes the file (or refuses it) now.
    ServiceTake();
}

// Counts 5 for each pass, so at most 2000 passes, even when the semaphore returns early. The
// writer posts room after it has serviced the take, so a decision normally ends the wait well
// before the limit. When time runs out the block goes on undecided.
void ug_wave_out::WaitForTakeDecision()
{
    constexpr int32_t kWaitMilliseconds = 10000; // a writer stuck on the disk must not hang the host
    constexpr int32_t kWaitStep = 5;
    for (int32_t waited = 0;
         !takeDecided.load(std::memory_order_acquire) && writer.joinable() && waited < kWaitMilliseconds;
         waited += kWaitStep)
    {
        waitingForRoom.store(true, std::memory_order_release);
        WakeWriter();
        WaitSemaphoreFor(room, kWaitStep);
    }
}

void ug_wave_out::ProcessFirst(int32_t offset, int32_t count)
{
    if (!openedAtStart)
    {
        FixTakeFormat(format);
    }
    QueryPerformanceCounter(&startCounter);
    const double length = static_cast<double>(SampleRate()) * sampleTime;
    // A length of 4 s at 44100 Hz gives 176400 frames. Anything below half a frame, including zero
    // and negative values, or too large for 64 bits means no time limit; a NaN fails both
    // comparisons and ends up there too.
    limitFrames = length >= 0.5 && length < 9.0e18 ? std::llround(length) : INT64_MAX;

    if (mode == kModeFile && !fileName.empty())
    {
        PublishFileName();
        WakeWriter();
        if (!openedAtStart && IsOfflineRender())
        {
            WaitForTakeDecision(); // a file that cannot be made stops the render at this block
        }
        if (isFloat)
        {
            RunFirst(channels == 2 ? &ug_wave_out::ProcessRecord<true, 2>
                                   : &ug_wave_out::ProcessRecord<true, 1>,
                     offset, count);
        }
        else
        {
            RunFirst(channels == 2 ? &ug_wave_out::ProcessRecord<false, 2>
                                   : &ug_wave_out::ProcessRecord<false, 1>,
                     offset, count);
        }
    }
    else if (mode == kModeFile || mode == kModeNoAudio)
    {
        RunFirst(&ug_wave_out::ProcessCount, offset, count); // nothing to write, the time limit holds
    }
    else
    {
        SetProcess(&ug_base::ProcessNothing);
    }
}

// The routine is installed before it runs, so the first block is processed by the same code as
// later ones and no samples are lost to the set-up.
void ug_wave_out::RunFirst(void (ug_wave_out::*routine)(int32_t, int32_t), int32_t offset, int32_t count)
{
    SetProcess(routine);
    (this->*routine)(offset, count);
}

void ug_wave_out::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t /*state*/)
{
    // Comparing bound members makes this work for both modules' pin numbering. Changes at clock 0
    // to 5 are silent, which covers the settings that arrive at time 0.
    if ((pin->GetValuePtr() == &fileName || pin->GetValuePtr() == &mode) && clock >= 6)
    {
        SendMessageText(restartReport);
    }
}

void ug_wave_out::PublishFileName()
{
    // The take keeps the name it started with.
    if (namePublished)
    {
        return;
    }
    RecorderFile::PublishName(name, fileName);
    namePublished = true;
}

float ug_wave_out::GetPosition()
{
    return static_cast<float>(static_cast<double>(clock) / SampleRate());
}

void ug_wave_out::BeginFadeOut()
{
    gain = 0.0f;
    AskEngineToStop();
}

// Several conditions can ask in the same block and again in later ones; stopAsked lets only the
// first request through to the engine.
void ug_wave_out::AskEngineToStop()
{
    if (stopAsked)
    {
        return;
    }
    stopAsked = true;
    if (auto* engine = dynamic_cast<KvAudioMaster*>(master))
    {
        engine->StopDspFromModule();
    }
}

bool ug_wave_out::IsOfflineRender()
{
    return master != nullptr &&
           master->CallHost(audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f) == kProcessLevelOffline;
}

// Also records the fill level as the baseline from which ProcessRecord measures the next quarter
// of the ring. Relaxed loads are enough here, since the value only decides when to wake and guards
// no data.
void ug_wave_out::WakeWriter()
{
    usedAtWake = ringWrite.load(std::memory_order_relaxed) - ringRead.load(std::memory_order_relaxed);
    sem_post(&wake); // never blocks
}

// Callers must not ask for more than the ring holds, or the condition could never be met. Returns
// false when there is no writer to free room or when the take has failed, so the render does not
// wait on a dead take.
bool ug_wave_out::WaitForRoom(uint64_t bytes)
{
    if (!writer.joinable())
    {
        return false;
    }
    for (;;)
    {
        // The acquire pairs with the release in Drain: once the new read position is seen, the
        // writer has finished with those bytes and they may be overwritten.
        const uint64_t used =
            ringWrite.load(std::memory_order_relaxed) - ringRead.load(std::memory_order_acquire);
        if (ringBytes - used >= bytes)
        {
            return true;
        }
        if (stopWanted.load(std::memory_order_acquire))
        {
            return false;
        }
        waitingForRoom.store(true, std::memory_order_release);
        WakeWriter();
        // Bounded, so that a lost wake-up costs a few milliseconds and never the render.
        WaitSemaphoreFor(room, 5);
    }
}

// Applies the limits in order: a failed take, the time limit, the size limit, then the ring's free
// room. With a limit of 176400 frames and blocks of 64, the block starting at 176384 yields 16
// frames and asks the engine to stop. Must be called once per piece, because it advances
// framesSeen.
int32_t ug_wave_out::FramesToRecord(int32_t count)
{
    if (stopWanted.load(std::memory_order_acquire))
    {
        AskEngineToStop();
        return 0;
    }
    const int64_t before = framesSeen;
    framesSeen += count;
    framesRendered.store(framesSeen, std::memory_order_relaxed);
    if (before >= limitFrames)
    {
        return 0;
    }
    int64_t frames = count;
    if (framesSeen >= limitFrames)
    {
        frames = limitFrames - before;
        AskEngineToStop();
    }
    // dataBytes counts what has been put in the ring, not what has reached the disk, so the size
    // limit holds however far the writer lags.
    const uint64_t room = (maxDataBytes - dataBytes) / bytesPerFrame;
    if (static_cast<uint64_t>(frames) > room)
    {
        frames = static_cast<int64_t>(room);
        if (!sizeLimitReported)
        {
            sizeLimitReported = true;
            SendMessageText(sizeLimitReport);
        }
        AskEngineToStop();
    }
    if (mode != kModeFile)
    {
        return 0;
    }
    uint64_t used = ringWrite.load(std::memory_order_relaxed) - ringRead.load(std::memory_order_acquire);
    uint64_t free = (ringBytes - used) / bytesPerFrame;
    if (static_cast<uint64_t>(frames) > free)
    {
        // Offline the render may wait for the disk; in real time a late block is worse than a gap.
        const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(frames), ringBytes / bytesPerFrame);
        if (IsOfflineRender() && WaitForRoom(wanted * bytesPerFrame))
        {
            used = ringWrite.load(std::memory_order_relaxed) - ringRead.load(std::memory_order_acquire);
            free = (ringBytes - used) / bytesPerFrame;
        }
    }
    if (static_cast<uint64_t>(frames) > free)
    {
        // The start of the piece is kept and its tail is dropped. Nothing fills the gap, so the
        // recording is shorter by the frames counted here.
        droppedFrames.fetch_add(static_cast<uint64_t>(frames) - free, std::memory_order_relaxed);
        frames = static_cast<int64_t>(free);
    }
    return static_cast<int32_t>(frames);
}

// Format and channel count are template parameters so that the sample loop holds no run-time
// choice between them. They must match isFloat and channels, from which bytesPerFrame was derived.
template<bool Float, int Channels>
void ug_wave_out::ProcessRecord(int32_t offset, int32_t count)
{
    int32_t done = 0;
    // A block larger than the ring is written in pieces, so an offline render keeps every frame.
    while (done < count)
    {
        // With a 64-byte ring and 8-byte frames a piece is at most 8 frames, so a block of 20 is
        // taken as 8, 8 and 4.
        const int32_t piece =
            std::min<int32_t>(count - done, static_cast<int32_t>(ringBytes / bytesPerFrame));
        const int32_t frames = FramesToRecord(piece);
        if (frames > 0)
        {
            // In mono the second pointer repeats left and is never read, so an unconnected right
            // buffer is not touched.
            const float* in[2] = {left + offset + done, (Channels == 2 ? right : left) + offset + done};
            uint64_t w = ringWrite.load(std::memory_order_relaxed);
            const uint64_t mask = ringBytes - 1;
            // Frames are 2, 4 or 8 bytes and the ring a power of two: no frame straddles its end.
            for (int32_t i = 0; i < frames; ++i)
            {
                uint8_t* p = &ring[w & mask];
                for (int32_t c = 0; c < Channels; ++c)
                {
                    if constexpr (Float)
                    {
                        std::memcpy(p + 4 * c, &in[c][i], 4);
                    }
                    else
                    {
                        const auto sample = static_cast<uint16_t>(WaveSample16(in[c][i]));
                        // WAV data is little-endian, so the low byte goes first, whatever the byte
                        // order of the processor.
                        p[2 * c] = static_cast<uint8_t>(sample);
                        p[2 * c + 1] = static_cast<uint8_t>(sample >> 8);
                    }
                }
                w += bytesPerFrame;
            }
            dataBytes += static_cast<uint64_t>(frames) * bytesPerFrame;
            // Published once per piece, after the samples are in place: the release lets the
            // writer, which loads this with acquire, see complete frames.
            ringWrite.store(w, std::memory_order_release);
        }
        done += piece;
    }
    // The writer is woken once a quarter of the ring has gathered, not every block.
    const uint64_t used =
        ringWrite.load(std::memory_order_relaxed) - ringRead.load(std::memory_order_relaxed);
    // The second test covers a writer that has drained since the last wake: the baseline is then
    // too high, and waking again resets it to the current level.
    if (used >= usedAtWake + ringBytes / 4 || used < usedAtWake)
    {
        WakeWriter();
    }
}

void ug_wave_out::ProcessCount(int32_t /*offset*/, int32_t count)
{
    FramesToRecord(count);
}

void ug_wave_out::WriterLoop()
{
    for (;;)
    {
        // Woken by the audio thread; the timeout keeps a real-time take flowing between wake-ups.
        WaitSemaphoreFor(wake, 20);
        // Read before the take is serviced. If the flag were read afterwards, the loop could exit
        // without a drain that follows the stop request. Stopping also overrides a held writer, so
        // the ring is still emptied.
        const bool stopping = writerStopping.load(std::memory_order_acquire);
        if (!writerHeld.load(std::memory_order_acquire) || stopping)
        {
            ServiceTake();
        }
        // Comes after ServiceTake, so the audio thread is released only when room may have been
        // freed or the take decided. A leftover post does no harm, because both waiting loops
        // check their condition again.
        if (waitingForRoom.exchange(false, std::memory_order_acq_rel))
        {
            sem_post(&room);
        }
        if (stopping)
        {
            return;
        }
    }
}

void ug_wave_out::StopWriter()
{
    if (!writer.joinable())
    {
        return;
    }
    writerStopping.store(true, std::memory_order_release);
    sem_post(&wake);
    writer.join();
}

// Compares with bytesWritten rather than ringRead, because ringRead moves before the header is
// updated. A refused take also counts its discarded bytes, so true means the ring was handled, not
// that a file exists.
bool ug_wave_out::WaitUntilWritten(int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (bytesWritten.load(std::memory_order_acquire) != ringWrite.load(std::memory_order_acquire))
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        sem_post(&wake);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::wstring ug_wave_out::ResolvePath(const std::wstring& requested, const std::wstring& dataFolder,
                                      bool chosenInDialog)
{
    return RecorderFile::ResolvePath(requested, dataFolder, chosenInDialog, L"wav",
                                     RecorderFile::AbsoluteNames::kAccepted);
}

void ug_wave_out::Report(const std::wstring& text)
{
    MessageBoxSink::Show(typeName + L" : " + text, L"", MB_OK);
}
bool ug_wave_out::WriteHeader()
{
    // fileDataBytes holds only bytes that were written successfully, so the header never claims
    // data from a failed write.
    const auto header = WaveHeader(isFloat, static_cast<uint16_t>(channels), sampleRate,
                                   static_cast<uint32_t>(fileDataBytes));
    try
    {
        file.Seek(0, CFile::begin);
        file.Write(header.data(), header.size());
        // Back to the end, or the next samples would overwrite the start of the data.
        file.Seek(0, CFile::end);
        return true;
    }
    catch (const CException&)
    {
        return false;
    }
}

bool ug_wave_out::CreateFile(const std::wstring& path)
{
    // Checked before opening, because modeCreate empties an existing file.
    if (RecorderFile::IsOtherKindOfFile(path, 12, &IsWaveFile))
    {
        Report(L"File open error : " + path + L" is not a WAV file and is kept");
        return false;
    }
    {
        ActiveTakes& takes = Takes();
        // The lock is held from the lookup to the insertion, so two recorders cannot both find the
        // path free and open it.
        std::lock_guard<std::mutex> lock(takes.mutex);
        if (takes.paths.count(path) != 0)
        {
            Report(L"File open error : " + path + L" is being recorded by another module");
            return false;
        }
        if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary))
        {
            Report(L"File open error : " + path);
            return false;
        }
        takes.paths.insert(path);
    }
    takePath = path;
    fileDataBytes = 0;
    if (!WriteHeader())
    {
        Report(L"Error writing file header");
        writeErrorReported = true;
        return false;
    }
    return true;
}

void ug_wave_out::StartTake()
{
    const NameSlot* slot = nullptr;
    if (!name.ReadLatest(slot))
    {
        return; // no name yet
    }
    // kRefused is set first, so the take leaves the waiting state whatever the outcome, and a
    // refused name is not tried again.
    state = TakeState::kRefused;
    if (MakeTakeFile(*slot))
    {
        state = TakeState::kRecording;
    }
    else
    {
        stopWanted.store(true, std::memory_order_release);
    }
    // Stored last: an audio thread that sees the decision also sees stopWanted, and FramesToRecord
    // then stops the engine in that same block.
    takeDecided.store(true, std::memory_order_release);
}

bool ug_wave_out::MakeTakeFile(const NameSlot& slot)
{
    // A negative length marks a name that did not fit the slot, and must be caught before it is
    // used to build the string below.
    if (slot.length < 0)
    {
        Report(L"File open error : the file name is too long");
        return false;
    }
    const std::wstring requested(slot.text, slot.text + slot.length);
    const std::wstring path =
        RecorderFile::TakePath(requested, dataFolder, L"wav", RecorderFile::AbsoluteNames::kAccepted);
    if (path.empty())
    {
        Report(RecorderFile::RefusalText(requested));
        return false;
    }
    if (!CreateFile(path))
    {
        if (file.IsOpen())
        {
            file.Abort();
        }
        return false;
    }
    return true;
}

// Empties the ring up to the write position seen at entry. Bytes are consumed even when the take
// is refused or a write fails, so the audio thread never waits on a file that cannot take them.
void ug_wave_out::Drain()
{
    if (!ring)
    {
        return;
    }
    uint64_t r = ringRead.load(std::memory_order_relaxed);
    const uint64_t w = ringWrite.load(std::memory_order_acquire);
    if (r == w)
    {
        return;
    }
    const uint64_t mask = ringBytes - 1;
    bool failed = false;
    while (r != w)
    {
        const uint64_t start = r & mask;
        // Data that passes the ring's end is written in two spans. With a 64-byte ring, r at 56
        // and w at 72, the first span is 8 bytes from position 56 and the second 8 bytes from
        // position 0.
        const uint64_t span = std::min<uint64_t>(w - r, ringBytes - start);
        if (state == TakeState::kRecording && !failed)
        {
            try
            {
                file.Write(&ring[start], static_cast<size_t>(span));
                fileDataBytes += span;
            }
            catch (const CException&)
            {
                failed = true;
            }
        }
        r += span;
    }
    // Moved only after the writes have returned, because file.Write reads straight from the ring
    // and freed bytes may be overwritten at once.
    ringRead.store(r, std::memory_order_release);
    if (state == TakeState::kRecording && !failed && !WriteHeader())
    {
        failed = true;
    }
    // Counted written once the header says so too: whoever waits for it may read the file at once.
    bytesWritten.store(r, std::memory_order_release);
    if (failed && !writeErrorReported)
    {
        Report(L"Error writing file");
        writeErrorReported = true;
        stopWanted.store(true, std::memory_order_release);
    }
}

// The ring is left alone until the name has been decided, so samples recorded before the file
// exists wait there and still reach it. Runs on the opening thread, the writer, or the
// destructor's thread, but never on two of them at once.
void ug_wave_out::ServiceTake()
{
    if (state == TakeState::kWaitingForName)
    {
        StartTake();
    }
    if (state != TakeState::kWaitingForName)
    {
        Drain();
    }
}

void ug_wave_out::FinishTake()
{
    // Picks up a name or samples still pending, for instance when no writer was ever started.
    ServiceTake();
    if (state == TakeState::kRecording)
    {
        const bool headerWritten = WriteHeader();
        try
        {
            file.Close();
        }
        catch (const CException&)
        {
            file.Abort();
        }
        if (!headerWritten && !writeErrorReported)
        {
            Report(L"Error writing file header");
        }
        // The path is released only after the file is closed, so another recorder cannot open it
        // while this one still holds it.
        ActiveTakes& takes = Takes();
        std::lock_guard<std::mutex> lock(takes.mutex);
        takes.paths.erase(takePath);
    }
    // Evaluated before the state is reset, and only for a take that has a file to play.
    const bool play = state == TakeState::kRecording && playWavefile;
    state = TakeState::kRefused;
    if (play)
    {
        // The desktop's opener plays it; the launcher's thread starts it and reaps it.
        CommandLauncher& launcher = CommandLauncher::Instance();
        launcher.Start();
        launcher.PostOpenFile(takePath);
    }
    const uint64_t lost = droppedFrames.exchange(0);
    if (lost != 0)
    {
        Report(std::to_wstring(lost) + L" sample frames were not recorded: the recording buffer was full");
    }
    // startCounter stays 0 until the first block is processed, so an engine that never ran reports
    // nothing. The rate test avoids a division by zero.
    if (reportStats && (mode == kModeFile || mode == kModeNoAudio) && sampleRate > 0 && startCounter != 0)
    {
        int64_t now = 0;
        int64_t frequency = 1;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        const double elapsed = static_cast<double>(now - startCounter) / static_cast<double>(frequency);
        // Counts all frames the engine passed in while the take ran, including any dropped ones.
        // For example, 4 s of sound in 0.5 s gives an efficiency of 800.
        const double rendered = static_cast<double>(framesRendered.load()) / sampleRate;
        std::wostringstream text;
        // The classic locale keeps a decimal point and no digit grouping, whatever the user's
        // regional settings.
        text.imbue(std::locale::classic());
        text << rendered << L" seconds of sound rendered in " << elapsed << L"s.  Efficiency = "
             << (elapsed > 0.0 ? rendered / elapsed * 100.0 : 0.0) << L"\n";
        Report(text.str());
    }
}
