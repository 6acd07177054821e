#include "KDatabaseErrors.h"

const wchar_t* KDatabaseErrorText(int code)
{
    switch (code) {
    case K_ERROR_DB_NOT_OPEN: return L"Cannot perform operation, database is not open.";
    case K_ERROR_DB_INVALID_CONVERSION: return L"Invalid data type conversion called.";
    case K_ERROR_DB_STATEMENT_NOT_INITIALIZED: return L"Database statement not initialized.";
    case K_ERROR_DB_SQLITE: return L"SQLite error.";
    case K_ERROR_DB_UNSUPPORTED_TYPE: return L"Unsupported database type.";
    case K_ERROR_DB_STATEMENT_CLOSE: return L"Failed to close SQLite prepared statement";
    case K_ERROR_DB_TIMEOUT: return L"Database operation timeout. Database was locked.";
    case K_ERROR_DB_UNEXPECTED_COLUMNS: return L"SQL select produced unexpected number of return columns.";
    default: return L"";
    }
}
