#include <gtest/gtest.h>

#include "KStringFormater.h"

TEST(StringFormater, FollowsMsvcrt)
{
    EXPECT_EQ(CKStringFormater::Format(L"%s|%I64d", L"wide", 1099511627776LL), L"wide|1099511627776");
    EXPECT_EQ(CKStringFormater::Format(L"0x%X %d", 0x80300001u, -5), L"0x80300001 -5");
    EXPECT_EQ(CKStringFormater::Format(L"%s [%-10s] TID:%d", L"t", L"INFO", 7), L"t [INFO      ] TID:7");
    EXPECT_EQ(CKStringFormater::Format(L"%.15f", 0.5), L"0.500000000000000");
    EXPECT_EQ(CKStringFormater::Format(L""), L"");
    std::wstring big(5000, L'x');
    EXPECT_EQ(CKStringFormater::Format(L"%s!", big.c_str()), big + L"!");
}
