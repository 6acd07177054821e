// String helpers; all members static.
#pragma once
#include <windows.h>

#include <list>
#include <string>
#include <vector>

class CKBuf;

// Classes of one printf conversion, as GetFormatDataType reports them; the comment gives the
// argument slots the conversion takes on the stack.
enum KFORMAT_DATA_TYPE {
    K_FORMAT_INTEGER = 0, // one 32-bit slot
    K_FORMAT_FLOAT = 1,   // a double, two slots
    K_FORMAT_POINTER = 2, // one slot
    K_FORMAT_INT64 = 3,   // a 64-bit integer ("%I64d", "%lld"), two slots
};

class CKStringHelper {
public:
    static std::vector<std::wstring> TokenizeString(const std::wstring& text, const wchar_t* separators);
    static std::wstring UnTokenizeString(const std::vector<std::wstring>& parts, const wchar_t* separator);
    static std::wstring MultiByteToString(const char* bytes, int byteCount, UINT codePage);
    static std::wstring MultiByteToString(CKBuf& buffer, UINT codePage);
    // out must work unlocked (a CKBufMalloc) or be locked by the caller; no zero byte, no mark.
    static void StringToMultiByte(const std::wstring& text, CKBuf& out, UINT codePage);
    // Letters in lower case, by the run time's wide mapping.
    static std::wstring ToLower(const std::wstring& text);
    static std::wstring IntToString(int value);
    static std::wstring IntToHexString(int value);
    static std::wstring ToString(bool value);
    static int HexStringToInt(const std::wstring& text);
    static std::wstring ConvertNewlinesTo(const std::wstring& text, const wchar_t* newline);
    // Lives in KStringFormater.cpp beside the formatter it serves.
    static int GetFormatDataType(const std::wstring& format, const std::wstring& field);
    static void SetUserLocale();
};

std::wstring& AppendInt(std::wstring& target, int value);
