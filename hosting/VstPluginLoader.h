#pragma once

#include "platform/vst/VstAbi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The file-selector record a plug-in passes with the host's file-selector opcode (x86_64 layout).
struct VstFileSelect
{
    VstInt32 command;
    VstInt32 type;
    VstInt32 macCreator;
    VstInt32 nbFileTypes;
    void* fileTypes;
    char title[1024];
    char* initialPath;
    char* returnPath;
    VstInt32 sizeReturnPath;
    char** returnMultiplePaths;
    VstInt32 nbReturnPath;
    VstIntPtr reserved;
    char future[116];
};
static_assert(offsetof(VstFileSelect, title) == 24);
static_assert(offsetof(VstFileSelect, initialPath) == 1048);
static_assert(offsetof(VstFileSelect, returnPath) == 1056);
static_assert(offsetof(VstFileSelect, sizeReturnPath) == 1064);
static_assert(offsetof(VstFileSelect, nbReturnPath) == 1080);
static_assert(sizeof(VstFileSelect) == 1216);

// What a hosted plug-in may ask of the module that hosts it.
class VST_HostApp
{
public:
    virtual ~VST_HostApp() = default;
    virtual void RequestIdle() = 0;
    virtual void CancelIdle() = 0;
    virtual void ProcessEvents(VstEvents* events) = 0;
    virtual VstIntPtr SetTime(void* /*time*/) { return 0; }
    virtual VstTimeInfo* GetTime(VstIntPtr filter) = 0;
    virtual int32_t GetSampleRate() = 0;
    virtual int32_t GetBlockSize() = 0;
    // A file dialog; path in and out. 1 when a file was chosen.
    virtual int32_t FileSelector(int32_t kind, const std::wstring& extension, std::wstring& path) = 0;
    virtual void Automate(int32_t /*index*/, float /*value*/) {}
    virtual void UpdateDisplay() {}
    virtual void IoChanged() {}
};

// The rectangle of a plug-in's editor.
struct VstEditorRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 20;
    int32_t bottom = 20;
};

// Our host side of one hosted VST 2 plug-in: loads the library (by absolute path only), creates the
// effect, wraps the dispatcher calls and answers the plug-in's callbacks through a VST_HostApp.
//
// Calls that change the plug-in's state (open, close, rate, block size, suspend, resume, chunks,
// program changes) hold the state lock; the audio thread only tries it, so processing never overlaps
// them and never waits.
class VstPluginLoader
{
public:
    explicit VstPluginLoader(VST_HostApp* host);
    ~VstPluginLoader();

    VstPluginLoader(const VstPluginLoader&) = delete;
    VstPluginLoader& operator=(const VstPluginLoader&) = delete;

    // 0 on success; 1 on failure, after the message box that tells why.
    int32_t Load(const std::wstring& path);
    void Unload();

    bool IsLoaded() const { return effect_ != nullptr; }
    AEffect* Effect() const { return effect_; }
    const std::wstring& Path() const { return path_; }
    VST_HostApp* Host() const { return host_; }

    void SetSampleRate(float rate);
    void SetBlockSize(int32_t n);
    void Suspend();
    void Resume();

    int32_t NumInputs() const;
    int32_t NumOutputs() const;
    int32_t Flags() const;
    int32_t UniqueId() const;
    int32_t Version() const;
    int32_t ProgramCount() const;
    bool CanReplace() const { return (Flags() & effFlagsCanReplacing) != 0; }
    bool ProgramsAreChunks() const { return (Flags() & effFlagsProgramChunks) != 0; }
    bool HasEditor() const { return (Flags() & effFlagsHasEditor) != 0; }

    void SetProgram(int32_t index);
    int32_t GetProgram();
    std::wstring GetProgramName();
    // Size of the chunk the plug-in hands out; *data points into the plug-in's memory.
    int32_t GetChunk(void** data, bool isPreset);
    int32_t SetChunk(const void* data, int32_t size, bool isPreset);
    bool CanParameterBeAutomated(int32_t index);
    int32_t GetVstVersion();
    VstIntPtr VendorSpecific(int32_t index, VstIntPtr value, void* pointer, float option);
    std::wstring GetParameterName(int32_t index);
    std::wstring GetParameterDisplay(int32_t index);
    std::wstring GetParameterLabel(int32_t index);
    bool CanDo(const std::wstring& text);
    void SetProgramName(const std::wstring& name);
    std::wstring GetCachedProgramName(int32_t index) const;
    std::wstring GetProductName();
    int32_t GetParameterCount();
    float GetParameter(int32_t index);
    void SetParameter(int32_t index, float value);
    std::wstring GetPinLabel(bool input, int32_t index);
    VstEditorRect GetEditorRect();
    void OpenEditor(void* parentWindow);
    void CloseEditor();
    void EditorTop();
    void EditorSleep();
    // The guest's idle calls: its editor's (when open and `editor` is set) and, when it asked for
    // them, its own. Stays on the idle list (true).
    bool Idle(bool editor = true);
    bool EditorOpen() const { return editorOpen_; }
    bool WantsIdle() const { return wantsIdle_; }

    void ReadProgramNames();

    // Audio thread. False (nothing done) while a state change holds the plug-in.
    bool TryBeginProcess();
    void EndProcess();
    // True inside the plug-in's processing on the calling thread: its requests then come from the audio
    // thread and must not reach the panel directly.
    bool IsProcessingOnThisThread() const
    {
        return processingThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
    }
    // True while this thread is inside the plug-in's callback to us: calling into the plug-in then
    // would re-enter it.
    bool IsAnsweringOnThisThread() const;
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    // The plug-in's callback (also reached from inside its entry point, before it knows us).
    static VstIntPtr HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt);

private:
    VstIntPtr Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    VstIntPtr DispatchLocked(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                             float opt = 0.0f);
    void Open();
    int32_t Fail(const std::wstring& text);

    VST_HostApp* host_;
    std::wstring path_;
    std::vector<std::wstring> programNames_;
    AEffect* effect_ = nullptr;
    void* library_ = nullptr;
    // The parameters the plug-in is asked about: its count as GetParameterCount last gave it.
    std::atomic<int32_t> parameterCount_{0};
    bool wantsIdle_ = false;
    bool editorOpen_ = false;
    // Each loader answers the directory request from its own buffer, so two plug-ins never see each
    // other's folder.
    char directory_[300] = {};
    std::recursive_mutex stateLock_;
    std::atomic<std::thread::id> processingThread_{};
};
