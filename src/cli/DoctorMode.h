#pragma once

#include "cli/Output.h"
#include "core/reader/ProviderReader.h"
#include "platform/HostPaths.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace meterly {

// `--doctor`: one screen of what Meterly sees, for a user or a bug report: each
// tool's path (or every place searched), its version and why it cannot start;
// this installation; the data folder, the Claude cache and the status line;
// the session, the tray hosts, the notification service and the icon's colour;
// the update configuration. `--format json` for scripts; `--probe` also runs
// the slow usage probe. Status 0 unless the format is unknown.
int runDoctor(const std::optional<std::string>& format, bool probe, const std::string& argv0, Output& out, Output& err,
    const HostPaths& paths);

// The report, and its text form (one line a finding, ✔ or ✘ where it can be
// judged). `desktop` is what the GUI module found of the desktop, or null.
nlohmann::json doctorReport(const HostPaths& paths, const std::string& executable, bool probe,
    const nlohmann::json& desktop, const std::function<const char*(const char*)>& environment, const Readers& readers);
std::string doctorText(const nlohmann::json& report, const Readers& readers);

} // namespace meterly
