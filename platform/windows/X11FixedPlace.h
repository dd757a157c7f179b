#pragma once
// What the plug-in's own X11 windows share: window-manager hints of its top-level windows (dialogs,
// messages) and requests about windows that may be gone.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <vector>

// A dialog or a message keeps its size and the place given: the window manager may neither move it on
// its own nor offer to resize it. The place is the client area's own corner (static gravity), its frame
// around it: the place was chosen with room for the frame. The place is given as the user's too (as
// GTK gives a place a program asks for): window managers that place a transient window over its owner
// (xfwm4) keep only such a place.
inline void SetFixedPlace(Display* display, Window window, int x, int y, int width, int height)
{
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | PMinSize | PMaxSize | PWinGravity;
    hints.win_gravity = StaticGravity;
    hints.x = x;
    hints.y = y;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, window, &hints);
}

// While one lives, X errors of requests on its connection are not fatal (Xlib's default handler ends the
// process): the plug-in's windows live inside the host's, which the host may destroy at any time, also
// before it closes the editor, and other clients' windows may go too. Errors of other connections still
// reach the handler that was there before. The handler is put back when the last one goes, unless the
// host has set its own meanwhile.
class X11ErrorsForgiven
{
public:
    explicit X11ErrorsForgiven(Display* display) : m_display(display)
    {
        Registry& registry = Forgiven();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.displays.empty())
            registry.previous = XSetErrorHandler(&Handler);
        registry.displays.push_back(display);
    }
    ~X11ErrorsForgiven()
    {
        // The errors of what was asked meanwhile arrive now.
        XSync(m_display, False);
        Registry& registry = Forgiven();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.displays.erase(std::find(registry.displays.begin(), registry.displays.end(), m_display));
        if (!registry.displays.empty())
            return;
        const XErrorHandler current = XSetErrorHandler(registry.previous);
        if (current != &Handler)
            XSetErrorHandler(current);
        registry.previous = nullptr;
    }
    X11ErrorsForgiven(const X11ErrorsForgiven&) = delete;
    X11ErrorsForgiven& operator=(const X11ErrorsForgiven&) = delete;

private:
    struct Registry
    {
        std::mutex mutex;
        std::vector<Display*> displays;
        XErrorHandler previous = nullptr;
    };
    static Registry& Forgiven()
    {
        static Registry registry;
        return registry;
    }
    static int Handler(Display* display, XErrorEvent* error)
    {
        XErrorHandler previous = nullptr;
        {
            Registry& registry = Forgiven();
            std::lock_guard<std::mutex> lock(registry.mutex);
            if (std::find(registry.displays.begin(), registry.displays.end(), display) !=
                registry.displays.end())
                return 0;
            previous = registry.previous;
        }
        return previous != nullptr ? previous(display, error) : 0;
    }

    Display* m_display;
};
