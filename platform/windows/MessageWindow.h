#pragma once

#include "platform/win32/MessageBox.h"
#include "platform/windows/WindowGeometry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CBitmap;

// The message boxes on screen. Where an X display can be reached (DISPLAY names one that answers), each
// box the sink has pending shows as a top-level window of its own: the icon the box asks for, a title
// naming the instance that speaks, the text and an OK button. Nothing waits for the user: the box was
// answered with its default button when it was raised, and the window only tells. OK (a click, Enter,
// Escape or Space) or the window manager's close removes it.
// A window belongs to the plug-in instance that raised its box (MessageBoxOwnerScope) and stays above
// that instance's window: transient for the host's top-level window that holds its editor (the first
// ancestor the window manager manages), else kept above (_NET_WM_STATE_ABOVE), so a click on the editor
// or the host does not bury it. The top-level is looked up when the window shows and again whenever a
// window on the way from the editor to it moves into another (a host may open the editor in a window of
// its own and move that into its plug-in window later), goes, shows or hides. The editor closing or no
// managed window holding it leaves the window kept above; the editor opening again takes it back and
// raises it. Whenever the host shows, moves or raises the window holding the editor, a message that lies
// below it is raised again; a click into the editor brings back its instance's minimised messages. The
// instance going closes its windows. A box nobody owns is kept above. A text one instance already shows opens
// no second window for it but raises the one showing it. A window opens centred over its instance's editor,
// or centred on the work area without one, and where that would cover another window of the plug-in's (a
// message or a dialog, also one of another plug-in file or process, wherever a window manager put it) at the
// nearest place that covers none; its frame included, it lies inside the work area (X11ScreenPlaces.h). At
// most kMaxOpen show at once; later boxes wait (up to kMaxWaiting) and show as windows close. A window only
// takes the keyboard when a user's press or key raised its box (MessageBoxUserAction) or the user clicks into
// it: one that comes by itself during play, or stays above an editor that opens again, leaves the keyboard
// with the host. Without a display the log is all there is.
class MessageWindows
{
public:
    static constexpr size_t kMaxOpen = 4;
    static constexpr size_t kMaxWaiting = 64;
    // Each window of the plug-in's (messages, dialogs, the file dialog program's window) tells where it
    // was put (CARDINAL x, y, width, height of its client area), so that the windows of other plug-in
    // files (each has a library of its own) and of other processes find the places taken.
    static constexpr const char* kPlaceProperty = "_KORVANE_MESSAGE_PLACE";
    // The root window lists the windows holding a place (WINDOW ids): a window is listed before it maps,
    // so that one a window manager has framed but not yet named among its clients is found too.
    static constexpr const char* kPlacesListProperty = "_KORVANE_PLACES";

    // GUI side: the X11 window of the editor an instance shows (its presenter's window) and when it
    // goes. ForgetInstance when the instance goes: its windows close with it.
    static void SetOwner(const void* instance, uintptr_t editorWindow);
    static void ForgetOwner(const void* instance, uintptr_t editorWindow);
    static void ForgetInstance(const void* instance);
    // A click into that instance's editor: its messages the user minimised show again, above the editor.
    static void BringBackMinimised(const void* instance);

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
    // The window's title: the instance's effect name, followed by " - " and the box's caption where the
    // box has one of its own (not empty, not the product's name); without an instance's name the caption,
    // or the product's name when it has none.
    static std::wstring TitleOf(const MessageBoxRecord& box);
};
