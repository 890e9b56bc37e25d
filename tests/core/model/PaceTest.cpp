#include "core/model/Pace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace meterly {
namespace {

// 2026-12-16 12:00:00 UTC, a Wednesday.
const Instant kNow = instantFromUnixSeconds(1'797'422'400);

TEST(Pace, Table)
{
    const double hour = 3600;
    struct Case {
        const char* name;
        double remaining;
        std::optional<double> resetIn; // seconds from now
        double length;
        bool hasPace;
        double elapsed;
        std::optional<double> rate;
        std::optional<double> emptyIn; // seconds from now
    };
    // Elapsed is (length - resetIn) / length and rate is used / elapsed. For "twice the pace",
    // 1.25 of 5 hours have gone, so elapsed is 0.25; half the fuel is used, so rate is 2, and the
    // other half lasts 1.25 hours more. "Too early to project" would run dry after 3.8 hours,
    // before its reset, yet at 0.04 elapsed only the rate is given. With 6 hours left of a 5-hour
    // window, elapsed is held at 0 instead of going negative.
    const Case cases[] = {
        {"start of a window", 90, 5 * hour, 5 * hour, true, 0, std::nullopt, std::nullopt},
        {"exactly on pace: dry at the reset, not before", 50, 2.5 * hour, 5 * hour, true, 0.5, 1.0, std::nullopt},
        {"twice the pace", 50, 3.75 * hour, 5 * hour, true, 0.25, 2.0, 1.25 * hour},
        {"nothing used", 100, 1 * hour, 5 * hour, true, 0.8, 0.0, std::nullopt},
        {"all used: dry now", 0, 1 * hour, 5 * hour, true, 0.8, 1.25, 0},
        {"slower than the window", 80, 1 * hour, 5 * hour, true, 0.8, 0.25, std::nullopt},
        {"the weekly window", 40, 3.5 * 24 * hour, 7 * 24 * hour, true, 0.5, 1.2, 2.3333333 * 24 * hour},
        {"too early to project", 95, 4.8 * hour, 5 * hour, true, 0.04, 1.25, std::nullopt},
        {"reset in the past", 50, -60, 5 * hour, false, 0, std::nullopt, std::nullopt},
        {"reset now", 50, 0, 5 * hour, false, 0, std::nullopt, std::nullopt},
        {"no reset", 50, std::nullopt, 5 * hour, false, 0, std::nullopt, std::nullopt},
        {"clock behind the source: the start", 50, 6 * hour, 5 * hour, true, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FuelWindow window{
            c.remaining, c.resetIn ? std::optional<Instant>(kNow + Seconds(*c.resetIn)) : std::nullopt};
        const std::optional<Pace> pace = paceOf(window, Seconds(c.length), kNow);
        ASSERT_EQ(pace.has_value(), c.hasPace);
        // Rows without a pace stop here, so the zero in their elapsed column is not compared.
        if (!pace)
            continue;
        EXPECT_NEAR(pace->elapsed, c.elapsed, 1e-9);
        EXPECT_NEAR(pace->used, (100 - c.remaining) / 100, 1e-9);
        ASSERT_EQ(pace->rate.has_value(), c.rate.has_value());
        if (c.rate) {
            EXPECT_NEAR(*pace->rate, *c.rate, 1e-6);
        }
        ASSERT_EQ(pace->emptyAt.has_value(), c.emptyIn.has_value());
        if (c.emptyIn) {
            // The one-second tolerance absorbs the rounded 2.3333333 days in the weekly row.
            EXPECT_NEAR((*pace->emptyAt - kNow).count(), *c.emptyIn, 1.0);
        }
    }
}

TEST(Pace, Texts)
{
    // The sign in a POSIX zone rule is reversed: CET-1 is one hour ahead of UTC, so 14:20 UTC
    // reads 15:20.
    const TimeZone berlin = *TimeZone::fromRule("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(clockText(kNow + Seconds(2 * 3600 + 20 * 60), kNow, berlin), "15:20");
    EXPECT_EQ(clockText(kNow + Seconds(2 * 24 * 3600 + 1800), kNow, berlin), "Fri 13:30");
    // Twelve hours on is midnight UTC but already Thursday in Berlin, so the weekday is needed
    // even though less than a day has passed.
    EXPECT_EQ(clockText(kNow + Seconds(12 * 3600), kNow, berlin), "Thu 01:00") << "past local midnight";
    EXPECT_EQ(clockText(kNow + Seconds(9 * 24 * 3600), kNow, TimeZone::utc()), "Dec 25 12:00");
    // A time in the past gets its date, as one nine days ahead does.
    EXPECT_EQ(clockText(kNow - Seconds(24 * 3600), kNow, TimeZone::utc()), "Dec 15 12:00");

    // Durations round down but never below one minute, and show at most two units: 3 d 4 h drops
    // the 59 seconds, and 1 d leaves out its zero hours.
    EXPECT_EQ(durationText(Seconds(40 * 60 + 59)), "40 min");
    EXPECT_EQ(durationText(Seconds(5)), "1 min");
    EXPECT_EQ(durationText(Seconds(2 * 3600)), "2 h");
    EXPECT_EQ(durationText(Seconds(2 * 3600 + 5 * 60)), "2 h 5 min");
    EXPECT_EQ(durationText(Seconds(3 * 86400 + 4 * 3600 + 59)), "3 d 4 h");
    EXPECT_EQ(durationText(Seconds(86400 + 30)), "1 d");

    // Half the fuel went in the first 1.25 hours, so the rest ends at 13:15; the reset is at
    // 15:45, which leaves the 2 h 30 min gap.
    const Instant reset = kNow + Seconds(3.75 * 3600);
    const Pace twice = *paceOf(FuelWindow{50, reset}, kFiveHourWindow, kNow);
    EXPECT_EQ(paceSentence("ChatGPT", twice, reset, kNow, TimeZone::utc()),
        "ChatGPT runs dry at 13:15, 2 h 30 min before the reset");
    const Pace slow = *paceOf(FuelWindow{80, kNow + Seconds(3600)}, kFiveHourWindow, kNow);
    EXPECT_EQ(paceSentence("Claude", slow, kNow + Seconds(3600), kNow, TimeZone::utc()),
        "Claude lasts until the reset at this pace");
    const Pace empty = *paceOf(FuelWindow{0, kNow + Seconds(3600)}, kFiveHourWindow, kNow);
    EXPECT_EQ(paceSentence("Claude", empty, kNow + Seconds(3600), kNow, TimeZone::utc()),
        "Claude is out of fuel until the reset at 13:00");
    const Pace start = *paceOf(FuelWindow{90, kNow + kFiveHourWindow}, kFiveHourWindow, kNow);
    EXPECT_EQ(paceSentence("Claude", start, kNow + kFiveHourWindow, kNow, TimeZone::utc()), "");
}

TEST(Pace, TheMonth)
{
    const auto at = [](int year, int month, int day) {
        std::tm date{};
        date.tm_year = year - 1900;
        date.tm_mon = month - 1;
        date.tm_mday = day;
        return instantFromUnixSeconds(static_cast<double>(::timegm(&date)));
    };
    // The same day a month earlier, or that month's last day.
    const std::pair<Instant, Instant> months[] = {{at(2027, 1, 1), at(2026, 12, 1)}, {at(2027, 3, 31), at(2027, 2, 28)},
        {at(2028, 3, 30), at(2028, 2, 29)}, {at(2027, 5, 31), at(2027, 4, 30)}, {at(2027, 7, 15), at(2027, 6, 15)}};
    for (const auto& [reset, start] : months)
        EXPECT_EQ(monthBefore(reset), start) << unixSeconds(reset);

    const TimeZone utc = TimeZone::utc();
    EXPECT_EQ(dayText(at(2027, 1, 1), utc), "Jan 1");
    EXPECT_EQ(dayText(at(2027, 1, 1), *TimeZone::fromRule("EST5")), "Dec 31") << "the user's day";

    // Dec 16 noon: half of December gone.
    const Instant reset = at(2027, 1, 1);
    const Seconds month = reset - monthBefore(reset);
    UsageSnapshot copilot;
    copilot.observedAt = kNow;
    const std::pair<double, std::string> sentences[] = {
        {20, "Copilot runs dry on Dec 20, 11 days before the reset"},
        {60, "Copilot lasts until the reset at this pace"},
        {0, "Copilot is out of fuel until the reset on Jan 1"},
    };
    for (const auto& [remaining, sentence] : sentences) {
        copilot.set(WindowKind::monthly, FuelWindow{remaining, reset});
        EXPECT_EQ(paceSentenceOf("Copilot", copilot, kNow, utc), sentence);
        EXPECT_EQ(monthlyPaceSentence("Copilot", *paceOf(*copilot.monthly(), month, kNow), reset, kNow, utc), sentence);
    }
    copilot.set(WindowKind::monthly, FuelWindow{50, reset});
    EXPECT_EQ(paceSentenceOf("Copilot", copilot, kNow, utc, recentPaceOf(*copilot.monthly(), 50.0 / (5 * 86400), kNow)),
        "At the last three days' pace Copilot runs dry on Dec 21, 10 days before the reset");
    EXPECT_EQ(paceSentenceOf("Copilot", copilot, kNow, utc, recentPaceOf(*copilot.monthly(), 0, kNow)),
        "Copilot lasts until the reset at the last three days' pace");
}

} // namespace
} // namespace meterly
