#include "core/history/SqliteStatement.h"

#include <sqlite3.h>

#include <utility>

namespace meterly {

// Failure does not throw: the statement stays null, and step() then answers SQLITE_MISUSE.
SqliteStatement::SqliteStatement(SqliteDatabase& database, const char* sql, bool persistent)
    : m_database(&database)
{
    if (!database.isOpen()) {
        fail(SQLITE_MISUSE);
        return;
    }
    // The persistent flag tells SQLite that the statement will be kept and reused for long. The
    // length -1 reads the SQL up to its terminating zero.
    const int code = sqlite3_prepare_v3(
        database.handle(), sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &m_statement, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        fail(code);
    }
}

// The moved-from statement is left null, and finalizing null does nothing, so the handle is freed
// once.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_database(other.m_database)
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_lastError(std::move(other.m_lastError))
{
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

// The database takes the text first, while SQLite still holds it, and the copy is made from there.
void SqliteStatement::fail(int code)
{
    m_database->noteError(code);
    m_lastError = m_database->lastError();
}

int SqliteStatement::step()
{
    if (!m_statement) {
        fail(SQLITE_MISUSE);
        return SQLITE_MISUSE;
    }
    // SQLITE_ROW and SQLITE_DONE are both normal results, so neither is noted as an error.
    const int code = sqlite3_step(m_statement) & 0xff;
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        fail(code);
    return code;
}

void SqliteStatement::reset()
{
    if (!m_statement)
        return;
    // reset() repeats the last step's fault, which is noted already.
    sqlite3_reset(m_statement);
    // sqlite3_reset keeps the old bindings. Clearing them makes a parameter that is not bound
    // again NULL instead of its previous value.
    sqlite3_clear_bindings(m_statement);
}

// Parameter indexes start at 1, whereas the column indexes of the readers below start at 0.
void SqliteStatement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_statement, index, value);
}

void SqliteStatement::bind(int index, double value)
{
    sqlite3_bind_double(m_statement, index, value);
}

void SqliteStatement::bind(int index, const std::string& value)
{
    sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, const std::optional<std::int64_t>& value)
{
    if (value)
        sqlite3_bind_int64(m_statement, index, *value);
    else
        sqlite3_bind_null(m_statement, index);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

std::string SqliteStatement::text(int column) const
{
    // SQLite owns these bytes and may free them at the next step or reset, hence the copy. NULL
    // gives an empty string, which isNull() can tell from real empty text.
    const auto* bytes = sqlite3_column_text(m_statement, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
}

} // namespace meterly
