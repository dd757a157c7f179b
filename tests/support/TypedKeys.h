#pragma once

// Keys for window-layer tests that have no plug-in around them (a panel's controls, a dialog): they take
// the road every real key takes (PressKey, ReleaseKey) to the focus of the window focused last, through
// the same question whether the focus uses the key. A dialog's window has all its keys; an editor's
// panel shares them with the host. Tests with a plug-in send keys as a host does (effEditKeyDown) or
// through the X server instead.

#include "platform/windows/Dialog.h"
#include "platform/windows/Window.h"

#include <cstdint>
#include <string_view>

namespace typed_keys
{
inline Window* FocusedTop()
{
    Window* focus = GetFocus();
    return focus != nullptr ? focus->TopLevel() : nullptr;
}

inline KeyOwner OwnerOf(Window* top)
{
    return top != nullptr && dynamic_cast<CDialog*>(top->Client()) != nullptr ? KeyOwner::kOwnWindow
                                                                              : KeyOwner::kSharedWithHost;
}

// A key-down with no character; answers whether it was taken.
inline bool Down(uint32_t key, bool shift = false, bool control = false)
{
    Window* top = FocusedTop();
    return PressKey(top, key, {}, shift, control, false, OwnerOf(top));
}

inline void Up(uint32_t key, bool shift = false, bool control = false)
{
    ReleaseKey(FocusedTop(), key, shift, control);
}

// A key-down typing these characters, as the X server's keys come.
inline bool Press(uint32_t key, std::u32string_view characters, bool shift = false, bool control = false)
{
    Window* top = FocusedTop();
    return PressKey(top, key, characters, shift, control, false, OwnerOf(top));
}

// A character typed with no key of its own (an input method's).
inline bool Char(uint32_t character, bool shift = false, bool control = false)
{
    Window* top = FocusedTop();
    const char32_t c = char32_t(character);
    return PressKey(top, 0, std::u32string_view(&c, 1), shift, control, false, OwnerOf(top));
}

// Press and release of a key as the keyboard sends it: the navigation keys (0x21 to 0x2E) type nothing;
// a lower-case letter is its letter key typing it; every other code is the key typing that character
// (Tab, Enter, Escape, Backspace, the space bar, digits).
inline bool Type(uint32_t key, bool shift = false)
{
    Window* top = FocusedTop();
    uint32_t virtualKey = key;
    char32_t c = char32_t(key);
    size_t typing = 1;
    if (key >= 0x21 && key <= 0x2E)
        typing = 0;
    else if (key >= 'a' && key <= 'z')
        virtualKey = key - 'a' + 'A';
    else if (key > 0x7E)
        virtualKey = 0;
    const bool taken =
        PressKey(top, virtualKey, std::u32string_view(&c, typing), shift, false, false, OwnerOf(top));
    if (taken)
        ReleaseKey(top, virtualKey, shift, false);
    return taken;
}
} // namespace typed_keys
