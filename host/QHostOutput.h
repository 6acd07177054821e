// The host's console output: whole lines from any thread, progress bars, and the text of an
// error XML (its entries' descriptions, innermost cause first).
#pragma once
#include <string>

void QHostPrint(const wchar_t* format, ...);
void QHostProgress(long long doneItem, long long totalItem, long long done, long long total);
std::wstring QHostErrorText(const std::wstring& errorXml);
