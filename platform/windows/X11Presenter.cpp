#if KV_HAVE_X11
// Xlib names its window id type Window, as the layer names its windows: Xlib's is renamed here.
#define Window XWindowId
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Window
#endif

#include "platform/windows/X11Presenter.h"

#include "platform/windows/Window.h"

#include <algorithm>
#include <map>
#include <set>

#if KV_HAVE_X11
namespace
{
class X11Presenter;
// Which presenter shows which top-level window (GUI thread only).
std::map<::Window*, X11Presenter*>& Presenters()
{
    static std::map<::Window*, X11Presenter*> presenters;
    return presenters;
}

class X11Presenter : public WindowPresenter, public NativeChildHost
{
public:
    X11Presenter(Display* display, XID parent, ::Window* top) : m_display(display), m_top(top)
    {
        const KvRect r = top->Rect();
        const int screen = DefaultScreen(display);
        m_window = XCreateSimpleWindow(display, parent, 0, 0, unsigned(std::max(r.Width(), 1)),
                                       unsigned(std::max(r.Height(), 1)), 0, BlackPixel(display, screen),
                                       BlackPixel(display, screen));
        XSelectInput(display, m_window,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                         KeyReleaseMask | StructureNotifyMask | LeaveWindowMask);
        m_gc = XCreateGC(display, m_window, 0, nullptr);
        XMapWindow(display, m_window);
        // The first idle then finds the window mapped and its expose event waiting.
        XSync(display, False);
        Presenters()[top] = this;
    }

    ~X11Presenter() override
    {
        Presenters().erase(m_top);
        for (XWindowId child : m_children)
            XDestroyWindow(m_display, child);
        XFreeGC(m_display, m_gc);
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

    void Pump() override
    {
        while (XPending(m_display) > 0)
        {
            XEvent e;
            XNextEvent(m_display, &e);
            Handle(e);
        }
        const uint64_t before = m_top->PaintCount();
        m_top->PaintPending();
        if (m_top->PaintCount() != before || m_exposed)
            Present();
    }

    uintptr_t CreateNativeChild(const KvRect& r) override
    {
        const int screen = DefaultScreen(m_display);
        const XWindowId child = XCreateSimpleWindow(
            m_display, m_window, r.left, r.top, unsigned(std::max(r.Width(), 1)), unsigned(std::max(r.Height(), 1)),
            0, BlackPixel(m_display, screen), BlackPixel(m_display, screen));
        if (child == 0)
            return 0;
        XMapWindow(m_display, child);
        // Foreign code on another connection parents its windows to this one at once.
        XSync(m_display, False);
        m_children.insert(child);
        return uintptr_t(child);
    }

    void MoveNativeChild(uintptr_t id, const KvRect& r) override
    {
        if (m_children.count(XWindowId(id)) == 0)
            return;
        XMoveResizeWindow(m_display, XWindowId(id), r.left, r.top, unsigned(std::max(r.Width(), 1)),
                          unsigned(std::max(r.Height(), 1)));
        XSync(m_display, False);
    }

    void DestroyNativeChild(uintptr_t id) override
    {
        if (m_children.erase(XWindowId(id)) == 0)
            return;
        XDestroyWindow(m_display, XWindowId(id));
        XSync(m_display, False);
    }

private:
    void Handle(const XEvent& e)
    {
        switch (e.type)
        {
            case Expose:
                m_exposed = true;
                break;
            case ButtonPress:
                if (e.xbutton.button == Button1)
                    WindowScript::MouseDown(m_top, e.xbutton.x, e.xbutton.y, MK_LBUTTON);
                else if (e.xbutton.button == Button3)
                    WindowScript::RightClick(m_top, e.xbutton.x, e.xbutton.y);
                else if (e.xbutton.button == Button4 || e.xbutton.button == Button5)
                    WindowScript::Wheel(m_top, e.xbutton.x, e.xbutton.y,
                                        e.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA);
                break;
            case ButtonRelease:
                if (e.xbutton.button == Button1)
                    WindowScript::MouseUp(m_top, e.xbutton.x, e.xbutton.y);
                break;
            case MotionNotify:
                WindowScript::MouseMove(m_top, e.xmotion.x, e.xmotion.y,
                                        (e.xmotion.state & Button1Mask) ? MK_LBUTTON : 0);
                break;
            case LeaveNotify:
                WindowScript::MouseLeave();
                break;
            case KeyPress:
            case KeyRelease:
            {
                XKeyEvent key = e.xkey;
                char text[8] = {};
                KeySym sym = 0;
                const int n = XLookupString(&key, text, sizeof text, &sym, nullptr);
                const bool shift = (key.state & ShiftMask) != 0;
                uint32_t vk = sym == XK_Tab || sym == XK_ISO_Left_Tab ? VK_TAB
                              : sym == XK_Return                      ? VK_RETURN
                              : n == 1                                ? uint32_t(uint8_t(text[0]))
                                                                      : 0;
                if (vk == 0)
                    break;
                if (e.type == KeyPress)
                {
                    WindowScript::KeyDown(vk, shift);
                    WindowScript::Char(vk, shift);
                }
                else
                {
                    WindowScript::KeyUp(vk, shift);
                }
                break;
            }
            default:
                break;
        }
    }

    void Present()
    {
        m_exposed = false;
        const KvRect r = m_top->Rect();
        if (r.IsEmpty())
            return;
        // The surface words are 0x00RRGGBB, the layout of a 24-bit TrueColor ZPixmap on this side.
        auto* data = const_cast<char*>(reinterpret_cast<const char*>(m_top->Surface().data()));
        const int screen = DefaultScreen(m_display);
        XImage* image = XCreateImage(m_display, DefaultVisual(m_display, screen),
                                     unsigned(DefaultDepth(m_display, screen)), ZPixmap, 0, data,
                                     unsigned(r.Width()), unsigned(r.Height()), 32, 0);
        if (image == nullptr)
            return;
        XPutImage(m_display, m_window, m_gc, image, 0, 0, 0, 0, unsigned(r.Width()), unsigned(r.Height()));
        image->data = nullptr; // the surface is not Xlib's to free
        XDestroyImage(image);
        XFlush(m_display);
    }

    Display* m_display;
    ::Window* m_top;
    XWindowId m_window = 0;
    GC m_gc = nullptr;
    bool m_exposed = true;
    std::set<XWindowId> m_children;
};
} // namespace

NativeChildHost* NativeChildHostOf(::Window* top)
{
    const auto found = Presenters().find(top);
    return found != Presenters().end() ? found->second : nullptr;
}

std::unique_ptr<WindowPresenter> CreateX11Presenter(uintptr_t parentXid, ::Window* top)
{
    if (parentXid == 0 || top == nullptr)
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    return std::make_unique<X11Presenter>(display, XID(parentXid), top);
}
#else
std::unique_ptr<WindowPresenter> CreateX11Presenter(uintptr_t, Window*)
{
    return nullptr;
}

NativeChildHost* NativeChildHostOf(Window*)
{
    return nullptr;
}
#endif
