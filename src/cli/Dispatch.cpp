#include "cli/Dispatch.h"

#include <algorithm>

namespace meterly {
namespace {

bool contains(const std::vector<std::string>& arguments, std::string_view flag)
{
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// The argument after `flag` ("" when the flag is the last one), if the flag is given.
std::optional<std::string> valueOf(const std::vector<std::string>& arguments, std::string_view flag)
{
    const auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found == arguments.end())
        return std::nullopt;
    return std::next(found) != arguments.end() ? *std::next(found) : "";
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
    case Mode::history: return "--history";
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
    for (Mode mode : {Mode::statusBar, Mode::doctor, Mode::history}) {
        if (!contains(arguments, modeFlag(mode)))
            continue;
        Invocation invocation{mode, {}};
        invocation.format = valueOf(arguments, "--format");
        invocation.probe = mode == Mode::doctor && contains(arguments, "--probe");
        if (mode == Mode::statusBar)
            invocation.interval = valueOf(arguments, "--interval");
        if (mode == Mode::history) {
            invocation.since = valueOf(arguments, "--since");
            invocation.provider = valueOf(arguments, "--provider");
        }
        return invocation;
    }
    if (contains(arguments, modeFlag(Mode::help)))
        return {Mode::help, {}};
    return {Mode::application, {}};
}

} // namespace meterly
