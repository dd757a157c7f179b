#include "shell/CKorvaneAppBase.h"

#include "catalogue/ModuleRegistry.h"
#include "core/PathHelpers.h"
#include "core/StringHelpers.h"
#include "document/CContainer.h"
#include "document/DspGraphBuild.h"
#include "document/imbedded_file.h"
#include "engine/KvAudioMaster.h"
#include "engine/KvException.h"
#include "engine/queues/QueueMessageHeader.h"
#include "hosting/Ctl_VST_Plugin.h"
#include "modules/RecorderFile.h"
#include "panel/dlg_assign_controller.h"
#include "panel/dlg_patch_mgr.h"
#include "platform/mfc/CFile.h"
#include "platform/mfc/CMemFile.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ModulePath.h"
#include "platform/win32/StringTable.h"
#include "platform/win32/Threads.h"
#include "platform/windows/FileDialog.h"
#include "platform/windows/MessageWindow.h"
#include "platform/windows/Window.h"
#include "presets/PatchParameter_base.h"
#include "shell/EmbeddedFiles.h"
#include "shell/PluginFacts.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>

namespace
{
const wchar_t* const kFeedbackText = L"This patch contains a FEEDBACK path";
const wchar_t* const kFeedbackTail =
    L", Please remove.\nSee 'Tutorials - Tricks and Traps' in the Help File.\n\n";
const wchar_t* const kNoteSourcesText = L"ERROR: Multiple 'MIDI to CV's can't be in same container, nor "
                                        L"share a 'Patch automator'. (Also applies to "
                                        L"'Soundfont Player' and 'Drum Trigger').";

// A path the system may hand to the OS as it is: a drive path of a stored project or a rooted path.
bool IsAbsolutePath(const std::wstring& path)
{
    return path.find(L':') != std::wstring::npos || (!path.empty() && (path[0] == L'/' || path[0] == L'\\'));
}

std::wstring LastComponent(const std::wstring& path)
{
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring ExtensionOf(const std::wstring& name)
{
    const std::wstring file = LastComponent(name);
    const size_t dot = file.find_last_of(L'.');
    return dot == std::wstring::npos ? std::wstring() : file.substr(dot + 1);
}

std::wstring ResolveFile(const std::wstring& folder, const std::wstring& name, const std::wstring& kind)
{
    std::wstring result = name;
    if (ExtensionOf(name).empty())
    {
        if (kind.empty())
        {
            return name;
        }
        result += L"." + kind;
    }
    if (!IsAbsolutePath(result))
    {
        result = CombinePathAndFile(folder, result);
    }
    return result;
}

// Where a data file of that name lives on disk, or empty when the name may not be opened from disk.
// A relative name, with or without an extension, stays inside the data folder (never the host's current
// folder) and may not climb out of it; an absolute name is the project's own choice of file, as the
// audio side's file modules take it.
std::wstring DataFilePath(const std::wstring& folder, const std::wstring& name, const std::wstring& kind)
{
    std::wstring path = ResolveFile(folder, name, kind);
    if (!IsAbsolutePath(path))
    {
        path = CombinePathAndFile(folder, path);
    }
    if (!IsAbsolutePath(name) && PathClimbsOut(name))
    {
        return {};
    }
    return path;
}
} // namespace

// ------------------------------------------------------------------------------------ free functions

std::wstring GetPluginFolder()
{
    static const std::wstring folder = []
    {
        std::wstring path = GetModuleFilePath();
        if (path.size() > 260)
        {
            path.resize(260);
        }
        const size_t cut = path.find_last_of(L"\\/");
        return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
    }();
    return folder;
}

std::wstring FindFileInDefaultFolder(const std::wstring& name, const std::wstring& kind)
{
    return ResolveFile(DefaultFolderFor(GetModuleFilePath()), name, kind);
}

// ------------------------------------------------------------------------------------ CKorvaneAppBase

CKorvaneAppBase::CKorvaneAppBase()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

CKorvaneAppBase::~CKorvaneAppBase()
{
    TimerService::Instance().Remove(this);
    EndFileDialogs();
    delete engine;
    engine = nullptr;
}

std::wstring CKorvaneAppBase::PluginFilePath() const
{
    return GetModuleFilePath();
}

void CKorvaneAppBase::MarkGuiThreadHere()
{
    guiThreadId = GetCurrentThreadId();
    guiThread = std::this_thread::get_id();
}

bool CKorvaneAppBase::IsGuiThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    return (guiThreadId != 0 && self == guiThread) || self == tickThread.load(std::memory_order_acquire);
}

int CKorvaneAppBase::InitInstance()
{
    static const wchar_t* const kRows[][2] = {
        {L"*", L"default"},       {L"wav", L"Wave Files"},      {L"kv1", L"Korvane Files"},
        {L"mid", L"MIDI Files"},  {L"sf2", L"SoundFont Files"}, {L"dll", L"Plugin"},
        {L"fxb", L"VST Bank"},    {L"fxp", L"VST Inst"},        {L"bmp", L"Image Files"},
        {L"png", L"Image Files"}, {L"*", L"Embeddable Files"},
    };
    fileTypes.clear();
    const std::wstring folder = DefaultFolder(L"");
    for (const auto& row : kRows)
    {
        fileTypes.push_back({row[0], row[1], folder});
    }
    // Hosted plug-ins load from here only, where the project's embedded copies are written.
    SetHostedPluginFolder(folder);
    TimerService::Instance().Add(this);
    return 1;
}

int CKorvaneAppBase::ShowMessageBox(const std::wstring& text, uint32_t type)
{
    return MessageBoxSink::Show(text, L"", type);
}

// ------------------------------------------------------------------------------------ queues

void CKorvaneAppBase::ServiceQueuesOnAudioThread()
{
    queueMarks.NoteGuiToDsp(guiToDsp);
    if (engine)
    {
        guiToDsp.ReadAndDispatch(*engine);
    }
    dspToGui.Flush();
}

void CKorvaneAppBase::ReadGuiToDspOnAudioThread()
{
    if (engine && !guiToDsp.IsEmpty())
    {
        guiToDsp.ReadAndDispatch(*engine);
    }
}

IQueueStatisticsSource::Statistics CKorvaneAppBase::TakeQueueStatistics()
{
    const QueueMonitorMarks::Snapshot marks = queueMarks.TakeAndReset();
    Statistics statistics;
    statistics.guiToDspPeak = marks.guiToDspPeak;
    statistics.dspToGuiPeak = marks.dspToGuiPeak;
    statistics.dspToGuiOverflowSeen = marks.dspToGuiOverflowSeen;
    statistics.guiToDspOverflowing = !guiToDsp.IsDirect();
    statistics.guiToDspUsable = guiToDsp.UsableSize();
    statistics.dspToGuiUsable = dspToGui.UsableSize();
    return statistics;
}

void CKorvaneAppBase::AddPendingSender(QueClient* sender, bool immediate)
{
    dspToGui.AddPendingSender(sender, immediate);
}

std::recursive_mutex& CKorvaneAppBase::DocumentLock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool CKorvaneAppBase::RunTick(bool& keep)
{
    if (!DocumentLock().try_lock())
    {
        return false;
    }
    const std::thread::id previous =
        tickThread.exchange(std::this_thread::get_id(), std::memory_order_acq_rel);
    // Whichever instance's host call runs the due ticks, what a tick raises is this instance's.
    const MessageBoxOwnerScope messages(static_cast<IDocumentHost*>(this));
    keep = OnTimer();
    tickThread.store(previous, std::memory_order_release);
    DocumentLock().unlock();
    return true;
}

bool CKorvaneAppBase::OnTimer()
{
    if (inTimer)
    {
        return true;
    }
    inTimer = true;

    queueMarks.NoteDspToGui(dspToGui);
    guiToDsp.Flush();
    dspToGui.ReadAndDispatch(*this);
    FollowHost();
    PollFileDialogs();

    // Registrations asked for on threads that may not write the queue.
    if (idleMailbox.HasRequests())
    {
        for (IdleClient* client : idleMailbox.TakeAll())
        {
            AddIdleClient(client);
        }
    }

    for (size_t i = 0; i < idleClients.size();)
    {
        IdleClient* client = idleClients[i];
        if (client->OnIdle())
        {
            ++i;
        }
        else
        {
            // The client may have changed the list itself; remove it where it is now.
            const auto it = std::find(idleClients.begin(), idleClients.end(), client);
            if (it != idleClients.end())
            {
                const size_t at = static_cast<size_t>(it - idleClients.begin());
                idleClients.erase(it);
                if (at < i)
                {
                    --i;
                }
            }
        }
    }

    // Boxes raised since the last tick, here or sent from the audio side, reach the screen.
    MessageWindows::Pump();

    inTimer = false;
    return true;
}

void CKorvaneAppBase::OnQueMessage(int32_t handle, int32_t id, my_input_stream& stream)
{
    if (handle == kShellHandle)
    {
        OnShellMessage(id, stream);
        return;
    }
    if (drainingForStop)
    {
        return; // values of an engine that is going would overwrite what the GUI side holds now
    }
    CKorvaneDocBase* document = GetDocument();
    if (document == nullptr)
    {
        return;
    }
    if (auto* target = dynamic_cast<ui_msg_target*>(document->Handles().Find(handle)))
    {
        target->OnMessage(id, stream);
    }
}

void CKorvaneAppBase::OnShellMessage(int32_t id, my_input_stream& stream)
{
    if (drainingForStop && id != QueueMessageId::mbox)
    {
        return; // a fade, restart or idle request means nothing to an engine that is going
    }
    if (id == QueueMessageId::fade)
    {
        if (restartPending.exchange(false, std::memory_order_acq_rel))
        {
            RestartAfterFade();
        }
    }
    else if (id == QueueMessageId::idle)
    {
        // The client's address, as many bytes as a pointer has.
        IdleClient* client = nullptr;
        if (stream.Remaining() >= static_cast<int32_t>(sizeof client))
        {
            stream.Read(&client, sizeof client);
        }
        if (client)
        {
            AddIdleClient(client);
        }
    }
    else if (id == QueueMessageId::mbox)
    {
        const std::wstring text = stream.ReadWString();
        const int32_t type = stream.Remaining() >= 4 ? stream.ReadInt32() : 0;
        ShowMessageBox(text, static_cast<uint32_t>(type));
    }
    else if (id == QueueMessageId::refr)
    {
        if (engine && !engine->IsActive())
        {
            StopDsp();
        }
    }
    else if (id == QueueMessageId::rest)
    {
        RestartWithFade();
    }
}

void CKorvaneAppBase::AddIdleClient(IdleClient* client)
{
    if (client == nullptr)
    {
        return;
    }
    if (guiThreadId == 0 || IsGuiThread())
    {
        if (client->OnIdle() &&
            std::find(idleClients.begin(), idleClients.end(), client) == idleClients.end())
        {
            idleClients.push_back(client);
        }
        return;
    }
    if (dspToGui.IsProducerThread())
    {
        // The audio thread owns the DSP-to-GUI queue: the request travels as a message.
        my_output_stream& stream = dspToGui;
        stream.WriteInt32(kShellHandle);
        stream.WriteInt32(QueueMessageId::idle);
        stream.WriteInt32(static_cast<int32_t>(sizeof client));
        stream.Write(&client, sizeof client);
        return;
    }
    idleMailbox.Post(client);
}

void CKorvaneAppBase::RemoveIdleClient(IdleClient* client)
{
    const auto it = std::find(idleClients.begin(), idleClients.end(), client);
    if (it != idleClients.end())
    {
        idleClients.erase(it);
    }
    idleMailbox.Withdraw(client);
}

void CKorvaneAppBase::SendIntToDsp(int32_t handle, int32_t messageId, int32_t value)
{
    if (engine == nullptr)
    {
        return;
    }
    guiToDsp.WriteMessage({handle, messageId, 4}, &value, ReplaceKeyBytes(handle, messageId));
}

void CKorvaneAppBase::WriteMessage(int32_t handle, int32_t messageId, const std::vector<uint8_t>& payload)
{
    if (engine == nullptr)
    {
        return; // the audio side is built afresh from the parameters when the engine starts
    }
    guiToDsp.WriteMessage({handle, messageId, static_cast<int32_t>(payload.size())}, payload.data(),
                          ReplaceKeyBytes(handle, messageId));
}

int32_t CKorvaneAppBase::ReplaceKeyBytes(int32_t handle, int32_t messageId)
{
    // Messages that set a state: a later one for the same target says all an earlier one said.
    if (messageId == QueueMessageId::setp || messageId == QueueMessageId::setc ||
        messageId == QueueMessageId::CCID || messageId == QueueMessageId::CCSX)
    {
        return 0;
    }
    if (messageId != QueueMessageId::ppc)
    {
        return -1;
    }
    // A value is for one program (and one voice of a polyphonic parameter), after its flag byte.
    CKorvaneDocBase* document = GetDocument();
    if (document == nullptr)
    {
        return -1;
    }
    const auto* parameter = dynamic_cast<const PatchParameter_base*>(document->Handles().Find(handle));
    if (parameter == nullptr)
    {
        return -1;
    }
    return parameter->IsPolyphonicParameter() ? 9 : 5;
}

void CKorvaneAppBase::ExtractEmbeddedFiles(std::vector<imbedded_file*>& files)
{
    if (!embeddedFiles)
    {
        embeddedFiles = std::make_unique<EmbeddedFileStore>(PluginFilePath());
    }
    embeddedFiles->ExtractEmbeddedFiles(files, ModuleRegistry::Instance());
}

// ------------------------------------------------------------------------------------ engine

bool CKorvaneAppBase::StartDsp()
{
    CKorvaneDocBase* document = GetDocument();
    if (document == nullptr || document->GetRoot() == nullptr || engine != nullptr)
    {
        return false;
    }
    engine = new KvAudioMaster(sampleRate, this);
    engine->SetPlugin(PluginForEngine());
    if (!PrepareEngine())
    {
        StopDsp();
        return false;
    }

    CContainer* root = document->GetRoot();
    try
    {
        ug_base* top = root->CreateDspObject(engine);
        if (top == nullptr)
        {
            StopDsp();
            return false;
        }
        engine->SetTopContainer(top);
        root->FinishDspGraph();
        return true;
    }
    catch (const KvException& error)
    {
        if (error.code == KvException::kFeedbackPath)
        {
            ShowMessageBox(std::wstring(kFeedbackText) + kFeedbackTail + error.text, MB_OK);
        }
        else if (error.code == KvException::kSeveralNoteSources)
        {
            ShowMessageBox(kNoteSourcesText, MB_OK);
        }
    }
    catch (const std::exception&)
    {
        // A graph that could not be built leaves the plug-in loaded and silent.
    }
    StopDsp();
    return false;
}

void CKorvaneAppBase::StartDspIfNeeded()
{
    if (engine == nullptr && StartDsp())
    {
        engine->Start();
    }
    if (engine)
    {
        engine->SetActive(true);
    }
}

void CKorvaneAppBase::StopDsp()
{
    if (engine == nullptr || !ReadyToStopEngine())
    {
        return;
    }
    // What the audio side still had to say (a file it could not open, say) reaches the user before the
    // queue is emptied: an offline host may close the plug-in before any tick has read it.
    drainingForStop = true;
    dspToGui.ReadAndDispatch(*this);
    drainingForStop = false;
    dspToGui.Reset();
    if (CKorvaneDocBase* document = GetDocument(); document && document->GetRoot())
    {
        document->GetRoot()->ForgetDspObject();
    }
    KvAudioMaster* stopping = engine;
    engine = nullptr;
    delete stopping;
    OnEngineStopped();
}

bool CKorvaneAppBase::IsDspActive() const
{
    return engine != nullptr && engine->IsActive();
}

void CKorvaneAppBase::RequestFadeOut()
{
    restartPending.store(true, std::memory_order_release);
    if (engine && engine->IsActive())
    {
        engine->RequestFadeOut();
    }
}

// ------------------------------------------------------------------------------------ files

std::wstring CKorvaneAppBase::DefaultFolder(const std::wstring& /*kind*/)
{
    return DefaultFolderFor(PluginFilePath());
}

std::wstring CKorvaneAppBase::FindFile(const std::wstring& name, const std::wstring& kind)
{
    return ResolveFile(DefaultFolder(kind), name, kind);
}

void CKorvaneAppBase::ProjectStrings(std::wstring& /*vendor*/, std::wstring& /*second*/) {}

CFile* CKorvaneAppBase::OpenDataFile(const std::wstring& name, const std::wstring& kind, unsigned openMode)
{
    const std::wstring path = DataFilePath(DefaultFolder(kind), name, kind);
    auto file = std::make_unique<CFile>();
    if (!path.empty() && file->Open(path, openMode | CFile::typeText))
    {
        return file.release();
    }
    if (!embeddedFiles)
    {
        return nullptr;
    }
    const std::wstring wanted = ToLower(LastComponent(FindFile(name, kind)));
    for (const imbedded_file* embedded : embeddedFiles->Files())
    {
        if (ToLower(LastComponent(embedded->GetName())) == wanted)
        {
            // Served in place: the bytes are not copied and the file cannot grow.
            auto* bytes = const_cast<uint8_t*>(embedded->GetData().data());
            return new CMemFile(bytes, embedded->GetData().size(), 0);
        }
    }
    return nullptr;
}

bool CKorvaneAppBase::OpenEmbeddedFile(CFile& file, const std::wstring& name)
{
    const imbedded_file* embedded = embeddedFiles ? embeddedFiles->FindInMemory(name) : nullptr;
    return embedded != nullptr &&
           file.OpenCopyOf(embedded->GetName(), embedded->GetData().data(), embedded->GetData().size());
}

FileDialogRequest CKorvaneAppBase::MakeFileDialogRequest(bool forReading, const std::wstring& extension,
                                                         const std::wstring& path)
{
    const FileTypeRecord& type = FindOrAddFileType(extension);
    const bool bitmap = ToLower(extension) == L"bmp";
    std::wstring given = path;
    std::replace(given.begin(), given.end(), L'\\', L'/');
    const size_t cut = given.find_last_of(L'/');
    FileDialogRequest request;
    request.owner = static_cast<IDocumentHost*>(this);
    request.asker = MessageBoxSink::OwnerName(request.owner);
    request.open = forReading;
    request.extension = extension;
    request.description = type.description;
    request.fileName = cut == std::wstring::npos ? given : given.substr(cut + 1);
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : given.substr(0, cut);
    if (given.empty())
    {
        folder = type.folder;
    }
    else if (!IsAbsolutePath(folder))
    {
        if (bitmap)
        {
            folder = CombinePathAndFile(L"skins/default", folder);
        }
        folder = CombinePathAndFile(DefaultFolder(extension), folder);
    }
    request.folder = folder;
    return request;
}

std::wstring CKorvaneAppBase::TakeChosenFile(const std::wstring& extension, const std::wstring& chosen)
{
    const size_t chosenCut = chosen.find_last_of(L"\\/");
    if (chosenCut != std::wstring::npos)
    {
        FindOrAddFileType(extension).folder = chosen.substr(0, chosenCut + 1);
    }
    std::wstring result = chosen;
    const std::wstring home = DefaultFolder(extension);
    if (!home.empty() && ToLower(result).rfind(ToLower(home), 0) == 0)
    {
        result.erase(0, home.size());
        // Relative to the default folder now, so a separator left in front would make it absolute.
        while (!result.empty() && (result.front() == L'/' || result.front() == L'\\'))
        {
            result.erase(0, 1);
        }
    }
    if (ToLower(extension) == L"bmp")
    {
        result = LastComponent(result);
    }
    // The user named this file here and now, so the modules may open it wherever it is. The mark lives in
    // this process only: a project that stores the same name cannot carry it.
    RecorderFile::MarkChosenInDialog(result);
    return result;
}

bool CKorvaneAppBase::ShowFileDialog(bool forReading, const std::wstring& extension, std::wstring& path)
{
    std::wstring chosen;
    if (!RunFileDialog(MakeFileDialogRequest(forReading, extension, path), chosen) || chosen.empty())
    {
        return false;
    }
    path = TakeChosenFile(extension, chosen);
    return true;
}

void CKorvaneAppBase::BeginFileDialog(bool forReading, const std::wstring& extension,
                                      const std::wstring& path, FileDialogOwner& owner,
                                      std::function<void(const std::wstring&)> onChosen)
{
    // This application outlives the dialog: its destructor ends what is still open.
    const FileDialogTicket ticket = StartFileDialog(
        MakeFileDialogRequest(forReading, extension, path),
        [this, extension, onChosen = std::move(onChosen)](bool accepted, const std::wstring& chosen)
        {
            const std::wstring taken =
                accepted && !chosen.empty() ? TakeChosenFile(extension, chosen) : std::wstring();
            if (!taken.empty())
            {
                onChosen(taken);
            }
        });
    if (ticket != 0)
    {
        openFileDialogs.push_back(ticket);
        owner.Hold(ticket);
    }
}

void CKorvaneAppBase::PollFileDialogs()
{
    // A callback may begin the next dialog, so the list is walked as it stood.
    const std::vector<uint64_t> open = openFileDialogs;
    for (const uint64_t ticket : open)
    {
        if (PollFileDialog(ticket))
        {
            openFileDialogs.erase(std::remove(openFileDialogs.begin(), openFileDialogs.end(), ticket),
                                  openFileDialogs.end());
        }
    }
}

void CKorvaneAppBase::EndFileDialogs()
{
    const std::vector<uint64_t> open = std::move(openFileDialogs);
    openFileDialogs.clear();
    for (const uint64_t ticket : open)
    {
        EndFileDialog(ticket);
    }
}

// The dialogs return at once: the host call that opened them goes on, and their buttons act when pressed.
void CKorvaneAppBase::OpenPatchCopyDialog(CUG_with_patches* module)
{
    CDialog::Open(std::make_unique<dlg_patch_mgr>(module), static_cast<IDocumentHost*>(this));
}

void CKorvaneAppBase::OpenAssignControllerDialog(IGuiHost* host, int32_t parameterHandle)
{
    CDialog::Open(std::make_unique<dlg_assign_controller>(host, parameterHandle),
                  static_cast<IDocumentHost*>(this));
}

FileTypeRecord& CKorvaneAppBase::FindOrAddFileType(const std::wstring& extension)
{
    const std::wstring wanted = ToLower(extension);
    for (FileTypeRecord& row : fileTypes)
    {
        if (ToLower(row.extension) == wanted)
        {
            return row;
        }
    }
    const std::wstring folder = fileTypes.empty() ? DefaultFolder(L"") : fileTypes.front().folder;
    fileTypes.push_back({extension, extension + L" Files", folder});
    return fileTypes.back();
}

std::wstring CKorvaneAppBase::GetVendorText()
{
    std::wstring vendor;
    std::wstring second;
    ProjectStrings(vendor, second);
    return vendor.empty() ? DefaultVendorText() : vendor;
}

KvSize CKorvaneAppBase::MaxExtent()
{
    return {100000, 100000};
}

Window* CKorvaneAppBase::FindProcessWindow()
{
    for (Window* window : Window::TopLevels())
    {
        if (window->IsVisible())
        {
            return window;
        }
    }
    return nullptr;
}

std::wstring CKorvaneAppBase::LoadStringResource(int32_t id)
{
    std::wstring text = ::LoadStringResource(static_cast<uint32_t>(id));
    if (text.size() > 99)
    {
        text.resize(99);
    }
    return text;
}
