#pragma once

#include "core/HeldSnapshots.h"
#include "modules/ModuleFrame.h"
#include "modules/sources/ug_envelope.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Module_Info;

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

// The drawings of one envelope, one per program. The GUI side publishes each edited version of a
// program's drawing here and then notifies the module (code 7); the audio side holds the newest version
// of the program in force at each note's attack, and of that same program at each edit notice, until
// the note has ended, so a program change leaves a sounding note alone while an edit reaches it. A module
// that keeps one drawing for every program reads program 0's. Nothing is allocated or freed on the audio
// thread.
class EnvelopeSegmentChannel
{
public:
    static constexpr int32_t kPrograms = 128;
    using Version = HeldSnapshots<EnvelopeSegmentList, kPrograms>::Version;

    // Writer.
    void Publish(int32_t program, std::unique_ptr<EnvelopeSegmentList> list);
    // Program 0's drawing, which every program plays until one of its own is published.
    void Publish(std::unique_ptr<EnvelopeSegmentList> list) { Publish(0, std::move(list)); }
    void SetSingleDrawing(bool single) { singleDrawing.store(single, std::memory_order_release); }
    bool IsSingleDrawing() const { return singleDrawing.load(std::memory_order_acquire); }
    // Frees every replaced version no note holds any more.
    void CollectRetired() { drawings.CollectRetired(); }
    // Replaced versions not freed yet: sounding notes still hold them, or the last collection was early.
    size_t Retired() const { return drawings.Retired(); }

    // Reader: holds the newest version of the program's drawing, else program 0's; null when nothing
    // was published. Held until LetGo.
    const Version* Hold(int32_t program);
    static void LetGo(const Version* version)
    {
        HeldSnapshots<EnvelopeSegmentList, kPrograms>::LetGo(version);
    }

private:
    size_t Slot(int32_t program) const;

    HeldSnapshots<EnvelopeSegmentList, kPrograms> drawings;
    std::atomic<bool> singleDrawing{false};
};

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
// A note is an attack (a gate rise) and everything up to the end of its release or the next attack:
// it plays the drawing of the program in force at its attack to the end, whatever program is chosen
// meanwhile, and follows every edit of that program's drawing at once. A legato note change that keeps the
// gate high is no attack and keeps the drawing; a retrigger is an attack, which starts the newest drawing
// from the level reached.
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
    // The drawing as a text of "(time,level)" pairs, "S" before the sustain point: the value the module
    // keeps per program, as the patch parameter of this id.
    static constexpr int32_t kDrawingParameter = 0;
    static constexpr const wchar_t* kDefaultDrawingText = L"(0.1,1.0)S(0.4,0.8)(1.0,0.0)";

    static const LibraryModuleRecord kRegistration;
    // The type's factory: the type describes the drawing's parameter, which no pin carries, before its
    // first object lists the pins.
    static IDspObject* Create(Module_Info* type);

    ug_envelope_ms();
    ~ug_envelope_ms() override;
    ug_envelope_ms(const ug_envelope_ms&) = delete;
    ug_envelope_ms& operator=(const ug_envelope_ms&) = delete;

    ug_base* CreateInstance() override { return new ug_envelope_ms; }
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void OpenModule() override;
    void Resume() override;
    void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state) override;
    void OnGuiNotify(int32_t code, int32_t value) override;
    // A program change of the container that holds the programs: its drawing plays from the next note.
    void OnProgramChange(int64_t time, int32_t newProgram) override;
    void StartSegment() override;
    void NextSegment() override;

    // The record at the index of the drawing this envelope plays (clamped into it).
    EnvelopeSegment Record(int32_t index) const;

private:
    const EnvelopeSegmentList& Records() const;
    // At an attack: the newest drawing of the program in force becomes the note's.
    void TakeDrawing();
    // The note has ended: its drawing may be freed.
    void LetGoOfDrawing();
    // At an edit notice: a sounding note takes the newest version of its own program's drawing.
    void TakeEditedDrawing();
    void LoadSegments();
    void ReloadSegments();
    // Takes the program of the container that holds the programs, as it was at the envelope's clock.
    void FollowHostProgram();

    std::shared_ptr<EnvelopeSegmentChannel> channel;
    const EnvelopeSegmentChannel::Version* drawing = nullptr;
    // The program the sounding note's drawing was taken for.
    int32_t drawingProgram = 0;
    bool noteSounding = false;
    int32_t program = 0;
};
