#include "shell/KvVst.h"

#include "catalogue/IPlug.h"
#include "catalogue/ModuleRegistry.h"
#include "core/Datatype.h"
#include "core/StringHelpers.h"
#include "document/CContainer.h"
#include "engine/DspEventPool.h"
#include "engine/DspPatchManager.h"
#include "engine/KvAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/dsp_patch_parameter_values.h"
#include "engine/ug_base.h"
#include "modules/host_io/ug_vst_in.h"
#include "modules/host_io/ug_vst_out.h"
#include "platform/vst/PeerText.h"
#include "platform/win32/FloatingPointGuard.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Threads.h"
#include "presets/PatchParameter_base.h"
#include "shell/KvEditor.h"
#include "shell/TimerService.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace
{
// Only one plug-in object of this file is constructed at a time in the process.
std::atomic<int32_t> g_constructionInProgress{0};

constexpr uint8_t kAllSoundOff[3] = {0xB0, 0x78, 0x00};
// Transport changed and playing, musical position and tempo.
constexpr VstInt32 kTimeInfoMask = 0x603;

bool Precedes(vst_parameter* a, vst_parameter* b)
{
    const bool aPersistent = a->IsPersistent();
    const bool bPersistent = b->IsPersistent();
    if (aPersistent != bPersistent)
    {
        return aPersistent;
    }
    const bool aHidden = a->IsHidden();
    const bool bHidden = b->IsHidden();
    if (aHidden != bHidden)
    {
        return !aHidden;
    }
    // In UTF-16 code-unit order, as the host-side text sorts.
    return Utf16OrdinalLess{}(a->GetName(), b->GetName());
}

void WriteText(const std::wstring& text, char* buffer, int bytes)
{
    WStringToAnsiBuffer(text, buffer, bytes);
}
} // namespace

// ------------------------------------------------------------------------------------ construction

KvVst::KvVst(audioMasterCallback audioMaster, bool& failed) : AudioEffectX(audioMaster, 16, 0)
{
    Construct(failed);
}

void KvVst::Construct(bool& failed)
{
    for (;;)
    {
        while (g_constructionInProgress.load() != 0)
        {
            Sleep(20);
        }
        if (InterlockedCompareExchange(g_constructionInProgress, 1, 0) == 0)
        {
            break;
        }
    }
    struct Release
    {
        ~Release() { g_constructionInProgress.store(0); }
    } release;
    // The shell joins the timer service before the project is loaded: no tick may see it half built.
    const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());

    app.plugin = this;
    const MessageBoxOwnerScope messages(static_cast<IDocumentHost*>(&app));
    // The host's name decides where the user's gestures reach it: asked once, while the plug-in is made (a
    // host that answers nothing gets the VST 2 convention).
    Route();
    programsAreChunks(true);
    try
    {
        if (app.InitInstance() != 1 || app.Document() == nullptr)
        {
            failed = true;
            return;
        }
        CKorvaneDocVST* document = app.Document();
        topContainer = document->GetTopContainer();
        if (topContainer == nullptr)
        {
            // The archive read, but nothing in it can play: a host would otherwise see the plug-in
            // vanish without a word.
            AfxMessageBox(L"Can't load the project. It holds no enabled container to play.", MB_ICONERROR);
            failed = true;
            return;
        }

        CPatchManager* manager = PatchManager();
        if (manager)
        {
            manager->SetPlugin(this);
            manager->SetMessageSink(&app);
            manager->SetProgram(0);
        }

        numPrograms = topContainer->HasPatchAutomatorInChain()
                          ? std::clamp(document->Head().programCount, 1, kMaxPrograms)
                          : 1;
        cEffect.numPrograms = numPrograms;

        app.AddVstIoModules();

        if (manager)
        {
            for (PatchParameter_base* parameter : manager->CollectHostParameters())
            {
                parameters.push_back(new param_info_new(parameter));
            }
        }
        SortParameters(parameters);
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            parameters[i]->Attach(this, static_cast<int32_t>(i));
        }
        numParams = static_cast<VstInt32>(parameters.size());
        cEffect.numParams = numParams;
        heldGestures.assign(parameters.size(), 0);
        heldSteps.assign(parameters.size(), HeldStep{});
        madeStamp = std::make_unique<std::atomic<uint32_t>[]>(parameters.size());
        madeInBlock = std::make_unique<std::atomic<int64_t>[]>(parameters.size());
        queuedStamp = std::make_unique<std::atomic<uint32_t>[]>(parameters.size());
        queuedEpoch = std::make_unique<std::atomic<uint32_t>[]>(parameters.size());
        hostTouching.assign(parameters.size(), 0);

        setNumInputs(topContainer->CountAudioPlugs(0));
        setNumOutputs(topContainer->CountAudioPlugs(1));

        if (MonoFlag())
        {
            canMono(true);
        }
        canProcessReplacing(true);
        hasVu(false);
        hasClip(false);
        if (SynthFlag())
        {
            isSynth(true);
        }

        allocateArrangement(&inputArrangement, cEffect.numInputs);
        inputArrangement->type = ArrangementTypeFor(cEffect.numInputs);
        allocateArrangement(&outputArrangement, cEffect.numOutputs);
        outputArrangement->type = ArrangementTypeFor(cEffect.numOutputs);

        setEditor(new kv_vst_editor(this, document));

        setUniqueID(document->GetPluginUniqueId());
    }
    catch (...)
    {
        failed = true;
    }
}

KvVst::~KvVst()
{
    // From here no tick of the service thread reaches the shell; it waits for one that is running.
    TimerService::Instance().Remove(&app);
    teardownLock = std::unique_lock<std::recursive_mutex>(app.DocumentLock());
    try
    {
        suspend();
        app.StopDspClosing();
        // The editor goes before the document it shows; setEditor only forgets it.
        AEffEditor* panel = getEditor();
        setEditor(nullptr);
        delete panel;
        // Removed mid-drag: the host still hears the gesture end, before the instance goes, on the thread
        // that closes it (the host's GUI thread), whatever waits.
        EndUserGestures();
        {
            const std::lock_guard<std::recursive_mutex> lock(gestures.ProducerLock());
            displayPending.store(0);
            DeliverHere();
        }
        if (app.Document())
        {
            app.Document()->SetModified(false);
        }
        app.DeleteDocument();
    }
    catch (...)
    {
    }
    UserEdit::Leave(this);
    for (size_t i = parameters.size(); i-- > 0;)
    {
        delete parameters[i];
    }
    parameters.clear();
    deallocateArrangement(&inputArrangement);
    deallocateArrangement(&outputArrangement);
}

VstInt32 KvVst::ArrangementTypeFor(int32_t channels)
{
    switch (channels)
    {
        case 0:
            return kSpeakerArrEmpty;
        case 1:
            return kSpeakerArrMono;
        case 2:
            return kSpeakerArrStereo;
        case 3:
            return kSpeakerArr30Music;
        case 4:
            return kSpeakerArr31Music;
        case 5:
            return kSpeakerArr41Music;
        case 6:
            return kSpeakerArr51;
        case 7:
            return kSpeakerArr61Music;
        case 8:
            return kSpeakerArr71Cine;
        case 9:
            return kSpeakerArr81Music;
        case 10:
            return kSpeakerArr102;
        default:
            return kSpeakerArrUserDefined;
    }
}

void KvVst::SortParameters(std::vector<vst_parameter*>& list)
{
    std::vector<vst_parameter*> sorted;
    sorted.reserve(list.size());
    for (vst_parameter* parameter : list)
    {
        auto at = std::find_if(sorted.begin(), sorted.end(),
                               [parameter](vst_parameter* other) { return Precedes(parameter, other); });
        sorted.insert(at, parameter);
    }
    list.swap(sorted);
}

// ------------------------------------------------------------------------------------ helpers

bool KvVst::IsMainThread() const
{
    return app.GuiThreadId() == 0 || app.IsGuiThread();
}

bool KvVst::MonoFlag() const
{
    return app.Document() && app.Document()->Head().monoFlag;
}

bool KvVst::SynthFlag() const
{
    return app.Document() && (app.Document()->Head().pluginFlags & 1) != 0;
}

bool KvVst::StereoPairs() const
{
    return app.Document() && (app.Document()->Head().pluginFlags & 2) != 0;
}

CPatchManager* KvVst::PatchManager() const
{
    return topContainer ? dynamic_cast<CPatchManager*>(topContainer->GetPatchManager()) : nullptr;
}

IDspPatchManager* KvVst::TopDspPatchManager() const
{
    ug_base* dsp = topContainer ? topContainer->GetDspObject() : nullptr;
    return dsp ? dsp->PatchHost() : nullptr;
}

bool KvVst::WaitWhileBusy(bool yield, const wchar_t* timeoutText, bool alsoActive)
{
    auto running = [this, alsoActive] { return busy.load() != 0 || (alsoActive && active.load() != 0); };
    if (!running())
    {
        return true;
    }
    int32_t counter = kBusyPolls;
    for (;;)
    {
        const int32_t before = counter--;
        if (before <= 0)
        {
            break;
        }
        Sleep(yield ? 0 : 5);
        if (!running())
        {
            break;
        }
    }
    if (counter <= 0 && timeoutText)
    {
        MessageBoxSink::Show(timeoutText, L"", MB_OK | MB_ICONERROR);
    }
    return !running();
}

bool KvVst::WaitForAudioCallEnd()
{
    active.store(0);
    if (!busyTimedOut)
    {
        return busy.load() == 0 || WaitWhileBusy(false, nullptr, false);
    }
    // An earlier wait gave up: only a finished audio call lets the engine go.
    if (WaitWhileBusy(false, nullptr, false))
    {
        busyTimedOut = false;
        return true;
    }
    return false;
}

namespace
{
int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long a host may pause between audio calls and still be processing: a few blocks, and never
// less than a scheduler's hiccup.
constexpr int64_t kQuietBlocks = 4;
constexpr int64_t kShortestQuietNs = 200'000'000;
constexpr int64_t kGestureQuietNs = KvVst::kBlocksStoppedMs * 1'000'000;
} // namespace

bool KvVst::AudioCallsComing() const
{
    const int64_t last = lastAudioCallNs.load(std::memory_order_acquire);
    // A host that runs its blocks on the thread that waits here makes no call while it waits.
    if (last == 0 || lastAudioThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
    {
        return false;
    }
    const int64_t frames = std::max<int64_t>(lastAudioCallFrames.load(std::memory_order_relaxed), blockSize);
    const double rate = sampleRate > 0.0f ? static_cast<double>(sampleRate) : 44100.0;
    const auto quiet = std::max(kShortestQuietNs, static_cast<int64_t>(kQuietBlocks * frames / rate * 1e9));
    return SteadyNanoseconds() - last < quiet;
}

bool KvVst::WaitForFadeout()
{
    int32_t counter = kBusyPolls;
    while (busy.load() != 0 || active.load() != 0)
    {
        if (busy.load() == 0 && !AudioCallsComing())
        {
            // Only an audio call runs the fade; stopping without it is what the host hears anyway. A
            // call that starts now finds the plug-in inactive, and the engine's stop waits for it.
            active.store(0);
            return true;
        }
        if (counter-- <= 0)
        {
            MessageBoxSink::Show(L"Timeout during WaitForFadeout()", L"", MB_OK | MB_ICONERROR);
            return false;
        }
        Sleep(5);
    }
    return true;
}

// ------------------------------------------------------------------------------------ dispatcher

namespace
{
bool IsEditorCall(VstInt32 opcode)
{
    switch (opcode)
    {
        case effEditGetRect:
        case effEditOpen:
        case effEditClose:
        case effEditIdle:
        case effEditKeyDown:
        case effEditKeyUp:
            return true;
        default:
            return false;
    }
}
} // namespace

VstIntPtr KvVst::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == effEditIdle)
    {
        // MusE's audioMasterUpdateDisplay calls effEditIdle back from inside the call: the editor is in
        // the middle of its own work on this thread, and the idle that follows the call does it.
        if (callingHost.load(std::memory_order_acquire) == std::this_thread::get_id())
        {
            return 0;
        }
        if (editorOpen.load(std::memory_order_acquire))
        {
            idleThread.store(std::this_thread::get_id(), std::memory_order_release);
        }
    }
    else if (opcode == effEditOpen)
    {
        idleThread.store(std::this_thread::get_id(), std::memory_order_release);
        editorOpen.store(true, std::memory_order_release);
    }
    // The host's events come on the audio thread, or on a single-threaded host's one thread just
    // before the block: like the block itself they never wait for the document.
    if (opcode == effProcessEvents || !app.IsGuiThread())
    {
        // A thread the host keeps for editors (Ardour's) builds, drives and closes the panel, which the
        // service thread's ticks also touch: they take turns on the document. No host sends these from
        // its audio thread.
        std::unique_lock<std::recursive_mutex> document(app.DocumentLock(), std::defer_lock);
        if (IsEditorCall(opcode))
        {
            document.lock();
        }
        const VstIntPtr result = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
        if (document.owns_lock())
        {
            document.unlock();
        }
        // An editor on a thread the host keeps for editors (Ardour's): a panel closed or built again ends
        // what its controls held, and what its events queued moves on from here.
        if (opcode == effEditClose || opcode == effEditOpen)
        {
            EndUserGestures();
        }
        else if (opcode == effEditIdle)
        {
            CarryGestures();
        }
        if (opcode == effEditClose)
        {
            editorOpen.store(false, std::memory_order_release);
        }
        return result;
    }
    // Host calls on the GUI thread and the service thread's ticks take turns on the document.
    const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());
    const MessageBoxOwnerScope messages(static_cast<IDocumentHost*>(&app));
    // There is no window timer here: the host's GUI thread drives the shell's ticks when it calls.
    if (opcode != effClose)
    {
        TimerService::Instance().PumpDue();
    }
    const VstIntPtr result = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    if (opcode == effClose)
    {
        return result;
    }
    // A panel closed, or built again, mid-drag: no control of it is held any more.
    if (opcode == effEditClose || opcode == effEditOpen)
    {
        EndUserGestures();
    }
    // The host's GUI thread: what the editor's events queued reaches the host from here (with Ardour only
    // when no block will carry it).
    CarryGestures();
    if (opcode == effEditClose)
    {
        editorOpen.store(false, std::memory_order_release);
    }
    return result;
}

VstIntPtr KvVst::vendorSpecific(VstInt32 index, VstIntPtr /*value*/, void* ptr, float /*opt*/)
{
    // A host without a screen asks for the editor's picture (kvhost --editor-png).
    if (index == kv_vst_editor::kSavePngIndex && ptr != nullptr)
    {
        auto* panel = dynamic_cast<kv_vst_editor*>(editor);
        return panel && panel->SaveImage(static_cast<const char*>(ptr)) ? 1 : 0;
    }
    return 0;
}

// ------------------------------------------------------------------------------------ parameters

void KvVst::setParameter(VstInt32 index, float value)
{
    if (index < 0 || index >= numParams || index >= static_cast<VstInt32>(parameters.size()))
    {
        return;
    }
    // The write's place among all writes is taken before it looks for the user's move: a move queued
    // after the look is written again later in that order (KeepUserEdit), so it stands however late this
    // write lands.
    const uint32_t stamp = SharedProgramValues::NextStamp();
    // Written before the host heard the user's move (Ardour writes its own value into each block, then
    // the block carries the move): the move stands, and the host takes its value from it.
    if (UserMoveUnheard(index))
    {
        return;
    }
    if (hostWriteHook)
    {
        hostWriteHook(index);
    }
    // The value of the program the host has chosen last, on whichever thread: the audio side takes it at
    // its next block, the document at its next tick, or at once on the GUI thread.
    parameters[static_cast<size_t>(index)]->SetFromHostAt(value, curProgram.load(), stamp);
    if (IsMainThread())
    {
        const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());
        FollowHostOnGui();
        DropBacklogWhileSuspended();
    }
}

void KvVst::FollowHostOnGui()
{
    CPatchManager* manager = PatchManager();
    if (manager == nullptr)
    {
        return;
    }
    // In the order the values were written: a module that answers one (a bank's fall-back patch) does so
    // before a later write of the host's or the audio side's is taken.
    std::vector<std::pair<uint32_t, PatchParameter_base*>> pending;
    for (vst_parameter* parameter : parameters)
    {
        if (auto* adapter = dynamic_cast<param_info_new*>(parameter))
        {
            pending.emplace_back(adapter->Parameter()->PendingSharedStamp(), adapter->Parameter());
        }
    }
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto& a, const auto& b)
                     {
                         return a.first != 0 && b.first != 0 ? static_cast<int32_t>(a.first - b.first) < 0
                                                             : a.first == 0 && b.first != 0;
                     });
    for (const auto& [stamp, patchParameter] : pending)
    {
        patchParameter->FollowSharedValues();
    }
    const int32_t program = curProgram.load();
    if (manager->GetCurrentProgram() != program)
    {
        manager->FollowPluginProgram(program);
    }
}

float KvVst::getParameter(VstInt32 index)
{
    if (index < 0 || index >= static_cast<VstInt32>(parameters.size()))
    {
        return 0.0f;
    }
    return parameters[static_cast<size_t>(index)]->GetValue(curProgram.load());
}

void KvVst::getParameterLabel(VstInt32 index, char* label)
{
    const bool valid = index >= 0 && index < static_cast<VstInt32>(parameters.size());
    WriteText(valid ? parameters[static_cast<size_t>(index)]->GetLabel() : std::wstring(), label,
              kParameterTextBytes);
}

void KvVst::getParameterDisplay(VstInt32 index, char* text)
{
    // The text of the value getParameter answers, on whichever thread the host asks. On the GUI thread the
    // document first takes what was written since, so the modules' answers to it (a bank's fall-back
    // patch) are named too.
    const bool valid = index >= 0 && index < static_cast<VstInt32>(parameters.size());
    if (valid && IsMainThread())
    {
        const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());
        FollowHostOnGui();
    }
    else if (valid && lastAudioThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
    {
        // Another thread of the host's takes them too while the document is free, so a value written
        // there names what follows from it before the next tick; the audio thread never waits for it.
        const std::unique_lock<std::recursive_mutex> document(app.DocumentLock(), std::try_to_lock);
        if (document.owns_lock())
        {
            FollowHostOnGui();
        }
    }
    WriteText(valid ? parameters[static_cast<size_t>(index)]->GetDisplay(curProgram.load()) : std::wstring(),
              text, kParameterTextBytes);
}

void KvVst::getParameterName(VstInt32 index, char* text)
{
    const bool valid = index >= 0 && index < static_cast<VstInt32>(parameters.size());
    WriteText(valid ? parameters[static_cast<size_t>(index)]->GetName() : std::wstring(), text,
              kParameterTextBytes);
}

bool KvVst::canParameterBeAutomated(VstInt32 index)
{
    if (index < 0 || index >= static_cast<VstInt32>(parameters.size()))
    {
        return false;
    }
    vst_parameter* parameter = parameters[static_cast<size_t>(index)];
    return parameter->IsAutomatable() && !parameter->IsHidden();
}

void KvVst::OnUserEdit(int32_t index, float value)
{
    if (index < 0 || index >= static_cast<int32_t>(parameters.size()))
    {
        return;
    }
    parameters[static_cast<size_t>(index)]->ReportToHost(value);
}

// Where a gesture's calls are made. The VST 2 convention (and JUCE, DPF, iPlug2) is the thread that calls
// effEditIdle; MusE and Qtractor need it: MusE 4.1's audioMasterEndEdit, made on its audio thread, sends a
// message to that thread and waits for the answer there, and hangs. Ardour (7.3 to 9.8) runs the calls on
// whichever thread makes them and crashes on its editor thread, where its automation code lacks the tempo
// map; from inside processReplacing they record. No one thread serves both, so the host is asked its name.
KvVst::GestureRoute KvVst::RouteForProduct(const std::string& product)
{
    return product.compare(0, 6, "Ardour") == 0 ? GestureRoute::kProcessing : GestureRoute::kHostGuiThread;
}

KvVst::GestureRoute KvVst::Route()
{
    GestureRoute known = route.load(std::memory_order_acquire);
    if (known == GestureRoute::kUnknown)
    {
        // A host may write any length; the name is its first 64 bytes at most.
        PeerText product;
        callHost(audioMasterGetProductString, 0, 0, product.Data());
        known = RouteForProduct(product.Read(kVstMaxProductStrLen));
        route.store(known, std::memory_order_release);
    }
    return known;
}

void KvVst::SetGestureClock(std::function<int64_t()> clock)
{
    const std::lock_guard<std::recursive_mutex> lock(gestures.ProducerLock());
    gestureClock = std::move(clock);
}

int64_t KvVst::GestureNow() const
{
    return gestureClock ? gestureClock() : SteadyNanoseconds() / 1'000'000;
}

void KvVst::SendUserEdit(int32_t index, float value)
{
    if (index < 0)
    {
        return;
    }
    Route();
    {
        const std::lock_guard<std::recursive_mutex> lock(gestures.ProducerLock());
        // An adapter attached past the list the plug-in built keeps no held gesture: each edit is its own.
        const bool listed = static_cast<size_t>(index) < heldGestures.size();
        uint8_t* held = listed ? &heldGestures[static_cast<size_t>(index)] : nullptr;
        HeldStep* step = listed ? &heldSteps[static_cast<size_t>(index)] : nullptr;
        // A move made in a program the host has left (its choice made on another thread, which the document
        // has not followed yet) belongs to that program, as one made before the host's latest change.
        uint32_t epoch = gestureEpoch.load(std::memory_order_acquire);
        if (CPatchManager* manager = PatchManager();
            manager != nullptr && manager->GetCurrentProgram() != curProgram.load())
        {
            --epoch;
        }
        const auto move = [&]
        {
            const uint32_t stamp = gestures.Push({audioMasterAutomate, index, value, 0, epoch});
            queuedEpoch[static_cast<size_t>(index)].store(epoch, std::memory_order_release);
            queuedStamp[static_cast<size_t>(index)].store(stamp, std::memory_order_release);
            return stamp;
        };
        if (held != nullptr && *held != 0)
        {
            step->lastStamp = move();
        }
        else if (held != nullptr && UserEdit::JoinHold(this))
        {
            // A one-step edit's gesture still open goes on as this drag's, which ends when it is let go.
            if (!step->open)
            {
                gestures.Push({audioMasterBeginEdit, index, 0.0f, 0, epoch});
            }
            *held = 1;
            *step = HeldStep{false, false, move(), 0, 0};
        }
        else if (step != nullptr)
        {
            // An edit of one step: its end waits until a host that samples the touched controls has seen
            // it (EndHeldSteps). Another edit meanwhile goes on in the same gesture.
            if (!step->open)
            {
                gestures.Push({audioMasterBeginEdit, index, 0.0f, 0, epoch});
            }
            *step = HeldStep{true, false, move(), 0, 0};
        }
        else
        {
            gestures.Push({audioMasterBeginEdit, index, 0.0f});
            gestures.Push({audioMasterAutomate, index, value});
            gestures.Push({audioMasterEndEdit, index, 0.0f});
        }
        // From here the host's writes wait until it has heard the move; one that looked for it before it
        // was queued is outweighed, whenever it lands.
        if (listed)
        {
            parameters[static_cast<size_t>(index)]->KeepUserEdit();
        }
    }
    CarryGestures();
}

bool KvVst::UserMoveUnheard(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= heldSteps.size())
    {
        return false;
    }
    const auto i = static_cast<size_t>(index);
    const uint32_t queued = queuedStamp[i].load(std::memory_order_acquire);
    return static_cast<int32_t>(queued - madeStamp[i].load(std::memory_order_acquire)) > 0 &&
           queuedEpoch[i].load(std::memory_order_acquire) == gestureEpoch.load(std::memory_order_acquire);
}

void KvVst::EndUnheardMoves()
{
    gestureEpoch.fetch_add(1, std::memory_order_acq_rel);
}

void KvVst::OnControlLetGo()
{
    {
        const std::lock_guard<std::recursive_mutex> lock(gestures.ProducerLock());
        LetGoHeldControls();
    }
    CarryGestures();
}

void KvVst::LetGoHeldControls()
{
    // A drag ends now; a click (a button pressed and let go within a moment) is held like an edit of one
    // step, counted from its last move (the value it was let go at), so that a host sampling the touched
    // controls records where it ended.
    const int64_t now = GestureNow();
    for (size_t i = 0; i < heldGestures.size(); ++i)
    {
        if (heldGestures[i] != 0)
        {
            heldGestures[i] = 0;
            HeldStep& step = heldSteps[i];
            step.open = true;
            if (step.lastStamp != 0 && (!step.made || now - step.madeMs < kOneStepHoldMs))
            {
                step.stamp = step.lastStamp;
                step.made = false;
            }
        }
    }
}

void KvVst::EndUserGestures()
{
    UserEdit::Leave(this);
    {
        const std::lock_guard<std::recursive_mutex> lock(gestures.ProducerLock());
        LetGoHeldControls();
        EndHeldSteps(true);
    }
    CarryGestures();
}

void KvVst::EndHeldSteps(bool all)
{
    const int64_t now = GestureNow();
    const bool processes = HostProcesses();
    const int64_t blocks = blocksBegun.load(std::memory_order_acquire);
    for (size_t i = 0; i < heldSteps.size(); ++i)
    {
        HeldStep& step = heldSteps[i];
        // Also while a control is held: its first move's time counts from when the host had it.
        if (step.stamp == 0)
        {
            continue;
        }
        if (!step.made &&
            static_cast<int32_t>(madeStamp[i].load(std::memory_order_acquire) - step.stamp) >= 0)
        {
            step.made = true;
            step.madeMs = now;
            step.madeInBlock = madeInBlock[i].load(std::memory_order_acquire);
        }
        if (!step.open)
        {
            continue;
        }
        // Long enough for a pass every 30 ms, and across a block begun after the move, so that a host
        // that reads the touched controls in its processing has had one.
        if (all ||
            (step.made && now - step.madeMs >= kOneStepHoldMs && (!processes || blocks > step.madeInBlock)))
        {
            step = HeldStep{};
            gestures.Push({audioMasterEndEdit, static_cast<int32_t>(i), 0.0f});
        }
    }
}

bool KvVst::HostProcesses() const
{
    if (active.load(std::memory_order_acquire) == 0)
    {
        return false;
    }
    const int64_t last = lastAudioCallNs.load(std::memory_order_acquire);
    return last != 0 && SteadyNanoseconds() - last < kGestureQuietNs;
}

bool KvVst::BlocksCarryGestures() const
{
    // A host of one thread processes on this very thread, between its GUI calls.
    return HostProcesses() && lastAudioThread.load(std::memory_order_relaxed) != std::this_thread::get_id();
}

bool KvVst::OnInstanceThread() const
{
    return app.GuiThreadId() != 0 && GetCurrentThreadId() == app.GuiThreadId();
}

bool KvVst::OnHostGuiThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    const std::thread::id idle = idleThread.load(std::memory_order_acquire);
    if (editorOpen.load(std::memory_order_acquire) && idle != std::thread::id{})
    {
        return self == idle;
    }
    return app.GuiThreadId() == 0 || GetCurrentThreadId() == app.GuiThreadId();
}

void KvVst::UpdateHostDisplay()
{
    // Made where the host's call that caused it ends (the editor's idle, or the call itself), or at the
    // next tick: one call for what one edit changed, never from deep inside the editor's event handling.
    Route();
    displayPending.store(1, std::memory_order_release);
}

void KvVst::CarryGestures()
{
    const std::lock_guard<std::recursive_mutex> lock(gestures.ProducerLock());
    EndHeldSteps(false);
    gestures.Feed();
    const GestureRoute known = route.load(std::memory_order_acquire);
    if (known == GestureRoute::kProcessing)
    {
        // Ardour: the host's blocks carry the gestures; while none will come, the thread that made the
        // instance (Ardour's GUI thread) makes them at its next call, never the service thread, the host's
        // audio thread between its blocks, nor Ardour's editor thread (its automation crashes there); a
        // suspend delivers them itself. Its audioMasterUpdateDisplay only sets flags, on any thread, and
        // this is never its audio thread.
        if (BlocksCarryGestures() || !OnInstanceThread())
        {
            if (displayPending.exchange(0, std::memory_order_acq_rel) != 0)
            {
                callingHost.store(std::this_thread::get_id(), std::memory_order_release);
                updateDisplay();
                callingHost.store(std::thread::id{}, std::memory_order_release);
            }
            return;
        }
    }
    else if (!OnHostGuiThread())
    {
        // The host's GUI thread makes them at its next call (the editor's idle, or any call with the
        // editor closed). An edit with the editor closed comes only from a dialog left open, which the
        // host's calls outlive; the service thread never calls the host while the host's GUI thread may
        // be inside a call of its own.
        return;
    }
    DeliverHere();
}

void KvVst::DeliverHere(bool withDisplay)
{
    const std::thread::id self = std::this_thread::get_id();
    const std::thread::id outer = callingHost.exchange(self, std::memory_order_acq_rel);
    // Until nothing waits, or a block that came meanwhile delivers instead.
    while (gestures.RingHoldsCalls())
    {
        if (!gestures.Deliver([this](const HostGestureQueue::Call& call) { MakeGestureCall(call); }))
        {
            break;
        }
        gestures.Feed();
    }
    if (withDisplay && displayPending.exchange(0, std::memory_order_acq_rel) != 0)
    {
        // MusE calls effEditIdle back from inside this call (the dispatcher answers it at once).
        updateDisplay();
    }
    callingHost.store(outer, std::memory_order_release);
}

void KvVst::DeliverGestures()
{
    blocksBegun.fetch_add(1, std::memory_order_acq_rel);
    if (route.load(std::memory_order_acquire) == GestureRoute::kProcessing)
    {
        gestures.Deliver([this](const HostGestureQueue::Call& call) { MakeGestureCall(call); });
    }
}

void KvVst::MakeGestureCall(const HostGestureQueue::Call& call)
{
    const bool listed = call.index >= 0 && static_cast<size_t>(call.index) < heldSteps.size();
    // Pushed before the host's latest program change or restore: of the program the host left, so not told.
    const bool left = listed && call.epoch != gestureEpoch.load(std::memory_order_acquire);
    uint8_t* touching = listed ? &hostTouching[static_cast<size_t>(call.index)] : nullptr;
    switch (call.opcode)
    {
        case audioMasterBeginEdit:
            if (left)
            {
                break;
            }
            if (touching != nullptr)
            {
                *touching = 1;
            }
            beginEdit(call.index);
            break;
        case audioMasterEndEdit:
            // Only a gesture the host heard begin ends.
            if (touching != nullptr && *touching == 0)
            {
                break;
            }
            if (touching != nullptr)
            {
                *touching = 0;
            }
            endEdit(call.index);
            break;
        default:
            if (listed)
            {
                // Made or dropped, the move waits no more: its one-step gesture's hold runs from here.
                const auto i = static_cast<size_t>(call.index);
                madeInBlock[i].store(blocksBegun.load(std::memory_order_acquire), std::memory_order_relaxed);
                madeStamp[i].store(call.stamp, std::memory_order_release);
            }
            if (left)
            {
                break;
            }
            // The gesture's begin was of the program left: a move since begins it anew.
            if (touching != nullptr && *touching == 0)
            {
                *touching = 1;
                beginEdit(call.index);
            }
            callHost(audioMasterAutomate, call.index, 0, nullptr, call.value);
            break;
    }
}

void KvVst::SetPluginProgram(int32_t program)
{
    if (program >= 0 && program < numPrograms)
    {
        if (curProgram.exchange(program) != program)
        {
            EndUnheardMoves();
        }
    }
}

// ------------------------------------------------------------------------------------ programs

void KvVst::setProgram(VstInt32 program)
{
    if (program < 0 || program >= numPrograms || program == curProgram)
    {
        return;
    }
    // The one record of the host's choice: the audio side follows it at its next block, the document at
    // its next tick, or at once on the GUI thread.
    curProgram = program;
    EndUnheardMoves();
    if (IsMainThread())
    {
        const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());
        FollowHostOnGui();
        DropBacklogWhileSuspended();
    }
}

void KvVst::setProgramName(char* name)
{
    if (CPatchManager* manager = PatchManager(); manager && name)
    {
        manager->SetProgramName(AnsiToWString(name), curProgram);
    }
}

void KvVst::getProgramName(char* name)
{
    getProgramNameIndexed(0, curProgram, name);
}

bool KvVst::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text)
{
    std::wstring name;
    if (index < 0 || index >= numPrograms)
    {
        WriteText(name, text, kProgramNameBytes);
        return false; // no such program for the host
    }
    if (topContainer)
    {
        name = topContainer->GetProgramNameIndexed(index);
    }
    WriteText(name, text, kProgramNameBytes);
    return true;
}

bool KvVst::copyProgram(VstInt32 destination)
{
    if (destination < 0 || destination >= numPrograms)
    {
        return false;
    }
    if (topContainer)
    {
        topContainer->CopyPrograms(destination, destination);
    }
    return true;
}

VstInt32 KvVst::getChunk(void** data, bool isPreset)
{
    const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());
    // Values written on other threads, and the program the host chose last, are in what it saves.
    FollowHostOnGui();
    const uint8_t* bytes = nullptr;
    const int32_t size = topContainer ? topContainer->GetChunk(&bytes, isPreset) : 0;
    if (data)
    {
        *data = const_cast<uint8_t*>(bytes);
    }
    return bytes ? size : 0;
}

VstInt32 KvVst::setChunk(void* data, VstInt32 byteSize, bool isPreset)
{
    if (topContainer == nullptr || data == nullptr || byteSize <= 0)
    {
        return 0;
    }
    const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());
    // A program chunk goes into the program the host chose last; the restored values are the latest
    // writes, and stand over every value set before.
    FollowHostOnGui();
    const std::vector<int32_t> built = EngineShape(topContainer);
    const VstInt32 taken = topContainer->SetChunk(static_cast<const uint8_t*>(data), byteSize, isPreset);
    if (taken != 0)
    {
        EndUnheardMoves();
    }
    DropBacklogWhileSuspended();
    if (taken != 0 && EngineShape(topContainer) != built)
    {
        // The voices and oversamplers are made when the engine is built: a restored polyphony plays from
        // the next block only if the engine is rebuilt here, not at a GUI tick a host that only
        // processes never gives. Switched off, the next resume builds it.
        settingsChanged = true;
        if (active.load() != 0 && app.Engine() != nullptr)
        {
            app.RestartWithFade();
        }
    }
    return taken;
}

namespace
{
// What an engine is built with and cannot change while it runs: every container's polyphony, reserve
// voices and oversampling.
void AddEngineShape(const CContainer* container, std::vector<int32_t>& shape)
{
    shape.insert(shape.end(), {container->GetPolyphony(), container->GetReserveVoices(),
                               container->GetOversamplingRate(), container->GetOversamplingFilter()});
    for (const CDocOb* child : container->GetChildren())
    {
        if (const auto* sub = dynamic_cast<const CContainer*>(child))
        {
            AddEngineShape(sub, shape);
        }
    }
}
} // namespace

std::vector<int32_t> KvVst::EngineShape(const CContainer* top)
{
    std::vector<int32_t> shape;
    if (top != nullptr)
    {
        AddEngineShape(top, shape);
    }
    return shape;
}

void KvVst::DropBacklogWhileSuspended()
{
    // While suspended no block drains what the GUI side sends to the engine, so a host restoring
    // state again and again would grow the queue without end. Once the ring is full, what waits is
    // dropped and the next resume builds the engine afresh from the parameters, as after a change
    // of sample rate.
    if (active.load() != 0 || busy.load() != 0 || busyTimedOut || app.Engine() == nullptr ||
        app.GuiToDsp().IsDirect())
    {
        return;
    }
    app.GuiToDsp().Reset();
    settingsChanged = true;
}

// ------------------------------------------------------------------------------------ settings

namespace
{
constexpr float kMinSampleRate = 1000.0f;
constexpr float kMaxSampleRate = 1000000.0f;
} // namespace

void KvVst::setSampleRate(float rate)
{
    // A zero, negative, absurd or non-numeric rate would leave the engine's clock and event times
    // without meaning (a rate of 1e30 hangs the event loop): such a rate keeps the last one.
    if (!(rate >= kMinSampleRate && rate <= kMaxSampleRate))
    {
        return;
    }
    if (rate != sampleRate)
    {
        AudioEffectX::setSampleRate(rate);
        settingsChanged = true;
        // Hosts should suspend first; one that changes the rate while playing would otherwise hear the
        // old rate until its next resume. The engine is rebuilt for the new rate at once.
        if (active.load() != 0 && IsMainThread())
        {
            suspend();
            resume();
        }
    }
}

void KvVst::setBlockSize(VstInt32 size)
{
    // An out-of-range block size from the host arrives here as zero or negative.
    if (size <= 0)
    {
        return;
    }
    if (size != blockSize)
    {
        AudioEffectX::setBlockSize(size);
        settingsChanged = true;
    }
}

void KvVst::suspend()
{
    // Also taken by the dispatcher; held here for callers that reach the plug-in object directly.
    const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());
    active.store(0);
    if (!WaitWhileBusy(false, L"Timeout during suspend()", false))
    {
        busyTimedOut = true;
    }
    app.SetEngineInactive();
    // No block carries what the user did since the last one any more. Ardour hears it inside this call,
    // on whichever of its threads makes it (its audio thread, when the plug-in is bypassed): the next
    // thread of its own to call may be its editor's, where its automation crashes. The one-step edits
    // held for its sampling end here too.
    if (route.load(std::memory_order_acquire) == GestureRoute::kProcessing)
    {
        const std::lock_guard<std::recursive_mutex> lock(gestures.ProducerLock());
        EndHeldSteps(true);
        gestures.Feed();
        // The display update waits for a thread that is not its audio thread.
        DeliverHere(false);
        return;
    }
    CarryGestures();
}

void KvVst::resume()
{
    const std::lock_guard<std::recursive_mutex> document(app.DocumentLock());
    active.store(0);
    if (!WaitWhileBusy(true, L"Timeout during resume()", false))
    {
        busyTimedOut = true;
    }
    // An engine built now starts from the latest values and program.
    FollowHostOnGui();
    const bool rebuild = settingsChanged;
    bool keptOldEngine = false;
    if (rebuild)
    {
        // An engine an audio call may still run in is kept; the next resume tries again.
        KvAudioMaster* before = app.Engine();
        app.StopDspClosing();
        keptOldEngine = before != nullptr && app.Engine() == before;
    }
    app.SetSampleRate(sampleRate);
    dropHostEvents.store(1, std::memory_order_release);
    if (topContainer && topContainer->FindMidiInputPlug())
    {
        wantEvents(1);
    }
    app.StartDspIfNeeded();
    KvAudioMaster* engine = app.Engine();
    if (engine == nullptr)
    {
        // No graph (a feedback path, for instance): stay inactive, so blocks write silence.
        return;
    }
    if (!rebuild && vstIn)
    {
        const int64_t time = vstOut ? vstOut->clock : engine->SampleClock();
        // No audio call runs now, so the engine's records may be taken here: one from the heap would
        // be freed by the audio thread in the first block.
        DspEventPool::Scope eventRecords(engine->EventPool());
        SendMidiFromPlug(vstIn->MidiOutVariable(), time, kAllSoundOff, 3);
    }
    settingsChanged = keptOldEngine;
    replacing.store(1);
    // The values the host sets before the first block start this run as they start a new engine: at
    // once, not gliding from what the last run left.
    startingRun.store(1);
    lastAudioCallNs.store(0, std::memory_order_release);
    active.store(1);
}

void KvVst::DropHostEventsBeforeResume()
{
    if (dropHostEvents.exchange(0, std::memory_order_acq_rel) != 0)
    {
        hostEvents.Clear();
    }
}

VstInt32 KvVst::processEvents(VstEvents* events)
{
    DropHostEventsBeforeResume();
    hostEvents.Take(events);
    return 1;
}

// ------------------------------------------------------------------------------------ audio

void KvVst::ClearOutputs(float** outputs, VstInt32 frames)
{
    if (outputs == nullptr || frames <= 0)
    {
        return;
    }
    const VstInt32 channels =
        outputArrangement ? std::min(outputArrangement->numChannels, cEffect.numOutputs) : cEffect.numOutputs;
    for (VstInt32 i = 0; i < channels; ++i)
    {
        if (outputs[i])
        {
            std::memset(outputs[i], 0, sizeof(float) * static_cast<size_t>(frames));
        }
    }
}

void KvVst::process(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    replacing.store(0);
    processReplacing(inputs, outputs, sampleFrames);
}

void KvVst::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    busy.store(1);
    lastAudioCallFrames.store(sampleFrames, std::memory_order_relaxed);
    lastAudioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    lastAudioCallNs.store(SteadyNanoseconds(), std::memory_order_release);
    struct ClearBusy
    {
        std::atomic<uint8_t>& flag;
        ~ClearBusy() { flag.store(0); }
    } clearBusy{busy};
    DropHostEventsBeforeResume();
    // The user's gestures reach the host from its processing thread, where its automation code runs
    // safely (Ardour crashes on them from its editor thread).
    DeliverGestures();

    // The engine is read only once the call is known to be active: a restart clears the flag and waits
    // for the running call before it replaces the engine.
    KvAudioMaster* engine = active.load() != 0 ? app.Engine() : nullptr;
    if (engine == nullptr || sampleFrames <= 0)
    {
        ClearOutputs(outputs, sampleFrames);
        hostEvents.Clear();
        return;
    }
    // The audio thread is the one writer of the DSP-to-GUI queue.
    interThreadQue::ProducerScope producer(app.DspToGui());
    // The host's MIDI becomes event records before the engine runs: they come from its pool too.
    DspEventPool::Scope eventRecords(engine->EventPool());

    if (wantsTimeInfo.load(std::memory_order_acquire))
    {
        if (VstTimeInfo* info = getTimeInfo(kTimeInfoMask))
        {
            engine->SetHostTimeInfo(*info);
        }
    }

    if (vstOut)
    {
        const int32_t channels = outputArrangement
                                     ? std::min(outputArrangement->numChannels, cEffect.numOutputs)
                                     : cEffect.numOutputs;
        vstOut->SetBuffers(outputs, channels);
    }
    if (vstIn)
    {
        const int32_t channels =
            inputArrangement ? std::min(inputArrangement->numChannels, cEffect.numInputs) : cEffect.numInputs;
        vstIn->SetBuffers(inputs, channels);
    }

    if (vstIn && hostEvents.Count() > 0)
    {
        const int64_t t0 = vstOut ? vstOut->clock : engine->SampleClock();
        for (int32_t i = 0; i < hostEvents.Count(); ++i)
        {
            const HostEventStore::Record& event = hostEvents.At(i);
            SendMidiFromPlug(vstIn->MidiOutVariable(), t0 + event.delta, hostEvents.Bytes(event),
                             event.length);
        }
    }
    hostEvents.Clear();

    {
        const FloatingPointGuard guard;
        // Whatever happened since the last block (suspend, resume, program changes, restored chunks),
        // the block plays the host's program with its latest values: stored before the GUI side's
        // messages, so that a program those change to starts from them, and sent after them, in the
        // order they were written, with the host's latest program choice.
        auto* patches = dynamic_cast<DspPatchManager*>(TopDspPatchManager());
        if (patches != nullptr)
        {
            patches->TakeHostValues();
        }
        app.ReadGuiToDspOnAudioThread();
        if (patches != nullptr)
        {
            patches->FollowHost(curProgram.load(), startingRun.load(std::memory_order_acquire) != 0);
        }
    }
    engine->ProcessBlock(sampleFrames);
    startingRun.store(0, std::memory_order_release);

    if (vstOut && !vstOut->MidiRing().IsEmpty())
    {
        SendOutgoingMidi(sampleFrames);
    }
}

void KvVst::SendOutgoingMidi(VstInt32 frames)
{
    outgoingEvents.Clear();
    MidiRingBuffer& ring = vstOut->MidiRing();
    const int64_t blockStart = vstOut->clock - frames;
    while (!ring.IsEmpty())
    {
        int32_t delta = static_cast<int32_t>(ring.PeekTime() - blockStart);
        if (delta >= frames)
        {
            break; // later messages wait for the block they fall in
        }
        if (delta < 0)
        {
            delta = 0;
        }
        MidiRingBuffer::Record record;
        const int32_t area = ring.Read(record);
        const uint8_t firstByte = record.firstLength > 0    ? record.first[0]
                                  : record.secondLength > 0 ? record.second[0]
                                                            : 0;
        if (record.length > 0 && firstByte == 0xF0)
        {
            outgoingEvents.AddSysex(delta, record.first, record.firstLength, record.second,
                                    record.secondLength);
        }
        else
        {
            outgoingEvents.AddMidi(delta, record.first, record.firstLength, record.second,
                                   record.secondLength);
        }
        ring.Skip(area);
    }
    if (outgoingEvents.Count() > 0)
    {
        sendVstEventsToHost(outgoingEvents.List());
    }
}

// ------------------------------------------------------------------------------------ IKvPluginDsp

VstTimeInfo* KvVst::GetTimeInfo(int32_t filter)
{
    return getTimeInfo(filter);
}

intptr_t KvVst::CallHost(int32_t opcode, int32_t index, intptr_t value, void* pointer, float option)
{
    // A module's buffer for the host's names holds the interface's 64 bytes; hosts write longer ones.
    if ((opcode == audioMasterGetVendorString || opcode == audioMasterGetProductString) && pointer != nullptr)
    {
        PeerText text;
        const intptr_t answer = callHost(opcode, index, value, text.Data(), option);
        text.CopyTo(static_cast<char*>(pointer), kVstMaxProductStrLen);
        return answer;
    }
    return callHost(opcode, index, value, pointer, option);
}

void KvVst::StartOutputFadeOut()
{
    if (vstOut)
    {
        vstOut->StartFadeOut();
    }
}

// ------------------------------------------------------------------------------------ identity

bool KvVst::PinProperties(int32_t direction, VstInt32 index, VstPinProperties* properties)
{
    std::memset(properties, 0, sizeof(VstPinProperties));
    if (topContainer == nullptr || index < 0)
    {
        return false;
    }
    const int32_t count = topContainer->CountAudioPlugs(direction);
    if (index >= count)
    {
        return false; // the spare that follows the active plugs is no host pin
    }
    IPlug* plug = topContainer->FindPlug(direction, DT_AUDIO, index);
    if (plug == nullptr)
    {
        return false;
    }
    const bool stereo = count >= 2 && count % 2 == 0 && StereoPairs();
    properties->flags = stereo ? (kVstPinIsActive | kVstPinIsStereo) : kVstPinIsActive;
    const std::wstring name = plug->GetName();
    WriteText(name, properties->label, kVstMaxLabelLen);
    WriteText(name, properties->shortLabel, kVstMaxShortLabelLen);
    return true;
}

bool KvVst::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    return properties && PinProperties(0, index, properties);
}

bool KvVst::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    return properties && PinProperties(1, index, properties);
}

VstPlugCategory KvVst::getPlugCategory()
{
    if (SynthFlag())
    {
        return kPlugCategSynth;
    }
    if (cEffect.numInputs > 2 || cEffect.numOutputs > 2)
    {
        return kPlugSurroundFx;
    }
    return kPlugCategEffect;
}

bool KvVst::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    if (input == nullptr || output == nullptr)
    {
        return false;
    }
    const bool flexible = MonoFlag() && cEffect.numInputs < 3;
    bool refused = false;
    if (input->numChannels == cEffect.numInputs || flexible)
    {
        matchArrangement(&inputArrangement, input);
    }
    else
    {
        allocateArrangement(&inputArrangement, cEffect.numInputs);
        inputArrangement->type = ArrangementTypeFor(cEffect.numInputs);
        refused = true;
    }
    if (output->numChannels == cEffect.numOutputs || flexible)
    {
        matchArrangement(&outputArrangement, output);
    }
    else
    {
        allocateArrangement(&outputArrangement, cEffect.numOutputs);
        outputArrangement->type = ArrangementTypeFor(cEffect.numOutputs);
        refused = true;
    }
    return !refused;
}

bool KvVst::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
{
    *input = inputArrangement;
    *output = outputArrangement;
    return true;
}

bool KvVst::getEffectName(char* name)
{
    WriteText(topContainer ? topContainer->GetTitle() : std::wstring(), name, kEffectNameBytes);
    return true;
}

bool KvVst::getVendorString(char* text)
{
    WriteText(app.GetVendorText(), text, kVendorBytes);
    return true;
}

bool KvVst::getProductString(char* text)
{
    WriteText(app.Document() ? app.Document()->Head().productText : std::wstring(), text, kProductBytes);
    return true;
}

VstInt32 KvVst::canDo(char* text)
{
    const std::string asked = text;
    if (asked == "receiveVstMidiEvent")
    {
        return topContainer && topContainer->FindMidiInputPlug() ? 1 : -1;
    }
    if (asked == "sendVstMidiEvent")
    {
        return topContainer && topContainer->FindMidiOutputPlug() ? 1 : -1;
    }
    if (asked == "sendVstTimeInfo")
    {
        return app.Document() && (app.Document()->Head().pluginFlags & 8) ? 1 : -1;
    }
    return 0;
}
