#pragma once

#include <cstdint>
#include <memory>

class Window;

// Shows a top-level window of the window layer somewhere real and feeds back what happens there.
class WindowPresenter
{
public:
    virtual ~WindowPresenter() = default;
    // Turns pending events of the real window into the layer's messages, paints, and shows the result.
    virtual void Pump() = 0;
};

// One X11 child window of the host's window `parentXid`, on a display connection of its own, showing
// `top`'s surface. Null when no display can be opened (or the build has no X11).
std::unique_ptr<WindowPresenter> CreateX11Presenter(uintptr_t parentXid, Window* top);
