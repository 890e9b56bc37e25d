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
    std::filesystem::create_directories(dir / "dpkg");
    const Installation mine{dir / "prefix", dir / "prefix"};
    EXPECT_TRUE(mine.writable());
    EXPECT_FALSE(mine.packaged(dir / "dpkg"));

    test::writeText(dir / "dpkg/meterly.list", "/.\n" + (dir / "prefix/bin/meterly").string() + "\n/usr/share\n");
    EXPECT_TRUE(mine.packaged(dir / "dpkg")) << "dpkg lists its executable";
    test::writeText(dir / "dpkg/meterly.list", (dir / "prefix/bin/meterly-other").string() + "\n");
    EXPECT_FALSE(mine.packaged(dir / "dpkg"));

    EXPECT_TRUE((Installation{"/usr", "/usr"}.packaged(dir / "dpkg")));
    EXPECT_FALSE((Installation{"/usr", "/usr"}.writable())) << "not even for root";
}
