#include "cli/Dispatch.h"

#include <algorithm>

namespace meterly {
namespace {

bool contains(const std::vector<std::string>& arguments, std::string_view flag)
{
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

} // namespace

std::string_view modeFlag(Mode mode)
{
    switch (mode) {
    case Mode::claudeStatusLine: return "--claude-statusline";
    case Mode::renderPreviews: return "--render-previews";
    case Mode::checkConnections: return "--check-connections";
    case Mode::claudeUsageProbe: return "--claude-usage-probe";
    case Mode::checkUpdaterConfiguration: return "--check-updater-configuration";
    case Mode::connectClaude: return "--connect-claude";
    case Mode::disconnectClaude: return "--disconnect-claude";
    case Mode::checkForUpdates: return "--check-for-updates";
    case Mode::installUpdate: return "--install-update";
    case Mode::version: return "--version";
    case Mode::autostart: return "--autostart";
    case Mode::statusBar: return "--status-bar";
    case Mode::doctor: return "--doctor";
    case Mode::help: return "--help";
    case Mode::application: break;
    }
    return {};
}

Invocation chooseMode(const std::vector<std::string>& arguments)
{
    if (contains(arguments, modeFlag(Mode::claudeStatusLine)))
        return {Mode::claudeStatusLine, {}};

    auto previews = std::find(arguments.begin(), arguments.end(), modeFlag(Mode::renderPreviews));
    if (previews != arguments.end() && std::next(previews) != arguments.end())
        return {Mode::renderPreviews, *std::next(previews)};

    for (Mode mode : {Mode::checkConnections, Mode::claudeUsageProbe, Mode::checkUpdaterConfiguration,
             Mode::connectClaude, Mode::disconnectClaude, Mode::checkForUpdates, Mode::installUpdate, Mode::version}) {
        if (contains(arguments, modeFlag(mode)))
            return {mode, {}};
    }
    auto autostart = std::find(arguments.begin(), arguments.end(), modeFlag(Mode::autostart));
    if (autostart != arguments.end())
        return {Mode::autostart, {}, std::next(autostart) != arguments.end() ? *std::next(autostart) : ""};
    for (Mode mode : {Mode::statusBar, Mode::doctor}) {
        if (!contains(arguments, modeFlag(mode)))
            continue;
        Invocation invocation{mode, {}};
        auto format = std::find(arguments.begin(), arguments.end(), "--format");
        if (format != arguments.end())
            invocation.format = std::next(format) != arguments.end() ? *std::next(format) : "";
        invocation.probe = mode == Mode::doctor && contains(arguments, "--probe");
        return invocation;
    }
    if (contains(arguments, modeFlag(Mode::help)))
        return {Mode::help, {}};
    return {Mode::application, {}};
}

} // namespace meterly
