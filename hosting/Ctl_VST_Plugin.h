#pragma once

#include "document/CUG_with_patches.h"
#include "gui/VisualObject.h"
#include "hosting/VstPluginLoader.h"
#include "hosting/parameter_vst.h"
#include "presets/FxParamsFile.h"
#include "presets/IGuiHostParameter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CArchive;
class IContextMenuBuilder;
class IKvAudioMaster;
class ug_vst_plugin;

// The folder hosted plug-in libraries are loaded from (the plug-in's data folder, where embedded
// files are extracted). Empty: nothing is found.
const std::wstring& HostedPluginFolder();
void SetHostedPluginFolder(const std::wstring& folder);

// "VST Plugin", document side: names the hosted VST 2 plug-in by its file name, loads it from the
// data folder, presents its parameters (parameter_vst) and programs, stores its state in the project
// record, and answers the plug-in's requests.
class Ctl_VST_Plugin : public CUG_with_patches,
                       public VST_HostApp,
                       public VstParameterHost,
                       public IFxParamsTarget,
                       public IGuiHost,
                       public VisualOwner
{
    DECLARE_SERIAL(Ctl_VST_Plugin, CUG_with_patches, 1)

public:
    // The module's own right-click commands (the bank and preset ones are those of every module with
    // programs).
    static constexpr int32_t kPanelEditCommand = 34922;
    static constexpr int32_t kLoadBankCommand = 34909;
    static constexpr int32_t kSaveBankCommand = 34910;
    static constexpr int32_t kLoadInstCommand = 34911;
    static constexpr int32_t kSaveInstCommand = 34912;
    // The preset file a program copy passes through when the guest does not copy by itself.
    static constexpr const wchar_t* kCopyFileName = L"kv.tmp";

    // Handles of the program pins that follow the plug-in's parameters.
    static constexpr int32_t kHostPinFirst = 10000;
    static constexpr int32_t kHostPinCount = 5;
    // A record holding more than these is damaged.
    static constexpr int32_t kMaxStoredCount = 1 << 20;
    static constexpr int32_t kMaxStoredChunk = 256 << 20;

    Ctl_VST_Plugin();
    explicit Ctl_VST_Plugin(Module_Info* moduleType);
    ~Ctl_VST_Plugin() override;

    void Serialize(CArchive& ar) override;
    void Initialise(bool loadedFromFile) override;
    // The record after the module's own: plug-in name and id, programs (chunk or values), assignments
    // and the panel rectangle.
    void LoadPluginRecord(CArchive& ar, int32_t fileVersion);
    void StorePluginRecord(CArchive& ar);

    // The plug-in of that file name in the hosted-plug-in folder; false when there is none.
    bool FindAndLoadPlugin(const std::wstring& fileName);
    // Loads an absolute path; the name kept is its last component.
    bool LoadPlugin(const std::wstring& path);
    const std::wstring& PluginFileName() const { return m_fileName; }

    // The panel view shows the guest's own editor, or a table of its parameters when it has none (nothing
    // while no guest is loaded); other views the program bar, which reads "LOAD ERROR" without a guest.
    // Right-clicks on either offer the module's items.
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    // The panel view's rectangle is the stored one: its corner is where the panel shows; the guest's
    // editor keeps its own size there. Other views are the module's.
    DocRect GetRect(int32_t view) const override;
    void SetRect(int32_t view, const DocRect& rect) override;

    // Right-click items, only while a guest is loaded: "Pa&nel Edit...", then the bank and preset items.
    void AddMenuItems(IContextMenuBuilder& builder);
    void OnMenuCommand(int32_t commandId) override;
    // The guest's editor brought to the front (true) or put to sleep.
    void SetEditorActive(bool active);
    // A box naming the guest's product and its id as four characters.
    void ShowPluginInfo();

    // VisualOwner: the right-click items above come back here.
    bool OnMenuCommand(int32_t viewType, int32_t id, int32_t x, int32_t y) override;
    void OnVisualDestroyed(CVisualOb* /*visual*/) override {}

    ug_base* CreateDspObject(IKvAudioMaster* engine) override;
    void ForgetDspObject() override;
    bool IsDisabled() const override;
    std::wstring GetHostedPinName(IPlug* plug) override;
    // The signal pin of that direction occurs exactly n times.
    void SetPinCount(int32_t direction, int32_t n);

    // Programs.
    void NotifyProgramsChanged() override;
    bool ProgramsAreChunks() override;
    void CopyPrograms(int32_t first, int32_t last) override;
    void SaveFxParamsFile(bool program, const std::wstring& path) override;
    void LoadFxParamsFile(bool program, const std::wstring& path) override;
    int32_t GetUniqueId() override;
    int32_t GetFxVersion() override;
    int32_t GetCurrentProgram() override;
    void SetCurrentProgram(int32_t program) override;
    void SetProgramName(const std::wstring& text) override;
    std::wstring GetProgramName() override;
    std::wstring GetProgramNameIndexed(int32_t index) override;
    int32_t GetProgramCount() override;
    int32_t GetChunk(const uint8_t** data, bool program) override;
    int32_t SetChunk(const uint8_t* data, int32_t size, bool program) override;

    // GUI tick: parameters moved by MIDI or by the guest while processing tell the panel, and a display
    // update the guest asked for while processing is carried out.
    void Refresh() override;
    // The application's idle call: a refresh asked for from processing, and the guest's own idle calls,
    // when it asked for them.
    bool OnIdle() override;

    // VST_HostApp. Idle requests put the module on the application's idle list, from whatever thread
    // the guest asks on; one made before the module is in a document is carried out by Initialise.
    void RequestIdle() override;
    void CancelIdle() override;
    void ProcessEvents(VstEvents* events) override;
    VstTimeInfo* GetTime(VstIntPtr filter) override;
    int32_t GetSampleRate() override;
    int32_t GetBlockSize() override;
    int32_t FileSelector(int32_t kind, const std::wstring& extension, std::wstring& path) override;
    void Automate(int32_t index, float value) override;
    void UpdateDisplay() override;

    // VstParameterHost
    VstPluginLoader& PluginLoader() override { return m_loader; }
    void NotifyParameterWatchers(int32_t handle, int32_t field, int32_t voice, const void* data,
                                 int32_t size) override;
    void OnControllerMapChanged() override;
    // The application's assign-controller dialog, bound to this module's parameters.
    void EditControllerAssignment(parameter_vst& parameter) override;

    // IFxParamsTarget
    int32_t FxUniqueId() override { return m_loader.UniqueId(); }
    int32_t FxVersion() override { return m_loader.Version(); }
    int32_t FxProgramCount() override { return m_loader.ProgramCount(); }
    int32_t FxParameterCount() override { return m_loader.GetParameterCount(); }
    int32_t FxCurrentProgram() override { return m_loader.GetProgram(); }
    bool FxSelectProgram(int32_t program) override;
    std::wstring FxProgramName() override { return m_loader.GetProgramName(); }
    void FxSetProgramName(const std::wstring& name) override { m_loader.SetProgramName(name); }
    float FxGetParameter(int32_t index) override { return m_loader.GetParameter(index); }
    void FxSetParameter(int32_t index, float value) override { m_loader.SetParameter(index, value); }

    // IGuiHost
    int32_t AddClient(IGuiHostClient* client) override;
    int32_t RemoveClient(IGuiHostClient* client) override;
    int32_t GetParameterByHandle(int32_t handle, IGuiHostParameter*& out) override;
    int32_t CreateParameterIterator(int32_t moduleHandle, IGuiHostParameterIterator*& out) override;

    parameter_vst* Parameter(int32_t index) const;
    int32_t ParameterCount() const { return static_cast<int32_t>(m_parameters.size()); }
    bool WantsIdle() const { return m_wantsIdle.load(std::memory_order_acquire); }
    const int32_t* PanelRect() const { return m_panelRect; }

private:
    class HostPin;

    void BuildParameters();
    // The guest's program names read again, the guest left on the program it was on (reading may
    // select every program in turn).
    void ReadProgramNames();
    // From the guest's processing: the next idle call runs Refresh.
    void RequestRefreshFromProcess();
    // Sends a program pin's current value to the watchers.
    void NotifyHostPin(int32_t handle);
    // The handle of the program pin of that name; -1 for none.
    int32_t HostPinHandle(const std::wstring& name) const;

    std::wstring m_fileName;
    int32_t m_uniqueId = 0;
    VstPluginLoader m_loader{this};
    std::vector<std::unique_ptr<parameter_vst>> m_parameters;
    std::vector<std::unique_ptr<HostPin>> m_hostPins;
    std::vector<IGuiHostClient*> m_watchers;
    std::vector<uint8_t> m_chunkCopy;
    int32_t m_panelRect[4] = {};
    std::atomic<bool> m_wantsIdle{false};
    // The plug-in asked for a display update while processing; the next refresh carries it out.
    std::atomic<bool> m_displayPending{false};
    // A refresh is asked of the next idle call.
    std::atomic<bool> m_refreshRequested{false};
    float m_engineRate = 0.0f;
    VstTimeInfo m_time{};
};

CUG* CreateVstPluginDocObject(Module_Info* moduleType);
