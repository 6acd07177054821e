// Helpers of the database layer's tests beside the shared ones of KTestSupport.h.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "KDatabaseErrors.h"
#include "KDatabaseSQLite3.h"
#include "KException.h"
#include "KTestSupport.h"


// The description of the first entry that carries code.
inline std::wstring KDbDescription(const CKException& e, int code)
{
    for (const auto& entry : e.Root().Children())
        if (CKException::GetEntryErrorCode(entry.get()) == code) {
            const std::wstring* text = entry->GetChildValue(L"description");
            return text ? *text : L"";
        }
    return L"<no entry>";
}

inline std::string KDbNarrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Steps sql once and gives the first column's text (empty when there is no row).
inline std::wstring KDbFirstText(CKDatabase& db, const std::wstring& sql)
{
    std::wstring tail;
    CKStatement statement = db.Prepare(sql, tail);
    CKDatabaseField* row = nullptr;
    int columns = 0;
    if (!db.Step(statement, row, columns))
        return L"";
    return row[0].m_null ? L"<null>" : row[0].m_text;
}
