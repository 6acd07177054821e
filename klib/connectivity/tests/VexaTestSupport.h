// Test support of the layer's tests: a fixture with the phone "SN1" connected, and counting in texts.
#pragma once
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "VexaSimTest.h"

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
        ASSERT_NO_FATAL_FAILURE(StartWithOnePhone(m_sim, L"kvexa_", m_root));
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
