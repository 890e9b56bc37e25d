/*
 * Checks how the home folder, rooted paths and the support folder follow from environment
 * variables and the password database. The variables belong to the whole process, so each test
 * that changes one restores it, including the case where it was not set at all.
 */
#include "platform/HostPaths.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace meterly {
namespace {

// Restores HOME in TearDown, which runs even when a failed ASSERT leaves the test early.
class HomeVariable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* home = std::getenv("HOME"))
            m_saved = home;
    }
    void TearDown() override
    {
        if (m_saved)
            ::setenv("HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    // Empty when HOME was unset, which differs from HOME set to an empty string.
    std::optional<std::string> m_saved;
};

TEST_F(HomeVariable, HomeComesFromTheVariableThenThePasswordDatabase)
{
    ::setenv("HOME", "/tmp/somewhere else", 1);
    EXPECT_EQ(HostPaths::homeDirectory(), "/tmp/somewhere else");

    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    ::unsetenv("HOME");
    EXPECT_EQ(HostPaths::homeDirectory(), entry->pw_dir);
    // Empty or relative, it would put our files under the current folder.
    for (const char* ignored : {"", "relhome", "./home", "~"}) {
        SCOPED_TRACE(ignored);
        ::setenv("HOME", ignored, 1);
        EXPECT_EQ(HostPaths::homeDirectory(), entry->pw_dir);
    }
}

TEST(HostPaths, FixedLocationsResolveUnderTheRoot)
{
    // The root "/" leaves the path as it is, without a doubled slash; any other root goes in front
    // of it.
    EXPECT_EQ((HostPaths{"/home/ada", "/"}.underRoot("/usr/local/bin/codex")), "/usr/local/bin/codex");
    EXPECT_EQ((HostPaths{"/home/ada", "/tmp/root"}.underRoot("/usr/local/bin/codex")), "/tmp/root/usr/local/bin/codex");
}

TEST(HostPaths, SupportFolderFollowsXdgDataHome)
{
    struct Case {
        const char* name;
        const char* value; // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"unset", nullptr, "/home/ada/.local/share/meterly"},
        {"absolute", "/data/ada", "/data/ada/meterly"},
        {"empty", "", "/home/ada/.local/share/meterly"},
        {"relative", "data", "/home/ada/.local/share/meterly"},
    };
    const char* saved = std::getenv("XDG_DATA_HOME");
    // A copy, because the setenv calls in the loop may invalidate the pointer getenv returned.
    const std::string savedValue = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            ::setenv("XDG_DATA_HOME", c.value, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        HostPaths paths = HostPaths::current();
        // Replaced after current() has read the environment, so the expected paths don't depend on
        // who runs the test.
        paths.home = "/home/ada";
        EXPECT_EQ(paths.supportDirectory(), c.expected);
    }
    if (saved)
        ::setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ((HostPaths{"/home/ada"}.legacySupportDirectory()), "/home/ada/Library/Application Support/Meterly");
}

} // namespace
} // namespace meterly
