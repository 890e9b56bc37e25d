#include "core/history/RecentPace.h"

#include <gtest/gtest.h>

using namespace meterly;

namespace {

const Instant kNow = instantFromUnixSeconds(1'797'400'000);
const Instant kReset = kNow + Seconds(2 * 3600);

HistoryRow row(double minutesAgo, double used, Instant resets = kReset)
{
    return {kNow - Seconds(minutesAgo * 60), Provider::chatGPT, HistoryWindow::fiveHour, used, resets,
        *historySourceFromName("codex")};
}

} // namespace

TEST(RecentPace, RateOverTheLastHalfHour)
{
    const FuelWindow current{100 - 40, kReset}; // 40 % used now
    struct Case {
        const char* name;
        std::vector<HistoryRow> rows;
        std::optional<double> perMinute;
    };
    // With the current 40 at minute 0, the burst's five points have the means -11 and 26; the sums
    // are 280 and 370, and 280 / 370 gives 0.76 a minute. The five-hour window's own average is 40
    // points in 180 minutes, about 0.22. In the reset case the rows that still count span eight
    // minutes, too short for a rate.
    const Case cases[] = {
        {"too few observations", {row(20, 30)}, std::nullopt},
        {"three, but only ten minutes apart", {row(10, 30), row(5, 35)}, std::nullopt},
        {"a steady half-point a minute", {row(20, 30), row(10, 35)}, 0.5},
        {"older rows do not count", {row(90, 0), row(60, 10), row(20, 30), row(10, 35)}, 0.5},
        // Twenty points in the last ten minutes after a quiet quarter of an
        // hour: the fitted line is steeper than the window's average.
        {"a burst", {row(25, 20), row(15, 20), row(10, 20), row(5, 30)}, 0.76},
        {"a pause: heartbeats of an unchanged window", {row(30, 40), row(20, 40), row(10, 40)}, 0.0},
        {"a reset in the half hour: the old window's rows do not count",
            {row(25, 90, kNow - Seconds(10 * 60)), row(15, 95, kNow - Seconds(10 * 60)), row(8, 30), row(4, 35)},
            std::nullopt},
        {"a reset moved by a second is the same window", {row(20, 30, kReset + Seconds(1)), row(10, 35)}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> rate = recentRate(c.rows, current, kNow, kNow);
        ASSERT_EQ(rate.has_value(), c.perMinute.has_value());
        if (rate) {
            // The rate is per second, hence the 60; the tolerance allows for 0.76 being rounded.
            EXPECT_NEAR(*rate * 60, *c.perMinute, 0.02);
        }
    }
}

TEST(RecentPace, TheSentenceSaysWhichPace)
{
    const TimeZone utc = TimeZone::utc();
    UsageSnapshot snapshot;
    snapshot.observedAt = kNow;
    snapshot.set(WindowKind::fiveHour, FuelWindow{60, kReset});
    // Half a point a minute with 60 left: dry in 120 minutes, just at the
    // reset; a point a minute: dry in an hour, an hour before it.
    const Pace fast = recentPaceOf(*snapshot.fiveHour(), 1.0 / 60, kNow);
    ASSERT_TRUE(fast.emptyAt.has_value());
    EXPECT_EQ(paceSentenceOf("ChatGPT", snapshot, kNow, utc, fast),
        "At the last half hour's pace ChatGPT runs dry at 06:46, 1 h before the reset");
    EXPECT_EQ(paceSentenceOf("ChatGPT", snapshot, kNow, utc, recentPaceOf(*snapshot.fiveHour(), 0, kNow)),
        "ChatGPT lasts until the reset at the last half hour's pace");
    EXPECT_EQ(
        paceSentenceOf("ChatGPT", snapshot, kNow, utc), paceSentenceOf("ChatGPT", snapshot, kNow, utc, std::nullopt))
        << "without a recent pace, the window's average";
    EXPECT_EQ(paceSentenceOf("ChatGPT", snapshot, kNow, utc).find("last half hour"), std::string::npos);
}
