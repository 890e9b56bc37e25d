#pragma once

#include "core/settings/AccountSettings.h"
#include "core/settings/Preferences.h"

#include <string>
#include <vector>

namespace meterly {

// Everything the settings file says, read once: the accounts, the
// preferences, and one line for each fault found in either.
struct Settings {
    AccountSettings accounts;
    LoadedPreferences preferences;
    std::vector<std::string> problems;

    static Settings load(const HostPaths& paths, const EnvironmentLookup& environment);
};

} // namespace meterly
