#include "core/history/UsageHistory.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

using namespace meterly;

namespace {

const Instant kStart = instantFromUnixSeconds(1'797'400'000);

UsageSnapshot codex(Instant at, std::optional<double> fiveHourUsed, std::optional<double> weeklyUsed = {},
    Instant resets = kStart + Seconds(5 * 3600))
{
    UsageSnapshot snapshot;
    snapshot.observedAt = at;
    snapshot.source = "ChatGPT";
    if (fiveHourUsed)
        snapshot.fiveHour = FuelWindow{100 - *fiveHourUsed, resets};
    if (weeklyUsed)
        snapshot.weekly = FuelWindow{100 - *weeklyUsed, std::nullopt};
    return snapshot;
}

struct Logged {
    std::vector<std::string> lines;
    UsageHistory::Log log()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

std::size_t countRows(const std::filesystem::path& path)
{
    std::string error;
    const UsageHistory reader = UsageHistory::openForReading(path, error);
    EXPECT_EQ(error, "");
    return reader.rows().size();
}

} // namespace

TEST(UsageHistory, RecordsOnlyWhatChangedOrAHeartbeat)
{
    test::TempDir dir;
    const auto path = dir / "data/meterly/history.sqlite";
    Logged logged;
    UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
    ASSERT_TRUE(history.enabled());
    EXPECT_EQ(test::permissions(path), 0600u);
    struct Step {
        const char* name;
        UsageSnapshot snapshot;
        int added;
    };
    const Instant later = kStart + Seconds(10 * 3600);
    const Step steps[] = {
        {"the first reading: both windows", codex(kStart, 42.5, 10), 2},
        {"unchanged a minute on", codex(kStart + Seconds(60), 42.5, 10), 0},
        {"the five-hour window moves", codex(kStart + Seconds(120), 43, 10), 1},
        {"an older reading than the last row", codex(kStart + Seconds(100), 50, 10), 0},
        {"unchanged, the last rows 10 minutes old: a heartbeat for both", codex(kStart + Seconds(720), 43, 10), 2},
        {"the window resets: a new window at once", codex(kStart + Seconds(780), 43, 10, later), 1},
        {"a tenth stays a tenth", codex(kStart + Seconds(840), 0.1, 10, later), 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(history.record(Provider::chatGPT, step.snapshot, step.snapshot.observedAt), step.added);
    }
    UsageSnapshot sample = codex(kStart + Seconds(900), 99);
    sample.source = "Demo";
    EXPECT_EQ(history.record(Provider::chatGPT, sample, kStart + Seconds(900)), 0) << "samples are never recorded";
    EXPECT_TRUE(logged.lines.empty());

    const std::vector<HistoryRow> rows = history.rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.front(),
        (HistoryRow{kStart, Provider::chatGPT, HistoryWindow::fiveHour, 42.5, kStart + Seconds(5 * 3600),
            HistorySource::codex}));
    EXPECT_EQ(rows[1].window, HistoryWindow::weekly);
    EXPECT_FALSE(rows[1].resetsAt.has_value());
    EXPECT_EQ(rows.back().usedPercent, 0.1);
    EXPECT_EQ(history.rows(kStart + Seconds(720)).size(), 4u);
    EXPECT_EQ(history.series(Provider::chatGPT, HistoryWindow::weekly, kStart).size(), 2u);
    EXPECT_TRUE(history.rows(std::nullopt, Provider::claude).empty());

    // A store's states: live ones only, each under its provider.
    UsageSnapshot probe = codex(kStart + Seconds(900), 5);
    probe.source = "Claude Code \u00B7 /usage";
    const std::map<Provider, UsageState> states
        = {{Provider::chatGPT, UsageState::authRequired()}, {Provider::claude, UsageState::live(probe)}};
    EXPECT_EQ(history.record(states, kStart + Seconds(900)), 1);
    EXPECT_EQ(history.rows(std::nullopt, Provider::claude).at(0).source, HistorySource::probe);
}

TEST(UsageHistory, RowsOlderThanNinetyDaysGoOnceADay)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    Logged logged;
    UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
    const Instant now = kStart + std::chrono::duration_cast<Seconds>(UsageHistory::kRetention) + Seconds(60);
    history.record(Provider::claude, codex(kStart, 10), kStart);
    EXPECT_EQ(history.record(Provider::chatGPT, codex(now, 20), now), 1);
    EXPECT_TRUE(history.rows(std::nullopt, Provider::claude).empty()) << "pruned on the first record of the day";
    // Another old row the same day stays until the day is over.
    history.record(Provider::claude, codex(kStart + Seconds(30), 10), now + Seconds(60));
    EXPECT_EQ(history.rows(std::nullopt, Provider::claude).size(), 1u);
    // The time of the last pruning is in the file: a new run keeps to the day too.
    UsageHistory again = UsageHistory::openForRecording(path, now, logged.log());
    again.record(Provider::chatGPT, codex(now + Seconds(3600), 21), now + Seconds(3600));
    EXPECT_EQ(again.rows(std::nullopt, Provider::claude).size(), 1u);
    again.record(Provider::chatGPT, codex(now + Seconds(86500), 22), now + Seconds(86500));
    EXPECT_TRUE(again.rows(std::nullopt, Provider::claude).empty());
    EXPECT_TRUE(logged.lines.empty());
}

TEST(UsageHistory, SchemaVersions)
{
    test::TempDir dir;
    // Newer than we know: left exactly as it is, history off with one line.
    const auto newer = dir / "newer.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE future (x); PRAGMA user_version = 7;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::string before = test::readText(newer);
    Logged logged;
    UsageHistory history = UsageHistory::openForRecording(newer, kStart, logged.log());
    EXPECT_FALSE(history.enabled());
    EXPECT_EQ(history.record(Provider::chatGPT, codex(kStart, 1), kStart), 0);
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_NE(logged.lines[0].find("schema version 7"), std::string::npos) << logged.lines[0];
    EXPECT_EQ(test::readText(newer), before);
    std::string error;
    EXPECT_FALSE(UsageHistory::openForReading(newer, error).enabled());
    EXPECT_NE(error.find("schema version 7"), std::string::npos) << error;

    // Older (an empty database, version 0): brought up to date and used.
    const auto older = dir / "older.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE unrelated (x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    logged.lines.clear();
    UsageHistory migrated = UsageHistory::openForRecording(older, kStart, logged.log());
    EXPECT_TRUE(migrated.enabled());
    EXPECT_EQ(migrated.record(Provider::chatGPT, codex(kStart, 1), kStart), 1);
    EXPECT_TRUE(logged.lines.empty());
}

TEST(UsageHistory, ACorruptFileIsMovedAsideWithItsJournal)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    {
        Logged quiet;
        UsageHistory history = UsageHistory::openForRecording(path, kStart, quiet.log());
        history.record(Provider::chatGPT, codex(kStart, 1), kStart);
    }
    test::writeText(path, std::string(8192, 'x'));
    test::writeText(dir / "history.sqlite-wal", "old journal");
    test::writeText(dir / "history.sqlite-shm", "old index");
    Logged logged;
    const Instant now = instantFromUnixSeconds(1'797'400'000); // 2026-12-16T05:46:40Z
    UsageHistory history = UsageHistory::openForRecording(path, now, logged.log());
    ASSERT_TRUE(history.enabled());
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_NE(logged.lines[0].find("damaged"), std::string::npos) << logged.lines[0];
    const std::string aside = "history.sqlite.corrupt-20261216T054640Z";
    EXPECT_TRUE(test::readText(dir / aside) == std::string(8192, 'x')) << test::entries(dir.path()).size();
    EXPECT_EQ(test::readText(dir / (aside + "-wal")), "old journal");
    EXPECT_TRUE(std::filesystem::exists(dir / (aside + "-shm"))) << "its index too (SQLite rebuilds its contents)";
    EXPECT_TRUE(history.rows().empty()) << "a new record, nothing replayed into it";
    EXPECT_EQ(history.record(Provider::chatGPT, codex(now, 2), now), 1);
}

// A folder it may not write, and a full disk: off for the run with one line,
// the file left as it was, and every call afterwards harmless.
TEST(UsageHistory, AFolderItMayNotWriteAndAFullDisk)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0755);
    const pid_t child = ::fork();
    if (child == 0) {
        // As an ordinary user: root writes anywhere.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        Logged logged;
        UsageHistory history = UsageHistory::openForRecording(dir / "locked/history.sqlite", kStart, logged.log());
        const bool quiet = history.record(Provider::chatGPT, codex(kStart, 1), kStart) == 0;
        ::_exit(!history.enabled() && quiet && logged.lines.size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(dir / "locked/history.sqlite"));

    const auto path = dir / "full/history.sqlite";
    Logged logged;
    UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
    ASSERT_TRUE(history.enabled());
    history.record(Provider::chatGPT, codex(kStart, 1), kStart);
    // No room left for the file to grow: a write past the limit fails as on a full disk.
    const auto size = std::filesystem::file_size(path) + std::filesystem::file_size(dir / "full/history.sqlite-wal");
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit tight = previous;
    tight.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(dir / "full/history.sqlite-wal"));
    ::setrlimit(RLIMIT_FSIZE, &tight);
    int added = 0;
    for (int i = 1; i <= 200 && history.enabled(); ++i)
        added += history.record(Provider::chatGPT, codex(kStart + Seconds(60 * i), i % 100 + 0.5), kStart);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(history.enabled());
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_NE(logged.lines[0].find("off for this run"), std::string::npos) << logged.lines[0];
    EXPECT_EQ(history.record(Provider::chatGPT, codex(kStart + Seconds(99999), 1), kStart), 0);
    (void)size;
    EXPECT_EQ(countRows(path), static_cast<std::size_t>(1 + added)) << "every row committed before is there";
}

// The tray application and the status bar record at once: 1,000 refreshes
// each, the same readings of one provider and their own of another (a
// provider each, as the store never has two sources of one at one time).
TEST(UsageHistory, TwoWritersAtOnceLoseAndDoubleNothing)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    constexpr int kRefreshes = 1000;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        if (writers[w] == 0) {
            Logged logged;
            UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
            int ownAdded = 0;
            // A refresh that found the other writer holding the file past the
            // busy timeout writes nothing; on a busy machine that happens, and
            // the application then records at its next refresh. Here the same
            // reading is tried again, so that every one is accounted for.
            const auto record = [&history](Provider provider, const UsageSnapshot& snapshot, Instant at) {
                int added = history.record(provider, snapshot, at);
                for (int retry = 0; retry < 50 && history.skippedBusy(); ++retry)
                    added = history.record(provider, snapshot, at);
                return added;
            };
            for (int i = 0; i < kRefreshes; ++i) {
                const Instant at = kStart + Seconds(60.0 * i);
                record(Provider::chatGPT, codex(at, i % 100), at);
                UsageSnapshot own = codex(at, i % 100);
                own.source = "Claude Code \u00B7 status line";
                ownAdded += record(w == 0 ? Provider::claude : Provider::grokBot, own, at);
            }
            ::_exit(logged.lines.empty() && ownAdded == kRefreshes ? 0 : 1);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::string error;
    const UsageHistory reader = UsageHistory::openForReading(path, error);
    EXPECT_EQ(reader.rows(std::nullopt, Provider::chatGPT).size(), static_cast<std::size_t>(kRefreshes))
        << "each shared reading once";
    for (Provider own : {Provider::claude, Provider::grokBot})
        EXPECT_EQ(reader.rows(std::nullopt, own).size(), static_cast<std::size_t>(kRefreshes))
            << "every reading of each writer's own";
}

// Killed at any moment while recording: the file opens and holds every row
// that was committed before.
TEST(UsageHistory, KilledWhileRecordingKeepsWhatWasCommitted)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    std::mt19937 random(7);
    std::size_t committed = 0;
    for (int trial = 0; trial < 30; ++trial) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            Logged logged;
            UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
            for (int i = 0;; ++i) {
                const Instant at = kStart + Seconds(static_cast<double>(trial) * 100000 + i);
                const int added = history.record(Provider::chatGPT, codex(at, i % 100), at);
                // Written only after the commit returned.
                if (added > 0 && ::write(report[1], "x", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(report[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(5000, 60000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
            committed += static_cast<std::size_t>(n);
        ::close(report[0]);
        ASSERT_GE(countRows(path), committed) << "trial " << trial;
    }
    EXPECT_GT(committed, 0u) << "the trials killed nothing but starts";
}
