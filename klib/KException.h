// CKException: the one exception type of the system, an XML tree of "errorentry" elements under
// an "error" root. Thrown by value, caught by reference.
//
// Each function names itself once; the throw family and the catch policies read that name:
//
//     void CKFoo::Bar(const std::wstring& path)
//     {
//         K_FUNCTION(L"CKFoo::Bar");
//         K_TRY {
//             K_THROW_IF(path.empty(), K_ERROR_INVALID_PARAMETER);          // library code, its own text
//             K_THROW_IF_WIN32_BOOL_FALSE(DeleteFileW(path.c_str()),        // system text and HRESULT,
//                                         K_ERROR_DELETE_FILE, {L"File", path}); // then 2012 + parameter
//             K_THROW_IF_FAILED(CoInitialize(nullptr));                     // system text and HRESULT only
//         }
//         K_CATCH_RETHROW                                                    // the ladder: trace entry
//     }
//
// Throw family (the trailing details, in order: a library code adds its entry after the system's,
// {L"Name", text} or {L"Name", value, hex} adds a parameter to the newest entry):
//     K_THROW(code, ...)   K_THROW_TEXT(text, code, ...)   K_THROW_IF(cond, code, ...)
//     K_THROW_WIN32(err, ...)   K_THROW_IF_WIN32_ERROR(err, ...)   (err: Win32/registry code; 0 gives
//                                                                    HRESULT 0, negative is an HRESULT)
//     K_THROW_WIN32_ZERO_AS(err, zeroHr, ...)   the HRESULT for error 0 given explicitly
//     K_THROW_LAST_ERROR(...)   K_THROW_LAST_ERROR_IF(cond, ...)   K_THROW_IF_WIN32_BOOL_FALSE(call, ...)
//     K_THROW_HR(hr, ...)   K_THROW_IF_FAILED(hr, ...)   K_THROW_ERRNO(errno, ...)
// Catch policies, each after K_TRY { ... }:
//     K_CATCH_RETHROW               add the trace entry, rethrow
//     K_CATCH_DETAILS(...)          the ladder, then the details (as for the throw family), rethrow
//                                   with a second trace entry
//     K_CATCH_DETAILS_WITH(fn)      the same with fn(CKException&) adding them
//     K_CATCH_DETAILS_LAST(...)     the ladder, then the details, rethrow (no second trace entry)
//     K_CATCH_DETAILS_LAST_WITH(fn)
//     K_CATCH_LOG                   log where and what (warning level), go on after the handler
//     K_CATCH_LOG_DESCRIPTION       log the description only, go on
//     K_CATCH_LOG_LINE(text)        log the one line text (warning level), go on
//     K_CATCH_LOG_RETURN(value)     log where and what, return value
//     K_CATCH_RETURN(value)         return value, the error is dropped (value itself reports it)
// K_CATCH(L"Class::Method") and K_QUIET_TRY/K_QUIET_CATCH remain for functions without K_FUNCTION.
#pragma once
#include <windows.h>
#include <comdef.h>

#include <exception>
#include <initializer_list>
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

// What CKException::GetDescription gives, bits of its flags.
enum KDESCRIPTION_FLAGS {
    K_DESCRIPTION_ALL_ENTRIES = 1, // every entry, newest first; else the newest one with a text
    K_DESCRIPTION_STACK_TRACE = 2, // then the stack trace
    K_DESCRIPTION_ERROR_CODES = 4, // with an "errorcode" line per entry
    K_DESCRIPTION_FULL = 7,
};

// Where an entry was raised: file, line and the function's own name.
struct KErrorSite {
    const wchar_t* file;
    int line;
    const wchar_t* function;
};

class CKException {
public:
    CKException();
    CKException(const CKException& other);
    CKException(const std::wstring& description, int code, const wchar_t* file, int line, const wchar_t* function);
    CKException(const std::wstring& description, int code, const KErrorSite& site);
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
    // An "error" root with at least one "errorentry": what LoadXML read is error XML.
    bool IsErrorXML() const;
    bool HasValue(const std::wstring& name, const std::wstring& text) const;
    bool HasValue(const std::wstring& name, int value) const;
    std::wstring GetValue(const std::wstring& name) const;
    // The newest "errorentry" that has an "errorcode", trace steps (1005) passed over when
    // skipTraceSteps; null when there is none. The entry belongs to the exception.
    CKXmlNode* GetLastEntry(bool skipTraceSteps) const;
    // An entry's code as the 32-bit pattern of its decimal text; 0 for a missing entry or code.
    static int GetEntryErrorCode(const CKXmlNode* entry);
    // The result for a COM caller: 0 without a non-trace entry; the newest non-trace code when it
    // is negative (an HRESULT); E_FAIL for any positive code (one of the system's own).
    HRESULT GetErrorCode() const;
    // The newest non-trace code as it stands, positive codes included; false without one.
    bool TryGetErrorCode(int& code) const;
    bool FindErrorCode(int code, CKException* found) const;
    // The entries' texts for a person, "%" doubled for a printf-style logger; flags of
    // KDESCRIPTION_FLAGS. Trace steps give no text.
    std::wstring GetDescription(int flags = K_DESCRIPTION_FULL) const;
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
// The same without the place: only the description, at warning level.
void KLogSwallowedDescription(const CKException& error);
// One fixed line at warning level in place of the error.
void KLogSwallowedLine(const wchar_t* line);

// ---- the handler ladder ----------------------------------------------------------------------
// Usage:   K_TRY { body } K_CATCH(L"Class::Method")
// Each handler adds the function's entry and throws a fresh copy; the line is the ladder's line.
#define K_TRY try

#define K_CATCH(function) K_CATCH_AT(function, K_WFILE, __LINE__)

#define K_CATCH_AT(function, file, line)                                                          \
    catch (...) {                                                                                 \
        KRethrowTraced(KErrorSite{(file), (line), (function)});                                   \
    }

// The quiet boundary: ladder, then one handler that logs the error and returns normally.
// Usage:   K_QUIET_TRY { body } K_QUIET_CATCH(L"Class::Method")
#define K_QUIET_TRY try { try

#define K_QUIET_CATCH(function)                                                                   \
    K_CATCH(function)                                                                             \
    }                                                                                             \
    catch (...) {                                                                                 \
        KLogCurrentException(KErrorSite{K_WFILE, __LINE__, (function)});                          \
    }

std::wstring KLadderNarrowText(const wchar_t* prefix, const char* text);

// ---- each function names itself once ----------------------------------------------------------
// The literal "Class::Method" form the error XML needs (GCC's __FUNCTION__ is not that form).
#define K_FUNCTION(name) [[maybe_unused]] static constexpr const wchar_t* const kFunctionName_ = name

#define K_SITE (KErrorSite{K_WFILE, __LINE__, kFunctionName_})

// One detail of a raised error: a library code (its own text, a new entry) or a parameter of the
// newest entry.
struct KErrorDetail {
    KErrorDetail(int libraryCode) : code(libraryCode) {}
    KErrorDetail(const wchar_t* parameterName, const std::wstring& parameterText)
        : name(parameterName), text(parameterText)
    {
    }
    KErrorDetail(const wchar_t* parameterName, int value, bool hex);
    int code = 0;
    const wchar_t* name = nullptr;
    std::wstring text;
};
using KErrorDetails = std::initializer_list<KErrorDetail>;

void KAddErrorDetails(CKException& error, const KErrorSite& site, KErrorDetails details);
// The HRESULT of a Win32 or registry error: whenZero for 0, err itself when negative (already an
// HRESULT), else HRESULT_FROM_WIN32.
HRESULT KHResultOfWin32(LONG err, HRESULT whenZero = S_OK);

// The error a K_THROW_WIN32 would raise, for a caller that reports it without throwing.
CKException KWin32Error(LONG err, HRESULT whenZero, const KErrorSite& site, KErrorDetails details);
#define K_WIN32_ERROR(err, ...) KWin32Error((err), S_OK, K_SITE, {__VA_ARGS__})

[[noreturn]] void KThrowCode(int code, const KErrorSite& site, KErrorDetails details);
[[noreturn]] void KThrowText(const std::wstring& text, int code, const KErrorSite& site, KErrorDetails details);
[[noreturn]] void KThrowWin32(LONG err, HRESULT whenZero, const KErrorSite& site, KErrorDetails details);
[[noreturn]] void KThrowHResult(HRESULT hr, const KErrorSite& site, KErrorDetails details);
[[noreturn]] void KThrowErrno(int err, const KErrorSite& site, KErrorDetails details);

#define K_THROW(code, ...) KThrowCode((code), K_SITE, {__VA_ARGS__})
#define K_THROW_TEXT(text, code, ...) KThrowText((text), (code), K_SITE, {__VA_ARGS__})
#define K_THROW_IF(condition, code, ...)                                                          \
    do {                                                                                          \
        if (condition)                                                                            \
            KThrowCode((code), K_SITE, {__VA_ARGS__});                                            \
    } while (0)

#define K_THROW_WIN32(err, ...) KThrowWin32((err), S_OK, K_SITE, {__VA_ARGS__})
#define K_THROW_WIN32_ZERO_AS(err, whenZero, ...) KThrowWin32((err), (whenZero), K_SITE, {__VA_ARGS__})
#define K_THROW_IF_WIN32_ERROR(err, ...)                                                          \
    do {                                                                                          \
        const LONG kErr_ = (err);                                                                 \
        if (kErr_ != ERROR_SUCCESS)                                                               \
            KThrowWin32(kErr_, S_OK, K_SITE, {__VA_ARGS__});                                      \
    } while (0)
#define K_THROW_LAST_ERROR(...)                                                                   \
    do {                                                                                          \
        const LONG kErr_ = static_cast<LONG>(GetLastError());                                     \
        KThrowWin32(kErr_, S_OK, K_SITE, {__VA_ARGS__});                                          \
    } while (0)
#define K_THROW_LAST_ERROR_IF(condition, ...)                                                     \
    do {                                                                                          \
        if (condition) {                                                                          \
            const LONG kErr_ = static_cast<LONG>(GetLastError());                                 \
            KThrowWin32(kErr_, S_OK, K_SITE, {__VA_ARGS__});                                      \
        }                                                                                         \
    } while (0)
#define K_THROW_IF_WIN32_BOOL_FALSE(call, ...) K_THROW_LAST_ERROR_IF(!(call), ##__VA_ARGS__)

// The run-time library's errno with its text (1006 when it has none).
#define K_THROW_ERRNO(err, ...) KThrowErrno((err), K_SITE, {__VA_ARGS__})
#define K_THROW_HR(hr, ...) KThrowHResult((hr), K_SITE, {__VA_ARGS__})
#define K_THROW_IF_FAILED(hr, ...)                                                                \
    do {                                                                                          \
        const HRESULT kHr_ = (hr);                                                                \
        if (FAILED(kHr_))                                                                         \
            KThrowHResult(kHr_, K_SITE, {__VA_ARGS__});                                           \
    } while (0)

// ---- the catch policies -----------------------------------------------------------------------
// Called inside a catch handler: the current exception as a CKException, as the ladder makes it
// (a trace entry for a CKException or _com_error, one entry of 1001-1004 for anything else).
CKException KCurrentException(const KErrorSite& site);
[[noreturn]] void KRethrowTraced(const KErrorSite& site);
void KLogCurrentException(const KErrorSite& site);
void KLogCurrentDescription(const KErrorSite& site);

[[noreturn]] void KRethrowWithDetails(const KErrorSite& site, bool traceAgain, KErrorDetails details);
template <class Details>
[[noreturn]] void KRethrowWithDetailsOf(const KErrorSite& site, bool traceAgain, Details&& details)
{
    CKException error = KCurrentException(site);
    try {
        details(error);
    } catch (...) {
        KRethrowTraced(site);
    }
    if (traceAgain)
        error.AddEntry(K_TEXT_STACKTRACE, K_ERROR_STACKTRACE, site.file, site.line, site.function);
    throw error;
}

#define K_CATCH_RETHROW                                                                           \
    catch (...) {                                                                                 \
        KRethrowTraced(K_SITE);                                                                   \
    }
#define K_CATCH_DETAILS(...)                                                                      \
    catch (...) {                                                                                 \
        KRethrowWithDetails(K_SITE, true, {__VA_ARGS__});                                         \
    }
#define K_CATCH_DETAILS_WITH(details)                                                             \
    catch (...) {                                                                                 \
        KRethrowWithDetailsOf(K_SITE, true, details);                                             \
    }
#define K_CATCH_DETAILS_LAST(...)                                                                 \
    catch (...) {                                                                                 \
        KRethrowWithDetails(K_SITE, false, {__VA_ARGS__});                                        \
    }
#define K_CATCH_DETAILS_LAST_WITH(details)                                                        \
    catch (...) {                                                                                 \
        KRethrowWithDetailsOf(K_SITE, false, details);                                            \
    }
#define K_CATCH_LOG                                                                               \
    catch (...) {                                                                                 \
        KLogCurrentException(K_SITE);                                                             \
    }
#define K_CATCH_LOG_DESCRIPTION                                                                   \
    catch (...) {                                                                                 \
        KLogCurrentDescription(K_SITE);                                                               \
    }
#define K_CATCH_LOG_LINE(text)                                                                    \
    catch (...) {                                                                                 \
        KLogSwallowedLine(text);                                                                  \
    }
#define K_CATCH_LOG_RETURN(value)                                                                 \
    catch (...) {                                                                                 \
        KLogCurrentException(K_SITE);                                                             \
        return value;                                                                             \
    }
#define K_CATCH_RETURN(value)                                                                     \
    catch (...) {                                                                                 \
        return value;                                                                             \
    }
