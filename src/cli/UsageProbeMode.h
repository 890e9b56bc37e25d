#pragma once

#include "core/claude/ClaudeUsageProbe.h"
#include "core/time/TimeZone.h"
#include "platform/HostPaths.h"

#include "cli/Output.h"
#include <optional>
#include <string>

namespace meterly {

// `--claude-usage-probe`: runs the usage probe once and prints what it read.
int runClaudeUsageProbe(Output& out, Output& err, const HostPaths& paths);

// The result line's pieces, in the user's locale and time zone.
std::string usedText(std::optional<double> percentage);
std::string resetText(const std::optional<std::string>& reset, Instant now, const TimeZone& zone);
std::string probeLine(
    const ClaudeUsageProbe::Outcome& outcome, double elapsedSeconds, Instant now, const TimeZone& zone);

} // namespace meterly
