#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace meterly {

// Where the current user's files live, passed in everywhere rather than read
// from globals. `root` prefixes the fixed absolute locations of other programs
// (their install folders), so a test can lay them out in a temporary folder.
struct HostPaths {
    std::filesystem::path home;
    std::filesystem::path root = "/";
    // $XDG_DATA_HOME when it is an absolute path; empty means ~/.local/share.
    std::filesystem::path dataHome = {};
    // $XDG_CONFIG_HOME when it is an absolute path; empty means ~/.config.
    std::filesystem::path configHome = {};
    // $PATH, where the user's own shell finds programs.
    std::string searchPath = {};
    // The user's choice of a tool's executable, by the variable that names it
    // (METERLY_CODEX, METERLY_CLAUDE, …): every METERLY_ variable that is set
    // and not empty.
    std::map<std::string, std::string> overrides = {};
    // The rest of the environment a tool's own variables are read from
    // (GEMINI_CLI_HOME, CODE_ASSIST_ENDPOINT, …): every variable that is set
    // and not empty.
    std::map<std::string, std::string> environment = {};

    // The override named `variable`, if set.
    std::optional<std::string> overrideOf(const std::string& variable) const;
    // The variable `name` of `environment`, if set.
    std::optional<std::string> variable(const std::string& name) const;

    // Meterly's own folder: $XDG_DATA_HOME/meterly, by default
    // ~/.local/share/meterly. It holds the Claude cache, the status-line
    // wrapper script and the usage probe's folder.
    std::filesystem::path supportDirectory() const;
    // Where earlier versions kept those files; only read to recognise a status
    // line connected by one of them.
    std::filesystem::path legacySupportDirectory() const { return home / "Library/Application Support/Meterly"; }
    // Meterly's settings: $XDG_CONFIG_HOME/meterly, by default ~/.config/meterly.
    std::filesystem::path settingsDirectory() const;
    // Where the desktop looks for programs to start at login.
    std::filesystem::path autostartDirectory() const;

    // `absolute` ("/usr/local/bin/codex") under `root`.
    std::filesystem::path underRoot(const std::filesystem::path& absolute) const;

    // The running user's: $HOME when it is an absolute path, else the
    // password database's entry; root "/"; $XDG_DATA_HOME when absolute (the
    // XDG rules ignore a relative or empty one), PATH and the tool overrides
    // (set and not empty).
    static HostPaths current();
    static std::filesystem::path dataHomeDirectory();
    static std::filesystem::path configHomeDirectory();
    static std::filesystem::path homeDirectory();

    // The running executable with every link resolved (/proc/self/exe), or
    // `argv0` unchanged when the system does not say.
    static std::string executablePath(const std::string& argv0);
};

} // namespace meterly
