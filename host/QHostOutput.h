// The host's console output: whole lines from any thread, progress bars, and the text of an
// error XML (its entries' descriptions, innermost cause first).
#pragma once
#include <string>

void QHostPrint(const wchar_t* format, ...);
// On a console the bar is redrawn in place; elsewhere a line is written only when the overall
// share moves by a tenth, the item changes, or the request reaches 100%.
void QHostProgress(const std::wstring& request, const std::wstring& item, long long doneItem, long long totalItem,
                   long long done, long long total);
// The request ended: the next bar starts afresh (on a console, on a line of its own).
void QHostProgressEnd();
std::wstring QHostErrorText(const std::wstring& errorXml);
