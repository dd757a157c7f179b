#pragma once

// The open and save file dialog. The system one asks `zenity` or else `kdialog` (found on PATH,
// started with an argument vector, never through a shell, titled with what it is for, and killed with
// the host process however that ends) and reads the chosen path from its output;
// when neither is installed it says so in a message box and answers as cancelled. Tests install the
// scripted provider, so that no dialog ever appears.
//
// The host's GUI thread must not wait for the user: StartFileDialog spawns the program and returns, and
// the GUI side's ticks poll it and run the answer when it has ended. Only a call that must answer inside
// itself (a hosted plug-in's own file request) waits, with RunFileDialog.

#include <cstddef>
#include <cstdint>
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
    // The plug-in instance that asks (it has at most one dialog open; null counts as one asker) and its
    // name, which the window's title begins with.
    const void* owner = nullptr;
    std::wstring asker;
    // The X11 window the program's window belongs to (the host's top-level holding the asker's editor);
    // 0: the lookup SetFileDialogOwnerWindow installed finds it.
    uintptr_t ownerWindow = 0;
};

// True with the chosen path; false when cancelled or when no dialog can be shown.
using FileDialogProvider = std::function<bool(const FileDialogRequest&, std::wstring& chosen)>;

// What is done with a dialog's answer: whether a file was chosen, and which.
using FileDialogDone = std::function<void(bool accepted, const std::wstring& chosen)>;
// Names a started dialog; 0 names none.
using FileDialogTicket = uint64_t;

// Null restores the system dialog. A provider answers inside the call (tests).
void SetFileDialogProvider(FileDialogProvider provider);

// Starts the dialog and returns without waiting for the user. `done` runs once, unless the dialog is ended
// first: from PollFileDialog after the program has ended, or before this returns when the answer is
// known at once (a provider, the asker's dialog already open, no dialog program), which answers 0. Each
// instance (the request's owner) may have a dialog of its own open.
FileDialogTicket StartFileDialog(const FileDialogRequest& request, FileDialogDone done);
// Never waits: once that dialog has ended, takes its answer and runs its callback on this thread.
// True when the ticket is no longer open (also for one ended or unknown).
bool PollFileDialog(FileDialogTicket ticket);
// Ends an open dialog: its program and the programs it started are killed and reaped, and the callback is
// dropped uncalled. Nothing for a ticket that is not open.
void EndFileDialog(FileDialogTicket ticket);
bool IsFileDialogOpen(FileDialogTicket ticket);

// Waits for the answer, running the wait pump between short waits: only for a call that must answer
// inside itself. A dialog asked while the asker's own is open, or while another is waited for, is
// cancelled at once.
bool RunFileDialog(const FileDialogRequest& request, std::wstring& chosen);
// Run by the waiting GUI thread between short waits (the presenter repaints its editors and keeps their
// input away). Null: the GUI thread only waits.
void SetFileDialogWaitPump(std::function<void()> pump);
// Finds the window a request's program window belongs to, from its asker (a presenter installs it). Null
// removes it.
void SetFileDialogOwnerWindow(std::function<uintptr_t(const void* owner)> lookup);
// The process of the program showing that instance's started dialog; 0 when none runs.
long FileDialogProcessOf(const void* owner);
// A dialog of that instance (FileDialogRequest::owner), started or waited for.
bool IsFileDialogOpenFor(const void* owner);

// Held by whatever asks for a dialog: when it goes, its open dialog ends and the answer reaches nobody.
// A copy holds nothing: the dialog belongs to the object that asked.
class FileDialogOwner
{
public:
    FileDialogOwner() = default;
    FileDialogOwner(const FileDialogOwner&) {}
    FileDialogOwner& operator=(const FileDialogOwner&) { return *this; }
    ~FileDialogOwner() { End(); }

    void Hold(FileDialogTicket ticket)
    {
        if (ticket != 0)
            m_ticket = ticket;
    }
    void End();
    bool IsOpen() const { return m_ticket != 0 && IsFileDialogOpen(m_ticket); }

private:
    FileDialogTicket m_ticket = 0;
};

// The system dialog, with the programs looked for on this PATH text, waited for while the pump runs.
bool SystemFileDialog(const FileDialogRequest& request, std::wstring& chosen, const std::string& searchPath,
                      const std::function<void()>& pump = {});
// Whether a dialog program is on this PATH text.
bool SystemFileDialogAvailable(const std::string& searchPath);
// The message shown instead of the system dialog when no dialog program is installed.
inline constexpr const wchar_t* kNoFileDialogText =
    L"No file dialog can be shown: neither zenity nor kdialog is installed. Install zenity (Debian package "
    L"\"zenity\") or kdialog (package \"kdialog\") to load and save files.";
// The arguments (after the program's name) for "zenity" or "kdialog"; the window is attached to the
// request's owner window where it names one.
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
