// The typed database: one object per database file, holding the current row as a table of typed
// fields. Engines derive from it; the shared SQL work (scripts, counts, generated SQL,
// transactions, integrity, trace) is written once here on top of Prepare and Step.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <optional>
#include <string>

#include "KDatabaseField.h"
#include "KLock.h"
#include "KPerformanceTimer.h"
#include "KStatement.h"

// Called once per row by Execute (callback form); its result is not used.
typedef int (*KDBROWCALLBACK)(void* context, int columns, CKDatabaseField* row);

// How Open reaches the file. A file that comes from outside (a phone's copy) is opened for
// reading: it must exist and is never written.
enum KDBOPENMODE {
    KDB_OPEN_READWRITE = 0, // created when missing
    KDB_OPEN_READONLY = 1,
};

class CKDatabase {
public:
    CKDatabase();
    virtual ~CKDatabase();
    CKDatabase(const CKDatabase&) = delete;
    CKDatabase& operator=(const CKDatabase&) = delete;

    virtual void Open(const std::wstring& path, KDBOPENMODE mode = KDB_OPEN_READWRITE) = 0;
    virtual bool IsOpen() = 0;
    virtual void Close() = 0;
    // Runs the first statement of sql and calls callback for each of its rows.
    virtual void Execute(const std::wstring& sql, KDBROWCALLBACK callback, void* context);
    // Runs every statement of sql, stepping each once.
    virtual void Execute(const std::wstring& sql) = 0;
    virtual CKStatement Prepare(const std::wstring& sql, std::wstring& tail) = 0;
    virtual void Interrupt() = 0;
    // True when a row was produced: row then points to the row table, columns holds its width.
    virtual bool Step(CKStatement& statement, CKDatabaseField*& row, int& columns) = 0;
    virtual int ExecuteCount(const std::wstring& sql);
    virtual void ExecuteScriptFile(const std::wstring& path);
    virtual std::wstring GenerateInsertSQL(const std::wstring& table, const CKDatabaseField* fields, int count);
    virtual std::wstring GenerateUpdateSQL(const std::wstring& table, const CKDatabaseField* whereFields,
                                           int whereCount, const CKDatabaseField* setFields, int setCount);
    virtual std::wstring GenerateDeleteSQL(const std::wstring& table, const CKDatabaseField* whereFields,
                                           int whereCount);
    virtual std::wstring GenerateSelectSQL(const std::wstring& table, const CKDatabaseField* whereFields,
                                           int whereCount);
    virtual std::wstring GetSQLValueString(const CKDatabaseField& field) = 0;
    virtual void BeginTransaction();
    virtual void CommitTransaction();
    virtual void AbortTransaction();
    virtual long long ConvertTo_KDBTYPE_LONG(const CKDatabaseField& field) = 0;
    virtual void ConvertFrom_KDBTYPE_LONG(long long value, CKDatabaseField& field) = 0;
    virtual const wchar_t* ConvertTo_KDBTYPE_STRING(const CKDatabaseField& field) = 0;
    virtual void ConvertFrom_KDBTYPE_STRING(const wchar_t* value, CKDatabaseField& field) = 0;
    virtual double ConvertTo_KDBTYPE_TIMESTAMP(const CKDatabaseField& field) = 0;
    virtual void ConvertFrom_KDBTYPE_TIMESTAMP(double value, CKDatabaseField& field) = 0;
    virtual VARIANT_BOOL ConvertTo_KDBTYPE_BOOL(const CKDatabaseField& field) = 0;
    virtual void ConvertFrom_KDBTYPE_BOOL(VARIANT_BOOL value, CKDatabaseField& field) = 0;
    virtual double ConvertTo_KDBTYPE_DOUBLE(const CKDatabaseField& field) = 0;
    virtual void ConvertFrom_KDBTYPE_DOUBLE(double value, CKDatabaseField& field) = 0;
    virtual void CheckIntegrity(VARIANT_BOOL& result);
    virtual long long GetLastInsertRowID() = 0;
    virtual bool IsTableExists(const std::wstring& table);

    void CheckOpen();
    [[noreturn]] static void ThrowInvalidConversion(int toType, const CKDatabaseField& field);
    // Every "'" doubled.
    static std::wstring EscapeSQL(const std::wstring& text);
    // printf-like; "%Q" and "%q" take a wide text and write it quoted and escaped. Integer and
    // pointer conversions take 32 bits ("%I64d" 64), floating ones a double.
    std::wstring FormatSQL(const wchar_t* format, ...);

    int GetTransactionDepth() const { return m_transactionCount; }

protected:
    // Whether the engine still has a transaction open; asked after a failed COMMIT or ROLLBACK,
    // which some failures end anyway. An engine that cannot tell answers true.
    virtual bool IsTransactionOpen();

    // The trace: switches read once per object; both off costs one test per call. The phase's
    // number is part of what a tracer window receives.
    enum KSQLTRACE_PHASE {
        K_SQLTRACE_OPEN = 0,        // the short path
        K_SQLTRACE_PREPARE = 1,     // before SQLite prepares: the SQL, a new statement id
        K_SQLTRACE_PREPARED = 2,    // after it: the prepare time
        K_SQLTRACE_ROW = 3,         // one row stepped: no line
        K_SQLTRACE_END = 4,         // end of a statement or a script: execute time and rows
        K_SQLTRACE_ERROR = 5,       // SQLite's message
    };
    void SQLTraceInit();
    void SQLTrace(const std::wstring& text, KSQLTRACE_PHASE phase);
    void ResetTraceTimer();
    void RestartTraceTimer();
    // How long a tracer window may take to take one line; a hung one is skipped, not waited for.
    static const UINT kTraceWindowTimeout = 250;

    CKDatabaseField m_row[KDB_MAX_COLUMNS];
    int m_transactionCount = 0;
    bool m_traceToFile = false;
    bool m_traceToWindow = false;
    bool m_traceInitialised = false;
    std::wstring m_traceFilePath;
    int m_traceStatementId = 0;
    std::optional<CKPerformanceTimer> m_traceTimer;
    double m_prepareTime = 0.0;
    double m_executeTime = 0.0;
    int m_rowCount = 0;
    CKMutexLock m_traceFileLock;
    std::wstring m_databasePath;
};
