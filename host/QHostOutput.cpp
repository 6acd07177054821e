/*
 * Turns messages, progress events and error XML into console text. QHostPrint and QHostProgress
 * build their text first, then take OutputLock and write it as UTF-8, so lines from several
 * threads don't mix. The shared ProgressState remembers the last bar: on a console it tells how
 * much to blank out and whether a line is still open, elsewhere whether the bar has moved enough
 * for a new line. QHostProgressEnd clears it between requests. QHostErrorText uses neither the
 * lock nor that state.
 */
#include "QHostOutput.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "KException.h"
#include "KStringFormater.h"

namespace {

std::mutex& OutputLock()
{
    static std::mutex lock;
    return lock;
}

constexpr int kBarWidth = 20;
constexpr int kFull = 100;
constexpr int kLineStep = 10; // percentage points between two bar lines off a console

// Multiplies before dividing to keep the fraction: 1 of 3 is 100 / 3 = 33. A total of zero or less
// gives 0, and the clamp to 0..100 keeps the string lengths in Bar from going negative.
int Percent(long long done, long long total)
{
    if (total <= 0) return 0;
    const long long percent = (done * kFull) / total;
    return static_cast<int>(percent < 0 ? 0 : percent > kFull ? kFull : percent);
}

std::wstring Bar(long long done, long long total)
{
    const int percent = Percent(done, total);
    // Rounds down, so the bar is full only at 100%: 47% gives 9 marks and 11 dots, 99% gives 19
    // and 1.
    const int filled = percent * kBarWidth / kFull;
    std::wstring bar = L"[" + std::wstring(filled, L'#') + std::wstring(kBarWidth - filled, L'.') + L"] ";
    return bar + std::to_wstring(percent) + L"%";
}

bool StdoutIsConsole()
{
    static const bool console = [] {
        DWORD mode = 0;
        // GetConsoleMode fails when stdout is a file or a pipe. The answer is worked out once and
        // kept for the life of the process.
        return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
    }();
    return console;
}

// The bar of the request under way; guarded by OutputLock.
struct ProgressState {
    bool started = false;
    bool lineOpen = false; // a console bar waits for the rest of its line
    size_t lineLength = 0;
    std::wstring request;
    std::wstring item;
    int percent = 0;
};

ProgressState& Progress()
{
    static ProgressState state;
    return state;
}

std::string Utf8(const std::wstring& text)
{
    // The first call only measures. The length is passed in, so no terminator is counted, and
    // empty text ends as an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// Called with OutputLock held.
void Write(const std::wstring& text)
{
    const std::string bytes = Utf8(text);
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

// The caller holds OutputLock; taking it here again would deadlock, as std::mutex is not
// recursive.
void CloseBarLine()
{
    ProgressState& state = Progress();
    if (!state.lineOpen) return;
    state.lineOpen = false;
    state.lineLength = 0;
    Write(L"\n");
}

} // namespace

void QHostPrint(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::wstring text = CKStringFormater::FormatV(format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(OutputLock());
    CloseBarLine();
    Write(text);
}

void QHostProgress(const std::wstring& request, const std::wstring& item, long long doneItem, long long totalItem,
                   long long done, long long total)
{
    const int percent = Percent(done, total);
    std::wstring line = L"[progress] " + request + (item.empty() ? L"" : L" " + item) + L": item " +
                        Bar(doneItem, totalItem) + L"  overall " + Bar(done, total);
    std::lock_guard<std::mutex> hold(OutputLock());
    ProgressState& state = Progress();
    // A share that falls within the same request also counts as a new bar.
    const bool fresh = !state.started || request != state.request || percent < state.percent;
    // Once a request has shown 100%, its later events add nothing until it ends.
    const bool moved = fresh || (state.percent != kFull && (item != state.item || percent >= state.percent + kLineStep ||
                                                            percent == kFull));
    if (StdoutIsConsole()) {
        const size_t length = line.size();
        // Blanks cover the tail of a longer bar before it: 84 characters after 90 get 6 blanks.
        // The unpadded length is what is remembered.
        if (length < state.lineLength) line += std::wstring(state.lineLength - length, L' ');
        Write(L"\r" + line);
        state.lineOpen = true;
        state.lineLength = length;
    } else if (moved) {
        Write(line + L"\n");
    }
    // Off a console the state stays at the last line written, so small steps add up: after a line
    // at 10%, 19% stays silent and 20% is written.
    if (moved || StdoutIsConsole()) {
        state.started = true;
        state.request = request;
        state.item = item;
        state.percent = percent;
    }
}

void QHostProgressEnd()
{
    std::lock_guard<std::mutex> hold(OutputLock());
    CloseBarLine();
    Progress() = ProgressState();
}

// The entries stand in the order they were added: the first is where the error arose.
std::wstring QHostErrorText(const std::wstring& errorXml)
{
    CKException error;
    try {
        error.LoadXML(errorXml);
    } catch (...) {
        // Text that does not load as error XML is handed back unchanged, as is XML without a
        // single description.
        return errorXml;
    }
    std::wstring text;
    for (const auto& entry : error.Root().Children()) {
        if (CKException::GetEntryErrorCode(entry.get()) == K_ERROR_STACKTRACE)
            continue;
        const std::wstring* description = entry->GetChildValue(L"description");
        if (!description || description->empty())
            continue;
        // Two entries "disk full" and "copy failed" read "disk full", then "which made: copy
        // failed" on the next line.
        text += (text.empty() ? L"" : L"\n  which made: ") + *description;
        // The parameters of the entry (the entry's own fields are left out).
        for (const auto& child : entry->Children()) {
            const std::wstring& name = child->name;
            if (name != L"description" && name != L"errorcode" && name != L"sourcefile" && name != L"sourceline" &&
                name != L"sourcefunction")
                text += L"\n    " + name + L" = " + child->value;
        }
    }
    return text.empty() ? errorXml : text;
}
