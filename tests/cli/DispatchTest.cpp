#include "cli/Dispatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace meterly {
namespace {

TEST(Dispatch, FlagsInOrderOfPrecedence)
{
    struct Case {
        std::vector<std::string> arguments;
        Mode mode;
        std::string previews;
    };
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
        {{"--claude-statusline"}, Mode::claudeStatusLine, ""},
        {{"meterly", "--Claude-Statusline"}, Mode::application, ""},
        {{"meterly", "--claude-statusline=1"}, Mode::application, ""},
        {{"meterly", " --check-connections"}, Mode::application, ""},
        {{}, Mode::application, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& argument : c.arguments)
            joined += "[" + argument + "]";
        SCOPED_TRACE(joined);
        const Invocation invocation = chooseMode(c.arguments);
        EXPECT_EQ(invocation.mode, c.mode);
        EXPECT_EQ(invocation.previewsDirectory, c.previews);
        if (c.mode == Mode::autostart) {
            EXPECT_EQ(invocation.autostartValue, "on");
        }
    }
}

} // namespace
} // namespace meterly
