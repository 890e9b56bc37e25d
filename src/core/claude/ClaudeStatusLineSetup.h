#pragma once

#include "core/model/Result.h"
#include "core/time/Instant.h"
#include "platform/HostPaths.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace meterly {

// POSIX single quoting: every command text Meterly writes for a shell.
std::string shellQuote(std::string_view text);

// Where Claude Code and Meterly keep their files, whether Claude Code's status
// line runs this copy's bridge, and the careful edit of Claude Code's settings
// that connects or disconnects it. A value computed afresh for every use.
struct ClaudeStatusLineSetup {
    enum class Status { claudeCodeMissing, notConnected, otherStatusLine, unreadableSettings, connected };
    enum class SetupError { claudeCodeMissing, unreadableSettings, appNotInstalled, notConnected };

    // A setup error, or a file-system or JSON failure with its description.
    struct Failure {
        std::optional<SetupError> setup;
        std::string description;
        static Failure of(SetupError error) { return {error, {}}; }
        static Failure of(std::error_code error) { return {std::nullopt, error.message()}; }
    };
    // The backup made, if one was needed.
    using Outcome = Result<std::optional<std::filesystem::path>, Failure>;

    std::filesystem::path claudeDirectory;
    std::filesystem::path supportDirectory;
    std::string executablePath;
    bool claudeCLIFound = false;

    static ClaudeStatusLineSetup make(const HostPaths& paths, std::string executablePath);

    std::filesystem::path settingsPath() const { return claudeDirectory / "settings.json"; }
    std::filesystem::path scriptPath() const { return supportDirectory / "claude-statusline.sh"; }
    std::string bridgeCommand() const { return shellQuote(executablePath) + " --claude-statusline"; }
    std::string scriptCommand() const { return shellQuote(scriptPath().string()); }

    bool claudeCodePresent() const;
    // The settings object; missing or blank file is an empty object.
    Result<nlohmann::json, Failure> readSettings() const;
    static std::optional<std::string> statusLineCommand(const nlohmann::json& settings);
    Status status() const;

    Outcome connect(Instant now) const;
    Outcome disconnect(Instant now) const;
    static std::string errorMessage(const Failure& failure);

    // The user's own command, read back from the wrapper script's marker line.
    std::optional<std::string> originalCommand() const;
    std::string scriptText(const std::string& original) const;
    std::optional<Failure> writeScript(const std::string& original) const;
    Outcome writeSettings(const nlohmann::json& settings, Instant now) const;

    // Whether a command runs the bridge of some copy of Meterly directly.
    static bool isBridgeCommand(std::string_view command);
    // "settings.json.meterly-backup-" and the local time as yyyyMMdd-HHmmss.
    static std::string backupBaseName(Instant now);
};

} // namespace meterly
