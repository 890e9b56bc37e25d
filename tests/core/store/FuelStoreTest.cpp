#include "core/store/FuelStore.h"

#include "Printers.h"
#include "TempDir.h"
#include "core/claude/ClaudeCache.h"
#include "core/claude/ClaudeReader.h"
#include "core/codex/CodexReader.h"
#include "core/copilot/CopilotReader.h"
#include "core/grokbot/GrokBotReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <future>

namespace meterly {
namespace {

using Outcome = ClaudeUsageProbe::Outcome;
using Status = ClaudeStatusLineSetup::Status;

const Instant kStart = instantFromUnixSeconds(1'797'400'000); // 2026-12-16 05:46:40 UTC

// Holds jobs until the test runs them, one at a time, in any order.
class StepExecutor final : public Executor {
public:
    // Only queues, so refresh() returns with its reads still open and a test can look at the store
    // in between.
    void run(Job job) override { m_jobs.push_back(std::move(job)); }
    std::size_t pending() const { return m_jobs.size(); }
    // Plays both halves of a job: the first call does the read and returns a continuation, the
    // second runs that continuation at once. The job is taken off the queue before it runs, so it
    // may add others. The oldest job goes first, and the queue must not be empty.
    void runNext()
    {
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        job()();
    }
    // The queue is looked at again after each job, so jobs added along the way are run as well.
    void runAll()
    {
        while (!m_jobs.empty())
            runNext();
    }

private:
    std::deque<Job> m_jobs;
};

class StoreTest : public ::testing::Test {
protected:
    test::TempDir home;
    test::TempDir root;
    Instant now = kStart;
    int chatGPTReads = 0;
    int copilotReads = 0;
    UsageState copilotState = UsageState::unavailable("Not signed in · run copilot login");
    int probeRuns = 0;
    UsageState chatGPTState = UsageState::authRequired();
    // A failed probe adds nothing of its own: Claude's state then comes from the cache or the
    // connection status, so tests about other things can leave this as it is.
    Outcome probeOutcome = Outcome::of(Outcome::Kind::failed);
    bool probeFound = true;
    // Finishes the reads within refresh(), so tests using it can check the results as soon as the
    // call returns.
    InlineExecutor inlineExecutor;

    // The reads the readers make; a test may replace them before environment().
    std::function<UsageState()> readChatGPT = [this] {
        ++chatGPTReads;
        return chatGPTState;
    };
    std::function<Outcome(const ClaudeUsageProbe&)> runProbe = [this](const ClaudeUsageProbe&) {
        ++probeRuns;
        return probeOutcome;
    };

    FuelStore::Environment environment()
    {
        FuelStore::Environment e;
        e.paths = HostPaths{home.path(), root.path()};
        e.executablePath = "/opt/meterly/bin/meterly";
        e.clock = [this] { return now; };
        e.timeZone = [] { return TimeZone::utc(); };
        ClaudeReader::Hooks claude;
        claude.makeProbe = [this](const ReaderContext&, const Account&) -> std::optional<ClaudeUsageProbe> {
            if (!probeFound)
                return std::nullopt;
            return ClaudeUsageProbe{};
        };
        claude.runProbe = runProbe;
        e.readers = {std::make_shared<CodexReader>(
                         [read = readChatGPT](const Account&, const ReaderContext&) { return read(); }),
            std::make_shared<ClaudeReader>(claude), std::make_shared<GrokBotReader>(),
            std::make_shared<CopilotReader>([this](const Account&, const ReaderContext&) {
                ++copilotReads;
                return copilotState;
            })};
        return e;
    }

    // Creates a stand-alone script at the path, with its parent directories. The mode is set
    // either way, since detection of command line tools depends on the executable bit.
    void place(const std::filesystem::path& path, bool executable = true)
    {
        std::filesystem::create_directories(path.parent_path());
        test::writeText(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), executable ? 0755 : 0644);
    }
    void writeSettings(const std::string& text)
    {
        std::filesystem::create_directories(home / ".claude");
        test::writeText(home / ".claude/settings.json", text);
    }
    void installAll()
    {
        place(root / "usr/local/bin/codex");
        writeSettings("{}");
        std::filesystem::create_directories(root / "Applications/Grok.app");
    }
    // Takes the share used, while the states show the share left: 20 here appears as
    // FuelWindow{80}. Without fiveHourUsed the cache exists but holds no window, which is a
    // different case from no cache at all. resetsIn counts seconds from the test clock, so now
    // must be set first.
    void writeCache(Instant observedAt, std::optional<double> fiveHourUsed, std::optional<double> resetsIn = {})
    {
        ClaudeCache cache;
        cache.observedAt = observedAt;
        if (fiveHourUsed)
            cache.fiveHour = ClaudeCache::Window{
                fiveHourUsed, resetsIn ? std::optional<double>(unixSeconds(now) + *resetsIn) : std::nullopt};
        const auto path = ClaudeCache::location(HostPaths{home.path()});
        std::filesystem::create_directories(path.parent_path());
        test::writeText(path, cache.encode());
    }
    // Like the cache, a probe reports the share used: sessionUsed 30 becomes a five-hour window
    // with 70 left. The weekly figure stays unset.
    static Outcome usageOutcome(double sessionUsed, Instant observedAt)
    {
        Outcome outcome{Outcome::Kind::usage, {}};
        outcome.reading.sessionUsed = sessionUsed;
        outcome.reading.observedAt = observedAt;
        return outcome;
    }
};

// Detection is called directly, without a store or readers, so it rests on the files and
// directories alone. The first half adds to one home step by step; the second tries each candidate
// path by itself.
TEST_F(StoreTest, DetectionCandidatesInOrder)
{
    const HostPaths paths{home.path(), root.path()};
    EXPECT_EQ(FuelStore::detectInstalledProviders(paths), std::vector<Provider>{});

    writeSettings("{}");
    EXPECT_EQ(FuelStore::detectInstalledProviders(paths), std::vector<Provider>{Provider::claude})
        << "Claude Code's settings alone make Claude installed";
    place(root / "usr/local/bin/codex", false);
    EXPECT_EQ(FuelStore::detectInstalledProviders(paths), std::vector<Provider>{Provider::claude})
        << "a codex that is not executable does not count";
    std::filesystem::create_directories(home / "Applications/GrokBot.app");
    ::chmod((root / "usr/local/bin/codex").c_str(), 0755);
    // Claude was there first, yet ChatGPT leads: the result follows a fixed order of providers and
    // not the order in which they appeared.
    EXPECT_EQ(FuelStore::detectInstalledProviders(paths),
        (std::vector<Provider>{Provider::chatGPT, Provider::claude, Provider::grokBot}));

    struct Case {
        const char* name;
        std::filesystem::path path;
        bool directory;
        Provider provider;
    };
    // The paths are written against the fixture's home and root, because the directories each case
    // really uses do not exist until the loop makes them.
    const std::vector<Case> cases = {
        {"ChatGPT app", root / "Applications/ChatGPT.app", true, Provider::chatGPT},
        {"Codex app in home", home / "Applications/Codex.app", true, Provider::chatGPT},
        {"codex in homebrew", root / "opt/homebrew/bin/codex", false, Provider::chatGPT},
        {"codex in ~/.local/bin", home / ".local/bin/codex", false, Provider::chatGPT},
        {"Claude app", root / "Applications/Claude.app", true, Provider::claude},
        {"claude in /usr/local/bin", root / "usr/local/bin/claude", false, Provider::claude},
        {"claude in ~/.claude/local", home / ".claude/local/claude", false, Provider::claude},
        {"Grok Bot app", root / "Applications/Grok Bot.app", true, Provider::grokBot},
        {"Grok app in home", home / "Applications/Grok.app", true, Provider::grokBot},
        {"copilot in ~/.npm-global/bin", home / ".npm-global/bin/copilot", false, Provider::copilot},
        {"copilot in /usr/bin", root / "usr/bin/copilot", false, Provider::copilot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh directories for each case make the one path the only thing to find, so the result
        // must be exactly one provider.
        test::TempDir caseHome;
        test::TempDir caseRoot;
        // Moves a path from the fixture's directories to those of the case. Seen from home, a path
        // inside it has no leading "..": home/.local/bin/codex gives .local/bin/codex and goes
        // under caseHome. A path under root starts with ".." there and goes under caseRoot.
        const auto relocated = [&](const std::filesystem::path& path) {
            const auto fromHome = path.lexically_relative(home.path());
            if (!fromHome.empty() && *fromHome.begin() != "..")
                return caseHome / fromHome;
            return caseRoot / path.lexically_relative(root.path());
        };
        const auto path = relocated(c.path);
        if (c.directory)
            std::filesystem::create_directories(path);
        else
            place(path);
        EXPECT_EQ(
            FuelStore::detectInstalledProviders({caseHome.path(), caseRoot.path()}), std::vector<Provider>{c.provider});
    }
}

TEST_F(StoreTest, RefreshWritesInOrderAndNotifiesOnlyChanges)
{
    installAll();
    StepExecutor executor;
    // The store is declared after its executor and so is destroyed before it, which keeps the
    // executor reference valid for the store's whole life.
    FuelStore store(environment(), executor);
    std::vector<FuelStore::Property> changes;
    store.addObserver([&](FuelStore::Property property) { changes.push_back(property); });
    int updates = 0;
    store.didUpdate = [&] { ++updates; };
    // With no probe to run, Claude's state is settled inside refresh() and ChatGPT's read is the
    // one job left in the queue.
    probeFound = false;
    // Before the first refresh nothing is stored, and what is shown depends on the provider: Grok
    // Bot has no figures to wait for, ChatGPT has.
    EXPECT_EQ(store.displayState(Provider::grokBot, now), UsageState::unsupported(Provider::grokBot));
    EXPECT_EQ(store.displayState(Provider::chatGPT, now), UsageState::loading());

    store.refresh(false);
    EXPECT_TRUE(store.refreshing());
    EXPECT_EQ(store.states().size(), 2u) << "GrokBot and Claude are written before ChatGPT's read returns";
    EXPECT_EQ(store.states().at(Provider::claude), UsageState::unavailable("Claude Code not connected"));
    // The refused call must leave no trace: one job is still pending, and after it there is one
    // update and one ChatGPT read.
    store.refresh(true); // refused: one runs
    EXPECT_EQ(executor.pending(), 1u);
    EXPECT_EQ(updates, 0);
    executor.runAll();
    EXPECT_FALSE(store.refreshing());
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(store.states().at(Provider::chatGPT), UsageState::authRequired());
    EXPECT_EQ(chatGPTReads, 1);
    using P = FuelStore::Property;
    // The three states entries are the writes for Grok Bot, Claude and ChatGPT. The closing
    // refreshing entry comes after the last of them, so an observer that sees it finds all the
    // states in place.
    EXPECT_EQ(changes, (std::vector<P>{P::refreshing, P::claudeSetup, P::states, P::states, P::states, P::refreshing}));

    changes.clear();
    store.refresh(false);
    executor.runAll();
    // The second round reads again but gets the same values, so only the refreshing flag goes on
    // and off. didUpdate is called all the same: it marks the end of a refresh, not a change.
    EXPECT_EQ(changes, (std::vector<P>{P::refreshing, P::refreshing})) << "equal values tell no one";
    EXPECT_EQ(updates, 2);
}

// A source whose read hangs (here the probe, never run) holds back nothing
// of the others: each reading is published as it arrives.
TEST_F(StoreTest, EachReadingIsPublishedAsItArrives)
{
    place(root / "usr/local/bin/codex");
    writeSettings("{}");
    writeCache(now, 10);
    chatGPTState = UsageState::freePlan();
    StepExecutor executor;
    FuelStore store(environment(), executor);
    store.refresh(false);
    // If a job were missing, runNext() below would take from an empty queue, so the test stops
    // here.
    ASSERT_EQ(executor.pending(), 2u) << "Codex and the probe";
    EXPECT_EQ(store.states().at(Provider::claude).kind(), UsageState::Kind::live)
        << "the cache's figures do not wait for the probe";
    // ChatGPT's job was queued first. Its continuation publishes the state at once, but the
    // refresh stays open until the probe's job has ended too.
    executor.runNext();
    EXPECT_TRUE(store.refreshing());
    EXPECT_EQ(store.states().at(Provider::chatGPT), UsageState::freePlan()) << "nor does ChatGPT's";
    executor.runNext();
    EXPECT_FALSE(store.refreshing());
}

// With no read to wait for, the end of the refresh cannot hang on a continuation, so this guards
// against a store that stays refreshing for good. claudeSetup() is empty here because Claude is
// not installed.
TEST_F(StoreTest, NothingInstalledStillUpdatesOnce)
{
    FuelStore store(environment(), inlineExecutor);
    int updates = 0;
    store.didUpdate = [&] { ++updates; };
    store.refresh(false);
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(store.states().empty());
    EXPECT_EQ(store.claudeSetup(), std::nullopt);
    EXPECT_EQ(chatGPTReads, 0);
}

TEST_F(StoreTest, UninstalledProvidersKeepTheirStateButAreNotLive)
{
    place(root / "usr/local/bin/codex");
    chatGPTState = UsageState::live({FuelWindow{40, std::nullopt}, std::nullopt, now, "ChatGPT"});
    FuelStore store(environment(), inlineExecutor);
    store.refresh(false);
    EXPECT_EQ(store.liveProviders(now), std::vector<Provider>{Provider::chatGPT});
    std::filesystem::remove(root / "usr/local/bin/codex");
    store.refresh(false);
    EXPECT_EQ(store.installedProviders(), std::vector<Provider>{});
    // The old reading is kept in states() and left out by liveProviders(), so code that uses
    // states() directly must check installation itself. The second refresh did not read ChatGPT
    // again, hence one read in all.
    EXPECT_EQ(store.states().count(Provider::chatGPT), 1u);
    EXPECT_EQ(store.liveProviders(now), std::vector<Provider>{});
    EXPECT_EQ(chatGPTReads, 1);
}

TEST_F(StoreTest, StalenessAndResetWindows)
{
    place(root / "usr/local/bin/codex");
    FuelStore store(environment(), inlineExecutor);
    // Puts a snapshot into the store the way a real reading gets there. It works with the clock
    // standing still because ChatGPT's reads are not throttled.
    auto show = [&](UsageSnapshot snapshot) {
        chatGPTState = UsageState::live(std::move(snapshot));
        store.refresh(false);
    };
    const FuelWindow open{40, std::nullopt};

    // The limit belongs to the live side: at an age of 900 s the figures still count, at 901 s
    // they do not. Only the time passed in moves here, so staleness is worked out on asking and
    // not stored.
    show({open, std::nullopt, now - Seconds(900), "ChatGPT"});
    EXPECT_EQ(store.liveProviders(now), std::vector<Provider>{Provider::chatGPT});
    EXPECT_EQ(store.displayState(Provider::chatGPT, now).kind(), UsageState::Kind::live);
    EXPECT_EQ(
        store.displayState(Provider::chatGPT, now + Seconds(1)), UsageState::unavailable("Usage is stale · refresh"));
    EXPECT_EQ(store.liveProviders(now + Seconds(1)), std::vector<Provider>{});

    // The two questions part ways for a snapshot 10 s ahead of the clock: displayState() still
    // shows it, liveProviders() leaves it out.
    show({open, std::nullopt, now + Seconds(10), "ChatGPT"});
    EXPECT_EQ(store.displayState(Provider::chatGPT, now).kind(), UsageState::Kind::live);
    EXPECT_EQ(store.liveProviders(now), std::vector<Provider>{}) << "a snapshot from the future is not live";

    // The five-hour window reset 60 s ago, so its 40 % says nothing about the present and is
    // dropped from what is shown. The weekly window is still open and keeps the provider live.
    show({FuelWindow{40, now - Seconds(60)}, FuelWindow{10, now + Seconds(86400)}, now, "ChatGPT"});
    EXPECT_EQ(store.displayState(Provider::chatGPT, now),
        UsageState::live({std::nullopt, FuelWindow{10, now + Seconds(86400)}, now, "ChatGPT"}));
    EXPECT_EQ(store.liveProviders(now), std::vector<Provider>{Provider::chatGPT});

    // With its only window past the reset, a fresh snapshot has nothing left to show and the
    // provider no longer counts as live.
    show({FuelWindow{40, now - Seconds(60)}, std::nullopt, now, "ChatGPT"});
    EXPECT_EQ(store.liveProviders(now), std::vector<Provider>{});
    EXPECT_EQ(store.displayState(Provider::chatGPT, now).summary(), "No matching quota windows");
}

// The wait counts from the last probe, not from the start: 60 s when forced, 300 s otherwise. The
// probe at 60 s therefore moves the next unforced one to 360 s. The probes here all fail, so a
// failed one uses up its turn too.
TEST_F(StoreTest, ProbeThrottle)
{
    writeSettings("{}");
    FuelStore store(environment(), inlineExecutor);
    store.refresh(false);
    EXPECT_EQ(probeRuns, 1);

    struct Step {
        double after; // seconds since the start
        bool force;
        int runs; // probe runs so far
    };
    const std::vector<Step> steps = {
        {59, true, 1}, // forced, 59 s after the probe: not yet
        {60, true, 2}, // forced at 60 s: due
        {359, false, 2}, // 299 s after the last probe
        {360, false, 3}, // 300 s
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.after);
        now = kStart + Seconds(step.after);
        store.refresh(step.force);
        EXPECT_EQ(probeRuns, step.runs);
    }

    probeFound = false;
    // 1000 s is beyond both waits, so only the missing executable can explain that the count stays
    // at 3.
    now += Seconds(1000);
    store.refresh(true);
    EXPECT_EQ(probeRuns, 3) << "no executable, no probe";
}

TEST_F(StoreTest, CopilotIsReadAtFirstThenEveryFiveMinutesOrWhenAsked)
{
    FuelStore store(environment(), inlineExecutor);
    store.refresh(false);
    EXPECT_EQ(copilotReads, 0) << "not installed, never started";

    place(home / ".local/bin/copilot");
    UsageSnapshot month;
    month.set(WindowKind::monthly, FuelWindow{41, kStart + Seconds(14 * 86400)});
    month.observedAt = kStart;
    month.source = "Copilot CLI";
    copilotState = UsageState::live(month);
    store.refresh(false);
    EXPECT_EQ(copilotReads, 1);
    EXPECT_EQ(store.liveProviders(now), std::vector<Provider>{Provider::copilot});
    EXPECT_EQ(store.displayState(Provider::copilot, now), copilotState);

    // Forced (the popover opening) keeps the five minutes; asked (Refresh) reads at once.
    const struct {
        double after;
        bool force, asked;
        int reads;
    } steps[] = {{60, false, false, 1}, {120, true, false, 1}, {299, false, false, 1}, {300, false, false, 2},
        {360, true, true, 3}, {400, false, false, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.after);
        now = kStart + Seconds(step.after);
        store.refresh(step.force, step.asked);
        EXPECT_EQ(copilotReads, step.reads);
    }
    EXPECT_EQ(store.displayState(Provider::copilot, now).kind(), UsageState::Kind::live)
        << "a throttled refresh keeps the last reading";
    now = kStart + Seconds(14 * 86400);
    EXPECT_EQ(store.displayState(Provider::copilot, now), UsageState::unavailable("Usage is stale · refresh"));
}

// Claude's state can come from the status line's cache or from the probe. Between two usable
// readings the newer one wins. A probe result that says why there are no figures shows only if the
// cache has no live ones, and a failed probe leaves the cache's state or the fallback text.
TEST_F(StoreTest, ClaudeMerge)
{
    writeSettings("{}");
    const FuelWindow window70{70, std::nullopt};
    struct Case {
        const char* name;
        // Called in the loop and not when the table is built, because the cases would otherwise
        // overwrite each other's cache before the first one ran.
        std::function<void()> arrange;
        Outcome outcome;
        UsageState expected;
    };
    const Instant probeTime = kStart;
    const UsageState probeLive = UsageState::live({window70, std::nullopt, probeTime, "Claude Code · /usage"});
    // In the row with usageOutcome(130, ...) more than 100 % is used, which makes no window, so
    // the cache's text shows although the probe is newer. In the row for a failed probe the cache
    // is 2000 s old, past the 900 s for which figures count.
    const std::vector<Case> cases = {
        {"no cache, not connected", [] {}, Outcome::of(Outcome::Kind::failed),
            UsageState::unavailable("Claude Code not connected")},
        {"cache newer wins", [&] { writeCache(probeTime + Seconds(5), 20); }, usageOutcome(30, probeTime),
            UsageState::live(
                {FuelWindow{80, std::nullopt}, std::nullopt, probeTime + Seconds(5), "Claude Code · status line"})},
        {"equal times: the probe wins", [&] { writeCache(probeTime, 20); }, usageOutcome(30, probeTime), probeLive},
        {"probe newer wins", [&] { writeCache(probeTime - Seconds(5), 20); }, usageOutcome(30, probeTime), probeLive},
        {"probe without windows does not count", [&] { writeCache(probeTime - Seconds(5), std::nullopt); },
            usageOutcome(130, probeTime), UsageState::unavailable("Claude has not reported quota")},
        {"sign-in beats a cache without quota", [&] { writeCache(probeTime, std::nullopt); },
            Outcome::of(Outcome::Kind::signInRequired), UsageState::unavailable("Sign in to Claude Code")},
        {"a live cache beats sign-in", [&] { writeCache(probeTime, 20); }, Outcome::of(Outcome::Kind::signInRequired),
            UsageState::live({FuelWindow{80, std::nullopt}, std::nullopt, probeTime, "Claude Code · status line"})},
        {"no plan", [&] { writeCache(probeTime, std::nullopt); }, Outcome::of(Outcome::Kind::noPlanUsage),
            UsageState::unavailable("Claude plan usage not available")},
        {"failed leaves the cache state", [&] { writeCache(probeTime - Seconds(2000), 20); },
            Outcome::of(Outcome::Kind::failed),
            UsageState::unavailable("No recent Claude data · use Claude Code to update")},
        {"oversized cache is no cache",
            [&] {
                writeCache(probeTime, 20);
                std::string text = test::readText(ClaudeCache::location(HostPaths{home.path()}));
                // The text gains only trailing blanks, so it is refused for its size: 16,385 bytes
                // is one more than 16 KiB.
                text.resize(16'385, ' ');
                test::writeText(ClaudeCache::location(HostPaths{home.path()}), text);
            },
            Outcome::of(Outcome::Kind::failed), UsageState::unavailable("Claude Code not connected")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one home, so what an earlier case left under Library is removed before
        // the next is arranged.
        std::filesystem::remove_all(home / "Library");
        now = kStart;
        c.arrange();
        probeOutcome = c.outcome;
        // A new store for each case has no earlier probe, so the throttle does not hold back this
        // one and no older outcome is remembered.
        FuelStore store(environment(), inlineExecutor);
        store.refresh(false);
        EXPECT_EQ(store.states().at(Provider::claude), c.expected);
    }
}

TEST_F(StoreTest, ProbeOutcomesOutliveTheirRefresh)
{
    writeSettings("{}");
    FuelStore store(environment(), inlineExecutor);
    probeOutcome = Outcome::of(Outcome::Kind::signInRequired);
    store.refresh(false);
    EXPECT_EQ(store.states().at(Provider::claude), UsageState::unavailable("Sign in to Claude Code"));
    // 100 s is short of the 300 s between probes, so this refresh must show the remembered sign-in
    // text without a new probe.
    now += Seconds(100);
    store.refresh(false);
    EXPECT_EQ(probeRuns, 1);
    EXPECT_EQ(store.states().at(Provider::claude), UsageState::unavailable("Sign in to Claude Code"))
        << "until the next probe replaces it";

    // A reading counts for 900 seconds, then the cache's state shows.
    probeOutcome = usageOutcome(30, kStart + Seconds(300));
    now = kStart + Seconds(300);
    store.refresh(false);
    EXPECT_EQ(store.states().at(Provider::claude).kind(), UsageState::Kind::live);
    writeCache(kStart, 20); // stale by then
    // The second probe ran at 300 s, so another is due. Its reading was taken at 300 s and is 901
    // s old, one second too many; the cache is 1201 s old. Neither counts, and the cache's stale
    // text is shown.
    now = kStart + Seconds(1201);
    store.refresh(false); // the new probe reads the same, now 901 s old, screen
    EXPECT_EQ(probeRuns, 3);
    EXPECT_EQ(store.states().at(Provider::claude),
        UsageState::unavailable("No recent Claude data · use Claude Code to update"));
}

TEST_F(StoreTest, FallbackTextsByConnectionStatus)
{
    EXPECT_EQ(ClaudeReader::fallbackState(Status::claudeCodeMissing),
        UsageState::unavailable("Needs Claude Code to report quota"));
    EXPECT_EQ(ClaudeReader::fallbackState(Status::notConnected), UsageState::unavailable("Claude Code not connected"));
    EXPECT_EQ(
        ClaudeReader::fallbackState(Status::otherStatusLine), UsageState::unavailable("Claude Code not connected"));
    EXPECT_EQ(ClaudeReader::fallbackState(Status::unreadableSettings),
        UsageState::unavailable("Claude Code settings unreadable"));
    EXPECT_EQ(ClaudeReader::fallbackState(Status::connected),
        UsageState::unavailable("Connected · send a message in Claude Code"));

    // Connected, no data yet: the store says so.
    writeSettings("{}");
    FuelStore store(environment(), inlineExecutor);
    // No refresh() is called by the test: connectClaude() does one itself, so both the setup
    // status and the state are current when it returns.
    store.connectClaude();
    EXPECT_EQ(store.claudeSetup(), Status::connected);
    EXPECT_EQ(
        store.states().at(Provider::claude), UsageState::unavailable("Connected · send a message in Claude Code"));
    // Being connected is not enough to end the setup; with no figures from Claude yet it still
    // counts as needed.
    EXPECT_TRUE(store.claudeNeedsSetup(now));
}

TEST_F(StoreTest, ActionMessages)
{
    // A status line of the user's own must survive the round trip. Connecting wraps it, and after
    // disconnecting the status is otherStatusLine again.
    writeSettings(R"({"statusLine":{"type":"command","command":"~/bin/mine.sh"}})");
    FuelStore store(environment(), inlineExecutor);
    int updates = 0;
    store.didUpdate = [&] { ++updates; };

    store.disconnectClaude();
    EXPECT_EQ(store.claudeSetupMessage(), "Claude Code is not connected to Meterly.");
    EXPECT_EQ(updates, 1) << "the action is followed by a refresh";

    store.connectClaude();
    EXPECT_EQ(store.claudeSetupMessage(),
        "Connected. Your own status line still shows in Claude Code. Backup: ~/.claude/"
        "settings.json.meterly-backup-20261216-054640");
    EXPECT_EQ(store.claudeSetup(), Status::connected);

    // The backup's name carries the clock to the second, so one second more gives the second
    // backup a name of its own: 054641 after 054640.
    now += Seconds(1);
    store.disconnectClaude();
    EXPECT_EQ(store.claudeSetupMessage(),
        "Disconnected. Claude Code settings restored. Backup: ~/.claude/settings.json.meterly-backup-20261216-054641");
    EXPECT_EQ(store.claudeSetup(), Status::otherStatusLine);
    store.clearClaudeSetupMessage();
    EXPECT_EQ(store.claudeSetupMessage(), std::nullopt);
}

// The tray's icon is a picture: it is drawn again when what it shows changes
// by the clock alone, a window's reset or the figures turning stale.
TEST_F(StoreTest, NextDisplayChangeByTheClock)
{
    place(root / "usr/local/bin/codex");
    const Instant start = now;
    UsageSnapshot snapshot;
    snapshot.observedAt = start;
    snapshot.set(WindowKind::fiveHour, FuelWindow{40, start + Seconds(600)});
    snapshot.set(WindowKind::weekly, FuelWindow{70, start + Seconds(86400)});
    readChatGPT = [snapshot] { return UsageState::live(snapshot); };
    FuelStore store(environment(), inlineExecutor);
    EXPECT_EQ(store.nextDisplayChange(start), std::nullopt) << "nothing live yet";
    store.refresh(false);
    EXPECT_EQ(store.nextDisplayChange(start), start + Seconds(600)) << "the five-hour reset";
    EXPECT_EQ(store.nextDisplayChange(start + Seconds(600)), start + Seconds(FuelStore::kStaleAfter)) << "stale";
    EXPECT_EQ(store.nextDisplayChange(start + Seconds(FuelStore::kStaleAfter)), start + Seconds(86400));
    EXPECT_EQ(store.nextDisplayChange(start + Seconds(86400)), std::nullopt);
}

TEST_F(StoreTest, ChatGPTAndTheProbeOverlap)
{
    place(root / "usr/local/bin/codex");
    writeSettings("{}");
    MainQueue main;
    // Jobs run on threads, and their continuations are posted to main, which runUntil() runs on
    // the test's thread. The order of declaration matters: store and executor are destroyed before
    // the queue that the executor posts to.
    ThreadExecutor executor([&main](Executor::Continuation continuation) { main.post(std::move(continuation)); });
    // The replacement captures nothing, nor does the one for the probe, so no worker thread
    // touches the fixture's plain int counters.
    readChatGPT = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return UsageState::authRequired();
    };
    runProbe = [](const ClaudeUsageProbe&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return Outcome::of(Outcome::Kind::noPlanUsage);
    };
    FuelStore store(environment(), executor);
    bool updated = false;
    store.didUpdate = [&] { updated = true; };
    const auto start = std::chrono::steady_clock::now();
    store.refresh(false);
    main.runUntil([&] { return updated; });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    // One after the other the reads would take at least 2000 ms, side by side about 1000; 1600
    // lies between and leaves room for a slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(1600)) << "the two reads run side by side";
    EXPECT_EQ(store.states().at(Provider::chatGPT), UsageState::authRequired());
    EXPECT_EQ(store.states().at(Provider::claude), UsageState::unavailable("Claude plan usage not available"));
}

} // namespace
} // namespace meterly

namespace meterly {
namespace {

// A quitting application does not wait for a read whose result nobody will
// see: with patience the executor leaves a stuck job behind and drops its
// continuation; without, it waits for the job.
TEST(ThreadExecutorTest, WaitsOrAbandonsJobsWhenDestroyed)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The job can outlive both its executor and the scope, so it shares ownership of the flag, and
    // the posting function does the same with the counter. They are atomic because threads write
    // them while the test reads.
    auto posted = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        // Counts the posts and throws the continuation away, so posted tells whether one was
        // handed over and not whether it ran. The patience is 20 ms, and the job cannot end in
        // that time since release is set only after the scope.
        ThreadExecutor executor([posted](Executor::Continuation) { ++*posted; }, std::chrono::milliseconds(20));
        executor.run([released, ended]() -> Executor::Continuation {
            released.wait();
            *ended = true;
            return [] {};
        });
    }
    EXPECT_FALSE(*ended) << "the destructor did not wait for the stuck job";
    EXPECT_TRUE(ThreadExecutor::anyAbandoned());
    release.set_value();
    // Gives the abandoned job up to 500 times 2 ms, about a second, to end, and goes on as soon as
    // it has.
    for (int i = 0; i < 500 && !*ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The flag is set just before the job returns its continuation, so a little more time is
    // needed before a count of zero means anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(*posted, 0) << "its continuation is dropped";

    std::promise<void> second;
    std::shared_future<void> secondReleased = second.get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Lives outside the scope so that it can be joined after the executor is gone; destroying a
    // thread that is still joinable ends the program.
    std::thread releaser;
    {
        ThreadExecutor patient([posted](Executor::Continuation) { ++*posted; });
        patient.run([secondReleased, finished]() -> Executor::Continuation {
            secondReleased.wait();
            *finished = true;
            return [] {};
        });
        // The destructor at the end of this scope blocks the test's thread until the job ends, so
        // the release has to come from another thread. The 20 ms make it likely that the
        // destructor is already waiting.
        releaser = std::thread([&second] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            second.set_value();
        });
    }
    EXPECT_TRUE(*finished) << "without patience the destructor waits for the job";
    // The counter was still zero after the first half, so this one post belongs to the second
    // executor.
    EXPECT_EQ(*posted, 1);
    // Must come before second goes out of scope, as the thread uses it by reference.
    releaser.join();
}

} // namespace
} // namespace meterly
