/*
 * Loads a VST 2 library, drives its effect record through the dispatcher and answers the calls the
 * plug-in makes back into the host. Load finds the entry point, ties the returned effect to this
 * loader and opens it; Unload reverses that. State changes such as programs, chunks and sample
 * rate go through DispatchLocked, which shares stateLock_ with the processing bracket
 * TryBeginProcess and EndProcess, while simple queries and editor calls use Dispatch without the
 * lock. Callbacks arrive at the static HostCallback, which finds the loader and passes the request
 * to Answer, and from there mostly to the VST_HostApp.
 */
#include "hosting/VstPluginLoader.h"

#include "catalogue/ProcessCriticalSections.h"
#include "platform/vst/PeerText.h"
#include "platform/win32/CCriticalSection.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/DynamicLibrary.h"
#include "platform/win32/MessageBox.h"

#include <algorithm>
#include <cstring>

namespace
{
using PluginEntry = AEffect* (*)(audioMasterCallback);

// The loader whose entry point is running: a plug-in may call back before it has an effect record to
// carry us. Valid only inside the hosted-plug-in critical section.
VstPluginLoader* loaderBeingOpened = nullptr;

// The loader whose plug-in is calling back on this thread.
thread_local const VstPluginLoader* loaderAnswering = nullptr;

// Marks a callback in progress on this thread, restoring an outer one when it ends.
class AnsweringScope
{
public:
    // Callbacks can nest, as when one plug-in's request leads the host to call another that calls
    // back too; keeping the outer loader lets each level restore the one before it.
    explicit AnsweringScope(const VstPluginLoader* loader) : outer(loaderAnswering)
    {
        loaderAnswering = loader;
    }
    ~AnsweringScope() { loaderAnswering = outer; }
    AnsweringScope(const AnsweringScope&) = delete;
    AnsweringScope& operator=(const AnsweringScope&) = delete;

private:
    const VstPluginLoader* outer;
};

// strnlen stops at the field's size, so a label the guest left without a terminator is not read
// past its end.
std::wstring FromBuffer(const char* buffer, size_t size)
{
    return AnsiToWString(std::string(buffer, strnlen(buffer, size)));
}

// The longest texts read of a guest's answers, in bytes: past the interface's limits, which guests
// exceed, and short of what a name can usefully be.
constexpr size_t kProgramNameBytes = 256;
constexpr size_t kParameterTextBytes = 40;
constexpr size_t kEffectNameBytes = 100;

std::wstring FromPeer(const PeerText& text, size_t limit)
{
    return AnsiToWString(text.Read(limit));
}

// Only a leading slash or backslash counts; a relative name such as "synth.dll" is refused by
// Load.
bool IsAbsolutePath(const std::wstring& path)
{
    return !path.empty() && (path[0] == L'/' || path[0] == L'\\');
}
} // namespace

VstPluginLoader::VstPluginLoader(VST_HostApp* host) : host_(host) {}

// Unload may call CancelIdle on the host, so the host must still be usable when the loader is
// destroyed.
VstPluginLoader::~VstPluginLoader()
{
    Unload();
}

// Common exit for a failed Load: frees the library if one was loaded, leaves the loader empty,
// shows the text and returns 1, the value Load passes on as failure.
int32_t VstPluginLoader::Fail(const std::wstring& text)
{
    if (library_ != nullptr)
    {
        FreeLibrary(library_);
    }
    library_ = nullptr;
    effect_ = nullptr;
    path_.clear();
    MessageBoxW(text, L"", MB_OK);
    return 1;
}

int32_t VstPluginLoader::Load(const std::wstring& path)
{
    // The former plug-in is closed first, so a failed load leaves the loader empty rather than on
    // the old plug-in.
    Unload();
    path_.clear();
    // Code is only ever loaded from a known folder, never found on a search path.
    if (!IsAbsolutePath(path))
    {
        return Fail(L"Can't load VST Plugin(not an absolute path). (." + path + L").");
    }
    library_ = LoadLibraryW(path);
    if (library_ == nullptr)
    {
        return Fail(L"Can't load VST Plugin(" + GetLastLibraryError() + L"). (." + path + L").");
    }
    auto entry = reinterpret_cast<PluginEntry>(GetProcAddress(library_, "VSTPluginMain"));
    // Older plug-ins export their entry point as "main", so that name is tried second.
    if (entry == nullptr)
    {
        entry = reinterpret_cast<PluginEntry>(GetProcAddress(library_, "main"));
    }
    if (entry == nullptr)
    {
        return Fail(L"Can't open VST Plugin. (Plugin Entrypoint call failed). (" + path + L").");
    }
    path_ = path;
    AEffect* effect = nullptr;
    {
        // loaderBeingOpened is one variable for the whole process, so the critical section keeps
        // two loads from overwriting each other's pointer. It is held just for the entry call;
        // afterwards the effect record itself carries the loader.
        CSingleLock lock(&HostedPluginCriticalSection(), true);
        loaderBeingOpened = this;
        effect = entry(&VstPluginLoader::HostCallback);
        loaderBeingOpened = nullptr;
    }
    // The magic number tells a real effect record from whatever an unrelated library's "main" may
    // return.
    if (effect == nullptr || effect->magic != kEffectMagic)
    {
        return Fail(L"Can't open VST Plugin. (not a vst plugin). (" + path + L").");
    }
    // HostCallback reads the loader back from this field. It must be set before Open, because
    // effOpen may already call the host, and loaderBeingOpened is null again by then.
    effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
    effect_ = effect;
    Open();
    return 0;
}

// Reading the names may select each program in turn, so the current program is noted before and
// selected again after.
void VstPluginLoader::Open()
{
    DispatchLocked(effOpen);
    const auto current = static_cast<int32_t>(DispatchLocked(effGetProgram));
    ReadProgramNames();
    DispatchLocked(effSetProgram, 0, current);
    // The result is unused here; the call fills parameterCount_, against which GetParameter and
    // SetParameter check their indices.
    GetParameterCount(); // the parameter indices that reach the plug-in
}

void VstPluginLoader::Unload()
{
    if (effect_ == nullptr && library_ == nullptr)
    {
        return;
    }
    if (host_ != nullptr && effect_ != nullptr)
    {
        // Idle calls are withdrawn while the effect still exists, before the plug-in is closed.
        host_->CancelIdle();
    }
    if (library_ != nullptr)
    {
        if (effect_ != nullptr)
        {
            // effClose has to run before FreeLibrary, because the dispatcher's code lives in the
            // library.
            DispatchLocked(effClose);
        }
        // Cleared before the library goes, so a later Dispatch returns 0 instead of jumping into
        // unloaded code.
        effect_ = nullptr;
        FreeLibrary(library_);
        library_ = nullptr;
    }
    effect_ = nullptr;
    editorOpen_ = false;
    wantsIdle_ = false;
    programNames_.clear();
    path_.clear();
}

// True just while this loader's plug-in is inside a host callback on the calling thread; a
// callback on another thread does not count.
bool VstPluginLoader::IsAnsweringOnThisThread() const
{
    return loaderAnswering == this;
}

// Takes no lock, so it can reach the plug-in while a block is being processed. Calls that must not
// overlap processing belong in DispatchLocked. Without an effect the answer is 0.
VstIntPtr VstPluginLoader::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (effect_ == nullptr)
    {
        return 0;
    }
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

VstIntPtr VstPluginLoader::DispatchLocked(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                          float opt)
{
    if (effect_ == nullptr)
    {
        return 0;
    }
    // Waits for a block in progress to end, and makes TryBeginProcess fail on other threads until
    // the call returns.
    std::lock_guard lock(stateLock_);
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// Never waits: when a locked call holds the state, it returns false and the caller has to do
// without the plug-in for that block. After true the caller owes one EndProcess, on the same
// thread, since the lock belongs to it.
bool VstPluginLoader::TryBeginProcess()
{
    if (effect_ == nullptr || !stateLock_.try_lock())
    {
        return false;
    }
    processingThread_.store(std::this_thread::get_id(), std::memory_order_release);
    return true;
}

void VstPluginLoader::EndProcess()
{
    // The thread id is cleared while the lock is still held; after unlocking, the store could wipe
    // the id of the next thread to begin.
    processingThread_.store(std::thread::id(), std::memory_order_release);
    stateLock_.unlock();
}

void VstPluginLoader::SetSampleRate(float rate)
{
    DispatchLocked(effSetSampleRate, 0, 0, nullptr, rate);
}

void VstPluginLoader::SetBlockSize(int32_t n)
{
    DispatchLocked(effSetBlockSize, 0, n);
}

// effMainsChanged carries the state in its value: 0 switches processing off here, 1 switches it on
// in Resume.
void VstPluginLoader::Suspend()
{
    DispatchLocked(effMainsChanged, 0, 0);
}

void VstPluginLoader::Resume()
{
    DispatchLocked(effMainsChanged, 0, 1);
}

int32_t VstPluginLoader::NumInputs() const
{
    return effect_ != nullptr ? effect_->numInputs : 0;
}

int32_t VstPluginLoader::NumOutputs() const
{
    return effect_ != nullptr ? effect_->numOutputs : 0;
}

int32_t VstPluginLoader::Flags() const
{
    return effect_ != nullptr ? effect_->flags : 0;
}

int32_t VstPluginLoader::UniqueId() const
{
    return effect_ != nullptr ? effect_->uniqueID : 0;
}

int32_t VstPluginLoader::Version() const
{
    return effect_ != nullptr ? effect_->version : 0;
}

int32_t VstPluginLoader::ProgramCount() const
{
    // Without an effect one program is reported, not zero, so callers still have a program 0.
    return effect_ != nullptr ? effect_->numPrograms : 1;
}

void VstPluginLoader::SetProgram(int32_t index)
{
    DispatchLocked(effSetProgram, 0, index);
}

int32_t VstPluginLoader::GetProgram()
{
    return static_cast<int32_t>(Dispatch(effGetProgram));
}

std::wstring VstPluginLoader::GetProgramName()
{
    PeerText name;
    Dispatch(effGetProgramName, 0, 0, name.Data());
    return FromPeer(name, kProgramNameBytes);
}

// Index 1 asks for the current program alone, 0 for the whole bank, and the result is the size in
// bytes. The pointer is nulled first, so a guest that does not answer leaves null and not an old
// address.
int32_t VstPluginLoader::GetChunk(void** data, bool isPreset)
{
    *data = nullptr;
    return static_cast<int32_t>(DispatchLocked(effGetChunk, isPreset ? 1 : 0, 0, data));
}

int32_t VstPluginLoader::SetChunk(const void* data, int32_t size, bool isPreset)
{
    return static_cast<int32_t>(DispatchLocked(effSetChunk, isPreset ? 1 : 0, size, const_cast<void*>(data)));
}

bool VstPluginLoader::CanParameterBeAutomated(int32_t index)
{
    return Dispatch(effCanBeAutomated, index) == 1;
}

int32_t VstPluginLoader::GetVstVersion()
{
    return static_cast<int32_t>(Dispatch(effGetVstVersion));
}

VstIntPtr VstPluginLoader::VendorSpecific(int32_t index, VstIntPtr value, void* pointer, float option)
{
    return Dispatch(effVendorSpecific, index, value, pointer, option);
}

std::wstring VstPluginLoader::GetParameterName(int32_t index)
{
    PeerText name;
    Dispatch(effGetParamName, index, 0, name.Data());
    // Names end at 20 bytes or at the first byte outside plain ASCII.
    std::string text = name.Read(20);
    // The top bit is tested with a mask because char may be signed, where a comparison with 0x80
    // would not work.
    const auto outside = std::find_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
    text.erase(outside, text.end());
    return AnsiToWString(text);
}

std::wstring VstPluginLoader::GetParameterDisplay(int32_t index)
{
    PeerText display;
    Dispatch(effGetParamDisplay, index, 0, display.Data());
    return FromPeer(display, kParameterTextBytes);
}

std::wstring VstPluginLoader::GetParameterLabel(int32_t index)
{
    PeerText label;
    Dispatch(effGetParamLabel, index, 0, label.Data());
    return FromPeer(label, kParameterTextBytes);
}

bool VstPluginLoader::CanDo(const std::wstring& text)
{
    if (effect_ == nullptr)
    {
        return false;
    }
    if (text == L"sendVstMidiEvent" && effect_->uniqueID == 0x524E4257) // 'RNBW' sends MIDI without saying so
    {
        return true;
    }
    char buffer[50] = {};
    WStringToAnsiBuffer(text, buffer, sizeof(buffer));
    // Only a clear yes counts: 0 (don't know) and -1 (no) both give false.
    return Dispatch(effCanDo, 0, 0, buffer) == 1;
}

void VstPluginLoader::SetProgramName(const std::wstring& name)
{
    if (effect_ == nullptr)
    {
        return;
    }
    // The cached name is changed along with the guest's, so GetCachedProgramName shows the new
    // name without the programs being read again.
    if (!programNames_.empty())
    {
        // A negative program number becomes a huge size_t here and fails the bounds check below.
        const auto current = static_cast<size_t>(GetProgram());
        if (current < programNames_.size())
        {
            programNames_[current] = name;
        }
    }
    char buffer[50] = {};
    WStringToAnsiBuffer(name, buffer, sizeof(buffer));
    Dispatch(effSetProgramName, 0, 0, buffer);
}

// Answers from the names read at load, without calling the guest; an index out of range gives an
// empty name.
std::wstring VstPluginLoader::GetCachedProgramName(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= programNames_.size())
    {
        return {};
    }
    return programNames_[static_cast<size_t>(index)];
}

std::wstring VstPluginLoader::GetProductName()
{
    if (effect_ == nullptr)
    {
        return {};
    }
    PeerText effectName;
    // Version 1 plug-ins are not asked for an effect name, so they always take the file name
    // below.
    if (GetVstVersion() > 1)
    {
        Dispatch(effGetEffectName, 0, 0, effectName.Data());
    }
    std::wstring name = FromPeer(effectName, kEffectNameBytes);
    if (name.empty())
    {
        // The fallback is the file name without its last extension: "/plugins/Organ.v2.dll" gives
        // "Organ.v2".
        const size_t cut = path_.find_last_of(L"\\/");
        name = cut == std::wstring::npos ? path_ : path_.substr(cut + 1);
        const size_t dot = name.find_last_of(L'.');
        if (dot != std::wstring::npos)
        {
            name.resize(dot);
        }
    }
    return name;
}

// Works out the count from the product name and keeps it in parameterCount_. The per-parameter
// calls read that stored value and so avoid asking for the product name each time.
int32_t VstPluginLoader::GetParameterCount()
{
    if (effect_ == nullptr)
    {
        return 0;
    }
    // Two guests miscount: one serves a thousand parameters it does not declare, the other declares
    // parameters it cannot serve.
    const std::wstring product = GetProductName();
    // A negative declared count is raised to 0, so it leaves no valid index.
    const int32_t count = product == L"GakStoar Delta" ? 1000
                          : product == L"SampleTank"   ? 0
                                                       : std::max<int32_t>(effect_->numParams, 0);
    parameterCount_.store(count, std::memory_order_relaxed);
    return count;
}

float VstPluginLoader::GetParameter(int32_t index)
{
    // The limit is the corrected count, not numParams: index 999 reaches the guest corrected to
    // 1000 parameters, and no index reaches the one corrected to 0.
    if (effect_ == nullptr || index < 0 || index >= parameterCount_.load(std::memory_order_relaxed))
    {
        return 0.0f;
    }
    return effect_->getParameter(effect_, index);
}

void VstPluginLoader::SetParameter(int32_t index, float value)
{
    if (effect_ == nullptr || index < 0 || index >= parameterCount_.load(std::memory_order_relaxed))
    {
        return;
    }
    effect_->setParameter(effect_, index, value);
}

// An answer of 0 means the guest did not fill the record, and the label is then empty.
std::wstring VstPluginLoader::GetPinLabel(bool input, int32_t index)
{
    PeerRecord<VstPinProperties> properties;
    if (effect_ == nullptr ||
        Dispatch(input ? effGetInputProperties : effGetOutputProperties, index, 0, &properties.record) == 0)
    {
        return {};
    }
    return FromBuffer(properties.record.label, sizeof(properties.record.label));
}

VstEditorRect VstPluginLoader::GetEditorRect()
{
    VstEditorRect rect;
    // The guest hands back a pointer to its own rectangle, which is copied at once. If the pointer
    // stays null, the result keeps the default values of VstEditorRect.
    ERect* plugRect = nullptr;
    Dispatch(effEditGetRect, 0, 0, &plugRect);
    if (plugRect != nullptr)
    {
        rect.left = plugRect->left;
        rect.top = plugRect->top;
        rect.right = plugRect->right;
        rect.bottom = plugRect->bottom;
    }
    return rect;
}

void VstPluginLoader::OpenEditor(void* parentWindow)
{
    if (effect_ == nullptr)
    {
        return;
    }
    Dispatch(effEditOpen, 0, 0, parentWindow);
    if (host_ != nullptr)
    {
        // An open editor needs regular idle calls, which Idle passes on as effEditIdle.
        host_->RequestIdle();
    }
    editorOpen_ = true;
}

void VstPluginLoader::CloseEditor()
{
    if (effect_ == nullptr)
    {
        return;
    }
    // Cleared before effEditClose, so an Idle arriving during the close sends no effEditIdle to an
    // editor being torn down.
    editorOpen_ = false;
    // The plug-in may have asked for idle calls of its own; those go on after the editor has
    // closed.
    if (!wantsIdle_ && host_ != nullptr)
    {
        host_->CancelIdle();
    }
    Dispatch(effEditClose);
}

void VstPluginLoader::EditorTop()
{
    Dispatch(20);
}

void VstPluginLoader::EditorSleep()
{
    Dispatch(21);
}

// Serves two separate needs: the open editor's idle, sent when the caller asks for it, and the
// plug-in's own, which continues while effIdle answers 1. Any other answer ends it until the
// plug-in asks again. The result is true in every case.
bool VstPluginLoader::Idle(bool editor)
{
    if (effect_ == nullptr)
    {
        return true;
    }
    if (editor && editorOpen_)
    {
        Dispatch(effEditIdle);
    }
    if (wantsIdle_ && Dispatch(effIdle) != 1)
    {
        wantsIdle_ = false;
    }
    return true;
}

// Fills the name cache. This may leave the last program selected, so the caller must save and
// restore the current one, as Open does.
void VstPluginLoader::ReadProgramNames()
{
    const int32_t n = std::max(ProgramCount(), 0);
    const int32_t version = GetVstVersion();
    programNames_.assign(static_cast<size_t>(n), std::wstring());
    for (int32_t i = 0; i < n; ++i)
    {
        PeerText name;
        // Names are asked by index where possible, which leaves the selection alone; version 1
        // plug-ins and those that refuse have each program selected and its name read.
        if (version <= 1 || Dispatch(effGetProgramNameIndexed, i, -1, name.Data()) != 1)
        {
            DispatchLocked(effSetProgram, 0, i);
            // A fresh buffer, so that nothing a refused call wrote is taken for the name.
            name = PeerText();
            Dispatch(effGetProgramName, 0, 0, name.Data());
        }
        programNames_[static_cast<size_t>(i)] = FromPeer(name, kProgramNameBytes);
    }
}

// The one function the plug-in knows for reaching the host. The loader comes from the effect
// record once Load has filled it in, and from loaderBeingOpened during the entry call, when the
// effect may be null or not yet tied.
VstIntPtr VstPluginLoader::HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                        void* ptr, float opt)
{
    VstPluginLoader* loader = nullptr;
    if (effect != nullptr && effect->resvd1 != 0)
    {
        loader = reinterpret_cast<VstPluginLoader*>(effect->resvd1);
    }
    else
    {
        loader = loaderBeingOpened;
    }
    // Answered before the loader is checked, since plug-ins commonly ask for the version from
    // their entry point and the answer needs no loader.
    if (opcode == audioMasterVersion)
    {
        return 2200;
    }
    if (loader == nullptr)
    {
        return 0;
    }
    // An exception must not unwind through the plug-in's own frames, which may be built by another
    // compiler; the request then answers 0.
    try
    {
        const AnsweringScope answering(loader);
        return loader->Answer(opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        return 0;
    }
}

// Answers a request, normally while the plug-in is still inside its own call. A missing host is
// allowed: requests meant for it are then dropped or get a fixed value. Unknown opcodes answer 0.
VstIntPtr VstPluginLoader::Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    VST_HostApp* host = host_;
    switch (opcode)
    {
        case audioMasterAutomate:
            if (host != nullptr)
            {
                host->Automate(index, opt);
            }
            return 0;
        case audioMasterIdle:
            if (host != nullptr)
            {
                host->RequestIdle();
            }
            return 0;
        case audioMasterWantMidi:
        case 12: // will replace or accumulate
        case audioMasterGetVendorVersion:
        case audioMasterGetLanguage:
            return 1;
        case audioMasterGetTime:
            // The time record travels as a pointer inside the integer result; 0 tells the plug-in
            // there is none.
            return host != nullptr ? reinterpret_cast<VstIntPtr>(host->GetTime(value)) : 0;
        case audioMasterProcessEvents:
            if (host != nullptr && ptr != nullptr)
            {
                host->ProcessEvents(static_cast<VstEvents*>(ptr));
            }
            return 0;
        case 9: // set time
            if (host != nullptr)
            {
                host->SetTime(ptr);
            }
            return 1;
        case 10: // tempo at a position: 120 beats per minute x 10000
            return 1200000;
        case audioMasterIOChanged:
            if (host != nullptr)
            {
                host->IoChanged();
            }
            return 0;
        case 14: // needs idle
            // Remembered here because Idle sends effIdle only while this is set, and CloseEditor
            // keeps the idle calls running for it.
            wantsIdle_ = true;
            if (host != nullptr)
            {
                host->RequestIdle();
            }
            return 0;
        case audioMasterGetSampleRate:
            return host != nullptr ? host->GetSampleRate() : 44100;
        case audioMasterGetBlockSize:
            return host != nullptr ? host->GetBlockSize() : 0;
        case audioMasterGetVendorString:
            if (ptr != nullptr)
            {
                std::strcpy(static_cast<char*>(ptr), "Tallowmere");
            }
            return 0;
        case audioMasterGetProductString:
            if (ptr != nullptr)
            {
                std::strcpy(static_cast<char*>(ptr), "Korvane");
            }
            return 0;
        case audioMasterGetDirectory:
            // The text is kept in a member because the plug-in receives a pointer to it and reads
            // it after this call has returned.
            WStringToAnsiBuffer(path_, directory_, sizeof(directory_));
            return reinterpret_cast<VstIntPtr>(directory_);
        case audioMasterUpdateDisplay:
            if (host != nullptr)
            {
                host->UpdateDisplay();
            }
            return 0;
        case audioMasterOpenFileSelector:
        {
            auto* record = static_cast<VstFileSelect*>(ptr);
            if (host == nullptr || record == nullptr)
            {
                return 0;
            }
            std::wstring path =
                record->initialPath != nullptr ? AnsiToWString(record->initialPath) : std::wstring();
            // path goes in as the plug-in's starting path and comes back as the chosen one; any
            // result but 1 counts as no choice.
            if (host->FileSelector(1, L"", path) != 1)
            {
                return 0;
            }
            // Only a path that fits the plug-in's own buffer is handed back; anything else is unsupported.
            const std::string bytes = WStringToAnsiString(path);
            // The terminator needs a byte too: with sizeReturnPath 260, a path of 259 bytes is
            // handed back and one of 260 is refused. The length is in bytes after conversion,
            // which may exceed the character count.
            if (record->returnPath == nullptr || record->sizeReturnPath <= 0 ||
                bytes.size() >= static_cast<size_t>(record->sizeReturnPath))
            {
                return 0;
            }
            std::memcpy(record->returnPath, bytes.c_str(), bytes.size() + 1);
            record->nbReturnPath = 1;
            return 1;
        }
        default:
            return 0;
    }
}
