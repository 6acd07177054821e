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

std::wstring Bar(long long done, long long total)
{
    const int filled = total > 0 ? static_cast<int>((done * kBarWidth) / total) : 0;
    const int percent = total > 0 ? static_cast<int>((done * 100) / total) : 0;
    std::wstring bar = L"[" + std::wstring(filled, L'#') + std::wstring(kBarWidth - filled, L'.') + L"] ";
    return bar + std::to_wstring(percent) + L"%";
}

} // namespace

void QHostPrint(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::wstring text = CKStringFormater::FormatV(format, args);
    va_end(args);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    std::lock_guard<std::mutex> hold(OutputLock());
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

void QHostProgress(long long doneItem, long long totalItem, long long done, long long total)
{
    QHostPrint(L"[progress] item %s  overall %s\n", Bar(doneItem, totalItem).c_str(), Bar(done, total).c_str());
}

// The entries stand in the order they were added: the first is where the error arose.
std::wstring QHostErrorText(const std::wstring& errorXml)
{
    CKException error;
    try {
        error.LoadXML(errorXml);
    } catch (...) {
        return errorXml;
    }
    std::wstring text;
    for (const auto& entry : error.Root().Children()) {
        if (CKException::GetEntryErrorCode(entry.get()) == K_ERROR_STACKTRACE)
            continue;
        const std::wstring* description = entry->GetChildValue(L"description");
        if (!description || description->empty())
            continue;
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
