#include "core/history/UsageHistory.h"
#include "core/history/RecentPace.h"

#include "core/history/HistoryWorker.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

using namespace meterly;

namespace {

// 2026-12-16 05:46:40 UTC. Passed as the current time, it also gives the 20261216T054640Z in the
// names of files moved aside.
const Instant kStart = instantFromUnixSeconds(1'797'400'000);

UsageSnapshot codex(Instant at, std::optional<double> fiveHourUsed, std::optional<double> weeklyUsed = {},
    Instant resets = kStart + Seconds(5 * 3600))
{
    UsageSnapshot snapshot;
    snapshot.observedAt = at;
    snapshot.source = "ChatGPT";
    if (fiveHourUsed)
        snapshot.set(WindowKind::fiveHour, FuelWindow{100 - *fiveHourUsed, resets});
    if (weeklyUsed)
        snapshot.set(WindowKind::weekly, FuelWindow{100 - *weeklyUsed, std::nullopt});
    return snapshot;
}

// The callback keeps a pointer to this object, so a Logged must outlive the history it is passed
// to and must not be moved; the tests declare it first for that reason.
struct Logged {
    std::vector<std::string> lines;
    UsageHistory::Log log()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

std::size_t countRows(const std::filesystem::path& path)
{
    const auto reader = UsageHistory::openForReading(path);
    EXPECT_TRUE(reader.ok()) << reader.error();
    return reader ? reader->rows().value().size() : 0;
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

    const std::vector<HistoryRow> rows = history.rows().value();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.front(),
        (HistoryRow{kStart, Provider::chatGPT, HistoryWindow::fiveHour, 42.5, kStart + Seconds(5 * 3600),
            *historySourceFromName("codex")}));
    EXPECT_EQ(rows[1].window, HistoryWindow::weekly);
    EXPECT_FALSE(rows[1].resetsAt.has_value());
    EXPECT_EQ(rows.back().usedPercent, 0.1);
    EXPECT_EQ(history.rows(kStart + Seconds(720)).value().size(), 4u);
    EXPECT_EQ(history.series(Provider::chatGPT, HistoryWindow::weekly, kStart).value().size(), 2u);
    EXPECT_TRUE(history.rows(std::nullopt, Provider::claude).value().empty());

    // A store's states: live ones only, each under its provider.
    UsageSnapshot probe = codex(kStart + Seconds(900), 5);
    probe.source = "Claude Code \u00B7 /usage";
    const std::map<Source, UsageState> states
        = {{Provider::chatGPT, UsageState::authRequired()}, {Provider::claude, UsageState::live(probe)}};
    EXPECT_EQ(history.record(states, kStart + Seconds(900)), 1);
    EXPECT_EQ(history.rows(std::nullopt, Provider::claude).value().at(0).source, *historySourceFromName("probe"));

    // Copilot's month: provider copilot, window monthly, source copilot.
    UsageSnapshot month;
    month.observedAt = kStart + Seconds(960);
    month.source = "Copilot CLI";
    month.set(WindowKind::monthly, FuelWindow{41, kStart + Seconds(20 * 86400)});
    EXPECT_EQ(history.record(Provider::copilot, month, month.observedAt), 1);
    EXPECT_EQ(history.rows(std::nullopt, Provider::copilot).value(),
        (std::vector<HistoryRow>{{month.observedAt, Provider::copilot, HistoryWindow::monthly, 59,
            kStart + Seconds(20 * 86400), *historySourceFromName("copilot")}}));
    EXPECT_EQ(historyWindowName(HistoryWindow::monthly), "monthly");
    EXPECT_EQ(historySourceName(*historySourceFromName("copilot")), "copilot");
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
    EXPECT_TRUE(history.rows(std::nullopt, Provider::claude).value().empty())
        << "pruned on the first record of the day";
    // Another old row the same day stays until the day is over.
    history.record(Provider::claude, codex(kStart + Seconds(30), 10), now + Seconds(60));
    EXPECT_EQ(history.rows(std::nullopt, Provider::claude).value().size(), 1u);
    // The time of the last pruning is in the file: a new run keeps to the day too.
    UsageHistory again = UsageHistory::openForRecording(path, now, logged.log());
    again.record(Provider::chatGPT, codex(now + Seconds(3600), 21), now + Seconds(3600));
    EXPECT_EQ(again.rows(std::nullopt, Provider::claude).value().size(), 1u);
    again.record(Provider::chatGPT, codex(now + Seconds(86500), 22), now + Seconds(86500));
    EXPECT_TRUE(again.rows(std::nullopt, Provider::claude).value().empty());
    EXPECT_TRUE(logged.lines.empty());
}

namespace {

// Every entry in `folder` with its bytes (a link as its target, a folder as
// such), to compare before and after.
std::map<std::string, std::string> contents(const std::filesystem::path& folder, bool withIndex = true)
{
    // A missing folder gives the same empty map as an empty one.
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(folder))
        return out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The length is tested first because size() - 4 is unsigned and would wrap round on a
        // shorter name.
        if (!withIndex && name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0)
            continue;
        // Links come first: is_directory() and reading both follow a link and would describe its
        // target instead.
        if (entry.is_symlink())
            out[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            out[name] = "<folder>";
        else {
            // Its size and a digest: a difference is then short to print.
            const std::string bytes = test::readText(entry.path());
            // std::hash serves to compare values within one run, as the callers do; its results
            // need not be the same in another.
            out[name] = std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>()(bytes));
        }
    }
    return out;
}

// A record of ours with a reading a minute for `minutes`, closed (its log
// checkpointed into it and removed).
void makeRecord(const std::filesystem::path& path, int minutes)
{
    Logged quiet;
    UsageHistory history = UsageHistory::openForRecording(path, kStart, quiet.log());
    // Both windows change with each i (0 and 100, 1 and 99, and so on), so each reading adds two
    // rows: 5 minutes make 10 rows, 2000 make 4000.
    for (int i = 0; i < minutes; ++i)
        history.record(
            Provider::chatGPT, codex(kStart + Seconds(60.0 * i), i % 100, 100 - i % 100), kStart + Seconds(60.0 * i));
}

void sql(const std::filesystem::path& path, const char* statements)
{
    // sqlite3_open creates the file when there is none, so the same helper can make a foreign
    // database or alter a record of ours.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Another program's WAL database whose last writes are still in its log:
// written by a process that ends without closing it.
void leaveUnwrittenLog(const std::filesystem::path& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // SQLite folds the log into the database and removes it when the last connection closes.
        // Ending through _exit skips that, and also the exit handlers the child inherited from the
        // test program.
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE notes (x); INSERT INTO notes VALUES (1);", nullptr,
            nullptr, nullptr);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // Without a filled log the case would not test what it says.
    ASSERT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
}

void zeroLastPage(const std::filesystem::path& path)
{
    const auto size = std::filesystem::file_size(path);
    std::string bytes = test::readText(path);
    // Zeroing 4096 bytes in place keeps the length, so the damage lies inside the file and is not
    // a cut-off end. The file must be at least that long.
    std::fill(bytes.end() - 4096, bytes.end(), '\0');
    test::writeText(path, bytes);
    ASSERT_EQ(std::filesystem::file_size(path), size);
}

} // namespace

// What lies at the record's path and is not a whole record of ours, against
// the reader (which changes nothing, anywhere) and the writer (which moves only
// a damaged record of ours aside, and leaves anything else byte for byte).
TEST(UsageHistory, FilesThatAreNotAWholeRecordOfOurs)
{
    enum class Writer { records, movesAside, off };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& path, const std::filesystem::path& elsewhere)> make;
        const char* readerError; // "": read without an error
        Writer writer;
        const char* writerLine; // in the writer's one line
    };
    const Case cases[] = {
        {"an empty file", [](auto& path, auto&) { test::writeText(path, ""); }, "", Writer::records, ""},
        {"random bytes",
            [](auto& path, auto&) {
                std::mt19937 random(3);
                std::string bytes(8192, '\0');
                for (char& c : bytes)
                    c = static_cast<char>(random());
                test::writeText(path, bytes);
            },
            "it is damaged", Writer::movesAside, "is damaged"},
        {"a truncated record",
            [](auto& path, auto&) {
                makeRecord(path, 2000);
                std::filesystem::resize_file(path, 8192);
            },
            "malformed", Writer::movesAside, "is damaged"},
        {"a record with a zeroed page",
            [](auto& path, auto&) {
                makeRecord(path, 2000);
                zeroLastPage(path);
            },
            "malformed", Writer::movesAside, "is damaged"},
        {"another schema",
            [](auto& path, auto&) { sql(path, "CREATE TABLE observations(id INTEGER PRIMARY KEY, note TEXT)"); },
            "it is not Meterly's record", Writer::off, "is not Meterly's record; it is left as it is"},
        {"another program's table", [](auto& path, auto&) { sql(path, "CREATE TABLE unrelated (x)"); },
            "it is not Meterly's record", Writer::off, "is not Meterly's record"},
        {"a newer Meterly's record",
            [](auto& path, auto&) {
                makeRecord(path, 3);
                sql(path, "CREATE TABLE future (x); PRAGMA user_version = 7;");
            },
            "written by a newer Meterly (schema version 7", Writer::off,
            "was written by a newer Meterly (schema version 7"},
        {"a folder", [](auto& path, auto&) { std::filesystem::create_directories(path / "inside"); },
            "it is not a file", Writer::off, "it is not a file"},
        {"a link to a record of the user's",
            [](auto& path, auto& elsewhere) {
                makeRecord(elsewhere / "mine.sqlite", 3);
                std::filesystem::create_symlink(elsewhere / "mine.sqlite", path);
            },
            "it is a link", Writer::off, "it is a link"},
        {"a link to another program's database with its log",
            [](auto& path, auto& elsewhere) {
                leaveUnwrittenLog(elsewhere / "other.db");
                std::filesystem::create_symlink(elsewhere / "other.db", path);
            },
            "it is a link", Writer::off, "it is a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool reader : {true, false}) {
            SCOPED_TRACE(reader ? "reader" : "writer");
            test::TempDir dir;
            const auto folder = dir / "meterly";
            const auto elsewhere = dir / "elsewhere";
            std::filesystem::create_directories(folder);
            std::filesystem::create_directories(elsewhere);
            const auto path = folder / "history.sqlite";
            c.make(path, elsewhere);
            const auto before = contents(folder);
            const auto othersBefore = contents(elsewhere);
            if (reader) {
                std::string said;
                bool whole = false;
                {
                    const auto history = UsageHistory::openForReading(path);
                    const auto read = history
                        ? history->forEachRow(std::nullopt, std::nullopt, [](const HistoryRow&) {})
                        : Result<std::size_t, std::string>(failed(history.error()));
                    whole = read.ok();
                    said = read ? "" : read.error();
                } // closed, as a reader that leaves
                if (*c.readerError == '\0') {
                    EXPECT_TRUE(whole) << said;
                } else {
                    EXPECT_FALSE(whole);
                    EXPECT_NE(said.find(c.readerError), std::string::npos) << said;
                    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line";
                }
                EXPECT_EQ(contents(folder), before) << "the reader changed the record";
                EXPECT_EQ(contents(elsewhere), othersBefore);
                continue;
            }
            Logged logged;
            UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
            const int added = history.record(Provider::chatGPT, codex(kStart + Seconds(86400), 42), kStart);
            EXPECT_EQ(contents(elsewhere), othersBefore) << "the writer changed a file not its own";
            switch (c.writer) {
            case Writer::records:
                EXPECT_EQ(added, 1);
                EXPECT_TRUE(logged.lines.empty());
                break;
            case Writer::movesAside: {
                EXPECT_EQ(added, 1) << "the reading that found the damage is in the new record";
                ASSERT_EQ(logged.lines.size(), 1u);
                EXPECT_NE(logged.lines[0].find(c.writerLine), std::string::npos) << logged.lines[0];
                EXPECT_EQ(logged.lines[0].find("not an error"), std::string::npos) << logged.lines[0];
                const auto aside = folder / "history.sqlite.corrupt-20261216T054640Z";
                EXPECT_EQ(contents(folder).at(aside.filename().string()), before.at("history.sqlite"))
                    << "kept as it was";
                EXPECT_EQ(history.rows().value().size(), 1u);
                break;
            }
            case Writer::off:
                EXPECT_EQ(added, 0);
                EXPECT_FALSE(history.enabled());
                ASSERT_EQ(logged.lines.size(), 1u);
                EXPECT_NE(logged.lines[0].find(c.writerLine), std::string::npos) << logged.lines[0];
                EXPECT_EQ(contents(folder), before) << "left byte for byte";
                break;
            }
        }
    }
}

// A folder on the way that is a link (a home under a linked /home): read and
// written as any other; only a link at the record's own name is refused.
TEST(UsageHistory, ALinkedFolderOnTheWayIsFine)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
    const auto path = dir / "linked/meterly/history.sqlite";
    Logged logged;
    {
        UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
        EXPECT_EQ(history.record(Provider::chatGPT, codex(kStart, 10), kStart), 1);
    }
    EXPECT_TRUE(logged.lines.empty()) << logged.lines.front();
    EXPECT_EQ(UsageHistory::openForReading(path).value().rows().value().size(), 1u);
}

// Damage found while the day's tidying deletes old rows (or while recording):
// the file is moved aside once and the reading goes into the new record.
TEST(UsageHistory, DamageAmongOldRowsIsFoundWhileTidying)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    {
        Logged quiet;
        UsageHistory history = UsageHistory::openForRecording(path, kStart, quiet.log());
        const Instant old = kStart - Seconds(100.0 * 86400);
        for (int i = 0; i < 2000; ++i)
            history.record(Provider::chatGPT, codex(old + Seconds(60.0 * i), i % 100, 50), old + Seconds(60.0 * i));
    }
    // A leaf among the old rows, half way through the file.
    const auto size = std::filesystem::file_size(path);
    std::string bytes = test::readText(path);
    const std::size_t page = (size / 4096 / 2) * 4096;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(page),
        bytes.begin() + static_cast<std::ptrdiff_t>(page + 4096), '\0');
    test::writeText(path, bytes);
    Logged logged;
    UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
    EXPECT_EQ(history.record(Provider::chatGPT, codex(kStart, 42), kStart), 1);
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_NE(logged.lines[0].find("is damaged"), std::string::npos) << logged.lines[0];
    EXPECT_TRUE(std::filesystem::exists(dir / "history.sqlite.corrupt-20261216T054640Z"));
    EXPECT_EQ(history.rows().value().size(), 1u) << " enabled " << history.enabled();
    EXPECT_EQ(history.record(Provider::chatGPT, codex(kStart + Seconds(60), 43), kStart + Seconds(60)), 1);
}

// A record in use: the reader takes the rows still in the log and changes
// neither the file nor the log (a tray that had them open was killed).
TEST(UsageHistory, TheReaderLeavesALiveRecordsLogAlone)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    makeRecord(path, 10);
    const pid_t child = ::fork();
    if (child == 0) {
        Logged quiet;
        UsageHistory history = UsageHistory::openForRecording(path, kStart, quiet.log());
        for (int i = 10; i < 20; ++i)
            history.record(Provider::chatGPT, codex(kStart + Seconds(60.0 * i), i), kStart + Seconds(60.0 * i));
        ::_exit(0); // killed, as it were: the log is not checkpointed
    }
    ::waitpid(child, nullptr, 0);
    const auto before = contents(dir.path(), false);
    ASSERT_TRUE(before.count("history.sqlite-wal"));
    {
        const auto reader = UsageHistory::openForReading(path);
        ASSERT_TRUE(reader.ok()) << reader.error();
        EXPECT_EQ(reader->rows().value().size(), 30u) << "ten readings of two windows, and ten more of one in the log";
    }
    EXPECT_EQ(contents(dir.path(), false), before);
}

// Another program holds the record locked: each refresh meanwhile records
// nothing and says so, and the first after the lock is gone records.
TEST(UsageHistory, AWriterRecordsOnceALockIsGone)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    makeRecord(path, 1);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // Takes SQLite's write lock without changing anything and holds it until the ROLLBACK below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Logged logged;
    UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
    // A lock is no reason to switch recording off: opening succeeds while it is held.
    EXPECT_TRUE(history.enabled());
    for (int i = 1; i <= 2; ++i) {
        // Each reading is a change, 51 and then 52, so the 0 comes from the lock and not from an
        // unchanged window; skippedBusy() tells the two apart.
        EXPECT_EQ(history.record(Provider::chatGPT, codex(kStart + Seconds(600.0 * i), 50 + i), kStart), 0);
        EXPECT_TRUE(history.skippedBusy());
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // One row and not three: the two skipped readings are not made up for later.
    EXPECT_EQ(history.record(Provider::chatGPT, codex(kStart + Seconds(1800), 55), kStart), 1);
    EXPECT_FALSE(history.skippedBusy());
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
    EXPECT_TRUE(history.rows().value().empty()) << "a new record, nothing replayed into it";
    EXPECT_EQ(history.record(Provider::chatGPT, codex(now, 2), now), 1);
}

// As another user: a folder it may not write, where the writer is off with
// one line and the reader still reads a whole record; a file it may not read.
TEST(UsageHistory, FoldersAndFilesOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user takes root";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto locked = dir / "locked";
    std::filesystem::create_directories(locked);
    makeRecord(locked / "history.sqlite", 5);
    ::chmod(locked.c_str(), 0555);
    ::chmod((locked / "history.sqlite").c_str(), 0644);
    const auto closed = dir / "closed";
    std::filesystem::create_directories(closed);
    ::chmod(closed.c_str(), 0777);
    makeRecord(closed / "history.sqlite", 5);
    ::chmod((closed / "history.sqlite").c_str(), 0);
    const auto before = contents(locked);
    const pid_t child = ::fork();
    if (child == 0) {
        // As an ordinary user: root reads and writes anywhere.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        int failures = 0;
        {
            const auto reader = UsageHistory::openForReading(locked / "history.sqlite");
            failures += !reader || reader->rows().value().size() != 10; // 5 readings of two windows
        }
        {
            Logged logged;
            UsageHistory writer = UsageHistory::openForRecording(locked / "history.sqlite", kStart, logged.log());
            const bool quiet = writer.record(Provider::chatGPT, codex(kStart + Seconds(3600), 1), kStart) == 0;
            failures += writer.enabled() || !quiet || logged.lines.size() != 1;
        }
        {
            const auto reader = UsageHistory::openForReading(closed / "history.sqlite");
            failures += reader || reader.error().find("Permission denied") == std::string::npos;
            Logged logged;
            UsageHistory writer = UsageHistory::openForRecording(closed / "history.sqlite", kStart, logged.log());
            failures += writer.enabled() || logged.lines.size() != 1
                || logged.lines[0].find("Permission denied") == std::string::npos;
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contents(locked), before);
}

// A full disk (a small tmpfs of its own): off for the run with one line that
// says so, every row committed before kept.
TEST(UsageHistory, AFullDiskIsSaid)
{
    test::TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
        // A mount namespace of the child's own: the tmpfs goes with it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=96k") != 0)
            ::_exit(77);
        const auto path = dir / "history.sqlite";
        Logged logged;
        UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
        int added = 0;
        for (int i = 0; i < 5000 && history.enabled(); ++i)
            added += history.record(Provider::chatGPT, codex(kStart + Seconds(60.0 * i), i % 100 + 0.5, i % 97),
                kStart + Seconds(60.0 * i));
        const bool said = logged.lines.size() == 1 && logged.lines[0].find("off for this run") != std::string::npos
            && logged.lines[0].find("database or disk is full") != std::string::npos;
        if (!said)
            std::fprintf(stderr, "%s\n", logged.lines.empty() ? "(nothing said)" : logged.lines[0].c_str());
        const bool harmless = history.record(Provider::chatGPT, codex(kStart + Seconds(1e6), 1), kStart) == 0;
        const auto reader = UsageHistory::openForReading(path);
        const std::size_t kept = reader ? reader->rows().value().size() : 0;
        ::_exit(!history.enabled() && said && harmless && kept == static_cast<std::size_t>(added) && added > 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A disk full before the start: the opening fails with one line and leaves
// nothing behind, neither an empty record nor its journals.
TEST(UsageHistory, AFailedOpeningLeavesNothingBehind)
{
    test::TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        {
            // Filled to the last block.
            std::FILE* filler = std::fopen((dir / "filler").c_str(), "w");
            const std::string block(4096, 'x');
            while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size()
                && std::fflush(filler) == 0) { }
            if (filler)
                std::fclose(filler);
        }
        Logged logged;
        UsageHistory history = UsageHistory::openForRecording(dir / "history.sqlite", kStart, logged.log());
        const bool said = logged.lines.size() == 1 && logged.lines[0].find("off for this run") != std::string::npos;
        const bool clean = test::entries(dir.path()) == std::vector<std::string>{"filler"};
        if (!said || !clean)
            std::fprintf(stderr, "%s; left: %zu entries\n",
                logged.lines.empty() ? "(nothing said)" : logged.lines[0].c_str(), test::entries(dir.path()).size());
        ::_exit(!history.enabled() && said && clean ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
    const UsageHistory reader = UsageHistory::openForReading(path).value();
    EXPECT_EQ(reader.rows(std::nullopt, Provider::chatGPT).value().size(), static_cast<std::size_t>(kRefreshes))
        << "each shared reading once";
    for (Provider own : {Provider::claude, Provider::grokBot})
        EXPECT_EQ(reader.rows(std::nullopt, own).value().size(), static_cast<std::size_t>(kRefreshes))
            << "every reading of each writer's own";
}

// Killed at any moment while recording: the file opens and holds every row
// that was committed before.
TEST(UsageHistory, KilledWhileRecordingKeepsWhatWasCommitted)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    // The seed is fixed, so the delays repeat from run to run, though the point in the work where
    // they strike does not.
    std::mt19937 random(7);
    // Summed over the trials, which share one file: each trial opens what the kill before it left,
    // and the earlier rows must still be there.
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
                // Trials lie 100,000 seconds apart, so their readings are newer than the rows
                // already there and are not dropped as old. The last one starts at 2,900,000
                // seconds, about 34 days, well inside the 90 days of retention.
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
        // What the child wrote stays in the pipe after its death. The loop ends because the parent
        // closed its own write end above; with that still open, read() would wait for ever.
        while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
            committed += static_cast<std::size_t>(n);
        ::close(report[0]);
        // At least and not exactly: a kill between the commit and the write leaves a row without
        // its byte.
        ASSERT_GE(countRows(path), committed) << "trial " << trial;
    }
    EXPECT_GT(committed, 0u) << "the trials killed nothing but starts";
}

// The tray hands the record its work and never waits: with another program
// holding the file's write lock the whole time (every write waits out the busy
// timeout), no call takes the caller 50 ms, and once the file is free the
// next reading is recorded and read back.
TEST(HistoryWorker, TheCallerNeverWaitsOnAnotherProgramsLock)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    makeRecord(path, 1);
    // Another process takes the write lock and keeps it until told.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        sqlite3* db = nullptr;
        const bool held = sqlite3_open(path.c_str(), &db) == SQLITE_OK
            && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        char byte = held ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    std::mutex answered;
    std::vector<HistoryDigests> answers;
    const auto answer = [&](HistoryDigests digests) {
        const std::lock_guard lock(answered);
        answers.push_back(std::move(digests));
    };
    std::chrono::steady_clock::duration longest{};
    const auto timed = [&longest](auto&& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    };
    std::optional<HistoryWorker> worker;
    Logged logged;
    timed([&] { worker.emplace(path, kStart, logged.log()); });
    for (int i = 1; i <= 5; ++i) {
        const Instant at = kStart + Seconds(600.0 * i);
        const UsageSnapshot reading = codex(at, 10 + i);
        timed([&] { worker->record({{Source(Provider::chatGPT), UsageState::live(reading)}}, at); });
        timed([&] { worker->ask({{Source(Provider::chatGPT), reading}}, at, answer); });
    }
    EXPECT_LT(longest, std::chrono::milliseconds(50));

    worker->drain();
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    const Instant later = kStart + Seconds(7200);
    worker->record({{Source(Provider::chatGPT), UsageState::live(codex(later, 40))}}, later);
    worker->ask({{Source(Provider::chatGPT), codex(later, 40)}}, later, answer);
    worker->drain();
    const std::lock_guard lock(answered);
    ASSERT_EQ(answers.size(), 6u) << "every question is answered";
    EXPECT_EQ(answers[4].at(Source(Provider::chatGPT)).rows.size(), 2u) << "nothing could be written while held";
    const HistoryDigest& last = answers.back().at(Source(Provider::chatGPT));
    EXPECT_TRUE(last.readable);
    ASSERT_FALSE(last.rows.empty());
    EXPECT_EQ(last.rows.back().usedPercent, 40) << "recorded once the file was free";
}

// Two accounts of one provider and two scopes of one window are rows of their
// own, each read back by its source alone.
TEST(UsageHistory, AccountsAndScopesAreRowsOfTheirOwn)
{
    test::TempDir dir;
    UsageHistory history = UsageHistory::openForRecording(dir / "history.sqlite", kStart, {});
    const Source personal(Provider::chatGPT);
    const Source work(Provider::chatGPT, Account{"work", "/home/u/.codex-work"});
    UsageSnapshot scoped = codex(kStart, 30);
    scoped.set(WindowKind::daily, FuelWindow{80, std::nullopt}, "Pro");
    scoped.set(WindowKind::daily, FuelWindow{60, std::nullopt}, "Flash");
    EXPECT_EQ(
        history.record({{personal, UsageState::live(codex(kStart, 20))}, {work, UsageState::live(scoped)}}, kStart), 4);
    EXPECT_EQ(history.record(work, scoped, kStart + Seconds(60)), 0) << "nothing changed in any of them";
    const std::vector<HistoryRow> ofWork = history.series(work, std::nullopt, std::nullopt).value();
    std::vector<std::string> keys;
    for (const HistoryRow& row : ofWork)
        keys.push_back(row.account + "|" + std::string(historyWindowName(row.window)) + "|" + row.scope);
    EXPECT_EQ(keys,
        (std::vector<std::string>{
            "/home/u/.codex-work|fiveHour|", "/home/u/.codex-work|daily|Flash", "/home/u/.codex-work|daily|Pro"}));
    ASSERT_EQ(history.series(personal, std::nullopt, std::nullopt).value().size(), 1u);
    EXPECT_EQ(history.series(personal, std::nullopt, std::nullopt).value().front().usedPercent, 20);
}

// A day's tiers are paced apart: the recent rate of the tier nearest to
// empty, from that tier's own rows.
TEST(UsageHistory, ADaysTierIsPacedFromItsOwnRows)
{
    test::TempDir dir;
    UsageHistory history = UsageHistory::openForRecording(dir / "history.sqlite", kStart, {});
    const Source gemini(Provider::gemini);
    const Instant reset = kStart + Seconds(12 * 3600);
    const auto day = [&reset](double pro, double flash, Instant at) {
        UsageSnapshot snapshot;
        snapshot.observedAt = at;
        snapshot.source = "Gemini CLI";
        snapshot.set(WindowKind::daily, FuelWindow{pro, reset}, "Pro");
        snapshot.set(WindowKind::daily, FuelWindow{flash, reset}, "Flash");
        return snapshot;
    };
    // Pro steady at 90 % left; Flash down a point a minute.
    for (int minute = 0; minute <= 20; minute += 5) {
        const Instant at = kStart + Seconds(minute * 60);
        history.record(gemini, day(90, 60 - minute, at), at);
    }
    const Instant now = kStart + Seconds(20 * 60);
    const std::optional<Pace> pace = recentPace(history, gemini, day(90, 40, now), now);
    ASSERT_TRUE(pace.has_value());
    EXPECT_TRUE(pace->recent);
    ASSERT_TRUE(pace->emptyAt.has_value());
    EXPECT_NEAR((*pace->emptyAt - now).count(), 40 * 60, 60) << "Flash's 40 % at a point a minute";
}

// A record cut to half its length while its log holds newer rows (a copy
// that stopped half way, a disk that lost the end): the writer finds the
// damage, moves the record aside with its log and records every reading.
TEST(UsageHistory, ACutRecordBesideItsLogIsMovedAside)
{
    test::TempDir dir;
    const auto path = dir / "history.sqlite";
    makeRecord(path, 2000);
    // Newer rows left in the log by a writer killed before its checkpoint.
    const pid_t child = ::fork();
    if (child == 0) {
        Logged quiet;
        UsageHistory history = UsageHistory::openForRecording(path, kStart, quiet.log());
        for (int i = 0; i < 50; ++i)
            history.record(Provider::claude, codex(kStart + Seconds(86400.0 + 60 * i), i), kStart);
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);

    Logged logged;
    UsageHistory history = UsageHistory::openForRecording(path, kStart, logged.log());
    int added = 0;
    for (int i = 0; i < 2; ++i) {
        const Instant at = kStart + Seconds(2 * 86400.0 + 60 * i);
        added += history.record(Provider::chatGPT, codex(at, 10 + i), at);
    }
    EXPECT_EQ(added, 2) << "every reading recorded";
    ASSERT_FALSE(logged.lines.empty()) << "the damage is said";
    EXPECT_NE(logged.lines.front().find("is damaged"), std::string::npos) << logged.lines.front();
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("history.sqlite.corrupt-", 0) == 0)
            aside.push_back(entry.path().filename().string());
    EXPECT_FALSE(aside.empty()) << "the damaged record kept beside";
}
