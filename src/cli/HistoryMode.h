#pragma once

#include "cli/Output.h"
#include "core/history/UsageHistory.h"
#include "core/time/Instant.h"
#include "platform/HostPaths.h"

#include <optional>
#include <string>
#include <vector>

namespace meterly {

// "30m", "12h", "7d": a whole number of minutes, hours or days.
std::optional<Seconds> parseSpan(const std::string& text);
// The rows as CSV (a header, then a line each) or as a JSON array.
std::string historyCsv(const std::vector<HistoryRow>& rows);
std::string historyJson(const std::vector<HistoryRow>& rows);

// --history [--since N] [--provider P] [--format F]: the usage history,
// oldest first. Reads only: makes neither the folder nor the database.
int runHistory(const std::optional<std::string>& since, const std::optional<std::string>& provider,
    const std::optional<std::string>& format, Output& out, Output& err, const HostPaths& paths, Instant now);

} // namespace meterly
