#include "core/history/SqliteDatabase.h"

#include "core/history/SqliteStatement.h"

#include <sqlite3.h>

#include <utility>

namespace meterly {
namespace {

// The path as a file: URI, every byte that could end or change it escaped.
std::string fileUri(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // An unescaped '?' or '#' would end the path and '%' would start an escape. "a b?.db"
        // becomes "file:a%20b%3F.db".
        if (byte == '%' || byte == '?' || byte == '#' || byte <= 0x20 || byte >= 0x7f) {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xf];
        } else {
            uri += c;
        }
    }
    return uri;
}

} // namespace

static_assert(sqlite::ok == SQLITE_OK && sqlite::error == SQLITE_ERROR && sqlite::busy == SQLITE_BUSY
    && sqlite::locked == SQLITE_LOCKED && sqlite::corrupt == SQLITE_CORRUPT && sqlite::notADatabase == SQLITE_NOTADB
    && sqlite::row == SQLITE_ROW && sqlite::done == SQLITE_DONE);

SqliteDatabase SqliteDatabase::open(const std::filesystem::path& path, Mode mode, std::string_view uriParameters)
{
    SqliteDatabase database;
    int flags = (mode == Mode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW
        | SQLITE_OPEN_NOMUTEX;
    std::string name = path.string();
    if (!uriParameters.empty()) {
        name = fileUri(name) + "?" + std::string(uriParameters);
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        database.m_lastError = {code & 0xff, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
        sqlite3_close_v2(db);
        return database;
    }
    sqlite3_extended_result_codes(db, 0);
    database.m_db = db;
    return database;
}

void SqliteDatabase::setBusyTimeout(int milliseconds)
{
    sqlite3_busy_timeout(m_db, milliseconds);
}

int SqliteDatabase::changes() const
{
    return sqlite3_changes(m_db);
}

// The source is left with a null handle, so the connection is closed once, by its new owner.
SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_lastError(std::move(other.m_lastError))
{
}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept
{
    if (this != &other) {
        // The connection held until now is closed first, or its handle would be lost.
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_lastError = std::move(other.m_lastError);
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

void SqliteDatabase::close()
{
    // With statements still unfinalized, sqlite3_close_v2 defers the real close until the last of
    // them is gone. Clearing the pointer makes a second close() harmless.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// A setting of the open connection: it must be made before close() and does nothing on a closed
// database.
void SqliteDatabase::keepJournalOnClose()
{
    if (m_db)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void SqliteDatabase::noteError(int code)
{
    m_lastError.code = code & 0xff;
    // After a failed step SQLite's text is the fault's; without a connection,
    // or where it has none, the code's own text.
    const char* text = m_db ? sqlite3_errmsg(m_db) : nullptr;
    // The connection's text describes its own latest error. If that has another code than the one
    // noted, as with a SQLITE_MISUSE raised by this wrapper, the text would belong to a different
    // fault.
    if (!text || (m_db && (sqlite3_errcode(m_db) & 0xff) != m_lastError.code))
        text = sqlite3_errstr(m_lastError.code);
    m_lastError.message = text;
}

int SqliteDatabase::execute(const char* sql)
{
    if (!m_db) {
        noteError(SQLITE_MISUSE);
        return SQLITE_MISUSE;
    }
    const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) & 0xff;
    if (code != SQLITE_OK)
        noteError(code);
    return code;
}

namespace {

// The first column of the first row of `sql` as `read` takes it; a statement
// that gives no row reads as `none`.
template <typename T, typename Read>
std::optional<T> readFirst(SqliteDatabase& database, const char* sql, T none, Read read)
{
    SqliteStatement statement(database, sql);
    if (!statement.prepared())
        return std::nullopt;
    const int step = statement.step();
    // A row whose column is NULL reads as 0 or an empty string, the same as no row at all; nullopt
    // is kept for failures.
    if (step == SQLITE_ROW)
        return read(statement);
    return step == SQLITE_DONE ? std::optional<T>(std::move(none)) : std::nullopt;
}

} // namespace

std::optional<std::int64_t> SqliteDatabase::readInteger(const char* sql)
{
    return readFirst<std::int64_t>(*this, sql, 0, [](const SqliteStatement& row) { return row.integer(0); });
}

std::optional<std::string> SqliteDatabase::readText(const char* sql)
{
    return readFirst<std::string>(*this, sql, {}, [](const SqliteStatement& row) { return row.text(0); });
}

} // namespace meterly
