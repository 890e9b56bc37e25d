/*
 * Checks how a path is quoted for a desktop entry by calling the function directly, and checks
 * autostart and help by running the built binary. The autostart runs get a temporary HOME, so the
 * entry is written, replaced and removed there and not in the tester's own session.
 */
#include "cli/DesktopModes.h"

#include "Subprocess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace meterly;
using namespace meterly::test;

TEST(DesktopModes, ExecArgumentsFollowTheDesktopEntryRules)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping meet here. Quoting puts a backslash before a quote or a dollar sign,
    // and the entry's string syntax doubles that backslash, so $x ends up as \\$x inside quotes. A
    // space needs the quotes alone, and a percent sign is doubled without them, since a single one
    // would start a field code.
    const Case cases[] = {
        {"/usr/bin/meterly", "/usr/bin/meterly"},
        {"/home/ada/My Apps/bin/meterly", "\"/home/ada/My Apps/bin/meterly\""},
        {"/opt/100%/meterly", "/opt/100%%/meterly"},
        {"/opt/a\"b/meterly", "\"/opt/a\\\\\"b/meterly\""},
        {"/opt/$x/meterly", "\"/opt/\\\\$x/meterly\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(desktopExecArgument(c.path), c.exec);
    }
}

TEST(DesktopModes, AutostartRoundTrip)
{
    TempDir home;
    const std::string binary = meterlyBinary().string();
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::filesystem::path folder;
    };
    // The cases share one home, and the first and third also share a folder. Each round ends with
    // the file removed, so the next one starts from nothing.
    const Case cases[] = {
        {"default", {{"XDG_CONFIG_HOME", ""}}, home / ".config/autostart"},
        {"XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", (home / "conf").string()}}, home / "conf/autostart"},
        {"a relative XDG_CONFIG_HOME is ignored", {{"XDG_CONFIG_HOME", "conf"}}, home / ".config/autostart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = c.environment;
        environment["HOME"] = home.path().string();
        const auto file = c.folder / "meterly.desktop";

        const auto on = runProcess({binary, "--autostart", "on"}, "", environment);
        EXPECT_EQ(on.status, 0) << on.err;
        // The entry names the canonical path, so a symbolic link on the way to the binary is
        // resolved before it is compared.
        EXPECT_EQ(on.out,
            "Meterly starts at login: " + file.string() + " runs " + std::filesystem::canonical(binary).string()
                + "\n");
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_NE(readText(file).find("Exec=" + std::filesystem::canonical(binary).string() + "\n"), std::string::npos);
        // Validation is an extra: without the tool on the PATH the round goes on.
        if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
            const auto valid = runProcess({"/usr/bin/desktop-file-validate", file.string()}, "");
            EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
        }
        EXPECT_EQ(runProcess({binary, "--autostart", "on"}, "", environment).status, 0) << "again: replaced";

        const auto off = runProcess({binary, "--autostart", "off"}, "", environment);
        EXPECT_EQ(off.status, 0);
        EXPECT_EQ(off.out, "Meterly no longer starts at login: removed " + file.string() + "\n");
        EXPECT_FALSE(std::filesystem::exists(file));
        // Switching off twice is no error: the second run finds no file, says so and exits with 0.
        const auto again = runProcess({binary, "--autostart", "off"}, "", environment);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, "Meterly was not set to start at login\n");
    }
    // A missing value and an unknown one get the same answer: exit status 1, one line on stderr
    // and nothing on stdout.
    for (const std::vector<std::string>& wrong :
        std::vector<std::vector<std::string>>{{binary, "--autostart"}, {binary, "--autostart", "yes"}}) {
        const auto result = runProcess(wrong, "", {{"HOME", home.path().string()}});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "meterly: --autostart takes on or off\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(DesktopModes, HelpNamesEveryMode)
{
    const auto result = runProcess({meterlyBinary().string(), "--help"}, "");
    EXPECT_EQ(result.status, 0);
    for (const char* flag : {"--claude-statusline", "--render-previews", "--check-connections", "--claude-usage-probe",
             "--check-updater-configuration", "--connect-claude", "--disconnect-claude", "--check-for-updates",
             "--install-update", "--version", "--autostart", "--help", "--show-popover"}) {
        EXPECT_NE(result.out.find(flag), std::string::npos) << flag;
    }
}
