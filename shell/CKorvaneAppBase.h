#pragma once

#include "engine/IKvShellDsp.h"
#include "engine/queues/IdleRequestMailbox.h"
#include "engine/queues/QueueMonitorMarks.h"
#include "engine/queues/interThreadQue.h"
#include "panel/ui_que_monitor.h"
#include "presets/CPatchManager.h"
#include "shell/CKorvaneDocBase.h"
#include "shell/TimerService.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CFile;
class EmbeddedFileStore;
struct FileDialogRequest;
class IKvPluginDsp;
class KvAudioMaster;
class Window;
struct KvSize;

// A row of the file-type table: extension (lower case, without the dot), description, folder.
struct FileTypeRecord
{
    std::wstring extension;
    std::wstring description;
    std::wstring folder;
};

// The object everything on the GUI side hangs from: the two inter-thread queues, the project
// document, the engine while it runs, the idle clients and the embedded files. The engine reaches it
// only through IKvShellDsp. The plug-in form is CKorvaneAppVST.
class CKorvaneAppBase : public interThreadQueUser,
                        public IKvShellDsp,
                        public TimerClient,
                        public IDocumentHost,
                        public IPatchMessageSink,
                        public IQueueStatisticsSource
{
public:
    static constexpr int32_t kShellHandle = -4;
    static constexpr int32_t kDspToGuiBytes = 10000;
    static constexpr int32_t kGuiToDspBytes = 32768;

    CKorvaneAppBase();
    ~CKorvaneAppBase() override;
    CKorvaneAppBase(const CKorvaneAppBase&) = delete;
    CKorvaneAppBase& operator=(const CKorvaneAppBase&) = delete;

    // --- Primary face ---------------------------------------------------------------------------
    // Receiver of the DSP-to-GUI queue.
    void OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream) override;
    virtual void OnEngineStopped() {}
    // Before the engine is deleted: false while an audio call may still be running in it, and the
    // engine is then kept.
    virtual bool ReadyToStopEngine() { return true; }
    virtual void SetSampleRate(float rate) { sampleRate = rate; }
    // File types, timer registration. Returns 1.
    virtual int InitInstance();
    // Gives a new engine what it needs before the graph is built.
    virtual bool PrepareEngine() { return true; }
    virtual int ShowMessageBox(const std::wstring& text, uint32_t type);
    virtual CKorvaneDocBase* GetDocument() const { return nullptr; }
    // The plug-in object the engine talks to (host calls, time information, the output fade).
    virtual IKvPluginDsp* PluginForEngine() { return nullptr; }
    virtual void StopDspWithFade() {}
    virtual void RestartDsp() {}
    virtual void RestartAfterFade() {}
    virtual void RestartWithFade() {}
    // Each tick, after the audio side's messages: the document takes what the host wrote on other threads.
    virtual void FollowHost() {}

    // --- IKvShellDsp --------------------------------------------------------------------------------
    my_output_stream& DspToGuiStream() override { return dspToGui; }
    void ServiceQueuesOnAudioThread() override;
    // Audio thread, before a block: hands the engine what the GUI side has queued for it, so that a
    // change made between two blocks (a restored state, a program, an edit) takes effect at the start of
    // the next one rather than at the automator's next pump, which the host's blocks do not fix.
    void ReadGuiToDspOnAudioThread();
    void AddPendingSender(QueClient* sender, bool immediate) override;
    void EnableHostTimeInfo() override {}
    std::wstring FindFile(const std::wstring& name, const std::wstring& kind) override;
    std::wstring DefaultFolder(const std::wstring& kind) override;
    bool OpenEmbeddedFile(CFile& file, const std::wstring& name) override;
    void ProjectStrings(std::wstring& vendor, std::wstring& second) override;
    void RequestFadeOut() override;

    // --- TimerClient --------------------------------------------------------------------------------
    bool OnTimer() override;
    // The tick runs under the document lock, and only when it is free at once: a host call in
    // progress on another thread runs the due ticks itself.
    bool RunTick(bool& keep) override;

    // Guards the document and everything else of the GUI side: every host call on the GUI thread,
    // the editor (driven by those calls) and every tick hold it. The audio thread never takes it.
    // One lock for every instance in the process: the GUI side also shares process-wide state
    // (catalogue, skins, caches), so a tick of one instance must not overlap a host call on another.
    static std::recursive_mutex& DocumentLock();

    // --- IDocumentHost ------------------------------------------------------------------------------
    bool IsDspRunning() const override { return engine != nullptr; }
    void AddIdleClient(IdleClient* client) override;
    void RemoveIdleClient(IdleClient* client) override;
    void SendIntToDsp(int32_t handle, int32_t messageId, int32_t value) override;
    void SendToDsp(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload) override
    {
        WriteMessage(handle, messageId, payload);
    }
    void ExtractEmbeddedFiles(std::vector<imbedded_file*>& files) override;
    // The platform's open or save dialog with the extension's filter, starting at the given path (a
    // relative one lies under the default folder); a chosen file inside the default folder comes back
    // relative to it. False, with the path unchanged, when the user cancels.
    bool ShowFileDialog(bool forReading, const std::wstring& extension, std::wstring& path) override;
    // Its ticks take the answer; the dialog ends with the editor, its owner or this application.
    void BeginFileDialog(bool forReading, const std::wstring& extension, const std::wstring& path,
                         FileDialogOwner& owner, std::function<void(const std::wstring&)> onChosen) override;
    void EndFileDialogs() override;
    std::wstring ResolveFilePath(const std::wstring& path, const std::wstring& extension) override
    {
        return FindFile(path, extension);
    }
    void OpenPatchCopyDialog(CUG_with_patches* module) override;
    void OpenAssignControllerDialog(IGuiHost* host, int32_t parameterHandle) override;

    // --- IPatchMessageSink: the preset manager's messages to the audio side ---------------------------
    void WriteMessage(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload) override;
    // How many payload bytes, after handle and id, tell a message waiting for the engine that a newer
    // one replaces it; -1: none does.
    int32_t ReplaceKeyBytes(int32_t handle, int32_t messageId);

    // --- Engine -------------------------------------------------------------------------------------
    bool StartDsp();
    void StartDspIfNeeded();
    void StopDsp();
    bool IsDspActive() const;
    float GetSampleRate() const { return sampleRate; }
    KvAudioMaster* Engine() const { return engine; }

    void OnShellMessage(int32_t id, my_input_stream& stream);

    // --- Files --------------------------------------------------------------------------------------
    // The file the name stands for, from disk or else from the embedded files held in memory; null when
    // neither has it. The caller owns the file.
    CFile* OpenDataFile(const std::wstring& name, const std::wstring& kind, unsigned openMode) override;
    FileTypeRecord& FindOrAddFileType(const std::wstring& extension);
    const std::vector<FileTypeRecord>& FileTypes() const { return fileTypes; }
    std::wstring GetEmbeddedFilesFolder() { return DefaultFolder(L""); }
    std::wstring GetVendorText();
    // The largest extent a view may take.
    static KvSize MaxExtent();
    // The owner for dialogs: the first visible top-level window of this process, front first; null
    // when none is shown.
    static Window* FindProcessWindow();
    static std::wstring LoadStringResource(int32_t id);

    // --- Queues and marks ---------------------------------------------------------------------------
    interThreadQue& DspToGui() { return dspToGui; }
    interThreadQue& GuiToDsp() { return guiToDsp; }
    IdleRequestMailbox& IdleMailbox() { return idleMailbox; }
    const std::vector<IdleClient*>& IdleClients() const { return idleClients; }
    uint32_t GuiThreadId() const { return guiThreadId; }
    // The host's GUI thread, or the thread that runs a tick of this shell (it holds the document).
    bool IsGuiThread() const;
    bool RestartPending() const { return restartPending.load(std::memory_order_acquire); }

    // The queue monitor's view of both queues: peaks since it last drew, and their state now.
    Statistics TakeQueueStatistics() override;
    const QueueMonitorMarks& QueueMarks() const { return queueMarks; }

protected:
    virtual std::wstring PluginFilePath() const;

    // Marks the calling thread as the host's GUI thread.
    void MarkGuiThreadHere();

    // Set once on the GUI thread. The threads are compared by their std::thread ids, which need no system
    // call and no thread-local storage: a host's audio thread asks too, from its first call.
    uint32_t guiThreadId = 0;
    std::thread::id guiThread{};
    std::atomic<std::thread::id> tickThread{};
    std::vector<IdleClient*> idleClients;
    interThreadQue dspToGui{kDspToGuiBytes};
    interThreadQue guiToDsp{kGuiToDspBytes};
    QueueMonitorMarks queueMarks;
    IdleRequestMailbox idleMailbox;
    bool inTimer = false;
    // Set while the engine stops and the audio side's last messages are read: only what they show the
    // user is acted on.
    bool drainingForStop = false;
    KvAudioMaster* engine = nullptr;
    std::unique_ptr<EmbeddedFileStore> embeddedFiles;
    float sampleRate = 0.0f;
    std::vector<FileTypeRecord> fileTypes;
    std::atomic<bool> restartPending{false};

private:
    FileDialogRequest MakeFileDialogRequest(bool forReading, const std::wstring& extension,
                                            const std::wstring& path);
    // The chosen path as the callers take it; the folder is remembered for the next dialog of its kind.
    std::wstring TakeChosenFile(const std::wstring& extension, const std::wstring& chosen);
    void PollFileDialogs();

    std::vector<uint64_t> openFileDialogs;
};

// The folder of the plug-in file with its trailing separator, computed once per process.
std::wstring GetPluginFolder();
// FindFile for callers without a shell object.
std::wstring FindFileInDefaultFolder(const std::wstring& name, const std::wstring& kind);
