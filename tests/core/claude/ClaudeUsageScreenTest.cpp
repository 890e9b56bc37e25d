#include "core/claude/ClaudeUsageScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace meterly {
namespace {

using namespace ClaudeUsageScreen;
using Kind = State::Kind;

// The usage screen as Claude Code 2.1 draws it, after the terminal emulation.
const std::string kUsageScreen = " Settings:  Status   Config   Usage\n"
                                 "\n"
                                 " Current session\n"
                                 " █████████████████████                              42% used\n"
                                 " Resets 7:57am (UTC)\n"
                                 "\n"
                                 " Current week (all models)\n"
                                 " ████████▌                                          17% used\n"
                                 " Resets Dec 19, 10:40am (UTC)\n"
                                 "\n"
                                 " ←/→ to switch · r to retry · esc to close";

// Builds instants by plain calendar arithmetic, independent of the TimeZone code under test. The
// days since 1970-01-01 are multiplied by 86400 and the time of day is added: utc(1970, 1, 2, 1,
// 0) is 86400 + 3600 = 90000 seconds. The time of day is not range-checked, so hour 24 would
// simply be the next midnight.
Instant utc(int year, unsigned month, unsigned day, int hour, int minute, double second = 0)
{
    using namespace std::chrono;
    // The parameters year, month and day hide the chrono types of the same names, so those are
    // written out in full despite the using directive.
    const auto days = sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day));
    // The cast comes before the multiplication so that the product is a double; in a 32-bit
    // integer it would overflow after 24855 days, in January 2038.
    return Instant(
        Seconds(static_cast<double>(days.time_since_epoch().count()) * 86400 + hour * 3600 + minute * 60 + second));
}

// The Usage tab with the session block only.
const std::string kSessionTab = "  Settings  Status   Config   Usage   Stats\n\n  Session\n  Estimated cost: $0.0000\n"
                                "  Total duration (API): 0s\n  Total duration (wall): 12s\n"
                                "  Usage: 0 input, 0 output, 0 cache read, 0 cache write\n\n"
                                "  ←/→ to switch · esc to close";

TEST(ClaudeUsageScreen, Classify)
{
    // What the full screen must yield. The reset texts lose the word Resets but keep the zone in
    // brackets, which resetDate needs later. observedAt stays at its default because classify is
    // given no clock.
    Reading usage;
    usage.sessionUsed = 42;
    usage.sessionResets = "7:57am (UTC)";
    usage.weekUsed = 17;
    usage.weekResets = "Dec 19, 10:40am (UTC)";
    struct Case {
        const char* name;
        std::string text;
        State expected;
    };
    // Several rows show signs of two states and so fix which one wins. A trust question beats the
    // session title above it, a refresh notice beats figures that are already readable, and API
    // billing above a session tab means noPlanUsage instead of sessionOnly. Readable figures also
    // need the "esc to close" footer, in any letter case; without it the same text counts as
    // loading.
    const std::vector<Case> cases = {
        {"real usage screen", kUsageScreen, {Kind::usage, usage}},
        {"footer in capitals", "Current session\n45% used\nResets 3pm (Europe/Berlin)\nEsc to close",
            {Kind::usage, {45, "3pm (Europe/Berlin)", std::nullopt, std::nullopt, Reading{}.observedAt}}},
        {"no footer yet", "Current session\n45% used\nResets 3pm (Europe/Berlin)", State::of(Kind::loading)},
        {"refreshing", kUsageScreen + "\nRefreshing usage", State::of(Kind::loading)},
        {"loading", "Current session\nLoading usage…", State::of(Kind::loading)},
        {"titles without figures", "Current session\nCurrent week\nesc to close", State::of(Kind::loading)},
        {"trust wins over usage", "Current session\n❯ 1. No, exit\n2. Yes, I trust this folder",
            State::of(Kind::trustPrompt)},
        {"please run /login in any case", "PLEASE RUN /LOGIN", State::of(Kind::signInRequired)},
        {"not logged in footer", "> \nNot logged in · run /login", State::of(Kind::signInRequired)},
        {"login method", "Select login method:", State::of(Kind::signInRequired)},
        {"no plan", "/usage is only available for subscription plans.", State::of(Kind::noPlanUsage)},
        {"prompt", "✻ Welcome to Claude Code!\n> ", State::of(Kind::other)},
        // What Claude Code 2.1.348 shows: the Usage tab of its settings dialog.
        {"no limits for this sign-in", kSessionTab + "\nNo usage limits to show for this sign-in.",
            State::of(Kind::noPlanUsage)},
        {"session only, billed by API", "API Usage Billing\n" + kSessionTab, State::of(Kind::noPlanUsage)},
        {"session only", kSessionTab, State::of(Kind::sessionOnly)},
        {"usage data not loaded", kSessionTab + "\n✘ Couldn't load usage data\nr to retry",
            State::of(Kind::loadFailed)},
        {"a subscriber's panel while loading", kSessionTab + "\nLoading usage…", State::of(Kind::loading)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.text), c.expected);
    }
}

TEST(ClaudeUsageScreen, ParseSections)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<double> sessionUsed;
        std::optional<std::string> sessionResets;
        std::optional<double> weekUsed;
        std::optional<std::string> weekResets;
    };
    // The rows mark where a section ends. A figure on the fourth line below its title is too far
    // away, and another title ends the section sooner, so 30% belongs to the week and not to the
    // session above it. A repeated title does not restart the search. In "1234% used" at most
    // three digits are taken, which gives 234, and "50% left" is passed over because "used" has to
    // follow the percent sign.
    const std::vector<Case> cases = {
        {"week with fraction", "Current week (all models)\n12.5% used\nResets Jan 15 at 3:30pm", std::nullopt,
            std::nullopt, 12.5, "Jan 15 at 3:30pm"},
        {"title on the last line", "x\nCurrent session", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"percentage four lines below", "Current session\na\nb\nc\n45% used", std::nullopt, std::nullopt, std::nullopt,
            std::nullopt},
        {"next title ends the section", "Current session\nCurrent week (all models)\n30% used\nResets 9am",
            std::nullopt, std::nullopt, 30, "9am"},
        {"only the first title counts", "Current session\n\n\n\nCurrent session\n45% used", std::nullopt, std::nullopt,
            std::nullopt, std::nullopt},
        {"indented with Unicode spaces", "\u3000Current session\u00a0\n\t 7%   used \n Resets 1am", 7, "1am",
            std::nullopt, std::nullopt},
        {"four digits read from the second", "Current session\n1234% used", 234, std::nullopt, std::nullopt,
            std::nullopt},
        {"a percentage not followed by used", "Current session\n50% left 20% used", 20, std::nullopt, std::nullopt,
            std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // parse does not check the range: 234 comes through here unchanged. Figures above 100 are
        // dropped later, by snapshot.
        const Reading reading = parse(c.text);
        EXPECT_EQ(reading.sessionUsed, c.sessionUsed);
        EXPECT_EQ(reading.sessionResets, c.sessionResets);
        EXPECT_EQ(reading.weekUsed, c.weekUsed);
        EXPECT_EQ(reading.weekResets, c.weekResets);
        // parse leaves observedAt alone, so whoever calls it has to fill in the time, as the
        // Snapshot test does by hand.
        EXPECT_EQ(reading.observedAt, Reading{}.observedAt);
    }
}

TEST(ClaudeUsageScreen, ResetDates)
{
    const TimeZone utcZone = TimeZone::utc();
    const auto berlin = TimeZone::named("Europe/Berlin");
    const auto newYork = TimeZone::named("America/New_York");
    // This must come before the table, whose rows dereference both zones while it is being built.
    ASSERT_TRUE(berlin && newYork);
    struct Case {
        const char* name;
        std::string text;
        Instant now;
        // Points at one of the zones above, which outlive the table. It is the fallback zone: a
        // known zone named in the text takes precedence.
        const TimeZone* zone;
        // Empty when the text cannot be read as a time, which is a normal result and not an error.
        std::optional<Instant> expected;
    };
    // A bare time means its next occurrence strictly after now, so "3pm" at exactly 15:00 is
    // tomorrow. A date without a year gets 60 seconds of grace: "Jan 5 at 9am" stays in 2027 at
    // 9:00:30 but moves to 2028 at 9:02. The day is counted in the text's zone: 05:30 UTC is 00:30
    // in New York, so 1am there is still today, at 06:00 UTC. Tomorrow is a calendar step and not
    // 24 hours, which would miss by an hour in the daylight-saving row.
    const std::vector<Case> cases = {
        {"later today", "3pm", utc(2026, 12, 16, 14, 0), &utcZone, utc(2026, 12, 16, 15, 0)},
        {"at that time: tomorrow", "3pm", utc(2026, 12, 16, 15, 0), &utcZone, utc(2026, 12, 17, 15, 0)},
        {"12am is the coming midnight", "12am", utc(2026, 12, 16, 0, 5), &utcZone, utc(2026, 12, 17, 0, 0)},
        {"12pm is noon", "12pm", utc(2026, 12, 16, 9, 0), &utcZone, utc(2026, 12, 16, 12, 0)},
        {"minutes and zone", "7:57am (UTC)", utc(2026, 12, 16, 6, 0), berlin ? &*berlin : &utcZone,
            utc(2026, 12, 16, 7, 57)},
        {"named zone", "3pm (Europe/Berlin)", utc(2026, 12, 16, 6, 0), &utcZone, utc(2026, 12, 16, 14, 0)},
        {"unknown zone falls back", "3pm (Not/AZone)", utc(2026, 12, 16, 6, 0), &utcZone, utc(2026, 12, 16, 15, 0)},
        {"date within the 60-second allowance", "Jan 5 at 9am", utc(2027, 1, 5, 9, 0, 30), &utcZone,
            utc(2027, 1, 5, 9, 0)},
        {"date past: next year", "Jan 5 at 9am", utc(2027, 1, 5, 9, 2), &utcZone, utc(2028, 1, 5, 9, 0)},
        {"date with year", "Feb 3, 2027 at 9:15am (UTC)", utc(2026, 12, 16, 6, 0), &*newYork, utc(2027, 2, 3, 9, 15)},
        {"date without at (Claude Code 2.1)", "Dec 19, 10:40am (UTC)", utc(2026, 12, 16, 6, 0), &*berlin,
            utc(2026, 12, 19, 10, 40)},
        {"date without comma or at", "Dec 19 10:40am", utc(2026, 12, 16, 6, 0), &utcZone, utc(2026, 12, 19, 10, 40)},
        {"any letter case", "DEC 19 AT 10:40AM", utc(2026, 12, 16, 6, 0), &utcZone, utc(2026, 12, 19, 10, 40)},
        {"text after the match is ignored", "3pm today, probably", utc(2026, 12, 16, 6, 0), &utcZone,
            utc(2026, 12, 16, 15, 0)},
        {"across the new year", "Jan 2 at 1am", utc(2026, 12, 31, 23, 0), &utcZone, utc(2027, 1, 2, 1, 0)},
        {"today is the zone's own day", "1am (America/New_York)", utc(2026, 12, 16, 5, 30), &utcZone,
            utc(2026, 12, 16, 6, 0)},
        // Berlin's clocks go forward on 29 March 2026: 3pm tomorrow is 23 hours after 4pm today.
        {"across a daylight-saving change", "3pm", utc(2026, 3, 28, 15, 0), &*berlin, utc(2026, 3, 29, 13, 0)},
        // Current ICU writes a narrow no-break space before AM/PM; some terminals a no-break space.
        {"narrow no-break space before the meridiem", "7:57\u202Fam (UTC)", utc(2026, 12, 16, 6, 0), &utcZone,
            utc(2026, 12, 16, 7, 57)},
        {"no-break spaces between the parts", "Dec\u00A019,\u00A010:40\u00A0am\u00A0(UTC)", utc(2026, 12, 16, 6, 0),
            &utcZone, utc(2026, 12, 19, 10, 40)},
        {"hour 13", "13pm", utc(2026, 12, 16, 6, 0), &utcZone, std::nullopt},
        {"hour 0", "0am", utc(2026, 12, 16, 6, 0), &utcZone, std::nullopt},
        {"unknown month", "Foo 3 at 1pm", utc(2026, 12, 16, 6, 0), &utcZone, std::nullopt},
        {"no meridiem", "15:00", utc(2026, 12, 16, 6, 0), &utcZone, std::nullopt},
        {"empty", "", utc(2026, 12, 16, 6, 0), &utcZone, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resetDate(c.text, c.now, *c.zone), c.expected);
    }
}

TEST(ClaudeUsageScreen, Snapshot)
{
    const Instant now = utc(2026, 12, 16, 6, 0);
    const TimeZone zone = TimeZone::utc();
    Reading reading;
    reading.observedAt = now;
    reading.sessionUsed = 30;
    reading.weekUsed = 17;
    reading.weekResets = "Dec 19, 10:40am (UTC)";
    UsageSnapshot snap = snapshot(reading, now, zone);
    EXPECT_EQ(snap.fiveHour(), (FuelWindow{70, std::nullopt}));
    EXPECT_EQ(snap.weekly(), (FuelWindow{83, utc(2026, 12, 19, 10, 40)}));
    EXPECT_EQ(snap.observedAt, now);
    EXPECT_EQ(snap.source, "Claude Code · /usage");

    reading.sessionUsed = 130;
    reading.weekUsed = NAN;
    EXPECT_FALSE(snapshot(reading, now, zone).fiveHour());
    EXPECT_FALSE(snapshot(reading, now, zone).weekly());

    // Within the 60-second allowance a dated reset can lie in the past: the window is gone.
    reading.sessionUsed = 10;
    reading.sessionResets = "Dec 16, 5:59am";
    EXPECT_FALSE(snapshot(reading, utc(2026, 12, 16, 5, 59, 30), zone).fiveHour());
    reading.sessionResets = "whenever";
    EXPECT_EQ(snapshot(reading, now, zone).fiveHour(), (FuelWindow{90, std::nullopt}));
}

} // namespace
} // namespace meterly
