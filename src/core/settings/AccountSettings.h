#pragma once

#include "core/model/Source.h"
#include "platform/HostPaths.h"
#include "platform/Result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace meterly {

// The accounts the user added beside each provider's default one, as the
// settings file ($XDG_CONFIG_HOME/meterly/settings.json) lists them:
//
//   {"accounts": [{"provider": "chatgpt", "folder": "/home/me/.codex-work", "label": "work"}],
//    "hideDefault": ["copilot"]}
//
// A folder may start with "~/". An account whose folder is the tool's default
// folder labels the default account. What cannot be read is a problem line
// each and left out; the rest is used. The file is only rewritten by the edits
// below, and never when it could not be read whole.
struct AccountSettings {
    // The accounts that can be read, in the file's order (a labelled default
    // account has an empty folder, as every default account).
    std::vector<Source> accounts;
    // The providers whose default account is not shown.
    std::vector<Provider> hiddenDefaults;
    // One line for each fault, naming it ("settings.json: …").
    std::vector<std::string> problems;

    static std::filesystem::path location(const HostPaths& paths);
    // A missing file is no accounts and no problem.
    static AccountSettings load(const HostPaths& paths);
    // The same from the file's object, as SettingsFile reads it.
    static AccountSettings fromDocument(const HostPaths& paths, const nlohmann::json& document);

    // The sources of `provider`: its default account first (unless hidden),
    // with its label if one was given, then the others.
    std::vector<Source> sourcesOf(Provider provider) const;
    // The account of `provider` with that label or folder ("~/" allowed), if any.
    std::optional<Source> find(const HostPaths& paths, Provider provider, const std::string& which) const;

    // Adds an account after checking its folder (there, the user's, holding
    // the tool's files); the account added, or why not, in one line.
    static Result<Source, std::string> add(
        const HostPaths& paths, Provider provider, const std::string& folder, const std::string& label);
    // Removes the account of `provider` with that label or folder (never the
    // folder itself); the account removed, or why not.
    static Result<Source, std::string> remove(const HostPaths& paths, Provider provider, const std::string& which);

    // The folder of an account as the tool sees it: the default's under the home.
    static std::filesystem::path folderOf(const HostPaths& paths, const Source& source);
    // What of the tool's files is missing in `folder`, if anything.
    static std::optional<std::string> missingToolFiles(Provider provider, const std::filesystem::path& folder);
};

} // namespace meterly
