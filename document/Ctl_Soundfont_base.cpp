#include "document/Ctl_Soundfont_base.h"

#include "catalogue/IPlug.h"
#include "core/FileVersion.h"
#include "core/RiffChunkReader.h"
#include "document/IKvDocument.h"
#include "document/IPatchManager.h"
#include "engine/dsp_patch_parameter_values.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/VisualObject.h"
#include "gui/generic_parameter.h"
#include "modules/sources/SoundfontBankChannel.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/MessageBox.h"

#include <charconv>
#include <new>
#include <utility>

namespace
{
// What the panel's watchers receive when it must be drawn again.
constexpr int32_t kNotifyRedraw = 28;
// What the modules wired to a list pin receive when its list changed.
constexpr int32_t kNotifyListChanged = 27;
// What the modules wired to a selection pin receive when they are to take its value.
constexpr int32_t kNotifyTakeValue = 47;
// Integer-valued controls (the list selectors) are the ones a selection pin can follow.
constexpr int32_t kIntegerDatatype = 0;
constexpr int32_t kNotifyDspSelections = 1;
constexpr int32_t kNotifyDspBank = 9;
constexpr int32_t kPercussionBank = 128;

// A data file read in place, closed with the source.
class OwnedFileSource : public ByteSource
{
public:
    explicit OwnedFileSource(std::unique_ptr<CFile> file) : m_file(std::move(file)), m_source(*m_file) {}
    uint64_t Length() const override { return m_source.Length(); }
    size_t ReadAt(uint64_t offset, void* buffer, size_t count) override
    {
        return m_source.ReadAt(offset, buffer, count);
    }

private:
    std::unique_ptr<CFile> m_file;
    FileByteSource m_source;
};

std::wstring RightAligned(int32_t value, size_t width)
{
    std::wstring text = std::to_wstring(value);
    if (text.size() < width)
    {
        text.insert(text.begin(), width - text.size(), L' ');
    }
    return text;
}

// A decimal number (spaces around it allowed); false for anything else.
bool ParseInt(const std::wstring& text, int32_t& value)
{
    std::string narrow;
    for (wchar_t c : text)
    {
        if (c == L' ')
        {
            continue;
        }
        if (c > 0x7F)
        {
            return false;
        }
        narrow.push_back(char(c));
    }
    const char* end = narrow.data() + narrow.size();
    const auto result = std::from_chars(narrow.data(), end, value);
    return !narrow.empty() && result.ec == std::errc() && result.ptr == end;
}
} // namespace

CUG* CreateSoundfontOscillatorDocObject(Module_Info* moduleType)
{
    return new Cosc_sf(moduleType);
}

CUG* CreateSoundfontPlayerDocObject(Module_Info* moduleType)
{
    return new Ctl_SamplePlay2(moduleType);
}

Ctl_Soundfont_base::Ctl_Soundfont_base(Module_Info* moduleType, bool multiChannel)
    : CUG_with_panel_rect(moduleType), m_multiChannel(multiChannel),
      m_channel(SoundfontBankChannels::Obtain(static_cast<const CUG*>(this))),
      m_state(m_channel, multiChannel,
              [this](const std::wstring& path) -> std::unique_ptr<ByteSource>
              {
                  IKvDocument* document = GetDocument();
                  IDocumentHost* host = document != nullptr ? document->GetHost() : nullptr;
                  if (host == nullptr)
                  {
                      return nullptr;
                  }
                  std::unique_ptr<CFile> file(host->OpenDataFile(
                      path, L"sf2", CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary));
                  if (!file)
                  {
                      return nullptr;
                  }
                  return std::make_unique<OwnedFileSource>(std::move(file));
              })
{
}

Ctl_Soundfont_base::~Ctl_Soundfont_base()
{
    // The DSP object, if one still holds the channel, keeps it alive; the key is free for a new module.
    SoundfontBankChannels::Release(static_cast<const CUG*>(this));
}

void Ctl_Soundfont_base::Serialize(CArchive& ar)
{
    CUG::Serialize(ar);
    if (GetFileVersion() >= 111000)
    {
        m_panelRect = ReadPanelRect(ar);
    }
}

void Ctl_Soundfont_base::Initialise(bool loadedFromFile)
{
    m_initialising = true;
    CUG::Initialise(loadedFromFile);
    if (loadedFromFile)
    {
        if (IPlug* plug = PlugNamed(L"File Name"))
        {
            m_fileName = plug->GetDefault();
        }
        std::wstring path, selection;
        SoundfontPanelState::SplitFileName(m_fileName, path, selection);
        m_loadPending = !path.empty();
    }
    WatchFileNameValue();
    FollowWiredLists();
    m_initialising = false;
}

void Ctl_Soundfont_base::WatchFileNameValue()
{
    IPlug* plug = PlugNamed(L"File Name");
    generic_feature* value = plug != nullptr ? plug->GetGuiValue() : nullptr;
    if (value == nullptr || !m_fileNameWatch.Attach(value))
    {
        return;
    }
    // A project keeps the text on the pin; the parameter may hold none (a project written without it).
    if (m_fileName.empty())
    {
        m_fileName = m_fileNameWatch.GetValue();
        std::wstring path, selection;
        SoundfontPanelState::SplitFileName(m_fileName, path, selection);
        m_loadPending = !path.empty();
    }
    m_fileNameWatch.SetValueFromControl(m_fileName);
}

void Ctl_Soundfont_base::FileNameWatch::OnValueChanged()
{
    m_module->OnFileNameValue(GetValue());
}

void Ctl_Soundfont_base::OnFileNameValue(const std::wstring& text)
{
    if (m_initialising || text == m_fileName)
    {
        return;
    }
    // An empty text (a state saved before it kept the file) leaves the file that plays.
    std::wstring path, selection;
    SoundfontPanelState::SplitFileName(text, path, selection);
    if (path.empty())
    {
        return;
    }
    SetValueFromText(text);
}

void Ctl_Soundfont_base::OnPlugWireAdded(IPlug* plug, CLine2* wire)
{
    CUG_with_panel_rect::OnPlugWireAdded(plug, wire);
    FollowWiredLists();
}

void Ctl_Soundfont_base::OnPlugWireRemoved(IPlug* plug)
{
    CUG_with_panel_rect::OnPlugWireRemoved(plug);
    FollowWiredLists();
}

void Ctl_Soundfont_base::FollowWiredLists()
{
    const struct
    {
        const wchar_t* pin;
        WiredListFollower& follower;
    } pins[] = {{L"Bank", m_bankFollower}, {L"Patch", m_patchFollower}};
    for (const auto& p : pins)
    {
        IPlug* plug = PlugNamed(p.pin);
        IPlug* source = plug != nullptr && plug->GetWireCount() > 0 ? plug->GetFirstPeer() : nullptr;
        CUG* owner = source != nullptr ? source->GetOwner() : nullptr;
        auto* control = dynamic_cast<generic_parameter*>(owner);
        p.follower.Follow(control != nullptr && control->GetDatatype() == kIntegerDatatype ? control
                                                                                           : nullptr);
    }
}

void Ctl_Soundfont_base::WiredListFollower::Follow(generic_parameter* control)
{
    if (control == m_control)
    {
        return;
    }
    if (m_control != nullptr)
    {
        m_control->RemoveWatcher(this);
    }
    m_control = control;
    if (m_control != nullptr)
    {
        m_control->AddWatcher(this);
    }
}

void Ctl_Soundfont_base::WiredListFollower::OnNotify(Notifier* source, int32_t code, intptr_t arg)
{
    if (code == kNotifyDestroyed)
    {
        m_control = nullptr;
    }
    // Argument 1 is the value a load or a refresh shows, not a choice: the stored selections stand.
    else if (code == kNotifyParameterValue && arg == 0 && m_control != nullptr && source == m_control)
    {
        m_module->OnWiredListChanged(m_kind, m_control);
        return;
    }
    Notifiable::OnNotify(source, code, arg);
}

void Ctl_Soundfont_base::OnWiredListChanged(MenuKind kind, generic_parameter* control)
{
    if (m_tellingWiredLists)
    {
        return;
    }
    int32_t value = 0;
    if (ParseInt(control->GetValueText(), value))
    {
        if (kind == kMenuPatch)
        {
            // The patch list has spoken: no fall-back is due to it any more.
            m_patchListDue = false;
        }
        const int32_t outer = std::exchange(m_wiredChoice, kind);
        ChooseMenuValue(kind, value);
        m_wiredChoice = outer;
    }
}

bool Ctl_Soundfont_base::ProgramsRestoring() const
{
    const IPatchManager* manager = GetPatchManager();
    return manager != nullptr && manager->IsRestoring();
}

void Ctl_Soundfont_base::SettleWiredPatchList()
{
    if (!std::exchange(m_patchListDue, false) || m_patchFollower.Followed() == nullptr)
    {
        return;
    }
    int32_t value = 0;
    const ChannelSelection& s = m_state.Selection(m_state.CurrentChannel());
    if (!ParseInt(m_patchFollower.Followed()->GetValueText(), value) || value != s.program)
    {
        // Told late, the fall-back is still what followed the bank: a Patch choice since stands.
        const SharedProgramValues::Consequences answer(m_patchListDueStamp);
        UpdatePatchPin();
    }
}

ug_base* Ctl_Soundfont_base::CreateDspObject(IKvAudioMaster* engine)
{
    EnsureLoaded();
    return CUG::CreateDspObject(engine);
}

void Ctl_Soundfont_base::EnsureLoaded()
{
    if (!m_loadPending)
    {
        return;
    }
    m_loadPending = false;
    const bool outer = std::exchange(m_projectLoad, true);
    OnValueChanged();
    m_projectLoad = outer;
}

const SoundfontBank* Ctl_Soundfont_base::GetBank()
{
    EnsureLoaded();
    return m_state.Bank();
}

void Ctl_Soundfont_base::SetValueFromText(const std::wstring& text)
{
    m_loadPending = false;
    m_fileName = text;
    if (IPlug* plug = PlugNamed(L"File Name"))
    {
        plug->SetDefaultQuietly(text);
    }
    OnValueChanged();
}

std::wstring Ctl_Soundfont_base::GetValueText()
{
    return m_fileName;
}

void Ctl_Soundfont_base::OnValueChanged()
{
    std::wstring path, selection;
    SoundfontPanelState::SplitFileName(m_fileName, path, selection);
    if (path.empty())
    {
        return;
    }
    const int32_t before = m_state.BankPublications();
    std::wstring message;
    bool loaded = false;
    try
    {
        loaded = m_state.SetFileNameText(m_fileName, message);
    }
    catch (const CException&)
    {
        message = L"Can't load file: " + path;
    }
    catch (const std::bad_alloc&)
    {
        message = L"Can't load file: " + path;
    }
    if (!loaded && (m_state.Bank() != nullptr || !m_state.LoadedFileName().empty()))
    {
        m_state.Unload();
    }
    // A file refused, or one loaded that holds parts that cannot play.
    if (!message.empty())
    {
        AfxMessageBox(GetTitle() + L": " + message, MB_OK | MB_ICONINFORMATION);
    }
    TellDsp(before, false);
    if (loaded && !m_initialising)
    {
        // A file loaded, or selections applied, after the project's own load: the wired lists take the
        // new choice (a path alone resets it to bank 0, program 0), so they, the host's displays and
        // the engine's next start agree with the panel. A restored state carries the lists' own values.
        if (m_state.BankPublications() != before && !m_projectLoad && !ProgramsRestoring())
        {
            UpdateBankPin();
            UpdatePatchPin();
        }
        else
        {
            UpdateSelectionPins();
        }
        // The module's text reads back the selections; the pin, and with it the parameter, keeps the
        // project's own text (a path alone too), as it keeps a restored state's: the state a host saves
        // from the project holds the project's text.
        SaveSelectionText(!m_projectLoad);
    }
    NotifyListsIfChanged();
    Redraw();
}

void Ctl_Soundfont_base::TellDsp(int32_t publicationsBefore, bool selectionsChanged)
{
    if (m_state.BankPublications() != publicationsBefore)
    {
        SendNotify(kNotifyDspBank, 0);
    }
    else if (selectionsChanged)
    {
        SendNotify(kNotifyDspSelections, 0);
    }
}

void Ctl_Soundfont_base::SaveSelectionText(bool onPin)
{
    std::wstring path, selection;
    SoundfontPanelState::SplitFileName(m_fileName, path, selection);
    if (path.empty() || m_state.Bank() == nullptr)
    {
        return;
    }
    m_fileName = path + m_state.SaveSelectionText();
    IPlug* plug = onPin ? PlugNamed(L"File Name") : nullptr;
    if (plug != nullptr)
    {
        plug->SetDefaultQuietly(m_fileName);
    }
}

void Ctl_Soundfont_base::UpdateBankPin()
{
    const ChannelSelection& s = m_state.Selection(m_state.CurrentChannel());
    IPlug* bank = PlugNamed(L"Bank");
    if (bank != nullptr)
    {
        bank->SetDefaultQuietly(std::to_wstring(int32_t(s.bank)));
    }
    const bool telling = std::exchange(m_tellingWiredLists, true);
    if (bank != nullptr && bank->GetWireCount() > 0)
    {
        bank->NotifyUpstream(bank, kNotifyTakeValue);
    }
    IPlug* patch = PlugNamed(L"Patch");
    if (patch != nullptr && patch->GetWireCount() > 0)
    {
        patch->NotifyUpstream(patch, kNotifyListChanged);
    }
    m_listedBankNumber = s.bank;
    m_tellingWiredLists = telling;
    SaveSelectionText();
}

void Ctl_Soundfont_base::SetPatchPinValue()
{
    const ChannelSelection& s = m_state.Selection(m_state.CurrentChannel());
    if (IPlug* patch = PlugNamed(L"Patch"))
    {
        patch->SetDefaultQuietly(std::to_wstring(int32_t(s.program)));
    }
    SaveSelectionText();
}

void Ctl_Soundfont_base::UpdatePatchPin()
{
    m_patchListDue = false;
    SetPatchPinValue();
    IPlug* patch = PlugNamed(L"Patch");
    const bool telling = std::exchange(m_tellingWiredLists, true);
    if (patch != nullptr && patch->GetWireCount() > 0)
    {
        patch->NotifyUpstream(patch, kNotifyTakeValue);
    }
    m_tellingWiredLists = telling;
}

void Ctl_Soundfont_base::UpdateSelectionPins()
{
    // The DSP object starts from these pins' values, so they follow the current channel's selection.
    const ChannelSelection& s = m_state.Selection(m_state.CurrentChannel());
    if (IPlug* plug = PlugNamed(L"Bank"))
    {
        plug->SetDefaultQuietly(std::to_wstring(int32_t(s.bank)));
    }
    if (IPlug* plug = PlugNamed(L"Patch"))
    {
        plug->SetDefaultQuietly(std::to_wstring(int32_t(s.program)));
    }
}

void Ctl_Soundfont_base::Redraw()
{
    NotifyAll(kNotifyRedraw, 0);
}

IPlug* Ctl_Soundfont_base::PlugNamed(const wchar_t* name) const
{
    return FindPlugByName(name);
}

void Ctl_Soundfont_base::NotifyListsIfChanged()
{
    const int32_t publications = m_state.BankPublications();
    const int32_t bankNumber = m_state.Selection(m_state.CurrentChannel()).bank;
    const bool fileChanged = publications != m_listedPublications;
    const bool bankChanged = fileChanged || bankNumber != m_listedBankNumber;
    m_listedPublications = publications;
    m_listedBankNumber = bankNumber;
    IPlug* bank = PlugNamed(L"Bank");
    if (fileChanged && bank != nullptr && bank->GetWireCount() > 0)
    {
        bank->NotifyUpstream(bank, kNotifyListChanged);
    }
    IPlug* patch = PlugNamed(L"Patch");
    if (bankChanged && patch != nullptr && patch->GetWireCount() > 0)
    {
        patch->NotifyUpstream(patch, kNotifyListChanged);
    }
}

void Ctl_Soundfont_base::AddMenuItems(IContextMenuBuilder& builder, CVisualOb* target)
{
    if (GetBank() != nullptr)
    {
        builder.AddItemWithId(target, kCommandUnload, L"Unload Soundfont", 100, kMenuPlain);
    }
}

std::wstring Ctl_Soundfont_base::DescribeConnections(IPlug* plug, const std::wstring& /*text*/)
{
    const SoundfontBank* bank = GetBank();
    if (bank == nullptr || m_fileName.empty())
    {
        return L"<none>";
    }
    std::wstring list;
    if (plug != nullptr && plug->GetName() == L"Bank")
    {
        for (int32_t b = 0; b <= kPercussionBank; ++b)
        {
            if (!bank->CheckBank(b))
            {
                list +=
                    (list.empty() ? L"" : L",") + (L"Bank " + RightAligned(b, 3)) + L"=" + std::to_wstring(b);
            }
        }
        return list.empty() ? L"Bank 0" : list;
    }
    const int32_t bankNumber = m_state.Selection(m_state.CurrentChannel()).bank;
    int32_t implicit = 0;
    for (int32_t p = 0; p < 128; ++p)
    {
        if (bank->CheckPreset(bankNumber, p) != 0)
        {
            continue;
        }
        if (!list.empty())
        {
            list += L",";
        }
        list += RightAligned(p + 1, 3) + L" - " + bank->PresetName(bankNumber, p);
        if (p != implicit)
        {
            list += L"=" + std::to_wstring(p);
        }
        implicit = p + 1;
    }
    return list.empty() ? L"<none>" : list;
}

void Ctl_Soundfont_base::OnPlugPropertyChanged(IPlug* plug)
{
    CUG::OnPlugPropertyChanged(plug);
    if (plug == nullptr)
    {
        return;
    }
    const std::wstring name = plug->GetName();
    if (name != L"Bank" && name != L"Patch")
    {
        return;
    }
    std::wstring text = plug->GetValueText();
    if (text.empty())
    {
        text = plug->GetDefault();
    }
    int32_t value = 0;
    if (ParseInt(text, value))
    {
        ChooseMenuValue(name == L"Bank" ? kMenuBank : kMenuPatch, value);
    }
}

void Ctl_Soundfont_base::ChooseMenuValue(MenuKind kind, int32_t value)
{
    if (value < 0 || value > kPercussionBank)
    {
        return;
    }
    m_menuKind = kind;
    OnMenuCommand(kCommandFirstValue + value);
}

void Ctl_Soundfont_base::OnMenuCommand(int32_t commandId)
{
    if (commandId >= kCommandFirstValue && commandId <= kCommandLastValue)
    {
        const int32_t value = commandId - kCommandFirstValue;
        EnsureLoaded();
        const int32_t before = m_state.BankPublications();
        const ChannelSelection was = m_state.Selection(m_state.CurrentChannel());
        bool changed = false;
        switch (m_menuKind)
        {
            case kMenuChannel:
                m_patchListDue = false;
                m_state.ChooseChannel(value);
                UpdateSelectionPins();
                break;
            case kMenuBank:
                // Moves to the bank's first playable program when the channel's one does not play in it.
                changed = m_state.ChooseBank(value);
                break;
            case kMenuPatch:
                changed = m_state.ChoosePatch(value);
                break;
            default:
                break;
        }
        if (changed)
        {
            const ChannelSelection& now = m_state.Selection(m_state.CurrentChannel());
            if (now.bank != was.bank)
            {
                UpdateBankPin();
            }
            // A program change or a restored state sets the wired lists one after the other: a bank
            // from the wired bank list then may come before the patch list's own new value, so that list
            // is told of the fall-back only at the next refresh, once every list stands. Any other
            // choice tells it at once, and the host's display with it.
            if (now.program != was.program && m_wiredChoice == kMenuBank &&
                m_patchFollower.Followed() != nullptr && GetDspObject() != nullptr && ProgramsRestoring())
            {
                SetPatchPinValue();
                m_patchListDue = true;
                // The moment of the bank that moved it, for the write that tells the list.
                m_patchListDueStamp = SharedProgramValues::Consequences::Origin() != 0
                                          ? SharedProgramValues::Consequences::Origin()
                                          : SharedProgramValues::NextStamp();
            }
            else if (now.program != was.program)
            {
                UpdatePatchPin();
            }
            SaveSelectionText();
        }
        TellDsp(before, changed);
        NotifyListsIfChanged();
        Redraw();
        return;
    }
    if (commandId == kCommandUnload)
    {
        m_loadPending = false;
        m_fileName.clear();
        if (IPlug* plug = PlugNamed(L"File Name"))
        {
            plug->SetDefaultQuietly(m_fileName);
        }
        const int32_t before = m_state.BankPublications();
        m_state.Unload();
        Redraw();
        UpdateSelectionPins();
        TellDsp(before, false);
        NotifyListsIfChanged();
        return;
    }
    CUG::OnMenuCommand(commandId);
}

Ctl_Soundfont_base::PanelFaceFactory& Ctl_Soundfont_base::PanelFace()
{
    static PanelFaceFactory factory = nullptr;
    return factory;
}

void Ctl_Soundfont_base::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view != nullptr && view->GetViewType() == kPanelView && PanelFace() != nullptr)
    {
        view->AddChild(PanelFace()(this));
    }
}

void Ctl_Soundfont_base::ToggleChannelEnabled()
{
    EnsureLoaded();
    if (!m_multiChannel || m_state.Bank() == nullptr)
    {
        return;
    }
    const int32_t channel = m_state.CurrentChannel();
    m_state.SetEnabled(channel, m_state.Selection(channel).enabled == 0);
    SaveSelectionText();
    SendNotify(kNotifyDspSelections, 0);
    Redraw();
}

void Ctl_Soundfont_base::Refresh()
{
    if (GetDspObject() == nullptr)
    {
        return;
    }
    m_dspStatus = m_channel->romStatus.load();
    // Banks the audio side has let go of are freed here, on the GUI thread.
    m_channel->CollectRetired();
    SettleWiredPatchList();
    Redraw();
}
