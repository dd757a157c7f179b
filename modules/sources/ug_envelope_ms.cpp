/*
 * Plays an envelope whose straight segments come from a drawing that can be replaced while a note
 * sounds. Points become records of level, rate and kind, published per program in a channel that
 * the editor and the engine find by the same key. An attack holds one version and loads its
 * segment bounds, each segment ramps from the present level towards its record, and the hold is
 * dropped once the release has ended. The field increment doubles as the flag by which
 * StartSegment tells a move from a hold, so it must be set before that call.
 */
#include "modules/sources/ug_envelope_ms.h"

#include "catalogue/Module_Info.h"
#include "catalogue/ParameterDescription.h"
#include "core/Datatype.h"
#include "core/PinFlags.h"
#include "core/StringIds.h"
#include "engine/IDspPatchManager.h"
#include "engine/UPlug.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>

namespace
{
// Rows must stay in the order of the Pin enum, which ListInterface uses to bind members; the
// assertion below compares only their number.
const LibraryPin kPins[] = {
    {L"Gate", kPinInput, DT_AUDIO, L"1", L"", kPinFlagNonLinear,
     L"Triggers the Attack phase when greater then 0 V "},
    {L"Overall Level", kPinInput, DT_AUDIO, L"10", L"", kPinFlagNonLinear,
     L"Controls the overall output level.  Handy for adding Velocity sensitivity"},
    {L"Signal Out", kPinOutput, DT_AUDIO, L"0", L"", 0, L""},
    {L"Ignore Program Change", kPinInput, DT_BOOL, L"0", L"", kPinFlagIsMinimised,
     L"Prevents this control responding to patch changes from 'Patch Select' module"},
};
static_assert(std::size(kPins) == ug_envelope_ms::kPinCount);

// Follows the last point, so that index endSegment + 1, where OpenModule parks the envelope, still
// has a record.
constexpr EnvelopeSegment kSpareRecord{0.0f, 10.0f, EnvelopeSegment::kLast};

struct ChannelTable
{
    std::mutex lock;
    std::map<const void*, std::shared_ptr<EnvelopeSegmentChannel>> channels;
};

ChannelTable& Channels()
{
    // Built on first use, which C++ makes thread-safe, so no static in another source file can
    // reach it too early.
    static ChannelTable table;
    return table;
}
} // namespace

// --- Segment lists ------------------------------------------------------------------------------------

std::unique_ptr<EnvelopeSegmentList> EnvelopeSegmentList::FromPoints(const std::vector<EnvelopePoint>& points)
{
    auto list = std::make_unique<EnvelopeSegmentList>();
    list->records.reserve(points.size() + 1);
    double previousTime = 0.0;
    float previousLevel = 0.0f;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const EnvelopePoint& point = points[i];
        EnvelopeSegment record;
        record.level = point.level;
        // The floor keeps the rate finite when two points share a time or run backwards: a jump of
        // 1.0 at one instant becomes 10000 per second.
        const double span = std::max(point.seconds - previousTime, 0.0001);
        // Rate is distance over time without a sign; StartSegment adds the direction. The default
        // drawing gives 1.0 / 0.1 = 10, then 0.2 / 0.3 = 0.67, then 0.8 / 0.6 = 1.33.
        record.rate = static_cast<float>(std::fabs(static_cast<double>(point.level - previousLevel)) / span);
        if (i + 1 == points.size())
        {
            record.kind = EnvelopeSegment::kLast; // wins over a sustain mark
        }
        else
        {
            record.kind = point.sustain ? EnvelopeSegment::kSustain : EnvelopeSegment::kOrdinary;
        }
        list->records.push_back(record);
        previousTime = point.seconds;
        previousLevel = point.level;
    }
    // With no points this is the only record, so a list built here is never empty.
    list->records.push_back(kSpareRecord);
    return list;
}

// Must stay in step with kDefaultDrawingText, which spells the same three points, and with the
// segment numbers set in the constructor.
const EnvelopeSegmentList& EnvelopeSegmentList::DefaultDrawing()
{
    static const std::unique_ptr<EnvelopeSegmentList> drawing =
        FromPoints({{0.1, 1.0f, false}, {0.4, 0.8f, true}, {1.0, 0.0f, false}});
    return *drawing;
}

void EnvelopeSegmentChannel::Publish(int32_t program, std::unique_ptr<EnvelopeSegmentList> list)
{
    // A list for a program out of range is dropped and freed on return.
    if (program >= 0 && program < kPrograms)
    {
        drawings.Publish(static_cast<size_t>(program), std::move(list));
    }
}

size_t EnvelopeSegmentChannel::Slot(int32_t program) const
{
    // Out-of-range programs read the nearest slot: -1 reads 0 and 200 reads 127.
    return IsSingleDrawing() ? 0 : static_cast<size_t>(std::clamp(program, 0, kPrograms - 1));
}

const EnvelopeSegmentChannel::Version* EnvelopeSegmentChannel::Hold(int32_t program)
{
    const size_t slot = Slot(program);
    const Version* version = drawings.Hold(slot);
    // Falls back to program 0 when the program has no drawing of its own; slot 0 has no further
    // fallback, so its null is returned.
    return version != nullptr || slot == 0 ? version : drawings.Hold(0);
}

std::shared_ptr<EnvelopeSegmentChannel> EnvelopeSegmentChannels::Obtain(const void* owner)
{
    ChannelTable& table = Channels();
    std::lock_guard<std::mutex> guard(table.lock);
    // A new key inserts an empty pointer, filled through this reference while the lock is held, so
    // two callers with one key cannot create two channels.
    std::shared_ptr<EnvelopeSegmentChannel>& channel = table.channels[owner];
    if (!channel)
    {
        channel = std::make_shared<EnvelopeSegmentChannel>();
    }
    return channel;
}

void EnvelopeSegmentChannels::Release(const void* owner)
{
    ChannelTable& table = Channels();
    std::lock_guard<std::mutex> guard(table.lock);
    // Drops only the table's reference. A later Obtain with the same address then starts with an
    // empty channel instead of inheriting these drawings.
    table.channels.erase(owner);
}

// --- ug_envelope_ms -------------------------------------------------------------------------------------

const LibraryModuleRecord ug_envelope_ms::kRegistration = {
    L"Multistage Env", 496, StringId::kShared, &ug_envelope_ms::Create,
    kModuleFlagListsOwnPins | kModuleFlagPanelView | kModuleFlagStructureView};

IDspObject* ug_envelope_ms::Create(Module_Info* type)
{
    // Done once, at registration: engines built later only read the description.
    if (type != nullptr && type->FindParameter(kDrawingParameter) == nullptr)
    {
        ParameterDescription* drawing = type->GetOrCreateParameter(kDrawingParameter);
        drawing->name = L"Envelope";
        drawing->datatype = DT_TEXT;
        // Stored in programs, chunks and projects; no host sees or automates a drawing.
        drawing->flags = ParameterDescription::kPersistent | kPinFlagPrivateParameter;
        drawing->defaultText = kDefaultDrawingText;
    }
    return new ug_envelope_ms;
}

ug_envelope_ms::ug_envelope_ms()
{
    // Until the drawing is loaded at open: the default drawing's shape.
    sustainSegment = 1;
    endSegment = 2;
    segmentCount = 3;
}

void ug_envelope_ms::ListInterface(std::vector<InterfaceObject*>& list)
{
    using namespace ModuleFrame;
    PushPins(list, kPins,
             {BufferMember(kGate, &gateBuffer), BufferMember(kOverallLevel, &overallBuffer),
              BufferMember(kSignalOut, &outBuffer), ValueMember(kIgnoreProgramChange, &ignoreProgramChange)});
}

ug_envelope_ms::~ug_envelope_ms()
{
    // Before the channel, which owns the versions, may go.
    LetGoOfDrawing();
}

const EnvelopeSegmentList& ug_envelope_ms::Records() const
{
    if (drawing != nullptr && !drawing->Value().records.empty())
    {
        return drawing->Value();
    }
    return EnvelopeSegmentList::DefaultDrawing();
}

// Records never returns an empty list, so last is at least 0 and the clamp is valid. The copy
// stays usable after the drawing is let go.
EnvelopeSegment ug_envelope_ms::Record(int32_t index) const
{
    const std::vector<EnvelopeSegment>& records = Records().records;
    const int32_t last = static_cast<int32_t>(records.size()) - 1;
    return records[static_cast<size_t>(std::clamp(index, 0, last))];
}

void ug_envelope_ms::TakeDrawing()
{
    FollowHostProgram();
    // The new version is held before the old one is let go, so a version that is both stays held
    // throughout.
    const EnvelopeSegmentChannel::Version* newest = channel ? channel->Hold(program) : nullptr;
    EnvelopeSegmentChannel::LetGo(drawing);
    drawing = newest;
    drawingProgram = program;
    noteSounding = true;
    LoadSegments();
}

// Clearing the pointer keeps one hold from being dropped twice, since the end of a release, Resume
// and the destructor can follow one another.
void ug_envelope_ms::LetGoOfDrawing()
{
    EnvelopeSegmentChannel::LetGo(drawing);
    drawing = nullptr;
    noteSounding = false;
}

void ug_envelope_ms::TakeEditedDrawing()
{
    if (!noteSounding || !channel)
    {
        return;
    }
    // The note's own program, not the one in force now: a program change leaves the note alone.
    const EnvelopeSegmentChannel::Version* newest = channel->Hold(drawingProgram);
    // The Hold above counts even when it returns the version already held, so that extra hold is
    // given back and the note's own one stays.
    if (newest == drawing)
    {
        // Another program's drawing was edited.
        EnvelopeSegmentChannel::LetGo(newest);
        return;
    }
    EnvelopeSegmentChannel::LetGo(drawing);
    drawing = newest;
    ReloadSegments();
}

void ug_envelope_ms::OpenModule()
{
    // Voice clones read the first clone's channel; a clone opened before it finds the same one by key.
    auto* first = static_cast<ug_envelope_ms*>(FirstClone());
    if (!channel && first && first != this)
    {
        channel = first->channel;
    }
    if (!channel && DocumentModule())
    {
        channel = EnvelopeSegmentChannels::Obtain(DocumentModule());
    }
    ug_envelope_base::OpenModule();
    currentSegment = -1;
    increment = 0.0f;
    TakeDrawing();
    // One past the end with increment 0 makes StartSegment choose a hold, not a ramp. TakeDrawing
    // must come first because it sets endSegment: 2 for the default drawing, so 3 here.
    currentSegment = static_cast<int16_t>(endSegment + 1);
    StartSegment();
    // At rest until the first attack, which takes the drawing of its own time.
    LetGoOfDrawing();
}

void ug_envelope_ms::Resume()
{
    // A voice starting afresh: whatever it played has ended.
    ug_envelope_base::Resume();
    LetGoOfDrawing();
}

// Finds the bounds NextSegment steps between. Scanning stops at the first last-kind record, which
// keeps the spare one out, and of several sustain marks the latest wins. The default drawing gives
// sustain 1, end 2, count 3.
void ug_envelope_ms::LoadSegments()
{
    const std::vector<EnvelopeSegment>& records = Records().records;
    const int32_t count = static_cast<int32_t>(records.size());
    int32_t sustain = -1;
    int32_t end = count - 1; // a list without a last point ends at its last record
    for (int32_t i = 0; i < count; ++i)
    {
        if (records[static_cast<size_t>(i)].kind == EnvelopeSegment::kLast)
        {
            end = i;
            break;
        }
        if (records[static_cast<size_t>(i)].kind == EnvelopeSegment::kSustain)
        {
            sustain = i;
        }
    }
    // Leaves room for end + 1, which is also stored in 16 bits.
    end = std::min<int32_t>(end, INT16_MAX - 1);
    endSegment = static_cast<int16_t>(end);
    // Without a sustain mark the sustain is the end itself, so NextSegment runs through every
    // segment without waiting for the gate.
    sustainSegment = static_cast<int16_t>(sustain < 0 ? end : sustain);
    segmentCount = static_cast<int16_t>(end + 1);
}

void ug_envelope_ms::ReloadSegments()
{
    LoadSegments();
    // An edit may have shortened the drawing; an index left beyond the end would read the spare
    // record instead of the last point.
    if (currentSegment > endSegment)
    {
        currentSegment = endSegment;
    }
    // A sustaining envelope has increment 0, which StartSegment would take as a hold. Any non-zero
    // value asks for a ramp and is replaced there. Here target is still the old level: after an
    // edit from 0.8 to 0.5 the two differ, and the level runs down from 0.8.
    if (currentSegment == sustainSegment && target != Record(sustainSegment).level)
    {
        // An edited sustain level is reached by a ramp, not a jump.
        increment = 1.0f;
        if (GateStreams())
        {
            SetProcess(&ug_envelope_base::GateScanProcess);
        }
        else
        {
            SetProcess(&ug_envelope_base::SegmentProcess);
        }
    }
    if (currentSegment < endSegment || level != 0.0f)
    {
        StartSegment();
    }
}

void ug_envelope_ms::OnGuiNotify(int32_t code, int32_t value)
{
    if (code == kNotifySegmentsEdited)
    {
        // A sounding note plays the edit at once; a voice at rest takes it at its next attack.
        TakeEditedDrawing();
        return;
    }
    ug_envelope_base::OnGuiNotify(code, value);
}

void ug_envelope_ms::FollowHostProgram()
{
    IDspPatchManager* host = PatchHost();
    // The program of the attack's own sample: a change later in the sub-block is the next note's.
    const int32_t now = host != nullptr ? host->ProgramAt(clock) : program;
    // Without a host, or with a program out of range, the last valid program stays in force.
    if (now >= 0 && now < EnvelopeSegmentChannel::kPrograms)
    {
        program = now;
    }
}

// Only notes the number; the drawing in use changes when TakeDrawing next runs.
void ug_envelope_ms::OnProgramChange(int64_t /*time*/, int32_t newProgram)
{
    if (newProgram >= 0 && newProgram < EnvelopeSegmentChannel::kPrograms)
    {
        program = newProgram;
    }
}

// An index below 0 marks an attack: the drawing is taken first, since the tests below need its
// bounds, and the step then leads to segment 0. At the end, or at the sustain while the gate is
// above 0, increment stays 0 and the envelope holds.
void ug_envelope_ms::NextSegment()
{
    if (currentSegment < 0)
    {
        TakeDrawing();
    }
    increment = 0.0f;
    if (currentSegment != endSegment)
    {
        if (currentSegment != sustainSegment || pins[gatePin]->GetValue() <= 0.0f)
        {
            ++currentSegment;
            increment = 1.0f;
        }
    }
    if (!GateStreams())
    {
        SetProcess(&ug_envelope_base::SegmentProcess);
    }
    StartSegment();
    // Tested after StartSegment, which leaves increment non-zero for every move, even at rate 0,
    // so 0 here really means a hold.
    if (increment == 0.0f && released && currentSegment >= endSegment)
    {
        // The release has ended: the envelope rests at its level and reads no record until the next
        // attack.
        LetGoOfDrawing();
    }
}

// May be called again in mid-segment: it measures from the present level, so a ramp goes on at its
// rate with only the remaining distance to run.
void ug_envelope_ms::StartSegment()
{
    // A woken envelope must run its segment routine again, whatever routine it slept with.
    if (GateStreams())
    {
        SetProcess(&ug_envelope_base::GateScanProcess);
    }
    else
    {
        SetProcess(&ug_envelope_base::SegmentProcess);
    }
    UPlug* out = pins[outputPin];
    if (increment != 0.0f)
    {
        if (OverallStreams())
        {
            segmentRoutine = &ug_envelope_base::SegmentRampOverall;
        }
        else
        {
            segmentRoutine = &ug_envelope_base::SegmentRamp;
            overallValue = pins[overallPin]->GetValue();
            runningOutput = overallValue * level;
        }
        const EnvelopeSegment record = Record(currentSegment);
        target = record.level;
        // From level units per second to a step per sample: rate 10 at 44100 Hz gives about
        // 0.000227.
        increment = std::fabs(record.rate) / SampleRate();
        const float distance = target - level;
        if (distance < 0.0f)
        {
            increment = -increment;
        }
        // Both values carry the same sign, so the count is positive: 1.0 / 0.000227 is about 4410
        // samples, or 0.1 s. The clamp keeps the cast within 32 bits, and a zero or undefined
        // quotient still yields one sample.
        const float n = distance / increment;
        samplesLeft =
            std::isfinite(n) ? std::max(static_cast<int32_t>(std::clamp(n, -2.0e9f, 2.0e9f)), 1) : 1;
        if (increment == 0.0f)
        {
            // A rate of 0 is a one-sample segment, and must still read as moving when restarted.
            increment =
                distance < 0.0f ? -std::numeric_limits<float>::min() : std::numeric_limits<float>::min();
        }
        overallIncrement = overallValue * increment;
        out->TransmitStreamingState(clock, UPlug::kStreaming);
        return;
    }
    if (OverallStreams())
    {
        segmentRoutine = &ug_envelope_base::SegmentHoldOverall;
        out->TransmitStreamingState(clock, UPlug::kStreaming);
        return;
    }
    // Level and overall value are both steady here, so the output is announced as a single change,
    // not as a stream.
    overallValue = pins[overallPin]->GetValue();
    segmentRoutine = &ug_envelope_base::SegmentHold;
    ResetSleepCountdown();
    out->TransmitStreamingState(clock, UPlug::kOneShot);
}

void ug_envelope_ms::OnPlugStateChange(int64_t /*time*/, UPlug* pin, int32_t state)
{
    if (pin == pins[gatePin])
    {
        if (state == UPlug::kStreaming)
        {
            SetProcess(&ug_envelope_base::GateScanProcess);
        }
        else
        {
            SetProcess(&ug_envelope_base::SegmentProcess);
            OnGateChange(pin->GetValue());
        }
    }
    // Runs for a change on any pin, because the overall level starting or stopping to stream calls
    // for a different segment routine.
    StartSegment();
}
