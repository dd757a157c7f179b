#pragma once

#include "engine/IKvPluginDsp.h"
#include "modules/host_io/IVstIoOwner.h"
#include "platform/vst/AudioEffectX.h"
#include "presets/CPatchManager.h"
#include "presets/UserEdit.h"
#include "shell/CKorvaneAppVST.h"
#include "shell/HostEventStore.h"
#include "shell/HostGestureQueue.h"
#include "shell/OutgoingEventList.h"
#include "shell/PluginFacts.h"
#include "shell/PluginInstances.h"
#include "shell/vst_parameter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CContainer;
class IDspPatchManager;

// The plug-in object: answers every call of the host, owns the application shell (which loads the
// project and runs the engine) and the host parameter adapters, and moves audio and MIDI between the
// host and the "VST Input" and "VST Output" modules.
class KvVst : public AudioEffectX,
              public IKvPluginDsp,
              public IVstIoOwner,
              public IPatchManagerPlugin,
              public UserEdit::IHoldWatcher
{
public:
    // A patch has at most 128 programs, whatever the project stores.
    static constexpr int32_t kMaxPrograms = 128;
    // Polls of a running audio call before suspend, resume or a fade gives up.
    static constexpr int32_t kBusyPolls = 400;
    // What the plug-in writes into host text buffers, terminator included.
    static constexpr int kProgramNameBytes = 24;
    static constexpr int kParameterTextBytes = 32;
    static constexpr int kEffectNameBytes = 32;
    static constexpr int kVendorBytes = 32;
    static constexpr int kProductBytes = 32;

    // failed is set when the project could not be loaded; the caller then deletes the object.
    KvVst(audioMasterCallback audioMaster, bool& failed);
    ~KvVst() override;

    // --- AudioEffect / AudioEffectX ---------------------------------------------------------------
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void process(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 size) override;
    void suspend() override;
    void resume() override;
    VstInt32 processEvents(VstEvents* events) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool copyProgram(VstInt32 destination) override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    VstPlugCategory getPlugCategory() override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override { return kVendorVersion; }
    VstInt32 canDo(char* text) override;
    VstInt32 fxIdle() override { return 0; }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    VstInt32 beginSetProgram() override { return 0; }
    VstInt32 endSetProgram() override { return 0; }

    // --- IPatchManagerPlugin: calls from the preset manager ------------------------------------------
    void OnUserEdit(int32_t index, float value) override;
    // Also the engine's, from the audio thread, on a MIDI program change.
    void SetPluginProgram(int32_t program) override;
    bool IsLatestProgramChoice(int32_t program) override { return program == curProgram.load(); }
    // The host hears audioMasterUpdateDisplay from the next place a gesture could be made: a change of
    // the saved state, of the programs or of their names, which Ardour marks as a session modified.
    void UpdateHostDisplay() override;
    int32_t ProgramCount() override { return numPrograms; }

    // --- The user's gestures ----------------------------------------------------------------------
    // GUI side: the user's edit of a host parameter, reported as automation inside a gesture: the
    // gesture of the control held, or one of its own (begin, automate, end) for an edit made at once.
    void SendUserEdit(int32_t index, float value);
    // Whether the host has yet to hear the user's last move of the parameter (any thread). A move made
    // before the host's latest program change or restore no longer waits: it belongs to the program it
    // was made in, and is never told.
    bool UserMoveUnheard(int32_t index) const;
    // Called by setParameter between its look for the user's unheard move and its write, on the host's
    // thread. For tests: a move queued meanwhile still outweighs the write.
    void SetHostWriteHook(std::function<void(int32_t index)> hook) { hostWriteHook = std::move(hook); }
    // The control held was let go: the gestures it began end.
    void OnControlLetGo() override;
    // GUI side, each tick: ends the one-step gestures held long enough, and carries what waits.
    void OnGuiTick() { CarryGestures(); }
    // Where the host takes a gesture's calls (the host's name, asked once while the plug-in is made).
    enum class GestureRoute : uint8_t
    {
        kUnknown,
        // The thread that calls effEditIdle, or with the editor closed the host's main thread: the VST 2
        // convention, and what MusE, Qtractor, JUCE, DPF and iPlug2 expect.
        kHostGuiThread,
        // Inside processReplacing: Ardour, whose automation code crashes on its editor thread.
        kProcessing,
    };
    GestureRoute Route();
    // The host named by audioMasterGetProductString: Ardour's blocks carry the gestures.
    static GestureRoute RouteForProduct(const std::string& product);
    // A host that resumed and has made no block for this long has stopped processing, for the gestures:
    // longer than the fade's wait, so that a busy machine's late block never sends them from the GUI side.
    static constexpr int64_t kBlocksStoppedMs = 1000;
    // How long a one-step edit (a typed value, a list choice, a key, a click) keeps its gesture open at
    // least: a host that samples the touched controls (Ardour's Touch while rolling, every 30 ms) sees it.
    static constexpr int64_t kOneStepHoldMs = 100;
    // Milliseconds on a monotonic clock; the gestures' holds read it on the GUI side. For tests.
    void SetGestureClock(std::function<int64_t()> clock);

    // --- Calls from the other parts ----------------------------------------------------------------
    void EnableTimeInfo() { wantsTimeInfo.store(1, std::memory_order_release); }
    // Waits for the fade-out to end the engine's block runs; false after a timeout. A host that makes
    // no audio call (none since resume, or none for a few blocks' time) runs no fade: the plug-in is
    // then marked inactive at once, without waiting.
    bool WaitForFadeout();
    IDspPatchManager* TopDspPatchManager() const;
    // The preset manager nearest to the top container, or null.
    CPatchManager* PatchManager() const;
    // Marks the plug-in inactive and waits for a running audio call to end; false when it did not.
    bool WaitForAudioCallEnd();
    // GUI thread, document lock held (the tick, and host calls that read or write the document): the
    // document takes the values written to their shared homes since, then the host's program choice.
    void FollowHostOnGui();

    // --- IKvPluginDsp -----------------------------------------------------------------------------
    VstTimeInfo* GetTimeInfo(int32_t filter) override;
    intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option) override;
    void MarkInactive() override { active.store(0, std::memory_order_release); }
    void StartOutputFadeOut() override;

    // --- IVstIoOwner ------------------------------------------------------------------------------
    void SetVstIn(ug_vst_in* module) override { vstIn = module; }
    void SetVstOut(ug_vst_out* module) override { vstOut = module; }
    ug_vst_in* GetVstIn() const override { return vstIn; }
    ug_vst_out* GetVstOut() const override { return vstOut; }
    bool IsReplacing() const override { return replacing.load(std::memory_order_acquire) != 0; }

    // --- State, for the shell and tests -----------------------------------------------------------
    bool IsActive() const { return active.load(std::memory_order_acquire) != 0; }
    // From resume until the end of the next block: host values applied now start the run.
    bool IsStartingRun() const { return startingRun.load(std::memory_order_acquire) != 0; }
    bool IsBusy() const { return busy.load(std::memory_order_acquire) != 0; }
    bool SettingsChanged() const { return settingsChanged; }
    CKorvaneAppVST& App() { return app; }
    CContainer* TopContainer() const { return topContainer; }
    const std::vector<vst_parameter*>& Parameters() const { return parameters; }
    int32_t NumPrograms() const { return numPrograms; }
    int32_t NumParams() const { return numParams; }
    int32_t InputCount() const { return cEffect.numInputs; }
    int32_t OutputCount() const { return cEffect.numOutputs; }
    // The type code of an arrangement for a channel count.
    static VstInt32 ArrangementTypeFor(int32_t channels);

    // The sort of the host parameter list: a stable insertion by the three keys.
    static void SortParameters(std::vector<vst_parameter*>& list);

private:
    // Waits while an audio call runs: 400 rounds, sleeping (or yielding) between polls. False on a
    // timeout, after the box with the text is shown.
    bool WaitWhileBusy(bool yield, const wchar_t* timeoutText, bool alsoActive);
    // Whether the host's audio calls still come, so that one of them will run a fade.
    bool AudioCallsComing() const;
    void Construct(bool& failed);
    // After a call from the main thread that sent values to a suspended engine.
    void DropBacklogWhileSuspended();
    // Every container's settings that only a new engine takes, in document order.
    static std::vector<int32_t> EngineShape(const CContainer* top);
    bool PinProperties(int32_t direction, VstInt32 index, VstPinProperties* properties);
    void SendOutgoingMidi(VstInt32 frames);
    void DropHostEventsBeforeResume();
    void ClearOutputs(float** outputs, VstInt32 frames);
    bool IsMainThread() const;
    bool StereoPairs() const;
    bool MonoFlag() const;
    bool SynthFlag() const;
    // Whether the host's blocks carry the queued gestures: it processes, on a thread other than this one.
    bool BlocksCarryGestures() const;
    // GUI side: makes the queued calls here when no block will (suspended, never processed, the host's
    // blocks stopped or coming on this very thread); otherwise only moves waiting calls into the ring.
    void CarryGestures();
    void DeliverGestures();
    void MakeGestureCall(const HostGestureQueue::Call& call);
    // Makes what waits (gestures, then the display's update) on this thread, flagged as a call of ours to
    // the host, so that the effEditIdle MusE sends back from inside it finds the plug-in busy.
    void DeliverHere(bool withDisplay = true);
    // Whether this is the host's GUI thread: the one calling effEditIdle while the editor is open, else
    // the thread that made the instance. The service thread never is.
    bool OnHostGuiThread() const;
    // Whether this is the thread that made the instance (the host's main thread).
    bool OnInstanceThread() const;
    // A program change or a restore: the user's moves the host has not heard yet are never told.
    void EndUnheardMoves();
    // Whether the host runs blocks now (resumed, the last one recent).
    bool HostProcesses() const;
    // GUI side, producer lock held: the one-step gestures whose move the host has had long enough end.
    void EndHeldSteps(bool all);
    int64_t GestureNow() const;
    // GUI side: ends every gesture still open (the editor closed or the instance goes mid-drag).
    void EndUserGestures();
    // GUI side, producer lock held: the controls held are let go; their gestures end as EndHeldSteps says.
    void LetGoHeldControls();

    // First, so that it goes last: the instance count reaches zero only when everything below is gone.
    PluginInstances::Token instanceToken;
    // Taken by the destructor and let go only once every member below has gone: the document, the editor
    // and the engine release what all instances share (module types, skins, fonts) while a host call
    // of another instance may be using it on another thread.
    std::unique_lock<std::recursive_mutex> teardownLock;
    VstSpeakerArrangement* inputArrangement = nullptr;
    VstSpeakerArrangement* outputArrangement = nullptr;
    ug_vst_in* vstIn = nullptr;
    ug_vst_out* vstOut = nullptr;
    CKorvaneAppVST app;
    CContainer* topContainer = nullptr;
    // The host's events of the coming block, copied during processEvents.
    HostEventStore hostEvents;
    std::atomic<uint8_t> active{0};
    std::atomic<uint8_t> busy{0};
    std::atomic<uint8_t> replacing{1};
    std::atomic<uint8_t> startingRun{0};
    // Set by resume, which may run while the host's audio thread calls: only that thread touches the
    // host's events, and it drops what came before the resume at its next call.
    std::atomic<uint8_t> dropHostEvents{0};
    std::atomic<uint8_t> wantsTimeInfo{0};
    // When the last audio call began (steady clock, ns; 0: none since resume), its frames and thread.
    std::atomic<int64_t> lastAudioCallNs{0};
    std::atomic<int32_t> lastAudioCallFrames{0};
    std::atomic<std::thread::id> lastAudioThread{};
    std::vector<vst_parameter*> parameters;
    // The user's gestures on their way to the host, and the parameters whose gesture a held control
    // began (GUI side, under the queue's producer lock).
    HostGestureQueue gestures;
    std::vector<uint8_t> heldGestures;
    // A one-step edit's gesture kept open (GUI side, under the producer lock): its last move's stamp,
    // and once the host has had that move, when (gesture clock) and in which block.
    struct HeldStep
    {
        bool open = false;
        bool made = false;
        uint32_t stamp = 0;
        int64_t madeMs = 0;
        int64_t madeInBlock = 0;
        uint32_t lastStamp = 0; // a held control's last move
    };
    std::vector<HeldStep> heldSteps;
    // Per parameter, written where the calls are made: the stamp of its last move made, and the count of
    // blocks begun then.
    std::unique_ptr<std::atomic<uint32_t>[]> madeStamp;
    std::unique_ptr<std::atomic<int64_t>[]> madeInBlock;
    // Per parameter (GUI side, under the producer lock): the stamp of its last move queued. Until the
    // move is made, the host writes values it had before it hears the user's.
    std::unique_ptr<std::atomic<uint32_t>[]> queuedStamp;
    // Per parameter, stored before queuedStamp: the program changes and restores counted when the move
    // was queued (gestureEpoch then, or one less for a move made in a program the host had left).
    std::unique_ptr<std::atomic<uint32_t>[]> queuedEpoch;
    // Counts the host's program changes and restores: a call pushed before the latest is not made.
    std::atomic<uint32_t> gestureEpoch{0};
    // Where the calls are made: whether the host heard a parameter's gesture begin and not yet end.
    std::vector<uint8_t> hostTouching;
    std::function<void(int32_t)> hostWriteHook;
    std::atomic<int64_t> blocksBegun{0};
    std::atomic<GestureRoute> route{GestureRoute::kUnknown};
    // The thread of the host's effEditIdle calls (or of effEditOpen), while the editor is open.
    std::atomic<std::thread::id> idleThread{};
    std::atomic<bool> editorOpen{false};
    // The thread inside a call of ours to the host from the GUI side.
    std::atomic<std::thread::id> callingHost{};
    std::atomic<uint8_t> displayPending{0};
    std::function<int64_t()> gestureClock;
    // Outgoing MIDI of the block, handed to the host after it.
    OutgoingEventList outgoingEvents;
    bool settingsChanged = false;
    // A suspend or resume that gave up waiting: the engine may still be running a block.
    bool busyTimedOut = false;
};
