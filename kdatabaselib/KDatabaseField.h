// One typed value: a column of the current row, or a name/value pair for generated SQL.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "KBufMalloc.h"

typedef int KDBTYPE;
enum {
    KDBTYPE_NONE = 0, // a NULL column
    KDBTYPE_STRING = 1,
    KDBTYPE_LONG = 2,
    KDBTYPE_TIMESTAMP = 3,
    KDBTYPE_DOUBLE = 4,
    KDBTYPE_BOOL = 5,
    KDBTYPE_BLOB = 6,
};

// The value each conversion gives for, and takes as, a null.
constexpr long long KDB_NULL_LONG = -2147483648LL;
constexpr double KDB_NULL_TIMESTAMP = 0.0;
constexpr VARIANT_BOOL KDB_NULL_BOOL = static_cast<VARIANT_BOOL>(0xF000);
extern const double KDB_NULL_DOUBLE; // +infinity

// The most columns a result may have: the size of a database object's row table.
constexpr int KDB_MAX_COLUMNS = 1024;

// Only the member of the field's type carries its value; a step writes only that member, and for
// a NULL column none at all, so the others keep what earlier rows left. Test m_null first.
class CKDatabaseField {
public:
    CKDatabaseField() = default;

    std::wstring m_name;
    KDBTYPE m_type = KDBTYPE_NONE;
    bool m_null = true;
    std::wstring m_text;
    long long m_integer = 0;
    double m_double = 0.0;
    CKBufMalloc m_blob;
};
