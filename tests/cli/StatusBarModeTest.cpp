#include "cli/StatusBarMode.h"
#include "cli/Dispatch.h"

#include <gtest/gtest.h>

namespace meterly {
namespace {

// 2026-12-16 12:00:00 UTC.
const Instant kNow = instantFromUnixSeconds(1'797'422'400);

UsageState live(std::optional<double> fiveHour, std::optional<double> weekly)
{
    UsageSnapshot snapshot;
    if (fiveHour)
        snapshot.set(WindowKind::fiveHour, FuelWindow{*fiveHour, kNow + Seconds(3600)});
    if (weekly)
        snapshot.set(WindowKind::weekly, FuelWindow{*weekly, kNow + Seconds(2 * 86400)});
    snapshot.observedAt = kNow;
    snapshot.source = "test";
    return UsageState::live(snapshot);
}

UsageState month(double remaining)
{
    UsageSnapshot snapshot;
    snapshot.set(WindowKind::monthly, FuelWindow{remaining, instantFromUnixSeconds(1'798'761'600)}); // Jan 1
    snapshot.observedAt = kNow;
    snapshot.source = "Copilot CLI";
    return UsageState::live(snapshot);
}

TEST(StatusBar, Views)
{
    struct Case {
        const char* name;
        std::vector<StatusBarEntry> entries;
        StatusBarView view;
    };
    const Case cases[] = {
        {"nothing installed", {}, {"Meterly", "No ChatGPT, Claude, Copilot or Gemini here", "none", std::nullopt}},
        {"installed, none live",
            {{Provider::chatGPT, UsageState::authRequired(), false},
                {Provider::claude, UsageState::unavailable("Claude Code not connected"), false}},
            {"Meterly", "ChatGPT: Sign in with Codex\nClaude: Claude Code not connected", "none", std::nullopt}},
        {"one live beside one that is not",
            {{Provider::chatGPT, live(34, 52), true},
                {Provider::claude, UsageState::unavailable("Claude Code not connected"), false}},
            {"ChatGPT 34%",
                "ChatGPT: five-hour 34%, resets 13:00 · weekly 52%, resets Fri 12:00\n"
                "Claude: Claude Code not connected\n"
                "ChatGPT lasts until the reset at this pace",
                "ok", 34}},
        {"two live, the lower one low, and a pace that runs dry",
            {{Provider::chatGPT, live(34.4, 52), true}, {Provider::claude, live(15.2, 19), true}},
            {"ChatGPT 34% · Claude 15%",
                "ChatGPT: five-hour 34%, resets 13:00 · weekly 52%, resets Fri 12:00\n"
                "Claude: five-hour 15%, resets 13:00 · weekly 19%, resets Fri 12:00\n"
                "ChatGPT lasts until the reset at this pace\n"
                "Claude runs dry at 12:43, 16 min before the reset",
                "low", 15}},
        {"critical at 10", {{Provider::chatGPT, live(10.4, 90), true}},
            {"ChatGPT 10%",
                "ChatGPT: five-hour 10%, resets 13:00 · weekly 90%, resets Fri 12:00\n"
                "ChatGPT runs dry at 12:27, 32 min before the reset",
                "critical", 10}},
        {"only the week reported", {{Provider::claude, live(std::nullopt, 11), true}},
            {"Claude 11% weekly", "Claude: weekly 11%, resets Fri 12:00", "low", 11}},
        {"three live, Copilot's month the lowest",
            {{Provider::chatGPT, live(34, 52), true}, {Provider::claude, live(72, 19), true},
                {Provider::copilot, month(20), true}},
            {"ChatGPT 34% · Claude 72% · Copilot 20% monthly",
                "ChatGPT: five-hour 34%, resets 13:00 · weekly 52%, resets Fri 12:00\n"
                "Claude: five-hour 72%, resets 13:00 · weekly 19%, resets Fri 12:00\n"
                "Copilot: monthly 20%, resets Jan 1\n"
                "ChatGPT lasts until the reset at this pace\n"
                "Claude lasts until the reset at this pace\n"
                "Copilot runs dry on Dec 20, 11 days before the reset",
                "low", 20}},
        {"Copilot not signed in",
            {{Provider::copilot, UsageState::unavailable("Not signed in · run copilot login"), false}},
            {"Meterly", "Copilot: Not signed in · run copilot login", "none", std::nullopt}},
        {"a live state the store no longer counts as live", {{Provider::claude, live(50, 50), false}},
            {"Meterly", "Claude: test", "none", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusBarView view = statusBarView(c.entries, kNow, TimeZone::utc());
        EXPECT_EQ(view.text, c.view.text);
        EXPECT_EQ(view.tooltip, c.view.tooltip);
        EXPECT_EQ(view.cssClass, c.view.cssClass);
        EXPECT_EQ(view.percentage, c.view.percentage);
    }
}

// The preferences' display and counts: the text, the tooltip and the
// percentage say the share used; the class stays the fuel's.
TEST(StatusBar, ThePreferencesFigures)
{
    UsageState copilot = month(41);
    UsageSnapshot counted = *copilot.snapshot();
    counted.windows.front().counts = UsageCounts{177, 300};
    const std::vector<StatusBarEntry> entries
        = {{Provider::chatGPT, live(34, 52), true}, {Provider::copilot, UsageState::live(counted), true}};
    Preferences used;
    used.display = FigureDisplay::used;
    const StatusBarView view = statusBarView(entries, kNow, TimeZone::utc(), used);
    EXPECT_EQ(view.text, "ChatGPT 66% used · Copilot 59% used monthly");
    EXPECT_EQ(view.tooltip.substr(0, view.tooltip.find("\nChatGPT lasts")),
        "ChatGPT: five-hour 66% used, resets 13:00 · weekly 48% used, resets Fri 12:00\n"
        "Copilot: monthly 59% · 177 of 300 used, resets Jan 1");
    EXPECT_EQ(view.percentage, 66);
    EXPECT_EQ(view.cssClass, "ok");

    Preferences plain;
    plain.counts = false;
    const StatusBarView withoutCounts = statusBarView(entries, kNow, TimeZone::utc(), plain);
    EXPECT_NE(withoutCounts.tooltip.find("Copilot: monthly 41%, resets Jan 1"), std::string::npos);
    EXPECT_NE(statusBarView(entries, kNow, TimeZone::utc()).tooltip.find("Copilot: monthly 41% · 123 of 300 left"),
        std::string::npos);
}

TEST(StatusBar, LinesAndFormats)
{
    // The tooltip is escaped twice for Waybar: first as markup, where < becomes &lt;, then as
    // JSON, where the line break becomes \n. The text format prints neither the tooltip nor the
    // class.
    const StatusBarView view{"ChatGPT 34% · Claude 72%", "a <b> & c\nd", "ok", 34};
    EXPECT_EQ(statusBarLine(StatusBarFormat::text, view), "ChatGPT 34% · Claude 72%\n");
    EXPECT_EQ(statusBarLine(StatusBarFormat::waybar, view),
        "{\"text\":\"ChatGPT 34% · Claude 72%\",\"tooltip\":\"a &lt;b&gt; &amp; c\\nd\",\"class\":\"ok\","
        "\"percentage\":34}\n");
    // Without a percentage the key is left out rather than written as null.
    EXPECT_EQ(statusBarLine(StatusBarFormat::waybar, {"Meterly", "x", "none", std::nullopt}),
        "{\"text\":\"Meterly\",\"tooltip\":\"x\",\"class\":\"none\"}\n");

    EXPECT_EQ(statusBarFormat(std::nullopt), StatusBarFormat::waybar);
    EXPECT_EQ(statusBarFormat("waybar"), StatusBarFormat::waybar);
    EXPECT_EQ(statusBarFormat("text"), StatusBarFormat::text);
    // A format that is given but unknown is refused and does not fall back to the default; upper
    // case counts as unknown.
    for (const char* bad : {"", "Text", "json", "--help"})
        EXPECT_EQ(statusBarFormat(std::string(bad)), std::nullopt) << bad;

    struct Row {
        std::vector<std::string> arguments;
        std::optional<std::string> format;
    };
    // In the last row --format has no value and comes through as an empty string, which
    // statusBarFormat refuses. It must not look like the first row, where no format was asked for
    // and Waybar's is used.
    const Row rows[] = {
        {{"meterly", "--status-bar"}, std::nullopt},
        {{"meterly", "--status-bar", "--format", "text"}, "text"},
        {{"meterly", "--format", "waybar", "--status-bar"}, "waybar"},
        {{"meterly", "--status-bar", "--format"}, ""},
    };
    for (const Row& row : rows) {
        const Invocation invocation = chooseMode(row.arguments);
        EXPECT_EQ(invocation.mode, Mode::statusBar);
        EXPECT_EQ(invocation.format, row.format);
    }
    EXPECT_EQ(chooseMode({"meterly", "--status-bar", "--version"}).mode, Mode::version) << "an earlier row wins";
}

} // namespace
} // namespace meterly
