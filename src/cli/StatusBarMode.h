#pragma once

#include "cli/Output.h"
#include "core/history/UsageHistory.h"
#include "core/model/Pace.h"
#include "core/model/Source.h"
#include "core/model/UsageState.h"
#include "core/settings/Preferences.h"
#include "core/store/FuelStore.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"
#include "platform/HostPaths.h"

#include <optional>
#include <string>
#include <vector>

namespace meterly {

// `--status-bar`: the store without a tray, one line per refresh for a status
// bar (Waybar, polybar, i3blocks).
enum class StatusBarFormat { waybar, text };

// One installed source as the store shows it.
struct StatusBarEntry {
    Source source;
    UsageState state;
    bool live = false;
    // The five-hour pace over the last half hour, where the record has it.
    std::optional<Pace> recentPace = {};
};

struct StatusBarView {
    std::string text; // "ChatGPT 34% · Claude 72%"
    std::string tooltip; // lines: each provider's windows and resets, then the pace
    std::string cssClass; // ok, low, critical or none
    std::optional<int> percentage; // the lowest remaining shown in the text
};

std::vector<StatusBarEntry> statusBarEntries(
    const FuelStore& store, Instant now, const UsageHistory* history = nullptr);
StatusBarView statusBarView(
    const std::vector<StatusBarEntry>& entries, Instant now, const TimeZone& zone, const Preferences& preferences = {});
// One line with its line feed: a JSON object for Waybar, or the plain text.
std::string statusBarLine(StatusBarFormat format, const StatusBarView& view);
// The `--format` value (none given: Waybar's); nullopt when it names no format.
std::optional<StatusBarFormat> statusBarFormat(const std::optional<std::string>& value);

// The `--interval` value in seconds (none given: 60); nullopt below 10 or not a whole number.
std::optional<int> statusBarInterval(const std::optional<std::string>& value);

// Prints a line after the first refresh, which starts at once, and after each
// refresh every `interval` seconds, recording each into the usage history;
// returns 0 as soon as `watched` (standard output) has no reader any more,
// stopping any child still running.
int runStatusBar(const std::optional<std::string>& format, const std::optional<std::string>& interval, Output& out,
    Output& err, int watched, const HostPaths& paths, const std::string& executablePath);

} // namespace meterly
