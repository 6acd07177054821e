// A statement prepared by SQLite.
#pragma once
#include "KStatementImpl.h"

struct sqlite3_stmt;

class CKStatementSQLite3 : public CKStatementImpl {
public:
    explicit CKStatementSQLite3(sqlite3_stmt* handle);
    ~CKStatementSQLite3() override;
    CKStatementSQLite3(const CKStatementSQLite3&) = delete;
    CKStatementSQLite3& operator=(const CKStatementSQLite3&) = delete;

    void Clear() override;
    void BindBLOB(const void* data, int size, int index) override;

    sqlite3_stmt* GetHandle() const { return m_handle; }
    // Column names are copied from a statement's first row only.
    bool AreColumnNamesRead() const { return m_columnNamesRead; }
    void SetColumnNamesRead() { m_columnNamesRead = true; }
    // The work its steps have done, in progress-handler calls (a database from outside only).
    unsigned long& Work() { return m_work; }

private:
    sqlite3_stmt* m_handle;
    bool m_columnNamesRead = false;
    unsigned long m_work = 0;
};
