#include "core/model/Pace.h"

#include "core/time/CivilDate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace meterly {

std::optional<Pace> paceOf(const FuelWindow& window, Seconds length, Instant now)
{
    if (!window.resetsAt || *window.resetsAt <= now || length.count() <= 0)
        return std::nullopt;
    Pace pace;
    // The cap keeps elapsed from going negative: a reset 6 h away in a 5 h window counts as 5 h
    // left, so elapsed is 0. With 3 h left, elapsed is 1 - 3/5 = 0.4.
    const Seconds left = std::min(*window.resetsAt - now, length);
    pace.elapsed = 1 - left / length;
    pace.used = std::clamp((100 - window.remaining) / 100, 0.0, 1.0);
    // Returning here avoids a division by zero and leaves rate empty, which the sentences read as
    // nothing to say.
    if (pace.elapsed <= 0)
        return pace;
    pace.rate = pace.used / pace.elapsed;
    if (pace.used >= 1) {
        pace.emptyAt = now;
    } else if (pace.used > 0 && pace.elapsed >= 1.0 / 20) {
        // The fuel left lasts as long as the fuel used did, scaled by their ratio.
        const Seconds behind = length - left;
        // With 2 h behind and half the fuel used, the rest lasts 2 h * (0.5 / 0.5) = 2 h, before a
        // reset 3 h away, so emptyAt is set. With a quarter used it lasts 2 h * 3 = 6 h, past the
        // reset, and emptyAt stays empty.
        const Instant empty = now + behind * ((1 - pace.used) / pace.used);
        if (empty < *window.resetsAt)
            pace.emptyAt = empty;
    }
    return pace;
}

// Here rate is in percentage points a second, not the used/elapsed ratio that paceOf stores, and
// elapsed stays 0. Code that reads either field has to look at `recent` first.
Pace recentPaceOf(const FuelWindow& window, double usedPerSecond, Instant now)
{
    Pace pace;
    pace.recent = true;
    pace.used = std::clamp((100 - window.remaining) / 100, 0.0, 1.0);
    pace.rate = usedPerSecond;
    if (pace.used >= 1) {
        pace.emptyAt = now;
    } else if (usedPerSecond > 0) {
        // 30 points left at 0.01 a second last 3000 s, or 50 min. Without a known reset there is
        // nothing to compare with, so the projected time is kept.
        const Instant empty = now + Seconds(window.remaining / usedPerSecond);
        if (!window.resetsAt || empty < *window.resetsAt)
            pace.emptyAt = empty;
    }
    return pace;
}

namespace {

constexpr std::array<const char*, 12> kMonths
    = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Shifts the time by the zone's offset and then splits it as if it were UTC, so the fields come
// out local to `zone` whatever zone the process runs in. Floor rather than a plain cast keeps
// times before 1970 in the right second: -0.5 becomes -1, not 0.
struct tm localTime(Instant instant, const TimeZone& zone)
{
    const auto seconds = static_cast<std::int64_t>(std::floor(unixSeconds(instant)));
    const auto local = static_cast<std::time_t>(seconds + zone.offsetAt(seconds));
    struct tm time { };
    ::gmtime_r(&local, &time);
    return time;
}

} // namespace

std::string asOfText(const UsageSnapshot& snapshot, Instant now, const TimeZone& zone)
{
    if (!snapshot.fromToolsRecord || now - snapshot.observedAt <= kAsOfAfter)
        return {};
    return "as of " + clockText(snapshot.observedAt, now, zone);
}

// A weekday name is used only for a coming time less than six days off. That reaches at most six
// calendar days ahead, so the name can't be today's own weekday. Past times on another day get the
// month and date.
std::string clockText(Instant instant, Instant now, const TimeZone& zone)
{
    static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const struct tm at = localTime(instant, zone);
    const struct tm today = localTime(now, zone);
    char text[32];
    if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday)
        std::snprintf(text, sizeof text, "%02d:%02d", at.tm_hour, at.tm_min);
    else if (instant > now && instant - now < Seconds(6 * 24 * 3600))
        std::snprintf(
            text, sizeof text, "%s %02d:%02d", days[static_cast<std::size_t>(at.tm_wday)], at.tm_hour, at.tm_min);
    else
        std::snprintf(text, sizeof text, "%s %d %02d:%02d", kMonths[static_cast<std::size_t>(at.tm_mon)], at.tm_mday,
            at.tm_hour, at.tm_min);
    return text;
}

std::string dayText(Instant instant, const TimeZone& zone)
{
    const struct tm at = localTime(instant, zone);
    return std::string(kMonths[static_cast<std::size_t>(at.tm_mon)]) + " " + std::to_string(at.tm_mday);
}

// Shows at most two units and drops a zero second one: 7500 s is 125 min, giving "2 h 5 min",
// while 1445 min gives just "1 d" because minutes are left out once there are days. Zero and
// negative durations read "1 min".
std::string durationText(Seconds duration)
{
    const auto minutes = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(duration.count() / 60)));
    const std::int64_t days = minutes / (24 * 60), hours = minutes / 60 % 24, rest = minutes % 60;
    auto part = [](std::int64_t value, const char* unit) { return std::to_string(value) + " " + unit; };
    if (days > 0)
        return hours > 0 ? part(days, "d") + " " + part(hours, "h") : part(days, "d");
    if (hours > 0)
        return rest > 0 ? part(hours, "h") + " " + part(rest, "min") : part(hours, "h");
    return part(rest, "min");
}

std::string paceSentence(
    std::string_view provider, const Pace& pace, Instant resetsAt, Instant now, const TimeZone& zone)
{
    const std::string name(provider);
    if (pace.emptyAt) {
        if (*pace.emptyAt <= now)
            return name + " is out of fuel until the reset at " + clockText(resetsAt, now, zone);
        return (pace.recent ? "At the last half hour's pace " : "") + name + " runs dry at "
            + clockText(*pace.emptyAt, now, zone) + ", " + durationText(resetsAt - *pace.emptyAt) + " before the reset";
    }
    // This test must come before the one on elapsed: a recent pace has elapsed 0 and would
    // otherwise always give an empty sentence.
    if (pace.recent)
        return name + " lasts until the reset at the last half hour's pace";
    if (!pace.rate || pace.elapsed < 1.0 / 20)
        return {};
    return name + " lasts until the reset at this pace";
}

Instant monthBefore(Instant resetsAt)
{
    const double at = unixSeconds(resetsAt);
    const auto days = static_cast<std::int64_t>(std::floor(at / 86400));
    const double timeOfDay = at - static_cast<double>(days) * 86400;
    CivilDate date = civilFromDays(days);
    if (--date.month == 0) {
        date.month = 12;
        --date.year;
    }
    date.day = std::min(date.day, daysInMonth(date.year, date.month));
    return instantFromUnixSeconds(
        static_cast<double>(daysFromCivil(date.year, date.month, date.day)) * 86400 + timeOfDay);
}

std::string monthlyPaceSentence(
    std::string_view provider, const Pace& pace, Instant resetsAt, Instant now, const TimeZone& zone)
{
    auto day = [&zone](Instant instant) { return dayText(instant, zone); };
    const std::string name(provider);
    if (pace.emptyAt) {
        if (*pace.emptyAt <= now)
            return name + " is out of fuel until the reset on " + day(resetsAt);
        // Whole days, rounded down: 4.5 days reads "4 days". Less than one day falls back to hours
        // and minutes.
        const auto before = static_cast<long>(std::floor((resetsAt - *pace.emptyAt).count() / 86400));
        const std::string ahead = before >= 1 ? std::to_string(before) + (before == 1 ? " day" : " days")
                                              : durationText(resetsAt - *pace.emptyAt);
        return (pace.recent ? "At the last three days' pace " : "") + name + " runs dry on " + day(*pace.emptyAt) + ", "
            + ahead + " before the reset";
    }
    if (pace.recent)
        return name + " lasts until the reset at the last three days' pace";
    if (!pace.rate || pace.elapsed < 1.0 / 20)
        return {};
    return name + " lasts until the reset at this pace";
}

const UsageWindow* pacedWindow(const UsageSnapshot& snapshot)
{
    if (const UsageWindow* fiveHour = snapshot.find(WindowKind::fiveHour))
        return fiveHour;
    if (const UsageWindow* month = snapshot.find(WindowKind::monthly))
        return month;
    const UsageWindow* lead = snapshot.lead();
    return lead && lead->kind == WindowKind::daily ? lead : nullptr;
}

std::string pacedName(std::string_view provider, const UsageWindow& paced)
{
    return std::string(provider) + (paced.scope.empty() ? "" : " " + paced.scope);
}

std::string paceSentenceOf(std::string_view provider, const UsageSnapshot& snapshot, Instant now, const TimeZone& zone,
    const std::optional<Pace>& recent)
{
    const UsageWindow* paced = pacedWindow(snapshot);
    if (!paced || !paced->fuel.resetsAt || *paced->fuel.resetsAt <= now)
        return {};
    const FuelWindow& fuel = paced->fuel;
    if (paced->kind == WindowKind::monthly) {
        const std::optional<Pace> pace
            = recent ? recent : paceOf(fuel, *fuel.resetsAt - monthBefore(*fuel.resetsAt), now);
        return pace ? monthlyPaceSentence(provider, *pace, *fuel.resetsAt, now, zone) : std::string();
    }
    const Seconds length = paced->kind == WindowKind::daily ? kDailyWindow : kFiveHourWindow;
    const std::optional<Pace> pace = recent ? recent : paceOf(fuel, length, now);
    return pace ? paceSentence(pacedName(provider, *paced), *pace, *fuel.resetsAt, now, zone) : std::string();
}

} // namespace meterly
