#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace meterly {

// The result codes of SQLite's that the record tells apart, as sqlite3.h
// numbers them (SqliteDatabase.cpp holds them to it), so that only this
// layer includes SQLite's header.
namespace sqlite {
inline constexpr int ok = 0;
inline constexpr int error = 1;
inline constexpr int busy = 5;
inline constexpr int locked = 6;
inline constexpr int corrupt = 11;
inline constexpr int notADatabase = 26;
inline constexpr int row = 100;
inline constexpr int done = 101;
} // namespace sqlite

// What the last failing call said: SQLite's primary result code and its text,
// read the moment it failed (a later call, a roll-back above all, would
// replace SQLite's own).
struct SqliteError {
    int code = 0;
    std::string message;
};

// One SQLite connection, closed with the object.
class SqliteDatabase {
public:
    SqliteDatabase() = default;
    enum class Mode { readOnly, readWrite };
    // Opens `path` (never through a link at its name; the connection used by
    // one thread at a time). `uriParameters` ("immutable=1") open it as a
    // file: URI with those parameters. A failed open gives a closed database
    // whose lastError() says why.
    static SqliteDatabase open(const std::filesystem::path& path, Mode mode, std::string_view uriParameters = {});

    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    bool isOpen() const { return m_db != nullptr; }
    sqlite3* handle() const { return m_db; }

    // Runs `sql` (one statement or several) to its end; SQLite's primary
    // result code, noted in lastError() when it is not SQLITE_OK.
    int execute(const char* sql);
    // The first column of the first row of `sql`; nullopt on an error.
    std::optional<std::int64_t> readInteger(const char* sql);
    std::optional<std::string> readText(const char* sql);

    // How long a statement waits for another connection's lock before it
    // gives up with sqlite::busy.
    void setBusyTimeout(int milliseconds);
    // The rows the last statement added, changed or removed.
    int changes() const;

    const SqliteError& lastError() const { return m_lastError; }
    // Takes the connection's current error text for `code`.
    void noteError(int code);

    // Leaves the file as the last connection closing it would otherwise not:
    // no checkpoint, so a write-ahead log stays where it is.
    void keepJournalOnClose();
    void close();

private:
    sqlite3* m_db = nullptr;
    SqliteError m_lastError;
};

} // namespace meterly
