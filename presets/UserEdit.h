#pragma once

#include <cstdint>

// Where a parameter's value change came from, as far as the host must know: a value that a panel
// control writes while the user works it is the user's edit and reaches the host as automation; a
// write made while the panel is only being told of a change (a host value, a program, a restored
// state, the audio side's value, an echo through the panel's wiring) is not. GUI thread only: each
// thread keeps its own depth.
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

    // Whether a value written now is the user's own edit.
    static bool Active();

private:
    static int32_t& EditDepth();
    static int32_t& RefreshDepth();
};
