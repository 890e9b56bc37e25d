#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    meterly::test::useTestEnvironment();
    // Overridable, so a test run can point at an installed copy.
    ::setenv("METERLY_BIN", METERLY_BIN, 0);
    ::setenv("METERLY_FIXTURES", METERLY_FIXTURES, 0);
    ::setenv("METERLY_FAKES", METERLY_FAKES, 0);
    if (*METERLY_PEERS_DIR)
        ::setenv("METERLY_PEERS_DIR", METERLY_PEERS_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
