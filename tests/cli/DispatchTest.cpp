/*
 * Hands argument lists to chooseMode in this process and compares the Invocation that comes back:
 * the mode, the values that follow flags, and the error for options a mode refuses. When several
 * mode flags are given, a fixed precedence decides and not their position. A refused option does
 * not change the mode; it only fills optionError, so the two are checked side by side. The
 * interval's text is turned into a number by a separate function, which is tested here too.
 */
#include "cli/Dispatch.h"
#include "cli/StatusBarMode.h"

#include <gtest/gtest.h>

#include <vector>

namespace meterly {
namespace {

// "[meterly][--history]": each argument, empty ones and spaces shown.
std::string bracketed(const std::vector<std::string>& arguments)
{
    std::string joined;
    for (const auto& argument : arguments)
        joined += "[" + argument + "]";
    return joined;
}

TEST(Dispatch, FlagsInOrderOfPrecedence)
{
    // `previews` is the folder expected after --render-previews, and empty in the rows where
    // another mode is chosen.
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        std::string previews;
    };
    // Most rows put the weaker flag first, so taking the first flag found would fail them.
    // --render-previews counts only with an argument after it: alone at the end it is passed over
    // and the next mode in rank wins. It takes that argument whatever it looks like, so
    // "--check-connections" can become the folder, and the first folder given is kept. Flags match
    // whole and by case: another case, "=1" or a leading space leaves the application mode. The
    // first argument is looked at as well, and an empty list is allowed.
    const std::vector<Case> cases = {
        {{"meterly"}, Mode::application, ""},
        {{"meterly", "--show-popover"}, Mode::application, ""},
        {{"meterly", "--claude-statusline"}, Mode::claudeStatusLine, ""},
        {{"meterly", "--check-connections", "--claude-statusline"}, Mode::claudeStatusLine, ""},
        {{"meterly", "--render-previews", "out", "--claude-statusline"}, Mode::claudeStatusLine, ""},
        {{"meterly", "--render-previews", "out"}, Mode::renderPreviews, "out"},
        {{"meterly", "--render-previews", "out", "--render-previews", "other"}, Mode::renderPreviews, "out"},
        {{"meterly", "--render-previews", "--check-connections"}, Mode::renderPreviews, "--check-connections"},
        {{"meterly", "--check-connections", "--render-previews", "out"}, Mode::renderPreviews, "out"},
        {{"meterly", "--render-previews"}, Mode::application, ""},
        {{"meterly", "--check-connections", "--render-previews"}, Mode::checkConnections, ""},
        {{"meterly", "--render-previews", "a", "--render-previews"}, Mode::renderPreviews, "a"},
        {{"meterly", "x", "--check-connections", "y"}, Mode::checkConnections, ""},
        {{"meterly", "--claude-usage-probe", "--check-connections"}, Mode::checkConnections, ""},
        {{"meterly", "--check-updater-configuration", "--claude-usage-probe"}, Mode::claudeUsageProbe, ""},
        {{"meterly", "--check-updater-configuration"}, Mode::checkUpdaterConfiguration, ""},
        {{"meterly", "--disconnect-claude", "--check-updater-configuration"}, Mode::checkUpdaterConfiguration, ""},
        {{"meterly", "--disconnect-claude", "--connect-claude"}, Mode::connectClaude, ""},
        {{"meterly", "--disconnect-claude", "--show-popover"}, Mode::disconnectClaude, ""},
        {{"meterly", "--version", "--check-for-updates"}, Mode::checkForUpdates, ""},
        {{"meterly", "--version", "--install-update", "--check-for-updates"}, Mode::checkForUpdates, ""},
        {{"meterly", "--version", "--install-update"}, Mode::installUpdate, ""},
        {{"meterly", "--show-popover", "--version"}, Mode::version, ""},
        {{"meterly", "--version", "--disconnect-claude"}, Mode::disconnectClaude, ""},
        {{"meterly", "--help", "--autostart", "on"}, Mode::autostart, ""},
        {{"meterly", "--help", "--version"}, Mode::version, ""},
        {{"meterly", "--show-popover", "--help"}, Mode::help, ""},
        {{"meterly", "--help", "--doctor"}, Mode::doctor, ""},
        {{"meterly", "--doctor", "--status-bar"}, Mode::statusBar, ""},
        {{"meterly", "--history", "--doctor"}, Mode::doctor, ""},
        {{"meterly", "--help", "--history"}, Mode::history, ""},
        {{"--claude-statusline"}, Mode::claudeStatusLine, ""},
        {{"meterly", "--Claude-Statusline"}, Mode::application, ""},
        {{"meterly", "--claude-statusline=1"}, Mode::application, ""},
        {{"meterly", " --check-connections"}, Mode::application, ""},
        {{}, Mode::application, ""},
    };
    for (const Case& c : cases) {
        // Names the failing row by its arguments, as the rows have no titles of their own.
        SCOPED_TRACE(bracketed(c.arguments));
        const Invocation invocation = chooseMode(c.arguments);
        EXPECT_EQ(invocation.mode, c.mode);
        EXPECT_EQ(invocation.previewsDirectory, c.previews);
        // The one autostart row passes "on"; for the other modes the value is not looked at.
        if (c.mode == Mode::autostart) {
            EXPECT_EQ(invocation.autostartValue, "on");
        }
    }
}

// The values after the history's and the status bar's own flags.
TEST(Dispatch, HistoryAndIntervalValues)
{
    const Invocation history
        = chooseMode({"meterly", "--history", "--since", "7d", "--provider", "claude", "--format", "json"});
    EXPECT_EQ(history.mode, Mode::history);
    EXPECT_EQ(history.since, std::optional<std::string>("7d"));
    EXPECT_EQ(history.provider, std::optional<std::string>("claude"));
    EXPECT_EQ(history.format, std::optional<std::string>("json"));
    // A flag with nothing after it gives an empty string, while a flag that is absent gives no
    // value, as the next check shows. The caller can so tell a forgotten value from the default.
    EXPECT_EQ(chooseMode({"meterly", "--history", "--since"}).since, std::optional<std::string>(""));
    EXPECT_FALSE(chooseMode({"meterly", "--history"}).provider.has_value());
    const Invocation bar = chooseMode({"meterly", "--status-bar", "--interval", "15"});
    EXPECT_EQ(bar.interval, std::optional<std::string>("15"));
    EXPECT_EQ(bar.optionError, "");
    // Without the flag the interval is 60. The least accepted is 10, so 9 is refused, and so are
    // an empty text, trailing letters, a negative number, an exponent and a number too large for a
    // 32-bit int.
    EXPECT_EQ(statusBarInterval(std::nullopt), 60);
    EXPECT_EQ(statusBarInterval(std::string("10")), 10);
    for (const char* wrong : {"9", "", "10s", "-20", "1e3", "99999999999"})
        EXPECT_EQ(statusBarInterval(std::string(wrong)), std::nullopt) << wrong;
}

// Meterly's own modes refuse what they do not take, naming it; the others
// keep ignoring what is not theirs.
TEST(Dispatch, OwnModesTakeTheirOptionsStrictly)
{
    // `error` is the whole expected message, empty where the arguments are accepted.
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        std::string error;
    };
    // Only the first offence is reported: "--sinse 1h" names --sinse and not 1h, and "--status-bar
    // --since 1d" names --since, an option that belongs to another mode. A value that follows its
    // own flag is consumed with it, so "--format json" may stand before --history, while a bare 7d
    // is refused. Repeats are refused for the mode flag as well as for its options. The last two
    // rows show modes that stay lenient: an unknown flag, even twice, or an extra word leaves the
    // error empty.
    const Case cases[] = {
        {{"meterly", "--history", "--since", "1h", "--provider", "claude", "--format", "csv"}, Mode::history, ""},
        {{"meterly", "--format", "json", "--history"}, Mode::history, ""},
        {{"meterly", "--history", "--since", "1h", "--since", "7d"}, Mode::history, "meterly: --since is given twice"},
        {{"meterly", "--history", "--sinse", "1h"}, Mode::history, "meterly: --history does not take --sinse"},
        {{"meterly", "--history", "7d"}, Mode::history, "meterly: --history does not take 7d"},
        {{"meterly", "--history", "--history"}, Mode::history, "meterly: --history is given twice"},
        {{"meterly", "--history", ""}, Mode::history, "meterly: --history does not take an empty argument"},
        {{"meterly", "--status-bar", "--interval", "10", "--interval", "5"}, Mode::statusBar,
            "meterly: --interval is given twice"},
        {{"meterly", "--status-bar", "--bogus"}, Mode::statusBar, "meterly: --status-bar does not take --bogus"},
        {{"meterly", "--status-bar", "--since", "1d"}, Mode::statusBar, "meterly: --status-bar does not take --since"},
        {{"meterly", "--status-bar", "--help"}, Mode::statusBar, "meterly: --status-bar does not take --help"},
        {{"meterly", "--doctor", "--probe", "--format", "json"}, Mode::doctor, ""},
        {{"meterly", "--doctor", "--probe", "--probe"}, Mode::doctor, "meterly: --probe is given twice"},
        {{"meterly", "--doctor", "--probe", "yes"}, Mode::doctor, "meterly: --doctor does not take yes"},
        {{"meterly", "--autostart", "on"}, Mode::autostart, ""},
        {{"meterly", "--autostart", "on", "off"}, Mode::autostart, "meterly: --autostart does not take off"},
        {{"meterly", "--autostart", "on", "--autostart", "off"}, Mode::autostart,
            "meterly: --autostart is given twice"},
        {{"meterly", "--check-connections", "--bogus", "--bogus"}, Mode::checkConnections, ""},
        {{"meterly", "--version", "extra"}, Mode::version, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bracketed(c.arguments));
        const Invocation invocation = chooseMode(c.arguments);
        // The mode must be right even in the refused rows, because the message names the mode that
        // did the refusing.
        EXPECT_EQ(invocation.mode, c.mode);
        EXPECT_EQ(invocation.optionError, c.error);
    }
    // --probe carries no value; being present is what sets it, which is why a "yes" after it is
    // refused above.
    EXPECT_TRUE(chooseMode({"meterly", "--doctor", "--probe"}).probe);
}

} // namespace
} // namespace meterly
