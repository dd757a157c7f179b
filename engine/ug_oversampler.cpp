/*
 * Runs an inner container at a multiple of the outer sample rate and acts as its audio master.
 * Setup builds the two bridges and pinMap, ReconnectIoPins then moves the container's wires onto
 * the bridge pins, and OpenModule resets the inner clocks; a clone finds its bridges in Adopt
 * instead. While processing, pin events are rescaled to the inner clock and handed to a bridge,
 * then the inner modules run step by step. The in bridge interpolates outer audio, the out bridge
 * filters and decimates back, both keeping their place by phase and outerPosition.
 */
#include "engine/ug_oversampler.h"

#include "core/Datatype.h"
#include "engine/ConnectPins.h"
#include "engine/DspEvent.h"
#include "engine/DspPatchManagerProxy.h"
#include "engine/FilterDesignPolymorphic.h"
#include "engine/UPlug.h"
#include "engine/USampBlock.h"
#include "engine/ug_container.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
// The bridges' low-pass: the pass band reaches 0.46 of the outer rate with 1 dB of ripple.
constexpr double kCutoffOfOuterRate = 0.46;
constexpr double kPassbandRippleDb = 1.0;
constexpr double kRolloff = -3.0;
// How close a settling sample must come to its target to be snapped to it. Fed a constant, the way-out
// filter can go on cycling two float steps below it (2.4e-7 at 1.0) for as long as it runs.
constexpr float kInSettleTolerance = 1e-6f;
// Both tolerances are absolute. Two float steps of 2^-23 come to about 2.384e-7, just inside this
// limit, so the cycling described above still counts as settled.
constexpr float kOutSettleTolerance = 2.4e-7f;

// Passes a missing plug on as a null pointer, which Interpolate and Decimate take as the sign to
// leave that pin out.
float* Samples(const UPlug* pin)
{
    return pin != nullptr ? pin->GetSamplePtr() : nullptr;
}
} // namespace

// ------------------------------------------------------------------------------------- ug_oversampler_io

ug_oversampler_io::ug_oversampler_io()
{
    flags |= kFlagVoiceBoundary;
}

// Called by Setup for new bridges and again by Adopt for cloned ones, which must point to their
// new owner. The factor is held at 1 or more because Advance divides by it; asModule decides in
// OpenModule whether the bridge gets its audio routine or ProcessNothing.
void ug_oversampler_io::Init(ug_oversampler* oversampler, int32_t oversampling, bool asModule)
{
    owner = oversampler;
    factor = std::clamp(oversampling, 1, ug_oversampler::kMaxFactor);
    runsAsModule = asModule;
}

// outerPlugs, filters, activity, stoppedAt and heldValue run parallel to pins: entry i of each
// belongs to pin i. Adding a pin without growing them would make the audio loops read past their
// ends.
UPlug* ug_oversampler_io::AddBridgePin(int32_t direction, int32_t datatype, UPlug* outer)
{
    auto* pin = new UPlug(this, direction, datatype);
    AddPlug(pin);
    pin->CreateBuffer();
    outerPlugs.push_back(outer);
    filters.emplace_back();
    activity.push_back(kStreaming);
    stoppedAt.push_back(0);
    heldValue.push_back(0.0f);
    return pin;
}

void ug_oversampler_io::OpenModule()
{
    const int32_t order = owner != nullptr ? owner->FilterOrder() : 4;
    FilterDesignPolymorphic design;
    // The design works on a sample rate of 1.0 that stands for the inner rate, so the cutoff
    // shrinks with the factor: at factor 4 it is 0.46 / 4 = 0.115 of the inner rate, which is
    // still 0.46 of the outer one.
    design.Setup(order, 1.0, kCutoffOfOuterRate / factor, kPassbandRippleDb, kRolloff);
    const int stages = std::min(design.StageCount(), OversamplerChannelFilter::kMaxStages);
    // An even-order elliptic low-pass meets DC at its ripple floor (-1 dB here, per bridge): a container
    // would lose level, and a constant input would never settle to itself and let the pin go static.
    // The first stage's numerator is scaled so that DC passes at exactly unity.
    const double dcGain = std::abs(design.Design().response(0.0));
    // A floor of -1 dB is a gain of about 0.891 and gives a scale of about 1.122. Stage gains
    // multiply, so correcting stage 0 alone corrects the cascade. A gain of zero leaves the scale
    // at 1 instead of dividing by it.
    const double dcScale = dcGain > 0.0 ? 1.0 / dcGain : 1.0;
    // Sized by the pins present at opening, one filter per pin, since channels must not share
    // filter history. The coefficients come out the same for each.
    filters.assign(pins.size(), OversamplerChannelFilter{});
    for (OversamplerChannelFilter& filter : filters)
    {
        filter.stageCount = stages;
        for (int s = 0; s < stages; ++s)
        {
            // The design's a0 is 1; dividing keeps the cascade right should it ever not be.
            const double a0 = design.DenominatorCoefficient(s, 0);
            const double scale = a0 != 0.0 ? 1.0 / a0 : 1.0;
            const double numeratorScale = s == 0 ? scale * dcScale : scale;
            OversamplerChannelFilter::Stage& stage = filter.stages[s];
            stage.a0 = static_cast<float>(a0);
            stage.a1 = static_cast<float>(design.DenominatorCoefficient(s, 1) * scale);
            stage.a2 = static_cast<float>(design.DenominatorCoefficient(s, 2) * scale);
            stage.b0 = static_cast<float>(design.NumeratorCoefficient(s, 0) * numeratorScale);
            stage.b1 = static_cast<float>(design.NumeratorCoefficient(s, 1) * numeratorScale);
            stage.b2 = static_cast<float>(design.NumeratorCoefficient(s, 2) * numeratorScale);
        }
    }
    // Pins start out as streaming, so their filters run until a stop event arrives and the output
    // has settled.
    activity.assign(pins.size(), kStreaming);
    stoppedAt.assign(pins.size(), 0);
    heldValue.assign(pins.size(), 0.0f);
    ug_base::OpenModule();
}

// Moves the shared position on by count inner samples, once per call and after the pin loops.
// Outer samples fall at phase, phase + factor and so on; consumed counts those below count. With
// factor 4, phase 1 and count 6 they fall at 1 and 5: consumed is (6 - 1 + 3) / 4 = 2, and the new
// phase is (4 + 1 - 2) % 4 = 3, as the next one is due at 9.
void ug_oversampler_io::Advance(int32_t count)
{
    // phase counts the inner samples left until the next outer sample.
    const int32_t consumed = phase >= count ? 0 : (count - phase + factor - 1) / factor;
    const int32_t block = master != nullptr ? master->BlockSize() : 1;
    // outerPosition is an index into the outer block buffers, so it wraps at the block size; the
    // lower limit of 1 keeps the modulo from dividing by zero.
    outerPosition = (outerPosition + consumed) % std::max(block, 1);
    phase = (factor + phase - count % factor) % factor;
}

// ------------------------------------------------------------------------------------- ug_oversampler_in

void ug_oversampler_in::OpenModule()
{
    ug_oversampler_io::OpenModule();
    SetProcess(runsAsModule ? static_cast<ProcessRoutine>(&ug_oversampler_in::Interpolate)
                            : &ug_base::ProcessNothing);
}

// Events reach this bridge already converted by ug_oversampler::ProcessWithEvents: param1 is the
// bridge pin's index and the time is on the inner clock. That is why they can be sent on to the
// inner graph unchanged. An index that fits no pin leaves the event to the base class.
void ug_oversampler_in::HandleEvent(DspEvent* event)
{
    const int32_t index = event->param1;
    if (index < 0 || index >= static_cast<int32_t>(pins.size()))
    {
        ug_base::HandleEvent(event);
        return;
    }
    UPlug* pin = pins[index];
    switch (event->type)
    {
        case UET_EVENT_SETPIN:
        case UET_EVENT_MIDI:
            pin->SendData(event->time, event->PayloadLength(), event->Payload());
            break;
        case UET_EVENT_STREAMING_START:
            // Also ends a countdown that is under way, so a pin that starts again before it has
            // settled is not declared static.
            activity[index] = kStreaming;
            pin->TransmitStreamingState(event->time, UPlug::kStreaming);
            break;
        case UET_EVENT_STREAMING_STOP:
            // The filter's tail flows on until the output has settled.
            MarkStopped(static_cast<size_t>(index), event->time);
            pin->TransmitStreamingState(event->time, UPlug::kStreaming);
            break;
        default:
            ug_base::HandleEvent(event);
            break;
    }
}

// Raises the rate by zero stuffing: one inner sample in factor carries an outer sample, the others
// are 0, and the low-pass fills the gaps. A pin's activity is either a named state or, when
// positive, the number of held samples still to be written before it goes static.
void ug_oversampler_in::Interpolate(int32_t bufferOffset, int32_t sampleCount)
{
    const int32_t block = master->BlockSize();
    for (size_t p = pins.size(); p-- > 0;)
    {
        UPlug* pin = pins[p];
        const float* in = Samples(outerPlugs[p]);
        float* out = Samples(pin);
        // A static pin needs neither filter nor copy: before it went static, a full block of the
        // held value was written, so its whole buffer already contains it.
        if (pin->type != DT_AUDIO || in == nullptr || out == nullptr || activity[p] == kStatic)
        {
            continue;
        }
        OversamplerChannelFilter& filter = filters[p];
        // Makes up for the zeros between outer samples. With factor 4 a constant 0.5 enters the
        // filter as 2, 0, 0, 0, whose mean is 0.5 again; without the gain the output would be a
        // quarter as loud.
        const float gain = static_cast<float>(factor);
        // Local copies, because the pins must all start from the same place; the shared phase and
        // outerPosition move only in Advance, after the loop.
        int32_t ph = phase;
        int32_t position = outerPosition;
        int32_t& left = activity[p];
        // The countdown runs sample by sample from the stop: the output is declared static after one
        // block of samples within the tolerance of the held input, wherever the host cut the blocks.
        float& target = heldValue[p];
        // The outer sample most recently taken in.
        float latest = in[ph == 0 ? position : (position + block - 1) % block];
        for (int32_t i = bufferOffset; i < bufferOffset + sampleCount; ++i)
        {
            float x = 0.0f;
            if (ph == 0)
            {
                latest = in[position];
                x = latest * gain;
                position = position + 1 < block ? position + 1 : 0;
                ph = factor;
            }
            // A settled pin's filter stops where it settled, not where the call ends.
            const float y = left == kStatic ? target : filter.Process(x);
            // Counts down for every inner sample. At an outer sample ph was just set to factor, so
            // the next one comes exactly factor samples later; with factor 1 it is 0 again at
            // once.
            --ph;
            const int64_t time = clock + (i - bufferOffset);
            if (left == kJustStopped && time >= stoppedAt[p])
            {
                // The stop takes effect at the first sample that has reached its time. The last
                // outer sample read becomes the value to settle to, and a full block of matching
                // samples is now required.
                left = block;
                target = latest;
            }
            if (left == kStatic)
            {
                out[i] = target;
            }
            else if (left > 0 && std::fabs(y - target) <= kInSettleTolerance)
            {
                out[i] = target;
                // The count reaches 0 only after block samples in a row within the tolerance. The
                // sample just written is still part of the run, so the one-shot state is dated
                // from the sample after it, time + 1.
                if (--left == 0)
                {
                    pin->TransmitStreamingState(time + 1, UPlug::kOneShot);
                }
            }
            else
            {
                out[i] = y;
                if (left > 0)
                {
                    // One sample outside the tolerance starts the count afresh. Otherwise the
                    // buffer could still hold unsettled samples when the pin is declared static,
                    // and they would be repeated from then on.
                    left = block;
                }
            }
        }
    }
    // Runs even if all pins were skipped, so that phase stays in step with the inner clock while
    // the pins are static.
    Advance(sampleCount);
}

// Used when the oversampler resumes. A pin in mid-countdown has to write a full block of held
// samples again before it goes static; pins that are streaming or already static are left as they
// are.
void ug_oversampler_in::RestartCountdowns()
{
    const int32_t block = master != nullptr ? master->BlockSize() : 1;
    for (int32_t& left : activity)
    {
        if (left > 0)
        {
            left = block;
        }
    }
}

// ------------------------------------------------------------------------------------ ug_oversampler_out

void ug_oversampler_out::OpenModule()
{
    ug_oversampler_io::OpenModule();
    SetProcess(runsAsModule ? static_cast<ProcessRoutine>(&ug_oversampler_out::Decimate)
                            : &ug_base::ProcessNothing);
}

// Every queued event is passed outward at once, whatever its time: the outer side hears it at the outer
// sample it falls in. A change of streaming state stays queued and takes effect on the pin's filter
// tail at its own sample, however the host cut the blocks.
void ug_oversampler_out::ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount)
{
    for (DspEvent* event = FirstEvent(); event != nullptr;)
    {
        // Read before the event is handled, because DeleteEvent below ends the event's life and
        // its link with it.
        DspEvent* next = event->next;
        const bool streaming =
            event->type == UET_EVENT_STREAMING_START || event->type == UET_EVENT_STREAMING_STOP;
        // Marked by an earlier call and still waiting for its own sample. Skipping it keeps the
        // outer plug from being told the same change twice.
        if (streaming && event->param2 == kPassedOutward)
        {
            event = next;
            continue;
        }
        const int32_t index = event->param1;
        const bool onPin = index >= 0 && index < static_cast<int32_t>(pins.size());
        UPlug* outer = onPin ? outerPlugs[index] : nullptr;
        const int64_t time = owner != nullptr ? owner->OuterTime(event->time) : event->time;
        switch (event->type)
        {
            case UET_EVENT_SETPIN:
            case UET_EVENT_MIDI:
                if (outer != nullptr)
                {
                    outer->SendData(time, event->PayloadLength(), event->Payload());
                }
                break;
            case UET_EVENT_STREAMING_START:
            case UET_EVENT_STREAMING_STOP:
                if (outer != nullptr)
                {
                    // The filter's tail keeps the output streaming until it has settled.
                    outer->TransmitStreamingState(time, UPlug::kStreaming);
                    // The event stays in the queue instead of being deleted, so the base class can
                    // bring it to HandleEvent later; the mark records that its outward half is
                    // done.
                    event->param2 = kPassedOutward;
                    event = next;
                    continue;
                }
                break;
            case UET_GRAPH_START:
                // Done here because the event is deleted below and so does not reach the base
                // class.
                SetProcess(runsAsModule ? static_cast<ProcessRoutine>(&ug_oversampler_out::Decimate)
                                        : &ug_base::ProcessNothing);
                break;
            default:
                break;
        }
        // Streaming changes for a connected pin have left through continue; the rest ends here,
        // including events whose index fits no pin.
        DeleteEvent(event);
        event = next;
    }
    // Only the streaming changes kept above are still queued at this point. The base class handles
    // them through HandleEvent and runs the audio routine.
    ug_base::ProcessWithEvents(bufferOffset, sampleCount);
}

// The inner half of a streaming change: it only sets the state that Decimate reads, as the outer
// plug was already told in ProcessWithEvents.
void ug_oversampler_out::HandleEvent(DspEvent* event)
{
    const int32_t index = event->param1;
    if (index < 0 || index >= static_cast<int32_t>(pins.size()))
    {
        return;
    }
    if (event->type == UET_EVENT_STREAMING_START)
    {
        activity[index] = kStreaming;
    }
    else if (event->type == UET_EVENT_STREAMING_STOP)
    {
        MarkStopped(static_cast<size_t>(index), event->time);
    }
}

// Lowers the rate: the filter takes in each inner sample, but only one result in factor is
// written. With factor 4, phase 1 and 8 samples from offset 0, the results of samples 1 and 5 go
// out. Dropping samples before the filter would fold high frequencies into the audible range.
void ug_oversampler_out::Decimate(int32_t bufferOffset, int32_t sampleCount)
{
    const int32_t block = master->BlockSize();
    for (size_t p = 0; p < pins.size(); ++p)
    {
        UPlug* pin = pins[p];
        const float* in = Samples(pin);
        float* out = Samples(outerPlugs[p]);
        if (pin->type != DT_AUDIO || in == nullptr || out == nullptr || activity[p] == kStatic)
        {
            continue;
        }
        OversamplerChannelFilter& filter = filters[p];
        int32_t& left = activity[p];
        // As on the way in: the countdown of outer samples within the tolerance of the held inner value
        // starts at the stop's own sample and ends at the sample that completes it.
        float& target = heldValue[p];
        int32_t ph = phase;
        int32_t position = outerPosition;
        for (int32_t i = bufferOffset; i < bufferOffset + sampleCount; ++i)
        {
            // A settled pin's filter stops where it settled, not where the call ends.
            const float y = left == kStatic ? target : filter.Process(in[i]);
            const int64_t time = clock + (i - bufferOffset);
            if (left == kJustStopped && time >= stoppedAt[p])
            {
                left = block;
                // The inner value at the stop is what the output must settle to. The count is in
                // outer samples here, so at factor 4 and a block of 64 it takes at least 256 inner
                // samples to run out.
                target = in[i];
            }
            if (ph == 0)
            {
                float written = y;
                if (left == kStatic)
                {
                    written = target;
                }
                else if (left > 0)
                {
                    if (std::fabs(y - target) <= kOutSettleTolerance)
                    {
                        written = target;
                        // As the count covers a block of consecutive outer samples, the held value
                        // fills the outer buffer before the plug goes static.
                        if (--left == 0)
                        {
                            // Taken as the inner sample after the last one needed, then converted,
                            // because the outer plug expects times on the outer clock.
                            const int64_t settled = time + 1;
                            outerPlugs[p]->TransmitStreamingState(
                                owner != nullptr ? owner->OuterTime(settled) : settled, UPlug::kOneShot);
                        }
                    }
                    else
                    {
                        left = block;
                    }
                }
                out[position] = written;
                position = position + 1 < block ? position + 1 : 0;
                ph = factor;
            }
            --ph;
        }
    }
    Advance(sampleCount);
}

// ---------------------------------------------------------------------------------------- ug_oversampler

ug_oversampler::~ug_oversampler()
{
    // The inner container, with every inner module and both bridges, goes with AudioMasterBase.
    container = nullptr;
}

// Takes over a finished container and puts this module in its place. A negative factor counts by
// its size, so -4 gives 4, and 0 gives 1. Own pin i becomes a copy of container pin i, and
// pinMap[i] is the bridge pin that carries it, or null for the leading pins that are skipped.
void ug_oversampler::Setup(ug_container* inner, int32_t requestedFactor, int32_t order, bool skipThreePins)
{
    up = true;
    // abs() of the most negative int is not an int; such a factor is held like any other too large.
    factor = requestedFactor == INT32_MIN ? kMaxFactor : std::clamp(std::abs(requestedFactor), 1, kMaxFactor);
    filterOrder = std::clamp(order, 1, Dsp::Elliptic::LowPass::MaxOrder);
    master = inner->master;
    // The container is nobody's child from now on: it keeps the catalogue it would have found through
    // its parents (or through the oversampler's).
    auto* outer = dynamic_cast<ug_container*>(parentContainer);
    // Must come before the parent pointer is cleared below, since Registry() may still have to
    // look through the parents.
    inner->SetModuleRegistry(inner->parentContainer == nullptr && outer != nullptr ? &outer->Registry()
                                                                                   : &inner->Registry());
    inner->parentContainer = nullptr;
    SetTopContainer(inner);
    container = inner;

    outBridge = new ug_oversampler_out;
    outBridge->Init(this, factor, up);
    outBridge->master = master;
    inBridge = new ug_oversampler_in;
    inBridge->Init(this, factor, up);
    inBridge->master = this;
    container->AddModule(outBridge);
    container->AddModule(inBridge);

    pinMap.clear();
    const size_t first = skipThreePins ? 3 : 0;
    skippedPins = first;
    // Null entries hold the places of the skipped pins, so that pinMap shares its index with the
    // container's pins. The smaller of the two sizes covers a container with fewer than three
    // pins.
    pinMap.assign(std::min(first, container->pins.size()), nullptr);
    for (size_t i = 0; i < container->pins.size(); ++i)
    {
        UPlug* pin = container->pins[i];
        auto* copy = new UPlug(this, *pin);
        AddPlug(copy);
        pin->SetRedirect(copy);
        if (i < first)
        {
            continue;
        }
        ug_oversampler_io* bridge = pin->IsOutput() ? static_cast<ug_oversampler_io*>(outBridge) : inBridge;
        // Seen from inside, directions turn round: a container input is fed by an output of the in
        // bridge, and a container output ends in an input of the out bridge.
        const int32_t direction = copy->IsOutput() ? UPlug::kInput : UPlug::kOutput;
        pinMap.push_back(bridge->AddBridgePin(direction, copy->type, copy));
    }
    UpdateAudioBuffers();
    SetDocumentModule(container->DocumentModule());
    // From here on the inner graph asks this object for sample rate, block position and
    // activation, and so runs on the inner clock.
    container->master = this;
    container->patchHost = container;
}

// Leaves a container that has its own patch manager alone. A proxy set here also tells CloneModule
// to give the clone one of its own.
void ug_oversampler::InstallPatchManagerProxy()
{
    if (container != nullptr && !container->HasPatchManager())
    {
        proxy = new DspPatchManagerProxy(this);
        container->SetPatchManager(proxy); // the container owns it
    }
}

// Needs the pinMap made by Setup. The wires inside the container that end at its IO plugs are
// moved to the matching bridge pins, so audio and events no longer pass through those plugs.
// Skipped pins have no bridge pin and keep their wiring.
void ug_oversampler::ReconnectIoPins(bool applyDefaults)
{
    for (size_t i = 0; i < container->pins.size() && i < pinMap.size(); ++i)
    {
        UPlug* pin = container->pins[i];
        UPlug* bridgePin = pinMap[i];
        if (bridgePin == nullptr)
        {
            continue;
        }
        UPlug* inside = pin->GetPartner();
        if (pin->IsOutput())
        {
            // What fed the container's output from inside now feeds the out bridge.
            if (inside != nullptr && !inside->connections.empty())
            {
                // A copy of the list, because deleting a wire takes it out of the plug's own list
                // while the loop is still walking it. For the same reason the far end is read
                // before the wire is deleted.
                const std::vector<UPlugConnection*> wires(inside->connections.begin(),
                                                          inside->connections.end());
                for (UPlugConnection* wire : wires)
                {
                    UPlug* from = wire->from;
                    UPlugConnection::Delete(wire);
                    ConnectPins(from, bridgePin);
                }
            }
            else
            {
                bridgePin->SetDefaultFromText(L"");
            }
            if (inside != nullptr)
            {
                // The IO module's plug has no more use; later plugs move up one place.
                ug_base* io = inside->owner;
                // Both ends let go of each other before the plug is deleted; otherwise the
                // container's pin would keep a pointer to freed memory.
                pin->SetPartner(nullptr);
                inside->SetPartner(nullptr);
                if (io != nullptr)
                {
                    io->pins.erase(std::remove(io->pins.begin(), io->pins.end(), inside), io->pins.end());
                    for (size_t k = 0; k < io->pins.size(); ++k)
                    {
                        // A plug's index must equal its place in the list, since events and wires
                        // find pins by it.
                        io->pins[k]->index = static_cast<int32_t>(k);
                    }
                }
                delete inside;
            }
        }
        else if (inside != nullptr)
        {
            // What the container's input fed inside is fed by the in bridge.
            const std::vector<UPlugConnection*> wires(inside->connections.begin(), inside->connections.end());
            for (UPlugConnection* wire : wires)
            {
                UPlug* to = wire->to;
                UPlugConnection::Delete(wire);
                ConnectPins(bridgePin, to);
            }
        }
    }
    UpdateAudioBuffers();
    if (applyDefaults)
    {
        Voice* first = container->voices[0];
        // Defaults may add hidden modules to the voice: by index.
        for (size_t m = 0; m < first->modules.size(); ++m)
        {
            first->modules[m]->ApplyPinDefaults();
        }
    }
    // Comes last, when wires, buffers and defaults are in place.
    container->FinishGraph();
}

// Does for a cloned container what Setup does for a new one, but looks for the bridges among the
// modules of voice 0 instead of making them. The caller must have set factor, up, skippedPins and
// the size of pinMap, and this module's own pins must exist.
void ug_oversampler::Adopt(ug_container* inner)
{
    container = inner;
    SetTopContainer(inner);
    inBridge = nullptr;
    outBridge = nullptr;
    for (ug_base* module : inner->voices[0]->modules)
    {
        if (auto* in = dynamic_cast<ug_oversampler_in*>(module); in != nullptr && inBridge == nullptr)
        {
            inBridge = in;
        }
        else if (auto* out = dynamic_cast<ug_oversampler_out*>(module);
                 out != nullptr && outBridge == nullptr)
        {
            outBridge = out;
        }
    }
    if (inBridge == nullptr || outBridge == nullptr)
    {
        return;
    }
    inBridge->Init(this, factor, up);
    outBridge->Init(this, factor, up);
    // The cloned bridges need the plugs of this oversampler, not those of its prototype, so the
    // lists are built anew.
    inBridge->outerPlugs.clear();
    outBridge->outerPlugs.clear();
    pinMap.assign(pinMap.size(), nullptr);
    size_t nextIn = 0;
    size_t nextOut = 0;
    for (size_t i = 0; i < container->pins.size() && i < pins.size(); ++i)
    {
        container->pins[i]->SetRedirect(pins[i]);
        if (i < skippedPins || i >= pinMap.size())
        {
            continue;
        }
        const bool output = container->pins[i]->IsOutput();
        ug_oversampler_io* bridge = output ? static_cast<ug_oversampler_io*>(outBridge) : inBridge;
        size_t& next = output ? nextOut : nextIn;
        if (next < bridge->pins.size())
        {
            // Setup added bridge pins in the order of the container's pins, so counting through
            // each bridge finds them again. For container pins in, out, in with none skipped,
            // pinMap becomes in bridge pin 0, out bridge pin 0, in bridge pin 1.
            pinMap[i] = bridge->pins[next++];
            bridge->outerPlugs.push_back(pins[i]);
        }
    }
    SetDocumentModule(container->DocumentModule());
    container->master = this;
    container->patchHost = container;
}

// The inner graph is copied with a map of its own, so the caller's map is not used. The settings
// and the size of pinMap are copied first because Adopt reads them.
ug_base* ug_oversampler::CloneModule(CloneMap& /*cloneMap*/)
{
    auto* clone = new ug_oversampler;
    LinkClone(clone);
    clone->factor = factor;
    clone->up = up;
    clone->filterOrder = filterOrder;
    clone->skippedPins = skippedPins;
    clone->pinMap.assign(pinMap.size(), nullptr);

    // A whole copy of the inner graph: every module of every voice, and every wire between them.
    CloneMap innerMap;
    auto* inner = static_cast<ug_container*>(container->CloneInto(nullptr, innerMap));
    inner->SetModuleRegistry(&container->Registry());
    for (const auto& [prototype, copy] : innerMap)
    {
        for (size_t p = 0; p < prototype->pins.size() && p < copy->pins.size(); ++p)
        {
            UPlug* pin = prototype->pins[p];
            // Walking only from the outputs makes each wire once; from both ends it would be made
            // twice.
            if (!pin->IsOutput())
            {
                continue;
            }
            for (UPlugConnection* wire : pin->connections)
            {
                const auto found = innerMap.find(wire->to->owner);
                const auto index = static_cast<size_t>(wire->to->index);
                // A wire is copied only if its far end was copied too, so the clone gets no wire
                // into the prototype's graph.
                if (found != innerMap.end() && index < found->second->pins.size())
                {
                    UPlug::ConnectDirect(copy->pins[p], found->second->pins[index]);
                }
            }
        }
    }
    if (proxy != nullptr)
    {
        clone->proxy = new DspPatchManagerProxy(clone);
        inner->SetPatchManager(clone->proxy);
    }
    clone->Adopt(inner);
    clone->UpdateAudioBuffers();
    return clone;
}

// Clocks and run list are reset before the container opens, because modules activated while it
// opens go into that list and take their clock from innerStepEnd. The clock offset is worked out
// last, once the base class has opened this module.
void ug_oversampler::OpenModule()
{
    innerClock = 0;
    innerBlockStart = 0;
    innerStepEnd = 0;
    clockOffset = 0;
    runList.Reset();
    innerBlockEnd = master->BlockSize();
    if (container != nullptr)
    {
        container->master = this;
        container->OpenModule();
    }
    ug_base::OpenModule();
    ResyncClockOffset();
}

// The inner voices close before this module does. The container's open flag is cleared by hand, as
// only its voices are closed here.
void ug_oversampler::Close()
{
    if (container != nullptr)
    {
        container->CloseVoices();
        container->flags &= ~kFlagOpen;
    }
    ug_base::Close();
}

void ug_oversampler::SetVoiceId(int32_t voice)
{
    ug_base::SetVoiceId(voice);
    if (container != nullptr)
    {
        container->SetVoiceId(voice);
    }
}

// The inner clock moves only while this module processes, so after a sleep the outer clock has run
// ahead of it and the offset between the two must be found again.
void ug_oversampler::Wake()
{
    ug_base::Wake();
    ResyncClockOffset();
}

void ug_oversampler::Resume()
{
    ug_base::Resume();
    ResyncClockOffset();
    if (outBridge != nullptr)
    {
        // The outer position is the distance from the start of the current outer block: clock 1030
        // in a block begun at 1024 gives 6.
        outBridge->SyncOuterPosition(static_cast<int32_t>(clock - master->BlockStartClock()));
    }
    if (inBridge != nullptr)
    {
        inBridge->RestartCountdowns();
    }
}

// Works in two stages. Events due before the end of this stretch are first taken from the queue
// and, if they concern a mapped pin, handed to its bridge; then the inner graph is run for factor
// times as many samples.
void ug_oversampler::ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount)
{
    const int64_t end = clock + sampleCount;
    while (DspEvent* event = FirstEvent())
    {
        if (event->time >= end)
        {
            break;
        }
        event = PopFirstEvent();
        const int32_t index = event->param1;
        switch (event->type)
        {
            case UET_UI_NOTIFY:
                OnGuiNotify(event->param1, event->param2);
                break;
            case UET_CALLBACK:
                // A timed call runs only at the start of the sub-block it falls in.
                if (event->time == clock)
                {
                    HandleEvent(event);
                }
                break;
            case UET_EVENT_SETPIN:
            case UET_EVENT_STREAMING_START:
            case UET_EVENT_STREAMING_STOP:
            case UET_EVENT_MIDI:
                if (index >= 0 && static_cast<size_t>(index) < pinMap.size() && pinMap[index] != nullptr)
                {
                    UPlug* bridgePin = pinMap[index];
                    // Outer to inner time. With factor 4 and an offset of -4000, outer time 1010
                    // becomes 40.
                    event->time = static_cast<int64_t>(factor) * event->time + clockOffset;
                    event->param1 = bridgePin->index;
                    bridgePin->owner->InsertEvent(event);
                    // The bridge's queue has the event now, so the delete below must not be
                    // reached.
                    continue;
                }
                break;
            default:
                break;
        }
        delete event;
    }

    if (inBridge != nullptr)
    {
        inBridge->SyncOuterPosition(bufferOffset);
    }
    if (outBridge != nullptr)
    {
        outBridge->SyncOuterPosition(bufferOffset);
    }
    const int32_t block = master->BlockSize();
    int64_t remaining = static_cast<int64_t>(sampleCount) * factor;
    while (remaining > 0)
    {
        const int32_t position = static_cast<int32_t>(innerClock % block);
        // A step stops at the end of the inner block, because module buffers are one block long.
        // With block 64, inner position 48 and 40 samples to go, the first step is 16 samples from
        // 48 and the second 24 from 0.
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(remaining, block - position));
        innerStepEnd = innerClock + step;
        // A module that leaves the list while it runs keeps its forward link, so the walk goes on.
        for (EventProcessor* module = runList.First(); !runList.IsEnd(module);)
        {
            const int64_t from = module->clock;
            // A module whose clock lies inside the step runs only the rest of it: for a step from
            // 128 to 192 and a clock of 150, that is 42 samples from position 22. One whose clock
            // is already at the step's end is passed over.
            if (from > innerClock && from < innerStepEnd)
            {
                module->ProcessWithEvents(position + static_cast<int32_t>(from - innerClock),
                                          static_cast<int32_t>(innerStepEnd - from));
            }
            else if (from != innerStepEnd)
            {
                module->ProcessWithEvents(position, step);
            }
            module = module->nextInRun[0];
        }
        innerClock += step;
        remaining -= step;
        // Steps do not cross a block boundary, so the inner clock meets this limit exactly and
        // moving on by one block is enough.
        if (innerClock >= innerBlockEnd)
        {
            innerBlockStart += block;
            innerBlockEnd += block;
        }
    }
    clock = end;
}

// ------------------------------------------------------------------------ IKvAudioMaster for the inside

float ug_oversampler::SampleRate()
{
    return master->SampleRate() * static_cast<float>(factor);
}

// The inner block has as many samples as the outer one, not factor times as many; one outer block
// is therefore worked through as factor inner blocks.
int32_t ug_oversampler::BlockSize()
{
    return master->BlockSize();
}

int32_t ug_oversampler::BlockPosition()
{
    return static_cast<int32_t>(innerClock % master->BlockSize());
}

// The new module's clock tells the run loop whether to run it in the current step. If the module
// before it has finished the step, or there is none, it gets the step's end and waits for the next
// step. Between steps innerStepEnd equals innerClock, so both branches give the same time.
void ug_oversampler::ActivateModule(EventProcessor* module)
{
    EventProcessor* predecessor = runList.Insert(module);
    if (predecessor == nullptr || predecessor->clock == innerStepEnd)
    {
        module->SyncClock(innerStepEnd);
    }
    else
    {
        module->SyncClock(innerClock); // the module before it has not run yet in this step
    }
}

void ug_oversampler::DeactivateModule(EventProcessor* module)
{
    runList.Remove(module);
}

// Only a sleeping module is put in, so one that is already running is not inserted into the run
// list twice.
void ug_oversampler::ReactivateModule(EventProcessor* module)
{
    if (module->asleep)
    {
        ActivateModule(module);
    }
}

// Handles are left to the outer master, so modules inside and outside the oversampler share one
// set of numbers.
void ug_oversampler::RegisterHandle(dsp_msg_target* object, int32_t objectHandle)
{
    master->RegisterHandle(object, objectHandle);
}

void ug_oversampler::AssignNewHandle(dsp_msg_target* object)
{
    master->AssignNewHandle(object);
}

dsp_msg_target* ug_oversampler::HandleToObject(int32_t objectHandle)
{
    return master->HandleToObject(objectHandle);
}

IKvShellDsp* ug_oversampler::Shell()
{
    return master->Shell();
}

void ug_oversampler::SharedLookup(const std::wstring& name, LookupTable** table, int32_t sampleRate,
                                  bool integer, bool create)
{
    master->SharedLookup(name, table, sampleRate, integer, create);
}

VstTimeInfo* ug_oversampler::HostTimeInfo(int32_t filter)
{
    return master->HostTimeInfo(filter);
}

void ug_oversampler::RegisterTimeInfoClient(ITimeInfoClient* client)
{
    master->RegisterTimeInfoClient(client);
}

// The time is first brought onto this oversampler's own (outer) clock, which for an oversampler inside
// another one is itself a converted clock, then scaled onto the inner clock.
int64_t ug_oversampler::MakeClock64(ug_base* /*container*/, int64_t time)
{
    int64_t outer = time;
    if (parentContainer != nullptr)
    {
        ug_base* top = parentContainer;
        // Setup cuts the parent link of an oversampled container, so the climb ends at the nearest
        // enclosing one. Its master is then the oversampler around this one, or the outermost
        // master if there is none.
        while (top->parentContainer != nullptr)
        {
            top = top->parentContainer;
        }
        if (top->master != nullptr)
        {
            outer = top->master->MakeClock64(parentContainer, time);
        }
    }
    // Nested factors multiply: with offsets of 0, time 10 becomes 40 in an enclosing oversampler
    // of factor 4, and 80 here with factor 2.
    return static_cast<int64_t>(factor) * outer + clockOffset;
}

intptr_t ug_oversampler::CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option)
{
    return master->CallHost(opcode, index, value, pointer, option);
}

void ug_oversampler::RequestRestart()
{
    master->RequestRestart();
}

void ug_oversampler::OnFadeOutDone()
{
    master->OnFadeOutDone();
}

bool ug_oversampler::OpenProtectedFile(CFile& file, const std::wstring& name, const std::wstring& kind,
                                       unsigned openMode)
{
    return master->OpenProtectedFile(file, name, kind, openMode);
}
