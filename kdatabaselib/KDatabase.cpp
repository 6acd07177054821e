/*
 * Holds the database work that sits on top of Prepare and Step: running statements, nesting
 * transactions, checking integrity, building SQL text and tracing. Transactions share one counter,
 * where only the outermost begin and commit reach the database and an abort ends them all. The
 * text builders return strings and run nothing. Tracing keeps its timer, statement number and
 * totals in the object, so its phases have to arrive in statement order, while the run stamp and
 * the statement counter are shared by the whole process.
 */
#include "KDatabase.h"

#include <cmath>
#include <cstdarg>
#include <cwctype>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include <shlobj.h>

#include "KDatabaseErrors.h"
#include "KException.h"
#include "KFileUtilities.h"
#include "KLogging.h"
#include "KRegistry.h"
#include "KString.h"
#include "KStringFormater.h"
#include "KTime.h"

CKDatabase::CKDatabase() = default;

CKDatabase::~CKDatabase() = default;

// Throws K_ERROR_DB_NOT_OPEN instead of returning a flag, so callers need no check of their own.
void CKDatabase::CheckOpen()
{
    K_FUNCTION(L"CKDatabase::CheckOpen");
    if (!IsOpen())
        K_THROW_DB(K_ERROR_DB_NOT_OPEN);
}

// Reports a field that cannot be turned into the wanted type, with the column name and both type
// numbers for the error text.
void CKDatabase::ThrowInvalidConversion(int toType, const CKDatabaseField& field)
{
    K_FUNCTION(L"CKDatabase::ThrowInvalidConversion");
    K_THROW_DB(K_ERROR_DB_INVALID_CONVERSION, {L"Column", field.m_name}, {L"ToType", toType, false},
               {L"FromType", field.m_type, false});
}

// ---- scripts, counts, transactions, integrity ------------------------------------------------

void CKDatabase::Execute(const std::wstring& sql, KDBROWCALLBACK callback, void* context)
{
    // Steps until no row is left and hands each row to the callback. Without a callback the rows
    // are still stepped through, so a statement run for its effect completes.
    K_FUNCTION(L"CKDatabase::Execute");
    K_TRY {
        CheckOpen();
        std::wstring tail;
        CKStatement statement = Prepare(sql, tail);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        while (Step(statement, row, columns))
            if (callback)
                callback(context, columns, row);
    }
    K_CATCH_RETHROW
}

// Meant for queries such as SELECT COUNT(*): reads the first row only and gives 0 when there is
// none. A row with other than one column throws. The value is cut to its low 32 bits, so
// 4294967301 comes back as 5.
int CKDatabase::ExecuteCount(const std::wstring& sql)
{
    K_FUNCTION(L"CKDatabase::ExecuteCount");
    K_TRY {
        std::wstring tail;
        CKStatement statement = Prepare(sql, tail);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        if (!Step(statement, row, columns))
            return 0;
        if (columns != 1) {
            K_THROW_DB(K_ERROR_DB_UNEXPECTED_COLUMNS, {L"SQL", sql});
        }
        return static_cast<int>(static_cast<unsigned long long>(ConvertTo_KDBTYPE_LONG(row[0])) & 0xFFFFFFFFULL);
    }
    K_CATCH_RETHROW
}

void CKDatabase::ExecuteScriptFile(const std::wstring& path)
{
    K_FUNCTION(L"CKDatabase::ExecuteScriptFile");
    K_TRY {
        Execute(CKFileUtilities::ReadTextFile(path, KFILE_ENCODING_ANSI));
    }
    K_CATCH_RETHROW
}

// Only the first of nested calls sends BEGIN; the counter rises after that succeeded, so a failed
// BEGIN leaves it at 0. Two begins and two commits send one BEGIN and one COMMIT: the counter goes
// 1, 2, then 1 without SQL, then 0.
void CKDatabase::BeginTransaction()
{
    K_FUNCTION(L"CKDatabase::BeginTransaction");
    K_TRY {
        if (m_transactionCount == 0)
            Execute(std::wstring(L"BEGIN TRANSACTION;"));
        ++m_transactionCount;
    }
    K_CATCH_RETHROW
}

void CKDatabase::CommitTransaction()
{
    K_FUNCTION(L"CKDatabase::CommitTransaction");
    K_TRY {
        if (m_transactionCount < 1) {
            // A commit without a begin, such as an outer one after an inner abort, is logged and
            // is no error for the caller.
            CKLogging::Log(CKLogLevel(KLOG_WARNING), L"Commit called without a transaction.\n");
            return;
        }
        // The counter stands for the open transaction: it drops only once the COMMIT went through,
        // so a failed COMMIT (a busy reader, say) can be retried or aborted - unless the failure
        // ended the transaction itself.
        if (m_transactionCount == 1) {
            try {
                Execute(std::wstring(L"COMMIT TRANSACTION;"));
            } catch (CKException&) {
                if (!IsTransactionOpen())
                    m_transactionCount = 0;
                // Thrown on before the decrement below, so the counter keeps the value settled
                // here.
                throw;
            }
        }
        --m_transactionCount;
    }
    K_CATCH_RETHROW
}

// Rolls back the whole nest, not just the innermost level: a counter of 3 goes straight to 0. At 0
// no SQL is sent, so a surplus call does no harm.
void CKDatabase::AbortTransaction()
{
    K_FUNCTION(L"CKDatabase::AbortTransaction");
    K_TRY {
        if (m_transactionCount > 0) {
            try {
                Execute(std::wstring(L"ROLLBACK TRANSACTION;"));
            } catch (CKException&) {
                // If the transaction is still open after a failed ROLLBACK, the counter stays
                // above 0 and the abort can be tried again.
                if (!IsTransactionOpen())
                    m_transactionCount = 0;
                throw;
            }
        }
        m_transactionCount = 0;
    }
    K_CATCH_RETHROW
}

void CKDatabase::CheckIntegrity(VARIANT_BOOL& result)
{
    // The result starts as false and turns true only when the first row is the text "ok", which is
    // how SQLite reports a sound database. A missing or empty file is tested before CheckOpen, so
    // it gives false even when the database is closed; with a file that has content, a closed
    // database throws.
    K_FUNCTION(L"CKDatabase::CheckIntegrity");
    K_TRY {
        result = VARIANT_FALSE;
        if (!CKFileUtilities::FileExists(m_databasePath) || CKFileUtilities::GetFileSize(m_databasePath) == 0)
            return;
        CheckOpen();
        std::wstring tail;
        CKStatement statement = Prepare(L"PRAGMA integrity_check;", tail);
        CKDatabaseField* row = nullptr;
        int columns = 0;
        if (Step(statement, row, columns) && columns > 0 && !row[0].m_null && row[0].m_type == KDBTYPE_STRING &&
            row[0].m_text == L"ok")
            result = VARIANT_TRUE;
    }
    K_CATCH_RETHROW
}

// Answering true makes the error paths of commit and abort leave the counter as it is. An answer
// of false would make them reset it to 0.
bool CKDatabase::IsTransactionOpen()
{
    return true;
}

bool CKDatabase::IsTableExists(const std::wstring&)
{
    K_FUNCTION(L"CKDatabase::IsTableExists");
    K_TRY {
        K_THROW(K_ERROR_NOT_SUPPORTED);
    }
    K_CATCH_RETHROW
}

// ---- SQL text ------------------------------------------------------------------------------

std::wstring CKDatabase::EscapeSQL(const std::wstring& text)
{
    // Doubles each single quote, so O'Brien becomes O''Brien. The quotes around the literal are
    // not added here; FormatSQL puts them in for %Q and %q.
    K_FUNCTION(L"CKDatabase::EscapeSQL");
    K_TRY {
        std::wstring escaped;
        escaped.reserve(text.size());
        for (wchar_t c : text) {
            escaped += c;
            if (c == L'\'')
                escaped += L'\'';
        }
        return escaped;
    }
    K_CATCH_RETHROW
}

namespace {

// The first four take their values from the K_FORMAT constants, so that a result of
// GetFormatDataType can be cast straight to this type. kQuoted is set only by FormatSQL and has to
// differ from those four.
enum FormatClass { kInteger = K_FORMAT_INTEGER, kFloating = K_FORMAT_FLOAT, kPointer = K_FORMAT_POINTER,
                   kInteger64 = K_FORMAT_INT64, kQuoted = 4 };

// One conversion of the format with its argument. kind tells which of the value members is filled;
// the others keep their defaults.
struct Conversion {
    FormatClass kind;
    size_t percent; // where the conversion's "%" stands in the rewritten format
    int integer = 0;
    long long integer64 = 0;
    double floating = 0.0;
    const void* pointer = nullptr;
};

// Closes a va_list on every path.
struct ArgsGuard {
    // Held by reference, so that va_end is applied to the very list FormatSQL started.
    va_list& args;
    ~ArgsGuard() { va_end(args); }
};

} // namespace

// Works in three passes: rewrite the format and note its conversions, read the arguments in that
// order, then format piece by piece. With "a=%d AND b=%Q", 5 and "it's", the rewritten format is
// "a=%d AND b='%s'", cut into "a=", "%d AND b='" and "%s'", and the result is a=5 AND b='it''s'. A
// null format counts as empty.
std::wstring CKDatabase::FormatSQL(const wchar_t* format, ...)
{
    K_FUNCTION(L"CKDatabase::FormatSQL");
    va_list args;
    va_start(args, format);
    ArgsGuard guard{args};
    K_TRY {
        const std::wstring given = format ? format : L"";
        std::wstring rewritten;
        std::vector<Conversion> conversions;
        size_t i = 0;
        while (i < given.size()) {
            const wchar_t c = given[i];
            if (c != L'%' || (i + 1 < given.size() && given[i + 1] == L'%')) {
                rewritten += c;
                ++i;
                continue;
            }
            // The conversion's text runs to the next blank, separator or closing bracket. It
            // serves only to find the class; the copying goes on from i.
            size_t end = given.find_first_of(L" ;,)\t\n", i);
            if (end == std::wstring::npos)
                end = given.size();
            const wchar_t next = i + 1 < given.size() ? given[i + 1] : L'\0';
            // The opening quote goes in before the position is noted, so it belongs to the piece
            // before and the closing one to this piece. Both letters are treated alike.
            if (next == L'Q' || next == L'q') {
                rewritten += L'\'';
                conversions.push_back({kQuoted, rewritten.size()});
                rewritten += L"%s'";
            } else {
                const int kind = CKStringHelper::GetFormatDataType(given, given.substr(i, end - i));
                conversions.push_back({static_cast<FormatClass>(kind), rewritten.size()});
                // Only two characters are copied here. The rest of a longer conversion follows as
                // plain text in the next turns: "%lld" goes over as "%l", then "l" and "d".
                rewritten += c;
                rewritten += next;
            }
            i += 2;
        }

        // Quoted texts live in fields until the text is made.
        std::deque<CKDatabaseField> quoted;
        for (Conversion& conversion : conversions) {
            // The arguments can only be read front to back and with their exact types, so all are
            // fetched here before any formatting starts.
            switch (conversion.kind) {
            case kInteger: conversion.integer = va_arg(args, int); break;
            // A 64-bit conversion takes its whole argument, so the ones after it stay in place.
            case kInteger64: conversion.integer64 = va_arg(args, long long); break;
            case kFloating:
                conversion.floating = va_arg(args, double);
                // No SQL literal for an infinity or a NaN: msvcrt's "1.#INF..." would be read as SQL.
                K_THROW_IF(!std::isfinite(conversion.floating), K_ERROR_INVALID_PARAMETER, {L"SQL", given});
                break;
            case kPointer: conversion.pointer = va_arg(args, const void*); break;
            case kQuoted: {
                const wchar_t* text = va_arg(args, const wchar_t*);
                // conversion.pointer points into this field's text. A deque does not move its
                // elements when it grows at the end; a vector would, and earlier pointers could
                // dangle.
                quoted.emplace_back();
                // A null text becomes the empty literal '', not SQL NULL.
                ConvertFrom_KDBTYPE_STRING(EscapeSQL(text ? text : L"").c_str(), quoted.back());
                conversion.pointer = quoted.back().m_text.c_str();
                break;
            }
            }
        }

        // Each conversion is formatted with the text up to the next one, so every piece takes
        // exactly one argument of its own class.
        const size_t first = conversions.empty() ? rewritten.size() : conversions.front().percent;
        std::wstring result = CKStringFormater::Format(rewritten.substr(0, first).c_str());
        for (size_t k = 0; k < conversions.size(); ++k) {
            const size_t from = conversions[k].percent;
            // The last piece runs to the end of the format, so the text after the final conversion
            // is not lost.
            const size_t to = k + 1 < conversions.size() ? conversions[k + 1].percent : rewritten.size();
            const std::wstring piece = rewritten.substr(from, to - from);
            switch (conversions[k].kind) {
            case kInteger: result += CKStringFormater::Format(piece.c_str(), conversions[k].integer); break;
            case kInteger64: result += CKStringFormater::Format(piece.c_str(), conversions[k].integer64); break;
            case kFloating: result += CKStringFormater::Format(piece.c_str(), conversions[k].floating); break;
            case kPointer:
            case kQuoted: result += CKStringFormater::Format(piece.c_str(), conversions[k].pointer); break;
            }
        }
        return result;
    }
    K_CATCH_RETHROW
}

// Column names are put in double quotes, while the table name goes in as given. Both lists grow in
// the same loop, so the n-th value belongs to the n-th column.
std::wstring CKDatabase::GenerateInsertSQL(const std::wstring& table, const CKDatabaseField* fields, int count)
{
    K_FUNCTION(L"CKDatabase::GenerateInsertSQL");
    K_TRY {
        std::wstring columns;
        std::wstring values;
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                columns += L",";
                values += L",";
            }
            columns += L"\"" + fields[i].m_name + L"\"";
            values += GetSQLValueString(fields[i]);
        }
        return CKStringFormater::Format(L"INSERT INTO %s (%s) VALUES (%s)", table.c_str(), columns.c_str(),
                                        values.c_str());
    }
    K_CATCH_RETHROW
}

namespace {

// Joins the fields as name=value with AND between them; zero fields give an empty string. The
// names go in without quotes, unlike those in the INSERT and SET lists. The database is passed in
// because the value text comes from its GetSQLValueString.
std::wstring WhereList(CKDatabase& database, const CKDatabaseField* fields, int count)
{
    std::wstring list;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            list += L" AND ";
        list += fields[i].m_name + L"=" + database.GetSQLValueString(fields[i]);
    }
    return list;
}

} // namespace

// Returns an empty string when the table, the SET list or the condition is empty, so an update
// without a condition, which would change every row, is never produced. Callers have to expect the
// empty result.
std::wstring CKDatabase::GenerateUpdateSQL(const std::wstring& table, const CKDatabaseField* whereFields,
                                           int whereCount, const CKDatabaseField* setFields, int setCount)
{
    K_FUNCTION(L"CKDatabase::GenerateUpdateSQL");
    K_TRY {
        const std::wstring where = WhereList(*this, whereFields, whereCount);
        std::wstring set;
        for (int i = 0; i < setCount; ++i) {
            if (i > 0)
                set += L",";
            set += L"\"" + setFields[i].m_name + L"\"=" + GetSQLValueString(setFields[i]);
        }
        if (table.empty() || set.empty() || where.empty())
            return std::wstring();
        return CKStringFormater::Format(L"UPDATE %s SET %s WHERE %s", table.c_str(), set.c_str(), where.c_str());
    }
    K_CATCH_RETHROW
}

// Needs at least one where field: the word WHERE is written in any case and a condition has to
// follow it.
std::wstring CKDatabase::GenerateDeleteSQL(const std::wstring& table, const CKDatabaseField* whereFields,
                                           int whereCount)
{
    K_FUNCTION(L"CKDatabase::GenerateDeleteSQL");
    K_TRY {
        const std::wstring where = WhereList(*this, whereFields, whereCount);
        return CKStringFormater::Format(L"DELETE FROM %s WHERE %s", table.c_str(), where.c_str());
    }
    K_CATCH_RETHROW
}

// Selects all columns and, like GenerateDeleteSQL, needs at least one where field.
std::wstring CKDatabase::GenerateSelectSQL(const std::wstring& table, const CKDatabaseField* whereFields,
                                           int whereCount)
{
    K_FUNCTION(L"CKDatabase::GenerateSelectSQL");
    K_TRY {
        const std::wstring where = WhereList(*this, whereFields, whereCount);
        return CKStringFormater::Format(L"SELECT * FROM %s WHERE %s", table.c_str(), where.c_str());
    }
    K_CATCH_RETHROW
}

// ---- trace -------------------------------------------------------------------------------------

namespace {

const wchar_t kTraceKey[] = L"HKEY_CURRENT_USER\\Software\\Zelvar\\Zelvar Daylume 2.0";
const wchar_t kTraceFile[] = L"Zelvar\\DaylumeSQLTrace.txt";
const wchar_t kTraceWindowTitle[] = L"DayLume SQL Tracer";

// Shared by every database object of the process.
std::once_flag g_runStampOnce;
// Set once per process under g_runStampOnce and put on each trace line, so that lines of the same
// run can be told from those of others.
std::wstring g_runStamp;
// Raised with InterlockedIncrement, so statement numbers are unique across database objects and
// threads. They start at 1; 0 marks the opening of a database.
LONG g_statementCounter = 0;

// Goes over the text once, so a replacement that contains the searched character is not replaced
// again.
std::wstring ReplaceAll(const std::wstring& text, wchar_t from, const wchar_t* to)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

} // namespace

// Reads the settings once per object. The flag is set after a failure too, so a broken setup is
// not tried again with each statement, and a changed registry value takes effect only in objects
// created later.
void CKDatabase::SQLTraceInit()
{
    K_FUNCTION(L"CKDatabase::SQLTraceInit");
    if (m_traceInitialised)
        return;
    K_TRY {
        m_traceToWindow = CKRegistry::GetDWORDValue(kTraceKey, L"sqltracewindow", 0, false) != 0;
        m_traceToFile = CKRegistry::GetDWORDValue(kTraceKey, L"sqltrace", 0, false) != 0;
        m_traceFilePath = CKFileUtilities::ConcatPathname(CKFileUtilities::SHGetFolder(CSIDL_APPDATA), kTraceFile);
        m_traceFileLock.Init(m_traceFilePath.c_str(), true);
        std::call_once(g_runStampOnce, [] {
            // The local time as an OLE date with ten decimals; a day is 1.0, so the last digit is
            // finer than a hundredth of a millisecond.
            g_runStamp = CKStringFormater::Format(L"%.10f", CKTime::GetLocalTimeAsOleDate());
        });
    }
    K_CATCH_LOG_LINE(L"Failed to do SQL trace init\n")
    m_traceInitialised = true;
}

// Leaves out time that should not count towards the next phase. Does nothing while neither trace
// target is on.
void CKDatabase::ResetTraceTimer()
{
    if (m_traceToFile || m_traceToWindow)
        RestartTraceTimer();
}

void CKDatabase::SQLTrace(const std::wstring& text, KSQLTRACE_PHASE phase)
{
    K_FUNCTION(L"CKDatabase::SQLTrace");
    SQLTraceInit();
    if (!m_traceToFile && !m_traceToWindow)
        return;
    K_TRY {
        const double elapsed = m_traceTimer ? m_traceTimer->Stop() : 0.0;
        std::vector<std::wstring> contents;
        switch (phase) {
        case K_SQLTRACE_OPEN:
            m_traceStatementId = 0;
            contents.push_back(L"Opening database: " + text);
            break;
        case K_SQLTRACE_PREPARE:
            // A new statement gets its number and cleared totals here; the phases after it use the
            // same number, so PREPARE has to come first.
            m_traceStatementId = static_cast<int>(InterlockedIncrement(&g_statementCounter));
            m_prepareTime = 0.0;
            m_executeTime = 0.0;
            m_rowCount = 0;
            contents.push_back(text);
            break;
        case K_SQLTRACE_PREPARED:
            m_prepareTime = elapsed;
            contents.push_back(CKStringFormater::Format(L"PrepareTime: %.04f ms", m_prepareTime));
            break;
        case K_SQLTRACE_ROW:
            // Only adds to the totals and writes no line, so a large result does not flood the
            // trace.
            ++m_rowCount;
            m_executeTime += elapsed;
            break;
        case K_SQLTRACE_END:
            contents.push_back(CKStringFormater::Format(L"ExecuteTime: %.04f ms", m_executeTime));
            contents.push_back(CKStringFormater::Format(L"NumberOfRows: %d", m_rowCount));
            break;
        case K_SQLTRACE_ERROR:
            contents.push_back(CKStringFormater::Format(L"ExecuteTime: %.04f ms", m_executeTime));
            contents.push_back(L"Error: " + text);
            break;
        default: break;
        }
        for (const std::wstring& content : contents) {
            const std::wstring part = CKTime::FormatDate(CKTime::GetLocalTimeAsOleDate(), 0) + L"|" + content;
            // A line reads: statement number, blank, run stamp, then thread id, date and content,
            // each after a "|".
            const std::wstring line = CKStringHelper::IntToString(m_traceStatementId) + L" " + g_runStamp + L"|" +
                                      CKStringHelper::IntToString(static_cast<int>(GetCurrentThreadId())) +
                                      L"|" + part;
            if (m_traceToWindow) {
                // Looked up again for each line, so the tracer can be started or closed while the
                // database is in use.
                if (HWND window = FindWindowW(nullptr, kTraceWindowTitle)) {
                    const std::wstring message = CKStringFormater::Format(L"%d|%s", phase, line.c_str());
                    // A tracer that does not answer in time loses the line; the database goes on.
                    DWORD_PTR answer = 0;
                    // Windows copies the text of WM_SETTEXT into the receiving process, so the
                    // pointer works even if the tracer is another program. The call waits for the
                    // answer, which keeps message alive long enough.
                    SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(message.c_str()),
                                        SMTO_ABORTIFHUNG | SMTO_BLOCK, kTraceWindowTimeout, &answer);
                }
            }
            if (m_traceToFile) {
                // Each "|" becomes a line break, which puts every part on its own line; a "|"
                // inside the SQL text breaks the line as well. A blank line ends the record.
                const std::wstring record = L"** " + ReplaceAll(line, L'|', L"\r\n") + L"\r\n\r\n";
                // The holder keeps the lock to the end of this block, so it covers the whole
                // write.
                CKLockHolder holder(&m_traceFileLock);
                CKFileUtilities::WriteTextFile(m_traceFilePath, record, true, KFILE_ENCODING_UTF16LE);
            }
        }
    }
    // A failed trace is logged and goes no further, so the SQL statement is not disturbed. The
    // timer restarts either way.
    K_CATCH_LOG_LINE(L"Failed to do SQL trace\n")
    RestartTraceTimer();
}

// emplace destroys the timer before it and builds a new one in its place, so each measurement
// begins at zero.
void CKDatabase::RestartTraceTimer()
{
    // Started anew with a threshold no time reaches: it measures and never logs.
    m_traceTimer.emplace(std::wstring(), std::numeric_limits<double>::infinity(), false);
}
