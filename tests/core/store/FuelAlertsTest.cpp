#include "core/store/FuelAlerts.h"

#include <gtest/gtest.h>

namespace meterly {
namespace {

// 2026-12-16 12:00:00 UTC.
const Instant kNow = instantFromUnixSeconds(1'797'422'400);

// The observation time stays kNow even where update() is called with a later time; the forecasts
// count from the time passed to update().
UsageSnapshot snapshot(std::optional<FuelWindow> fiveHour, std::optional<FuelWindow> weekly = std::nullopt)
{
    return UsageSnapshot{fiveHour, weekly, kNow, "test"};
}

// Keeps the summary alone, so a comparison made through it says nothing about the detail text or
// the critical flag.
std::vector<std::string> summaries(const std::vector<FuelAlerts::Alert>& alerts)
{
    std::vector<std::string> texts;
    for (const auto& alert : alerts)
        texts.push_back(alert.summary);
    return texts;
}

TEST(FuelAlerts, EachLevelOncePerWindow)
{
    FuelAlerts alerts;
    const TimeZone utc = TimeZone::utc();
    const Instant reset = kNow + Seconds(3600);
    using Texts = std::vector<std::string>;
    EXPECT_EQ(summaries(alerts.update(Provider::chatGPT, snapshot(FuelWindow{30, reset}), kNow, utc)), Texts{});
    const auto low = alerts.update(Provider::chatGPT, snapshot(FuelWindow{25, reset}), kNow, utc);
    EXPECT_EQ(
        low, (std::vector<FuelAlerts::Alert>{{"ChatGPT: 25% of the five-hour fuel left", "Resets at 13:00.", false}}));
    EXPECT_EQ(summaries(alerts.update(Provider::chatGPT, snapshot(FuelWindow{20, reset}), kNow, utc)), Texts{});
    // Another account of the provider has windows of its own, and is named.
    const Source work(Provider::chatGPT, Account{"work", "/home/me/.codex-work"});
    EXPECT_EQ(summaries(alerts.update(work, snapshot(FuelWindow{20, reset}), kNow, utc)),
        Texts{"ChatGPT (work): 20% of the five-hour fuel left"});
    // Down to 10 %: critical, and at this pace dry 35 min before the reset.
    const auto critical = alerts.update(Provider::chatGPT, snapshot(FuelWindow{9, reset}), kNow, utc);
    ASSERT_EQ(critical.size(), 2u);
    EXPECT_EQ(critical[0], (FuelAlerts::Alert{"ChatGPT: 9% of the five-hour fuel left", "Resets at 13:00.", true}));
    EXPECT_EQ(critical[1].summary, "ChatGPT runs dry at 12:23, 36 min before the reset");
    EXPECT_EQ(
        summaries(alerts.update(Provider::chatGPT, snapshot(FuelWindow{5, reset + Seconds(30)}), kNow, utc)), Texts{})
        << "a reset that moved by seconds is the same window";

    // The next window starts over.
    const Instant later = kNow + Seconds(5 * 3600);
    const Instant next = later + Seconds(4 * 3600);
    EXPECT_EQ(summaries(alerts.update(Provider::chatGPT, snapshot(FuelWindow{80, next}), later, utc)), Texts{});
    EXPECT_EQ(summaries(alerts.update(Provider::chatGPT, snapshot(FuelWindow{8, next}), later, utc)),
        (Texts{"ChatGPT: 8% of the five-hour fuel left", "ChatGPT runs dry at 17:05, 3 h 54 min before the reset"}))
        << "straight to 10 %: one level alert, not two";

    // Other windows and providers keep their own memory.
    EXPECT_EQ(summaries(alerts.update(
                  Provider::chatGPT, snapshot(FuelWindow{90, next}, FuelWindow{10, std::nullopt}), later, utc)),
        Texts{"ChatGPT: 10% of the weekly fuel left"});
    EXPECT_EQ(summaries(alerts.update(Provider::claude, snapshot(FuelWindow{24, reset}), kNow, utc)),
        Texts{"Claude: 24% of the five-hour fuel left"});
}

TEST(FuelAlerts, RunningDryOncePerWindowWithAMargin)
{
    const TimeZone utc = TimeZone::utc();
    struct Case {
        const char* name;
        double remaining;
        double resetIn;
        bool dry;
    };
    // Time elapsed is five hours less resetIn. First row: 40 points in 1 h, so 60 last 1 h 30 min
    // of the 4 h left. Second: 46/286 of the fuel is left after 240 min and lasts 46 of the 60 min
    // to go. Fourth: only 6 min are gone, so even 10 points used give no forecast.
    const Case cases[] = {
        {"twice the pace early on: dry 2 h 30 min before", 60, 4 * 3600, true},
        {"dry 14 min before: within the margin", 100.0 * 46 / 286, 3600, false},
        {"dry at the reset", 20, 3600, false},
        {"too early in the window to tell", 90, 4.9 * 3600, false},
        {"empty already: the level alert says it", 0, 3600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FuelAlerts alerts;
        const UsageSnapshot fuel = snapshot(FuelWindow{c.remaining, kNow + Seconds(c.resetIn)});
        bool told = false;
        // A level alert may come along, as at 20 % left, so the forecast is looked for by its
        // words and not by the count.
        for (const auto& alert : alerts.update(Provider::claude, fuel, kNow, utc))
            told = told || alert.summary.find("runs dry") != std::string::npos;
        EXPECT_EQ(told, c.dry);
        EXPECT_TRUE(summaries(alerts.update(Provider::claude, fuel, kNow + Seconds(60), utc)).empty()) << "once";
    }
}

} // namespace
// A burst the whole window's average hides: the last half hour's pace warns.
TEST(FuelAlerts, TheRecentPaceWarnsOfABurst)
{
    const TimeZone utc = TimeZone::utc();
    const Instant reset = kNow + Seconds(3 * 3600); // two hours in, 80 % left: the average lasts
    const FuelWindow window{80, reset};
    FuelAlerts average;
    EXPECT_TRUE(average.update(Provider::claude, snapshot(window), kNow, utc).empty());
    FuelAlerts recent;
    // The pace is in points per second: 80 points at 1/60 last 4800 s, so dry at 13:20 with the
    // reset at 15:00. The window's average of 10 points an hour would last 8 hours.
    const auto alerts
        = recent.update(Provider::claude, snapshot(window), kNow, utc, recentPaceOf(window, 1.0 / 60, kNow));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].summary, "At the last half hour's pace Claude runs dry at 13:20, 1 h 40 min before the reset");
}

TEST(FuelAlerts, TheMonthLevelsAndItsPace)
{
    // Copilot on Dec 16 at noon, the month running from Dec 1 to Jan 1: half
    // the month gone and 80 % used, so at this pace it runs dry on Dec 20.
    FuelAlerts alerts;
    const TimeZone utc = TimeZone::utc();
    const Instant newYear = instantFromUnixSeconds(1'798'761'600);
    UsageSnapshot month;
    month.observedAt = kNow;
    month.source = "Copilot CLI";
    month.set(WindowKind::monthly, FuelWindow{20, newYear});
    const auto told = alerts.update(Provider::copilot, month, kNow, utc);
    EXPECT_EQ(told,
        (std::vector<FuelAlerts::Alert>{{"Copilot: 20% of the monthly fuel left", "Resets on Jan 1.", false},
            {"Copilot runs dry on Dec 20, 11 days before the reset",
                "At this pace the monthly fuel runs out before it resets.", false}}));
    month.windows.front().fuel.remaining = 9;
    EXPECT_EQ(summaries(alerts.update(Provider::copilot, month, kNow, utc)),
        std::vector<std::string>{"Copilot: 9% of the monthly fuel left"})
        << "the pace is told once a month";

    // A recent pace that leaves the tank dry less than a day before the reset says nothing.
    FuelAlerts calm;
    month.windows.front().fuel.remaining = 60;
    const Pace slow = recentPaceOf(*month.monthly(), 60.0 / (15.2 * 86400), kNow);
    EXPECT_EQ(summaries(calm.update(Provider::copilot, month, kNow, utc, slow)), std::vector<std::string>{});
}

} // namespace meterly

namespace meterly {
namespace {

// A day in tiers: the tier nearest to empty is paced, named with its tier,
// over the day's length (30 % left is above every warning level).
TEST(FuelAlerts, ADaysTierRunsDry)
{
    const TimeZone utc = TimeZone::utc();
    UsageSnapshot day;
    day.observedAt = kNow;
    day.source = "Gemini CLI";
    // Twelve hours into the day: Flash used 70 %, on course to run dry in about five hours, seven before the reset.
    day.set(WindowKind::daily, FuelWindow{90, kNow + Seconds(12 * 3600)}, "Pro");
    day.set(WindowKind::daily, FuelWindow{30, kNow + Seconds(12 * 3600)}, "Flash");
    ASSERT_NE(pacedWindow(day), nullptr);
    EXPECT_EQ(pacedWindow(day)->scope, "Flash");
    FuelAlerts alerts;
    const auto told = alerts.update(Provider::gemini, day, kNow, utc);
    std::vector<std::string> texts;
    for (const auto& alert : told)
        texts.push_back(alert.summary + " / " + alert.body);
    EXPECT_EQ(texts,
        (std::vector<std::string>{
            "Gemini Flash runs dry at 17:08, 6 h 51 min before the reset / At this pace the Flash daily fuel runs out "
            "before it resets."}));
    EXPECT_EQ(paceSentenceOf("Gemini", day, kNow, utc), "Gemini Flash runs dry at 17:08, 6 h 51 min before the reset");
}

} // namespace
} // namespace meterly
