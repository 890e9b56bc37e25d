#include "core/history/SqliteTransaction.h"

#include <sqlite3.h>

namespace meterly {

SqliteTransaction::SqliteTransaction(SqliteDatabase& database)
    : m_database(database)
    , m_begun(database.execute("BEGIN IMMEDIATE"))
    , m_open(m_begun == SQLITE_OK)
{
}

SqliteTransaction::~SqliteTransaction()
{
    // SQLite may have rolled back already (a full disk, an I/O error):
    // only a transaction still open is ended, and quietly.
    if (m_open && m_database.isOpen() && !sqlite3_get_autocommit(m_database.handle()))
        sqlite3_exec(m_database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

int SqliteTransaction::commit()
{
    if (!m_open)
        return m_begun == SQLITE_OK ? SQLITE_MISUSE : m_begun;
    const int code = m_database.execute("COMMIT");
    if (code == SQLITE_OK)
        m_open = false;
    return code;
}

} // namespace meterly
