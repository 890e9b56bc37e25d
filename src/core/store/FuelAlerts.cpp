#include "core/store/FuelAlerts.h"

#include <algorithm>

#include "core/model/Pace.h"

#include <cmath>

namespace meterly {

FuelAlerts::Memory& FuelAlerts::memoryOf(const Window& window, const std::optional<Instant>& resetsAt)
{
    Memory& memory = m_memory[window];
    // A reset further on than the one remembered is the next window (sources
    // that compute the reset from "seconds left" move it by a second or two).
    if (resetsAt && (!memory.resetsAt || *resetsAt - *memory.resetsAt > Seconds(60)))
        memory = Memory{resetsAt, 0, false};
    return memory;
}

std::vector<FuelAlerts::Alert> FuelAlerts::update(const Source& source, const UsageSnapshot& snapshot, Instant now,
    const TimeZone& zone, const std::optional<Pace>& recent, const Preferences& preferences)
{
    std::vector<Alert> alerts;
    const std::string name = sourceTitle(source);
    auto resetText = [&](WindowKind kind, const FuelWindow& window) {
        if (!window.resetsAt)
            return std::string();
        if (windowKindResetsByDay(kind))
            return "Resets on " + dayText(*window.resetsAt, zone) + ".";
        return "Resets at " + clockText(*window.resetsAt, now, zone) + ".";
    };
    const UsageWindow* paced = pacedWindow(snapshot);
    for (const UsageWindow& window : snapshot.windows) {
        const WindowKind kind = window.kind;
        const FuelWindow& fuel = window.fuel;
        Memory& memory = memoryOf(Window{source, kind, window.scope}, fuel.resetsAt);
        // How many of the levels (highest first) the fuel has fallen to; the
        // lowest of two or more is the urgent one.
        const std::vector<int>& levels = preferences.warnLevels;
        const int level = static_cast<int>(
            std::count_if(levels.begin(), levels.end(), [&fuel](int percent) { return fuel.remaining <= percent; }));
        if (level > memory.level) {
            memory.level = level;
            const std::string label = windowWords(window);
            alerts.push_back({name + ": "
                    + std::to_string(
                        static_cast<long long>(std::round(shownPercent(fuel.remaining, preferences.display))))
                    + "% of the " + label + " fuel " + shownWord(preferences.display),
                resetText(kind, fuel), levels.size() > 1 && level == static_cast<int>(levels.size())});
        }
        if (!preferences.runsDryWarning || &window != paced || memory.dry || !fuel.resetsAt)
            continue;
        if (kind == WindowKind::monthly) {
            const std::optional<Pace> pace
                = recent ? recent : paceOf(fuel, *fuel.resetsAt - monthBefore(*fuel.resetsAt), now);
            if (pace && pace->emptyAt && *pace->emptyAt > now && *fuel.resetsAt - *pace->emptyAt > kMonthlyDryMargin) {
                memory.dry = true;
                alerts.push_back({monthlyPaceSentence(name, *pace, *fuel.resetsAt, now, zone),
                    "At this pace the monthly fuel runs out before it resets.", false});
            }
            continue;
        }
        const Seconds length = kind == WindowKind::daily ? kDailyWindow : kFiveHourWindow;
        const std::optional<Pace> pace = recent ? recent : paceOf(fuel, length, now);
        if (pace && pace->emptyAt && *pace->emptyAt > now && *fuel.resetsAt - *pace->emptyAt > kDryMargin) {
            memory.dry = true;
            alerts.push_back({paceSentence(pacedName(name, window), *pace, *fuel.resetsAt, now, zone),
                "At this pace the " + windowWords(window) + " fuel runs out before it resets.", false});
        }
    }
    return alerts;
}

} // namespace meterly
