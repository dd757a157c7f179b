#include "platform/windows/X11Presenter.h"

#include "platform/windows/Window.h"

#include <gtest/gtest.h>

TEST(X11State, ShiftCtrlAndTheButtonsBecomeTheMouseFlags)
{
    // Bits of the X protocol: Shift 0x1, Lock 0x2, Control 0x4, Mod1 0x8, Button1 0x100, Button3 0x400.
    const struct
    {
        unsigned int state;
        uint32_t flags;
    } cases[] = {
        {0x0, 0},
        {0x1, MK_SHIFT},
        {0x4, MK_CONTROL},
        {0x5, MK_SHIFT | MK_CONTROL},
        {0x100, MK_LBUTTON},
        {0x400, MK_RBUTTON},
        {0x104, MK_LBUTTON | MK_CONTROL},
        {0x2 | 0x8 | 0x10 | 0x200, 0}, // Caps Lock, Alt, Num Lock, the middle button
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateX11State(c.state), c.flags) << std::hex << c.state;
}
