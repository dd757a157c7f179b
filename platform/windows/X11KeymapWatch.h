#pragma once
// The keymaps the server had, as they changed, for reading a key with the keymap of its press. Include it
// after Xlib, once Xlib's Window has been renamed (X11TextInput.cpp).

#include <X11/Xlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A typing tool maps a spare key to the character it types, presses it and maps it back a few
// milliseconds later, long before the host lets the editor read its events; the server keeps no
// earlier keymaps, so what the key meant is fetched on a connection of its own, on a thread of its own,
// as each change comes. One runs while any editor of the process is open, and ends with the last.
class X11KeymapWatch
{
public:
    // The process's watch (its editors all open the same display), started if none runs; null when it
    // cannot be.
    static std::shared_ptr<X11KeymapWatch> Share(const char* displayName);
    // The running watch, if any.
    static std::shared_ptr<X11KeymapWatch> Running();
    ~X11KeymapWatch();
    X11KeymapWatch(const X11KeymapWatch&) = delete;
    X11KeymapWatch& operator=(const X11KeymapWatch&) = delete;

    // The keysyms of the key (its groups' levels, as the core protocol lists them) in the keymap of a press
    // at `time`; false when the key was not remapped while the watch ran, or what it was then is not known.
    // `sameTimeBefore`: how many keymap changes of that very millisecond came before the key; `seenThen`:
    // how many changes of the millisecond `lastSeen` the editor saw last (0: none yet), which must have
    // been taken in.
    bool KeysAt(unsigned keycode, Time time, int sameTimeBefore, Time lastSeen, int seenThen,
                std::vector<KeySym>& keys);
    // The keysym those keys give under a key event's state.
    static KeySym KeysymOf(const std::vector<KeySym>& keys, unsigned state);

    // Returns once every change the server made before the call has been taken in; false after a minute
    // (the thread hangs).
    bool Settle();

private:
    struct Change
    {
        Time time = 0;
        unsigned first = 0;
        // By keycode from `first`, the keysyms of its groups and levels; empty when not known.
        std::vector<std::vector<KeySym>> keys;
    };
    explicit X11KeymapWatch(Display* display);
    void Run();
    void Take(const XEvent& e);
    std::vector<std::vector<KeySym>> Fetch(unsigned first, unsigned count);
    static void Merge(std::vector<std::vector<KeySym>>& into, const Change& change);

    Display* m_display;
    int m_eventBase = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_settled;
    uint64_t m_settleAsked = 0;
    uint64_t m_settleDone = 0;
    // The keymap before the oldest change kept, by keycode, and the changes since, oldest first.
    std::vector<std::vector<KeySym>> m_base;
    std::deque<Change> m_changes;
    bool m_merged = false; // changes were merged into the base, the last of them at this time
    Time m_mergedTime = 0;
    static constexpr size_t kMostChanges = 256;
};
