/*
 * Decides from a name whether its file may be opened, and words the refusal for a message. Check
 * runs its tests in a fixed order and returns the first refusal that applies; CheckForReading
 * calls it with the dialog mark looked up. CannotOpenText joins the shortened name and the reason.
 */
#include "modules/FileNameRule.h"

#include "core/PathHelpers.h"
#include "modules/RecorderFile.h"

#include <algorithm>

namespace
{
constexpr size_t kQuotedLength = 260;

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}
} // namespace

namespace FileNameRule
{
Refusal Check(const std::wstring& name, bool chosenInDialog, AbsoluteNames absoluteNames)
{
    if (name.empty())
    {
        return Refusal::kEmpty;
    }
    // 1023 characters pass and 1024 are refused, which is why Reason quotes kMaxLength - 1.
    if (name.size() >= static_cast<size_t>(kMaxLength))
    {
        return Refusal::kTooLong;
    }
    // The OS would end the name at the NUL and open another file.
    if (name.find(L'\0') != std::wstring::npos)
    {
        return Refusal::kNul;
    }
    const size_t cut = name.find_last_of(L"\\/");
    const std::wstring_view last =
        cut == std::wstring::npos ? std::wstring_view(name) : std::wstring_view(name).substr(cut + 1);
    // "takes/" leaves an empty last part and "takes/.." leaves "..". This test and those above it
    // bind names chosen in a dialog too.
    if (last.empty() || last == L"." || last == L"..")
    {
        return Refusal::kNotAFile;
    }
    const bool climbs = PathClimbsOut(name);
    const bool rooted = IsSeparator(name.front());
    // Only a leading separator makes a name absolute here; a drive letter names nothing on this system.
    if (chosenInDialog || (absoluteNames == AbsoluteNames::kAccepted && rooted && !climbs))
    {
        return Refusal::kNone;
    }
    // A colon anywhere counts, and it is tested before climbing, so a name with both reports
    // kDrive.
    if (name.find(L':') != std::wstring::npos)
    {
        return Refusal::kDrive;
    }
    if (climbs)
    {
        return Refusal::kClimbsOut;
    }
    // A rooted name gets this far only under kOnlyChosen.
    return rooted ? Refusal::kAbsolute : Refusal::kNone;
}

Refusal CheckForReading(const std::wstring& name)
{
    return Check(name, RecorderFile::WasChosenInDialog(name), AbsoluteNames::kAccepted);
}

bool MayNameEmbeddedFile(Refusal refusal)
{
    // kNone gives false as well, since that name was not refused.
    return refusal == Refusal::kClimbsOut || refusal == Refusal::kDrive || refusal == Refusal::kAbsolute;
}

std::wstring Reason(Refusal refusal)
{
    switch (refusal)
    {
        case Refusal::kNone:
            return {};
        case Refusal::kEmpty:
            return L"no file name";
        case Refusal::kTooLong:
            return L"the name is longer than " + std::to_wstring(kMaxLength - 1) + L" characters";
        case Refusal::kNul:
            return L"the name holds a NUL character";
        case Refusal::kNotAFile:
            return L"the name ends in a folder, not a file";
        case Refusal::kClimbsOut:
            return L"a relative name stays inside the plug-in's data folder and may not climb out of it "
                   L"with \"..\"";
        case Refusal::kDrive:
            return L"a drive letter names no folder on this system";
        case Refusal::kAbsolute:
            return L"an absolute name is taken only when its file is chosen in a file dialog";
    }
    return {};
}

std::wstring Quoted(const std::wstring& name)
{
    // Cutting comes first, so a 300-character name becomes 260 characters plus "...". Tabs and
    // line breaks turn into '?', which keeps the message on one line.
    std::wstring quoted = name.substr(0, std::min(name.size(), kQuotedLength));
    std::replace_if(
        quoted.begin(), quoted.end(), [](wchar_t c) { return c < L' '; }, L'?');
    if (name.size() > kQuotedLength)
    {
        quoted += L"...";
    }
    return quoted;
}

std::wstring CannotOpenText(const std::wstring& name, Refusal refusal)
{
    return L"Can't open: " + Quoted(name) + L" (" + Reason(refusal) + L")";
}
} // namespace FileNameRule
