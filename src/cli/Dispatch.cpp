#include "cli/Dispatch.h"

#include <algorithm>

namespace meterly {
namespace {

bool contains(const std::vector<std::string>& arguments, std::string_view flag)
{
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// Pairs a flag with the Invocation field that receives its value; the pointer to member lets one
// loop fill different fields for different modes.
struct Option {
    std::string_view flag;
    std::optional<std::string> Invocation::*value; // null for a flag without a value
};

// The value after `flag`, if the flag is there ("" when it is the last argument).
std::optional<std::string> valueAfter(const std::vector<std::string>& arguments, std::string_view flag)
{
    auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found == arguments.end())
        return std::nullopt;
    return std::next(found) != arguments.end() ? *std::next(found) : "";
}

// Our own modes take their options strictly: each at most once, and nothing
// they do not know, so that a mistyped option is said rather than ignored.
// Returns the line that names the first fault, or "".
std::string readOptions(
    const std::vector<std::string>& arguments, Mode mode, std::initializer_list<Option> options, Invocation& invocation)
{
    const std::string_view own = modeFlag(mode);
    std::vector<std::string_view> seen;
    const auto once = [&seen](std::string_view flag) {
        if (std::find(seen.begin(), seen.end(), flag) != seen.end())
            return false;
        seen.push_back(flag);
        return true;
    };
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == own) {
            if (!once(own))
                return "meterly: " + argument + " is given twice";
            if (mode == Mode::autostart && i + 1 < arguments.size())
                invocation.autostartValue = arguments[++i];
            continue;
        }
        const auto option = std::find_if(
            options.begin(), options.end(), [&argument](const Option& known) { return known.flag == argument; });
        if (option == options.end() && (mode == Mode::accounts || mode == Mode::preferences)
            && argument.rfind("--", 0) != 0) {
            invocation.operands.push_back(argument);
            continue;
        }
        if (option == options.end())
            return "meterly: " + std::string(own) + " does not take "
                + (argument.empty() ? "an empty argument" : argument);
        if (!once(option->flag))
            return "meterly: " + argument + " is given twice";
        if (!option->value)
            continue;
        // The value may be missing at the end; the mode says what it takes.
        invocation.*(option->value) = i + 1 < arguments.size() ? arguments[++i] : "";
    }
    return "";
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
    case Mode::status: return "--status";
    case Mode::accounts: return "--accounts";
    case Mode::preferences: return "--preferences";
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
        if (!contains(arguments, modeFlag(mode)))
            continue;
        Invocation invocation{mode, {}};
        if (mode == Mode::connectClaude || mode == Mode::disconnectClaude)
            invocation.account = valueAfter(arguments, "--account");
        return invocation;
    }
    for (Mode mode : {Mode::autostart, Mode::statusBar, Mode::doctor, Mode::history, Mode::status, Mode::accounts,
             Mode::preferences}) {
        if (!contains(arguments, modeFlag(mode)))
            continue;
        Invocation invocation{mode, {}};
        switch (mode) {
        case Mode::autostart: {
            const auto flag = std::find(arguments.begin(), arguments.end(), modeFlag(mode));
            invocation.autostartValue = std::next(flag) != arguments.end() ? *std::next(flag) : "";
            invocation.optionError = readOptions(arguments, mode, {}, invocation);
            break;
        }
        case Mode::statusBar:
            invocation.optionError = readOptions(arguments, mode,
                {{"--format", &Invocation::format}, {"--interval", &Invocation::interval}}, invocation);
            break;
        case Mode::doctor: {
            invocation.optionError
                = readOptions(arguments, mode, {{"--format", &Invocation::format}, {"--probe", nullptr}}, invocation);
            invocation.probe = contains(arguments, "--probe");
            break;
        }
        case Mode::status:
            invocation.optionError = readOptions(arguments, mode, {{"--format", &Invocation::format}}, invocation);
            break;
        case Mode::accounts:
            invocation.optionError = readOptions(
                arguments, mode, {{"--format", &Invocation::format}, {"--label", &Invocation::label}}, invocation);
            break;
        case Mode::preferences:
            invocation.optionError = readOptions(arguments, mode, {{"--format", &Invocation::format}}, invocation);
            break;
        default:
            invocation.optionError = readOptions(arguments, mode,
                {{"--since", &Invocation::since}, {"--provider", &Invocation::provider},
                    {"--account", &Invocation::account}, {"--format", &Invocation::format}},
                invocation);
            break;
        }
        return invocation;
    }
    if (contains(arguments, modeFlag(Mode::help)))
        return {Mode::help, {}};
    return {Mode::application, {}};
}

} // namespace meterly
