// Shared helpers of the database layer's tests: a temporary folder per test, error probes.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "KDatabaseErrors.h"
#include "KDatabaseSQLite3.h"
#include "KException.h"

// A fresh folder under the temporary folder, removed with its files at the end.
class KDbTempFolder {
public:
    KDbTempFolder()
    {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, base);
        static LONG counter = 0;
        m_path = std::wstring(base) + L"kdbtest_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::to_wstring(InterlockedIncrement(&counter));
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~KDbTempFolder() { Remove(m_path); }
    std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }
    const std::wstring& Path() const { return m_path; }

    static void Remove(const std::wstring& folder)
    {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring full = folder + L"\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(full);
                else
                    DeleteFileW(full.c_str());
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }

private:
    std::wstring m_path;
};

template <class Body>
CKException KDbCatch(Body body)
{
    try {
        body();
    } catch (CKException& e) {
        return e;
    }
    ADD_FAILURE() << "no CKException was thrown";
    return CKException();
}

inline int KDbCode(const CKException& e)
{
    int code = 0;
    e.TryGetErrorCode(code);
    return code;
}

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
