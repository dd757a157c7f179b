#pragma once

#include "core/SnapshotExchange.h"
#include "modules/FileNameRule.h"

#include <cstddef>
#include <cstdint>
#include <string>

class IKvShellDsp;

// The file rules every recorder module follows: a take goes into the plug-in's data folder unless the
// user chose its file in a file dialog, and only a file of the recorder's own kind is overwritten.
namespace RecorderFile
{
// Names of this many characters or more are refused.
inline constexpr int32_t kMaxNameLength = FileNameRule::kMaxLength;

// The "File Name" a take starts with, handed from the audio thread to the GUI thread in a fixed buffer.
struct TakeName
{
    wchar_t text[kMaxNameLength];
    int32_t length; // -1: the name did not fit
};

// Audio thread: publishes the name without allocating.
void PublishName(TripleBuffer<TakeName>& slots, const std::wstring& name);

using AbsoluteNames = FileNameRule::AbsoluteNames;

// Where a "File Name" goes: a name FileNameRule refuses nowhere; a relative name inside the data folder
// (".extension" added when its last part has none); a name that climbs out with ".." only when it was
// chosen in a file dialog, and an absolute one as `absolute` says. Empty when refused.
std::wstring ResolvePath(const std::wstring& name, const std::wstring& dataFolder, bool chosenInDialog,
                         const std::wstring& extension, AbsoluteNames absolute = AbsoluteNames::kOnlyChosen);

// GUI thread: the file a take named `name` goes to, from the shell's data folder for the kind
// (created when the take goes into it). Empty when refused; RefusalText says why.
std::wstring TakePath(const std::wstring& name, IKvShellDsp* shell, const std::wstring& extension);
// Any thread: the same from a data folder the caller looked up. Only the data folder itself is ever
// created, never a folder a name points to.
std::wstring TakePath(const std::wstring& name, const std::wstring& dataFolder, const std::wstring& extension,
                      AbsoluteNames absolute);
std::wstring RefusalText(const std::wstring& name);

// The document side marks a "File Name" text the user picked in a file dialog (any thread).
void MarkChosenInDialog(const std::wstring& name);
bool WasChosenInDialog(const std::wstring& name);
// Forgets every mark (tests).
void ForgetChoices();

// Whether the file's first bytes (`got` of them, at most the size asked for) are of the recorder's kind.
using KindCheck = bool (*)(const char* head, size_t got);
// True when the path holds a file that must be kept: one that cannot be read, or that is neither empty
// nor of the recorder's kind (a project could name any file). `headBytes` is at most 16.
bool IsOtherKindOfFile(const std::wstring& path, size_t headBytes, KindCheck isOwnKind);
} // namespace RecorderFile
