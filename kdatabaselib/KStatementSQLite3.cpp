/*
 * Owns one sqlite3_stmt from construction until Clear, which the destructor also calls; a failed
 * finalize is logged, while a failed bind is raised as an exception.
 */
#include "KStatementSQLite3.h"

#include <sqlite3.h>

#include "KDatabaseErrors.h"
#include "KException.h"
#include "KLogging.h"

CKStatementSQLite3::CKStatementSQLite3(sqlite3_stmt* handle) : m_handle(handle) {}

CKStatementSQLite3::~CKStatementSQLite3()
{
    K_FUNCTION(L"CKStatementSQLite3::~CKStatementSQLite3");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG
}

void CKStatementSQLite3::Clear()
{
    K_FUNCTION(L"CKStatementSQLite3::Clear");
    K_TRY {
        if (m_handle) {
            sqlite3_stmt* handle = m_handle;
            // Emptied before the finalize, so a second Clear, such as the destructor's after an
            // explicit one, finds null and does nothing.
            m_handle = nullptr;
            // A statement whose last step failed reports that failure here again: worth a debug line only.
            if (sqlite3_finalize(handle) != SQLITE_OK) {
                CKException e(KDatabaseErrorText(K_ERROR_DB_STATEMENT_CLOSE), K_ERROR_DB_STATEMENT_CLOSE, K_SITE);
                CKLogging::Log(CKLogLevel(KLOG_DEBUG), L"%s\n", e.GetDescription(K_DESCRIPTION_FULL).c_str());
            }
        }
    }
    K_CATCH_LOG
}

// SQLITE_TRANSIENT has SQLite copy the data before the call returns, so the caller may free its
// buffer at once.
void CKStatementSQLite3::BindBLOB(const void* data, int size, int index)
{
    K_FUNCTION(L"CKStatementSQLite3::BindBLOB");
    K_TRY {
        if (!m_handle)
            K_THROW(K_ERROR_NOT_INITIALIZED);
        if (sqlite3_bind_blob(m_handle, index, data, size, SQLITE_TRANSIENT) != SQLITE_OK)
            K_THROW_DB(K_ERROR_DB_SQLITE);
    }
    K_CATCH_RETHROW
}
