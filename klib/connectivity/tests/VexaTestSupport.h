// Test support: a private folder of simulated phones per test program.
#pragma once
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "VexaSimControl.h"
#include "VexaTestFiles.h"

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
