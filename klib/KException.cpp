/*
 * Builds, reads and serialises errors held as an XML tree: a root "error" with "errorentry"
 * children, appended at the end so that the last child is the newest. The throw functions create a
 * first entry from a library code, Win32 error, HRESULT or errno, then add details, then throw. In
 * a catch handler, KCurrentException turns whatever is in flight into the same form, and the
 * rethrow and log functions build on it. Readers that want the latest state walk the children
 * backwards and pass over trace steps; value searches walk forwards from the oldest. GetXML and
 * LoadXML carry the tree across boundaries as text.
 */
#include "KException.h"

#include <cwchar>
#include <cwctype>
#include <memory>

#include "KScopedHandle.h"
#include "KStringFormater.h"

// C linkage carries no parameter types, so a signature that differs from the run-time library's
// would still link and fail at run time.
extern "C" _CRTIMP errno_t __cdecl _wcserror_s(wchar_t* buffer, size_t count, int errnum);

// Descriptive text only: readers recognise a trace step by its code 1005, and the step
// KCurrentException adds to a _com_error has an empty description.
const wchar_t* const K_TEXT_STACKTRACE = L"Stacktrace.";
const wchar_t* const K_TEXT_UNDEFINED = L"Undefined error.";

namespace {

// These names are the format of the error XML. Writers and readers compare them exactly, so
// renaming one makes text saved or sent earlier unreadable to LoadXML's callers.
const wchar_t kRoot[] = L"error";
const wchar_t kEntry[] = L"errorentry";
const wchar_t kDescription[] = L"description";
const wchar_t kErrorCode[] = L"errorcode";
const wchar_t kSourceFile[] = L"sourcefile";
const wchar_t kSourceLine[] = L"sourceline";
const wchar_t kSourceFunction[] = L"sourcefunction";
// A trace step's code as the entry spells it (K_ERROR_STACKTRACE).
const std::wstring kStackTraceCode = std::to_wstring(K_ERROR_STACKTRACE);

// Fetches one message text; on failure it returns false and leaves text as it was, so callers can
// try one source after another with the same string.
bool FormatFrom(DWORD flags, LPCVOID source, DWORD code, DWORD language, std::wstring& text)
{
    CKLocalMemory<wchar_t> raw;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a new buffer's address through this
    // argument, hence the cast. Ignoring inserts matters because no arguments are passed: a
    // message containing "%1" would otherwise have nothing to fill it from.
    const DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, source,
                                        code, language, reinterpret_cast<LPWSTR>(raw.Put()), 0, nullptr);
    if (length == 0 || !raw)
        return false;
    text.assign(raw.Get(), length);
    return true;
}

// A colon is refused here and in IsNameChar, so a parameter name cannot turn into a namespace
// prefix. What counts as a letter follows iswalpha and thus the C locale.
bool IsNameStart(wchar_t c) { return c == L'_' || iswalpha(c); }
bool IsNameChar(wchar_t c) { return IsNameStart(c) || iswdigit(c) || c == L'-' || c == L'.'; }

} // namespace

// Returns static text and no null: a code outside the list gives "", so KThrowCode still raises an
// entry with the number but an empty description. The prefixes for 1002 to 1004 are repeated as
// literals in KCurrentException; change both together.
const wchar_t* KErrorText(int code)
{
    switch (code) {
    case K_ERROR_UNHANDLED_EXCEPTION: return L"Unhandled exception caught (Possibly caused by access violation)";
    case K_ERROR_STD_EXCEPTION: return L"std exception caught: ";
    case K_ERROR_CHAR_EXCEPTION: return L"char* exception caught: ";
    case K_ERROR_WCHAR_EXCEPTION: return L"wchar_t* exception caught: ";
    case K_ERROR_STACKTRACE: return K_TEXT_STACKTRACE;
    case K_ERROR_UNDEFINED: return K_TEXT_UNDEFINED;
    case K_ERROR_INVALID_PARAMETER: return L"Invalid function parameter.";
    case K_ERROR_NOT_INITIALIZED: return L"Object not initialized.";
    case K_ERROR_NOT_SUPPORTED: return L"Method not supported.";
    case K_ERROR_INVALID_VARIANT_TYPE: return L"Invalid variant type";
    case K_ERROR_OPEN_FILE: return L"Failed to open file.";
    case K_ERROR_CREATE_DIRECTORY: return L"Failed to create directory.";
    case K_ERROR_TIME_CONVERSION: return L"Time conversion failed.";
    case K_ERROR_INVALID_STRING_FORMAT: return L"K_ERROR_INVALID_STRING_FORMAT";
    case K_ERROR_OPEN_REGISTRY_KEY: return L"Failed to open registry key.";
    case K_ERROR_FILE_NOT_OPEN: return L"File not open.";
    case K_ERROR_ARRAY_NOT_LOCKED: return L"Array not locked.";
    case K_ERROR_MOVE_FILE: return L"Failed to move file.";
    case K_ERROR_COPY_FILE: return L"Failed to copy file.";
    case K_ERROR_GLOBALMEM_LOCKING: return L"GlobalMem locking failed, Lock/Unlock mismatch.";
    case K_ERROR_DELETE_FILE: return L"Failed to delete file.";
    case K_ERROR_GET_FILE_TIME: return L"Failed to get file time.";
    case K_ERROR_READ_REGISTRY_VALUE: return L"Failed to read registry value.";
    case K_ERROR_WRITE_REGISTRY_VALUE: return L"Failed to write registry value.";
    case K_ERROR_UNSUPPORTED_VARIANT_TYPE: return L"Unsupported VARIANT type for XSD conversion.";
    case K_ERROR_UNSUPPORTED_XSD_TYPE: return L"Unsupported XSD type for VARIANT conversion.";
    case K_ERROR_DELETE_REGISTRY_KEY: return L"Failed to delete registry key.";
    case K_ERROR_DELETE_REGISTRY_VALUE: return L"Failed to delete registry value.";
    case K_ERROR_INVALID_STRING_ARRAY_CHAR:
        return L"Invalid character found in string array value, \",\" is not allowed.";
    default: return L"";
    }
}

// Appends text, read in the ANSI code page, to prefix. Null, empty or unconvertible text yields
// the prefix alone.
std::wstring KLadderNarrowText(const wchar_t* prefix, const char* text)
{
    std::wstring out = prefix;
    if (!text || !*text)
        return out;
    // Passing -1 makes the count include the terminator: "abc" gives 4, the buffer holds 4, and
    // the resize below cuts it to 3 so no null character ends up inside the string.
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length > 1) {
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
        wide.resize(static_cast<size_t>(length - 1));
        out += wide;
    }
    return out;
}

// ---- construction ---------------------------------------------------------------------------

CKException::CKException()
{
    // Naming the root at once makes an exception without entries a well-formed bare "error"
    // element; IsErrorXML is still false for it.
    m_root.name = kRoot;
}

// Takes over just the "errorentry" children under a fresh "error" root. Assignment, in contrast,
// takes the whole tree with the root's own name and value.
CKException::CKException(const CKException& other)
{
    m_root.name = kRoot;
    AppendEntries(other);
}

CKException::CKException(const std::wstring& description, int code, const wchar_t* file, int line,
                         const wchar_t* function)
{
    m_root.name = kRoot;
    AddEntry(description, code, file, line, function);
}

CKException::CKException(const std::wstring& description, int code, const KErrorSite& site)
    : CKException(description, code, site.file, site.line, site.function)
{
}

// Converts a COM error in one of two ways: error XML in the description is unpacked into its
// original entries, anything else becomes one new entry.
CKException::CKException(const _com_error& error)
{
    m_root.name = kRoot;
    const HRESULT hr = error.Error();
    std::wstring description;
    if (error.ErrorInfo()) {
        _bstr_t text = error.Description();
        if (text.length())
            description = static_cast<const wchar_t*>(text);
    }
    // This HRESULT announces that the description is a serialised exception. Loading it restores
    // the sender's entries with their codes and places, instead of burying them as text in one
    // entry.
    if (hr == K_E_ERRORXML) {
        LoadXML(description);
        if (IsErrorXML())
            return;
        // Not error XML after all: keep what was said rather than arrive as "no error".
        Clear();
    }
    // The text is the first non-empty one of the COM description, the error's own message and the
    // system's message for the HRESULT.
    std::wstring text = description;
    if (text.empty()) {
        const wchar_t* message = error.ErrorMessage();
        if (message && *message)
            text = message;
    }
    if (text.empty())
        text = GetSystemErrorMessage(static_cast<DWORD>(hr));
    // The form without a place is used because a _com_error knows no source line; GetStackTrace
    // prints "Unknown line" for this entry.
    AddEntry(text, hr);
    if (error.ErrorInfo()) {
        _bstr_t helpFile = error.HelpFile();
        if (helpFile.length())
            AddParameter(kSourceFile, static_cast<const wchar_t*>(helpFile));
    }
}

CKException::~CKException() = default;

CKException& CKException::operator=(const CKException& other)
{
    m_root = other.m_root;
    return *this;
}

// Adds the system's entry first and the library's second, which makes the library code the newest.
// For err 5 and code 2012 the entries hold -2147024891 and 2012: TryGetErrorCode gives 2012,
// GetErrorCode gives E_FAIL, and FindErrorCode can still find the HRESULT.
CKException CKException::FromSystemError(LONG err, const std::wstring& text, int code, const wchar_t* file, int line,
                                         const wchar_t* function)
{
    CKException ex(GetSystemErrorMessage(static_cast<DWORD>(err)), KHResultOfWin32(err), file, line, function);
    ex.AddEntry(text, code, file, line, function);
    return ex;
}

CKException CKException::FromHResult(HRESULT hr, const wchar_t* file, int line, const wchar_t* function)
{
    return CKException(GetSystemErrorMessage(static_cast<DWORD>(hr)), hr, file, line, function);
}

// ---- building -------------------------------------------------------------------------------

void CKException::AddEntry(const std::wstring& description, int code)
{
    // Appending at the end is what makes position mean age; GetLastEntry, GetDescription and
    // GetStackTrace depend on it.
    CKXmlNode* entry = m_root.AppendChild(kEntry, L"");
    entry->AppendChild(kDescription, description);
    // Signed decimal, so E_FAIL is stored as "-2147467259". GetDescription compares this spelling
    // with "1005" to spot trace steps.
    entry->AppendChild(kErrorCode, CKStringFormater::Format(L"%d", code));
}

void CKException::AddEntry(const std::wstring& description, int code, const wchar_t* file, int line,
                           const wchar_t* function)
{
    AddEntry(description, code);
    // Trace steps must not be skipped here: the entry just added may be one, and its place would
    // then be written onto an older entry.
    CKXmlNode* entry = GetLastEntry(false);
    if (!entry)
        return;
    // A null file or function still gets an element, an empty one, so GetStackTrace shows nothing
    // there rather than "Unknown file".
    entry->AppendChild(kSourceFile, file ? file : L"");
    entry->AppendChild(kSourceLine, CKStringFormater::Format(L"%d", line));
    entry->AppendChild(kSourceFunction, function ? function : L"");
}

// Drops unfit characters one by one, with the stricter start rule until the first is accepted:
// "2nd file" becomes "ndfile". A name with nothing left, such as "7%", becomes "Parameter".
std::wstring CKException::CleanParameterName(const std::wstring& name)
{
    std::wstring clean;
    for (wchar_t c : name) {
        if (clean.empty() ? IsNameStart(c) : IsNameChar(c))
            clean += c;
    }
    return clean.empty() ? std::wstring(L"Parameter") : clean;
}

// Attaches to the newest entry that is not a trace step, so details added after a rethrow's trace
// step still land on the real error. Without such an entry the parameter is dropped silently.
void CKException::AddParameter(const std::wstring& name, const std::wstring& text)
{
    CKXmlNode* entry = GetLastEntry(true);
    if (entry)
        entry->AppendChild(CleanParameterName(name), text);
}

// Hex shows the 32-bit pattern: -1 becomes "0xFFFFFFFF".
void CKException::AddParameter(const std::wstring& name, int value, bool hex)
{
    AddParameter(name, CKStringFormater::Format(hex ? L"0x%X" : L"%d", value));
}

void CKException::AppendEntries(const CKException& other)
{
    // Copy first: other may be this object.
    std::vector<const CKXmlNode*> entries;
    for (const auto& child : other.m_root.Children()) {
        if (child->name == kEntry)
            entries.push_back(child.get());
    }
    std::vector<CKXmlNode> copies(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        copies[i] = *entries[i];
    // Appending an exception to itself therefore doubles its entries once, two becoming four,
    // instead of chasing a growing list.
    for (const CKXmlNode& copy : copies)
        m_root.AppendChild(copy);
}

void CKException::Clear()
{
    // LoadXML can leave a foreign root behind, so name, value and type are reset as well as the
    // children.
    m_root.Clear();
    m_root.name = kRoot;
    m_root.value.clear();
    m_root.type = KXML_ELEMENT;
}

// Replaces the current content and swallows parse faults. Success is not reported; callers have to
// ask IsErrorXML afterwards, as the _com_error constructor does.
void CKException::LoadXML(const std::wstring& text)
{
    m_root.Clear();
    CKXmlParseInfo info;
    // Reverses the encoding GetXML applies, with the same entity table; the two settings must stay
    // matched for texts containing "<" or "&" to survive the round trip.
    info.decodeReferences = true;
    info.entities = &KXmlEntities;
    try {
        m_root.Load(text.c_str(), &info);
    } catch (...) {
        // What was parsed up to the fault stays.
    }
    if (m_root.name.empty())
        m_root.name = kRoot;
}

// ---- reading --------------------------------------------------------------------------------

bool CKException::IsEmpty() const
{
    // Counts children of any name, so a loaded document that is not error XML can be non-empty
    // here and still fail IsErrorXML.
    return m_root.Children().empty();
}

bool CKException::IsErrorXML() const
{
    if (m_root.name != kRoot)
        return false;
    for (const auto& child : m_root.Children()) {
        if (child->name == kEntry)
            return true;
    }
    return false;
}

// Name and text must match exactly within the same child of an entry.
bool CKException::HasValue(const std::wstring& name, const std::wstring& text) const
{
    for (const auto& entry : m_root.Children()) {
        if (entry->name != kEntry)
            continue;
        for (const auto& child : entry->Children()) {
            if (child->name == name && child->value == text)
                return true;
        }
    }
    return false;
}

// Tries both spellings AddParameter can write: 255 matches "255" or "0xFF", but not "0xff".
bool CKException::HasValue(const std::wstring& name, int value) const
{
    return HasValue(name, CKStringFormater::Format(L"%d", value)) ||
           HasValue(name, CKStringFormater::Format(L"0x%X", value));
}

// Searches from the oldest entry, so for "errorcode" it gives the original cause where
// TryGetErrorCode gives the newest. A missing name and an empty value both return "".
std::wstring CKException::GetValue(const std::wstring& name) const
{
    for (const auto& entry : m_root.Children()) {
        if (entry->name != kEntry)
            continue;
        if (const std::wstring* v = entry->GetChildValue(name))
            return *v;
    }
    return std::wstring();
}

// Hands out a writable entry although the method is const; AddEntry and AddParameter use it to
// extend the tree. Entries without an "errorcode", possible in loaded XML, are passed over.
CKXmlNode* CKException::GetLastEntry(bool skipTraceSteps) const
{
    const auto& children = m_root.Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CKXmlNode* entry = it->get();
        if (entry->name != kEntry || !entry->GetChild(kErrorCode))
            continue;
        if (skipTraceSteps && GetEntryErrorCode(entry) == K_ERROR_STACKTRACE)
            continue;
        return entry;
    }
    return nullptr;
}

int CKException::GetEntryErrorCode(const CKXmlNode* entry)
{
    if (!entry)
        return 0;
    const std::wstring* text = entry->GetChildValue(kErrorCode);
    if (!text)
        return 0;
    // Reads like wcstol but wraps like the 32-bit HRESULT texts it was written from.
    const wchar_t* p = text->c_str();
    while (iswspace(*p))
        ++p;
    bool negative = false;
    if (*p == L'-' || *p == L'+')
        negative = *p++ == L'-';
    long long value = 0;
    // Stopping once the value reaches 2^32 keeps the 64-bit sum from overflowing on long digit
    // strings. Text without leading decimal digits gives 0, and so does "0x80070005", which ends
    // at the "x".
    while (*p >= L'0' && *p <= L'9' && value < 0x100000000LL)
        value = value * 10 + (*p++ - L'0');
    // The narrowing joins both spellings of an HRESULT: "2147942405" and "-2147024891" both come
    // out as 0x80070005.
    return static_cast<int>(negative ? -value : value);
}

HRESULT CKException::GetErrorCode() const
{
    int code = 0;
    if (!TryGetErrorCode(code))
        return 0;
    // An entry whose code is 0 also becomes E_FAIL, so an exception that holds a real entry cannot
    // reach a COM caller as success.
    return code < 0 ? static_cast<HRESULT>(code) : E_FAIL;
}

// Leaves code unchanged when it returns false. This is how a stored code of 0 can be told from no
// entry at all.
bool CKException::TryGetErrorCode(int& code) const
{
    const CKXmlNode* entry = GetLastEntry(true);
    if (!entry)
        return false;
    code = GetEntryErrorCode(entry);
    return true;
}

// Searches from the oldest entry and, on a match, replaces the content of found (which may be
// null) with that one entry.
bool CKException::FindErrorCode(int code, CKException* found) const
{
    for (const auto& entry : m_root.Children()) {
        if (entry->name != kEntry)
            continue;
        for (const auto& child : entry->Children()) {
            if (child->name != kErrorCode)
                continue;
            // Wrapping the value in a node lets GetEntryErrorCode parse it, so codes are compared
            // as numbers, not text, and an entry with several "errorcode" children has each one
            // tried.
            CKXmlNode probe;
            probe.AppendChild(kErrorCode, child->value);
            if (GetEntryErrorCode(&probe) != code)
                continue;
            if (found) {
                // Copied before the Clear because found may be this same object, whose Clear would
                // destroy the entry. Returning straight after also keeps the loops off the emptied
                // list.
                CKXmlNode copy = *entry;
                found->Clear();
                found->m_root.AppendChild(copy);
            }
            return true;
        }
    }
    return false;
}

std::wstring CKException::GetDescription(int flags) const
{
    std::wstring result;
    const auto& children = m_root.Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const CKXmlNode* entry = it->get();
        std::wstring text;
        for (const auto& child : entry->Children()) {
            const std::wstring& name = child->name;
            if (name == kDescription) {
                text += child->value + L"\n";
            } else if (name == kSourceFile || name == kSourceLine || name == kSourceFunction) {
            } else if (name == kErrorCode) {
                // The description comes before the code in an entry, so its text is already
                // collected and has to be thrown away again.
                if (child->value == kStackTraceCode) {
                    text.clear();
                    break;
                }
                if (flags & K_DESCRIPTION_ERROR_CODES)
                    text += L"\terrorcode:\t" + child->value + L"\n";
            } else {
                text += L"\t" + name + L":\t" + child->value + L"\n";
            }
        }
        result += text;
        // Trace steps add nothing to result, so the walk goes past them to the first real entry.
        // An entry with an empty description still adds a newline and ends the walk.
        if (!result.empty() && !(flags & K_DESCRIPTION_ALL_ENTRIES))
            break;
    }
    if (flags & K_DESCRIPTION_STACK_TRACE)
        result += L"\n" + GetStackTrace();
    // Doubling is done last so that it also covers parameters, file names and the stack trace:
    // "50%" becomes "50%%". Text shown without a printf-style formatter will display both signs.
    std::wstring escaped;
    escaped.reserve(result.size());
    for (wchar_t c : result) {
        escaped += c;
        if (c == L'%')
            escaped += L'%';
    }
    return escaped;
}

// Newest first: the outermost function that added a trace step heads the list and the place of the
// original error ends it.
std::wstring CKException::GetStackTrace() const
{
    std::wstring result = L"Stack trace:";
    std::wstring prevFile, prevLine, prevFunction;
    const auto& children = m_root.Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        std::wstring file = L"Unknown file", line = L"Unknown line", function = L"Unknown function";
        for (const auto& child : (*it)->Children()) {
            if (child->name == kSourceFile)
                file = child->value;
            else if (child->name == kSourceLine)
                line = child->value;
            else if (child->name == kSourceFunction)
                function = child->value;
        }
        // Neighbouring entries from the same place share one line, as the two entries of
        // FromSystemError do. Since the previous values start empty, a first entry with three
        // empty fields prints no line.
        if (!(file == prevFile && line == prevLine && function == prevFunction))
            result += L"\n\t" + file + L"(" + line + L")" + L" : " + function;
        prevFile = file;
        prevLine = line;
        prevFunction = function;
    }
    result += L"\n";
    return result;
}

std::wstring CKException::GetXML() const
{
    CKXmlDisplayOptions options;
    options.lineBreaks = true;
    options.encodeReferences = true;
    options.quote = L'"';
    options.entities = &KXmlEntities;
    options.depth = 0;
    return m_root.GetXML(options);
}

// The calls made here can change the thread's last error, so a caller must fetch its code with
// GetLastError beforehand.
std::wstring CKException::GetSystemErrorMessage(DWORD code, LANGID language)
{
    const DWORD userDefault = 0x400;
    std::wstring text;
    bool found = FormatFrom(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, language ? language : userDefault, text);
    // Covers a requested language that is not installed.
    if (!found)
        found = FormatFrom(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, userDefault, text);
    if (!found) {
        // WinHTTP keeps its messages in its own module, not in the system table. GetModuleHandleW
        // finds it only if the process has loaded it already, and takes no reference that would
        // need freeing.
        if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll"))
            found = FormatFrom(FORMAT_MESSAGE_FROM_HMODULE, winhttp, code, userDefault, text);
    }
    if (!found)
        return CKStringFormater::Format(L"Unable to format error message from error number %d", static_cast<int>(code));
    // System messages usually end in a line break, which would split the log lines and XML values
    // they are put into.
    while (!text.empty() && iswspace(text.back()))
        text.pop_back();
    return text;
}

// ---- the throw family -----------------------------------------------------------------------

KErrorDetail::KErrorDetail(const wchar_t* parameterName, int value, bool hex)
    : name(parameterName), text(CKStringFormater::Format(hex ? L"0x%X" : L"%d", value))
{
}

// Order decides where a parameter goes: {2012, {L"File", path}} puts File on the new 2012 entry,
// while the reverse order puts it on the entry that was newest before.
void KAddErrorDetails(CKException& error, const KErrorSite& site, KErrorDetails details)
{
    for (const KErrorDetail& detail : details) {
        // A null name is what marks a detail as a library code.
        if (detail.name)
            error.AddParameter(detail.name, detail.text);
        else
            error.AddEntry(KErrorText(detail.code), detail.code, site.file, site.line, site.function);
    }
}

HRESULT KHResultOfWin32(LONG err, HRESULT whenZero)
{
    if (err == 0)
        return whenZero;
    // Keeps the low 16 bits under the Win32 facility: 2 becomes 0x80070002. A negative value is
    // taken to be an HRESULT already and passes unchanged.
    return err < 0 ? static_cast<HRESULT>(err) : static_cast<HRESULT>((err & 0xFFFF) | 0x80070000);
}

void KThrowCode(int code, const KErrorSite& site, KErrorDetails details)
{
    KThrowText(KErrorText(code), code, site, details);
}

void KThrowText(const std::wstring& text, int code, const KErrorSite& site, KErrorDetails details)
{
    CKException error(text, code, site.file, site.line, site.function);
    KAddErrorDetails(error, site, details);
    throw error;
}

CKException KWin32Error(LONG err, HRESULT whenZero, const KErrorSite& site, KErrorDetails details)
{
    // The text is looked up from err itself, so with err 0 the entry pairs the system's text for 0
    // with the code given by whenZero.
    CKException error(CKException::GetSystemErrorMessage(static_cast<DWORD>(err)), KHResultOfWin32(err, whenZero),
                      site.file, site.line, site.function);
    KAddErrorDetails(error, site, details);
    return error;
}

void KThrowWin32(LONG err, HRESULT whenZero, const KErrorSite& site, KErrorDetails details)
{
    throw KWin32Error(err, whenZero, site, details);
}

void KThrowHResult(HRESULT hr, const KErrorSite& site, KErrorDetails details)
{
    CKException error = CKException::FromHResult(hr, site.file, site.line, site.function);
    KAddErrorDetails(error, site, details);
    throw error;
}

void KThrowErrno(int err, const KErrorSite& site, KErrorDetails details)
{
    const size_t size = 1024;
    wchar_t text[size] = {};
    // KThrowCode does not return, so the throw below is reached just when there is a text.
    if (_wcserror_s(text, size, err) != 0 || !text[0])
        KThrowCode(K_ERROR_UNDEFINED, site, details);
    // The errno is stored as it is, a small positive number, so GetErrorCode reports E_FAIL for
    // it.
    KThrowText(text, err, site, details);
}

// ---- the ladder and the catch policies ------------------------------------------------------

CKException KCurrentException(const KErrorSite& site)
{
    // Rethrowing inside a local try sorts the current exception by type in one place. It needs an
    // active handler: a bare throw without one ends the program through std::terminate.
    try {
        throw;
    } catch (const _com_error& comError) {
        CKException error(comError);
        error.AddEntry(L"", K_ERROR_STACKTRACE, site.file, site.line, site.function);
        return error;
    } catch (CKException& error) {
        // The step goes onto a copy, leaving the exception in flight unchanged for whoever else
        // holds a reference to it.
        CKException traced(error);
        traced.AddEntry(K_TEXT_STACKTRACE, K_ERROR_STACKTRACE, site.file, site.line, site.function);
        return traced;
    } catch (const std::exception& stdError) {
        // Foreign exceptions get a single entry without a trace step; its place is where the
        // exception was caught, since where it was thrown is unknown.
        return CKException(KLadderNarrowText(L"std exception caught: ", stdError.what()), K_ERROR_STD_EXCEPTION,
                           site.file, site.line, site.function);
    } catch (const char* text) {
        return CKException(KLadderNarrowText(L"char* exception caught: ", text), K_ERROR_CHAR_EXCEPTION, site.file,
                           site.line, site.function);
    } catch (const wchar_t* text) {
        // Adding a null pointer to a wstring is undefined behaviour, so null is replaced by empty
        // text.
        return CKException(std::wstring(L"wchar_t* exception caught: ") + (text ? text : L""),
                           K_ERROR_WCHAR_EXCEPTION, site.file, site.line, site.function);
    } catch (...) {
        return CKException(KErrorText(K_ERROR_UNHANDLED_EXCEPTION), K_ERROR_UNHANDLED_EXCEPTION, site.file,
                           site.line, site.function);
    }
}

void KRethrowTraced(const KErrorSite& site)
{
    throw KCurrentException(site);
}

void KRethrowWithDetails(const KErrorSite& site, bool traceAgain, KErrorDetails details)
{
    // If adding the details throws, that new error is traced and thrown in place of the original
    // one.
    KRethrowWithDetailsOf(site, traceAgain, [&](CKException& error) { KAddErrorDetails(error, site, details); });
}

// Used where control must go on normally, as in destructors, so a failure while building or
// logging the error is dropped too.
void KLogCurrentException(const KErrorSite& site)
{
    try {
        KLogSwallowedException(KCurrentException(site), site.function, site.file, site.line);
    } catch (...) {
    }
}

void KLogCurrentDescription(const KErrorSite& site)
{
    try {
        KLogSwallowedDescription(KCurrentException(site));
    } catch (...) {
    }
}
