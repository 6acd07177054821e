// Test support: a private folder of simulated phones per test program, and small file helpers.
#pragma once
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "VexaSimControl.h"

inline void DeleteTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write the test file";
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

inline std::string ReadBytes(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    if (!bytes.empty())
        ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    return bytes;
}

inline bool PathExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline size_t CountOf(const std::wstring& text, const std::wstring& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::wstring::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// Each test starts with the phone "SN1" connected in a folder of its own program.
class VexaPhoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.IsLoaded()) << "the connectivity library is not registered";
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_root = std::wstring(temp) + L"kvexa_" + std::to_wstring(GetCurrentProcessId());
        DeleteTree(m_root);
        ASSERT_EQ(m_sim.SetRoot(m_root), 0u);
        m_sim.ResetFaults();
        ASSERT_EQ(m_sim.AddPhone(L"SN1", L"Phone one"), 0u);
        m_phone = m_sim.PhoneFolder(L"SN1");
        m_pc = m_root + L"\\pc";
        CreateDirectoryW(m_pc.c_str(), nullptr);
        m_sim.ClearCallLog();
    }
    void TearDown() override
    {
        m_sim.ResetFaults();
        DeleteTree(m_root);
    }

    CVexaSimControl m_sim;
    std::wstring m_root, m_phone, m_pc;
};
