#pragma once

#include "core/Instant.h"
#include "platform/HostPaths.h"

#include <ostream>
#include <string>

namespace meterly {

// `--check-connections`: what each source reports, as the store would see it
// but without its throttles and merging.
int runCheckConnections(std::ostream& out, const HostPaths& paths, Instant now);

// `--connect-claude` and `--disconnect-claude`: the popover's Claude Code
// actions for machines without a tray, and for scripts.
int runConnectClaude(
    std::ostream& out, std::ostream& err, const HostPaths& paths, const std::string& executablePath, Instant now);
int runDisconnectClaude(
    std::ostream& out, std::ostream& err, const HostPaths& paths, const std::string& executablePath, Instant now);

} // namespace meterly
