#pragma once

#include "cli/Output.h"
#include "core/settings/Preferences.h"
#include "platform/HostPaths.h"

#include <optional>
#include <string>
#include <vector>

namespace meterly {

// `--preferences [--format text|json]`: every preference, its value and where
// it comes from (default, file, or the variable that overrides it);
// `--preferences KEY VALUE` checks the value and writes it into the settings
// file (a bad key or value: one line, status 1, nothing written).
int runPreferences(const std::vector<std::string>& operands, const std::optional<std::string>& format, Output& out,
    Output& err, const HostPaths& paths, const EnvironmentLookup& environment);

} // namespace meterly
