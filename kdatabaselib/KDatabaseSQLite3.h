// The typed database over SQLite 3.
#pragma once
#include "KDatabase.h"
#include "KException.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

class CKDatabaseSQLite3 : public CKDatabase {
public:
    CKDatabaseSQLite3();
    ~CKDatabaseSQLite3() override;

    // A read-only open never creates the file. Every connection runs with SQLite's defensive
    // settings: no trusted schema, no extension loading, no writable schema.
    void Open(const std::wstring& path, KDBOPENMODE mode = KDB_OPEN_READWRITE) override;
    bool IsOpen() override;
    void Close() override;
    using CKDatabase::Execute;
    void Execute(const std::wstring& sql) override;
    CKStatement Prepare(const std::wstring& sql, std::wstring& tail) override;
    void Interrupt() override;
    bool Step(CKStatement& statement, CKDatabaseField*& row, int& columns) override;
    std::wstring GetSQLValueString(const CKDatabaseField& field) override;
    void BeginTransaction() override;
    long long ConvertTo_KDBTYPE_LONG(const CKDatabaseField& field) override;
    void ConvertFrom_KDBTYPE_LONG(long long value, CKDatabaseField& field) override;
    const wchar_t* ConvertTo_KDBTYPE_STRING(const CKDatabaseField& field) override;
    void ConvertFrom_KDBTYPE_STRING(const wchar_t* value, CKDatabaseField& field) override;
    double ConvertTo_KDBTYPE_TIMESTAMP(const CKDatabaseField& field) override;
    void ConvertFrom_KDBTYPE_TIMESTAMP(double value, CKDatabaseField& field) override;
    VARIANT_BOOL ConvertTo_KDBTYPE_BOOL(const CKDatabaseField& field) override;
    void ConvertFrom_KDBTYPE_BOOL(VARIANT_BOOL value, CKDatabaseField& field) override;
    double ConvertTo_KDBTYPE_DOUBLE(const CKDatabaseField& field) override;
    void ConvertFrom_KDBTYPE_DOUBLE(double value, CKDatabaseField& field) override;
    long long GetLastInsertRowID() override;
    bool IsTableExists(const std::wstring& table) override;

    static KDBTYPE GetDBType(int sqliteType, bool& isNull);

    // Busy retry: SQLite is asked again every retry interval until more than the busy timeout has
    // passed since its first busy answer. Tests shorten both.
    void SetBusyRetry(int timeoutMilliseconds, int intervalMilliseconds);

    // The connection's last error as a 7004 entry at site, with the statement's SQL.
    [[noreturn]] void ThrowSQLiteError(int code, const KErrorSite& site, const wchar_t* sql);
    void CreateSQLite3Function(const char* name, int arguments,
                               void (*function)(sqlite3_context*, int, sqlite3_value**), int textEncoding);

protected:
    bool IsTransactionOpen() override;

private:
    int PrepareWithTimeout(const wchar_t* sql, int bytes, sqlite3_stmt** statement, const void** tail);
    int StepWithTimeout(sqlite3_stmt* statement);
    template <class Call>
    int RetryWhileBusy(Call call, const KErrorSite& site);
    static int CountWork(void* self);

    // A database opened read-only is outside input (a phone's copy): a view over an endless
    // recursive query would stop a step forever, so each statement may do this much work, in
    // SQLite progress calls of kWorkInterval virtual-machine instructions (some 10^8 in all).
    static const int kWorkInterval = 1000;
    static const unsigned long kWorkLimit = 100000;

    sqlite3* m_connection = nullptr;
    unsigned long* m_activeWork = nullptr; // the stepping statement's count, when bounded
    bool m_workExceeded = false;
    long long m_lastInsertRowId = 0;
    int m_busyTimeout = 5000;
    int m_busyInterval = 50;
    int m_transactionMode = 0;
};
