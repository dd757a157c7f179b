#pragma once

#include "core/SnapshotExchange.h"
#include "modules/ModuleFrame.h"
#include "modules/sources/ug_envelope.h"

#include <cstdint>
#include <memory>
#include <vector>

// One segment of a drawn envelope: the level it runs to (1.0 = 10 V), its rate in level units per
// second (always positive) and its kind.
struct EnvelopeSegment
{
    static constexpr int32_t kOrdinary = 0;
    static constexpr int32_t kSustain = 1;
    static constexpr int32_t kLast = 2;

    float level = 0.0f;
    float rate = 0.0f;
    int32_t kind = kOrdinary;
};

// A point of the drawing: time in seconds from the gate, level, and whether the envelope holds there.
struct EnvelopePoint
{
    double seconds = 0.0;
    float level = 0.0f;
    bool sustain = false;
};

// An immutable version of a drawn envelope: one record per point in time order, the last point of
// kind kLast, then one spare record {0, 10, kLast}.
struct EnvelopeSegmentList
{
    std::vector<EnvelopeSegment> records;

    // The records of a drawing; the first point is reached from (0 s, level 0).
    static std::unique_ptr<EnvelopeSegmentList> FromPoints(const std::vector<EnvelopePoint>& points);
    // What the editor starts with: up to 1.0 at 0.1 s, sustain at 0.8 at 0.4 s, down to 0 at 1.0 s.
    static const EnvelopeSegmentList& DefaultDrawing();
};

// The GUI side publishes each edited version here and then notifies the module (code 7); the audio side
// reads the newest. Nothing is freed on the audio thread.
using EnvelopeSegmentChannel = PublishedSnapshot<EnvelopeSegmentList>;

// The channel of each drawn envelope, keyed by its document module, so the editor and the engine modules
// built from that document module find the same one.
namespace EnvelopeSegmentChannels
{
std::shared_ptr<EnvelopeSegmentChannel> Obtain(const void* owner);
// The document module is going away; engines built from it keep their reference until they close.
void Release(const void* owner);
} // namespace EnvelopeSegmentChannels

// "Multistage Env": an envelope whose segments are drawn in a panel editor. Without a published drawing
// it plays the editor's default drawing.
class ug_envelope_ms : public ug_envelope_base
{
public:
    enum Pin
    {
        kGate,
        kOverallLevel,
        kSignalOut,
        kIgnoreProgramChange,
        kPinCount,
    };
    // GUI notification: the segment list was edited.
    static constexpr int32_t kNotifySegmentsEdited = 7;

    static const LibraryModuleRecord kRegistration;

    ug_envelope_ms();

    ug_base* CreateInstance() override { return new ug_envelope_ms; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void OnGuiNotify(int32_t code, int32_t value) override;
    void StartSegment() override;
    void NextSegment() override;

    // Before open: the channel to read (otherwise the document module's, or none).
    void AttachChannel(std::shared_ptr<EnvelopeSegmentChannel> segmentChannel);

    void LoadSegments();
    void ReloadSegments();

    // The record at the index of the newest version (clamped into it).
    EnvelopeSegment Record(int32_t index);

private:
    const EnvelopeSegmentList& Records();

    std::shared_ptr<EnvelopeSegmentChannel> channel;
};
