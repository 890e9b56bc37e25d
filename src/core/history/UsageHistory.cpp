#include "core/history/UsageHistory.h"

#include "core/history/SqliteDatabase.h"
#include "core/history/SqliteStatement.h"
#include "core/history/SqliteTransaction.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIO.h"
#include "platform/Posix.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

namespace meterly {

namespace {

// The table's record source of `matches`, if any.
template <class Match> const RecordSource* findRecordSource(Match matches)
{
    for (Provider provider : allProviders()) {
        for (const RecordSource& source : info(provider).recordSources) {
            if (matches(source))
                return &source;
        }
    }
    return nullptr;
}

} // namespace

std::string_view historySourceName(HistorySource source)
{
    const RecordSource* found = findRecordSource([&](const RecordSource& row) { return row.code == source.code; });
    return found ? std::string_view(found->name) : std::string_view();
}

std::optional<HistorySource> historySourceFromName(std::string_view name)
{
    const RecordSource* found = findRecordSource([&](const RecordSource& row) { return row.name == name; });
    return found ? std::optional(HistorySource{found->code}) : std::nullopt;
}

std::optional<HistorySource> historySourceOf(const UsageSnapshot& snapshot)
{
    const RecordSource* found
        = findRecordSource([&](const RecordSource& row) { return row.snapshotSource == snapshot.source; });
    return found ? std::optional(HistorySource{found->code}) : std::nullopt;
}

namespace {

// The schema, one step per version: step i takes a database at version i to i + 1.
const char* const kMigrations[] = {
    "CREATE TABLE IF NOT EXISTS observations ("
    "  observed_at INTEGER NOT NULL," // Unix seconds
    "  provider INTEGER NOT NULL," // the Provider's number
    "  kind INTEGER NOT NULL," // the WindowKind: 0 five-hour, 1 weekly, 2 monthly, 3 daily
    "  used_percent REAL NOT NULL,"
    "  resets_at INTEGER," // Unix seconds
    "  source INTEGER NOT NULL," // the table's record source: 0 Codex, 1 status line, 2 probe, 3 Copilot CLI
    "  PRIMARY KEY (observed_at, provider, kind)"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;",
    // 2: the source's account (its folder; '' the default one) and the
    // window's scope ('' the whole quota) join the key. The rows are copied
    // as they are, in the one transaction of the step.
    "CREATE TABLE observations_2 ("
    "  observed_at INTEGER NOT NULL,"
    "  provider INTEGER NOT NULL,"
    "  kind INTEGER NOT NULL,"
    "  used_percent REAL NOT NULL,"
    "  resets_at INTEGER,"
    "  source INTEGER NOT NULL,"
    "  account TEXT NOT NULL DEFAULT '',"
    "  scope TEXT NOT NULL DEFAULT '',"
    "  PRIMARY KEY (observed_at, provider, account, kind, scope)"
    ") WITHOUT ROWID;"
    "INSERT INTO observations_2 (observed_at, provider, kind, used_percent, resets_at, source)"
    "  SELECT observed_at, provider, kind, used_percent, resets_at, source FROM observations;"
    "DROP TABLE observations;"
    "ALTER TABLE observations_2 RENAME TO observations;",
};
static_assert(std::size(kMigrations) == UsageHistory::kSchemaVersion);

// Each table of the record with its columns, in order, at each version.
using Tables = std::vector<std::pair<std::string_view, std::vector<std::string_view>>>;
const Tables& tablesAt(std::int64_t version)
{
    static const Tables kVersion1 = {
        {"observations", {"observed_at", "provider", "kind", "used_percent", "resets_at", "source"}},
        {"meta", {"key", "value"}},
    };
    static const Tables kVersion2 = {
        {"observations",
            {"observed_at", "provider", "kind", "used_percent", "resets_at", "source", "account", "scope"}},
        {"meta", {"key", "value"}},
    };
    return version >= 2 ? kVersion2 : kVersion1;
}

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
    return code == sqlite::corrupt || code == sqlite::notADatabase;
}

bool busy(int code)
{
    return code == sqlite::busy || code == sqlite::locked;
}

// What the file at the record's path is, found without writing to it.
struct Recognition {
    enum class Kind { absent, ours, foreign, newer, damaged, unreadable, busy };
    Kind kind = Kind::absent;
    std::string reason; // damaged, unreadable, busy: why
    std::int64_t version = 0;
    SqliteDatabase db; // ours: the read-only connection it was read through
};

Recognition recognised(Recognition::Kind kind, std::string reason = {})
{
    Recognition found;
    found.kind = kind;
    found.reason = std::move(reason);
    return found;
}

Recognition fromError(const SqliteError& error)
{
    if (corrupt(error.code))
        return recognised(Recognition::Kind::damaged, error.message);
    if (busy(error.code))
        return recognised(Recognition::Kind::busy, error.message);
    return recognised(Recognition::Kind::unreadable, error.message);
}

// The path SQLite is given: its folder resolved, since SQLite's "no link"
// refuses a link anywhere in the name (a home folder under a linked /home
// included), and only a link at the record's own name is refused here.
std::filesystem::path forSqlite(const std::filesystem::path& path)
{
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::canonical(path.parent_path(), failure);
    return failure ? path : folder / path.filename();
}

// Read-only and never through a link. Without a write-ahead log beside it the
// file is opened immutable: no lock is taken and no journal made, so a folder
// the reader may not write holds no obstacle and nothing beside it changes.
// With one, SQLite must read the log too (a writer may be at work).
SqliteDatabase openReadOnly(const std::filesystem::path& path)
{
    const bool logged = FileIO::nameTaken(path.string() + "-wal");
    SqliteDatabase db
        = SqliteDatabase::open(forSqlite(path), SqliteDatabase::Mode::readOnly, logged ? "" : "immutable=1");
    if (db.isOpen())
        db.setBusyTimeout(UsageHistory::kBusyTimeoutMs);
    return db;
}

Recognition recognise(const std::filesystem::path& path)
{
    using Kind = Recognition::Kind;
    const std::optional<struct stat> entry = posix::linkStatus(path);
    if (!entry)
        return errno == ENOENT ? recognised(Kind::absent) : recognised(Kind::unreadable, std::strerror(errno));
    const struct stat& status = *entry;
    if (S_ISLNK(status.st_mode))
        return recognised(Kind::unreadable, "it is a link, which Meterly does not follow");
    if (!S_ISREG(status.st_mode))
        return recognised(Kind::unreadable, "it is not a file");
    if (status.st_size == 0)
        return recognised(Kind::absent);
    {
        const FileDescriptor fd = posix::open(path, O_RDONLY | O_NOFOLLOW);
        if (!fd.valid())
            return recognised(Kind::unreadable, std::strerror(errno));
        const std::optional<std::string> start = FileIO::readBounded(fd.get(), 16);
        if (!start)
            return recognised(Kind::unreadable, std::strerror(errno));
        if (*start != std::string_view("SQLite format 3\0", 16))
            return recognised(Kind::damaged, "not an SQLite database");
    }
    Recognition found;
    found.db = openReadOnly(path);
    if (!found.db.isOpen())
        return fromError(found.db.lastError());
    const std::optional<std::int64_t> version = found.db.readInteger("PRAGMA user_version");
    if (!version)
        return fromError(found.db.lastError());
    found.version = *version;
    // Every object of the schema must be one of ours; SQLite's own indexes aside.
    std::map<std::string, std::string> objects; // name -> type
    {
        SqliteStatement schema(found.db, "SELECT name, type FROM sqlite_schema");
        int step = sqlite::row;
        while ((step = schema.step()) == sqlite::row)
            objects[schema.text(0)] = schema.text(1);
        if (step != sqlite::done)
            return fromError(schema.lastError());
    }
    const bool hasObservations = objects.count("observations") != 0;
    if (found.version > UsageHistory::kSchemaVersion) {
        found.kind = hasObservations ? Kind::newer : Kind::foreign;
        return found;
    }
    found.kind = Kind::ours;
    const Tables& tables = tablesAt(found.version);
    for (const auto& [name, type] : objects) {
        const auto table = std::find_if(
            tables.begin(), tables.end(), [&wanted = name](const auto& known) { return known.first == wanted; });
        if (type == "index" && name.rfind("sqlite_autoindex_", 0) == 0)
            continue;
        if (type != "table" || table == tables.end()) {
            found.kind = Kind::foreign;
            break;
        }
        SqliteStatement columns(found.db, ("SELECT name FROM pragma_table_info('" + name + "')").c_str());
        std::vector<std::string> names;
        int step = sqlite::row;
        while ((step = columns.step()) == sqlite::row)
            names.push_back(columns.text(0));
        if (step != sqlite::done)
            return fromError(columns.lastError());
        if (!std::equal(names.begin(), names.end(), table->second.begin(), table->second.end())) {
            found.kind = Kind::foreign;
            break;
        }
    }
    if (found.kind != Kind::ours)
        found.db.close();
    return found;
}

} // namespace

struct UsageHistory::Connection {
    explicit Connection(SqliteDatabase database, std::int64_t schema = UsageHistory::kSchemaVersion)
        : db(std::move(database))
        , version(schema)
    {
    }
    SqliteDatabase db;
    // A reader may read a record of an earlier version, which a writer has not
    // yet brought up to date.
    std::int64_t version;
    // A writer's: prepared once for the connection's life.
    std::optional<SqliteStatement> last;
    std::optional<SqliteStatement> insert;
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

UsageHistory::UsageHistory(UsageHistory&&) noexcept = default;
UsageHistory& UsageHistory::operator=(UsageHistory&&) noexcept = default;
UsageHistory::~UsageHistory() = default;

bool UsageHistory::enabled() const
{
    return m_connection != nullptr;
}

UsageHistory UsageHistory::openForRecording(const std::filesystem::path& path, Instant now, Log log)
{
    UsageHistory history(path, std::move(log));
    if (const std::error_code failure = FileIO::createDirectories(path.parent_path(), 0700)) {
        history.off("meterly: usage history is off for this run: cannot make " + path.parent_path().string() + ": "
            + failure.message());
        return history;
    }
    history.open(now);
    return history;
}

Result<UsageHistory, std::string> UsageHistory::openForReading(const std::filesystem::path& path)
{
    using Kind = Recognition::Kind;
    UsageHistory history(path, [](const std::string&) {});
    Recognition found = recognise(path);
    const std::string where = "meterly: cannot read the usage history at " + path.string() + ": ";
    switch (found.kind) {
    case Kind::absent: break;
    case Kind::ours: history.m_connection = std::make_unique<Connection>(std::move(found.db), found.version); break;
    case Kind::foreign: return failed(where + "it is not Meterly's record");
    case Kind::newer:
        return failed(where + "it was written by a newer Meterly (schema version " + std::to_string(found.version)
            + "; this one reads version " + std::to_string(kSchemaVersion) + ")");
    case Kind::damaged: return failed(where + "it is damaged (" + found.reason + ")");
    case Kind::unreadable:
    case Kind::busy: return failed(where + found.reason);
    }
    return history;
}

void UsageHistory::off(const std::string& line)
{
    m_connection.reset();
    m_waiting = false;
    m_log(line);
}

UsageHistory::Opened UsageHistory::open(Instant now)
{
    using Kind = Recognition::Kind;
    // Two writers that start at once both switch a new file to WAL and set up
    // its tables; SQLite answers one of them "busy" at once where waiting could
    // deadlock, so the opening is tried again for a while. A writer that is
    // still locked out after that records from the first refresh that finds
    // the file free; one already waiting tries once at each refresh.
    const int attempts = m_waiting ? 1 : kSetUpAttempts + 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * attempt));
        Recognition found = recognise(m_path);
        switch (found.kind) {
        case Kind::foreign:
            off("meterly: usage history is off: " + m_path.string() + " is not Meterly's record; it is left as it is");
            return Opened::off;
        case Kind::newer:
            off("meterly: usage history is off: " + m_path.string() + " was written by a newer Meterly (schema version "
                + std::to_string(found.version) + "; this one writes version " + std::to_string(kSchemaVersion)
                + "); it is left as it is");
            return Opened::off;
        case Kind::unreadable:
            off("meterly: usage history is off for this run: cannot open " + m_path.string() + ": " + found.reason);
            return Opened::off;
        case Kind::damaged:
            if (m_movedAside) {
                off("meterly: usage history is off for this run: " + m_path.string() + " is damaged again ("
                    + found.reason + ")");
                return Opened::off;
            }
            if (!moveAside(found.reason, now))
                return Opened::off;
            --attempt; // the new file is made at once
            continue;
        case Kind::busy: continue;
        case Kind::absent:
        case Kind::ours: break;
        }
        found.db.close();
        const Opened opened = setUp(now);
        if (opened != Opened::waiting)
            return opened;
    }
    m_waiting = true;
    if (!m_saidWaiting) {
        m_saidWaiting = true;
        m_log("meterly: usage history waits: another program holds " + m_path.string()
            + "; recording begins at the first refresh that finds it free");
    }
    return Opened::waiting;
}

UsageHistory::Opened UsageHistory::setUp(Instant now)
{
    // What of the record's files this opening makes: a failed one takes them
    // away again (a full disk leaves an empty file and its journals).
    const std::filesystem::path wal = m_path.string() + "-wal", shm = m_path.string() + "-shm";
    const bool hadFile = FileIO::nameTaken(m_path), hadWal = FileIO::nameTaken(wal), hadShm = FileIO::nameTaken(shm);
    // Made here rather than by SQLite so that it is never more readable than
    // its owner's; the journal files take its mode.
    const FileDescriptor made = posix::open(m_path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
    if (!made.valid()) {
        off("meterly: usage history is off for this run: cannot write " + m_path.string() + ": "
            + std::strerror(errno));
        return Opened::off;
    }
    auto connection
        = std::make_unique<Connection>(SqliteDatabase::open(forSqlite(m_path), SqliteDatabase::Mode::readWrite));
    SqliteDatabase& db = connection->db;
    const auto failed = [&]() -> Opened {
        const SqliteError error = db.lastError();
        if (busy(error.code))
            return Opened::waiting;
        if (corrupt(error.code) && !m_movedAside) {
            m_connection = std::move(connection);
            if (moveAside(error.message, now))
                return open(now);
            return Opened::off;
        }
        off("meterly: usage history is off for this run: cannot open " + m_path.string() + ": " + error.message);
        connection.reset();
        // Only what this opening made, and only while it holds nothing.
        auto empty = [](const std::filesystem::path& file) {
            std::error_code ignored;
            return std::filesystem::file_size(file, ignored) == 0;
        };
        if (!hadWal && empty(wal))
            (void)posix::unlink(wal);
        if (!hadShm && !FileIO::nameTaken(wal))
            (void)posix::unlink(shm);
        if (!hadFile && empty(m_path) && !FileIO::nameTaken(wal))
            (void)posix::unlink(m_path);
        return Opened::off;
    };
    if (!db.isOpen())
        return failed();
    db.setBusyTimeout(kBusyTimeoutMs);
    // The queries touch a few pages at a time; SQLite's default cache (2 MB)
    // would only sit in a tray application's memory all day.
    db.execute("PRAGMA cache_size = -256");
    const std::optional<std::string> mode = db.readText("PRAGMA journal_mode");
    if (!mode)
        return failed();
    if (*mode != "wal") {
        const std::optional<std::string> switched = db.readText("PRAGMA journal_mode = WAL");
        if (!switched)
            return failed();
        if (*switched != "wal") {
            // Another connection holds the file in its old mode.
            db.noteError(sqlite::busy);
            return failed();
        }
    }
    if (db.execute("PRAGMA synchronous = NORMAL") != sqlite::ok)
        return failed();
    // Brought up to date under the write lock, so that two writers starting at
    // once migrate once; a record already up to date takes no lock at all.
    std::optional<std::int64_t> version = db.readInteger("PRAGMA user_version");
    if (!version)
        return failed();
    if (*version < kSchemaVersion) {
        bool migrated = false;
        {
            // Ended before a fault is handled, which may close the connection.
            SqliteTransaction transaction(db);
            migrated = transaction.begun() == sqlite::ok && (version = db.readInteger("PRAGMA user_version"));
            for (std::int64_t step = migrated ? *version : kSchemaVersion; step < kSchemaVersion; ++step)
                migrated = migrated && db.execute(kMigrations[step]) == sqlite::ok;
            if (migrated && *version < kSchemaVersion)
                migrated
                    = db.execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str()) == sqlite::ok;
            migrated = migrated && transaction.commit() == sqlite::ok;
        }
        if (!migrated)
            return failed();
    }
    connection->last.emplace(db,
        "SELECT observed_at, used_percent, resets_at FROM observations "
        "WHERE provider = ?1 AND account = ?3 AND kind = ?2 AND scope = ?4 ORDER BY observed_at DESC LIMIT 1",
        true);
    connection->insert.emplace(db,
        "INSERT OR IGNORE INTO observations (observed_at, provider, kind, used_percent, resets_at, source, account, "
        "scope) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        true);
    if (!connection->last->prepared() || !connection->insert->prepared())
        return failed();
    m_connection = std::move(connection);
    m_waiting = false;
    return Opened::yes;
}

bool UsageHistory::moveAside(const std::string& reason, Instant now)
{
    m_movedAside = true;
    const std::string asideSuffix = ".corrupt-" + compactTime(now);
    const std::string aside = m_path.string() + asideSuffix;
    m_log("meterly: " + m_path.string() + " is damaged (" + reason + "); it is kept beside as " + asideSuffix
        + " and a new usage history begins");
    // The journal files go with it: left in place, SQLite would replay them
    // into the new file. An open connection must neither checkpoint into the
    // damaged file nor remove its log when it closes.
    if (m_connection)
        m_connection->db.keepJournalOnClose();
    std::string failure;
    for (const char* suffix : {"-wal", "-shm", ""}) {
        const std::error_code moved = posix::rename(m_path.string() + suffix, aside + suffix);
        if (moved && moved != std::errc::no_such_file_or_directory && failure.empty())
            failure = moved.message();
    }
    m_connection.reset();
    if (!failure.empty()) {
        off("meterly: usage history is off for this run: cannot move " + m_path.string() + " aside: " + failure);
        return false;
    }
    return true;
}

bool UsageHistory::failWrite(const char* what, Instant now)
{
    const SqliteError error = m_connection->db.lastError();
    if (busy(error.code)) {
        // The other writer (or another program) holds the file: this refresh
        // records nothing, the next records what changed.
        m_skippedBusy = true;
        return false;
    }
    if (corrupt(error.code) && !m_movedAside)
        return moveAside(error.message, now) && open(now) == Opened::yes;
    off("meterly: usage history is off for this run: " + std::string(what) + " " + m_path.string() + ": "
        + error.message);
    return false;
}

int UsageHistory::record(const std::map<Source, UsageState>& states, Instant now)
{
    int added = 0;
    for (const auto& [source, state] : states)
        if (state.kind() == UsageState::Kind::live)
            added += record(source, *state.snapshot(), now);
    return added;
}

int UsageHistory::record(const Source& of, const UsageSnapshot& snapshot, Instant now)
{
    const std::optional<HistorySource> source = historySourceOf(snapshot);
    m_skippedBusy = false;
    if (!source || !snapshot.hasWindows())
        return 0;
    if (!m_connection && m_waiting)
        open(now);
    if (!m_connection) {
        m_skippedBusy = m_waiting;
        return 0;
    }
    // The reading that found the record damaged goes into the new one: found
    // while recording it, or by the day's tidying just after (the reading
    // then left with the damaged file).
    const bool movedBefore = m_movedAside;
    int added = recordOnce(of, snapshot, *source);
    if (added < 0 && failWrite("cannot write", now))
        added = recordOnce(of, snapshot, *source);
    const bool movedWhileRecording = m_movedAside != movedBefore;
    if (added >= 0) {
        prune(now);
        if (!movedWhileRecording && m_movedAside != movedBefore && m_connection)
            added = recordOnce(of, snapshot, *source);
    }
    if (added < 0) {
        if (m_connection)
            failWrite("cannot write", now);
        return 0;
    }
    return added;
}

// The rows added, or -1 with the database's last error saying why.
int UsageHistory::recordOnce(const Source& of, const UsageSnapshot& snapshot, HistorySource source)
{
    const Provider provider = of.provider;
    const std::string account = of.account.folder.string();
    Connection& c = *m_connection;
    SqliteTransaction transaction(c.db);
    if (transaction.begun() != sqlite::ok)
        return -1;
    int added = 0;
    const std::int64_t observed = wholeSeconds(snapshot.observedAt);
    for (const UsageWindow& window : snapshot.windows) {
        const HistoryWindow kind = window.kind;
        const double used = usedPercent(window.fuel);
        const std::optional<std::int64_t> resets
            = window.fuel.resetsAt ? std::optional(wholeSeconds(*window.fuel.resetsAt)) : std::nullopt;
        SqliteStatement& last = *c.last;
        last.bind(1, info(provider).historyCode);
        last.bind(2, static_cast<int>(kind));
        last.bind(3, account);
        last.bind(4, window.scope);
        const int step = last.step();
        bool due = step == sqlite::done;
        if (step == sqlite::row) {
            const std::int64_t lastObserved = last.integer(0);
            const double lastUsed = last.real(1);
            // A window without a reset time is kept as NULL: the least value stands for it here.
            const std::int64_t lastResets = last.isNull(2) ? INT64_MIN : last.integer(2);
            due = observed > lastObserved
                && (used != lastUsed || resets.value_or(INT64_MIN) != lastResets
                    || static_cast<double>(observed - lastObserved) >= kHeartbeat.count());
        }
        last.reset();
        if (step != sqlite::done && step != sqlite::row)
            return -1;
        if (!due)
            continue;
        SqliteStatement& insert = *c.insert;
        insert.bind(1, observed);
        insert.bind(2, info(provider).historyCode);
        insert.bind(3, static_cast<int>(kind));
        insert.bind(4, used);
        insert.bind(5, resets);
        insert.bind(6, source.code);
        insert.bind(7, account);
        insert.bind(8, window.scope);
        const int inserted = insert.step();
        insert.reset();
        if (inserted != sqlite::done)
            return -1;
        added += c.db.changes();
    }
    if (transaction.commit() != sqlite::ok)
        return -1;
    return added;
}

void UsageHistory::prune(Instant now)
{
    if (!m_connection)
        return;
    SqliteDatabase& db = m_connection->db;
    if (!m_prunedAt) {
        const std::optional<std::int64_t> at = db.readInteger("SELECT value FROM meta WHERE key = 'pruned_at'");
        if (!at)
            return;
        m_prunedAt = instantFromUnixSeconds(static_cast<double>(*at));
    }
    if (now - *m_prunedAt < kPruneEvery && now >= *m_prunedAt)
        return;
    const std::int64_t seconds = wholeSeconds(now);
    const std::string remove = "DELETE FROM observations WHERE observed_at < "
        + std::to_string(seconds - static_cast<std::int64_t>(kRetention.count()));
    const std::string mark
        = "INSERT OR REPLACE INTO meta (key, value) VALUES ('pruned_at', " + std::to_string(seconds) + ")";
    bool tidied = false;
    {
        // Ended (rolled back where it failed) before a fault is handled,
        // which may close the connection.
        SqliteTransaction transaction(db);
        tidied = transaction.begun() == sqlite::ok && db.execute(remove.c_str()) == sqlite::ok
            && db.execute(mark.c_str()) == sqlite::ok && transaction.commit() == sqlite::ok;
    }
    if (!tidied) {
        // Held by the other writer: tidied at a later refresh. The rows this
        // refresh recorded are in, so it is no skipped refresh.
        if (!busy(db.lastError().code))
            failWrite("cannot tidy", now);
        return;
    }
    m_prunedAt = now;
}

Result<std::size_t, std::string> UsageHistory::forEachRow(std::optional<Instant> since,
    std::optional<Provider> provider, const std::function<void(const HistoryRow&)>& visit) const
{
    return readRows(since, provider, nullptr, visit);
}

Result<std::size_t, std::string> UsageHistory::readRows(std::optional<Instant> since, std::optional<Provider> provider,
    const std::string* account, const std::function<void(const HistoryRow&)>& visit) const
{
    if (!m_connection)
        return std::size_t{0};
    // A record of version 1 has no accounts or scopes: its rows are the
    // default accounts' whole quotas.
    const bool accounts = m_connection->version >= 2;
    std::string sql = std::string("SELECT observed_at, provider, kind, used_percent, resets_at, source, ")
        + (accounts ? "account, scope" : "'', ''") + " FROM observations WHERE observed_at >= ?1";
    if (provider)
        sql += " AND provider = ?2";
    if (account)
        sql += accounts ? " AND account = ?3" : " AND ?3 = ''";
    sql += accounts ? " ORDER BY observed_at, provider, account, kind, scope" : " ORDER BY observed_at, provider, kind";
    SqliteStatement statement(m_connection->db, sql.c_str());
    if (!statement.prepared()) {
        // A record from before its table was made has nothing yet; anything
        // else is said, not passed off as empty.
        if (statement.lastError().code == sqlite::error && statement.lastError().message.rfind("no such table", 0) == 0)
            return std::size_t{0};
        return failed(
            "meterly: cannot read the usage history at " + m_path.string() + ": " + statement.lastError().message);
    }
    statement.bind(1, since ? static_cast<std::int64_t>(std::ceil(unixSeconds(*since))) : INT64_MIN);
    if (provider)
        statement.bind(2, info(*provider).historyCode);
    if (account)
        statement.bind(3, *account);
    std::vector<std::int64_t> sources; // the record sources this Meterly knows
    for (Provider known : allProviders()) {
        for (const RecordSource& source : info(known).recordSources)
            sources.push_back(source.code);
    }
    int step = sqlite::row;
    HistoryRow entry;
    std::size_t read = 0;
    while ((step = statement.step()) == sqlite::row) {
        const auto number = statement.integer(1);
        const auto kind = statement.integer(2);
        const auto source = statement.integer(5);
        // Rows a newer Meterly may write (a provider, window or source this
        // one does not know) are passed over.
        const std::optional<Provider> known
            = number >= INT_MIN && number <= INT_MAX ? providerFromHistoryCode(static_cast<int>(number)) : std::nullopt;
        if (!known || kind < 0 || kind >= static_cast<std::int64_t>(std::size(kAllWindowKinds))
            || std::find(sources.begin(), sources.end(), source) == sources.end())
            continue;
        entry.observedAt = instantFromUnixSeconds(static_cast<double>(statement.integer(0)));
        entry.provider = *known;
        entry.window = static_cast<HistoryWindow>(kind);
        entry.usedPercent = statement.real(3);
        entry.resetsAt = statement.isNull(4)
            ? std::nullopt
            : std::optional(instantFromUnixSeconds(static_cast<double>(statement.integer(4))));
        entry.source = HistorySource{static_cast<int>(source)};
        entry.account = statement.text(6);
        entry.scope = statement.text(7);
        visit(entry);
        ++read;
    }
    if (step != sqlite::done)
        return failed(
            "meterly: cannot read the usage history at " + m_path.string() + ": " + statement.lastError().message);
    return read;
}

Result<std::vector<HistoryRow>, std::string> UsageHistory::rows(
    std::optional<Instant> since, std::optional<Provider> provider) const
{
    std::vector<HistoryRow> out;
    const auto read = forEachRow(since, provider, [&out](const HistoryRow& row) { out.push_back(row); });
    if (!read)
        return failed(read.error());
    return out;
}

Result<std::vector<HistoryRow>, std::string> UsageHistory::series(
    const Source& source, std::optional<HistoryWindow> window, std::optional<Instant> since) const
{
    std::vector<HistoryRow> out;
    const std::string account = source.account.folder.string();
    const auto read = readRows(since, source.provider, &account, [&out, window](const HistoryRow& row) {
        if (!window || row.window == *window)
            out.push_back(row);
    });
    if (!read)
        return failed(read.error());
    return out;
}

} // namespace meterly
