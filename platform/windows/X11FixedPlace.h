#pragma once
// Window-manager hints shared by the top-level X11 windows the plug-in opens itself (dialogs, messages).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// A dialog or a message keeps its size and the place given: the window manager may neither move it on
// its own nor offer to resize it.
inline void SetFixedPlace(Display* display, Window window, int x, int y, int width, int height)
{
    XSizeHints hints{};
    hints.flags = PPosition | PMinSize | PMaxSize;
    hints.x = x;
    hints.y = y;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, window, &hints);
}
