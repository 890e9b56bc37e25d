#include "platform/HostPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace meterly {

// Joining an absolute path would discard the root, so its leading slash is removed first: root
// "/tmp/t" and "/usr/bin/x" give "/tmp/t/usr/bin/x".
std::filesystem::path HostPaths::underRoot(const std::filesystem::path& absolute) const
{
    if (root.empty() || root == "/")
        return absolute;
    return root / absolute.relative_path();
}

namespace {

std::optional<std::string> nonEmptyVariable(const char* name)
{
    if (const char* value = std::getenv(name); value && *value)
        return std::string(value);
    return std::nullopt;
}

// An XDG base directory variable; a relative or empty one is ignored, as the
// specification of those variables asks.
std::filesystem::path absoluteFromEnvironment(const char* name)
{
    if (const char* value = std::getenv(name); value && *value == '/')
        return value;
    return {};
}

} // namespace

HostPaths HostPaths::current()
{
    HostPaths paths{homeDirectory(), "/", dataHomeDirectory(), configHomeDirectory()};
    paths.searchPath = nonEmptyVariable("PATH").value_or("");
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const std::size_t equals = variable.find('=');
        if (equals == std::string_view::npos || equals + 1 >= variable.size())
            continue;
        if (variable.rfind("METERLY_", 0) == 0)
            paths.overrides.emplace(variable.substr(0, equals), variable.substr(equals + 1));
        paths.environment.emplace(variable.substr(0, equals), variable.substr(equals + 1));
    }
    return paths;
}

std::optional<std::string> HostPaths::overrideOf(const std::string& variable) const
{
    const auto found = overrides.find(variable);
    if (found == overrides.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> HostPaths::variable(const std::string& name) const
{
    const auto found = environment.find(name);
    if (found == environment.end())
        return std::nullopt;
    return found->second;
}

std::filesystem::path HostPaths::configHomeDirectory()
{
    return absoluteFromEnvironment("XDG_CONFIG_HOME");
}

std::filesystem::path HostPaths::settingsDirectory() const
{
    return (configHome.empty() ? home / ".config" : configHome) / "meterly";
}

std::filesystem::path HostPaths::autostartDirectory() const
{
    return (configHome.empty() ? home / ".config" : configHome) / "autostart";
}

std::filesystem::path HostPaths::dataHomeDirectory()
{
    return absoluteFromEnvironment("XDG_DATA_HOME");
}

std::filesystem::path HostPaths::supportDirectory() const
{
    return (dataHome.empty() ? home / ".local/share" : dataHome) / "meterly";
}

std::string HostPaths::executablePath(const std::string& argv0)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical("/proc/self/exe", error);
    if (error || resolved.empty())
        return argv0;
    return resolved.string();
}

std::filesystem::path HostPaths::homeDirectory()
{
    // A relative HOME would put our files under whatever folder we run in
    // (for the bridge, the user's project): only an absolute one counts.
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    // The system may give no size hint and return -1; 16384 bytes are used then. The found entry
    // points into this buffer, so the folder is copied into the result before the buffer goes
    // away.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry { };
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

} // namespace meterly
