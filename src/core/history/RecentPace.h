#pragma once

#include "core/history/UsageHistory.h"
#include "core/model/Pace.h"

#include <optional>
#include <vector>

namespace meterly {

inline constexpr Seconds kRecentSpan{30 * 60};
inline constexpr Seconds kRecentMinimumSpan{15 * 60};
inline constexpr std::size_t kRecentMinimumObservations = 3;

// Which window a recent rate follows, and over how long: the last half hour
// of a five-hour window, the last three days of a monthly one.
struct RecentSpan {
    HistoryWindow window;
    Seconds span;
    Seconds minimumSpan;
};
inline constexpr RecentSpan kRecentFiveHour{HistoryWindow::fiveHour, kRecentSpan, kRecentMinimumSpan};
inline constexpr RecentSpan kRecentMonthly{HistoryWindow::monthly, Seconds(3 * 86400), Seconds(86400)};
inline constexpr RecentSpan kRecentDaily{HistoryWindow::daily, kRecentSpan, kRecentMinimumSpan};

// The rate at which a five-hour window's fuel went over the last half hour,
// in percentage points a second: the least-squares slope through the record's
// rows of that window from the last 30 minutes and the current reading
// (`current`, observed at `observedAt`). Only rows of the current window count
// (their reset is the current one's, within a minute: a window that reset in
// the half hour starts over); none with fewer than three observations or
// under 15 minutes between the first and the last.
// `of` says which window and span (three days and one at least for a
// monthly window).
std::optional<double> recentRate(const std::vector<HistoryRow>& rows, const FuelWindow& current, Instant observedAt,
    Instant now, const RecentSpan& of = kRecentFiveHour);

// The recent pace of a source's five-hour window (or monthly one, without a
// five-hour window) from the record, if it has enough of it.
std::optional<Pace> recentPace(
    const UsageHistory& history, const Source& source, const UsageSnapshot& snapshot, Instant now);

} // namespace meterly
