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

// --history [--since N] [--provider P] [--account L] [--format F]: the usage
// history, oldest first, written as it is read. `account` is a label or folder
// of the settings' accounts, or a folder the history holds. Reads only: makes
// neither the folder nor the database and changes no byte of it. A record
// that cannot be read to its end is one line on `err` and status 1.
struct HistoryRequest {
    std::optional<std::string> since;
    std::optional<std::string> provider;
    std::optional<std::string> account;
    std::optional<std::string> format;
};
int runHistory(const HistoryRequest& request, Output& out, Output& err, const HostPaths& paths, Instant now);

} // namespace meterly
