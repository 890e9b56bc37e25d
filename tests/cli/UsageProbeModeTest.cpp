/*
 * Checks the usage probe mode twice over: by running the executable against a fake `claude`, and
 * by calling its text functions directly with a fixed time and zone. The result goes to standard
 * output as one line, and the screen that was read goes to standard error inside a frame. A
 * missing program gives status 1, while a signed-out one is an outcome like others and gives 0.
 */
#include "cli/UsageProbeMode.h"

#include "FakeTool.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <regex>

namespace meterly {
namespace {

TEST(UsageProbeMode, PrintsOneLineAndTheFramedScreen)
{
    test::TempDir home;
    test::writeLauncher(home / ".local/bin/claude", test::fakeProgram("fake_claude"),
        {"--trust", "here", "--session-used", "42.5% used", "--week-resets", "Dec 19, 10:40am (UTC)"});
    // Zone and locale are fixed because the reset times in the line are printed in local time.
    const auto result = test::runProcess({test::meterlyBinary().string(), "--claude-usage-probe"}, "",
        {{"HOME", home.path().string()}, {"TZ", "UTC"}, {"LANG", "C.UTF-8"}, {"LC_ALL", ""}});
    EXPECT_EQ(result.status, 0);
    // The session reset is 7:57am today or tomorrow; the week's the coming 19 December.
    const std::regex line(R"(session 42\.5% used resets [A-Z][a-z]{2} \d{1,2}, \d{4}, 7:57 AM · )"
                          R"(week 17% used resets Dec 19, \d{4}, 10:40 AM · \d+\.\ds\n)");
    EXPECT_TRUE(std::regex_match(result.out, line)) << result.out;
    // `rfind` at position 0 tests whether the text starts with the frame.
    EXPECT_EQ(result.err.rfind("---- screen ----\n", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("Current session"), std::string::npos);
    // The closing frame is 18 characters: a line feed, 16 dashes and a line feed. The size is
    // tested first because the subtraction would wrap on shorter text.
    EXPECT_TRUE(result.err.size() > 17 && result.err.substr(result.err.size() - 18) == "\n----------------\n");
}

TEST(UsageProbeMode, OtherOutcomesAndNoClaude)
{
    test::TempDir home;
    const auto missing = test::runProcess(
        {test::meterlyBinary().string(), "--claude-usage-probe"}, "", {{"HOME", home.path().string()}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Claude Code not found\n");
    EXPECT_EQ(missing.err, "");

    // Put into the same home after the first run, which needed it to be absent.
    test::writeLauncher(home / ".local/bin/claude", test::fakeProgram("fake_claude"), {"--signed-out"});
    const auto signedOut = test::runProcess(
        {test::meterlyBinary().string(), "--claude-usage-probe"}, "", {{"HOME", home.path().string()}});
    EXPECT_EQ(signedOut.status, 0);
    EXPECT_TRUE(std::regex_match(signedOut.out, std::regex(R"(signInRequired · \d+\.\ds\n)"))) << signedOut.out;
    EXPECT_NE(signedOut.err.find("Not logged in"), std::string::npos);
}

TEST(UsageProbeMode, LineTexts)
{
    EXPECT_EQ(usedText(std::nullopt), "-");
    EXPECT_EQ(usedText(42), "42% used");
    EXPECT_EQ(usedText(42.5), "42.5% used");
    EXPECT_EQ(usedText(0.125), "0.125% used");
    const TimeZone zone = TimeZone::utc();
    const Instant now = instantFromUnixSeconds(1'797'400'000); // 2026-12-16 05:46:40 UTC
    // An absent reset and one that cannot be parsed print the same dash.
    EXPECT_EQ(resetText(std::nullopt, now, zone), "-");
    EXPECT_EQ(resetText("soon", now, zone), "-");
    // The text has no year; 19 December next comes in 2026, three days after `now`.
    EXPECT_EQ(resetText("Dec 19, 10:40pm (UTC)", now, zone), "Dec 19, 2026, 10:40 PM");

    ClaudeUsageProbe::Outcome outcome{ClaudeUsageProbe::Outcome::Kind::usage, {}};
    // Only the session figure is set, so the other three fields must fall back to dashes.
    outcome.reading.sessionUsed = 42;
    EXPECT_EQ(probeLine(outcome, 12.34, now, zone), "session 42% used resets - · week - resets - · 12.3s");
    EXPECT_EQ(probeLine(ClaudeUsageProbe::Outcome::of(ClaudeUsageProbe::Outcome::Kind::noPlanUsage), 0.04, now, zone),
        "noPlanUsage · 0.0s");
    // Seconds are rounded to one decimal, not cut: 30.96 gives 31.0, and 0.04 above gives 0.0.
    EXPECT_EQ(probeLine(ClaudeUsageProbe::Outcome::of(ClaudeUsageProbe::Outcome::Kind::failed), 30.96, now, zone),
        "failed · 31.0s");
}

} // namespace
} // namespace meterly
