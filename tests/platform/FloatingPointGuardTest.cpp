#include "platform/win32/FloatingPointGuard.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace
{
// Kept out of line so the multiplication happens at run time, under whatever mode is set.
[[gnu::noinline]] float Scale(float value, float factor)
{
    volatile float result = value * factor;
    return result;
}
} // namespace

TEST(FloatingPointGuard, FlushesDenormalsInsideAndRestoresTheControlWordAfter)
{
    const uint32_t before = FloatingPointGuard::ControlWord();
    const float denormal = FLT_MIN / 4.0f;
    ASSERT_NE(Scale(denormal, 1.0f), 0.0f);
    {
        FloatingPointGuard guard;
        EXPECT_EQ(Scale(denormal, 1.0f), 0.0f);
        EXPECT_EQ(Scale(FLT_MIN, 0.5f), 0.0f);
    }
    EXPECT_EQ(FloatingPointGuard::ControlWord(), before);
    EXPECT_NE(Scale(denormal, 1.0f), 0.0f);
}
