#include "core/history/UsageHistory.h"

#include "platform/FileIO.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

namespace meterly {

std::string_view historyWindowName(HistoryWindow window)
{
    return window == HistoryWindow::fiveHour ? "fiveHour" : "weekly";
}

std::string_view historySourceName(HistorySource source)
{
    switch (source) {
    case HistorySource::codex: return "codex";
    case HistorySource::statusLine: return "statusLine";
    case HistorySource::probe: return "probe";
    }
    return {};
}

std::optional<HistorySource> historySourceOf(const UsageSnapshot& snapshot)
{
    if (snapshot.source == "ChatGPT")
        return HistorySource::codex;
    if (snapshot.source == "Claude Code \u00B7 status line")
        return HistorySource::statusLine;
    if (snapshot.source == "Claude Code \u00B7 /usage")
        return HistorySource::probe;
    return std::nullopt;
}

namespace {

// The schema, one step per version: step i takes a database at version i to i + 1.
const char* const kMigrations[] = {
    "CREATE TABLE IF NOT EXISTS observations ("
    "  observed_at INTEGER NOT NULL," // Unix seconds
    "  provider INTEGER NOT NULL," // the Provider's number
    "  kind INTEGER NOT NULL," // 0 five-hour, 1 weekly
    "  used_percent REAL NOT NULL,"
    "  resets_at INTEGER," // Unix seconds
    "  source INTEGER NOT NULL," // 0 Codex, 1 status line, 2 probe
    "  PRIMARY KEY (observed_at, provider, kind)"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;",
};
static_assert(std::size(kMigrations) == UsageHistory::kSchemaVersion);

std::int64_t wholeSeconds(Instant instant)
{
    return static_cast<std::int64_t>(std::llround(unixSeconds(instant)));
}

// The used percentage as the source gave it: the snapshot keeps what is left,
// and 100 - (100 - x) is x again only to within rounding.
double usedPercent(const FuelWindow& window)
{
    return std::round((100 - window.remaining) * 1e9) / 1e9;
}

std::string compactTime(Instant now)
{
    return utcText(now, "%Y%m%dT%H%M%SZ");
}

bool corrupt(int code)
{
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool busy(int code)
{
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        m_code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }
    int code() const { return m_code; }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_code = SQLITE_OK;
};

// Runs `sql` to its end; SQLite's primary result code.
int execute(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) & 0xff;
}

// The first column of the first row of `sql`, or SQLite's error code.
int readInteger(sqlite3* db, const char* sql, std::int64_t& value)
{
    Statement statement(db, sql);
    if (statement.code() != SQLITE_OK)
        return statement.code() & 0xff;
    const int step = sqlite3_step(statement.get()) & 0xff;
    if (step == SQLITE_ROW) {
        value = sqlite3_column_int64(statement.get(), 0);
        return SQLITE_OK;
    }
    return step == SQLITE_DONE ? SQLITE_OK : step;
}

} // namespace

struct UsageHistory::Statements {
    explicit Statements(sqlite3* db)
        : begin(db, "BEGIN IMMEDIATE")
        , commit(db, "COMMIT")
        , last(db,
              "SELECT observed_at, used_percent, resets_at FROM observations WHERE provider = ?1 AND kind = ?2 "
              "ORDER BY observed_at DESC LIMIT 1")
        , insert(db,
              "INSERT OR IGNORE INTO observations (observed_at, provider, kind, used_percent, resets_at, source) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
    {
    }
    bool ok() const
    {
        return begin.code() == SQLITE_OK && commit.code() == SQLITE_OK && last.code() == SQLITE_OK
            && insert.code() == SQLITE_OK;
    }
    Statement begin;
    Statement commit;
    Statement last;
    Statement insert;
};

std::filesystem::path UsageHistory::location(const HostPaths& paths)
{
    return paths.supportDirectory() / "history.sqlite";
}

UsageHistory::UsageHistory(std::filesystem::path path, Log log)
    : m_path(std::move(path))
    , m_log(std::move(log))
{
}

UsageHistory::UsageHistory(UsageHistory&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_log(std::move(other.m_log))
    , m_db(std::exchange(other.m_db, nullptr))
    , m_statements(std::move(other.m_statements))
    , m_prunedAt(other.m_prunedAt)
    , m_movedAside(other.m_movedAside)
    , m_recording(other.m_recording)
{
}

UsageHistory& UsageHistory::operator=(UsageHistory&& other) noexcept
{
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_log = std::move(other.m_log);
        m_db = std::exchange(other.m_db, nullptr);
        m_statements = std::move(other.m_statements);
        m_prunedAt = other.m_prunedAt;
        m_movedAside = other.m_movedAside;
        m_recording = other.m_recording;
    }
    return *this;
}

UsageHistory::~UsageHistory()
{
    close();
}

void UsageHistory::close()
{
    m_statements.reset();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

UsageHistory UsageHistory::openForRecording(const std::filesystem::path& path, Instant now, Log log)
{
    UsageHistory history(path, std::move(log));
    history.open(true, now);
    return history;
}

UsageHistory UsageHistory::openForReading(const std::filesystem::path& path, std::string& error)
{
    std::string problem;
    UsageHistory history(path, [&problem](const std::string& line) {
        if (problem.empty())
            problem = line;
    });
    if (FileIO::exists(path))
        history.open(false, currentInstant());
    error = problem;
    history.m_log = [](const std::string&) {};
    return history;
}

bool UsageHistory::open(bool create, Instant now)
{
    m_recording = create;
    if (create) {
        if (const std::error_code failure = FileIO::createDirectories(m_path.parent_path(), 0700)) {
            m_log("meterly: usage history is off for this run: cannot make " + m_path.parent_path().string() + ": "
                + failure.message());
            return false;
        }
        // Made here rather than by SQLite so that it is never more readable
        // than its owner's; the journal files take its mode.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_log("meterly: usage history is off for this run: cannot write " + m_path.string() + ": "
                + std::strerror(errno));
            return false;
        }
        ::close(fd);
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    int code = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr) & 0xff;
    if (code != SQLITE_OK && !create) {
        // A record only to read, in a place we may not write.
        sqlite3_close_v2(m_db);
        code = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) & 0xff;
    }
    if (code != SQLITE_OK) {
        fail(code, "cannot open", now);
        return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // The queries touch a few pages at a time; SQLite's default cache (2 MB)
    // would only sit in a tray application's memory all day.
    execute(m_db, "PRAGMA cache_size = -256");
    std::int64_t version = 0;
    if (code = readInteger(m_db, "PRAGMA user_version", version); code != SQLITE_OK) {
        fail(code, "cannot read", now);
        return m_db != nullptr;
    }
    if (version > kSchemaVersion) {
        m_log("meterly: usage history is off: " + m_path.string() + " has schema version " + std::to_string(version)
            + ", newer than this Meterly's " + std::to_string(kSchemaVersion) + "; it is left as it is");
        close();
        return false;
    }
    if (!create)
        return true;
    // Two writers that start at once both switch a new file to WAL and set up
    // its tables; SQLite answers one of them "busy" at once where waiting could
    // deadlock, so the setting up is tried again for a while.
    std::int64_t ignored = 0;
    const char* step = "cannot open";
    for (int attempt = 0;; ++attempt) {
        step = "cannot open";
        code = execute(m_db, "PRAGMA journal_mode = WAL");
        if (code == SQLITE_OK)
            code = readInteger(m_db, "PRAGMA synchronous = NORMAL", ignored);
        if (code == SQLITE_OK) {
            step = "cannot set up";
            code = migrate();
        }
        if (!busy(code) || attempt == kSetUpAttempts)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * attempt));
    }
    if (code != SQLITE_OK) {
        fail(code, step, now);
        return m_db != nullptr;
    }
    m_statements = std::make_unique<Statements>(m_db);
    if (!m_statements->ok()) {
        fail(sqlite3_errcode(m_db) & 0xff, "cannot set up", now);
        return m_db != nullptr;
    }
    return true;
}

int UsageHistory::migrate()
{
    // Under the write lock, so that two writers starting at once migrate once.
    int code = execute(m_db, "BEGIN IMMEDIATE");
    if (code != SQLITE_OK)
        return code;
    std::int64_t version = 0;
    code = readInteger(m_db, "PRAGMA user_version", version);
    for (std::int64_t step = version; code == SQLITE_OK && step < kSchemaVersion; ++step)
        code = execute(m_db, kMigrations[step]);
    if (code == SQLITE_OK && version < kSchemaVersion)
        code = execute(m_db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    if (code == SQLITE_OK)
        code = execute(m_db, "COMMIT");
    if (code != SQLITE_OK)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return code;
}

void UsageHistory::fail(int code, const char* what, Instant now)
{
    const std::string reason = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    // A refresh that finds the other writer busy records nothing this time;
    // while opening, there is no next time: that is off for the run, and said.
    if (busy(code) && m_statements)
        return;
    // Only a writer moves a damaged file aside; a reader only says so.
    if (corrupt(code) && !m_movedAside && m_recording) {
        m_log("meterly: " + m_path.string() + " is damaged (" + reason + "); it is kept beside as .corrupt-"
            + compactTime(now) + " and a new usage history begins");
        if (moveAside(now) && open(true, now))
            return;
    }
    if (m_recording)
        m_log(
            "meterly: usage history is off for this run: " + std::string(what) + " " + m_path.string() + ": " + reason);
    else
        m_log("meterly: cannot read the usage history at " + m_path.string() + ": " + reason);
    close();
}

bool UsageHistory::moveAside(Instant now)
{
    m_movedAside = true;
    const std::string aside = m_path.string() + ".corrupt-" + compactTime(now);
    // The journal files go with it: left in place, SQLite would replay them
    // into the new file. Renamed while still open, as closing the last
    // connection would remove them.
    bool moved = true;
    for (const char* suffix : {"-wal", "-shm", ""}) {
        const std::string from = m_path.string() + suffix;
        if (::rename(from.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT)
            moved = false;
    }
    close();
    return moved;
}

int UsageHistory::record(const std::map<Provider, UsageState>& states, Instant now)
{
    int added = 0;
    for (const auto& [provider, state] : states)
        if (state.kind() == UsageState::Kind::live)
            added += record(provider, *state.snapshot(), now);
    return added;
}

int UsageHistory::record(Provider provider, const UsageSnapshot& snapshot, Instant now)
{
    const std::optional<HistorySource> source = historySourceOf(snapshot);
    m_skippedBusy = false;
    if (!m_db || !m_statements || !source || !snapshot.hasWindows())
        return 0;
    Statements& s = *m_statements;
    int code = sqlite3_step(s.begin.get()) & 0xff;
    sqlite3_reset(s.begin.get());
    if (code != SQLITE_DONE) {
        m_skippedBusy = busy(code);
        fail(code, "cannot write", now);
        return 0;
    }
    int added = 0;
    const std::int64_t observed = wholeSeconds(snapshot.observedAt);
    const std::pair<HistoryWindow, const std::optional<FuelWindow>*> windows[]
        = {{HistoryWindow::fiveHour, &snapshot.fiveHour}, {HistoryWindow::weekly, &snapshot.weekly}};
    for (const auto& [kind, window] : windows) {
        if (!*window)
            continue;
        const double used = usedPercent(**window);
        const std::optional<std::int64_t> resets
            = (*window)->resetsAt ? std::optional(wholeSeconds(*(*window)->resetsAt)) : std::nullopt;
        sqlite3_stmt* last = s.last.get();
        sqlite3_bind_int(last, 1, static_cast<int>(provider));
        sqlite3_bind_int(last, 2, static_cast<int>(kind));
        code = sqlite3_step(last) & 0xff;
        bool due = code == SQLITE_DONE;
        if (code == SQLITE_ROW) {
            const std::int64_t lastObserved = sqlite3_column_int64(last, 0);
            const double lastUsed = sqlite3_column_double(last, 1);
            const std::optional<std::int64_t> lastResets = sqlite3_column_type(last, 2) == SQLITE_NULL
                ? std::nullopt
                : std::optional(sqlite3_column_int64(last, 2));
            due = observed > lastObserved
                && (used != lastUsed || resets != lastResets
                    || static_cast<double>(observed - lastObserved) >= kHeartbeat.count());
        }
        sqlite3_reset(last);
        if (code != SQLITE_DONE && code != SQLITE_ROW)
            break;
        if (!due)
            continue;
        sqlite3_stmt* insert = s.insert.get();
        sqlite3_bind_int64(insert, 1, observed);
        sqlite3_bind_int(insert, 2, static_cast<int>(provider));
        sqlite3_bind_int(insert, 3, static_cast<int>(kind));
        sqlite3_bind_double(insert, 4, used);
        if (resets)
            sqlite3_bind_int64(insert, 5, *resets);
        else
            sqlite3_bind_null(insert, 5);
        sqlite3_bind_int(insert, 6, static_cast<int>(*source));
        code = sqlite3_step(insert) & 0xff;
        sqlite3_reset(insert);
        if (code != SQLITE_DONE)
            break;
        added += sqlite3_changes(m_db);
        code = SQLITE_DONE;
    }
    if (code == SQLITE_DONE || code == SQLITE_ROW) {
        code = sqlite3_step(s.commit.get()) & 0xff;
        sqlite3_reset(s.commit.get());
    }
    if (code != SQLITE_DONE) {
        execute(m_db, "ROLLBACK");
        m_skippedBusy = busy(code);
        fail(code, "cannot write", now);
        return 0;
    }
    prune(now);
    return added;
}

void UsageHistory::prune(Instant now)
{
    if (!m_db)
        return;
    if (!m_prunedAt) {
        std::int64_t at = 0;
        if (readInteger(m_db, "SELECT value FROM meta WHERE key = 'pruned_at'", at) != SQLITE_OK)
            return;
        m_prunedAt = instantFromUnixSeconds(static_cast<double>(at));
    }
    if (now - *m_prunedAt < kPruneEvery && now >= *m_prunedAt)
        return;
    const std::int64_t seconds = wholeSeconds(now);
    const std::string sql = "BEGIN IMMEDIATE; DELETE FROM observations WHERE observed_at < "
        + std::to_string(seconds - static_cast<std::int64_t>(kRetention.count()))
        + "; INSERT OR REPLACE INTO meta (key, value) VALUES ('pruned_at', " + std::to_string(seconds) + "); COMMIT;";
    const int code = execute(m_db, sql.c_str());
    if (code != SQLITE_OK) {
        execute(m_db, "ROLLBACK");
        fail(code, "cannot tidy", now);
        return;
    }
    m_prunedAt = now;
}

std::vector<HistoryRow> UsageHistory::select(
    const std::string& where, const std::function<void(sqlite3_stmt*)>& bind) const
{
    std::vector<HistoryRow> out;
    if (!m_db)
        return out;
    const std::string sql = "SELECT observed_at, provider, kind, used_percent, resets_at, source FROM observations "
        + where + " ORDER BY observed_at, provider, kind";
    Statement statement(m_db, sql.c_str());
    m_readError.clear();
    if (statement.code() != SQLITE_OK) {
        // A record from before the table was made has nothing yet; anything
        // else (a damaged file, a read that failed) is said, not passed off as empty.
        if ((statement.code() & 0xff) != SQLITE_ERROR)
            m_readError = sqlite3_errmsg(m_db);
        return out;
    }
    bind(statement.get());
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get()) & 0xff) == SQLITE_ROW) {
        sqlite3_stmt* row = statement.get();
        const auto provider = sqlite3_column_int(row, 1);
        const auto kind = sqlite3_column_int(row, 2);
        const auto source = sqlite3_column_int(row, 5);
        if (provider < 0 || provider >= static_cast<int>(kAllProviders.size()) || kind < 0 || kind > 1 || source < 0
            || source > 2)
            continue;
        HistoryRow entry;
        entry.observedAt = instantFromUnixSeconds(static_cast<double>(sqlite3_column_int64(row, 0)));
        entry.provider = kAllProviders[static_cast<std::size_t>(provider)];
        entry.window = static_cast<HistoryWindow>(kind);
        entry.usedPercent = sqlite3_column_double(row, 3);
        if (sqlite3_column_type(row, 4) != SQLITE_NULL)
            entry.resetsAt = instantFromUnixSeconds(static_cast<double>(sqlite3_column_int64(row, 4)));
        entry.source = static_cast<HistorySource>(source);
        out.push_back(entry);
    }
    if (step != SQLITE_DONE) {
        m_readError = sqlite3_errmsg(m_db);
        out.clear();
    }
    return out;
}

std::vector<HistoryRow> UsageHistory::rows(std::optional<Instant> since, std::optional<Provider> provider) const
{
    std::string where = "WHERE observed_at >= ?1";
    if (provider)
        where += " AND provider = ?2";
    return select(where, [&](sqlite3_stmt* statement) {
        sqlite3_bind_int64(statement, 1, since ? static_cast<std::int64_t>(std::ceil(unixSeconds(*since))) : INT64_MIN);
        if (provider)
            sqlite3_bind_int(statement, 2, static_cast<int>(*provider));
    });
}

std::vector<HistoryRow> UsageHistory::series(Provider provider, HistoryWindow window, Instant since) const
{
    return select("WHERE observed_at >= ?1 AND provider = ?2 AND kind = ?3", [&](sqlite3_stmt* statement) {
        sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(std::ceil(unixSeconds(since))));
        sqlite3_bind_int(statement, 2, static_cast<int>(provider));
        sqlite3_bind_int(statement, 3, static_cast<int>(window));
    });
}

} // namespace meterly
