#pragma once

#include "core/history/UsageHistory.h"
#include "core/model/Pace.h"

#include <optional>
#include <vector>

namespace meterly {

inline constexpr Seconds kRecentSpan{30 * 60};
inline constexpr Seconds kRecentMinimumSpan{15 * 60};
inline constexpr std::size_t kRecentMinimumObservations = 3;

// The rate at which a five-hour window's fuel went over the last half hour,
// in percentage points a second: the least-squares slope through the record's
// rows of that window from the last 30 minutes and the current reading
// (`current`, observed at `observedAt`). Only rows of the current window count
// (their reset is the current one's, within a minute: a window that reset in
// the half hour starts over); none with fewer than three observations or
// under 15 minutes between the first and the last.
std::optional<double> recentRate(
    const std::vector<HistoryRow>& rows, const FuelWindow& current, Instant observedAt, Instant now);

// The recent pace of a provider's five-hour window from the record, if it has enough of it.
std::optional<Pace> recentFiveHourPace(
    const UsageHistory& history, Provider provider, const UsageSnapshot& snapshot, Instant now);

} // namespace meterly
