#pragma once
// The host's top-level window that holds an editor, which the plug-in's own top-level windows (messages,
// dialogs, the file dialog program's window) belong to, and the requests that keep them above it.
// Include it after Xlib, with Xlib's Window renamed as the including file does.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace x11_top_level
{
// The items of a property of format 32 (Xlib hands them over as longs); empty when it is missing or of
// another type or format.
inline std::vector<long> ReadLongs(Display* display, XID window, Atom property, Atom type, long most)
{
    std::vector<long> values;
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, most, False, type, &actual, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 32)
    {
        // Items of format 32 come as longs.
        const auto* v = reinterpret_cast<const long*>(data);
        values.assign(v, v + items);
    }
    if (data != nullptr)
        XFree(data);
    return values;
}

inline std::vector<long> ReadLongs(Display* display, XID window, const char* name, Atom type, long most)
{
    return ReadLongs(display, window, XInternAtom(display, name, False), type, most);
}

inline bool HasProperty(Display* display, XID window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type,
                                        &format, &items, &after, &data) == Success &&
                     type != 0;
    if (data != nullptr)
        XFree(data);
    return has;
}

inline bool HasWindowManager(Display* display)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(display, DefaultRootWindow(display),
                                        XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                        XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
                     data != nullptr && items == 1;
    if (data != nullptr)
        XFree(data);
    return has;
}

// The window and its ancestors below the root, innermost first; empty when the window is gone.
inline std::vector<XID> AncestorsOf(Display* display, XID window)
{
    std::vector<XID> chain;
    for (XID w = window; w != 0;)
    {
        XID root = 0;
        XID up = 0;
        XID* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &root, &up, &children, &count) == 0)
            return {};
        if (children != nullptr)
            XFree(children);
        if (w == root)
            break;
        chain.push_back(w);
        w = up;
    }
    return chain;
}

// The first of these windows that the window manager manages (it carries WM_STATE). A host may open the
// editor in a window of its own below the root that no window manager manages, and move it into its real
// plug-in window later (Ardour does): until then there is no owner, and a transient hint on such a window
// is ignored. Without a window manager, the root's child is the top-level.
inline XID TopLevelIn(Display* display, const std::vector<XID>& ancestors, bool managed)
{
    if (ancestors.empty())
        return 0;
    if (!managed)
        return ancestors.back();
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    for (XID w : ancestors)
    {
        if (HasProperty(display, w, wmState))
            return w;
    }
    return 0;
}

// Whether `window` shows below `other`: the root's children that hold them (a window manager's frames)
// in the server's stacking order. False when either is gone.
inline bool StackedBelow(Display* display, XID window, XID other)
{
    const std::vector<XID> a = AncestorsOf(display, window);
    const std::vector<XID> b = AncestorsOf(display, other);
    XID root = 0;
    XID up = 0;
    XID* children = nullptr;
    unsigned count = 0;
    if (a.empty() || b.empty() ||
        XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count) == 0)
        return false;
    long at = -1;
    long otherAt = -1;
    for (unsigned i = 0; i < count; ++i)
    {
        at = children[i] == a.back() ? long(i) : at;
        otherAt = children[i] == b.back() ? long(i) : otherAt;
    }
    if (children != nullptr)
        XFree(children);
    return at >= 0 && otherAt >= 0 && at < otherAt;
}

// Told when an ancestor moves into another window (ReparentNotify), goes, shows or hides, or is taken
// into the window manager's care (WM_STATE appears): the owner is looked up again then. `skip` keeps its
// own mask (a window this connection made).
inline void WatchAncestors(Display* display, const std::vector<XID>& ancestors, XID skip = 0)
{
    for (XID w : ancestors)
    {
        if (w != skip)
            XSelectInput(display, w, StructureNotifyMask | PropertyChangeMask);
    }
}

// Whether an event of a watched ancestor may change which top-level holds the editor.
inline bool ChangesOwner(Display* display, const XEvent& e)
{
    if (e.type == ReparentNotify || e.type == DestroyNotify || e.type == MapNotify || e.type == UnmapNotify)
        return true;
    return e.type == PropertyNotify && e.xproperty.atom == XInternAtom(display, "WM_STATE", False);
}

// _NET_WM_STATE_ABOVE on or off: written before the window maps; for a mapped window asked of the window
// manager, which owns the state then (and written where none runs, so that the property tells the truth).
inline void SetKeptAbove(Display* display, XID xid, bool above, bool mapped)
{
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom aboveAtom = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    if (mapped && HasWindowManager(display))
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xid;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = above ? 1 : 0; // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
        e.xclient.data.l[1] = long(aboveAtom);
        e.xclient.data.l[3] = 1; // from an ordinary application
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        return;
    }
    if (above)
        XChangeProperty(display, xid, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&aboveAtom), 1);
    else
        XDeleteProperty(display, xid, state);
}

// The name the running window manager gives itself; empty without one.
inline std::string WindowManagerName(Display* display)
{
    std::string name;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XID check = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success &&
        data != nullptr && items == 1)
        check = XID(*reinterpret_cast<const unsigned long*>(data));
    if (data != nullptr)
        XFree(data);
    data = nullptr;
    if (check != 0 &&
        XGetWindowProperty(display, check, XInternAtom(display, "_NET_WM_NAME", False), 0, 64, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 8)
        name.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr)
        XFree(data);
    return name;
}

// The window group a client names in its WM_HINTS; 0 when none.
inline XID GroupOf(Display* display, XID window)
{
    XWMHints* hints = XGetWMHints(display, window);
    if (hints == nullptr)
        return 0;
    const XID group = (hints->flags & WindowGroupHint) != 0 ? hints->window_group : 0;
    XFree(hints);
    return group;
}

// The window's WM_HINTS with its group set and its other hints kept.
inline void SetGroup(Display* display, XID window, XID group)
{
    XWMHints* had = XGetWMHints(display, window);
    XWMHints hints = had != nullptr ? *had : XWMHints{};
    if (had != nullptr)
        XFree(had);
    hints.window_group = group;
    hints.flags |= WindowGroupHint;
    XSetWMHints(display, window, &hints);
}

// Transient for `owner` (the window manager keeps it above that window and raises it with it), or, with no
// owner, kept above every ordinary window.
// openbox minimises a transient window's whole family from its topmost owner down: minimising a message
// would hide the host's main window and the editor. There the window is transient for the owner's window
// group instead (GTK and Qt hosts name one): above every window of the group, and minimised alone.
inline void BelongTo(Display* display, XID xid, XID owner, bool mapped)
{
    const bool openbox = owner != 0 && WindowManagerName(display) == "Openbox";
    const XID group = openbox ? GroupOf(display, owner) : 0;
    if (group != 0)
    {
        // Only ever set, never taken away: a group taken from the file dialog program's window (its
        // toolkit names one) left openbox managing no new window.
        SetGroup(display, xid, group);
        XSetTransientForHint(display, xid, DefaultRootWindow(display));
    }
    else if (owner != 0)
        XSetTransientForHint(display, xid, owner);
    else
        XDeleteProperty(display, xid, XA_WM_TRANSIENT_FOR);
    SetKeptAbove(display, xid, owner == 0, mapped);
}

// Raised and given the keyboard, as a user's click on it would: the window manager is asked as a pager
// asks (it honours that over its focus-stealing rules: the user asked for the window with `time`).
inline void Activate(Display* display, XID xid, unsigned long time)
{
    if (HasWindowManager(display))
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xid;
        e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager: a user's request
        e.xclient.data.l[1] = long(time);
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XMapRaised(display, xid);
        return;
    }
    XMapRaised(display, xid);
    XSetInputFocus(display, xid, RevertToParent, CurrentTime);
}

// The managed top-level windows of process `pid` (_NET_WM_PID), found through the window manager's list,
// else among the root's children.
inline std::vector<XID> WindowsOfProcess(Display* display, long pid)
{
    std::vector<XID> candidates;
    for (long w : ReadLongs(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, 4096))
        candidates.push_back(XID(w));
    if (candidates.empty())
    {
        XID root = 0;
        XID up = 0;
        XID* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count) != 0 &&
            children != nullptr)
        {
            candidates.assign(children, children + count);
            XFree(children);
        }
    }
    std::vector<XID> found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (XID w : candidates)
    {
        const std::vector<long> owner = ReadLongs(display, w, pidAtom, XA_CARDINAL, 1);
        if (owner.size() == 1 && owner[0] == pid)
        {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable)
                found.push_back(w);
        }
    }
    return found;
}
} // namespace x11_top_level
