#pragma once

// The open and save file dialog. The system one asks `zenity` or else `kdialog` (found on PATH,
// started with an argument vector, never through a shell) and reads the chosen path from its output;
// when neither is installed it says so in a message box and answers as cancelled. Tests install the
// scripted provider, so that no dialog ever appears.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct FileDialogRequest
{
    bool open = true;
    std::wstring title;
    std::wstring folder;      // where it starts; may be empty
    std::wstring fileName;    // the name offered; may be empty
    std::wstring extension;   // without the dot; empty: all files
    std::wstring description; // of the extension's files
};

// True with the chosen path; false when cancelled or when no dialog can be shown.
using FileDialogProvider = std::function<bool(const FileDialogRequest&, std::wstring& chosen)>;

// Null restores the system dialog. A provider that holds its thread until the user answers (as the
// system dialog does) asks for a thread of its own.
void SetFileDialogProvider(FileDialogProvider provider, bool ownThread = false);
// Asked on the GUI thread, which gets the answer. A dialog of its own thread leaves the GUI thread
// running the wait pump meanwhile; a dialog asked while another is open is cancelled at once.
bool RunFileDialog(const FileDialogRequest& request, std::wstring& chosen);
// Run by the waiting GUI thread between short waits (the presenter repaints its editors and keeps their
// input away). Null: the GUI thread only waits.
void SetFileDialogWaitPump(std::function<void()> pump);
bool IsFileDialogOpen();

// The system dialog, with the programs looked for on this PATH text.
bool SystemFileDialog(const FileDialogRequest& request, std::wstring& chosen, const std::string& searchPath);
// Whether a dialog program is on this PATH text.
bool SystemFileDialogAvailable(const std::string& searchPath);
// The message shown instead of the system dialog when no dialog program is installed.
inline constexpr const wchar_t* kNoFileDialogText =
    L"No file dialog can be shown: neither zenity nor kdialog is installed. Install zenity (Debian package "
    L"\"zenity\") or kdialog (package \"kdialog\") to load and save files.";
// The arguments (after the program's name) for "zenity" or "kdialog".
std::vector<std::string> FileDialogArguments(const std::string& program, const FileDialogRequest& request);
// The first executable file of that name in the PATH text's folders; empty when none.
std::string FindProgramOnPath(const std::string& name, const std::string& searchPath);

// The scripted provider: while installed, each dialog takes the next queued answer (none: cancelled).
namespace FileDialogScript
{
void Install();
void Uninstall();
void AnswerNext(const std::wstring& path);
void CancelNext();
size_t Pending();
int Shown();
const FileDialogRequest& LastRequest();
} // namespace FileDialogScript
