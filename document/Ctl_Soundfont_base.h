#pragma once

#include "document/CUG_with_panel_rect.h"
#include "document/SoundfontPanelState.h"
#include "gui/Notifier.h"
#include "gui/variable.h"

#include <cstdint>
#include <memory>
#include <string>

class CVisualOb;
class IContextMenuBuilder;
class generic_parameter;
class SoundfontBankChannel;

// The document side of the SoundFont modules: owns the loaded file and the channel selections, keeps
// them in the module's "File Name" text (path, then the selections) and hands every bank to the module's
// DSP object through the module's bank channel. The record is the CUG record, then from file version
// 111000 on the panel rectangle.
//
// A project's file is loaded on first use (the DSP object's creation, a menu, a query) rather than while
// the project is read, because the project's embedded files reach the application only after the read.
class Ctl_Soundfont_base : public CUG_with_panel_rect
{
    DECLARE_SERIAL(Ctl_Soundfont_base, CUG, 1)

public:
    // Menu command ids: 34927 + value chooses a channel, bank or program; 34924 unloads.
    static constexpr int32_t kCommandFirstValue = 34927;
    static constexpr int32_t kCommandLastValue = 35055;
    static constexpr int32_t kCommandUnload = 34924;
    enum MenuKind : int32_t
    {
        kMenuChannel = 0,
        kMenuBank = 1,
        kMenuPatch = 2,
    };
    // The panel face: 100 x 56 pixels, drawn by the control layer, which sets the factory when linked.
    static constexpr int32_t kFaceWidth = 100;
    static constexpr int32_t kFaceHeight = 56;
    using PanelFaceFactory = CVisualOb* (*)(Ctl_Soundfont_base* module);
    static PanelFaceFactory& PanelFace();

    Ctl_Soundfont_base() : Ctl_Soundfont_base(nullptr, false) {}
    Ctl_Soundfont_base(Module_Info* moduleType, bool multiChannel);
    ~Ctl_Soundfont_base() override;

    void Serialize(CArchive& ar) override;
    void Initialise(bool loadedFromFile) override;
    // The file is loaded (and its bank published) before the DSP object exists, so the object's open
    // takes it.
    ug_base* CreateDspObject(IKvAudioMaster* engine) override;
    void OnPlugPropertyChanged(IPlug* plug) override;
    // A list control wired to "Bank" or "Patch" is followed: its choice reaches the module as a menu
    // choice would, so a bank without the channel's program moves to its first playable one.
    void OnPlugWireAdded(IPlug* plug, CLine2* wire) override;
    void OnPlugWireRemoved(IPlug* plug) override;
    void OnMenuCommand(int32_t commandId) override;
    // The face on the panel view.
    void BuildPanelContents(CVisualOb* view, intptr_t argument) override;
    // The DSP object asked for a refresh: its ROM-sample status is read and the panel redrawn.
    void Refresh() override;

    bool IsMultiChannel() const { return m_multiChannel; }

    // The whole "File Name" text (typed, from a preset or a project): loads the path when it differs
    // from the loaded one, then applies the selections. A file that cannot be loaded is reported in a
    // message box and leaves the module without a bank.
    void SetValueFromText(const std::wstring& text);
    std::wstring GetValueText();
    // The list a pin of this module offers (its two list pins are "Bank" and "Patch"): the banks of the
    // loaded file, or the presets of the current channel's bank; "<none>" without a file.
    std::wstring DescribeConnections(IPlug* plug, const std::wstring& text) override;
    // The right-click items of the module's face: "Unload Soundfont" while a file is loaded, run by
    // `target`, which passes the command on to OnMenuCommand.
    void AddMenuItems(IContextMenuBuilder& builder, CVisualOb* target);

    // Chooses which menu (or pin) the next value belongs to, then applies the value as a menu choice.
    void ChooseMenuValue(MenuKind kind, int32_t value);
    // The player's channel switch: the current channel plays or ignores its MIDI.
    void ToggleChannelEnabled();

    const SoundfontBank* GetBank();
    const ChannelSelection& GetSelection(int32_t channel) const { return m_state.Selection(channel); }
    int32_t GetCurrentChannel() const { return m_state.CurrentChannel(); }
    const std::wstring& GetLoadedFileName() const { return m_state.LoadedFileName(); }
    // 1 when the DSP object's last note found only a ROM sample.
    int32_t GetDspStatus() const { return m_dspStatus; }

private:
    // Follows the "File Name" pin's value, which the module's parameter keeps: a text restored from the
    // host's state or a preset file reaches the module as a typed one would.
    class FileNameWatch : public control_std<std::wstring, MetaData_filename>
    {
    public:
        explicit FileNameWatch(Ctl_Soundfont_base* module) : m_module(module) {}
        void OnValueChanged() override;

    private:
        Ctl_Soundfont_base* m_module;
    };

    // Watches the value of the control whose output drives one of the two selection pins.
    class WiredListFollower : public Notifiable
    {
    public:
        WiredListFollower(Ctl_Soundfont_base* module, MenuKind kind) : m_module(module), m_kind(kind) {}
        void Follow(generic_parameter* control);
        generic_parameter* Followed() const { return m_control; }
        void OnNotify(Notifier* source, int32_t code, intptr_t arg) override;

    private:
        Ctl_Soundfont_base* m_module;
        MenuKind m_kind;
        generic_parameter* m_control = nullptr;
    };

    void OnValueChanged();
    // The parameter's text (a restored state or preset) when it differs from the module's own.
    void OnFileNameValue(const std::wstring& text);
    // The module's text becomes the parameter's, so that the host's state holds what plays.
    void WatchFileNameValue();
    void FollowWiredLists();
    void OnWiredListChanged(MenuKind kind, generic_parameter* control);
    // At a refresh: the wired patch list is told the program a bank from the wired bank list moved to,
    // unless it has chosen one since.
    void SettleWiredPatchList();
    // A program change or a saved state is being applied to the module's parameters.
    bool ProgramsRestoring() const;
    void EnsureLoaded();
    // Tells a running DSP object what changed: a new bank (9) or new selections (1).
    void TellDsp(int32_t publicationsBefore, bool selectionsChanged);
    // The module's text from the selections; with `onPin` the "File Name" pin's value follows it.
    void SaveSelectionText(bool onPin = true);
    // Each pin shows the current channel's choice as decimal text; the modules wired to it take that
    // value (code 47), and a new bank tells those wired to "Patch" that their list changed.
    void UpdateBankPin();
    void UpdatePatchPin();
    void SetPatchPinValue();
    // Both pins' values without telling anyone (a new file, another channel, a load).
    void UpdateSelectionPins();
    void Redraw();
    IPlug* PlugNamed(const wchar_t* name) const;
    // Tells the modules wired to "Bank" and "Patch" when the lists those pins offer have changed: a
    // new file changes both, a new bank of the current channel its presets.
    void NotifyListsIfChanged();

    bool m_multiChannel;
    std::shared_ptr<SoundfontBankChannel> m_channel;
    SoundfontPanelState m_state;
    std::wstring m_fileName; // the "File Name" text: path + selection text
    int32_t m_dspStatus = 0;
    int32_t m_menuKind = kMenuChannel;
    bool m_initialising = false;
    bool m_loadPending = false;
    // Set while the project's file is loaded on first use: the wired lists keep their stored values.
    bool m_projectLoad = false;
    // Set while this module hands its choice to the wired lists, whose echo is then not a new choice.
    bool m_tellingWiredLists = false;
    // The list whose choice is being applied (a MenuKind), or -1 for a choice made on the module.
    int32_t m_wiredChoice = -1;
    bool m_patchListDue = false;
    uint32_t m_patchListDueStamp = 0;
    FileNameWatch m_fileNameWatch{this};
    WiredListFollower m_bankFollower{this, kMenuBank};
    WiredListFollower m_patchFollower{this, kMenuPatch};
    int32_t m_listedPublications = 0;
    int32_t m_listedBankNumber = 0;
};

// "Soundfont Oscillator": channel 0 only.
class Cosc_sf : public Ctl_Soundfont_base
{
    DECLARE_SERIAL(Cosc_sf, Ctl_Soundfont_base, 1)

public:
    Cosc_sf() : Ctl_Soundfont_base(nullptr, false) {}
    explicit Cosc_sf(Module_Info* moduleType) : Ctl_Soundfont_base(moduleType, false) {}
};

// "Soundfont Player": 16 MIDI channels.
class Ctl_SamplePlay2 : public Ctl_Soundfont_base
{
    DECLARE_SERIAL(Ctl_SamplePlay2, Ctl_Soundfont_base, 1)

public:
    Ctl_SamplePlay2() : Ctl_Soundfont_base(nullptr, true) {}
    explicit Ctl_SamplePlay2(Module_Info* moduleType) : Ctl_Soundfont_base(moduleType, true) {}
};

// Document factories of the two module types.
CUG* CreateSoundfontOscillatorDocObject(Module_Info* moduleType);
CUG* CreateSoundfontPlayerDocObject(Module_Info* moduleType);
