/*
 * Turns a provider's snapshot into warnings that are each given once. update walks the five-hour,
 * weekly and monthly windows and asks memoryOf what was already told for each. It raises a level
 * alert when the remaining percentage drops into a lower band, and a pace alert when a window
 * would run dry well before its reset. The memory is shared by successive calls, which is what
 * keeps unchanged figures silent.
 */
#include "core/store/FuelAlerts.h"

#include "core/model/Pace.h"

#include <cmath>

namespace meterly {

FuelAlerts::Memory& FuelAlerts::memoryOf(Provider provider, Window window, const std::optional<Instant>& resetsAt)
{
    // The first lookup creates an empty entry. Drifts of up to 60 seconds leave the remembered
    // reset as it was, so they are measured from the first reset seen for the window.
    Memory& memory = m_memory[{provider, window}];
    // A reset further on than the one remembered is the next window (sources
    // that compute the reset from "seconds left" move it by a second or two).
    if (resetsAt && (!memory.resetsAt || *resetsAt - *memory.resetsAt > Seconds(60)))
        memory = Memory{resetsAt, 0, false};
    return memory;
}

std::vector<FuelAlerts::Alert> FuelAlerts::update(Provider provider, const UsageSnapshot& snapshot, Instant now,
    const TimeZone& zone, const std::optional<Pace>& recent)
{
    std::vector<Alert> alerts;
    const std::string name(displayName(provider));
    auto resetText = [&](Window kind, const FuelWindow& window) {
        if (!window.resetsAt)
            return std::string();
        if (kind == Window::monthly)
            return "Resets on " + dayText(*window.resetsAt, zone) + ".";
        return "Resets at " + clockText(*window.resetsAt, now, zone) + ".";
    };
    for (const auto& [kind, window, label] : {std::tuple{Window::fiveHour, &snapshot.fiveHour, "five-hour"},
             std::tuple{Window::weekly, &snapshot.weekly, "weekly"},
             std::tuple{Window::monthly, &snapshot.monthly, "monthly"}}) {
        if (!*window)
            continue;
        const FuelWindow& fuel = **window;
        Memory& memory = memoryOf(provider, kind, fuel.resetsAt);
        // 10 gives level 2 and 18 gives level 1; 25.4 gives 0, although it would be rounded to 25
        // in a text.
        const int level = fuel.remaining <= kCriticalLevel ? 2 : fuel.remaining <= kLowLevel ? 1 : 0;
        // A fall from 30 straight to 8 gives one alert, the critical one. A later rise does not
        // lower the level, so falling again in the same window stays silent.
        if (level > memory.level) {
            memory.level = level;
            alerts.push_back({name + ": " + std::to_string(static_cast<long long>(std::round(fuel.remaining)))
                    + "% of the " + label + " fuel left",
                resetText(kind, fuel), level == 2});
        }
        if (kind == Window::weekly || memory.dry || !fuel.resetsAt)
            continue;
        if (kind == Window::monthly) {
            // The monthly pace only where no five-hour window has one.
            if (snapshot.fiveHour)
                continue;
            // Calendar months differ in length, so the window's length is counted back from its
            // own reset.
            const std::optional<Pace> pace
                = recent ? recent : paceOf(fuel, *fuel.resetsAt - monthBefore(*fuel.resetsAt), now);
            if (pace && pace->emptyAt && *pace->emptyAt > now && *fuel.resetsAt - *pace->emptyAt > kMonthlyDryMargin) {
                memory.dry = true;
                alerts.push_back({monthlyPaceSentence(name, *pace, *fuel.resetsAt, now, zone),
                    "At this pace the monthly fuel runs out before it resets.", false});
            }
            continue;
        }
        const std::optional<Pace> pace = recent ? recent : paceOf(fuel, kFiveHourWindow, now);
        if (pace && pace->emptyAt && *pace->emptyAt > now && *fuel.resetsAt - *pace->emptyAt > kDryMargin) {
            memory.dry = true;
            alerts.push_back({paceSentence(name, *pace, *fuel.resetsAt, now, zone),
                "At this pace the five-hour fuel runs out before it resets.", false});
        }
    }
    return alerts;
}

} // namespace meterly
