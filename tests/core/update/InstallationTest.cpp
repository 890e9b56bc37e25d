/*
 * Checks how the path of an executable is turned into an install prefix and a release root, and
 * which installs count as packaged or writable. The layout test works on paths alone, while the
 * other also creates folders.
 */
#include "core/update/Installation.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace meterly;

TEST(Installation, LayoutsAndStablePath)
{
    const auto plain = Installation::locate("/home/ada/.local/bin/meterly");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->prefix, "/home/ada/.local");
    EXPECT_EQ(plain->releaseRoot, "/home/ada/.local");
    // The version folder becomes the release root, and the prefix is what comes before lib. The
    // stable path names no version, so it can stay the same from release to release.
    const auto versioned = Installation::locate("/home/ada/.local/lib/meterly/releases/1.4.0/bin/meterly");
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned->prefix, "/home/ada/.local");
    EXPECT_EQ(versioned->releaseRoot, "/home/ada/.local/lib/meterly/releases/1.4.0");
    EXPECT_EQ(versioned->stableExecutable(), "/home/ada/.local/bin/meterly");
    EXPECT_FALSE(Installation::locate("/home/ada/build/tests/ui_tests"));
}

TEST(Installation, ASystemPackageIsNeverWritable)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "prefix/bin");
    std::filesystem::create_directories(dir / "prefix/lib/meterly");
    const Installation mine{dir / "prefix", dir / "prefix"};
    EXPECT_TRUE(mine.writable());
    EXPECT_FALSE(mine.packaged());
    EXPECT_FALSE((Installation{dir / "elsewhere", dir / "elsewhere"}.writable())) << "nothing to write into";
    EXPECT_TRUE((Installation{"/usr", "/usr"}.packaged()));
    EXPECT_FALSE((Installation{"/usr", "/usr"}.writable())) << "not even for root";
    EXPECT_FALSE((Installation{"/usr/local", "/usr/local"}.packaged())) << "an administrator's own install";
}
