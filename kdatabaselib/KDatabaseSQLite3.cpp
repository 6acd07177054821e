#include "KDatabaseSQLite3.h"

#include <sqlite3.h>

#include <cmath>

#include <cwctype>
#include <memory>

#include "KBufMalloc.h"
#include "KDatabaseErrors.h"
#include "KException.h"
#include "KFileUtilities.h"
#include "KScopeExit.h"
#include "KStatementSQLite3.h"
#include "KString.h"
#include "KTime.h"
#include "KStringFormater.h"

namespace {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// SQLite's own lower() folds ASCII only; this one folds by the C run-time's mapping under the
// user's locale. It runs inside SQLite's call, so nothing may escape it.
void LowerFunction(sqlite3_context* context, int arguments, sqlite3_value** values)
{
    K_FUNCTION(L"CKDatabaseSQLite3::LowerFunction");
    K_TRY {
        if (arguments < 1 || sqlite3_value_type(values[0]) == SQLITE_NULL)
            return;
        const unsigned char* text = sqlite3_value_text(values[0]);
        if (!text) {
            sqlite3_result_error_nomem(context);
            return;
        }
        std::wstring wide = CKStringHelper::MultiByteToString(reinterpret_cast<const char*>(text),
                                                              sqlite3_value_bytes(values[0]), CP_UTF8);
        for (wchar_t& c : wide)
            c = static_cast<wchar_t>(towlower(c));
        CKBufMalloc bytes;
        CKStringHelper::StringToMultiByte(wide, bytes, CP_UTF8);
        // An empty buffer holds no block, and a null text would make the result NULL, not ''.
        const char* data = bytes.GetSize() > 0 ? static_cast<const char*>(bytes.GetBuf()) : "";
        sqlite3_result_text(context, data, static_cast<int>(bytes.GetSize()), SQLITE_TRANSIENT);
        return;
    }
    K_CATCH_LOG
    sqlite3_result_error(context, "lower() failed", -1);
}

std::wstring TrimSpace(const std::wstring& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && iswspace(text[begin]))
        ++begin;
    while (end > begin && iswspace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

CKDatabaseSQLite3::CKDatabaseSQLite3()
{
    CKStringHelper::SetUserLocale();
}

CKDatabaseSQLite3::~CKDatabaseSQLite3()
{
    K_FUNCTION(L"CKDatabaseSQLite3::~CKDatabaseSQLite3");
    K_TRY {
        Close();
    }
    K_CATCH_LOG
}

void CKDatabaseSQLite3::SetBusyRetry(int timeoutMilliseconds, int intervalMilliseconds)
{
    m_busyTimeout = timeoutMilliseconds;
    m_busyInterval = intervalMilliseconds;
}

// ---- connection ------------------------------------------------------------------------------

void CKDatabaseSQLite3::Open(const std::wstring& path, KDBOPENMODE mode)
{
    K_FUNCTION(L"CKDatabaseSQLite3::Open");
    K_TRY {
        Close();
        const std::wstring shortPath = CKFileUtilities::GetShortFilePath(path);
        SQLTrace(shortPath, K_SQLTRACE_OPEN);
        int result;
        if (mode == KDB_OPEN_READONLY) {
            CKBufMalloc utf8;
            CKStringHelper::StringToMultiByte(shortPath, utf8, CP_UTF8);
            // SQLite takes the name with its terminating zero, which the buffer lacks.
            const std::string name(utf8.GetSize() > 0 ? static_cast<const char*>(utf8.GetBuf()) : "",
                                   static_cast<size_t>(utf8.GetSize()));
            result = sqlite3_open_v2(name.c_str(), &m_connection, SQLITE_OPEN_READONLY, nullptr);
        } else {
            result = sqlite3_open16(shortPath.c_str(), &m_connection);
        }
        if (result != SQLITE_OK)
            ThrowSQLiteError(result, K_SITE, nullptr);
        m_databasePath = path;

        // A database file may come from a phone: its schema is not trusted to call functions with
        // side effects, and SQL cannot load code or rewrite the schema by hand.
        const int settings[][2] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                   {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                   {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
                                   {SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0}};
        for (const auto& setting : settings) {
            int now = -1;
            result = sqlite3_db_config(m_connection, setting[0], setting[1], &now);
            if (result != SQLITE_OK)
                ThrowSQLiteError(result, K_SITE, nullptr);
        }
        if (mode == KDB_OPEN_READONLY)
            sqlite3_progress_handler(m_connection, kWorkInterval, &CKDatabaseSQLite3::CountWork, this);
        // Pure: safe in indexes and views of an untrusted schema.
        CreateSQLite3Function("lower", 1, LowerFunction, SQLITE_ANY | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS);
    }
    K_CATCH_RETHROW
}

bool CKDatabaseSQLite3::IsOpen()
{
    return m_connection != nullptr;
}

void CKDatabaseSQLite3::Close()
{
    K_FUNCTION(L"CKDatabaseSQLite3::Close");
    K_TRY {
        if (m_connection) {
            // A statement that outlives its database keeps the connection until it is finalized.
            sqlite3_close_v2(m_connection);
            m_connection = nullptr;
        }
    }
    K_CATCH_RETHROW
}

void CKDatabaseSQLite3::Interrupt()
{
    K_FUNCTION(L"CKDatabaseSQLite3::Interrupt");
    K_TRY {
        if (m_connection)
            sqlite3_interrupt(m_connection);
    }
    K_CATCH_RETHROW
}

void CKDatabaseSQLite3::CreateSQLite3Function(const char* name, int arguments,
                                              void (*function)(sqlite3_context*, int, sqlite3_value**),
                                              int textEncoding)
{
    K_FUNCTION(L"CKDatabaseSQLite3::CreateSQLite3Function");
    K_TRY {
        const int result =
            sqlite3_create_function(m_connection, name, arguments, textEncoding, this, function, nullptr, nullptr);
        if (result != SQLITE_OK)
            ThrowSQLiteError(result, K_SITE, nullptr);
    }
    K_CATCH_RETHROW
}

void CKDatabaseSQLite3::ThrowSQLiteError(int code, const KErrorSite& site, const wchar_t* sql)
{
    K_FUNCTION(L"CKDatabaseSQLite3::ThrowSQLiteError");
    const wchar_t* raw = static_cast<const wchar_t*>(sqlite3_errmsg16(m_connection));
    const std::wstring message = raw ? raw : L"";
    SQLTrace(message, K_SQLTRACE_ERROR);
    CKException e(L"SQLite3 error: " + message, K_ERROR_DB_SQLITE, site.file, site.line, site.function);
    if (code != 0)
        e.AddParameter(L"sqlite-errorcode", code, false);
    if (sql)
        e.AddParameter(L"SQL", sql);
    if (message == L"database or disk is full")
        e.AddEntry(CKException::GetSystemErrorMessage(ERROR_DISK_FULL), HRESULT_FROM_WIN32(ERROR_DISK_FULL), K_WFILE,
                   __LINE__, kFunctionName_);
    throw e;
}

// ---- statements ------------------------------------------------------------------------------

template <class Call>
int CKDatabaseSQLite3::RetryWhileBusy(Call call, const KErrorSite& site)
{
    int result = call();
    if (result != SQLITE_BUSY)
        return result;
    const double start = CKTime::GetUTCTimeAsOleDate();
    for (;;) {
        Sleep(static_cast<DWORD>(m_busyInterval));
        result = call();
        if (result != SQLITE_BUSY)
            return result;
        const double elapsed = (CKTime::GetUTCTimeAsOleDate() - start) * 86400000.0;
        if (elapsed > m_busyTimeout)
            KThrowText(KDatabaseErrorText(K_ERROR_DB_TIMEOUT), K_ERROR_DB_TIMEOUT, site, {});
    }
}

int CKDatabaseSQLite3::CountWork(void* self)
{
    auto* database = static_cast<CKDatabaseSQLite3*>(self);
    if (!database->m_activeWork || ++*database->m_activeWork <= kWorkLimit)
        return 0;
    database->m_workExceeded = true;
    return 1; // SQLite stops the step with SQLITE_INTERRUPT
}

int CKDatabaseSQLite3::PrepareWithTimeout(const wchar_t* sql, int bytes, sqlite3_stmt** statement, const void** tail)
{
    K_FUNCTION(L"CKDatabaseSQLite3::PrepareWithTimeout");
    K_TRY {
        // The _v2 form keeps the SQL, so a failing step reports its own error and a statement is
        // prepared again after a schema change.
        return RetryWhileBusy([&] { return sqlite3_prepare16_v2(m_connection, sql, bytes, statement, tail); }, K_SITE);
    }
    K_CATCH_RETHROW
}

int CKDatabaseSQLite3::StepWithTimeout(sqlite3_stmt* statement)
{
    K_FUNCTION(L"CKDatabaseSQLite3::StepWithTimeout");
    K_TRY {
        return RetryWhileBusy([&] { return sqlite3_step(statement); }, K_SITE);
    }
    K_CATCH_RETHROW
}

CKStatement CKDatabaseSQLite3::Prepare(const std::wstring& sql, std::wstring& tail)
{
    K_FUNCTION(L"CKDatabaseSQLite3::Prepare");
    K_TRY {
        CheckOpen();
        SQLTrace(sql, K_SQLTRACE_PREPARE);
        sqlite3_stmt* handle = nullptr;
        const void* rest = nullptr;
        const int result = PrepareWithTimeout(sql.c_str(), static_cast<int>(sql.size() * sizeof(wchar_t)), &handle,
                                              &rest);
        std::unique_ptr<sqlite3_stmt, StatementFinalizer> owned(handle);
        SQLTrace(sql, K_SQLTRACE_PREPARED);
        if (result != SQLITE_OK)
            ThrowSQLiteError(result, K_SITE, sql.c_str());
        if (rest) {
            const wchar_t* from = static_cast<const wchar_t*>(rest);
            tail.assign(from, sql.c_str() + sql.size());
        }
        CKStatementSQLite3* impl = new CKStatementSQLite3(owned.get());
        owned.release();
        return CKStatement(impl, sql);
    }
    K_CATCH_RETHROW
}

bool CKDatabaseSQLite3::Step(CKStatement& statement, CKDatabaseField*& row, int& columns)
{
    K_FUNCTION(L"CKDatabaseSQLite3::Step");
    K_TRY {
        CheckOpen();
        CKStatementSQLite3* impl = dynamic_cast<CKStatementSQLite3*>(statement.GetImpl());
        if (!impl || !impl->GetHandle())
            K_THROW_DB(K_ERROR_DB_STATEMENT_NOT_INITIALIZED);
        sqlite3_stmt* handle = impl->GetHandle();
        row = m_row;
        ResetTraceTimer();
        m_activeWork = &impl->Work();
        m_workExceeded = false;
        int result;
        {
            CKScopeExit unbind([this] { m_activeWork = nullptr; });
            result = StepWithTimeout(handle);
        }
        if (m_workExceeded)
            K_THROW_TEXT(L"SQLite3 error: the statement needs more work than a database from outside may take.",
                         K_ERROR_DB_SQLITE, {L"SQL", statement.GetSQL()},
                         {L"WorkLimit", static_cast<int>(kWorkLimit), false});
        if (result == SQLITE_DONE) {
            SQLTrace(std::wstring(), K_SQLTRACE_END);
            return false;
        }
        if (result != SQLITE_ROW)
            ThrowSQLiteError(result, K_SITE, statement.GetSQL().c_str());

        // The row table is fixed: a wider result (a phone's file can be made so) is refused whole.
        const int count = sqlite3_column_count(handle);
        if (count > KDB_MAX_COLUMNS) {
            K_THROW_DB(K_ERROR_DB_UNEXPECTED_COLUMNS, {L"SQL", statement.GetSQL()}, {L"Columns", count, false},
                       {L"MaxColumns", KDB_MAX_COLUMNS, false});
        }
        columns = count;
        const bool names = !impl->AreColumnNamesRead();
        for (int i = 0; i < count; ++i) {
            CKDatabaseField& field = m_row[i];
            if (names) {
                const wchar_t* name = static_cast<const wchar_t*>(sqlite3_column_name16(handle, i));
                field.m_name = name ? name : L"";
            }
            bool isNull = false;
            field.m_type = GetDBType(sqlite3_column_type(handle, i), isNull);
            field.m_null = isNull;
            switch (field.m_type) {
            case KDBTYPE_STRING: {
                const wchar_t* text = static_cast<const wchar_t*>(sqlite3_column_text16(handle, i));
                const int bytes = sqlite3_column_bytes16(handle, i);
                if (text)
                    field.m_text.assign(text, static_cast<size_t>(bytes) / sizeof(wchar_t));
                else
                    field.m_text.clear();
                break;
            }
            case KDBTYPE_LONG: field.m_integer = sqlite3_column_int64(handle, i); break;
            case KDBTYPE_DOUBLE: field.m_double = sqlite3_column_double(handle, i); break;
            case KDBTYPE_BLOB: {
                const int bytes = sqlite3_column_bytes(handle, i);
                field.m_blob.Copy(sqlite3_column_blob(handle, i), bytes);
                break;
            }
            default: break; // NULL: the value members keep what they held
            }
        }
        impl->SetColumnNamesRead();
        SQLTrace(std::wstring(), K_SQLTRACE_ROW);
        return true;
    }
    K_CATCH_RETHROW
}

KDBTYPE CKDatabaseSQLite3::GetDBType(int sqliteType, bool& isNull)
{
    K_FUNCTION(L"CKDatabaseSQLite3::GetDBType");
    switch (sqliteType) {
    case SQLITE_INTEGER: return KDBTYPE_LONG;
    case SQLITE_FLOAT: return KDBTYPE_DOUBLE;
    case SQLITE_TEXT: return KDBTYPE_STRING;
    case SQLITE_BLOB: return KDBTYPE_BLOB;
    case SQLITE_NULL: isNull = true; return KDBTYPE_NONE;
    default: break;
    }
    K_THROW_DB(K_ERROR_DB_UNSUPPORTED_TYPE, {L"SQLiteType", sqliteType, false});
}

// ---- scripts, tables, transactions -------------------------------------------------------------

void CKDatabaseSQLite3::Execute(const std::wstring& sql)
{
    K_FUNCTION(L"CKDatabaseSQLite3::Execute");
    K_TRY {
        CheckOpen();
        std::wstring work = sql;
        while (!work.empty()) {
            std::wstring tail;
            {
                CKStatement statement = Prepare(work, tail);
                CKDatabaseField* row = nullptr;
                int columns = 0;
                Step(statement, row, columns);
            }
            work = TrimSpace(tail);
        }
        SQLTrace(std::wstring(), K_SQLTRACE_END);
        m_lastInsertRowId = sqlite3_last_insert_rowid(m_connection);
    }
    K_CATCH_RETHROW
}

long long CKDatabaseSQLite3::GetLastInsertRowID()
{
    return m_lastInsertRowId;
}

bool CKDatabaseSQLite3::IsTableExists(const std::wstring& table)
{
    K_FUNCTION(L"CKDatabaseSQLite3::IsTableExists");
    K_TRY {
        if (table.empty())
            return false;
        std::wstring tail;
        CKStatement statement = Prepare(CKStringFormater::Format(L"PRAGMA table_info(%s);", table.c_str()), tail);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        return Step(statement, row, columns);
    }
    K_CATCH_RETHROW
}

bool CKDatabaseSQLite3::IsTransactionOpen()
{
    return m_connection && sqlite3_get_autocommit(m_connection) == 0;
}

void CKDatabaseSQLite3::BeginTransaction()
{
    K_FUNCTION(L"CKDatabaseSQLite3::BeginTransaction");
    K_TRY {
        if (m_transactionCount == 0) {
            switch (m_transactionMode) {
            case 1: Execute(std::wstring(L"BEGIN IMMEDIATE;")); break;
            case 2: Execute(std::wstring(L"BEGIN EXCLUSIVE;")); break;
            default: Execute(std::wstring(L"BEGIN TRANSACTION;")); break;
            }
        }
        ++m_transactionCount;
    }
    K_CATCH_RETHROW
}

// ---- SQL literals ------------------------------------------------------------------------------

std::wstring CKDatabaseSQLite3::GetSQLValueString(const CKDatabaseField& field)
{
    K_FUNCTION(L"CKDatabaseSQLite3::GetSQLValueString");
    K_TRY {
        if (field.m_null)
            return L"NULL";
        switch (field.m_type) {
        case KDBTYPE_STRING: return FormatSQL(L"%Q", field.m_text.c_str());
        case KDBTYPE_LONG:
        case KDBTYPE_BOOL: return CKStringFormater::Format(L"%I64d", field.m_integer);
        case KDBTYPE_TIMESTAMP:
        case KDBTYPE_DOUBLE:
            // The layer's null double is NULL; any other infinity or NaN has no SQL literal (msvcrt
            // would write "1.#INF..." or "-1.#IND...", which SQLite reads as a column name or an error).
            if (field.m_double == KDB_NULL_DOUBLE)
                return L"NULL";
            if (!std::isfinite(field.m_double))
                K_THROW(K_ERROR_INVALID_PARAMETER, {L"Column", field.m_name},
                        {L"Value", field.m_double < 0 ? L"-INF" : L"NaN"});
            return CKStringFormater::Format(L"%.10f", field.m_double);
        case KDBTYPE_BLOB: return L"?";
        default: break;
        }
        K_THROW_DB(K_ERROR_DB_UNSUPPORTED_TYPE, {L"KDBType", field.m_type, false});
    }
    K_CATCH_RETHROW
}

// ---- conversions -------------------------------------------------------------------------------

long long CKDatabaseSQLite3::ConvertTo_KDBTYPE_LONG(const CKDatabaseField& field)
{
    K_FUNCTION(L"CKDatabaseSQLite3::ConvertTo_KDBTYPE_LONG");
    K_TRY {
        if (field.m_null)
            return KDB_NULL_LONG;
        if (field.m_type != KDBTYPE_LONG)
            ThrowInvalidConversion(KDBTYPE_LONG, field);
        return field.m_integer;
    }
    K_CATCH_RETHROW
}

void CKDatabaseSQLite3::ConvertFrom_KDBTYPE_LONG(long long value, CKDatabaseField& field)
{
    field.m_type = KDBTYPE_LONG;
    field.m_integer = value;
    field.m_null = value == KDB_NULL_LONG;
}

const wchar_t* CKDatabaseSQLite3::ConvertTo_KDBTYPE_STRING(const CKDatabaseField& field)
{
    K_FUNCTION(L"CKDatabaseSQLite3::ConvertTo_KDBTYPE_STRING");
    K_TRY {
        if (field.m_null)
            return nullptr;
        if (field.m_type != KDBTYPE_STRING)
            ThrowInvalidConversion(KDBTYPE_STRING, field);
        return field.m_text.c_str();
    }
    K_CATCH_RETHROW
}

void CKDatabaseSQLite3::ConvertFrom_KDBTYPE_STRING(const wchar_t* value, CKDatabaseField& field)
{
    field.m_type = KDBTYPE_STRING;
    if (!value || !*value) {
        field.m_text.clear();
        field.m_null = true;
    } else {
        field.m_text = value;
        field.m_null = false;
    }
}

double CKDatabaseSQLite3::ConvertTo_KDBTYPE_TIMESTAMP(const CKDatabaseField& field)
{
    K_FUNCTION(L"CKDatabaseSQLite3::ConvertTo_KDBTYPE_TIMESTAMP");
    K_TRY {
        if (field.m_null)
            return KDB_NULL_TIMESTAMP;
        // A row gives a floating column as a double: that is the type a stored time reads back as.
        if (field.m_type != KDBTYPE_DOUBLE)
            ThrowInvalidConversion(KDBTYPE_DOUBLE, field);
        return field.m_double;
    }
    K_CATCH_RETHROW
}

void CKDatabaseSQLite3::ConvertFrom_KDBTYPE_TIMESTAMP(double value, CKDatabaseField& field)
{
    field.m_type = KDBTYPE_TIMESTAMP;
    if (value == 0.0) {
        field.m_double = 0.0;
        field.m_null = true;
    } else {
        field.m_double = value;
        field.m_null = false;
    }
}

VARIANT_BOOL CKDatabaseSQLite3::ConvertTo_KDBTYPE_BOOL(const CKDatabaseField& field)
{
    if (field.m_null)
        return KDB_NULL_BOOL;
    return field.m_integer != 0 ? VARIANT_TRUE : VARIANT_FALSE;
}

void CKDatabaseSQLite3::ConvertFrom_KDBTYPE_BOOL(VARIANT_BOOL value, CKDatabaseField& field)
{
    field.m_type = KDBTYPE_BOOL;
    if (value == KDB_NULL_BOOL) {
        field.m_null = true;
    } else {
        field.m_integer = value != 0 ? 1 : 0;
        field.m_null = false;
    }
}

double CKDatabaseSQLite3::ConvertTo_KDBTYPE_DOUBLE(const CKDatabaseField& field)
{
    K_FUNCTION(L"CKDatabaseSQLite3::ConvertTo_KDBTYPE_DOUBLE");
    K_TRY {
        if (field.m_null)
            return KDB_NULL_DOUBLE;
        if (field.m_type != KDBTYPE_DOUBLE)
            ThrowInvalidConversion(KDBTYPE_DOUBLE, field);
        return field.m_double;
    }
    K_CATCH_RETHROW
}

void CKDatabaseSQLite3::ConvertFrom_KDBTYPE_DOUBLE(double value, CKDatabaseField& field)
{
    field.m_type = KDBTYPE_DOUBLE;
    field.m_double = value;
    field.m_null = value == KDB_NULL_DOUBLE;
}
