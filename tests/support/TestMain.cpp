#include "platform/win32/MessageBox.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    test_environment::Apply();
    ::testing::InitGoogleTest(&argc, argv);
    // Message windows would cover the editors that X11 tests compare with their pictures; the tests of
    // the windows turn them on.
    MessageBoxSink::SetShowWindows(false);
    return RUN_ALL_TESTS();
}
