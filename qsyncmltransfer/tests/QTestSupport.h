// Helpers shared by the tests of the system's units.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "KBuf.h"
#include "KBufMalloc.h"
#include "KException.h"
#include "KLock.h"
#include "QSyncMLUtils.h"

// The bytes are copied by length, so zero bytes inside the data survive, as they must for UTF-16
// text. The string is a copy and stays valid after the buffer is gone.
inline std::string QTestBytes(CKBuf& buffer)
{
    // An empty buffer is answered before the lock, so GetBuf is not asked for a pointer to
    // nothing.
    if (buffer.GetSize() == 0)
        return std::string();
    // The holder must outlive the copy: the returned string is built first and the lock is dropped
    // only when the function ends.
    CKLockHolder holder(&buffer);
    return std::string(static_cast<const char*>(buffer.GetBuf()), static_cast<size_t>(buffer.GetSize()));
}

inline MSXML2::IXMLDOMDocument2Ptr QTestParse(const std::string& bytes)
{
    // The size is passed explicitly, so bytes with zeros in them reach the parser whole.
    CKBufMalloc buffer(bytes.data(), static_cast<LONGLONG>(bytes.size()), true);
    return CQSyncMLUtils::CreateXMLDocument(buffer);
}

// Meant for messages: the text goes through the ANSI code page, which can lose characters, and
// stops at the first null character because c_str() is used.
inline std::string QTestNarrow(const std::wstring& text)
{
    return std::string(_bstr_t(text.c_str()));
}

// The code of the newest entry that is not a trace step; 0 when nothing was thrown.
template <class Call>
int QTestThrownCode(Call call, CKException* thrown = nullptr)
{
    // Only a CKException is turned into a code; an exception of another type passes on to the test
    // framework.
    try {
        call();
    } catch (const CKException& error) {
        // The code stays 0 if the exception yields none, so a check for a nonzero result needs
        // both a throw and a code.
        int code = 0;
        error.TryGetErrorCode(code);
        // The caller's object is written only when something was thrown; otherwise it keeps its
        // earlier content.
        if (thrown)
            *thrown = error;
        return code;
    }
    return 0;
}

// A CKException that escapes a test body is reported with its description.
#define K_TEST(suite, name)                                                                       \
    void suite##_##name##_Body();                                                                \
    TEST(suite, name)                                                                            \
    {                                                                                            \
        try {                                                                                    \
            suite##_##name##_Body();                                                             \
        } catch (const CKException& error) {                                                     \
            FAIL() << "CKException: " << QTestNarrow(error.GetDescription());                    \
        }                                                                                        \
    }                                                                                            \
    void suite##_##name##_Body()

// The body is a member of a class derived from the fixture, so it can use the fixture's protected
// members. That class is also the suite's name: K_TEST_F(PhoneDatabase, RowRules) runs as
// PhoneDatabase_RowRules_Body.RowRules, which matters for test filters. SetUp and TearDown run
// outside this try block.
#define K_TEST_F(fixture, name)                                                                   \
    class fixture##_##name##_Body : public fixture {                                             \
    protected:                                                                                   \
        void Body();                                                                             \
    };                                                                                           \
    TEST_F(fixture##_##name##_Body, name)                                                        \
    {                                                                                            \
        try {                                                                                    \
            Body();                                                                              \
        } catch (const CKException& error) {                                                     \
            FAIL() << "CKException: " << QTestNarrow(error.GetDescription());                    \
        }                                                                                        \
    }                                                                                            \
    void fixture##_##name##_Body::Body()
