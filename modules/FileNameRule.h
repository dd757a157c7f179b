#pragma once

#include <cstdint>
#include <string>

// The rule every module that opens a file by a name from a project, a chunk or a pin follows: a relative
// name stays inside the plug-in's data folder and never climbs out of it with "..", a name with a drive
// or (where the caller says so) a leading separator is taken only when it was chosen in a file dialog,
// and a name that cannot name a file is refused. Every refusal has a reason a message can give.
namespace FileNameRule
{
// Names of this many characters or more are refused.
inline constexpr int32_t kMaxLength = 1024;

// Whether a typed absolute name ("/home/u/take.wav") is taken as it stands or only when it was chosen in
// a file dialog.
enum class AbsoluteNames
{
    kOnlyChosen,
    kAccepted,
};

enum class Refusal
{
    kNone,
    kEmpty,
    kTooLong,
    kNul,
    kNotAFile, // ends in a separator, ".", or ".."
    kClimbsOut,
    kDrive,
    kAbsolute,
};

Refusal Check(const std::wstring& name, bool chosenInDialog, AbsoluteNames absolute);
// The rule for a file a module reads: absolute names are taken, and a name the user chose in a file
// dialog is taken as it stands (any thread; not the audio thread, the marks are behind a lock).
Refusal CheckForReading(const std::wstring& name);
// Whether a refused name may still name one of the files the project carries in memory (they are found
// by the last part of the name, which never leaves the project).
bool MayNameEmbeddedFile(Refusal refusal);

// Why, for a message.
std::wstring Reason(Refusal refusal);
// The name as a message quotes it: cut after 260 characters, control characters shown as '?'.
std::wstring Quoted(const std::wstring& name);
// "Can't open: NAME (REASON)".
std::wstring CannotOpenText(const std::wstring& name, Refusal refusal);
} // namespace FileNameRule
