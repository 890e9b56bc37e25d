#pragma once

#include "core/reader/ProviderReader.h"
#include "core/time/Instant.h"
#include "platform/HostPaths.h"

#include "cli/Output.h"
#include <functional>
#include <optional>
#include <string>

namespace meterly {

// `--check-connections`: what each source reports, as the store would see it
// but without its throttles and merging.
int runCheckConnections(
    Output& out, const HostPaths& paths, const std::function<Instant()>& clock, const Readers& readers);

// `--connect-claude` and `--disconnect-claude`: the popover's Claude Code
// actions for machines without a tray, and for scripts.
// `account` (a label or folder of the settings file's Claude accounts) picks
// the account whose settings.json is changed; the default one without it.
int runConnectClaude(Output& out, Output& err, const HostPaths& paths, const std::string& executablePath, Instant now,
    const std::optional<std::string>& account = std::nullopt);
int runDisconnectClaude(Output& out, Output& err, const HostPaths& paths, const std::string& executablePath,
    Instant now, const std::optional<std::string>& account = std::nullopt);

} // namespace meterly
