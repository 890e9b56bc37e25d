#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv)
{
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::tzset();
    // Overridable, so a test run can point at an installed copy.
    ::setenv("METERLY_BIN", METERLY_BIN, 0);
    ::setenv("METERLY_FIXTURES", METERLY_FIXTURES, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
