/*
 * Carries channel messages from the audio thread through a lock-free ring to a MIDI file written
 * on the GUI thread. ServiceTake drives a small state machine: it waits for a published name,
 * picks or creates the file, then drains the ring into the writer. A process-wide registry of
 * paths keeps takes from overwriting one another. A refused take keeps draining the ring but
 * writes nothing. FinishTake services the ring one last time before closing the file.
 */
#include "modules/midi_logic/ug_midi_recorder.h"

#include "catalogue/InterfaceObject.h"
#include "catalogue/Module_Info.h"
#include "core/Datatype.h"
#include "core/PathHelpers.h"
#include "core/StringIds.h"
#include "engine/DspEvent.h"
#include "engine/IKvAudioMaster.h"
#include "engine/IKvShellDsp.h"
#include "engine/UPlug.h"
#include "modules/RecorderFile.h"
#include "platform/win32/MessageBox.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <set>

namespace
{
const LibraryPin kPins[] = {
    {L"File Name", kPinInput, DT_TEXT, L"korvix", L"mid", kPinFlagIsFilename, L"A MIDI (*.mid) file."},
    {L"MIDI In", kPinInput, DT_MIDI, L"", L"", 0, L""},
    {L"Channel", kPinInput, DT_ENUM, L"-1", L"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
     kPinFlagNonLinear | kPinFlagIgnorePatchChange, L"MIDI Channel"},
};
// Only the number of rows is checked; their order must also follow the Pin enumeration, because
// pins are looked up by those indices.
static_assert(std::size(kPins) == ug_midi_recorder::kPinCount);

// The files being recorded, and the files of this process's finished takes that hold messages.
struct RecordedPaths
{
    // Guards both sets, which all recorders in the process share.
    std::mutex mutex;
    std::set<std::wstring> activeTakes;
    std::set<std::wstring> earlierTakes;
};

RecordedPaths& Paths()
{
    // Built on first use and then shared by every recorder, so a finished take stays known after
    // its module is deleted.
    static RecordedPaths paths;
    return paths;
}

// A file another recorder is writing, or a take of this process that holds messages.
bool IsTaken(const std::wstring& path)
{
    RecordedPaths& paths = Paths();
    std::lock_guard<std::mutex> lock(paths.mutex);
    return paths.activeTakes.count(path) != 0 || paths.earlierTakes.count(path) != 0;
}

bool IsMidiFile(const char* head, size_t got)
{
    // "MThd" is the tag that opens a Standard MIDI File; a file with fewer than four bytes cannot
    // match.
    return got == 4 && std::equal(head, head + 4, "MThd");
}
} // namespace

const LibraryModuleRecord ug_midi_recorder::kRegistration = {
    L"MIDI Recorder", 481, StringId::kShared, &ModuleFrame::Factory<ug_midi_recorder>,
    kModuleFlagListsOwnPins | kModuleFlagStructureView};

ug_midi_recorder::ug_midi_recorder() : name(NameSlot{{}, 0}) {}

ug_midi_recorder::~ug_midi_recorder()
{
    // Unregister first, so that no idle call can reach the module while the take is being
    // finished.
    if (shell != nullptr)
    {
        shell->RemoveIdleClient(this);
    }
    FinishTake();
}

void ug_midi_recorder::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins, {ValueMember(kFileName, &fileName), ValueMember(kChannel, &midiChannel)});
}

void ug_midi_recorder::OpenModule()
{
    ug_base::OpenModule();
    // Allocated here, off the message path; until then WriteMidiMessage and PopEvent see a null
    // ring and do nothing.
    ring = std::make_unique<TakeEvent[]>(kRingCapacity);
    rateKey = static_cast<int32_t>(SampleRate());
    typeName = ModuleInfo() != nullptr ? ModuleInfo()->GetName() : std::wstring();
    if (typeName.empty())
    {
        // Reports start with this name, so an empty one falls back to the registration id.
        typeName = kRegistration.id;
    }
    shell = master != nullptr ? master->Shell() : nullptr;
    if (shell != nullptr)
    {
        shell->AddIdleClient(this);
    }
}

void ug_midi_recorder::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t /*state*/)
{
    if (pin == pins[kFileName])
    {
        // Publishes as soon as the pin has a value, so the file can be created before the first
        // message arrives.
        PublishFileName();
    }
}

void ug_midi_recorder::HandleEvent(DspEvent* event)
{
    if (event->type != UET_EVENT_MIDI)
    {
        ug_base::HandleEvent(event);
        return;
    }
    const int32_t size = event->PayloadLength();
    if (size > 4)
    {
        return; // system exclusive
    }
    WriteMidiMessage(event->time, static_cast<const uint8_t*>(event->Payload()), size);
}

void ug_midi_recorder::PublishFileName()
{
    // The take keeps the name it started with; later values are not looked at.
    if (namePublished)
    {
        return;
    }
    RecorderFile::PublishName(name, fileName);
    namePublished = true;
}

void ug_midi_recorder::WriteMidiMessage(int64_t time, const uint8_t* bytes, int32_t size)
{
    // Drops statuses F0 to FF. The length test in HandleEvent lets short system messages through,
    // so they have to be stopped here.
    if (!ring || size <= 0 || bytes == nullptr || (bytes[0] & 0xF0) == 0xF0)
    {
        return;
    }
    // The name goes out before the message enters the ring, so a waiting message always has a
    // published name, even if the pin never reported a change.
    PublishFileName();
    TakeEvent event{};
    // The absolute time truncated, so that rounding errors never add up from one delta to the next.
    event.milliseconds = rateKey > 0 ? time * 1000 / rateKey : 0;
    // A TakeEvent holds three bytes, so a four-byte payload is cut to its first three.
    event.size = static_cast<uint8_t>(std::min(size, 3));
    std::copy(bytes, bytes + event.size, event.bytes);

    const uint32_t w = ringWrite.load(std::memory_order_relaxed);
    const uint32_t r = ringRead.load(std::memory_order_acquire);
    // The counters run freely and the unsigned difference survives wraparound: w = 2 and r =
    // 4294967290 give 8 waiting. When the ring is full the new message is dropped and counted; the
    // older ones stay.
    if (w - r >= kRingCapacity)
    {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ring[w % kRingCapacity] = event;
    // The release store comes after the slot is filled, so a reader that sees the new count also
    // sees the whole event.
    ringWrite.store(w + 1, std::memory_order_release);
}

bool ug_midi_recorder::PopEvent(TakeEvent& event)
{
    if (!ring)
    {
        return false;
    }
    const uint32_t r = ringRead.load(std::memory_order_relaxed);
    const uint32_t w = ringWrite.load(std::memory_order_acquire);
    if (r == w)
    {
        return false;
    }
    event = ring[r % kRingCapacity];
    // Advances only after the copy, because this store lets the audio thread reuse the slot.
    ringRead.store(r + 1, std::memory_order_release);
    return true;
}

bool ug_midi_recorder::OnIdle()
{
    ServiceTake();
    return true;
}

std::wstring ug_midi_recorder::ResolvePath(const std::wstring& requested, const std::wstring& dataFolder,
                                           bool chosenInDialog)
{
    return RecorderFile::ResolvePath(requested, dataFolder, chosenInDialog, L"mid");
}

void ug_midi_recorder::ResetRecordedPaths()
{
    RecordedPaths& paths = Paths();
    std::lock_guard<std::mutex> lock(paths.mutex);
    paths.activeTakes.clear();
    paths.earlierTakes.clear();
}

void ug_midi_recorder::Report(const std::wstring& text)
{
    MessageBoxSink::Show(typeName + L" : " + text, L"", MB_OK);
}

// Returns whether the take may go on recording. On success the path is entered among the active
// takes, which makes IsTaken true for other recorders.
bool ug_midi_recorder::CreateFile(const std::wstring& path)
{
    // Only a MIDI file (or an empty one) is overwritten: a project could name any file here.
    if (RecorderFile::IsOtherKindOfFile(path, 4, &IsMidiFile))
    {
        Report(L"File open error : " + path + L" is not a MIDI file and is kept");
        return false;
    }
    switch (writer.Create(path))
    {
        case MidiFileWriter::Result::kOpenFailed:
            Report(L"File open error : " + path);
            return false;
        case MidiFileWriter::Result::kWriteFailed:
            Report(L"Error writing file");
            // The file did open, so the take goes on; the flag keeps ServiceTake from showing the
            // same message box for each failed append.
            writeErrorReported = true;
            break;
        case MidiFileWriter::Result::kOk:
            break;
    }
    RecordedPaths& paths = Paths();
    std::lock_guard<std::mutex> lock(paths.mutex);
    paths.activeTakes.insert(path);
    return true;
}

// Decides the take's state from the published name. With no name yet the state is left alone, so
// the next idle call tries again.
void ug_midi_recorder::StartTake()
{
    const NameSlot* slot = nullptr;
    if (!name.ReadLatest(slot))
    {
        return; // no name yet
    }
    // A negative length marks a name that did not fit the slot; its text is not used.
    if (slot->length < 0)
    {
        Report(L"File open error : the file name is too long");
        state = TakeState::kRefused;
        return;
    }
    const std::wstring requested(slot->text, slot->text + slot->length);
    const std::wstring path = RecorderFile::TakePath(requested, shell, L"mid");
    if (path.empty())
    {
        Report(RecorderFile::RefusalText(requested));
        state = TakeState::kRefused;
        return;
    }
    if (IsTaken(path))
    {
        // A rebuilt engine must not wipe the take of the run before it, nor two recorders share a file:
        // wait for a message to record, then take a free name.
        wantedPath = path;
        state = TakeState::kWaitingForEvent;
        return;
    }
    state = CreateFile(path) ? TakeState::kRecording : TakeState::kRefused;
}

void ug_midi_recorder::ServiceTake()
{
    if (state == TakeState::kWaitingForName)
    {
        StartTake();
        if (state == TakeState::kWaitingForName)
        {
            return;
        }
    }
    TakeEvent event{};
    if (state == TakeState::kWaitingForEvent)
    {
        // No numbered file is created until a message exists, so a rebuilt engine that receives
        // nothing leaves no extra file behind.
        if (!PopEvent(event))
        {
            return;
        }
        const std::wstring stem = StripExtension(wantedPath);
        const std::wstring extension = wantedPath.substr(stem.size());
        std::wstring path;
        // For "take.mid" the candidates are "take 2.mid", "take 3.mid" and so on up to 9999; the
        // first that is neither on disk nor taken wins.
        for (int32_t n = 2; n < 10000 && path.empty(); ++n)
        {
            const std::wstring candidate = stem + L" " + std::to_wstring(n) + extension;
            if (!FileExists(candidate) && !IsTaken(candidate))
            {
                path = candidate;
            }
        }
        if (!path.empty() && CreateFile(path))
        {
            Report(L"Recording to " + path + L": " + wantedPath + L" holds another take");
            state = TakeState::kRecording;
            // This event has already left the ring, so it is written here, ahead of the loop
            // below, to stay first in the file.
            writer.Append(event.milliseconds, event.bytes, event.size);
        }
        else
        {
            // Reached when no number was free or the file could not be created; the popped message
            // is let go with the rest.
            state = TakeState::kRefused;
        }
    }
    while (PopEvent(event))
    {
        if (state != TakeState::kRecording)
        {
            continue; // refused: the messages are let go
        }
        if (writer.Append(event.milliseconds, event.bytes, event.size) ==
                MidiFileWriter::Result::kWriteFailed &&
            !writeErrorReported)
        {
            Report(L"Error writing file");
            writeErrorReported = true;
        }
    }
}

void ug_midi_recorder::FinishTake()
{
    // Also starts a take whose name was published but never serviced, so a very short run is still
    // recorded.
    ServiceTake();
    if (state == TakeState::kRecording)
    {
        if (writer.Finish() == MidiFileWriter::Result::kWriteFailed)
        {
            Report(L"Error writing file");
        }
        RecordedPaths& paths = Paths();
        std::lock_guard<std::mutex> lock(paths.mutex);
        paths.activeTakes.erase(writer.Path());
        // A take without messages is not remembered, so the next run may use its file again.
        if (writer.EventCount() > 0)
        {
            paths.earlierTakes.insert(writer.Path());
        }
        // Keeps a later call from finishing the same file twice.
        state = TakeState::kRefused;
    }
    const uint32_t lost = dropped.exchange(0);
    if (lost != 0)
    {
        Report(std::to_wstring(lost) + L" MIDI messages were not recorded: the recording buffer was full");
    }
}
