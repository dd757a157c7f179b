/*
 * Hosts a VST plug-in as a module of a document: it loads the guest through m_loader, restores and
 * stores its state, builds its panel and answers the calls the guest makes to its host. The
 * guest's parameters and five program pins share one range of handles, so panels reach both
 * through GetParameterByHandle and hear of changes through m_watchers. Several methods walk the
 * guest's programs by selecting them one after another and must then select the original again.
 * Changes reported from inside the guest's audio processing only set flags, which OnIdle picks up
 * on a later tick.
 */
#include "hosting/Ctl_VST_Plugin.h"

#include "catalogue/IPlug.h"
#include "catalogue/Module_Info.h"
#include "core/FileVersion.h"
#include "core/PinFlags.h"
#include "core/TypedValue.h"
#include "document/IKvDocument.h"
#include "document/PlugDescriptionDecorator.h"
#include "document/ProgramSelector.h"
#include "document/ProjectLoadError.h"
#include "engine/IKvAudioMaster.h"
#include "gui/ContextMenuBuilder.h"
#include "gui/ScrollDecorator.h"
#include "gui/Skins.h"
#include "hosting/CControlClient_vst2.h"
#include "hosting/ControlClient_automation2.h"
#include "hosting/ug_vst_plugin.h"
#include "panel/CMyTextLabel.h"
#include "platform/mfc/ArchiveString.h"
#include "platform/mfc/CArchive.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/CodePages.h"
#include "platform/win32/FileSystem.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ScratchFile.h"
#include "presets/CPatchSelDecorator.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace
{
// Holds the one folder that plug-ins are loaded from. The static is built on first use, so it is
// ready whichever caller comes first; until SetHostedPluginFolder fills it, it is empty and
// FindAndLoadPlugin loads nothing.
std::wstring& PluginFolder()
{
    static std::wstring folder;
    return folder;
}

// A stored name never leaves the folder: its last component on either separator.
std::wstring LastComponent(const std::wstring& name)
{
    // Both separators count because a project may have been saved with either: "C:\a/b.dll" gives
    // "b.dll". A name that ends in a separator gives an empty text, which the callers take as no
    // plug-in.
    const size_t cut = name.find_last_of(L"\\/");
    std::wstring last = cut == std::wstring::npos ? name : name.substr(cut + 1);
    if (last == L"." || last == L"..")
    {
        last.clear();
    }
    return last;
}

// Folds one character at a time on its own copy of the text. The result serves for comparing only;
// the path that is opened keeps the spelling found in the folder.
std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// Turns text into the form parameter fields travel in: UTF-16 units, two bytes each, with no
// terminator, so "Pad" gives 6 bytes. The receiver has to take the length from the byte count.
std::vector<uint8_t> TextBytes(const std::wstring& text)
{
    const std::u16string units = WStringToUtf16(text);
    std::vector<uint8_t> bytes(units.size() * sizeof(char16_t));
    if (!bytes.empty())
    {
        std::memcpy(bytes.data(), units.data(), bytes.size());
    }
    return bytes;
}

// Reads a stored count and rejects it before anyone sizes a buffer or a loop with it. Both 0 and
// the limit itself are accepted; a negative or larger number ends the load with a ProjectLoadError
// naming the item.
int32_t ReadCount(CArchive& ar, int32_t limit, const wchar_t* what)
{
    int32_t n = 0;
    ar >> n;
    if (n < 0 || n > limit)
    {
        throw ProjectLoadError(
            std::wstring(L"The project is damaged: a VST Plugin module stores an impossible ") + what + L".");
    }
    return n;
}
} // namespace

const std::wstring& HostedPluginFolder()
{
    return PluginFolder();
}

void SetHostedPluginFolder(const std::wstring& folder)
{
    PluginFolder() = folder;
}

// ------------------------------------------------------------------------------------------- HostPin

// The program pins: "Program", "ProgramName", "ProgramNamesList", "MidiChannelIn", "PatchCommands".
class Ctl_VST_Plugin::HostPin : public IGuiHostParameter
{
public:
    // The handle has to lie in kHostPinFirst to kHostPinFirst + 4, since Name uses its distance
    // from kHostPinFirst as an array index without a check.
    HostPin(Ctl_VST_Plugin& owner, int32_t handle) : owner(owner), handle(handle) {}

    bool IsText() const { return handle == kHostPinFirst + 1 || handle == kHostPinFirst + 2; }
    int32_t Handle() const { return handle; }
    std::wstring Name() const
    {
        static const wchar_t* const names[] = {L"Program", L"ProgramName", L"ProgramNamesList",
                                               L"MidiChannelIn", L"PatchCommands"};
        // The order of this table is tied to the offsets tested elsewhere: + 1 is the program
        // name, + 2 the list of names, + 4 the patch commands. Moving an entry means changing
        // those tests and the notifications too.
        return names[handle - kHostPinFirst];
    }
    // Builds the bytes of a field afresh on each call, asking the module for the current program
    // state, so a pin keeps no value that could go stale.
    std::vector<uint8_t> Value(int32_t field)
    {
        switch (field)
        {
            case FT_VALUE:
            {
                if (handle == kHostPinFirst + 1)
                {
                    return TextBytes(owner.GetProgramName());
                }
                if (handle == kHostPinFirst + 2)
                {
                    return TextBytes(owner.GetProgramNameList());
                }
                // Reached by the three integer pins. Only "Program" has a state to report;
                // "MidiChannelIn" and "PatchCommands" read as 0.
                const int32_t value = handle == kHostPinFirst ? owner.GetCurrentProgram() : 0;
                std::vector<uint8_t> bytes(4);
                std::memcpy(bytes.data(), &value, 4);
                return bytes;
            }
            case FT_SHORT_NAME:
            case FT_LONG_NAME:
                return TextBytes(Name());
            case FT_ENUM_LIST:
                return TextBytes(L"Load Bank=1,Save Bank,Load Inst,Save Inst");
            case FT_FILE_EXTENSION:
                return std::vector<uint8_t>(2, 0);
            case FT_NORMALIZED:
                return std::vector<uint8_t>(4, 0);
            case FT_FIELD_16:
                return {1};
            default:
            {
                // A field of fixed size reads as that many zero bytes; one whose size is not
                // positive reads as empty, as the cast would otherwise turn a negative size into a
                // huge one.
                const int32_t size = ParameterFieldSize(field);
                return std::vector<uint8_t>(size > 0 ? static_cast<size_t>(size) : 0u, 0);
            }
        }
    }

    // The comma expression stores the answer in out and then returns 0, the success code, in a
    // single statement. The four methods below use the same form.
    int32_t CanBeAutomated(bool& out) override { return out = false, 0; }
    int32_t IsPolyphonic(bool& out) override { return out = false, 0; }
    int32_t AutomatesDuringHostSet(bool& out) override { return out = false, 0; }
    int32_t IsPrivateParameter(bool& out) override { return out = true, 0; }
    int32_t IsPersistentParameter(bool& out) override { return out = false, 0; }
    int32_t GetHandle(int32_t& out) override { return out = handle, 0; }
    int32_t GetFieldDatatype(int32_t field, int32_t& out) override
    {
        out = field == FT_VALUE ? (IsText() ? DT_TEXT : DT_INT) : ParameterFieldDatatype(field);
        return 0;
    }
    // Routes a write to the module: text to the program name, a number to the program selection or
    // to a patch command. Writes to "ProgramNamesList" and "MidiChannelIn" change nothing, and the
    // call answers 0 even when it ignores the data.
    int32_t SetFieldFace(int32_t field, int32_t, const void* bytes, int32_t size) override
    {
        if (field != FT_VALUE || bytes == nullptr)
        {
            return 0;
        }
        if (handle == kHostPinFirst + 1)
        {
            // The size is in bytes, so 10 bytes give 5 characters; a negative size counts as an
            // empty text.
            owner.SetProgramName(Utf16ToWString(static_cast<const char16_t*>(bytes),
                                                static_cast<size_t>(std::max(size, 0)) / 2));
            return 0;
        }
        int32_t value = 0;
        // An integer needs four bytes. The size is tested before the copy so that a short buffer
        // is not read past its end.
        if (size < 4)
        {
            return 0;
        }
        std::memcpy(&value, bytes, 4);
        if (handle == kHostPinFirst)
        {
            owner.SetCurrentProgram(value);
        }
        else if (handle == kHostPinFirst + 4)
        {
            owner.OnPatchCommand(value);
        }
        return 0;
    }
    int32_t GetFieldSizeFace(int32_t field, int32_t, int32_t& out) override
    {
        out = static_cast<int32_t>(Value(field).size());
        return 0;
    }
    int32_t GetFieldFace(int32_t field, int32_t, std::vector<uint8_t>& out) override
    {
        out = Value(field);
        return 0;
    }
    // Watching a single pin is refused with 1. Changes to the pins go out through the module's own
    // list instead, from NotifyHostPin to the clients registered with AddClient.
    int32_t AddWatcher(IGuiHostParameterWatcher*) override { return 1; }
    int32_t RemoveWatcher(IGuiHostParameterWatcher*) override { return 1; }

private:
    Ctl_VST_Plugin& owner;
    int32_t handle;
};

namespace
{
// Parameters 0 ... count - 1, then the program pins.
class VstParameterIterator : public IGuiHostParameterIterator
{
public:
    explicit VstParameterIterator(Ctl_VST_Plugin& owner) : owner(owner) {}
    int32_t First() override
    {
        // Starting one before the first handle lets Next do the jump to the pins, so a guest
        // without parameters goes from -1 to 0, finds 0 equal to the count and starts at
        // kHostPinFirst.
        index = -1;
        return Next();
    }
    int32_t Next() override
    {
        ++index;
        // With 3 parameters the handles run 0, 1, 2 and then kHostPinFirst. The count is asked for
        // at each step, so the iterator should not be kept across a load that changes it.
        if (index == owner.ParameterCount())
        {
            index = Ctl_VST_Plugin::kHostPinFirst;
        }
        return 0;
    }
    int32_t IsDone(bool& out) override
    {
        out = index >= Ctl_VST_Plugin::kHostPinFirst + Ctl_VST_Plugin::kHostPinCount;
        return 0;
    }
    int32_t Current(IGuiHostParameter*& out) override { return owner.GetParameterByHandle(index, out); }

private:
    Ctl_VST_Plugin& owner;
    int32_t index = -1;
};
} // namespace

namespace
{
// Right-clicks anywhere on the guest's panel offer the module's items after those of the control hit.
class VstPanelFrame : public PatchAutomationDecorator_ui
{
public:
    explicit VstPanelFrame(Ctl_VST_Plugin& module) : PatchAutomationDecorator_ui(&module), module(module) {}
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override
    {
        module.AddMenuItems(builder);
        PatchAutomationDecorator_ui::AddContextMenuItems(builder, x, y);
    }

private:
    Ctl_VST_Plugin& module;
};

// The program bar: while no guest is loaded it says so, takes no clicks and offers no items.
class VstProgramBar : public ProgramSelector
{
public:
    static constexpr COLORREF kLoadErrorColour = RGB(255, 40, 0);

    explicit VstProgramBar(Ctl_VST_Plugin& module) : ProgramSelector(&module), module(module) {}
    void OnPaint(CDC& dc) override
    {
        if (module.PluginLoader().IsLoaded())
        {
            ProgramSelector::OnPaint(dc);
            return;
        }
        SkinFontSelection font(SkinManager::Instance().FindSkin(L"default"), dc, std::wstring(L"tty"), -1);
        // The old colour and background mode are kept and put back below, so that whatever is
        // painted next on this device context does not inherit them.
        const COLORREF oldColour = dc.SetTextColor(kLoadErrorColour);
        const int oldMode = dc.SetBkMode(TRANSPARENT);
        dc.TextOut(0, 20, L"LOAD ERROR");
        dc.SetBkMode(oldMode);
        dc.SetTextColor(oldColour);
    }
    void OnLButtonDown(uint32_t flags, int32_t x, int32_t y) override
    {
        // Clicks reach the selector only with a guest loaded, as there is no program to choose
        // without one.
        if (module.PluginLoader().IsLoaded())
        {
            ProgramSelector::OnLButtonDown(flags, x, y);
        }
    }
    void AddContextMenuItems(IContextMenuBuilder& builder, int32_t x, int32_t y) override
    {
        module.AddMenuItems(builder);
        ProgramSelector::AddContextMenuItems(builder, x, y);
    }

private:
    Ctl_VST_Plugin& module;
};
} // namespace

// ------------------------------------------------------------------------------------ Ctl_VST_Plugin

Ctl_VST_Plugin::Ctl_VST_Plugin()
{
    // The program pins are made here and last as long as the module, whether or not a guest is
    // loaded. NotifyHostPin and GetParameterByHandle index them relying on that. Both constructors
    // must do it.
    for (int32_t i = 0; i < kHostPinCount; ++i)
    {
        m_hostPins.push_back(std::make_unique<HostPin>(*this, kHostPinFirst + i));
    }
}

Ctl_VST_Plugin::Ctl_VST_Plugin(Module_Info* moduleType) : CUG_with_patches(moduleType)
{
    for (int32_t i = 0; i < kHostPinCount; ++i)
    {
        m_hostPins.push_back(std::make_unique<HostPin>(*this, kHostPinFirst + i));
    }
}

Ctl_VST_Plugin::~Ctl_VST_Plugin()
{
    // The order matters: idle calls stop first, then the guest is closed, and the parameter
    // objects go last, so that a call the guest makes while closing can still find them.
    CancelIdle();
    m_loader.Unload();
    m_parameters.clear();
}

CUG* CreateVstPluginDocObject(Module_Info* moduleType)
{
    return new Ctl_VST_Plugin(moduleType);
}

// Only loads; storing throws, and StorePluginRecord writes the plug-in's part separately. The base
// class data comes first in the archive, and the file version it was written with decides how the
// record after it is read.
void Ctl_VST_Plugin::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        throw CArchiveException(CArchiveException::writeOnly);
    }
    CUG_with_patches::Serialize(ar);
    LoadPluginRecord(ar, GetFileVersion());
}

// Reads the record in exactly the order StorePluginRecord writes it. Each field is consumed even
// when the plug-in was not found or does not match, because whatever follows in the archive would
// otherwise be read from the wrong position.
void Ctl_VST_Plugin::LoadPluginRecord(CArchive& ar, int32_t fileVersion)
{
    const std::wstring name = ReadWString(ar);
    int32_t storedId = 0;
    ar >> storedId;
    // The plug-in is loaded before the rest is read, since whether the stored state can be applied
    // depends on what this guest reports. The stored id is read only to move past it.
    FindAndLoadPlugin(name);
    const bool loaded = m_loader.IsLoaded();

    int32_t chunks = 0;
    ar >> chunks;
    const int32_t parameterCount = ReadCount(ar, kMaxStoredCount, L"parameter count");
    const int32_t programCount = ReadCount(ar, kMaxStoredCount, L"program count");
    int32_t current = 0;
    ar >> current;
    // State is applied only to a guest of the same shape. The max matches the storing side, where
    // a guest with 0 programs is written as having 1. The parameter count matters only for states
    // stored as single values, as a chunk is in the guest's own format.
    const bool compatible = loaded && std::max(m_loader.ProgramCount(), 1) == programCount &&
                            m_loader.ProgramsAreChunks() == (chunks != 0) &&
                            (chunks != 0 || m_loader.GetParameterCount() == parameterCount);
    if (chunks != 0)
    {
        const int32_t length = ReadCount(ar, kMaxStoredChunk, L"state size");
        std::vector<uint8_t> chunk;
        ar.ReadBytes(chunk, static_cast<size_t>(length));
        if (compatible)
        {
            m_loader.SetChunk(chunk.data(), length, false);
        }
    }
    // In chunk mode this stays empty, so the loop below reads names alone. Otherwise 4 programs of
    // 10 parameters are stored as 4 times a name followed by 10 floats.
    std::vector<float> values(chunks != 0 ? 0 : static_cast<size_t>(parameterCount));
    for (int32_t i = 0; i < programCount; ++i)
    {
        const std::wstring programName = ReadWString(ar);
        for (float& value : values)
        {
            ar >> value;
        }
        // Tested after the name and values were read, so the archive position stays right for
        // programs the guest does not have.
        if (!loaded || i >= m_loader.ProgramCount())
        {
            continue;
        }
        // Name and parameter calls act on the guest's current program, so the program has to be
        // selected first. The name is set even when the rest of the state does not fit the guest.
        m_loader.SetProgram(i);
        m_loader.SetProgramName(programName);
        if (compatible)
        {
            for (size_t k = 0; k < values.size(); ++k)
            {
                m_loader.SetParameter(static_cast<int32_t>(k), values[k]);
            }
        }
    }
    const int32_t idCount = ReadCount(ar, kMaxStoredCount, L"number of assignments");
    for (int32_t i = 0; i < idCount; ++i)
    {
        int32_t id = -1;
        ar >> id;
        // Assignments are taken from here only in files before version 111000. Later files still
        // carry the list, and its entries are read and dropped. Entries beyond the guest's
        // parameters are dropped too.
        if (fileVersion < 111000 && i < ParameterCount())
        {
            m_parameters[static_cast<size_t>(i)]->SetAutomationId(id);
        }
    }
    if (fileVersion >= 111000)
    {
        ar >> m_panelRect[0] >> m_panelRect[1] >> m_panelRect[2] >> m_panelRect[3];
    }
    // The loop above leaves the last program selected, so the stored one is chosen at the end,
    // provided the guest has it.
    if (loaded && current >= 0 && current < m_loader.ProgramCount())
    {
        m_loader.SetProgram(current);
    }
}

// Writes what LoadPluginRecord reads, in the layout of file version 111000 and up, as the panel
// rectangle is always included. The guest is not left as it was in between: every program is
// selected in turn to read it, and the current one is restored afterwards.
void Ctl_VST_Plugin::StorePluginRecord(CArchive& ar)
{
    // The name is written even when no guest is loaded, so a project saved on a computer without
    // the plug-in still names it.
    WriteWString(ar, m_fileName);
    ar << m_uniqueId;
    const bool chunks = m_loader.IsLoaded() && m_loader.ProgramsAreChunks();
    const int32_t parameterCount = m_loader.GetParameterCount();
    // A loaded guest counts as having at least one program. One that reports 0 is written as a
    // single entry from its present state, without any program being selected.
    const int32_t programCount = m_loader.IsLoaded() ? std::max(m_loader.ProgramCount(), 1) : 0;
    const int32_t current = m_loader.GetProgram();
    ar << static_cast<int32_t>(chunks ? 1 : 0) << parameterCount << programCount << current;
    if (chunks)
    {
        void* data = nullptr;
        // The false asks for the whole bank, not one program, which is why only the names follow
        // for each program. A negative length is stored as 0.
        const int32_t length = std::max(m_loader.GetChunk(&data, false), 0);
        ar << length;
        if (length > 0 && data != nullptr)
        {
            ar.Write(data, static_cast<size_t>(length));
        }
    }
    for (int32_t i = 0; i < programCount; ++i)
    {
        if (i < m_loader.ProgramCount())
        {
            m_loader.SetProgram(i);
        }
        WriteWString(ar, m_loader.GetProgramName());
        if (!chunks)
        {
            for (int32_t k = 0; k < parameterCount; ++k)
            {
                ar << m_loader.GetParameter(k);
            }
        }
    }
    if (m_loader.IsLoaded())
    {
        m_loader.SetProgram(current);
    }
    ar << ParameterCount();
    for (const auto& parameter : m_parameters)
    {
        ar << parameter->GetAutomationId();
    }
    ar << m_panelRect[0] << m_panelRect[1] << m_panelRect[2] << m_panelRect[3];
}

bool Ctl_VST_Plugin::FindAndLoadPlugin(const std::wstring& fileName)
{
    const std::wstring name = LastComponent(fileName);
    const std::wstring& folder = HostedPluginFolder();
    // Kept before the search, so a plug-in that cannot be found still has its name for the next
    // save.
    m_fileName = name;
    m_loader.Unload();
    // The parameter objects describe the guest just unloaded and must not outlive it, even if
    // nothing is found to replace it.
    m_parameters.clear();
    if (name.empty() || folder.empty())
    {
        return false;
    }
    // Only a file in the data folder, matched without regard to case, is ever loaded.
    const std::wstring wanted = Lower(name);
    for (const FolderEntry& entry : ListFolder(folder))
    {
        if (!entry.isFolder && Lower(entry.name) == wanted)
        {
            // The folder was checked for being empty above, which back() requires. The entry's own
            // spelling goes into the path: a stored "Synth.DLL" opens "synth.dll" if that is what
            // the folder holds, and LoadPlugin then keeps that spelling.
            const std::wstring separator = folder.back() == L'/' ? L"" : L"/";
            return LoadPlugin(folder + separator + entry.name);
        }
    }
    return false;
}

// Replaces the current guest and answers whether the new one runs. On failure the module has no
// guest and no parameters, but keeps the file name. Load answers 0 for success.
bool Ctl_VST_Plugin::LoadPlugin(const std::wstring& path)
{
    // Cancelled before the new guest is opened and not after, so that an idle request it makes
    // while opening is kept for Initialise.
    CancelIdle();
    m_loader.Unload();
    m_parameters.clear();
    m_fileName = LastComponent(path);
    if (m_fileName.empty() || m_loader.Load(path) != 0)
    {
        return false;
    }
    m_uniqueId = m_loader.UniqueId();
    BuildParameters();
    return true;
}

// Makes one object for each guest parameter. The position in the vector is the guest's index and
// also the handle, and loading, Automate and GetParameterByHandle rely on this.
void Ctl_VST_Plugin::BuildParameters()
{
    m_parameters.clear();
    const int32_t count = m_loader.GetParameterCount();
    for (int32_t i = 0; i < count; ++i)
    {
        m_parameters.push_back(std::make_unique<parameter_vst>(*this, i));
    }
}

// Fits the module's plugs to the guest once the document has set the module up. Without a guest
// the plugs stay as they are, so a project whose plug-in is not found keeps its connections.
void Ctl_VST_Plugin::Initialise(bool loadedFromFile)
{
    CUG_with_patches::Initialise(loadedFromFile);
    if (!m_loader.IsLoaded())
    {
        return;
    }
    if (!loadedFromFile)
    {
        // A new module's first signal plugs are named after the guest's pins, as the ones added for
        // its other pins are (a stored module keeps the names it was saved with).
        for (const int32_t pinId : {ug_vst_plugin::kSignalIn, ug_vst_plugin::kSignalOut})
        {
            // This runs before SetPinCount, which decorates the plugs it creates itself. Run
            // afterwards, it could find one of those and decorate it twice.
            const auto first = std::find_if(m_plugs.begin(), m_plugs.end(),
                                            [pinId](IPlug* plug) { return plug->GetPinId() == pinId; });
            if (first != m_plugs.end())
            {
                (*first)->AddDecorator(new Plug_decorator_vst());
            }
        }
    }
    SetPinCount(0, m_loader.NumInputs());
    SetPinCount(1, m_loader.NumOutputs());
    if (IPlug* midiOut = FindPlugByName(L"MIDI Out"))
    {
        midiOut->SetHidden(!m_loader.CanDo(L"sendVstMidiEvent"));
    }
    // The guest asked for idle calls before the module was in a document.
    if (m_wantsIdle.load(std::memory_order_acquire))
    {
        // Calls the base version directly, as the flag is already set.
        CDocOb::RequestIdle();
    }
}

// Brings the signal plugs of one direction to n. Surplus plugs are taken from the end, so the
// first ones keep their place. With 2 plugs and n = 4, the loop at the end adds numbers 2 and 3; a
// negative n counts as 0.
void Ctl_VST_Plugin::SetPinCount(int32_t direction, int32_t n)
{
    const int32_t pinId = direction == 0 ? ug_vst_plugin::kSignalIn : ug_vst_plugin::kSignalOut;
    // The plugs are gathered first because RemovePlug and AddPlugSorted change the list this loop
    // walks through.
    std::vector<IPlug*> matching;
    for (IPlug* plug : m_plugs)
    {
        if (plug->GetPinId() == pinId && plug->GetDirection() == direction)
        {
            matching.push_back(plug);
        }
    }
    while (static_cast<int32_t>(matching.size()) > std::max(n, 0))
    {
        RemovePlug(matching.back());
        matching.pop_back();
    }
    // New plugs are made from the module type's pin description. Without it only the removal above
    // takes effect.
    if (m_moduleType == nullptr)
    {
        return;
    }
    const auto& pins = m_moduleType->DspPins();
    const auto found = pins.find(pinId);
    if (found == pins.end())
    {
        return;
    }
    for (auto k = static_cast<int32_t>(matching.size()); k < n; ++k)
    {
        IPlug* plug = CreatePlug(found->second);
        plug->AddDecorator(new Plug_decorator_vst());
        AddPlugSorted(plug);
    }
}

// Fills a view of the module. Any view but the panel gets the program bar; the panel gets the
// guest's editor, or a table of its parameters if it has none, inside an automation frame. Nothing
// is kept in members: the parts are made with new and handed to their parent.
void Ctl_VST_Plugin::BuildPanelContents(CVisualOb* view, intptr_t /*argument*/)
{
    if (view == nullptr)
    {
        return;
    }
    if (view->GetViewType() != CVisualOb::kPanelView)
    {
        view->AddOwnedChild(new VstProgramBar(*this));
        return;
    }
    if (!m_loader.IsLoaded())
    {
        return;
    }
    if (m_loader.EditorOpen())
    {
        // A guest has one editor.
        view->AddOwnedChild(new CMyTextLabel(L"VST Panel Already Open elsewhere."));
        return;
    }
    // Automation frame, then a stack of the optional program bar over the scrolled guest panel.
    auto* automation = new VstPanelFrame(*this);
    auto* stack = new CGroupStack;
    stack->SetFlags(kVisReserved80 | kVisOwnedByParent | kVisMouseTransparent | kVisCaptionFromParent, true);
    automation->SetChild(stack);
    // The bar is shown only while this plug's value is exactly "1". Its own pins are then wired to
    // the module's program pins by name.
    IPlug* patchBar = FindPlugByName(L"Patch Bar On Panel");
    if (patchBar != nullptr && patchBar->GetValueText() == L"1")
    {
        auto* bar = new CPatchSelDecorator(std::max(GetProgramCount(), 1));
        bar->SetFlags(kVisOwnedByParent, true);
        stack->AddChild(bar);
        GuiPatchAutomator* automator = automation->GetPatchAutomator();
        for (const PatchSelPinInfo& pin : CPatchSelDecorator::kPins)
        {
            // Names are looked up among the five program pins, so a bar pin with any other name
            // gives -1 and is left unconnected.
            const int32_t handle = HostPinHandle(pin.name);
            if ((pin.flags & kPinFlagHostControlPin) == 0 || handle < 0)
            {
                continue;
            }
            const std::wstring notes = pin.metadata != nullptr ? pin.metadata : L"";
            // The pin's metadata text picks the field it is bound to; with no metadata or another
            // text it is the value itself.
            const int32_t field = notes == L"{FT_SHORT_NAME}"  ? FT_SHORT_NAME
                                  : notes == L"{FT_ENUM_LIST}" ? FT_ENUM_LIST
                                                               : FT_VALUE;
            automator->ConnectControl(handle, field, bar->Pin(pin.id), false);
        }
    }
    auto* scroll = new ScrollDecorator;
    scroll->SetFlags(kVisOwnedByParent, true);
    scroll->SetContentMode(3);
    // The compact table, whose value and controller columns fit a small editor.
    CVisualOb* client = m_loader.HasEditor() ? static_cast<CVisualOb*>(new CControlClient_vst2(m_loader))
                                             : new ControlClient_automation2(this, true);
    client->SetFlags(kVisOwnedByParent, true);
    scroll->SetChild(client);
    stack->AddChild(scroll);
    view->AddOwnedChild(automation);
}

// Offers nothing without a guest, since the commands all work on its panel or its programs.
void Ctl_VST_Plugin::AddMenuItems(IContextMenuBuilder& builder)
{
    if (!m_loader.IsLoaded())
    {
        return;
    }
    builder.AddHandlerItem(this, kPanelEditCommand, L"Pa&nel Edit...", 99, kMenuPlain);
    builder.AddHandlerItem(this, kLoadBankCommand, L"Load Bank", 100, kMenuPlain);
    builder.AddHandlerItem(this, kSaveBankCommand, L"Save Bank", 100, kMenuPlain);
    builder.AddHandlerItem(this, kLoadInstCommand, L"Load Inst", 100, kMenuPlain);
    builder.AddHandlerItem(this, kSaveInstCommand, L"Save Inst", 100, kMenuPlain);
}

// Handles the panel command here and passes the others, the bank and instrument ones included, to
// the base class. The guest is checked again because a command can arrive without the menu above.
void Ctl_VST_Plugin::OnMenuCommand(int32_t commandId)
{
    if (commandId == kPanelEditCommand)
    {
        if (m_loader.IsLoaded())
        {
            OpenPanelWindow();
        }
        return;
    }
    CUG_with_patches::OnMenuCommand(commandId);
}

// Forwards to the version above and reports the command as handled whatever it was; the view and
// position play no part.
bool Ctl_VST_Plugin::OnMenuCommand(int32_t /*viewType*/, int32_t id, int32_t /*x*/, int32_t /*y*/)
{
    OnMenuCommand(id);
    return true;
}

void Ctl_VST_Plugin::SetEditorActive(bool active)
{
    if (active)
    {
        m_loader.EditorTop();
    }
    else
    {
        m_loader.EditorSleep();
    }
}

void Ctl_VST_Plugin::ShowPluginInfo()
{
    // The id is four characters packed into one number, highest byte first: 0x41424344 shows as
    // "ABCD". The unsigned type keeps the shifts free of the sign bit.
    const auto id = static_cast<uint32_t>(m_loader.UniqueId());
    std::wstring idText;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        idText += static_cast<wchar_t>((id >> shift) & 0xFF);
    }
    AfxMessageBox(L"VST Plugin '" + m_loader.GetProductName() + L"'." + L"ID: " + idText, MB_ICONINFORMATION);
}

// Compares names exactly, case included, and answers -1 for an unknown one, which callers have to
// test before using it as a handle.
int32_t Ctl_VST_Plugin::HostPinHandle(const std::wstring& name) const
{
    for (const auto& pin : m_hostPins)
    {
        if (pin->Name() == name)
        {
            return pin->Handle();
        }
    }
    return -1;
}

// Names a plug after the guest's label for the same channel. The channel is the number of plugs
// with the same pin and direction before it, so the third input plug asks for label 2. With no
// guest or an empty label it is plain "Input" or "Output".
std::wstring Ctl_VST_Plugin::GetHostedPinName(IPlug* plug)
{
    const bool input = plug->GetDirection() == 0;
    const std::wstring fallback = input ? L"Input" : L"Output";
    if (!m_loader.IsLoaded())
    {
        return fallback;
    }
    // Position among the plugs of the same pin.
    int32_t position = 0;
    for (IPlug* other : m_plugs)
    {
        if (other == plug)
        {
            break;
        }
        if (other->GetPinId() == plug->GetPinId() && other->GetDirection() == plug->GetDirection())
        {
            ++position;
        }
    }
    const std::wstring label = m_loader.GetPinLabel(input, position);
    return label.empty() ? fallback : label;
}

// Makes the audio object and lends it the loader and the parameters. Without a guest there is
// none, and callers get null.
ug_base* Ctl_VST_Plugin::CreateDspObject(IKvAudioMaster* engine)
{
    if (!m_loader.IsLoaded())
    {
        return nullptr;
    }
    ug_base* object = CUG_with_patches::CreateDspObject(engine);
    if (auto* module = dynamic_cast<ug_vst_plugin*>(object))
    {
        // These are plain pointers; m_parameters stays the owner. They hold only until the next
        // load or the module's end, so the audio object must not use them after that.
        std::vector<parameter_vst*> parameters;
        for (const auto& parameter : m_parameters)
        {
            parameters.push_back(parameter.get());
        }
        module->SetPlugin(&m_loader, std::move(parameters));
    }
    if (engine != nullptr)
    {
        // Kept for GetSampleRate, which the guest may call at times when no engine is at hand.
        m_engineRate = engine->SampleRate();
    }
    return object;
}

void Ctl_VST_Plugin::ForgetDspObject()
{
    CUG_with_patches::ForgetDspObject();
}

// The panel's rectangle is held here because it is saved in the plug-in record; those of other
// views belong to the base class.
DocRect Ctl_VST_Plugin::GetRect(int32_t view) const
{
    if (view != kPanelView)
    {
        return CUG_with_patches::GetRect(view);
    }
    return {m_panelRect[0], m_panelRect[1], m_panelRect[2], m_panelRect[3]};
}

void Ctl_VST_Plugin::SetRect(int32_t view, const DocRect& rect)
{
    if (view != kPanelView)
    {
        CUG_with_patches::SetRect(view, rect);
        return;
    }
    // An unchanged rectangle ends here without a notification, so a listener that sets the
    // rectangle it was just told of does not start another round.
    if (rect == GetRect(view))
    {
        return;
    }
    m_panelRect[0] = rect.left;
    m_panelRect[1] = rect.top;
    m_panelRect[2] = rect.right;
    m_panelRect[3] = rect.bottom;
    NotifyAll(kNotifyRectChanged, view);
}

bool Ctl_VST_Plugin::IsDisabled() const
{
    return !m_loader.IsLoaded() || CUG_with_patches::IsDisabled();
}

// --------------------------------------------------------------------------------------- programs

void Ctl_VST_Plugin::NotifyProgramsChanged()
{
    NotifyHostPin(kHostPinFirst + 1);
    for (const auto& parameter : m_parameters)
    {
        parameter->NotifyValueChanged();
    }
}

bool Ctl_VST_Plugin::ProgramsAreChunks()
{
    return m_loader.ProgramsAreChunks();
}

// Copies the current program over programs first to last. Each target is filled either by the
// guest itself or from a preset file, then renamed with a running number, and at the end the
// original program is selected again.
void Ctl_VST_Plugin::CopyPrograms(int32_t first, int32_t last)
{
    if (!m_loader.IsLoaded())
    {
        return;
    }
    const int32_t current = m_loader.GetProgram();
    // Read before the loop, because after SetProgram the guest would answer with the name of a
    // target.
    const std::wstring name = m_loader.GetProgramName();
    // Only programs the guest has are ever named to it.
    first = std::max(first, 0);
    // With 16 programs, a request for -1 to 20 becomes 0 to 15. If the range ends up empty, the
    // loop does not run.
    last = std::min(last, m_loader.ProgramCount() - 1);
    const bool mayCopyItself = m_loader.GetVstVersion() >= 2;
    ScratchFile preset;
    std::vector<uint8_t> bytes;
    int32_t k = 1;
    for (int32_t t = first; t <= last; ++t)
    {
        // Sent before the target is selected, as this opcode copies the guest's current program to
        // the index it is given. A 0 answer means the guest did not do it, and the preset file is
        // used instead.
        const bool copiedItself = mayCopyItself && m_loader.Dispatch(effCopyProgram, t) != 0;
        if (!copiedItself && !preset.IsOpen())
        {
            // The source as a preset file in our data folder, made once: every target gets the same.
            std::wstring error;
            // Has to be written before SetProgram below, while the content to copy is still in the
            // current program.
            const std::vector<uint8_t> record = FxParamsFile::Write(*this, true);
            if (preset.Create(HostedPluginFolder(), kCopyFileName, error) &&
                !preset.Write(record.data(), record.size()))
            {
                error = L"could not write " + preset.Path();
            }
            if (!error.empty())
            {
                AfxMessageBox(L"Couldn't copy the program (" + error + L").", MB_ICONEXCLAMATION);
                break;
            }
        }
        m_loader.SetProgram(t);
        // Some guests may not follow a program change. Skipping here keeps the copy from being
        // written over whichever program is selected instead.
        if (m_loader.GetProgram() != t)
        {
            continue;
        }
        if (!copiedItself)
        {
            // This text serves when the file cannot be read back; the parser is handed the same
            // string for its own reason.
            std::wstring error = L"could not read " + preset.Path();
            if (!preset.ReadAll(16 << 20, bytes) ||
                !FxParamsFile::Read(*this, true, bytes.data(), bytes.size(), error))
            {
                AfxMessageBox(L"Couldn't copy the program (" + error + L").", MB_ICONEXCLAMATION);
                break;
            }
        }
        m_loader.SetProgramName(L"(Copy " + std::to_wstring(k) + L") " + name);
        // Counts only the programs that were written, so skipped ones leave no gap: "(Copy 1)
        // Lead", "(Copy 2) Lead".
        ++k;
    }
    // Reached after a break as well, so the file does not stay behind and the original program is
    // selected again when a copy fails half-way.
    preset.Remove();
    m_loader.SetProgram(current);
    ReadProgramNames();
    NotifyProgramsChanged();
    NotifyHostPin(kHostPinFirst + 2);
}

// Writes the current program as an fxp file or the whole bank as an fxb file. A true answer from
// OpenFxFile ends the call without writing.
void Ctl_VST_Plugin::SaveFxParamsFile(bool program, const std::wstring& path)
{
    CFile file;
    if (!m_loader.IsLoaded() || OpenFxFile(file, program ? L"fxp" : L"fxb", false, path))
    {
        return;
    }
    const std::vector<uint8_t> bytes = FxParamsFile::Write(*this, program);
    file.Write(bytes.data(), bytes.size());
    file.Close();
}

// Reads an fxp or fxb file into the guest. Nothing is announced to the watchers when the parser
// refuses the content; the user gets its reason, or a general text if it gave none.
void Ctl_VST_Plugin::LoadFxParamsFile(bool program, const std::wstring& path)
{
    CFile file;
    if (!m_loader.IsLoaded() || OpenFxFile(file, program ? L"fxp" : L"fxb", true, path))
    {
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(file.GetLength()));
    const size_t got = bytes.empty() ? 0 : file.Read(bytes.data(), bytes.size());
    // Cut to what was really read, so the parser never sees the zero bytes of an unfilled tail.
    bytes.resize(got);
    file.Close();
    std::wstring error;
    if (!FxParamsFile::Read(*this, program, bytes.data(), bytes.size(), error))
    {
        MessageBoxW(error.empty() ? L"This file not compatible\n" : error, L"", MB_OK);
        return;
    }
    // The cached names are read again before the watchers are told, so that one asking
    // GetProgramNameIndexed in response gets the new names.
    ReadProgramNames();
    NotifyProgramsChanged();
    NotifyHostPin(kHostPinFirst + 2);
}

// Selects a program and reads the number back, so the answer is true only if the guest really
// moved to it.
bool Ctl_VST_Plugin::FxSelectProgram(int32_t program)
{
    if (program < 0 || program >= m_loader.ProgramCount())
    {
        return false;
    }
    m_loader.SetProgram(program);
    return m_loader.GetProgram() == program;
}

int32_t Ctl_VST_Plugin::GetUniqueId()
{
    return m_loader.UniqueId();
}

int32_t Ctl_VST_Plugin::GetFxVersion()
{
    return m_loader.Version();
}

int32_t Ctl_VST_Plugin::GetCurrentProgram()
{
    return m_loader.GetProgram();
}

// Ignores numbers the guest does not have. The number is announced first, then the name and the
// parameter values, as all of them change with the program.
void Ctl_VST_Plugin::SetCurrentProgram(int32_t program)
{
    if (!m_loader.IsLoaded() || program < 0 || program >= m_loader.ProgramCount())
    {
        return;
    }
    m_loader.SetProgram(program);
    NotifyHostPin(kHostPinFirst);
    NotifyProgramsChanged();
}

void Ctl_VST_Plugin::SetProgramName(const std::wstring& text)
{
    // The same text again does nothing. A panel that writes back the name it was just told would
    // otherwise cause a new notification each time.
    if (!m_loader.IsLoaded() || text == GetProgramName())
    {
        return;
    }
    m_loader.SetProgramName(text);
    NotifyHostPin(kHostPinFirst + 1);
    NotifyHostPin(kHostPinFirst + 2);
}

std::wstring Ctl_VST_Plugin::GetProgramName()
{
    return m_loader.GetProgramName();
}

// Answers from the names last collected by ReadProgramNames, so the guest's current program does
// not have to be changed to look one up.
std::wstring Ctl_VST_Plugin::GetProgramNameIndexed(int32_t index)
{
    return m_loader.GetCachedProgramName(index);
}

int32_t Ctl_VST_Plugin::GetProgramCount()
{
    return m_loader.ProgramCount();
}

// Gives the guest's state, a single program or the whole bank, and its size. The pointer belongs
// to this module and holds until the next call of this method; with no state it is null and the
// size is 0.
int32_t Ctl_VST_Plugin::GetChunk(const uint8_t** data, bool program)
{
    void* pluginData = nullptr;
    const int32_t size = m_loader.GetChunk(&pluginData, program);
    if (size <= 0 || pluginData == nullptr)
    {
        *data = nullptr;
        return 0;
    }
    // A copy of our own: the plug-in's buffer is only valid until its next call.
    const auto* bytes = static_cast<const uint8_t*>(pluginData);
    m_chunkCopy.assign(bytes, bytes + size);
    *data = m_chunkCopy.data();
    return size;
}

int32_t Ctl_VST_Plugin::SetChunk(const uint8_t* data, int32_t size, bool program)
{
    if (data == nullptr || size <= 0)
    {
        return 0;
    }
    const int32_t answer = m_loader.SetChunk(data, size, program);
    // Sent whatever the guest answers, as it may have taken over part of the state.
    NotifyProgramsChanged();
    return answer;
}

void Ctl_VST_Plugin::RequestIdle()
{
    // The flag remembers the guest's wish apart from the document's own idle list, which lets
    // Initialise repeat a request that came too early. The release pairs with the acquire there.
    m_wantsIdle.store(true, std::memory_order_release);
    CDocOb::RequestIdle();
}

void Ctl_VST_Plugin::CancelIdle()
{
    m_wantsIdle.store(false, std::memory_order_release);
    CDocOb::CancelIdle();
}

bool Ctl_VST_Plugin::OnIdle()
{
    // Joined from inside the guest's own call (its processing, or its request on this thread): its
    // idle call waits for the next tick rather than re-entering it.
    if (m_loader.IsProcessingOnThisThread() || m_loader.IsAnsweringOnThisThread())
    {
        // Answering true keeps the ticks coming, so the work put off here gets its turn.
        return true;
    }
    // What the guest asked for while processing is carried out here, on the next tick, never on the
    // audio thread.
    if (m_refreshRequested.exchange(false, std::memory_order_acq_rel))
    {
        Refresh();
    }
    // An open editor has its idle calls from its panel's timer, on the GUI thread; the application's
    // tick may run elsewhere when the host leaves it late.
    return m_loader.Idle(false);
}

// Passes on what was noted during processing. Several changes of one parameter since the last tick
// give a single notification, which reads the value as it is now.
void Ctl_VST_Plugin::Refresh()
{
    // The mark is taken before the update runs, so a request that arrives meanwhile is kept for
    // the next tick and not lost.
    if (m_displayPending.exchange(false, std::memory_order_acq_rel))
    {
        UpdateDisplay();
    }
    for (const auto& parameter : m_parameters)
    {
        if (parameter->TakeChanged())
        {
            parameter->NotifyValueChanged();
        }
    }
}

// ----------------------------------------------------------------------------------- host answers

void Ctl_VST_Plugin::ProcessEvents(VstEvents* events)
{
    // MIDI out belongs to the audio thread; a plug-in that sends it from elsewhere is not heard.
    if (!m_loader.IsProcessingOnThisThread())
    {
        return;
    }
    if (auto* module = dynamic_cast<ug_vst_plugin*>(m_dspObject))
    {
        module->ProcessEventsFromPlugin(events);
    }
}

// Fills a member and returns its address, so the answer holds until the guest's next call. The
// tempo is a fixed 120, and the sample position stays 0 while there is no audio object.
VstTimeInfo* Ctl_VST_Plugin::GetTime(VstIntPtr /*filter*/)
{
    m_time = VstTimeInfo{};
    m_time.sampleRate = GetSampleRate();
    m_time.tempo = 120.0;
    if (m_dspObject != nullptr)
    {
        m_time.samplePos = static_cast<double>(m_dspObject->clock);
    }
    return &m_time;
}

int32_t Ctl_VST_Plugin::GetSampleRate()
{
    // Needs both an audio object and a positive rate, since m_engineRate keeps its value after the
    // object is gone; otherwise the guest is told 44100.
    return m_dspObject != nullptr && m_engineRate > 0.0f ? static_cast<int32_t>(m_engineRate) : 44100;
}

int32_t Ctl_VST_Plugin::GetBlockSize()
{
    // A fixed answer: the guest learns the size it really gets from the block-size call made before it
    // is resumed.
    return 96;
}

// Lets the guest ask for a file through the document's host. The path given is the dialog's
// starting choice and is replaced only when the user picks a file; a cancelled dialog, an empty
// choice or no host gives 0.
int32_t Ctl_VST_Plugin::FileSelector(int32_t /*kind*/, const std::wstring& extension, std::wstring& path)
{
    IKvDocument* document = GetDocument();
    IDocumentHost* host = document ? document->GetHost() : nullptr;
    if (host == nullptr)
    {
        return 0;
    }
    std::wstring chosen = path;
    if (!host->ShowFileDialog(true, extension, chosen) || chosen.empty())
    {
        return 0;
    }
    path = host->ResolveFilePath(chosen, extension);
    return 1;
}

// The guest calls this when a parameter moves by its own doing, such as a knob turned in its
// editor. Indices outside its parameters are ignored.
void Ctl_VST_Plugin::Automate(int32_t index, float value)
{
    if (index < 0 || index >= ParameterCount())
    {
        return;
    }
    // From inside processing the panel hears of it at its next refresh, on its own thread.
    if (m_loader.IsProcessingOnThisThread())
    {
        // Marked before the refresh is requested, so the tick that answers the request finds the
        // mark.
        m_parameters[static_cast<size_t>(index)]->MarkChanged();
        RequestRefreshFromProcess();
        return;
    }
    // Two fields change together: the normalized number that moves a knob, and the text the guest
    // shows for it. Watchers are told of each on its own.
    NotifyParameterWatchers(index, FT_NORMALIZED, -1, &value, sizeof(value));
    const std::vector<uint8_t> text = TextBytes(m_parameters[static_cast<size_t>(index)]->GetDisplayText());
    NotifyParameterWatchers(index, FT_VALUE, -1, text.data(), static_cast<int32_t>(text.size()));
}

void Ctl_VST_Plugin::UpdateDisplay()
{
    if (m_loader.IsProcessingOnThisThread())
    {
        // Set before the request for the same reason as the parameter marks in Automate.
        m_displayPending.store(true, std::memory_order_release);
        RequestRefreshFromProcess();
        return;
    }
    NotifyProgramsChanged();
    if (m_loader.IsLoaded())
    {
        ReadProgramNames();
        NotifyHostPin(kHostPinFirst + 2);
    }
}

void Ctl_VST_Plugin::RequestRefreshFromProcess()
{
    // One request until the tick takes it: a guest may ask in every block.
    if (!m_refreshRequested.exchange(true, std::memory_order_acq_rel))
    {
        // Goes to the base version so that m_wantsIdle keeps standing for the guest's own wish
        // only.
        CDocOb::RequestIdle();
    }
}

// Refreshes the loader's list of names. Reading them may move the guest to another program, so the
// current one is put back, but only if it moved, which spares the guest a needless program change.
void Ctl_VST_Plugin::ReadProgramNames()
{
    const int32_t current = m_loader.GetProgram();
    m_loader.ReadProgramNames();
    if (m_loader.GetProgram() != current)
    {
        m_loader.SetProgram(current);
    }
}

void Ctl_VST_Plugin::NotifyParameterWatchers(int32_t handle, int32_t field, int32_t /*voice*/,
                                             const void* data, int32_t size)
{
    // The guest's parameters have one voice: watchers hear voice 0 whatever the caller gave (the
    // panel's automator takes only voices 0 to 127, so "no voice" would never reach the panel).
    // A watcher may leave while it is told.
    const std::vector<IGuiHostClient*> watchers = m_watchers;
    for (IGuiHostClient* client : watchers)
    {
        client->OnParameterChanged(handle, field, 0, data, size);
    }
}

// Sends the present value of one program pin to the watchers. The handle must be one of the five
// pins, as it is used as an index without a check.
void Ctl_VST_Plugin::NotifyHostPin(int32_t handle)
{
    const std::vector<uint8_t> bytes =
        m_hostPins[static_cast<size_t>(handle - kHostPinFirst)]->Value(FT_VALUE);
    NotifyParameterWatchers(handle, FT_VALUE, -1, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void Ctl_VST_Plugin::OnControllerMapChanged()
{
    SendNotify(8, 0);
}

// Opens the host's dialog for the parameter's controller. Without a document or a host, or if the
// parameter gives no handle, nothing happens.
void Ctl_VST_Plugin::EditControllerAssignment(parameter_vst& parameter)
{
    IKvDocument* document = GetDocument();
    IDocumentHost* host = document ? document->GetHost() : nullptr;
    int32_t handle = 0;
    if (host != nullptr && parameter.GetHandle(handle) == 0)
    {
        host->OpenAssignControllerDialog(this, handle);
    }
}

// Keeps the bare pointer and does not own it, so a client has to remove itself before it is
// destroyed. One added twice is told twice, and each RemoveClient takes out one entry.
int32_t Ctl_VST_Plugin::AddClient(IGuiHostClient* client)
{
    m_watchers.push_back(client);
    return 0;
}

int32_t Ctl_VST_Plugin::RemoveClient(IGuiHostClient* client)
{
    const auto it = std::find(m_watchers.begin(), m_watchers.end(), client);
    if (it != m_watchers.end())
    {
        m_watchers.erase(it);
    }
    return 0;
}

// Maps a handle to a guest parameter or a program pin. Any other handle gives null and 1. The
// object stays the module's own, and a guest parameter lasts only until the next load.
int32_t Ctl_VST_Plugin::GetParameterByHandle(int32_t handle, IGuiHostParameter*& out)
{
    out = nullptr;
    if (handle >= 0 && handle < ParameterCount())
    {
        out = m_parameters[static_cast<size_t>(handle)].get();
    }
    else if (handle >= kHostPinFirst && handle < kHostPinFirst + kHostPinCount)
    {
        out = m_hostPins[static_cast<size_t>(handle - kHostPinFirst)].get();
    }
    return out != nullptr ? 0 : 1;
}

int32_t Ctl_VST_Plugin::CreateParameterIterator(int32_t /*moduleHandle*/, IGuiHostParameterIterator*& out)
{
    // The module keeps no record of the iterator, so releasing it is up to the caller.
    out = new VstParameterIterator(*this);
    return 0;
}

// Gives null for an index the guest does not have, which includes every index while no guest is
// loaded.
parameter_vst* Ctl_VST_Plugin::Parameter(int32_t index) const
{
    return index >= 0 && index < ParameterCount() ? m_parameters[static_cast<size_t>(index)].get() : nullptr;
}
