#include "core/claude/ClaudeUsageProbe.h"

#include "FakeTool.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace meterly {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = ClaudeUsageProbe::Outcome::Kind;
// The fake's clock starts when its process was made, a moment after the probe
// began counting (to the 10 ms of the kernel's clock ticks): times since the
// start it records may be that much short.
constexpr long kFakeStartMs = 25;

struct Event {
    std::string what;
    long atMs = 0;
    std::string rest;
};

class ProbeTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path recordFile = dir / "record";
    std::vector<std::string> screens;

    ClaudeUsageProbe probe(const std::vector<std::string>& flags, double timeout = 30)
    {
        std::vector<std::string> all = {"--record", recordFile.string()};
        all.insert(all.end(), flags.begin(), flags.end());
        test::writeLauncher(dir / "bin/claude", test::fakeProgram("fake_claude"), all);
        ClaudeUsageProbe value;
        value.executable = dir / "bin/claude";
        value.workingDirectory = ClaudeUsageProbe::defaultWorkingDirectory(HostPaths{dir / "home"});
        value.timeout = timeout;
        value.footerWait = 3; // the fake shows its footer sooner than Claude Code
        value.debugScreen = [this](const std::string& text) { screens.push_back(text); };
        return value;
    }

    // The fake's record: "key <name> <ms>", "trusted", "exit <ms>", ...
    std::vector<Event> events() const
    {
        std::vector<Event> list;
        std::ifstream stream(recordFile);
        for (std::string line; std::getline(stream, line);) {
            std::istringstream words(line);
            Event event;
            words >> event.what;
            if (event.what == "key" || event.what == "ignored") {
                std::string name;
                words >> name >> event.atMs;
                event.what += " " + name;
            }
            std::getline(words, event.rest);
            list.push_back(event);
        }
        return list;
    }
    int count(const std::string& what) const
    {
        const auto list = events();
        return static_cast<int>(
            std::count_if(list.begin(), list.end(), [&](const Event& e) { return e.what == what; }));
    }
};

TEST_F(ProbeTest, ReadsTheUsageScreenAfterTrustingItsOwnFolder)
{
    const auto start = Clock::now();
    const auto outcome = probe({"--trust", "here"}).run();
    const auto took = Clock::now() - start;
    ASSERT_EQ(outcome.kind, Kind::usage) << (screens.empty() ? "" : screens.back());
    EXPECT_EQ(outcome.reading.sessionUsed, 42);
    EXPECT_EQ(outcome.reading.sessionResets, "7:57am (UTC)");
    EXPECT_EQ(outcome.reading.weekUsed, 17);
    EXPECT_EQ(outcome.reading.weekResets, "Dec 19, 10:40am (UTC)");
    EXPECT_LT(std::abs((currentInstant() - outcome.reading.observedAt).count()), 1.0);
    EXPECT_LT(took, 8s);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_NE(screens[0].find("Current week (all models)"), std::string::npos);

    const auto list = events();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].rest,
        R"( [--strict-mcp-config] [--mcp-config] [{"mcpServers":{}}] [--settings] [{"disableAllHooks":true}])");
    EXPECT_EQ(list[1].rest.find(" TERM=xterm-256color COLUMNS=120 LINES=50"), 0u) << list[1].rest;
    EXPECT_NE(list[1].rest.find("size=50x120 tty=yes controlling=yes"), std::string::npos) << list[1].rest;
    EXPECT_NE(list[1].rest.find("claude-usage-probe"), std::string::npos);
    EXPECT_EQ(count("trusted"), 1);
    EXPECT_EQ(count("key csi-B"), 1) << "the trust question is answered once";
    EXPECT_EQ(count("exit"), 1) << "the probe leaves with /exit";

    // Down, then Enter 0.3 s later; /usage no earlier than 1.5 s; Enter 0.4 s after it; ESC before /exit.
    std::vector<Event> keys;
    for (const auto& e : list)
        if (e.what.rfind("key ", 0) == 0)
            keys.push_back(e);
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(keys[0].what, "key csi-B");
    EXPECT_EQ(keys[1].what, "key enter");
    EXPECT_GE(keys[1].atMs - keys[0].atMs, 280);
    EXPECT_EQ(keys[2].what, "key enter");
    EXPECT_EQ(keys[2].rest, " input=/usage");
    EXPECT_GE(keys[2].atMs, 1500 + 400 - kFakeStartMs);
    EXPECT_EQ(keys[3].what, "key esc");
    EXPECT_EQ(keys.back().rest, " input=/exit");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "home/.local/share/meterly/claude-usage-probe"));
    struct stat attributes { };
    ::stat((dir / "home/.local/share/meterly/claude-usage-probe").c_str(), &attributes);
    EXPECT_EQ(attributes.st_mode & 0777, 0700u);
}

TEST_F(ProbeTest, NeverTrustsAnotherFolder)
{
    const auto start = Clock::now();
    const auto outcome = probe({"--trust", "other"}).run();
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(count("key csi-B"), 0);
    EXPECT_EQ(count("trusted"), 0);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_NE(screens[0].find("Accessing workspace:"), std::string::npos);
}

TEST_F(ProbeTest, OutcomesWithoutUsage)
{
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"signed out", {"--signed-out"}, Kind::signInRequired},
        {"no plan", {"--no-plan"}, Kind::noPlanUsage},
        {"exits at once", {"--exit-at-once"}, Kind::failed},
        // Claude Code 2.1.348's Usage tab.
        // Only the session block: the probe closes the dialog and watches the
        // prompt's footer, which says "Not logged in" only after a while.
        {"session only, billed by API", {"--usage-tab", "session", "--api-billing"}, Kind::noPlanUsage},
        {"session only, not signed in", {"--usage-tab", "session", "--signed-out", "--footer-after-ms", "3500"},
            Kind::signInRequired},
        {"no limits for this sign-in", {"--usage-tab", "no-limits"}, Kind::noPlanUsage},
        {"usage data not loaded", {"--usage-tab", "cannot-load"}, Kind::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(recordFile);
        screens.clear();
        const auto start = Clock::now();
        EXPECT_EQ(probe(c.flags).run().kind, c.kind);
        EXPECT_LT(Clock::now() - start, 6s);
        EXPECT_EQ(screens.size(), 1u);
        for (const auto& e : events())
            EXPECT_NE(e.rest, " input=/exit") << "nothing is typed to leave";
    }
    EXPECT_EQ(ClaudeUsageProbe{}.run().kind, Kind::failed) << "no executable";
}

TEST_F(ProbeTest, TypesUsageTwiceAtMostThenGivesUp)
{
    const auto start = Clock::now();
    const auto outcome = probe({"--never-react"}, 9).run();
    const auto took = Clock::now() - start;
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 10500ms);
    // The fake records what it ignores: "/usage", then CR; ESC, "/usage", CR.
    std::vector<Event> typed;
    for (const auto& e : events())
        if (e.what.rfind("ignored", 0) == 0)
            typed.push_back(e);
    ASSERT_EQ(typed.size(), 5u);
    EXPECT_EQ(typed[0].what, "ignored 6");
    EXPECT_EQ(typed[1].what, "ignored 1");
    EXPECT_EQ(typed[2].what, "ignored 1");
    EXPECT_EQ(typed[3].what, "ignored 6");
    EXPECT_GE(typed[0].atMs, 1500 - kFakeStartMs);
    EXPECT_GE(typed[3].atMs - typed[1].atMs, 6000);
}

// Claude Code asks its terminal questions at once but may draw nothing for
// many seconds: nothing is typed until something is drawn and has gone quiet.
TEST_F(ProbeTest, TypesNothingIntoABlankScreen)
{
    const auto outcome = probe({"--blank-ms", "2500"}).run();
    EXPECT_EQ(outcome.kind, Kind::usage) << (screens.empty() ? "" : screens.back());
    EXPECT_EQ(count("early"), 0) << "a key was typed before anything was drawn";
    for (const auto& e : events()) {
        if (e.what == "key enter" && e.rest == " input=/usage") {
            EXPECT_GE(e.atMs, 2500 + 600 + 400);
        }
    }
}

// The ESC that closes the usage screen and "/exit" come apart: read together,
// Claude Code takes them for one meta key and stays until it is signalled.
TEST_F(ProbeTest, LeavesByItselfAfterTheUsageScreen)
{
    const auto outcome = probe({}).run();
    ASSERT_EQ(outcome.kind, Kind::usage);
    EXPECT_EQ(count("key esc+lost"), 0);
    EXPECT_EQ(count("key esc"), 1);
    EXPECT_EQ(count("exit"), 1) << "it left on /exit, not on a signal";
}

TEST_F(ProbeTest, LoadingNeverTypesAgainAndStubbornChildrenAreKilled)
{
    const auto start = Clock::now();
    const auto outcome = probe({"--loading-forever", "--ignore-term"}, 5).run();
    const auto took = Clock::now() - start;
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(count("key enter"), 1) << "one /usage only";
    EXPECT_GE(took, 6900ms) << "5 s, then 2 s for SIGTERM before SIGKILL";
    EXPECT_LT(took, 8500ms);
    EXPECT_EQ(count("exit"), 0);
}

} // namespace
} // namespace meterly
