// Error codes of the database layer.
#pragma once
#include "KException.h"

enum KDB_ERROR_CODE {
    K_ERROR_DB_NOT_OPEN = 7001,
    K_ERROR_DB_INVALID_CONVERSION = 7002,
    K_ERROR_DB_STATEMENT_NOT_INITIALIZED = 7003,
    K_ERROR_DB_SQLITE = 7004,
    K_ERROR_DB_UNSUPPORTED_TYPE = 7005,
    K_ERROR_DB_STATEMENT_CLOSE = 7006,
    K_ERROR_DB_TIMEOUT = 7007,
    K_ERROR_DB_UNEXPECTED_COLUMNS = 7008,
};

// The layer's text for one of its codes ("" for a code it does not own).
const wchar_t* KDatabaseErrorText(int code);

// One of the layer's codes with its own text, in a function named by K_FUNCTION; details as for
// the throw family:   K_THROW_DB(K_ERROR_DB_UNEXPECTED_COLUMNS, {L"SQL", sql});
#define K_THROW_DB(code, ...) K_THROW_TEXT(KDatabaseErrorText(code), (code), ##__VA_ARGS__)
