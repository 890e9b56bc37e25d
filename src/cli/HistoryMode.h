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
// An export's CSV header, and one row as a CSV line or as a JSON object.
extern const char* const kHistoryCsvHeader;
void appendHistoryCsv(std::string& out, const HistoryRow& row);
void appendHistoryJson(std::string& out, const HistoryRow& row);

// --history [--since N] [--provider P] [--format F]: the usage history,
// oldest first, written as it is read. Reads only: makes neither the folder
// nor the database and changes no byte of it. A record that cannot be read to
// its end is one line on `err` and status 1.
int runHistory(const std::optional<std::string>& since, const std::optional<std::string>& provider,
    const std::optional<std::string>& format, Output& out, Output& err, const HostPaths& paths, Instant now);

} // namespace meterly
