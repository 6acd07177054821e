// COM_TEST(suite, name): a GoogleTest test whose body may raise _com_error (the throwing
// wrappers); one that escapes is a failure reported with its code and text.
#pragma once
#include <comdef.h>

#include <gtest/gtest.h>

// Splits a test in two: a generated TEST calls a free function inside a try block, and the braces
// written after the macro become that function's body. The function is declared first because its
// definition comes last. COM_TEST(Foo, Bar) therefore defines Foo_Bar_Body, a plain void function
// in which ASSERT_ macros work but fixture members are not available. The length check keeps a
// null text pointer out of the stream.
#define COM_TEST(suite, name)                                                                     \
    void suite##_##name##_Body();                                                                \
    TEST(suite, name)                                                                            \
    {                                                                                            \
        try {                                                                                    \
            suite##_##name##_Body();                                                             \
        } catch (const _com_error& error) {                                                      \
            const _bstr_t description = error.Description();                                     \
            FAIL() << "_com_error 0x" << std::hex << error.Error() << " "                         \
                   << (description.length() ? static_cast<const char*>(description) : "");       \
        }                                                                                        \
    }                                                                                            \
    void suite##_##name##_Body()
