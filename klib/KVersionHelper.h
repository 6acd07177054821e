// Ordering of dotted version texts ("2.0", "10.1(5)").
#pragma once
#include <string>

class CKVersionHelper {
public:
    // -1, 0 or 1 as a is lower than, equal to or higher than b, component by component.
    static int Compare(const std::wstring& a, const std::wstring& b);
};
