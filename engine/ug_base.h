#pragma once

#include "catalogue/IDspObject.h"
#include "engine/EventProcessor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CUG;
class IDspPatchManager;
class InterfaceObject;
class LookupTable;
class Module_Info;
class UPlug;
class ULookup;
class ULookup_Integer;
class ug_base;

// Prototype -> clone, filled while voices are cloned.
using CloneMap = std::map<const ug_base*, ug_base*>;

// Base of every DSP module. A module type supplies its pins (ListInterface), its process routines, its
// reaction to input state changes (OnPlugStateChange) and its opening (OpenModule); everything else
// has a working default here.
class ug_base : public EventProcessor, public IDspObject
{
public:
    // A process routine: (buffer offset, sample count). Derived routines are stored with SetProcess.
    using ProcessRoutine = void (ug_base::*)(int32_t bufferOffset, int32_t sampleCount);
    // A routine called back at a given time (ScheduleCallback).
    using CallbackRoutine = void (ug_base::*)();
    struct LaneBank;
    struct CloneChain;

    // What every sub-block reads of a module (the run-list walk, a bank gathering its clones) stands
    // first, next to the clock and the event list, so it takes as few cache lines as it can.
    const LaneBank* laneBank = nullptr;
    ug_base* cloneHead = nullptr;

protected:
    ProcessRoutine process = &ug_base::ProcessNothing;

private:
    // Shared by the module and its voice clones; a module without clones has one of its own once it
    // stores anything there, and before that reads an empty one.
    CloneChain* chain;

public:
    // Both fit 16 bits: a container has at most kMaxPolyphony + kMaxReserveVoices voices, and a
    // chain's running list (a clone per voice of every container it sits in) holds at most
    // kMaxRunningClones.
    int16_t runningSlot = -1; // this module's place in its chain's runningClones, -1 when not there
    static constexpr size_t kMaxRunningClones = INT16_MAX;
    int16_t voiceId = -1;
    int32_t sleepCountdown = 0;

    // Module flags.
    static constexpr uint32_t kFlagDefaultSetter = 0x1;
    static constexpr uint32_t kFlagAcceptsPolyphony = 0x2; // polyphonic inputs without a voice mute
    static constexpr uint32_t kFlagPolyphonic = 0x4;       // one clone per voice
    static constexpr uint32_t kFlagMarkedUp = 0x8;
    static constexpr uint32_t kFlagMarkedDown = 0x10;
    static constexpr uint32_t kFlagNoteSource = 0x20;
    static constexpr uint32_t kFlagVoiceBoundary = 0x40;
    static constexpr uint32_t kFlagSuspended = 0x80; // suspended on request
    static constexpr uint32_t kFlagOpen = 0x100;
    static constexpr uint32_t kFlagNeverSuspend = 0x200;
    // On voice 0's note source: the voice mutes inserted behind its voices get their option pin set.
    static constexpr uint32_t kFlagVoiceMuteOption = 0x400;
    static constexpr uint32_t kFlagSumming = 0x800;
    static constexpr uint32_t kFlagSelected = 0x1000;
    static constexpr uint32_t kFlagSortAhead = 0x2000; // 200 is added to its sort order
    static constexpr uint32_t kFlagAsterisk = 0x4000;
    // Mark the patch-parameter setter and watcher; nothing reads them.
    static constexpr uint32_t kFlagParamSetter = 0x40000;
    static constexpr uint32_t kFlagParamWatcher = 0x80000;
    static constexpr uint32_t kFlagClonedVoices = 0x100000;
    static constexpr uint32_t kFlagVoiceMute = 0x200000;
    static constexpr uint32_t kFlagNotASource = 0x400000; // an input fed only by it counts as unconnected

    ug_base();
    // Deletes every pin with its wires, then the event list.
    ~ug_base() override;

    // --- Virtual operations -----------------------------------------------------------------------
    // Wakes the module (unless suspended on request), then OnGuiMessage.
    void OnMessage(int32_t messageId, my_input_stream& stream) override;
    // Runs the process routine between the events of the sub-block (pin values of a time first).
    void ProcessWithEvents(int32_t bufferOffset, int32_t sampleCount) override;
    // Code 1: send every output value again.
    void OnGuiNotify(int32_t code, int32_t value) override;
    void HandleEvent(DspEvent* event) override;
    // Lane-bank modules keep their chain's list of running clones.
    void OnRunListJoined() override;
    void OnRunListLeft() override;

    // A new, empty object of the module's class.
    virtual ug_base* CreateInstance() = 0;
    // CreateInstance, then LinkClone.
    virtual ug_base* CloneModule(CloneMap& cloneMap);
    // CloneModule; the clone joins the container and the map records it.
    virtual ug_base* CloneInto(ug_base* container, CloneMap& cloneMap);
    virtual void OnProgramChange(int64_t time, int32_t program);
    // Leaves the run list while the module's voice is suspended (unless flag 0x200).
    virtual void SuspendRequest();
    virtual void Resume();
    // An input changed its streaming state (state 1: changed once, now static).
    virtual void OnPlugStateChange(int64_t time, UPlug* pin, int32_t state);
    // Pushes one description per pin, in pin order, bound to this object's members.
    void ListInterface(std::vector<InterfaceObject*>& list) override;
    void SetModuleInfo(Module_Info* info) override;
    // Derived modules open themselves first, then call this.
    virtual void OpenModule();
    virtual void Close();
    // "noti": NotifyClones.
    virtual void OnGuiMessage(int32_t messageId, my_input_stream& stream);
    virtual bool HasLivePolyphonicInput();
    virtual void PropagateFlagsDown();
    virtual void PropagateFlagsUp();
    virtual void SetVoiceId(int32_t voice);
    virtual void PropagateVoiceIdDown(int32_t voice);
    virtual void PropagateVoiceIdUp(int32_t voice);
    virtual void UpdateAudioBuffers();
    // Whether the module type only ever writes this audio output: never reads its samples back (to
    // settle, sleep, smooth or feed back). Such an output that no wire takes may share one write-only
    // block with others (ShareUnwiredOutputs).
    virtual bool OutputIsWriteOnly(const UPlug& /*pin*/) const { return false; }
    // Before opening: the write-only outputs no wire takes give up their blocks for the engine's one.
    void ShareUnwiredOutputs();
    // Modules with pins made at run time bind the pin's value and buffer here.
    virtual void GetPinStorage(int32_t pinIndex, UPlug* pin);
    // What the graph build tells a module of its document module once the pins are bound, as plain
    // data (the engine never sees the document). Voice clones are made later and copy what they need.
    struct DocumentModuleFacts
    {
        std::wstring firstEnumOutputList; // list text of the first enum output plug; empty without one
    };
    virtual void SetupFromModule(const DocumentModuleFacts& /*facts*/) {}
    // The patch manager that serves this module's parameter pins: the parent container's.
    virtual IDspPatchManager* PatchHost();

    // Hidden modules of a container, made on first use; a plain module has none (null).
    virtual ug_base* GetDefaultSetter();
    virtual ug_base* GetParamSetter();
    // Routes a host-control pin (the container answers; a plain module takes none).
    virtual bool ConnectHostControl(int32_t hostControlId, UPlug* pin);
    // Voice events (UET_SUSPEND, UET_DEACTIVATE_VOICE, param3 the voice index) are carried out by the
    // container that owns the voices: a module hands them on to its parent container, a container
    // overrides this and acts on its own voices.
    virtual void OnVoiceEvent(DspEvent* event);

    // --- Services for derived modules ---------------------------------------------------------------
    float SampleRate() const;
    int32_t BlockPosition() const;
    void ResetSleepCountdown();
    // A process routine: leaves the run list when no event is queued.
    void SleepProcess(int32_t bufferOffset, int32_t sampleCount);
    void SuspendIfNoEvents();
    void SetPolyphonic(bool polyphonic);
    ug_base* FirstClone() const { return cloneHead; }
    UPlug* FindPlugById(int32_t pinId) const;
    UPlug* FindPlugByName(const std::wstring& name);
    // Appends; sets the pin's index and, when it has none, its pin id.
    void AddPlug(UPlug* pin);
    void UpdateAllBuffers();
    void GetSharedLookup(const std::wstring& name, ULookup** table, int32_t sampleRate, bool create);
    void GetSharedLookupInteger(const std::wstring& name, ULookup_Integer** table, int32_t sampleRate,
                                bool create);
    // The shared "Sine-C Interpolation" table: 33 rows of 8 taps, filled on first use.
    ULookup* GetSincInterpolationTable();

    // Calls the routine on this module when its clock reaches the time.
    void ScheduleCallback(int64_t time, CallbackRoutine routine);
    template<class Derived>
    void ScheduleCallback(int64_t time, void (Derived::*routine)())
    {
        ScheduleCallback(time, static_cast<CallbackRoutine>(routine));
    }
    // A value or MIDI event for one of this module's pins, from two byte spans laid end to end.
    void PostDataEvent(int64_t time, int32_t pinIndex, int32_t datatype, const void* bytes1, int32_t length1,
                       const void* bytes2 = nullptr, int32_t length2 = 0);
    // Of the pin events of that pin due by the current internal block's start, keeps only the latest.
    void PurgePinEvents(int32_t pinIndex);
    // Writes a value event's payload into the pin's storage.
    void SetPinValueFromEvent(const DspEvent& event);
    void SendPinValue(int64_t time, UPlug* pin);
    void ResendOutputValues();

    void RequestGuiRefresh();
    // "mbox" to the shell: the module type's name, " : ", the text, and the message-box style.
    void ShowMessage(const std::wstring& text, int32_t style = 0);
    // ShowMessage in two halves, for a report made off the audio thread: the text as the GUI side
    // receives it (the module's type, then the text), and its send, which allocates nothing.
    std::u16string MessageText(const std::wstring& text) const;
    void SendMessageText(const std::u16string& units, int32_t style = 0);
    // Reads (code, value) and queues UET_UI_NOTIFY on this module and on every clone.
    void NotifyClones(my_input_stream& stream);

    // --- Set-up -------------------------------------------------------------------------------------
    // One plug per entry of the own pin list that is not a GUI pin (or is one with
    // kPinFlagReversedDirection) and has neither kPinFlagAutoDuplicate nor kPinFlagValueFieldPin.
    void AddPinsFromList();
    // For modules the engine makes itself: a new engine handle, the parent's master and patch host,
    // and one plug per DSP pin of the type (automatic duplicates skipped).
    void SetupFromModuleInfo(Module_Info* info);
    // Where an input that no wire feeds finds its default text: nullopt when something else serves it
    // (a host control, a parameter).
    using PinDefaultSource = std::function<std::optional<std::wstring>(const UPlug& pin)>;
    // Binds every input that no wire feeds (MIDI aside) to its default: the text `source` gives, or
    // without a source the type's pin description. An audio input reads its source's block every
    // sample, so one left without a source after that is fed the type's default (or "0") anyway.
    // The graph build and the module test bench both bind inputs through this.
    void ApplyPinDefaults(const PinDefaultSource& source = {});
    // The default text of the type's description of the pin, if the type describes it.
    std::optional<std::wstring> DescribedDefault(const UPlug& pin);
    // Pins of the module's type that none of its pins carries (a damaged or older project lacks
    // them) are added from their descriptions, so every variable the module reads or writes is bound.
    void AddMissingTypePins();
    // Appends the clone to this module's chain and gives it this module's set-up and pins.
    void LinkClone(ug_base* clone);
    void CopyPinsFrom(ug_base* prototype);
    void MarkPolyphonicIfBoth();

    // Stores a derived class's process routine.
    template<class Derived>
    void SetProcess(void (Derived::*routine)(int32_t, int32_t))
    {
        process = static_cast<ProcessRoutine>(routine);
    }
    void SetProcess(ProcessRoutine routine) { process = routine; }
    ProcessRoutine GetProcess() const { return process; }
    bool IsProcess(ProcessRoutine routine) const { return process == routine; }

    // The routine every module starts with: does nothing.
    void ProcessNothing(int32_t bufferOffset, int32_t sampleCount);

    // A module type whose clones across the voices of a container can run as one bank: for a
    // sub-block where each runs the same routine from the same clock with nothing due inside it, `step`
    // does what each clone's own routine would, bit for bit.
    struct LaneBank
    {
        // The type's own conditions (its routine among them) on the clone that leads the bank, for a
        // sub-block of that many samples from its clock. They are asked once a sub-block: a clone that
        // runs the leader's routine from the leader's clock joins without being asked, so conditions
        // on a clone's own state beyond its routine are the step's to check.
        bool (*qualifies)(const ug_base& clone, int32_t sampleCount);
        // Runs `count` clones (at most kMaxBankLanes) over the sub-block, on the engine's voiceLanes;
        // a member its kernel cannot take runs its own routine there.
        void (*step)(ug_base* const* clones, int32_t count, int32_t bufferOffset, int32_t sampleCount,
                     int32_t voiceLanes);
    };
    static constexpr int32_t kMaxBankLanes = 64;

    // What every clone of a chain has in common, kept once for the chain.
    struct CloneChain
    {
        CloneChain() = default;
        CloneChain(const CloneChain&) = delete;
        CloneChain& operator=(const CloneChain&) = delete;
        ~CloneChain();

        Module_Info* moduleInfo = nullptr;
        CUG* documentModule = nullptr;
        // Lane-bank modules: the members of the chain now in a run list, in no particular order, so a
        // bank is gathered from the clones that run and never from sleeping ones. Room for every member
        // is reserved as clones are linked: joining never allocates on the audio thread.
        std::vector<ug_base*> runningClones;
        // The head's own pin list, fetched once; clones whose pins bind the same members, each moved by
        // the clone's distance from the head, read it instead of keeping a copy of every text.
        std::vector<InterfaceObject*>* pinList = nullptr;
        int32_t members = 0; // modules that read it; the last one to go frees it
        // Learnt from the first clone: whether clones may share the head's pin list.
        enum class ClonePins : int8_t
        {
            kUnknown,
            kShared,
            kOwnList,
        };
        ClonePins clonePins = ClonePins::kUnknown;
    };

    Module_Info* ModuleInfo() const { return chain->moduleInfo; }
    CUG* DocumentModule() const { return chain->documentModule; }
    // For the whole chain: a document module that goes away clears it for every clone.
    void SetDocumentModule(CUG* module);
    const std::vector<ug_base*>& RunningClones() const { return chain->runningClones; }

    // --- Fields ----------------------------------------------------------------------------------------
    std::vector<UPlug*> pins;
    // The container that owns the module and the one whose patch manager serves it (containers are
    // modules too; the container code knows their full type).
    ug_base* parentContainer = nullptr;
    ug_base* patchHost = nullptr;
    ug_base* nextClone = nullptr;

private:
    // ProcessWithEvents where an event is due inside the sub-block: kept out of line, so the common
    // straight call does not pay for this one's registers.
    [[gnu::noinline]] void ProcessBetweenEvents(int32_t bufferOffset, int32_t sampleCount);
    // Runs this module with the clones that qualify as one bank; false when it has to run alone.
    bool RunLaneBank(int32_t bufferOffset, int32_t sampleCount);

    // The record this module writes to: its chain's, or a new one of its own.
    CloneChain& OwnChain();
    // Leaves its own chain for the head's (LinkClone). A list of pins it fetched alone stays its own.
    void JoinChain(ug_base& head);

    // The module's own pin list, fetched once (FindPlugByName, AddPinsFromList): the chain's, or for a
    // clone that cannot share it, one of its own.
    const std::vector<InterfaceObject*>& OwnPinList();
    // A linked clone that reads its head's list (its chain learnt it may).
    bool SharesHeadPinList() const;
    // Non-zero while the clone reads the head's list: its address less the head's, whose members the
    // list's descriptions point at.
    uintptr_t PinListDistance() const;
    // The pins of a new clone of `prototype` (CopyPinsFrom).
    void AddClonePins(ug_base& prototype);
    // A plug from a description of the own pin list, bound to this module's members.
    // Made in `place` when given (a slot of plugBlock).
    UPlug* NewPlug(const InterfaceObject& description, void* place = nullptr);
    // A clone's own pin list, where it cannot read the head's; null otherwise.
    std::vector<InterfaceObject*>* ownPinList = nullptr;
    // The plugs of the own pin list made in one allocation (a voice clone has dozens of plugs); freed
    // with the module.
    void* plugBlock = nullptr;
};

// A new DSP object of the module type (null type, or a type with no DSP half: null). Every DSP
// factory makes an engine module, so what the catalogue hands back is one.
ug_base* CreateDspModule(Module_Info* type);

// Iterates a clone chain: cloneHead, then nextClone until null.
class it_ug_clones
{
public:
    explicit it_ug_clones(ug_base* module) : head(module->cloneHead), current(head) {}
    void First() { current = head; }
    void Next() { current = current->nextClone; }
    bool IsDone() const { return current == nullptr; }
    ug_base* Current() const { return current; }

private:
    ug_base* head;
    ug_base* current;
};
