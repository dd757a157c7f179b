#pragma once

#include <cstdint>

// Where a parameter's value change came from, as far as the host must know: a value that a panel
// control writes while the user works it is the user's edit and reaches the host as automation; a
// write made while the panel is only being told of a change (a host value, a program, a restored
// state, the audio side's value, an echo through the panel's wiring) is not. GUI thread only: each
// thread keeps its own depth.
//
// A control the user holds (from mouse down until the button is let go) makes one gesture of its
// edits: a host records Touch and Latch automation only between the gesture's begin and end.
class UserEdit
{
public:
    // Marks the writes made inside it as a control's, unless a refresh encloses it.
    class Scope
    {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Marks everything inside it as following from another change: nothing in it is the user's edit.
    class Refresh
    {
    public:
        Refresh();
        ~Refresh();
        Refresh(const Refresh&) = delete;
        Refresh& operator=(const Refresh&) = delete;
    };

    // What hears that the control held while it took part in a gesture was let go.
    class IHoldWatcher
    {
    public:
        virtual ~IHoldWatcher() = default;
        virtual void OnControlLetGo() = 0;
    };

    // Whether a value written now is the user's own edit.
    static bool Active();
    // Whether a refresh encloses what runs now: whatever changes follows from another change.
    static bool Refreshing();

    // The user takes a control on this thread (mouse down); a control still held is let go first.
    static void Take(const void* control);
    // The user lets go of the control (button up, capture lost, the control destroyed); nothing when
    // it is not held. Every watcher that joined its hold is told once.
    static void LetGo(const void* control);
    // Joins the hold of the control held on this thread, to be told when it is let go. False when no
    // control is held here (an edit made at once: a typed value, a list choice, a key) or no room is
    // left; the caller then makes the edit a gesture of its own.
    static bool JoinHold(IHoldWatcher* watcher);
    // A watcher going away leaves every hold it joined.
    static void Leave(IHoldWatcher* watcher);

private:
    static int32_t& EditDepth();
    static int32_t& RefreshDepth();
};
