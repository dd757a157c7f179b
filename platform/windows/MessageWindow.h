#pragma once

#include "platform/win32/MessageBox.h"
#include "platform/windows/WindowGeometry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CBitmap;

// The message boxes on screen. Where an X display can be reached (DISPLAY names one that answers), each
// box the sink has pending shows as a top-level window of its own: the icon the box asks for, caption,
// text and an OK button. Nothing waits for the user: the box was answered with its default button when it
// was raised, and the window only tells. OK (a click, Enter, Escape or Space) or the window manager's
// close removes it.
// A window stays above the window it belongs to: transient for the editor's top-level window while an
// editor is shown, else kept above (_NET_WM_STATE_ABOVE), so a click there does not bury it. A text
// already showing opens no second window but raises the one showing it. At most kMaxOpen show at once;
// later boxes wait (up to kMaxWaiting) and show as windows close. A window only takes the keyboard when a
// user's press or key raised its box (MessageBoxUserAction): one that comes by itself during play leaves
// it with the host. Without a display the log is all there is.
class MessageWindows
{
public:
    static constexpr size_t kMaxOpen = 4;
    static constexpr size_t kMaxWaiting = 64;

    // The X11 window of a shown editor (GUI side): windows opened while it shows belong to its
    // top-level window. ForgetOwner when it goes; later windows are kept above instead.
    static void SetOwner(uintptr_t editorWindow);
    static void ForgetOwner(uintptr_t editorWindow);

    // GUI side only (the host's GUI thread or the plug-in's service thread, never the audio thread):
    // shows the pending boxes and handles the open windows' events. It never waits; a call made while
    // another thread is inside returns at once and the next one does the work.
    static void Pump();
    // Every window goes and the display connection closes; boxes still pending are dropped (the last
    // plug-in instance closing).
    static void CloseAll();

    // The X11 ids of the windows showing now, oldest first.
    static std::vector<uintptr_t> Shown();
    // Draws the picture a window shows for this box; answers where its OK button is in it.
    static KvRect Draw(const MessageBoxRecord& box, CBitmap& picture);
    // The window's title: the box's caption, or the product's name when it has none.
    static std::wstring TitleOf(const MessageBoxRecord& box);
};
