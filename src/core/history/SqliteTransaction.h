#pragma once

#include "core/history/SqliteDatabase.h"

namespace meterly {

// A write transaction (BEGIN IMMEDIATE) that is rolled back unless it was
// committed. The roll-back keeps the database's last error: the fault that
// ended the transaction, not the roll-back's own word.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& database);
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction();

    // SQLITE_OK when the write lock was had; else why not (SQLITE_BUSY: another writer holds it).
    int begun() const { return m_begun; }
    // SQLITE_OK when the transaction is in the file.
    int commit();

private:
    SqliteDatabase& m_database;
    int m_begun;
    bool m_open = false;
};

} // namespace meterly
