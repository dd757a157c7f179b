#pragma once
// What the X server shows of a window, against the window layer's own picture of it. Include it last,
// as XvfbDisplay.h: Xlib's macros would clash with other headers.

#include "platform/windows/Window.h"

#include <cstddef>
#include <cstdint>

#include "support/XvfbDisplay.h"

#if KV_TEST_X11
// Pixels of `drawable` from (x, y) on that differ from the layer's picture of `window`, outside
// `covered` (in the window's client coordinates: where another window lies over it, the server keeps
// no picture).
inline size_t DifferingPixels(Display* dpy, XWindowId drawable, int x, int y, Window* window,
                              KvRect covered = {})
{
    const WindowScript::Image headless = WindowScript::Capture(window);
    XImage* shot = XGetImage(dpy, drawable, x, y, unsigned(headless.width), unsigned(headless.height),
                             AllPlanes, ZPixmap);
    if (shot == nullptr)
        return size_t(headless.width) * size_t(headless.height);
    size_t differing = 0;
    for (int row = 0; row < headless.height; ++row)
    {
        for (int column = 0; column < headless.width; ++column)
        {
            if (!covered.Contains(column, row) &&
                (XGetPixel(shot, column, row) & 0x00FFFFFFu) != headless.At(column, row))
                ++differing;
        }
    }
    XDestroyImage(shot);
    return differing;
}

// One pixel the server shows of a drawable, 0x00RRGGBB; all ones where it has none.
inline uint32_t ScreenPixel(Display* dpy, XWindowId drawable, int x, int y)
{
    XImage* shot = XGetImage(dpy, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
    if (shot == nullptr)
        return 0xFFFFFFFFu;
    const auto pixel = uint32_t(XGetPixel(shot, 0, 0) & 0x00FFFFFFu);
    XDestroyImage(shot);
    return pixel;
}
#endif
