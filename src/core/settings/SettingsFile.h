#pragma once

#include "platform/HostPaths.h"
#include "platform/Result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// Meterly's settings file, $XDG_CONFIG_HOME/meterly/settings.json: one JSON
// object that a person may edit, shared by the accounts and the preferences.
namespace SettingsFile {
std::filesystem::path location(const HostPaths& paths);
// The object, or the one line saying why it cannot be used: not the user's,
// writable by others, not JSON (with the line and column), not an object. A
// missing or blank file is an empty object.
Result<nlohmann::json, std::string> read(const HostPaths& paths);
// The file's bytes as that object, or why not (the JSON part of read).
Result<nlohmann::json, std::string> parse(std::string_view bytes);
// Writes the object atomically, the user's alone (a link stays a link); why
// not, if it could not.
std::optional<std::string> write(const HostPaths& paths, const nlohmann::json& document);
} // namespace SettingsFile

} // namespace meterly
