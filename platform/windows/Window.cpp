/*
 * Keeps trees of windows in memory, routes input, timers and commands to their clients, and paints
 * each tree into the pixel surface of its top-level. Changes only record areas in a window's
 * update list; nothing is drawn until PaintPending walks the tree and PaintSelf hands the client a
 * masked WindowPaint. Input finds its target through the capture, the hit test or the tree's
 * focus, calls the client, then runs posted commands. These parts share one WindowState of raw
 * window pointers, so Destroy must clear its references to a window before deleting it.
 */
#include "platform/windows/Window.h"

#include "platform/win32/Clocks.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace
{
// One running timer. The window and id together are its key; due is an absolute time on the NowMs
// clock and may wrap past zero.
struct TimerEntry
{
    Window* window;
    uint32_t id;
    uint32_t elapse;
    uint32_t due;
};

// A command waiting for PumpMessages, which dereferences the window without checking that it still
// exists.
struct PostedCommand
{
    Window* window;
    int32_t id;
};

struct WindowState
{
    // In order of creation, top-levels and children alike; TopLevels reads it backwards to get the
    // newest first.
    std::vector<Window*> live;
    Window* capture = nullptr;
    Window* active = nullptr; // the top-level whose tree was given a focus last
    // The target of the last MouseMove, kept so that the next move can tell it the pointer has
    // left.
    Window* hovered = nullptr;
    std::vector<TimerEntry> timers;
    std::deque<PostedCommand> posted;
    // Taken from the front, one for each menu shown.
    std::deque<std::function<int32_t(const PopupMenu&)>> menuChoices;
    PopupMenu lastMenu;
    int menusShown = 0;
    int quitRefused = 0;
    uint32_t modifiers = 0; // MK_SHIFT, MK_CONTROL of the message being handled
    // Null means the system's millisecond clock.
    uint32_t (*clock)() = nullptr;
};

WindowState& State()
{
    // Built on first use and shared by every caller. There is no lock, so all calls belong on one
    // thread.
    static WindowState state;
    return state;
}

uint32_t NowMs()
{
    return State().clock ? State().clock() : timeGetTime();
}
} // namespace

// Answers from the stored modifiers of the current message, not from the keyboard. Outside a
// HeldModifiers scope they are 0, so both keys count as up.
bool IsKeyDown(uint32_t key)
{
    if (key == VK_SHIFT)
        return (State().modifiers & MK_SHIFT) != 0;
    if (key == VK_CONTROL)
        return (State().modifiers & MK_CONTROL) != 0;
    return false;
}

namespace
{
// The modifier keys a message carries, held while it is handled; a nested message restores them.
class HeldModifiers
{
public:
    explicit HeldModifiers(uint32_t flags) : m_before(State().modifiers)
    {
        // Only the two modifier bits are kept: MK_LBUTTON | MK_SHIFT (0x0005) is stored as 0x0004.
        State().modifiers = flags & (MK_SHIFT | MK_CONTROL);
    }
    ~HeldModifiers() { State().modifiers = m_before; }
    // A copy would restore the old modifiers a second time, perhaps in the middle of a later
    // message.
    HeldModifiers(const HeldModifiers&) = delete;
    HeldModifiers& operator=(const HeldModifiers&) = delete;

private:
    uint32_t m_before;
};
} // namespace

// ------------------------------------------------------------------------------------ painting

void WindowPaint::Blit(const uint32_t* pixels, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h)
{
    std::vector<uint32_t>& surface = m_window->TopLevel()->m_surface;
    const int32_t surfaceWidth = m_window->TopLevel()->m_rect.Width();
    // Clipping to the box keeps the mask index in range; the mask then decides pixel by pixel
    // inside it.
    const KvRect area = KvRect{x, y, x + w, y + h}.Intersect(m_clipBox);
    for (int32_t row = area.top; row < area.bottom; ++row)
    {
        const uint8_t* mask = &m_mask[size_t(row - m_clipBox.top) * size_t(m_clipBox.Width())];
        // Counted from the caller's unclipped top, so a blit cut off at the top skips source rows
        // instead of shifting the picture.
        const uint32_t* src = pixels + size_t(row - y) * size_t(stride);
        // A window left of or above the top level's origin has a negative origin: the index is summed
        // whole before it becomes an offset, so that no pointer ever points outside the surface.
        const int64_t rowStart =
            int64_t(row + m_surfaceOrigin.y) * int64_t(surfaceWidth) + int64_t(m_surfaceOrigin.x);
        for (int32_t col = area.left; col < area.right; ++col)
        {
            // With the client origin at (10, 5) on a surface 100 wide, client pixel (3, 2) lands
            // at (2 + 5) * 100 + 10 + 3 = 713. The top byte is cleared to keep the 0x00RRGGBB
            // form.
            if (mask[col - m_clipBox.left])
                surface[size_t(rowStart + col)] = src[col - x] & 0x00FFFFFFu;
        }
    }
}

void WindowPaint::FillRect(const KvRect& rect, uint32_t rgb)
{
    const KvRect area = rect.Intersect(m_clipBox);
    if (area.IsEmpty())
        return;
    std::vector<uint32_t> row(size_t(area.Width()), rgb);
    // Each call draws a single row, so the source row is always 0 and the stride of 0 has no
    // effect; one buffer serves the whole area.
    for (int32_t y = area.top; y < area.bottom; ++y)
        Blit(row.data(), 0, area.left, y, area.Width(), 1);
}

// ------------------------------------------------------------------------------------ windows

Window* Window::CreateTopLevel(KvSize size, WindowClient* client)
{
    auto* w = new Window;
    w->m_client = client;
    w->m_rect = {0, 0, std::max(size.cx, 0), std::max(size.cy, 0)};
    // The surface is indexed by the width of m_rect, so the two must change together.
    w->m_surface.assign(size_t(w->m_rect.Width()) * size_t(w->m_rect.Height()), 0);
    State().live.push_back(w);
    w->Invalidate(true);
    return w;
}

Window* Window::Create(Window* parent, const KvRect& rect, WindowClient* client, int32_t id)
{
    if (parent == nullptr)
        return nullptr;
    auto* w = new Window;
    w->m_parent = parent;
    w->m_client = client;
    w->m_id = id;
    w->m_rect = rect;
    // The front of the list is the top of the stacking order; hit tests, painting and masking all
    // rely on this order.
    parent->m_children.insert(parent->m_children.begin(), w);
    State().live.push_back(w);
    w->Invalidate(true);
    return w;
}

// The owner is not a parent: the popup has its own surface, focus and screen position, and in this
// code the link is followed only when the owner is destroyed.
Window* Window::CreatePopup(Window* owner, const KvRect& screenRect, WindowClient* client)
{
    if (owner == nullptr)
        return nullptr;
    Window* w = CreateTopLevel({screenRect.Width(), screenRect.Height()}, client);
    w->m_owner = owner;
    w->Move(screenRect);
    return w;
}

// Works in a fixed order: children, owned popups, shared references, the client's OnDestroy, then
// the unlinking and the delete. The Window object is still valid while OnDestroy runs, though its
// children are gone by then.
void Window::Destroy(Window* window)
{
    if (window == nullptr || window->m_destroying)
        return;
    // A handler called below may ask to destroy this same window again; the flag turns that into a
    // no-op instead of a second delete.
    window->m_destroying = true;
    // A child removes itself from m_children at the end of its own Destroy, which is what moves
    // this loop on.
    while (!window->m_children.empty())
        Destroy(window->m_children.front());
    WindowState& s = State();
    // Popups go with the window they belong to.
    for (;;)
    {
        // The search starts over each time, because destroying a popup changes the live list and
        // would leave an old iterator invalid.
        const auto owned = std::find_if(s.live.begin(), s.live.end(),
                                        [window](const Window* w) { return w->m_owner == window; });
        if (owned == s.live.end())
            break;
        Destroy(*owned);
    }
    // The window is still in its parent's list here, so it is named as the one leaving and is
    // passed over.
    if (window->m_parent && window->m_visible)
        window->m_parent->InvalidateBehind(window, window->m_rect);
    if (Window* top = window->TopLevel(); top->m_focus == window)
    {
        // Cleared before the call, so that a handler asking for the focus no longer finds this
        // window.
        top->m_focus = nullptr;
        if (window->m_client)
            window->m_client->OnKillFocus(*window);
    }
    if (s.active == window)
        s.active = nullptr;
    if (s.capture == window)
        s.capture = nullptr;
    if (s.hovered == window)
        s.hovered = nullptr;
    // Both pumps use an entry's window pointer directly, so entries for this window must be gone
    // before the delete.
    std::erase_if(s.timers, [window](const TimerEntry& t) { return t.window == window; });
    std::erase_if(s.posted, [window](const PostedCommand& c) { return c.window == window; });
    if (window->m_client)
        window->m_client->OnDestroy(*window);
    if (window->m_parent)
        std::erase(window->m_parent->m_children, window);
    std::erase(s.live, window);
    delete window;
}

size_t Window::LiveCount()
{
    return State().live.size();
}

std::vector<Window*> Window::TopLevels()
{
    std::vector<Window*> result;
    const std::vector<Window*>& live = State().live;
    for (auto it = live.rbegin(); it != live.rend(); ++it)
    {
        if ((*it)->m_parent == nullptr)
            result.push_back(*it);
    }
    return result;
}

Window* Window::TopLevel()
{
    Window* w = this;
    while (w->m_parent)
        w = w->m_parent;
    return w;
}

void Window::Move(const KvRect& rect)
{
    if (rect == m_rect)
        return;
    if (m_parent == nullptr)
    {
        // A top-level keeps its surface in step with its size.
        m_rect = {rect.left, rect.top, rect.left + std::max(rect.Width(), 0),
                  rect.top + std::max(rect.Height(), 0)};
        m_surface.assign(size_t(m_rect.Width()) * size_t(m_rect.Height()), 0);
        Invalidate(true);
        return;
    }
    // Needs the old rectangle, so it must come before m_rect changes.
    if (m_visible)
        m_parent->InvalidateBehind(this, m_rect);
    const bool resized = rect.Width() != m_rect.Width() || rect.Height() != m_rect.Height();
    m_rect = rect;
    if (m_visible)
    {
        // The old pixels go with the window; a real window manager would copy them, here it repaints.
        Invalidate(resized);
        for (Window* child : m_children)
            child->Invalidate();
    }
}

void Window::Show(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    // Hiding does not wipe the shared surface: the parent and the siblings under the rectangle
    // have to paint over the old pixels.
    if (m_parent && !visible)
        m_parent->InvalidateBehind(this, m_rect);
    if (visible)
        Invalidate(true);
}

void Window::SetTopOfSiblings()
{
    if (m_parent == nullptr)
        return;
    std::vector<Window*>& siblings = m_parent->m_children;
    std::erase(siblings, this);
    siblings.insert(siblings.begin(), this);
    if (m_visible)
        Invalidate();
}

void Window::SetBottomOfSiblings()
{
    if (m_parent == nullptr)
        return;
    std::vector<Window*>& siblings = m_parent->m_children;
    std::erase(siblings, this);
    siblings.push_back(this);
    // Siblings that were behind may now cover this window, so they paint again where they overlap
    // it.
    if (m_visible)
        m_parent->InvalidateBehind(this, m_rect);
}

// Adds the origin of each window up to and including the top-level, whose rectangle is in screen
// coordinates. Point (3, 2) in a child at (10, 5) of a top-level at (100, 200) becomes (113, 207).
KvPoint Window::ClientToScreen(KvPoint p) const
{
    for (const Window* w = this; w; w = w->m_parent)
    {
        p.x += w->m_rect.left;
        p.y += w->m_rect.top;
    }
    return p;
}

KvPoint Window::ScreenToClient(KvPoint p) const
{
    const KvPoint origin = ClientToScreen({0, 0});
    return {p.x - origin.x, p.y - origin.y};
}

// Children are tried front first, so the first hit is the one on top, and the point is shifted
// into its coordinates before going deeper. A hidden or mouse-transparent child takes its whole
// subtree out of the test. A point outside this window still answers this window.
Window* Window::WindowAt(int32_t x, int32_t y)
{
    for (Window* child : m_children)
    {
        if (child->m_visible && !child->m_mouseTransparent && child->m_rect.Contains(x, y))
            return child->WindowAt(x - child->m_rect.left, y - child->m_rect.top);
    }
    return this;
}

void Window::Invalidate(bool erase)
{
    InvalidateRect(ClientRect(), erase);
}

void Window::InvalidateRect(const KvRect& rect, bool erase)
{
    const KvRect r = rect.Intersect(ClientRect());
    if (r.IsEmpty())
        return;
    // Set before the early return below, so a request to erase counts even when the area is
    // already pending. It stays set until PaintSelf takes it.
    m_erase = m_erase || erase;
    for (const KvRect& have : m_update)
    {
        if (have.Contains(r))
            return;
    }
    // Only rectangles wholly inside the new one are dropped. Partial overlaps may stay, since
    // PaintSelf marks them all into one mask.
    std::erase_if(m_update, [&r](const KvRect& have) { return r.Contains(have); });
    m_update.push_back(r);
}

void Window::InvalidateBehind(const Window* leaving, const KvRect& rect)
{
    // The parent never paints under its children: every window that shows through the area must paint
    // it, or the leaving window's pixels stay on the surface.
    InvalidateRect(rect, true);
    for (Window* child : m_children)
    {
        if (child == leaving || !child->m_visible)
            continue;
        const KvRect inChild = rect.Intersect(child->m_rect);
        // The area is cut to the child and moved into its coordinates: {10, 10, 30, 30} over a
        // child at {20, 0, 60, 40} becomes {0, 10, 10, 30} there. The leaving window is a direct
        // child of the first call, so deeper calls pass null.
        if (!inChild.IsEmpty())
            child->InvalidateBehind(nullptr, inChild.Offset(-child->m_rect.left, -child->m_rect.top));
    }
}

void Window::ScrollBy(int32_t dx, int32_t dy)
{
    if (dx == 0 && dy == 0)
        return;
    // The content is painted again in full: tiles are cheap and it keeps the region exact.
    Invalidate();
}

void Window::PaintPending()
{
    // Whichever window is asked, the whole tree is painted.
    TopLevel()->PaintTree();
}

void Window::PaintTree()
{
    // Skips the whole subtree. Its update areas are kept, and are painted once a later pass finds
    // the window visible.
    if (!m_visible)
        return;
    PaintSelf();
    // Back to front, so that a window in front is drawn over what lies behind it.
    for (size_t i = m_children.size(); i-- > 0;)
        m_children[i]->PaintTree();
}

void Window::PaintSelf()
{
    if (m_update.empty())
        return;
    // What a window may draw: its update region, inside every ancestor, less its visible children and
    // the visible windows in front of it or in front of an ancestor.
    WindowPaint paint;
    paint.m_window = this;
    paint.m_erase = m_erase;
    KvRect box;
    for (const KvRect& r : m_update)
        box = box.Union(r);
    const KvPoint origin = ClientToScreen({0, 0});
    const KvPoint topOrigin = TopLevel()->ClientToScreen({0, 0});
    paint.m_surfaceOrigin = {origin.x - topOrigin.x, origin.y - topOrigin.y};
    // Inside the ancestors.
    for (const Window* w = m_parent; w; w = w->m_parent)
    {
        const KvPoint o = w->ClientToScreen({0, 0});
        // Each ancestor's client area is expressed in this window's coordinates. For a child at
        // (-5, 0) in a parent of 100 x 50 it is {5, 0, 105, 50}, so the first five columns are cut
        // off.
        box = box.Intersect(w->ClientRect().Offset(o.x - origin.x, o.y - origin.y));
    }
    // Taken and cleared before OnPaint runs, so that an Invalidate made by the handler is kept for
    // the next pass instead of being lost.
    const std::vector<KvRect> region = std::move(m_update);
    m_update.clear();
    m_erase = false;
    // Nothing lies inside the ancestors: the update is dropped, and neither the client nor the
    // paint count hears of it.
    if (box.IsEmpty())
        return;
    paint.m_clipBox = box;
    paint.m_mask.assign(size_t(box.Width()) * size_t(box.Height()), 0);
    auto mark = [&paint, &box](const KvRect& r, uint8_t value)
    {
        const KvRect a = r.Intersect(box);
        for (int32_t y = a.top; y < a.bottom; ++y)
            std::fill_n(&paint.m_mask[size_t(y - box.top) * size_t(box.Width()) + size_t(a.left - box.left)],
                        a.Width(), value);
    };
    // The ones must be written before the zeros below; the other way round, the update region
    // would reopen pixels that other windows cover.
    for (const KvRect& r : region)
        mark(r, 1);
    for (const Window* child : m_children)
    {
        if (child->m_visible)
            mark(child->m_rect, 0);
    }
    // At each level, the siblings listed before w are in front of it, and so in front of this
    // window too. The walk stops at w because those after it lie behind.
    for (const Window* w = this; w->m_parent; w = w->m_parent)
    {
        const KvPoint o = w->m_parent->ClientToScreen({0, 0});
        for (const Window* sibling : w->m_parent->m_children)
        {
            if (sibling == w)
                break;
            if (sibling->m_visible)
                mark(sibling->m_rect.Offset(o.x - origin.x, o.y - origin.y), 0);
        }
    }
    // Goes through the mask like any other drawing, so it blackens only pixels this window may
    // touch.
    if (paint.m_erase)
        paint.FillRect(box, 0);
    ++m_paintCount;
    if (m_client)
        m_client->OnPaint(*this, paint);
}

// ------------------------------------------------------------------------------------ capture, focus

Window* SetCapture(Window* window)
{
    Window* old = State().capture;
    State().capture = window;
    return old;
}

void ReleaseCapture()
{
    State().capture = nullptr;
}

Window* GetCapture()
{
    return State().capture;
}

Window* Window::FocusInTree()
{
    return TopLevel()->m_focus;
}

// Each tree keeps its own focus, and the active top-level is updated even when the focus does not
// change. With null, the tree used last loses its focus; with no such tree, nothing happens. The
// new focus is stored before any handler runs, so handlers already see it.
Window* SetFocus(Window* window)
{
    WindowState& s = State();
    Window* top = window != nullptr ? window->TopLevel() : s.active;
    if (top == nullptr)
        return nullptr;
    s.active = top;
    Window* old = top->m_focus;
    if (old == window)
        return old;
    top->m_focus = window;
    if (old && old->Client())
        old->Client()->OnKillFocus(*old);
    // The kill-focus handler may have moved the focus again.
    if (window && top->m_focus == window && window->Client())
        window->Client()->OnSetFocus(*window);
    return old;
}

Window* GetFocus()
{
    Window* top = State().active;
    return top != nullptr ? top->FocusInTree() : nullptr;
}

bool FocusTakesKey(Window* window, uint32_t key, uint32_t character, bool shift, bool control)
{
    Window* focus = window != nullptr ? window->FocusInTree() : nullptr;
    if (focus == nullptr || focus->Client() == nullptr)
        return false;
    // Held only for the question, so that TakesKey can call IsKeyDown; PressKey sets the modifiers
    // again for the delivery.
    const HeldModifiers held((shift ? MK_SHIFT : 0) | (control ? MK_CONTROL : 0));
    return focus->Client()->TakesKey(*focus, key, character);
}

bool FocusTakesKeys(Window* window)
{
    Window* focus = window != nullptr ? window->FocusInTree() : nullptr;
    return focus != nullptr && focus->Client() != nullptr && focus->Client()->TakesKeys(*focus);
}

bool FocusKeepsKeyboard(Window* window)
{
    Window* focus = window != nullptr ? window->FocusInTree() : nullptr;
    return focus != nullptr && focus->Client() != nullptr && focus->Client()->KeepsKeyboard(*focus);
}

bool PressKey(Window* window, uint32_t key, std::u32string_view characters, bool shift, bool control,
              bool repeat, KeyOwner owner)
{
    if (key == 0 && characters.empty())
        return false;
    // A control character is no typing: Ctrl+V is the V key.
    const uint32_t typed = control || characters.empty() ? 0 : uint32_t(characters.front());
    // An own window skips this question, and its key counts as taken even when nothing has the
    // focus.
    if (owner == KeyOwner::kSharedWithHost && !FocusTakesKey(window, key, typed, shift, control))
        return false;
    const uint32_t flags = repeat ? KF_REPEAT : 0;
    {
        const HeldModifiers held((shift ? MK_SHIFT : 0) | (control ? MK_CONTROL : 0));
        // Each handler may move the focus: the next part of the key goes to the focus then.
        Window* focus = window != nullptr ? window->FocusInTree() : nullptr;
        if (key != 0 && focus != nullptr && focus->Client() != nullptr)
            focus->Client()->OnKeyDown(*focus, key, 1, flags);
        for (const char32_t c : characters)
        {
            focus = window != nullptr ? window->FocusInTree() : nullptr;
            if (focus != nullptr && focus->Client() != nullptr)
                focus->Client()->OnChar(*focus, uint32_t(c), 1, flags);
        }
    }
    // Runs after the scope above has ended, so posted commands see the earlier modifiers, not
    // those of this key.
    PumpMessages();
    return true;
}

// Does not ask whether the key is used: the release goes to whichever window has the focus now,
// even if the press moved it.
void ReleaseKey(Window* window, uint32_t key, bool shift, bool control)
{
    {
        const HeldModifiers held((shift ? MK_SHIFT : 0) | (control ? MK_CONTROL : 0));
        Window* focus = window != nullptr ? window->FocusInTree() : nullptr;
        if (key != 0 && focus != nullptr && focus->Client() != nullptr)
            focus->Client()->OnKeyUp(*focus, key, 1, 0xC0000000u);
    }
    PumpMessages();
}

// ------------------------------------------------------------------------------------ timers, messages

void SetTimerClock(uint32_t (*clock)())
{
    State().clock = clock;
}

void SetTimer(Window* window, uint32_t id, uint32_t elapseMs)
{
    if (window == nullptr)
        return;
    // Removing the old entry keeps one timer for each window and id, so setting it again restarts
    // it.
    KillTimer(window, id);
    State().timers.push_back({window, id, elapseMs, NowMs() + elapseMs});
}

void KillTimer(Window* window, uint32_t id)
{
    std::erase_if(State().timers, [&](const TimerEntry& t) { return t.window == window && t.id == id; });
}

// nowMs must come from the same clock as NowMs, because the due times were computed from that.
int PumpTimers(uint32_t nowMs)
{
    WindowState& s = State();
    // A handler may set or kill timers or destroy windows: work from a copy, re-checking each entry.
    const std::vector<TimerEntry> due = s.timers;
    int ran = 0;
    for (const TimerEntry& entry : due)
    {
        // The signed difference survives the clock's wrap: due 0xFFFFFFF0 and now 0x10 give 32,
        // which is due, while the reverse gives -32, which is not. This holds while the two are
        // less than 2^31 ms apart.
        if (int32_t(nowMs - entry.due) < 0)
            continue;
        auto it =
            std::find_if(s.timers.begin(), s.timers.end(),
                         [&](const TimerEntry& t) { return t.window == entry.window && t.id == entry.id; });
        // Killed by an earlier handler, or gone with its window, so entry.window must not be
        // touched.
        if (it == s.timers.end())
            continue;
        // Counted from now, so missed periods are not made up: a 100 ms timer due at 1000 and
        // pumped at 1350 runs once and is next due at 1450. Written before the handler, which may
        // change the list and invalidate the iterator.
        it->due = nowMs + it->elapse;
        ++ran;
        if (entry.window->Client())
            entry.window->Client()->OnTimer(*entry.window, entry.id);
    }
    return ran;
}

void PostCommand(Window* window, int32_t id)
{
    if (window)
        State().posted.push_back({window, id});
}

int PumpMessages()
{
    WindowState& s = State();
    int delivered = 0;
    // Commands posted by a handler are delivered in this same call, since the loop runs until the
    // queue is empty.
    while (!s.posted.empty())
    {
        // Copied and removed before delivery, because the handler may post, pump again or destroy
        // windows, all of which change the queue.
        const PostedCommand command = s.posted.front();
        s.posted.pop_front();
        ++delivered;
        if (command.window->Client())
            command.window->Client()->OnCommand(*command.window, command.id);
    }
    return delivered;
}

void PostQuitMessage(int exitCode)
{
    ++State().quitRefused;
    std::fprintf(stderr, "korvane: a request to end the GUI loop (exit code %d) was ignored\n", exitCode);
}

int QuitRequestsRefused()
{
    return State().quitRefused;
}

// ------------------------------------------------------------------------------------ menus

int32_t PopupMenu::FindCommand(const std::wstring& text) const
{
    for (const Entry& e : entries)
    {
        // Searched depth first, in entry order. An entry with a submenu is never matched by its
        // own text, and a 0 from the submenu means the search goes on.
        if (e.submenu)
        {
            if (int32_t id = e.submenu->FindCommand(text))
                return id;
        }
        else if ((e.flags & MF_SEPARATOR) == 0 && e.text == text)
        {
            return e.id;
        }
    }
    return 0;
}

// ------------------------------------------------------------------------------------ test surface

namespace WindowScript
{
namespace
{
// The capture wins over the hit test. The point travels through screen coordinates, so it comes
// out right for any target: (50, 40) over a child at (30, 10) becomes (20, 30).
Window* Target(Window* window, int32_t x, int32_t y, KvPoint& local)
{
    Window* target = GetCapture();
    if (target == nullptr)
        target = window->WindowAt(x, y);
    local = target->ScreenToClient(window->ClientToScreen({x, y}));
    return target;
}

template<typename Call>
void Mouse(Window* window, int32_t x, int32_t y, uint32_t flags, WindowClient::MouseEvent event, Call call)
{
    if (window == nullptr)
        return;
    // Lives to the end of the function, so commands pumped below still see these modifiers, unlike
    // after PressKey.
    const HeldModifiers held(flags);
    KvPoint p;
    Window* target = Target(window, x, y, p);
    if (target->Client())
        target->Client()->OnRelayMouse(*target, event, p.x, p.y);
    // The relay may have destroyed windows: look again.
    target = Target(window, x, y, p);
    if (target->Client())
        call(*target->Client(), *target, p);
    PumpMessages();
}
} // namespace

void MouseDown(Window* window, int32_t x, int32_t y, uint32_t flags)
{
    Mouse(window, x, y, flags, WindowClient::MouseEvent::kDown,
          [flags](WindowClient& c, Window& w, KvPoint p) { c.OnLButtonDown(w, flags, p.x, p.y); });
}

void MouseUp(Window* window, int32_t x, int32_t y, uint32_t flags)
{
    Mouse(window, x, y, flags, WindowClient::MouseEvent::kUp,
          [flags](WindowClient& c, Window& w, KvPoint p) { c.OnLButtonUp(w, flags, p.x, p.y); });
}

void MouseMove(Window* window, int32_t x, int32_t y, uint32_t flags)
{
    if (window == nullptr)
        return;
    KvPoint p;
    Window* target = Target(window, x, y, p);
    WindowState& s = State();
    if (s.hovered != target)
    {
        Window* left = s.hovered;
        // Stored before the call, so that a handler looking at the state finds the new window.
        // Destroy clears this field, so the old pointer is never that of a deleted window.
        s.hovered = target;
        if (left && left->Client())
            left->Client()->OnMouseLeave(*left);
    }
    Mouse(window, x, y, flags, WindowClient::MouseEvent::kMove,
          [flags](WindowClient& c, Window& w, KvPoint p) { c.OnMouseMove(w, flags, p.x, p.y); });
}

void MouseLeave()
{
    WindowState& s = State();
    Window* left = s.hovered;
    s.hovered = nullptr;
    if (left && left->Client())
        left->Client()->OnMouseLeave(*left);
    PumpMessages();
}

void Drag(Window* window, KvPoint from, KvPoint to, int steps, uint32_t modifiers)
{
    // The button bit is added for the press and the moves and left out of the release, whatever
    // the caller passed.
    modifiers &= MK_SHIFT | MK_CONTROL;
    MouseDown(window, from.x, from.y, MK_LBUTTON | modifiers);
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i)
    {
        // Multiplying before dividing makes the last step land exactly on the end point: from 0 to
        // 10 in 4 steps gives 2, 5, 7, 10.
        MouseMove(window, from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps,
                  MK_LBUTTON | modifiers);
    }
    MouseUp(window, to.x, to.y, modifiers);
}

void RightClick(Window* window, int32_t x, int32_t y)
{
    if (window == nullptr)
        return;
    // Goes by the hit test alone; a capture does not redirect a right click.
    Window* target = window->WindowAt(x, y);
    const KvPoint screen = window->ClientToScreen({x, y});
    if (target->Client())
        target->Client()->OnContextMenu(*target, screen.x, screen.y);
    PumpMessages();
}

void Wheel(Window* window, int32_t x, int32_t y, int32_t delta, bool horizontal, uint32_t modifiers)
{
    if (window == nullptr)
        return;
    const HeldModifiers held(modifiers);
    const KvPoint screen = window->ClientToScreen({x, y});
    Window* target = GetCapture();
    if (target == nullptr)
        target = window->WindowAt(x, y);
    // Each window gets the point in its own coordinates. The climb ends at the top-level: a popup
    // has no parent, so its owner is not asked.
    for (Window* w = target; w; w = w->Parent())
    {
        const KvPoint p = w->ScreenToClient(screen);
        if (w->Client() && w->Client()->OnMouseWheel(*w, delta, horizontal, p.x, p.y))
            break;
    }
    PumpMessages();
}

bool TakeMenuChoice(const PopupMenu& menu, int32_t& chosen)
{
    WindowState& s = State();
    // Recorded even when no choice is queued. The entries are copied, but submenus stay shared
    // with the caller's menu.
    s.lastMenu = menu;
    ++s.menusShown;
    chosen = 0;
    if (s.menuChoices.empty())
        return false;
    // Taken off the queue before it runs, so a chooser may queue further choices. An empty one
    // counts as dismissing the menu, which is still an answer.
    auto chooser = std::move(s.menuChoices.front());
    s.menuChoices.pop_front();
    chosen = chooser ? chooser(menu) : 0;
    return true;
}

void ChooseNextMenuItem(std::function<int32_t(const PopupMenu&)> chooser)
{
    State().menuChoices.push_back(std::move(chooser));
}

void ChooseNextMenuItem(const std::wstring& text)
{
    // The text is looked up when the menu is shown; if no command has it, the answer is 0 and the
    // menu is dismissed.
    ChooseNextMenuItem([text](const PopupMenu& menu) { return menu.FindCommand(text); });
}

const PopupMenu& LastMenu()
{
    return State().lastMenu;
}

int MenusShown()
{
    return State().menusShown;
}

// Reads the composed surface, so windows in front appear in the image, but popups do not, as they
// have surfaces of their own.
Image Capture(Window* window)
{
    Image image;
    if (window == nullptr)
        return image;
    window->PaintPending();
    Window* top = window->TopLevel();
    const KvPoint origin = window->ClientToScreen({0, 0});
    const KvPoint topOrigin = top->ClientToScreen({0, 0});
    const KvRect area = window->ClientRect().Offset(origin.x - topOrigin.x, origin.y - topOrigin.y);
    image.width = area.Width();
    image.height = area.Height();
    image.pixels.assign(size_t(image.width) * size_t(image.height), 0);
    const int32_t topWidth = top->Rect().Width();
    // Parts of the window outside its top-level have no surface pixels and stay 0 in the image.
    const KvRect inside = area.Intersect(top->ClientRect());
    for (int32_t y = inside.top; y < inside.bottom; ++y)
    {
        for (int32_t x = inside.left; x < inside.right; ++x)
        {
            image.pixels[size_t(y - area.top) * size_t(image.width) + size_t(x - area.left)] =
                top->Surface()[size_t(y) * size_t(topWidth) + size_t(x)];
        }
    }
    return image;
}

Image CaptureScreen(const KvRect& area)
{
    Image image;
    image.width = std::max(area.Width(), 0);
    image.height = std::max(area.Height(), 0);
    image.pixels.assign(size_t(image.width) * size_t(image.height), 0);
    const std::vector<Window*> tops = Window::TopLevels();
    // The frontmost comes first: draw from the back.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    {
        Window* top = *it;
        if (!top->IsVisible())
            continue;
        top->PaintPending();
        const KvRect r = top->Rect();
        const KvRect inside = r.Intersect(area);
        for (int32_t y = inside.top; y < inside.bottom; ++y)
        {
            for (int32_t x = inside.left; x < inside.right; ++x)
            {
                // The surface starts at the top-level's corner and the image at the area's: screen
                // column 130 reads surface column 30 of a window at 100, and fills image column 80
                // of an area starting at 50.
                image.pixels[size_t(y - area.top) * size_t(image.width) + size_t(x - area.left)] =
                    top->Surface()[size_t(y - r.top) * size_t(r.Width()) + size_t(x - r.left)];
            }
        }
    }
    return image;
}
} // namespace WindowScript
