#include "core/settings/Preferences.h"
#include "TempDir.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsFile.h"
#include "core/store/FuelAlerts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

namespace meterly {
namespace {

const Instant kNow = instantFromUnixSeconds(1'800'000'000);

EnvironmentLookup variables(std::map<std::string, std::string> set)
{
    return [set = std::move(set)](const char* name) -> const char* {
        auto found = set.find(name);
        return found == set.end() ? nullptr : found->second.c_str();
    };
}

TEST(Preferences, EachKeyChecksItsValues)
{
    const struct {
        std::string key, value;
        std::string written; // empty: refused
    } cases[] = {
        {"display", "used", "used"},
        {"display", "Used", ""},
        {"warn-levels", "10, 30,30", "30,10"},
        {"warn-levels", "off", "off"},
        {"warn-levels", "0,10", ""},
        {"warn-levels", "25%", ""},
        {"warn-levels", "", ""},
        {"runs-dry-warning", "off", "off"},
        {"runs-dry-warning", "no", ""},
        {"refresh", "30", "30"},
        {"refresh", "29", ""},
        {"refresh", "3601", ""},
        {"refresh", "60s", ""},
        {"icon-colour", "light", "light"},
        {"icon-colour", "white", ""},
        {"hidden", "copilot,chatgpt:work,copilot", "copilot,chatgpt:work"},
        {"hidden", "", ""},
        {"hidden", "mistral", ""},
        {"hidden", "chatgpt:", ""},
        {"counts", "off", "off"},
    };
    for (const auto& c : cases) {
        auto checked = PreferenceFile::check(c.key, c.value);
        const bool emptyHidden = c.key == "hidden" && c.value.empty();
        EXPECT_EQ(bool(checked), !c.written.empty() || emptyHidden) << c.key << " " << c.value;
        if (checked) {
            EXPECT_EQ(*checked, c.written) << c.key << " " << c.value;
        }
    }
    EXPECT_EQ(PreferenceFile::check("display", "sideways").error(), "display takes left or used, not \"sideways\"");
    EXPECT_EQ(PreferenceFile::check("colour", "dark").error(),
        "there is no preference \"colour\" (display, warn-levels, runs-dry-warning, refresh, icon-colour, hidden, "
        "counts)");
}

TEST(Preferences, TheFileTheDefaultsAndTheVariablesThatWin)
{
    const nlohmann::json document = nlohmann::json::parse(
        R"({"display": "used", "refresh": 120, "warn-levels": "five", "hidden": "chatgpt:work", "icon-colour": "dark"})");
    const LoadedPreferences loaded
        = PreferenceFile::fromDocument(document, variables({{"METERLY_TRAY_THEME", "Dark"}, {"METERLY_NOTIFY", "0"}}));
    EXPECT_EQ(loaded.values.display, FigureDisplay::used);
    EXPECT_EQ(loaded.values.refreshSeconds, 120);
    EXPECT_EQ(loaded.values.warnLevels, std::vector<int>{}) << "METERLY_NOTIFY=0 turns the warnings off";
    EXPECT_FALSE(loaded.values.runsDryWarning);
    EXPECT_EQ(loaded.values.iconColour, Preferences::IconColour::light) << "a dark panel has light rings";
    EXPECT_EQ(loaded.problems,
        std::vector<std::string>{"settings.json: warn-levels takes percents left from 1 to 99, comma-separated (such "
                                 "as 30,10), or off, not \"five\"; warn-levels is 25,10"});
    std::map<std::string, std::pair<std::string, std::string>> entries;
    for (const auto& entry : loaded.entries)
        entries[entry.key] = {entry.value, entry.origin};
    EXPECT_EQ(entries["display"], (std::pair<std::string, std::string>{"used", "file"}));
    EXPECT_EQ(entries["refresh"], (std::pair<std::string, std::string>{"120", "file"}));
    EXPECT_EQ(entries["warn-levels"], (std::pair<std::string, std::string>{"off", "METERLY_NOTIFY"}));
    EXPECT_EQ(entries["icon-colour"], (std::pair<std::string, std::string>{"light", "METERLY_TRAY_THEME"}));
    EXPECT_EQ(entries["counts"], (std::pair<std::string, std::string>{"on", "default"}));

    // Hidden by provider or by an account's name.
    const Preferences& values = loaded.values;
    EXPECT_TRUE(values.hides(Source(Provider::chatGPT, Account{"work", "/home/me/.codex-work"})));
    EXPECT_FALSE(values.hides(Source(Provider::chatGPT)));
    EXPECT_EQ(PreferenceFile::fromDocument(nlohmann::json(), variables({})).values, Preferences{});
}

TEST(Preferences, SettingOneKeepsTheRestAndNeverABrokenFile)
{
    test::TempDir home;
    const HostPaths paths{home.path()};
    ASSERT_TRUE(PreferenceFile::set(paths, "display", "used"));
    ASSERT_TRUE(PreferenceFile::set(paths, "counts", "off"));
    EXPECT_EQ(test::permissions(SettingsFile::location(paths)), 0600u);
    const Settings settings = Settings::load(paths, variables({}));
    EXPECT_EQ(settings.preferences.values.display, FigureDisplay::used);
    EXPECT_FALSE(settings.preferences.values.counts);
    EXPECT_EQ(settings.problems, std::vector<std::string>{});

    EXPECT_EQ(
        PreferenceFile::set(paths, "refresh", "1").error(), "refresh takes whole seconds from 30 to 3600, not \"1\"");
    const std::string broken = "{\"display\": \"used\",\n";
    test::writeText(SettingsFile::location(paths), broken);
    EXPECT_EQ(PreferenceFile::set(paths, "display", "left").error(),
        "settings.json: not valid JSON at line 2, column 1; nothing changed");
    EXPECT_EQ(test::readText(SettingsFile::location(paths)), broken);
    const Settings damaged = Settings::load(paths, variables({}));
    EXPECT_EQ(damaged.preferences.values, Preferences{}) << "the defaults, all of them";
    EXPECT_EQ(damaged.problems, std::vector<std::string>{"settings.json: not valid JSON at line 2, column 1"});
}

UsageSnapshot fiveHours(double remaining)
{
    UsageSnapshot snapshot;
    snapshot.observedAt = kNow;
    snapshot.set(WindowKind::fiveHour, FuelWindow{remaining, kNow + Seconds(3600)});
    return snapshot;
}

// The warnings follow the levels, the wording and the runs-dry switch.
TEST(Preferences, WarningsFollowThem)
{
    Preferences three;
    three.warnLevels = {50, 30, 5};
    three.display = FigureDisplay::used;
    three.runsDryWarning = false;
    FuelAlerts alerts;
    const TimeZone utc = TimeZone::utc();
    std::vector<FuelAlerts::Alert> told = alerts.update(Provider::chatGPT, fiveHours(45), kNow, utc, {}, three);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].summary, "ChatGPT: 55% of the five-hour fuel used");
    EXPECT_FALSE(told[0].critical);
    // A fast fall to 4 %: one warning for the levels crossed, urgent at the lowest, and no runs-dry sentence.
    told = alerts.update(Provider::chatGPT, fiveHours(4), kNow + Seconds(60), utc, {}, three);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].critical);

    Preferences off;
    off.warnLevels = {};
    FuelAlerts quiet;
    EXPECT_EQ(quiet.update(Provider::claude, fiveHours(20), kNow, utc, {}, off).size(), 0u);
    EXPECT_EQ(countsText(UsageCounts{177, 300}, FigureDisplay::left), "123 of 300 left");
    EXPECT_EQ(countsText(UsageCounts{177, 300}, FigureDisplay::used), "177 of 300 used");
}

} // namespace
} // namespace meterly
