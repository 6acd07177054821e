/*
 * Turns a list of parts into MIME text and back. Write puts a fresh boundary between the parts and
 * codes each body in base64; Read finds the boundary in the top headers, walks from one delimiter
 * line to the next and decodes what lies between. Both rest on small header helpers: Unquote
 * undoes Quote, and ReadHeaders joins the folded line that Write puts before the boundary
 * parameter. Read takes more than Write makes, such as bare line feeds, unencoded bodies and other
 * multipart subtypes. Failures come back as HRESULTs, with kNoMessage for text that cannot be read
 * as a message.
 */
#include "QMmsMessage.h"

#include <objbase.h>
#include <wincrypt.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "QMmsFiles.h"

namespace {
const char* const kCrLf = "\r\n";
const HRESULT kNoMessage = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr size_t kMaxBoundary = 70; // the longest boundary MIME allows
constexpr int kHexDigitsOfGuid = 32;

// One row serves both directions: TypeOfFile searches by extension, ExtensionOfType by type.
struct SFileType {
    const wchar_t* extension;
    const wchar_t* type;
};
// A part of a type gets the first extension listed for it.
const SFileType kFileTypes[] = {
    {L".jpg", L"image/jpeg"}, {L".jpeg", L"image/jpeg"}, {L".amr", L"audio/amr"}, {L".3gp", L"video/3gpp"},
    {L".mp4", L"video/mp4"},  {L".txt", L"text/plain"},  {L".smil", L"application/smil"},
    {L".smi", L"application/smil"},
};
const wchar_t* const kSmilType = L"application/smil";
const wchar_t* const kUnknownType = L"application/octet-stream";
const char* const kDefaultPartType = "text/plain"; // MIME's default for a part without a type

using Headers = std::map<std::string, std::string>; // lower-case name -> value

std::string Utf8(const std::wstring& text)
{
    // The API treats a length of 0 as an error, so empty text ends here. Otherwise the length is
    // passed and no terminating null is counted: the 12 characters of "Notiz_äö.txt" give 14
    // bytes.
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

std::wstring FromUtf8(const std::string& bytes)
{
    if (bytes.empty()) return std::wstring();
    // With flags of 0, bytes that are not valid UTF-8 become replacement characters instead of
    // failing the conversion.
    const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], size);
    return text;
}

// A header value never breaks its line: control characters are left out.
std::string HeaderText(const std::wstring& text)
{
    std::wstring clean;
    // Dropping CR and LF keeps a value from starting a header of its own: "a\r\nb: c" becomes "ab:
    // c".
    for (wchar_t c : text)
        if (c >= 32 && c != 127) clean += c;
    return Utf8(clean);
}

std::string Lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, and a plain char above 127 can be
    // negative; hence the cast.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Text without a quote at both ends comes back trimmed with its backslashes kept, so a bare
// Windows path is not damaged.
std::string Unquote(const std::string& text)
{
    const std::string trimmed = Trim(text);
    if (trimmed.size() < 2 || trimmed.front() != '"' || trimmed.back() != '"') return trimmed;
    std::string plain;
    for (size_t i = 1; i + 1 < trimmed.size(); ++i) {
        // A backslash stands for the character after it; one right before the closing quote has
        // none and is kept.
        if (trimmed[i] == '\\' && i + 2 < trimmed.size()) ++i;
        plain += trimmed[i];
    }
    return plain;
}

std::string Quote(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

std::string Get(const Headers& headers, const char* name)
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

// The value before its parameters.
std::string MainValue(const std::string& value)
{
    return Trim(value.substr(0, value.find(';')));
}

// A parameter of a header value (name=value or name="value"); empty when it is absent.
std::string Param(const std::string& value, const std::string& name)
{
    // The name must be passed in lower case, since it is compared with the lower-cased name of
    // each segment. The value keeps its case, which a boundary needs.
    size_t at = value.find(';');
    while (at != std::string::npos) {
        size_t end = at + 1;
        bool quoted = false;
        // A semicolon inside quotes does not end the parameter. An escape at the very end can push
        // end past the text, which is why the cut below is limited to its size.
        for (; end < value.size() && (quoted || value[end] != ';'); ++end) {
            if (value[end] == '\\' && quoted) ++end;
            else if (value[end] == '"') quoted = !quoted;
        }
        const std::string segment = value.substr(at + 1, std::min(end, value.size()) - at - 1);
        // The first equals sign splits, so a boundary that itself begins with one keeps it.
        const size_t equals = segment.find('=');
        if (equals != std::string::npos && Lower(Trim(segment.substr(0, equals))) == name)
            return Unquote(segment.substr(equals + 1));
        at = end < value.size() ? end : std::string::npos;
    }
    return std::string();
}

struct SLine {
    size_t begin;
    size_t end; // before its CR LF or LF
    size_t next;
};

// For "ab\r\ncd" from 0 this gives begin 0, end 2 and next 4. A last line without a line feed runs
// to limit.
SLine LineAt(const std::string& text, size_t at, size_t limit)
{
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos || lf >= limit) return {at, limit, limit};
    // The test lf > at keeps an empty line from looking at the byte before its own start.
    const size_t end = lf > at && text[lf - 1] == '\r' ? lf - 1 : lf;
    return {at, end, lf + 1};
}

// Header lines from begin up to the blank line (continuation lines unfolded); the offset after
// the blank line, or limit when there is none.
size_t ReadHeaders(const std::string& text, size_t begin, size_t limit, Headers& headers)
{
    std::string last;
    for (size_t at = begin; at < limit;) {
        const SLine line = LineAt(text, at, limit);
        at = line.next;
        const std::string content = text.substr(line.begin, line.end - line.begin);
        if (content.empty()) return at;
        if ((content[0] == ' ' || content[0] == '\t') && !last.empty()) {
            // A folded "boundary=xyz" turns "Multipart/Mixed;" into "Multipart/Mixed;
            // boundary=xyz", where Param can find it.
            headers[last] += ' ' + Trim(content);
            continue;
        }
        const size_t colon = content.find(':');
        if (colon == std::string::npos) continue;
        last = Lower(Trim(content.substr(0, colon)));
        headers.emplace(last, Trim(content.substr(colon + 1))); // the first of a name counts
    }
    return limit;
}

HRESULT ToBase64(const std::string& bytes, std::string& text)
{
    text.clear();
    if (bytes.empty()) return S_OK;
    const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD length = static_cast<DWORD>(bytes.size());
    DWORD size = 0;
    // This call asks for the size with the terminating null; the second returns the length without
    // it, hence the two resizes. The line break that the API puts at the end is dropped below,
    // because Write adds its own.
    if (!CryptBinaryToStringA(data, length, CRYPT_STRING_BASE64, nullptr, &size)) return CQMmsFiles::LastError();
    text.resize(size);
    if (!CryptBinaryToStringA(data, length, CRYPT_STRING_BASE64, &text[0], &size)) return CQMmsFiles::LastError();
    text.resize(size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
    return S_OK;
}

HRESULT FromBase64(const std::string& text, std::string& bytes)
{
    bytes.clear();
    std::string compact;
    // strchr also finds the null that ends its list, so null bytes are dropped along with the
    // blanks.
    for (char c : text)
        if (!strchr(" \t\r\n", c)) compact += c;
    // A length of 0 would make the API look for a terminating null, so an empty body ends here as
    // empty bytes.
    if (compact.empty()) return S_OK;
    DWORD size = 0;
    const DWORD length = static_cast<DWORD>(compact.size());
    if (!CryptStringToBinaryA(compact.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
        return kNoMessage;
    bytes.resize(size);
    if (!CryptStringToBinaryA(compact.data(), length, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(&bytes[0]), &size,
                              nullptr, nullptr))
        return kNoMessage;
    bytes.resize(size);
    return S_OK;
}

std::string NewBoundary()
{
    // "=_" never occurs in base64 text, so no part's body can hold the boundary.
    GUID guid = {};
    CoCreateGuid(&guid);
    const BYTE* raw = reinterpret_cast<const BYTE*>(&guid);
    static const char kHex[] = "0123456789abcdef";
    // These 11 characters and 32 hex digits make 43, within the 70 that Read accepts. The equals
    // sign means that the header has to quote the boundary.
    std::string boundary = "=_QItemMMS_";
    for (int i = 0; i < kHexDigitsOfGuid / 2; ++i) {
        boundary += kHex[raw[i] >> 4];
        boundary += kHex[raw[i] & 15];
    }
    return boundary;
}
} // namespace

HRESULT CQMmsMessage::Write(std::string& text) const
{
    const std::string boundary = NewBoundary();
    // The value parts.size() stands for "no SMIL part"; the loop stops at the first one it finds.
    size_t start = parts.size();
    for (size_t i = 0; i < parts.size() && start == parts.size(); ++i)
        if (lstrcmpiW(parts[i].type.c_str(), kSmilType) == 0) start = i;

    text = "MIME-Version: 1.0\r\n";
    if (!from.empty()) text += "From: " + HeaderText(from) + kCrLf;
    if (!to.empty()) {
        text += "To: ";
        for (size_t i = 0; i < to.size(); ++i) text += (i ? ", " : "") + HeaderText(to[i]);
        text += kCrLf;
    }
    // start must name a Content-ID written below, and both count from 1: a SMIL part at index 0 is
    // <part1>.
    if (start < parts.size())
        text += "Content-Type: multipart/related; type=\"application/smil\"; start=\"<part" +
                std::to_string(start + 1) + ">\";\r\n boundary=\"" + boundary + "\"\r\n";
    else
        text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    text += kCrLf;
    for (size_t i = 0; i < parts.size(); ++i) {
        const SQMmsPart& part = parts[i];
        text += "--" + boundary + kCrLf;
        text += "Content-Type: " + HeaderText(part.type) + kCrLf;
        text += "Content-ID: <part" + std::to_string(i + 1) + ">\r\n";
        if (!part.name.empty()) text += "Content-Location: " + Quote(HeaderText(part.name)) + kCrLf;
        text += "Content-Transfer-Encoding: base64\r\n\r\n";
        std::string body;
        const HRESULT hr = ToBase64(part.bytes, body);
        // text is half written at this point, so a caller must not use it after a failure.
        if (FAILED(hr)) return hr;
        text += body + kCrLf; // the line break before a boundary belongs to the boundary
    }
    text += "--" + boundary + "--\r\n";
    return S_OK;
}

HRESULT CQMmsMessage::Read(const std::string& text)
{
    // After a failure parts can still hold what was read before it; the result decides whether
    // they count.
    parts.clear();
    Headers headers;
    const size_t body = ReadHeaders(text, 0, text.size(), headers);
    const std::string type = Get(headers, "content-type");
    // The subtype is not looked at further, and neither is start: the parts come in file order.
    if (Lower(MainValue(type)).compare(0, 10, "multipart/") != 0) return kNoMessage;
    const std::string boundary = Param(type, "boundary");
    if (boundary.empty() || boundary.size() > kMaxBoundary) return kNoMessage;

    const std::string delimiter = "--" + boundary;
    const std::string closing = delimiter + "--";
    enum { kNone, kDelimiter, kClosing };
    // The whole line has to match, so "--xyzabc" is no delimiter for the boundary xyz; blanks
    // around it are ignored.
    auto kindOf = [&](const SLine& line) {
        const std::string content = Trim(text.substr(line.begin, line.end - line.begin));
        return content == delimiter ? kDelimiter : content == closing ? kClosing : kNone;
    };
    // The next delimiter line from at; kNone when the text ends first.
    auto nextDelimiter = [&](size_t at, SLine& line) {
        for (; at < text.size(); at = line.next) {
            line = LineAt(text, at, text.size());
            const int kind = kindOf(line);
            if (kind != kNone) return kind;
        }
        // The cast makes both returns an int, without which the lambda's return type could not be
        // deduced.
        return static_cast<int>(kNone);
    };

    SLine line = {};
    // Skips the text before the first delimiter; the loop ends at the closing one, so text after
    // that is not read.
    int kind = nextDelimiter(body, line);
    while (kind == kDelimiter) {
        const size_t begin = line.next;
        kind = nextDelimiter(begin, line);
        if (kind == kNone) return kNoMessage; // cut off before its closing boundary
        // The line break before a delimiter is not part of the body: "one\n--xyz" gives "one".
        // Each step tests end > begin, so two delimiters in a row give an empty part.
        size_t end = line.begin;
        if (end > begin && text[end - 1] == '\n') --end;
        if (end > begin && text[end - 1] == '\r') --end;

        Headers partHeaders;
        // Bounded by end, so a part without a blank line is all headers and has an empty body.
        const size_t content = ReadHeaders(text, begin, end, partHeaders);
        SQMmsPart part;
        const std::string partType = MainValue(Get(partHeaders, "content-type"));
        part.type = FromUtf8(partType.empty() ? kDefaultPartType : partType);
        std::string name = Unquote(Get(partHeaders, "content-location"));
        if (name.empty()) name = Param(Get(partHeaders, "content-type"), "name");
        part.name = FromUtf8(name);
        const std::string encoding = Lower(Trim(Get(partHeaders, "content-transfer-encoding")));
        const std::string raw = text.substr(content, end - content);
        if (encoding == "base64") {
            const HRESULT hr = FromBase64(raw, part.bytes);
            if (FAILED(hr)) return hr;
        } else if (encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary") {
            part.bytes = raw;
        } else {
            // An encoding such as quoted-printable fails the whole message, so undecoded bytes are
            // not handed out as content.
            return kNoMessage;
        }
        parts.push_back(std::move(part));
    }
    // A closing line met first leaves parts empty, and that counts as no message.
    return kind == kClosing && !parts.empty() ? S_OK : kNoMessage;
}

std::wstring CQMmsMessage::TypeOfFile(const std::wstring& name)
{
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        for (const SFileType& known : kFileTypes)
            if (lstrcmpiW(name.c_str() + dot, known.extension) == 0) return known.type;
    return kUnknownType;
}

std::wstring CQMmsMessage::ExtensionOfType(const std::wstring& type)
{
    for (const SFileType& known : kFileTypes)
        if (lstrcmpiW(type.c_str(), known.type) == 0) return known.extension;
    return std::wstring();
}
