#include "core/history/RecentPace.h"

#include <cmath>

namespace meterly {

std::optional<double> recentRate(
    const std::vector<HistoryRow>& rows, const FuelWindow& current, Instant observedAt, Instant now)
{
    const auto sameWindow = [&current](const std::optional<Instant>& resetsAt) {
        if (!resetsAt || !current.resetsAt)
            return !resetsAt && !current.resetsAt;
        return std::abs((*resetsAt - *current.resetsAt).count()) <= 60;
    };
    std::vector<std::pair<double, double>> points; // seconds before now, percent used
    for (const HistoryRow& row : rows) {
        if (row.window != HistoryWindow::fiveHour || row.observedAt < now - kRecentSpan || row.observedAt > now
            || !sameWindow(row.resetsAt))
            continue;
        if (std::abs((row.observedAt - observedAt).count()) < 1)
            continue; // the current reading, counted below
        points.emplace_back((row.observedAt - now).count(), row.usedPercent);
    }
    if (observedAt >= now - kRecentSpan && observedAt <= now)
        points.emplace_back((observedAt - now).count(), 100 - current.remaining);
    if (points.size() < kRecentMinimumObservations)
        return std::nullopt;
    double first = 0, last = -kRecentSpan.count();
    double meanT = 0, meanU = 0;
    for (const auto& [t, used] : points) {
        first = std::min(first, t);
        last = std::max(last, t);
        meanT += t;
        meanU += used;
    }
    if (last - first < kRecentMinimumSpan.count())
        return std::nullopt;
    meanT /= static_cast<double>(points.size());
    meanU /= static_cast<double>(points.size());
    double covariance = 0, variance = 0;
    for (const auto& [t, used] : points) {
        covariance += (t - meanT) * (used - meanU);
        variance += (t - meanT) * (t - meanT);
    }
    return variance > 0 ? std::optional(covariance / variance) : std::nullopt;
}

std::optional<Pace> recentFiveHourPace(
    const UsageHistory& history, Provider provider, const UsageSnapshot& snapshot, Instant now)
{
    if (!snapshot.fiveHour || !snapshot.fiveHour->resetsAt || !history.enabled())
        return std::nullopt;
    const std::optional<double> rate = recentRate(history.series(provider, HistoryWindow::fiveHour, now - kRecentSpan),
        *snapshot.fiveHour, snapshot.observedAt, now);
    if (!rate)
        return std::nullopt;
    return recentPaceOf(*snapshot.fiveHour, std::max(0.0, *rate), now);
}

} // namespace meterly
