#pragma once

#include "core/model/JsonRules.h"
#include "core/model/Source.h"
#include "core/time/Instant.h"
#include "platform/HostPaths.h"
#include "platform/Result.h"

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
    // Where earlier versions put their wrapper script; a status line that runs
    // it is still ours, and connecting again moves it to `supportDirectory`.
    std::filesystem::path legacySupportDirectory = {};
    // The folder of an account that is not the default (its CLAUDE_CONFIG_DIR):
    // its wrapper script has a name of its own and passes the folder on to
    // the bridge, which keeps that account's cache.
    std::filesystem::path accountFolder = {};

    // The setup of one account's Claude Code: the default's ~/.claude, or the
    // account's folder.
    static ClaudeStatusLineSetup make(const HostPaths& paths, std::string executablePath, const Account& account = {});

    std::filesystem::path settingsPath() const { return claudeDirectory / "settings.json"; }
    std::filesystem::path scriptPath() const;
    std::filesystem::path legacyScriptPath() const;
    std::string bridgeCommand() const { return shellQuote(executablePath) + " --claude-statusline"; }
    std::string scriptCommand() const { return shellQuote(scriptPath().string()); }

    bool claudeCodePresent() const;
    // The settings object; missing or blank file is an empty object.
    Result<nlohmann::json, Failure> readSettings() const;
    // The same, noting a number the object does not hold exactly as written.
    Result<JsonRules::Document, Failure> readSettingsDocument() const;
    // The settings file's bytes read as above, and the bytes written for a settings object.
    static Result<JsonRules::Document, Failure> parseSettings(std::string_view bytes);
    static std::optional<std::string> settingsText(const nlohmann::json& settings);
    static std::optional<std::string> statusLineCommand(const nlohmann::json& settings);
    Status status() const;

    Outcome connect(Instant now) const;
    Outcome disconnect(Instant now) const;
    static std::string errorMessage(const Failure& failure);

    // The user's own command, read back from the wrapper script's marker line
    // (the current script's, or `script`'s).
    std::optional<std::string> originalCommand() const { return originalCommand(scriptPath()); }
    std::optional<std::string> originalCommand(const std::filesystem::path& script) const;
    // The same, from a script's text already read.
    static std::optional<std::string> originalCommandIn(std::string_view script);
    std::string scriptText(const std::string& original) const;
    std::optional<Failure> writeScript(const std::string& original) const;
    Outcome writeSettings(const nlohmann::json& settings, Instant now) const;
    // Why a settings file read whole may not be written back: a number it
    // would change, or a settings link that points nowhere.
    std::optional<Failure> refuseRewrite(const JsonRules::Document& settings) const;

    // Whether a command runs the bridge of some copy of Meterly directly.
    static bool isBridgeCommand(std::string_view command);
    // Whether a command runs this copy's bridge, or this copy's wrapper script,
    // however the path is spelled (a doubled slash, a home reached through a
    // link): the file it names is what counts, not the text.
    bool isOwnBridgeCommand(std::string_view command) const;
    bool isOwnScriptCommand(std::string_view command) const { return ownScriptOf(command).has_value(); }
    // The script of ours `command` runs: the current one or an earlier version's.
    std::optional<std::filesystem::path> ownScriptOf(std::string_view command) const;
    // The file a command names when it is nothing but one path, quoted as
    // shellQuote writes it or bare.
    static std::optional<std::filesystem::path> commandPath(std::string_view command);
    // How a backup is named to the user: under "~/" when it lies in the home
    // folder (links resolved or not), else by its full path.
    std::string displayPath(const std::filesystem::path& file) const;
    // "settings.json.meterly-backup-" and the local time as yyyyMMdd-HHmmss.
    static std::string backupBaseName(Instant now);
};

} // namespace meterly
