#pragma once

#include "core/history/SqliteDatabase.h"

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3_stmt;

namespace meterly {

// One prepared statement of a SqliteDatabase, finalized with the object. A
// step that fails notes SQLite's text at once, here and in the database.
class SqliteStatement {
public:
    // `persistent`: kept for the connection's life (SQLite places it apart).
    SqliteStatement(SqliteDatabase& database, const char* sql, bool persistent = false);
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    bool prepared() const { return m_statement != nullptr; }
    const SqliteError& lastError() const { return m_lastError; }

    // SQLITE_ROW, SQLITE_DONE, or the primary code of the fault.
    int step();
    // Ready to run again, its values unbound.
    void reset();

    void bind(int index, std::int64_t value);
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, double value);
    void bind(int index, const std::optional<std::int64_t>& value);
    void bind(int index, const std::string& value); // copied: the text may go before the step

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;

private:
    void fail(int code);

    SqliteDatabase* m_database;
    sqlite3_stmt* m_statement = nullptr;
    SqliteError m_lastError;
};

} // namespace meterly
