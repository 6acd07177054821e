// Error codes of the database layer.
#pragma once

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
