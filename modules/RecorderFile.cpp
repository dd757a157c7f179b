/*
 * Decides where a take is written and whether a file already there has to be kept. TakePath asks
 * WasChosenInDialog about the name, lets ResolvePath turn it into a path or refuse it, and may
 * create the data folder. The dialog marks sit in one process-wide set behind a mutex, so a name
 * has to be marked before TakePath is asked about it, in exactly the same spelling. PublishName
 * stands apart and hands a name over through a triple buffer.
 */
#include "modules/RecorderFile.h"

#include "core/PathHelpers.h"
#include "engine/IKvShellDsp.h"
#include "platform/mfc/CException.h"
#include "platform/mfc/CFile.h"
#include "platform/win32/FileSystem.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace
{
struct Choices
{
    std::mutex mutex;
    std::set<std::wstring> names;
};

Choices& ChosenNames()
{
    // A function-local static is built on first use, and the language makes that first use safe
    // between threads.
    static Choices choices;
    return choices;
}

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}
} // namespace

namespace RecorderFile
{
void PublishName(TripleBuffer<TakeName>& slots, const std::wstring& name)
{
    TakeName& slot = slots.WriteBuffer();
    const auto length = static_cast<int32_t>(name.size());
    if (length >= kMaxNameLength)
    {
        slot.length = -1;
    }
    else
    {
        // No terminating zero is written and the rest of the slot is not cleared, so a reader must
        // go by length.
        std::copy(name.begin(), name.end(), slot.text);
        slot.length = length;
    }
    slots.Publish();
}

std::wstring ResolvePath(const std::wstring& name, const std::wstring& dataFolder, bool chosenInDialog,
                         const std::wstring& extension, AbsoluteNames absoluteNames)
{
    if (FileNameRule::Check(name, chosenInDialog, absoluteNames) != FileNameRule::Refusal::kNone)
    {
        return {};
    }
    const size_t cut = name.find_last_of(L"\\/");
    // The dot is looked for in the last part alone: with the extension "wav", "a.b/take" still
    // becomes "a.b/take.wav".
    const std::wstring last = cut == std::wstring::npos ? name : name.substr(cut + 1);
    std::wstring withExtension = name;
    if (last.find(L'.') == std::wstring::npos)
    {
        withExtension += L"." + extension;
    }
    // What the rule lets through with a root, a drive or a climb is taken as it stands.
    const bool asItStands =
        IsSeparator(name.front()) || name.find(L':') != std::wstring::npos || PathClimbsOut(name);
    return asItStands ? withExtension : CombinePathAndFile(dataFolder, withExtension);
}

std::wstring TakePath(const std::wstring& name, IKvShellDsp* shell, const std::wstring& extension)
{
    const std::wstring folder = shell != nullptr ? shell->DefaultFolder(extension) : std::wstring();
    return TakePath(name, folder, extension, AbsoluteNames::kOnlyChosen);
}

std::wstring TakePath(const std::wstring& name, const std::wstring& folder, const std::wstring& extension,
                      AbsoluteNames absolute)
{
    const bool chosen = WasChosenInDialog(name);
    const std::wstring path = ResolvePath(name, folder, chosen, extension, absolute);
    const bool insideDataFolder = !name.empty() && !IsSeparator(name.front()) && !chosen;
    // A refused name leaves the path empty, so no folder is created on its behalf.
    if (!path.empty() && insideDataFolder && !folder.empty() && !FolderExists(folder))
    {
        CreateFolder(folder); // the plug-in's own data folder; a failure shows when the file is opened
    }
    return path;
}

std::wstring RefusalText(const std::wstring& name)
{
    // A name no file can have says what is wrong with it; one that only points outside the data folder
    // says where a take may go.
    const FileNameRule::Refusal refusal = FileNameRule::Check(name, false, AbsoluteNames::kOnlyChosen);
    const std::wstring why =
        refusal == FileNameRule::Refusal::kNone || FileNameRule::MayNameEmbeddedFile(refusal)
            ? L"a recording goes into the data folder unless its file is chosen in a file dialog"
            : FileNameRule::Reason(refusal);
    return L"File open error : " + FileNameRule::Quoted(name) + L" (" + why + L")";
}

void MarkChosenInDialog(const std::wstring& name)
{
    Choices& choices = ChosenNames();
    std::lock_guard<std::mutex> lock(choices.mutex);
    choices.names.insert(name);
}

bool WasChosenInDialog(const std::wstring& name)
{
    Choices& choices = ChosenNames();
    std::lock_guard<std::mutex> lock(choices.mutex);
    return choices.names.count(name) != 0;
}

void ForgetChoices()
{
    Choices& choices = ChosenNames();
    std::lock_guard<std::mutex> lock(choices.mutex);
    choices.names.clear();
}

bool IsOtherKindOfFile(const std::wstring& path, size_t headBytes, KindCheck isOwnKind)
{
    if (!FileExists(path))
    {
        return false;
    }
    CFile existing;
    if (!existing.Open(path, CFile::modeRead | CFile::typeBinary))
    {
        // A file that exists but cannot be opened counts as another kind, which keeps it from
        // being overwritten.
        return true;
    }
    char head[16] = {};
    size_t got = 0;
    try
    {
        // The read is capped at the 16 bytes of head, whatever headBytes asks for.
        got = existing.Read(head, std::min(headBytes, sizeof head));
    }
    catch (const CException&)
    {
        return true;
    }
    existing.Abort();
    // An empty file yields no bytes and holds nothing to lose, so isOwnKind is not consulted for
    // it.
    return got != 0 && !isOwnKind(head, got);
}
} // namespace RecorderFile
