#include "core/history/RecentPace.h"

#include <cmath>

namespace meterly {

std::optional<double> recentRate(const std::vector<HistoryRow>& rows, const FuelWindow& current, Instant observedAt,
    Instant now, const RecentSpan& of)
{
    // Two unknown resets match, a known and an unknown one do not. Known ones may differ by up to
    // 60 seconds.
    const auto sameWindow = [&current](const std::optional<Instant>& resetsAt) {
        if (!resetsAt || !current.resetsAt)
            return !resetsAt && !current.resetsAt;
        return std::abs((*resetsAt - *current.resetsAt).count()) <= 60;
    };
    std::vector<std::pair<double, double>> points; // seconds before now, percent used
    for (const HistoryRow& row : rows) {
        if (row.window != of.window || row.observedAt < now - of.span || row.observedAt > now
            || !sameWindow(row.resetsAt))
            continue;
        // The current reading may be in the history already; counting it twice would weight the
        // slope and help reach the minimum count.
        if (std::abs((row.observedAt - observedAt).count()) < 1)
            continue; // the current reading, counted below
        points.emplace_back((row.observedAt - now).count(), row.usedPercent);
    }
    if (observedAt >= now - of.span && observedAt <= now)
        points.emplace_back((observedAt - now).count(), 100 - current.remaining);
    if (points.size() < kRecentMinimumObservations)
        return std::nullopt;
    // Times are zero or negative, so each bound starts at the opposite end of the span and the
    // first point replaces it.
    double first = 0, last = -of.span.count();
    double meanT = 0, meanU = 0;
    for (const auto& [t, used] : points) {
        first = std::min(first, t);
        last = std::max(last, t);
        meanT += t;
        meanU += used;
    }
    if (last - first < of.minimumSpan.count())
        return std::nullopt;
    meanT /= static_cast<double>(points.size());
    meanU /= static_cast<double>(points.size());
    // Least squares: readings of 10, 13 and 16 percent at -1200, -600 and 0 seconds give 3600 /
    // 720000, or 0.005 percentage points a second.
    double covariance = 0, variance = 0;
    for (const auto& [t, used] : points) {
        covariance += (t - meanT) * (used - meanU);
        variance += (t - meanT) * (t - meanT);
    }
    return variance > 0 ? std::optional(covariance / variance) : std::nullopt;
}

namespace {

// The paced window's own rows: those of its scope (the whole quota's, or one tier's).
std::vector<HistoryRow> ofScope(std::vector<HistoryRow> rows, const std::string& scope)
{
    std::erase_if(rows, [&scope](const HistoryRow& row) { return row.scope != scope; });
    return rows;
}

} // namespace

std::optional<Pace> recentPace(
    const UsageHistory& history, const Source& source, const UsageSnapshot& snapshot, Instant now)
{
    const UsageWindow* paced = pacedWindow(snapshot);
    if (!paced || !paced->fuel.resetsAt || !history.enabled())
        return std::nullopt;
    const FuelWindow* window = &paced->fuel;
    const RecentSpan& of = paced->kind == WindowKind::monthly ? kRecentMonthly
        : paced->kind == WindowKind::daily                    ? kRecentDaily
                                                              : kRecentFiveHour;
    const std::optional<double> rate = recentRate(
        ofScope(history.series(source, of.window, now - of.span).value_or(std::vector<HistoryRow>{}), paced->scope),
        *window, snapshot.observedAt, now, of);
    if (!rate)
        return std::nullopt;
    return recentPaceOf(*window, std::max(0.0, *rate), now);
}

} // namespace meterly
