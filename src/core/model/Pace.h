#pragma once

#include "core/model/FuelWindow.h"
#include "core/model/UsageSnapshot.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"

#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// How fast a window's fuel goes compared with how fast its time goes.
struct Pace {
    double elapsed = 0; // share of the window behind us, 0...1
    double used = 0; // share of the fuel used, 0...1
    // used / elapsed: 1 is on pace, 2 empties the tank in half the window.
    // Nothing before any of the window has passed.
    std::optional<double> rate;
    // At this rate, when the tank runs dry, if that is before the reset. Not
    // projected from the first twentieth of a window: one early request would
    // read as an alarming rate.
    std::optional<Instant> emptyAt;
    // Projected from the last half hour's rate rather than the whole window's.
    bool recent = false;

    friend bool operator==(const Pace&, const Pace&) = default;
};

inline constexpr Seconds kFiveHourWindow{5 * 3600};
inline constexpr Seconds kDailyWindow{24 * 3600};
inline constexpr Seconds kWeeklyWindow{7 * 24 * 3600};

// The pace of a window `length` long that ends at its reset; nothing without a
// reset or once the reset has passed. A reset further away than the window is
// long (a clock behind the source's) counts as the window's start.
std::optional<Pace> paceOf(const FuelWindow& window, Seconds length, Instant now);

// The pace at a recent rate, `usedPerSecond` percentage points a second:
// `emptyAt` when the fuel left runs out at that rate before the reset.
Pace recentPaceOf(const FuelWindow& window, double usedPerSecond, Instant now);

// "14:20" today, "Fri 10:40" within the week, "Dec 19 10:40" beyond, in `zone`.
std::string clockText(Instant instant, Instant now, const TimeZone& zone);
// "as of 14:02" for figures a tool served from its own record taken more
// than kAsOfAfter before `now`; empty for any other.
inline constexpr Seconds kAsOfAfter{300};
std::string asOfText(const UsageSnapshot& snapshot, Instant now, const TimeZone& zone);
// "Jan 1": the day alone, in `zone`.
std::string dayText(Instant instant, const TimeZone& zone);
// "40 min", "2 h 5 min", "3 d 4 h" (rounded down to the minute; at least "1 min").
std::string durationText(Seconds duration);
// The pace of a five-hour window in words: "ChatGPT runs dry at 14:20, 40 min
// before the reset" or "ChatGPT lasts until the reset at this pace"; from a
// recent pace "At the last half hour's pace ChatGPT runs dry at 14:20, 40 min
// before the reset" or "ChatGPT lasts until the reset at the last half
// hour's pace"; empty when the pace says nothing yet.
std::string paceSentence(
    std::string_view provider, const Pace& pace, Instant resetsAt, Instant now, const TimeZone& zone);
// The pace of a monthly window in words: "Copilot runs dry on Dec 28, 4 days
// before the reset", "Copilot lasts until the reset at this pace", "Copilot is
// out of fuel until the reset on Jan 1"; from a recent pace "At the last three
// days' pace Copilot runs dry on …" or "Copilot lasts until the reset at the
// last three days' pace"; empty when the pace says nothing yet.
std::string monthlyPaceSentence(
    std::string_view provider, const Pace& pace, Instant resetsAt, Instant now, const TimeZone& zone);
// The calendar month before a monthly reset: the same day and time a month
// earlier in UTC (the last day of that month when it is shorter).
Instant monthBefore(Instant resetsAt);
// The window whose pace is told: the five-hour window, else the month, else
// the day (of a day's tiers, the one nearest to empty); a week's pace says
// nothing a person acts on.
const UsageWindow* pacedWindow(const UsageSnapshot& snapshot);
// Who runs dry in a pace sentence: the provider, with the paced window's
// tier where it has one ("Gemini Pro").
std::string pacedName(std::string_view provider, const UsageWindow& paced);
// The sentence for a snapshot's paced window (five hours, a month or a day), from `recent` when given, else from the
// whole window's average; empty without the window, without its reset, or when the pace says nothing yet.
std::string paceSentenceOf(std::string_view provider, const UsageSnapshot& snapshot, Instant now, const TimeZone& zone,
    const std::optional<Pace>& recent = std::nullopt);

} // namespace meterly
