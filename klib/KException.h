// CKException: the one exception type of the system, an XML tree of "errorentry" elements under
// an "error" root. Thrown by value, caught by reference; the ladder macros below add one trace
// entry per function the error passes.
#pragma once
#include <windows.h>
#include <comdef.h>

#include <exception>
#include <string>

#include "KXmlNode.h"

#define K_WIDEN2(x) L##x
#define K_WIDEN(x) K_WIDEN2(x)
#define K_WFILE K_WIDEN(__FILE__)

// The fixed HRESULT of every COM error whose description is error XML.
constexpr HRESULT K_E_ERRORXML = static_cast<HRESULT>(0x80045D53);

enum KERROR_CODE {
    K_ERROR_UNHANDLED_EXCEPTION = 1001,
    K_ERROR_STD_EXCEPTION = 1002,
    K_ERROR_CHAR_EXCEPTION = 1003,
    K_ERROR_WCHAR_EXCEPTION = 1004,
    K_ERROR_STACKTRACE = 1005,
    K_ERROR_UNDEFINED = 1006,
    K_ERROR_INVALID_PARAMETER = 1010,
    K_ERROR_NOT_INITIALIZED = 1013,
    K_ERROR_NOT_SUPPORTED = 1014,
    K_ERROR_INVALID_VARIANT_TYPE = 1015,
    K_ERROR_OPEN_FILE = 1016,
    K_ERROR_CREATE_DIRECTORY = 2001,
    K_ERROR_TIME_CONVERSION = 2002,
    K_ERROR_INVALID_STRING_FORMAT = 2003,
    K_ERROR_OPEN_REGISTRY_KEY = 2004,
    K_ERROR_FILE_NOT_OPEN = 2006,
    K_ERROR_ARRAY_NOT_LOCKED = 2007,
    K_ERROR_MOVE_FILE = 2008,
    K_ERROR_COPY_FILE = 2009,
    K_ERROR_GLOBALMEM_LOCKING = 2011,
    K_ERROR_DELETE_FILE = 2012,
    K_ERROR_GET_FILE_TIME = 2013,
    K_ERROR_READ_REGISTRY_VALUE = 2014,
    K_ERROR_WRITE_REGISTRY_VALUE = 2015,
    K_ERROR_UNSUPPORTED_VARIANT_TYPE = 2017,
    K_ERROR_UNSUPPORTED_XSD_TYPE = 2018,
    K_ERROR_DELETE_REGISTRY_KEY = 2019,
    K_ERROR_DELETE_REGISTRY_VALUE = 2020,
    K_ERROR_INVALID_STRING_ARRAY_CHAR = 2021,
};

// The library's text for one of its codes ("" for a code it does not own).
const wchar_t* KErrorText(int code);
extern const wchar_t* const K_TEXT_STACKTRACE; // "Stacktrace."
extern const wchar_t* const K_TEXT_UNDEFINED;  // "Undefined error."

class CKException {
public:
    CKException();
    CKException(const CKException& other);
    CKException(const std::wstring& description, int code, const wchar_t* file, int line, const wchar_t* function);
    explicit CKException(const _com_error& error);
    virtual ~CKException();
    CKException& operator=(const CKException& other);

    // A failed Win32, registry or COM call: the system's text with the HRESULT, then the library's
    // own text and code. err is a Win32 code (turned into an HRESULT) or an HRESULT.
    static CKException FromSystemError(LONG err, const std::wstring& text, int code, const wchar_t* file, int line,
                                       const wchar_t* function);
    // A failed COM call of the library's own wrappers: one entry, the system text and the HRESULT.
    static CKException FromHResult(HRESULT hr, const wchar_t* file, int line, const wchar_t* function);

    void AddEntry(const std::wstring& description, int code);
    void AddEntry(const std::wstring& description, int code, const wchar_t* file, int line, const wchar_t* function);
    void AddParameter(const std::wstring& name, const std::wstring& text);
    void AddParameter(const std::wstring& name, int value, bool hex);
    void AppendEntries(const CKException& other);
    void Clear();
    void LoadXML(const std::wstring& text);

    bool IsEmpty() const;
    bool HasValue(const std::wstring& name, const std::wstring& text) const;
    bool HasValue(const std::wstring& name, int value) const;
    std::wstring GetValue(const std::wstring& name) const;
    CKXmlNode* GetLastEntry(bool skipTraceSteps) const;
    static int GetEntryErrorCode(const CKXmlNode* entry);
    HRESULT GetErrorCode() const;
    bool TryGetErrorCode(int& code) const;
    bool FindErrorCode(int code, CKException* found) const;
    std::wstring GetDescription(int flags = 7) const;
    std::wstring GetStackTrace() const;
    std::wstring GetXML() const;

    static std::wstring GetSystemErrorMessage(DWORD code, LANGID language = 0);
    // Parameter names lose every character that cannot stand in an XML element name.
    static std::wstring CleanParameterName(const std::wstring& name);

    const CKXmlNode& Root() const { return m_root; }

private:
    CKXmlNode m_root;
};

// Reports an exception that a quiet boundary swallowed (destructors, listeners, callbacks).
void KLogSwallowedException(const CKException& error, const wchar_t* function, const wchar_t* file, int line);

// ---- the handler ladder ----------------------------------------------------------------------
// Usage:   K_TRY { body } K_CATCH(L"Class::Method")
// Each handler adds the function's entry and throws a fresh copy; the line is the ladder's line.
#define K_TRY try

#define K_CATCH(function) K_CATCH_AT(function, K_WFILE, __LINE__)

#define K_CATCH_AT(function, file, line)                                                          \
    catch (const _com_error& kComError_) {                                                        \
        CKException kEx_(kComError_);                                                             \
        kEx_.AddEntry(L"", K_ERROR_STACKTRACE, file, line, function);                             \
        throw CKException(kEx_);                                                                  \
    }                                                                                             \
    catch (CKException & kEx_) {                                                                  \
        kEx_.AddEntry(K_TEXT_STACKTRACE, K_ERROR_STACKTRACE, file, line, function);               \
        throw CKException(kEx_);                                                                  \
    }                                                                                             \
    catch (const std::exception& kStd_) {                                                         \
        throw CKException(KLadderNarrowText(L"std exception caught: ", kStd_.what()),             \
                          K_ERROR_STD_EXCEPTION, file, line, function);                           \
    }                                                                                             \
    catch (const char* kText_) {                                                                  \
        throw CKException(KLadderNarrowText(L"char* exception caught: ", kText_),                 \
                          K_ERROR_CHAR_EXCEPTION, file, line, function);                          \
    }                                                                                             \
    catch (const wchar_t* kText_) {                                                               \
        throw CKException(std::wstring(L"wchar_t* exception caught: ") + (kText_ ? kText_ : L""), \
                          K_ERROR_WCHAR_EXCEPTION, file, line, function);                         \
    }                                                                                             \
    catch (...) {                                                                                 \
        throw CKException(KErrorText(K_ERROR_UNHANDLED_EXCEPTION), K_ERROR_UNHANDLED_EXCEPTION,   \
                          file, line, function);                                                  \
    }

// The quiet boundary: ladder, then one handler that logs the error and returns normally.
// Usage:   K_QUIET_TRY { body } K_QUIET_CATCH(L"Class::Method")
#define K_QUIET_TRY try { try

#define K_QUIET_CATCH(function)                                                                   \
    K_CATCH(function)                                                                             \
    }                                                                                             \
    catch (CKException & kQuiet_) {                                                               \
        KLogSwallowedException(kQuiet_, function, K_WFILE, __LINE__);                             \
    }                                                                                             \
    catch (...) {                                                                                 \
    }

std::wstring KLadderNarrowText(const wchar_t* prefix, const char* text);
