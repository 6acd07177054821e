// The error probes of every test program: catching a CKException and reading its entries. Files
// and scratch folders are in KTestFiles.h, included here.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "KException.h"

// Runs f and returns the CKException it throws; a test failure when it throws none.
template <class F>
CKException CatchK(F f)
{
    try {
        f();
    } catch (CKException& e) {
        return e;
    }
    ADD_FAILURE() << "no CKException thrown";
    return CKException();
}

// The newest non-trace code (0 without one).
inline int KErrorCode(const CKException& e)
{
    int code = 0;
    e.TryGetErrorCode(code);
    return code;
}

// Runs f and gives the KErrorCode of the CKException it throws, 0 when it throws none.
template <class F>
int KErrorOf(F f)
{
    try {
        f();
    } catch (CKException& e) {
        return KErrorCode(e);
    }
    return 0;
}

inline int KEntryCode(const CKException& e, size_t index)
{
    const auto& children = e.Root().Children();
    return index < children.size() ? CKException::GetEntryErrorCode(children[index].get()) : -1;
}

inline std::wstring KEntryValue(const CKException& e, size_t index, const wchar_t* name)
{
    const auto& children = e.Root().Children();
    if (index >= children.size())
        return L"<no entry>";
    const std::wstring* t = children[index]->GetChildValue(name);
    return t ? *t : L"<none>";
}

inline size_t KEntryCount(const CKException& e) { return e.Root().Children().size(); }

// The error codes of every entry, oldest first, e.g. {2, 2012, 1005}.
inline std::vector<int> KCodes(const CKException& e)
{
    std::vector<int> codes;
    for (size_t i = 0; i < KEntryCount(e); ++i)
        codes.push_back(KEntryCode(e, i));
    return codes;
}

#include "KTestFiles.h"
