#include "platform/win32/MessageBox.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Message windows would cover the editors that X11 tests compare with their pictures; the tests of
    // the windows turn them on.
    MessageBoxSink::SetShowWindows(false);
    return RUN_ALL_TESTS();
}
