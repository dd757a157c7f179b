/*
 * Gives a GUI module a child window with Win32-style messages, carried out with Xlib where
 * KV_MPSDK_X11 is set. DispatchWindowMessages turns X events into messages, SharedWindowProcedure
 * finds the object that owns the window, and its WindowProc calls the virtual handlers. The
 * display connection, window map, window count and capture holder are shared by the whole process
 * and have no lock here. The first OpenWindow opens the display and the last CloseWindow closes
 * it. Arrange sets the rectangle that OpenWindow uses, so it comes first.
 */
#include "mpsdk/MpGuiWindowsGfxBase.h"

#include <map>
#include <string>

#if KV_MPSDK_X11
// Renames Xlib's Window type while its header is read, which keeps the plain name free for other
// code.
#define Window XWindowId
#include <X11/Xlib.h>
#undef Window
#endif

using namespace gmpi;

namespace
{
int32_t Clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// Every window of these classes in the process, with its object (the window's user data).
int32_t g_openWindows = 0;
bool g_classRegistered = false;
std::map<MpWindow, MpGuiWindowsGfxBase*> g_windowObjects;
MpWindow g_captureWindow = 0;

// A window that is no longer in the map gets 0, so an event still queued for a closed window
// reaches no object.
intptr_t SharedWindowProcedure(MpWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    const auto found = g_windowObjects.find(window);
    return found != g_windowObjects.end() ? found->second->WindowProc(window, message, wparam, lparam) : 0;
}

// The 16 bits are read as signed: 0xFFFF gives -1. A captured pointer can be left of or above the
// window, and its coordinates are then negative.
int16_t LowWord(intptr_t value)
{
    return int16_t(uint16_t(uintptr_t(value) & 0xFFFF));
}

int16_t HighWord(intptr_t value)
{
    return int16_t(uint16_t((uintptr_t(value) >> 16) & 0xFFFF));
}

// The inverse of LowWord and HighWord, with x in the low half: x = -1 and y = 5 pack to
// 0x0005FFFF. The casts to 16 bits keep a negative x from spilling into y.
intptr_t PackPoint(int32_t x, int32_t y)
{
    return intptr_t((uint32_t(uint16_t(int16_t(y))) << 16) | uint16_t(int16_t(x)));
}

#if KV_MPSDK_X11
// One connection serves all windows. RegisterWindowClass opens it and UnregisterWindowClass closes
// it, so it is null whenever no window system could be reached.
Display* g_display = nullptr;

// The drawing table over Xlib for OnPaint. Colours are 0x00BBGGRR; a 24-bit true-colour visual wants
// 0x00RRGGBB.
struct XDrawing
{
    // Stands first, so the address handed to OnPaint is also the address of the head that carries
    // the drawing table.
    MpDrawingContext head;
    Display* display;
    XWindowId window;
    GC gc;
};

// Swaps the outer two bytes and keeps the middle one: 0x00112233 becomes 0x00332211.
unsigned long Pixel(uint32_t colour)
{
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

XDrawing* Drawing(MpDeviceContext context)
{
    return static_cast<XDrawing*>(context);
}

int32_t DrawFill(MpDeviceContext context, const MpRect* rect, uint32_t colour)
{
    if (context == nullptr || rect == nullptr)
    {
        return kResultFail;
    }
    XDrawing* d = Drawing(context);
    // An empty or inverted rectangle draws nothing and still succeeds. The test also keeps a
    // negative size from turning into a huge unsigned one below.
    if (rect->right > rect->left && rect->bottom > rect->top)
    {
        XSetForeground(d->display, d->gc, Pixel(colour));
        XFillRectangle(d->display, d->window, d->gc, rect->left, rect->top,
                       unsigned(rect->right - rect->left), unsigned(rect->bottom - rect->top));
    }
    return kResultOk;
}

int32_t DrawFrame(MpDeviceContext context, const MpRect* rect, uint32_t colour)
{
    if (context == nullptr || rect == nullptr)
    {
        return kResultFail;
    }
    XDrawing* d = Drawing(context);
    if (rect->right - rect->left >= 1 && rect->bottom - rect->top >= 1)
    {
        XSetForeground(d->display, d->gc, Pixel(colour));
        // XDrawRectangle covers one pixel more than the width and height it is given. For left 0
        // and right 10 it gets 9 and touches pixels 0 to 9, so the frame stays inside the
        // rectangle.
        XDrawRectangle(d->display, d->window, d->gc, rect->left, rect->top,
                       unsigned(rect->right - rect->left - 1), unsigned(rect->bottom - rect->top - 1));
    }
    return kResultOk;
}

int32_t DrawLine(MpDeviceContext context, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    if (context == nullptr)
    {
        return kResultFail;
    }
    XDrawing* d = Drawing(context);
    XSetForeground(d->display, d->gc, Pixel(colour));
    XDrawLine(d->display, d->window, d->gc, x1, y1, x2, y2);
    return kResultOk;
}

int32_t DrawText(MpDeviceContext context, const MpChar* text, int32_t length, const MpRect* rect,
                 uint32_t colour)
{
    if (context == nullptr || rect == nullptr || length < 0 || (text == nullptr && length > 0))
    {
        return kResultFail;
    }
    XDrawing* d = Drawing(context);
    std::string narrow;
    for (int32_t i = 0; i < length; ++i)
    {
        // XDrawString takes single bytes, so each unit outside ASCII is replaced by a question
        // mark and the text keeps its length.
        narrow.push_back(text[i] < 0x80 ? char(text[i]) : '?');
    }
    XSetForeground(d->display, d->gc, Pixel(colour));
    // Xlib places text by its baseline, so a rectangle with top 20 puts the baseline at 32. Only
    // the left and top edges are used; the text is neither wrapped nor clipped to the rectangle.
    XDrawString(d->display, d->window, d->gc, rect->left, rect->top + 12, narrow.data(), int(narrow.size()));
    return kResultOk;
}

// Fills its slot in the drawing table, so a caller gets a null answer instead of calling through a
// null pointer.
void* NoCairo(MpDeviceContext)
{
    return nullptr;
}

void ReleaseNothing(void*) {}

const MpDrawingApi kXDrawingApi = {
    kMpDrawingApiVersion, 0, &DrawFill, &DrawFrame, &DrawLine, &DrawText, &NoCairo, &ReleaseNothing};
#endif
} // namespace

// The base is complete before the second face is requested. If that request throws, the base
// destructor runs and gives back the face already held.
MpGuiWindowsGfxBase::MpGuiWindowsGfxBase(IMpUnknown* host)
    : MpGuiBase(host),
      m_graphicsHost(static_cast<IMpGraphicsHostWinGdi*>(RequireHostFace(host, kIidGraphicsHostWinGdi)))
{
}

MpGuiWindowsGfxBase::~MpGuiWindowsGfxBase()
{
    // Has to happen before the object goes away: it takes the object out of the window map, so no
    // later message is sent to it.
    CloseWindow();
    m_graphicsHost->Release();
}

int32_t MpGuiWindowsGfxBase::QueryInterface(const InterfaceId* iid, void** returnInterface)
{
    if (iid != nullptr && returnInterface != nullptr && *iid == kIidGraphicsWinGdi)
    {
        *returnInterface = static_cast<IMpGraphicsWinGdi*>(this);
        AddRef();
        return kResultOk;
    }
    return MpGuiBase::QueryInterface(iid, returnInterface);
}

intptr_t MpGuiWindowsGfxBase::WindowProc(MpWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    switch (message)
    {
        case kMessagePaint:
        {
#if KV_MPSDK_X11
            if (g_display != nullptr)
            {
                // The context lives on the stack and its GC is freed right after OnPaint, so a
                // module must not keep the pointer. Without a display OnPaint gets null instead,
                // which the drawing functions would refuse.
                XDrawing drawing{
                    {&kXDrawingApi}, g_display, XWindowId(window), XCreateGC(g_display, window, 0, nullptr)};
                OnPaint(&drawing);
                XFreeGC(g_display, drawing.gc);
                XFlush(g_display);
                return 1;
            }
#endif
            OnPaint(nullptr);
            return 1;
        }
        case kMessageTimer:
            OnTimer();
            return 1;
        case kMessageMouseMove:
            OnMouseMove(uint32_t(wparam), LowWord(lparam), HighWord(lparam));
            return 1;
        case kMessageLButtonDown:
            OnLButtonDown(uint32_t(wparam), LowWord(lparam), HighWord(lparam));
            return 1;
        case kMessageLButtonUp:
            OnLButtonUp(uint32_t(wparam), LowWord(lparam), HighWord(lparam));
            return 1;
        case kMessageClose:
            // Only a close for this object's current window has an effect.
            if (window == m_window)
            {
                CloseWindow();
            }
            return 1;
        case kMessageDestroy:
            // Our windows always have a parent: no message loop of ours to end.
            return 1;
        default:
            return 0;
    }
}

void MpGuiWindowsGfxBase::FillWindowClass(WindowClass& windowClass)
{
    windowClass.style = 3; // redraw on horizontal and vertical resize
    windowClass.procedure = &SharedWindowProcedure;
    windowClass.instance = &g_windowObjects;
    windowClass.cursor = 0;
    windowClass.className = kClassName;
}

void MpGuiWindowsGfxBase::GetWindowStyles(uint32_t& style, uint32_t&)
{
    style = 0x50000000; // child, visible
}

int32_t MpGuiWindowsGfxBase::RegisterWindowClass()
{
    WindowClass windowClass;
    FillWindowClass(windowClass);
#if KV_MPSDK_X11
    if (g_display == nullptr)
    {
        g_display = XOpenDisplay(nullptr);
    }
    // Under X11, being registered means that the display could be opened. In a build without it
    // the flag stays false and this fails.
    g_classRegistered = g_display != nullptr;
#endif
    return g_classRegistered ? kResultOk : kResultFail;
}

// Closing the connection ends it for every window, so OpenWindow and CloseWindow call this only
// when the window count is back at 0.
int32_t MpGuiWindowsGfxBase::UnregisterWindowClass()
{
#if KV_MPSDK_X11
    if (g_display != nullptr)
    {
        XCloseDisplay(g_display);
        g_display = nullptr;
    }
#endif
    g_classRegistered = false;
    return kResultOk;
}

int32_t MpGuiWindowsGfxBase::OnPaint(MpDeviceContext)
{
    return kResultOk;
}

int32_t MpGuiWindowsGfxBase::OnLButtonDown(uint32_t, int32_t, int32_t)
{
    return kResultOk;
}

int32_t MpGuiWindowsGfxBase::OnLButtonUp(uint32_t, int32_t, int32_t)
{
    return kResultOk;
}

int32_t MpGuiWindowsGfxBase::OnMouseMove(uint32_t, int32_t, int32_t)
{
    return kResultOk;
}

int32_t MpGuiWindowsGfxBase::OnTimer()
{
    return kResultOk;
}

// Takes the offered size but holds each side between 15 and 100: an offer of 300 by 10 gives 100
// by 15.
int32_t MpGuiWindowsGfxBase::Measure(int32_t availableWidth, int32_t availableHeight, MpSize* returnSize)
{
    if (returnSize == nullptr)
    {
        return kResultFail;
    }
    *returnSize = MpSize{Clamp(availableWidth, 15, 100), Clamp(availableHeight, 15, 100)};
    return kResultOk;
}

int32_t MpGuiWindowsGfxBase::Arrange(int32_t top, int32_t bottom, int32_t left, int32_t right)
{
    // The parameters come as top, bottom, left, right, while the rectangle is filled as left, top,
    // right, bottom.
    m_rect = MpRect{left, top, right, bottom};
    return kResultOk;
}

int32_t MpGuiWindowsGfxBase::OpenWindow(MpWindow parent, MpWindow* returnWindow)
{
    if (returnWindow == nullptr)
    {
        return kResultFail;
    }
    *returnWindow = 0;
    if (m_window != 0)
    {
        // An object has at most one window, so opening again closes the earlier one first.
        CloseWindow();
    }
    // Counted before the window exists, so that only the first opener registers. The failure path
    // below takes the count back.
    if (g_openWindows++ == 0)
    {
        RegisterWindowClass();
    }
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    GetWindowStyles(style, extendedStyle);
    const int32_t width = m_rect.right - m_rect.left;
    const int32_t height = m_rect.bottom - m_rect.top;
#if KV_MPSDK_X11
    // X rejects a window with a zero width or height, so such a size is treated as a failure here
    // and no request is sent.
    if (g_display != nullptr && parent != 0 && width > 0 && height > 0)
    {
        const XWindowId window = XCreateSimpleWindow(g_display, XWindowId(parent), m_rect.left, m_rect.top,
                                                     unsigned(width), unsigned(height), 0, 0, 0);
        XSelectInput(g_display, window,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         StructureNotifyMask);
        // This is the visible bit of the default style 0x50000000. An override of GetWindowStyles
        // that leaves it out gets a window that is created but not shown.
        if ((style & 0x10000000) != 0)
        {
            XMapWindow(g_display, window);
        }
        // Waits until the server has handled the requests, so the window exists there before its
        // id is given out.
        XSync(g_display, False);
        m_window = MpWindow(window);
    }
#else
    (void)parent;
    (void)width;
    (void)height;
#endif
    if (m_window == 0)
    {
        // No window system to make one in: the count goes back as if it had been closed.
        if (--g_openWindows == 0)
        {
            UnregisterWindowClass();
        }
        return kResultFail;
    }
    g_windowObjects[m_window] = this;
    *returnWindow = m_window;
    return kResultOk;
}

int32_t MpGuiWindowsGfxBase::CloseWindow()
{
    if (m_window == 0)
    {
        return kResultOk;
    }
    // Must come before m_window is cleared, because ReleaseCapture compares the holder with
    // m_window and does nothing when it is 0.
    if (g_captureWindow == m_window)
    {
        ReleaseCapture();
    }
    // Leaves the map before the window is destroyed, so the DestroyNotify that follows finds no
    // object to call.
    g_windowObjects.erase(m_window);
#if KV_MPSDK_X11
    if (g_display != nullptr)
    {
        XDestroyWindow(g_display, XWindowId(m_window));
        XSync(g_display, False);
    }
#endif
    m_window = 0;
    if (--g_openWindows == 0)
    {
        UnregisterWindowClass();
    }
    return kResultOk;
}

// Handles what is queued and returns without waiting for more. The result counts messages passed
// on, including those whose window has no object any more; skipped events do not count.
int32_t MpGuiWindowsGfxBase::DispatchWindowMessages()
{
    int32_t delivered = 0;
#if KV_MPSDK_X11
    // The display is tested on every turn because a handler may close the last window, which also
    // closes the connection.
    while (g_display != nullptr && XPending(g_display) > 0)
    {
        XEvent event;
        XNextEvent(g_display, &event);
        const MpWindow window = MpWindow(event.xany.window);
        uint32_t message = 0;
        uintptr_t wparam = 0;
        intptr_t lparam = 0;
        switch (event.type)
        {
            case Expose:
                // A non-zero count says that more exposures of the same series follow, so only the
                // last one leads to a paint.
                if (event.xexpose.count != 0)
                {
                    continue;
                }
                message = kMessagePaint;
                break;
            case ButtonPress:
            case ButtonRelease:
                // Other buttons are dropped, and so is the wheel, which X reports as button
                // presses.
                if (event.xbutton.button != Button1)
                {
                    continue;
                }
                message = event.type == ButtonPress ? kMessageLButtonDown : kMessageLButtonUp;
                wparam = event.type == ButtonPress ? kMouseLeftButton : 0;
                lparam = PackPoint(event.xbutton.x, event.xbutton.y);
                break;
            case MotionNotify:
                message = kMessageMouseMove;
                // Motion carries the state of the left button, so a handler can tell a drag from a
                // plain move.
                wparam = (event.xmotion.state & Button1Mask) != 0 ? kMouseLeftButton : 0;
                lparam = PackPoint(event.xmotion.x, event.xmotion.y);
                break;
            case DestroyNotify:
                message = kMessageDestroy;
                break;
            default:
                continue;
        }
        SharedWindowProcedure(window, message, wparam, lparam);
        ++delivered;
    }
#endif
    return delivered;
}

int32_t MpGuiWindowsGfxBase::OpenWindowCount()
{
    return g_openWindows;
}

bool MpGuiWindowsGfxBase::WindowClassRegistered()
{
    return g_classRegistered;
}

void MpGuiWindowsGfxBase::InvalidateRect(const MpRect* rect, bool erase)
{
    if (m_window == 0)
    {
        return;
    }
#if KV_MPSDK_X11
    if (g_display != nullptr)
    {
        // Coordinates are relative to the window, so a null rectangle starts at 0,0: with left 10
        // and right 110 it spans 0 to 100.
        const MpRect area =
            rect != nullptr ? *rect : MpRect{0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top};
        // XClearArea takes a width or height of 0 to mean up to the window's edge, so an empty
        // area has to be stopped here or it would clear too much.
        if (area.right > area.left && area.bottom > area.top)
        {
            // Clearing with exposures asks for the paint; without erasing, an expose event alone.
            if (erase)
            {
                XClearArea(g_display, XWindowId(m_window), area.left, area.top,
                           unsigned(area.right - area.left), unsigned(area.bottom - area.top), True);
            }
            else
            {
                // Zeroed, so its count is 0 and DispatchWindowMessages takes it as the last of a
                // series and paints.
                XEvent expose{};
                expose.xexpose.type = Expose;
                expose.xexpose.window = XWindowId(m_window);
                expose.xexpose.x = area.left;
                expose.xexpose.y = area.top;
                expose.xexpose.width = area.right - area.left;
                expose.xexpose.height = area.bottom - area.top;
                XSendEvent(g_display, XWindowId(m_window), False, ExposureMask, &expose);
            }
            XFlush(g_display);
        }
    }
#else
    (void)rect;
    (void)erase;
#endif
}

void MpGuiWindowsGfxBase::SetCapture()
{
    if (m_window == 0)
    {
        return;
    }
#if KV_MPSDK_X11
    if (g_display != nullptr)
    {
        // With owner events off, pointer events are reported relative to this window even when the
        // pointer is outside it, which lets a drag go on past the edge.
        XGrabPointer(g_display, XWindowId(m_window), False,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, 0,
                     0, CurrentTime);
    }
#endif
    // There is one holder for the process, so a later SetCapture from another window takes over.
    g_captureWindow = m_window;
}

void MpGuiWindowsGfxBase::ReleaseCapture()
{
    // Only the holder may release, so one window cannot end another's drag.
    if (g_captureWindow != m_window || m_window == 0)
    {
        return;
    }
#if KV_MPSDK_X11
    if (g_display != nullptr)
    {
        XUngrabPointer(g_display, CurrentTime);
        XFlush(g_display);
    }
#endif
    g_captureWindow = 0;
}

bool MpGuiWindowsGfxBase::HasCapture() const
{
    return m_window != 0 && g_captureWindow == m_window;
}

// Takes one more host face after the two of its bases. If the host lacks it, the exception unwinds
// the bases, which release theirs.
KvGuiWindowsGfxBase::KvGuiWindowsGfxBase(IMpUnknown* host)
    : MpGuiWindowsGfxBase(host),
      m_kvGraphicsHost(static_cast<IMpGraphicsHostWinGdi*>(RequireHostFace(host, kIidKvGraphicsHostWinGdi)))
{
}

KvGuiWindowsGfxBase::~KvGuiWindowsGfxBase()
{
    // Runs before the base destructor closes the window, so nothing done during that close may use
    // this face.
    m_kvGraphicsHost->Release();
}
