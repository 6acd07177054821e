// The metadata-store transfer's Send against the plain file copies beneath it, interleaved in one
// run, through the registered DLL and the engine's test service (the phone side takes each object
// at no cost of its own):
//   - 1000 small items: the PC-side time per item beyond its file copy (goal: at most 2 ms);
//   - large files: the Send's throughput against CopyFileW of the same files (goal: at least 0.9).
//   - Enum by CopyTRS of a phone store of 10 000 objects and 20 000 links, beside plain sqlite3
//     reading the same rows (goal: at most twice its time).
// Prints the medians and their ratios. Needs the COM servers and the connectivity library
// registered, as the main job does. Usage: qsyncml_transfer_benchmark [rounds [enum]]
#include <windows.h>
#include <objbase.h>

#include <atlbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCOMClassFactory.h"
#include "KException.h"
#include "KRegistry.h"
#include "KVexaAPI.h"
#include "QSyncMLNamespaces.h"
#include "QSyncMLTransfer.h"
#include "QSyncMLUtils.h"
#include "QTREReader.h"
#include "QTREBenchmarkDatabase.h"
#include "QTransfer.h"
#include "SyncMLSimControl.h"
#include "VexaSimControl.h"

using namespace qtrebench;

namespace {

const int kSmallItems = 1000;
const int kSmallSize = 2048;
const int kLargeFiles = 4;
const int kLargeSize = 32 * 1024 * 1024;
const double kGoalPerItemMs = 2.0;
const double kGoalThroughput = 0.9;
const int kMinSmallRounds = 9;
const wchar_t* const kSerial = L"BENCH1";
const wchar_t* const kStoreSerial = L"BENCH2";
// The phone of the Enum: the QSync service accepting the eight kinds of the database.
const char kStoreCapability[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Capability Version=\"1.0\"><General>"
    "<Manufacturer>Vexa Diruz</Manufacturer><Model>VX Store</Model><?vexa-memory?></General><Service>"
    "<Name>QSync</Name><Version>2.0</Version><Ext><XNam>ItemTypes</XNam><XVal>album</XVal><XVal>calendar</XVal>"
    "<XVal>contact</XVal><XVal>image/jpeg</XVal><XVal>location</XVal><XVal>tag</XVal><XVal>video/mp4</XVal>"
    "<XVal>sms</XVal></Ext><Ext><XNam>CopyTRSVersion</XNam><XVal>1.0</XVal></Ext>"
    "<Ext><XNam>TempDir</XNam><XVal>C:\\Data\\Temp\\</XVal></Ext></Service></Capability>\r\n";

void WriteFileOfSize(const std::wstring& path, int size, char fill)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string block(1 << 20, fill);
    DWORD written = 0;
    for (int left = size; left > 0; left -= static_cast<int>(block.size()))
        WriteFile(file, block.data(), static_cast<DWORD>(std::min<int>(left, static_cast<int>(block.size()))), &written,
                  nullptr);
    CloseHandle(file);
}

void DeleteTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// Writes the files of the folder through to the disk, untimed, so that the next timed step does
// not meet their write-back; then deletes the folder.
void SettleTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            HANDLE file = CreateFileW((folder + L"\\" + data.cFileName).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                FlushFileBuffers(file);
                CloseHandle(file);
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    DeleteTree(folder);
}

QItemsLib::IQEnumPtr Photos(const std::vector<std::wstring>& files)
{
    QItemsLib::IQEnumPtr list = CQSyncMLUtils::CreateItemList();
    for (const std::wstring& file : files) {
        QItemsLib::IQItemPtr item = CQSyncMLUtils::CreateItem();
        CQSyncMLUtils::SetProperty(item, L"ItemType", TRE_NS, _variant_t(L"image/jpeg"));
        CQSyncMLUtils::SetProperty(item, L"GUID", TRE_NS, _variant_t(static_cast<const wchar_t*>(item->GetID())));
        CQSyncMLUtils::SetProperty(item, L"Title", TRE_NS, _variant_t(file.c_str()));
        CQSyncMLUtils::SetProperty(item, L"URI", TRE_NS, _variant_t(file.c_str()));
        CQSyncMLUtils::AppendItem(list, item);
    }
    return list;
}

// A phone's transfer of the type, as the host gets it.
CComPtr<IQTransfer> Transfer(const std::wstring& wanted, const std::wstring& serialNumber)
{
    CComPtr<IQTransferEnum> enumerator;
    if (FAILED(CoCreateInstance(CLSID_QSyncMLTransferEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IQTransferEnum,
                                reinterpret_cast<void**>(&enumerator))))
        return nullptr;
    QItemsLib::IQItemPtr filter = CQSyncMLUtils::CreateItem();
    CQSyncMLUtils::SetProperty(filter, L"SerialNumber", TRANSFER_CONFIG_NS, _variant_t(serialNumber.c_str()));
    IQEnum* raw = nullptr;
    if (FAILED(enumerator->GetTransfers(reinterpret_cast<IQItem*>(filter.GetInterfacePtr()), &raw)))
        return nullptr;
    QItemsLib::IQEnumPtr transfers(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
    for (long i = 0; i < transfers->GetCount(); ++i) {
        _variant_t entry = transfers->GetItem(CQSyncMLUtils::IntVariant(i));
        CComQIPtr<IQTransferInfo> info(entry.punkVal);
        BSTR type = nullptr;
        info->get_Type(&type);
        const bool found = type && wanted == type;
        SysFreeString(type);
        if (found)
            return CComQIPtr<IQTransfer>(entry.punkVal).p;
    }
    return nullptr;
}

double TimedSend(IQTransfer* transfer, const std::vector<std::wstring>& files)
{
    QItemsLib::IQEnumPtr items = Photos(files);
    const double start = NowMs();
    const HRESULT hr = transfer->Send(reinterpret_cast<IQEnum*>(items.GetInterfacePtr()), _variant_t(0L));
    const double elapsed = NowMs() - start;
    if (hr != S_OK)
        std::printf("Send failed: 0x%08lX\n", static_cast<unsigned long>(hr));
    return elapsed;
}

double TimedPhoneCopies(CKVexaAPI& root, const std::vector<std::wstring>& files, const std::wstring& phoneFolder)
{
    const double start = NowMs();
    for (const std::wstring& file : files)
        CQSyncMLUtils::CopyFileToPhone(&root, file, kSerial, phoneFolder, nullptr);
    return NowMs() - start;
}

double TimedCopyFileW(const std::vector<std::wstring>& files, const std::wstring& folder)
{
    CreateDirectoryW(folder.c_str(), nullptr);
    const double start = NowMs();
    for (const std::wstring& file : files)
        CopyFileW(file.c_str(), (folder + file.substr(file.find_last_of(L'\\'))).c_str(), FALSE);
    return NowMs() - start;
}

// The item library's own share of an Enum, without a session, a reader or an event queue: per
// listed item the clone the host's events carry (without its phone path) and the two event items
// (progress and received item) with the properties they carry, made and released.
double ItemObjectsAlone(const QItemsLib::IQEnumPtr& list)
{
    CKCOMClassFactory factory;
    const _bstr_t ns(TRANSFER_EVENT_NS), uri(L"URI"), tre(TRE_NS);
    const _bstr_t method(L"Method"), eventType(L"EventType"), item(L"Item");
    const _bstr_t progressNames[] = {L"SerialNumber", L"Done", L"Total", L"DoneItemCount", L"TotalItemCount",
                                     L"DoneItem", L"TotalItem"};
    const _variant_t serial(kStoreSerial);
    const double start = NowMs();
    const long count = list->GetCount();
    for (long i = 0; i < count; ++i) {
        QItemsLib::IQItemPtr clone = CQSyncMLUtils::GetItemAt(list, i)->Clone();
        CQSyncMLUtils::RemoveProperty(clone, uri, tre);
        const _variant_t carried(static_cast<IUnknown*>(clone.GetInterfacePtr()), true);
        QItemsLib::IQItemPtr progress = CQSyncMLUtils::CreateItem(&factory);
        QItemsLib::IQPropertiesPtr properties = progress->GetProperties();
        properties->PutItem(method, ns, _variant_t(2L));
        properties->PutItem(eventType, ns, _variant_t(2L));
        properties->PutItem(progressNames[0], ns, serial);
        for (int k = 1; k < 7; ++k)
            properties->PutItem(progressNames[k], ns, _variant_t(static_cast<LONGLONG>(i) * 10000));
        properties->PutItem(item, ns, carried);
        QItemsLib::IQItemPtr received = CQSyncMLUtils::CreateItem(&factory);
        properties = received->GetProperties();
        properties->PutItem(method, ns, _variant_t(2L));
        properties->PutItem(eventType, ns, _variant_t(6L));
        properties->PutItem(item, ns, carried);
    }
    return NowMs() - start;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // "enum" as the second argument measures the Enum alone, "send" the Send of small items alone,
    // "large" the Send of large files alone.
    const bool enumOnly = argc > 2 && std::strcmp(argv[2], "enum") == 0;
    const bool sendOnly = argc > 2 && std::strcmp(argv[2], "send") == 0;
    const bool largeOnly = argc > 2 && std::strcmp(argv[2], "large") == 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int status = 0;
    try {
        CVexaSimControl vexa;
        CSyncMLSimControl engine;
        if (!vexa.IsLoaded() || !engine.IsLoaded()) {
            std::printf("the connectivity library and the engine must be registered\n");
            return 1;
        }
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring root = std::wstring(temp) + L"qsyncml_bench";
        DeleteTree(root);
        CreateDirectoryW(root.c_str(), nullptr);
        vexa.SetRoot(root + L"\\phones");
        vexa.ResetFaults();
        vexa.AddPhone(kSerial, L"Benchmark phone");
        engine.Reset();
        engine.UseTestService(true);
        const std::wstring pc = root + L"\\pc";
        CreateDirectoryW(pc.c_str(), nullptr);

        if (!enumOnly) {
            CComPtr<IQTransfer> transfer = Transfer(L"storage", kSerial);
            if (!transfer) {
                std::printf("no storage transfer for the phone\n");
                return 1;
            }
            CKVexaAPI copies;
            const std::wstring phone = vexa.PhoneFolder(kSerial);
            // Each round: the Send of fresh files and the plain copies of as many files into a
            // fresh phone folder, in alternating order; the per-item difference is taken per round.
            std::vector<double> sendSmall, copySmall, beyondSmall;
            const int smallRounds = std::max(rounds, kMinSmallRounds);
            for (int round = 0; round <= smallRounds && !largeOnly; ++round) { // round 0 warms up
                std::vector<std::wstring> sent, copied;
                for (int i = 0; i < kSmallItems; ++i) {
                    sent.push_back(pc + L"\\s" + std::to_wstring(round) + L"_" + std::to_wstring(i) + L".jpg");
                    WriteFileOfSize(sent.back(), kSmallSize, 's');
                    copied.push_back(pc + L"\\c" + std::to_wstring(round) + L"_" + std::to_wstring(i) + L".jpg");
                    WriteFileOfSize(copied.back(), kSmallSize, 's');
                }
                const std::wstring copyFolder = L"C:\\Bench\\Copies" + std::to_wstring(round);
                double send = 0, copy = 0;
                if (round % 2 == 0) {
                    send = TimedSend(transfer, sent);
                    copy = TimedPhoneCopies(copies, copied, copyFolder);
                } else {
                    copy = TimedPhoneCopies(copies, copied, copyFolder);
                    send = TimedSend(transfer, sent);
                }
                if (round > 0) {
                    sendSmall.push_back(send);
                    copySmall.push_back(copy);
                    beyondSmall.push_back((send - copy) / kSmallItems);
                }
                for (const auto& file : sent)
                    DeleteFileW(file.c_str());
                for (const auto& file : copied)
                    DeleteFileW(file.c_str());
                // Both folders start empty in every round (the Send's target folder is the temporary one).
                DeleteTree(phone + L"\\C\\Data\\Temp");
                DeleteTree(phone + L"\\C\\Bench");
                CreateDirectoryW((phone + L"\\C\\Data\\Temp").c_str(), nullptr);
            }
            if (!largeOnly) {
                std::printf(
                    "Send of %d small items: %.1f ms, their file copies alone: %.1f ms (medians of %d rounds)\n",
                    kSmallItems, Median(sendSmall), Median(copySmall), smallRounds);
                std::printf("  PC-side time per item beyond its copy: %.3f ms (median of the rounds' differences, "
                            "%.3f to %.3f); ratio to the %.1f ms goal: %.2f\n",
                            Median(beyondSmall), *std::min_element(beyondSmall.begin(), beyondSmall.end()),
                            *std::max_element(beyondSmall.begin(), beyondSmall.end()), kGoalPerItemMs,
                            Median(beyondSmall) / kGoalPerItemMs);
            }
            // Each round: the Send, CopyFileW and the connectivity library's copies of the same fresh
            // files, in a rotating order. The files and each step's output are written through to
            // the disk (untimed) before the next step, so that no step meets the write-back of
            // another's files (CopyFileW's truncating open starts it at the close under Wine on ext4).
            std::vector<double> sendLarge, copyLarge, phoneLarge;
            for (int round = 0; round <= rounds && !sendOnly; ++round) { // round 0 warms up
                std::vector<std::wstring> large;
                for (int i = 0; i < kLargeFiles; ++i) {
                    large.push_back(pc + L"\\l" + std::to_wstring(round) + L"_" + std::to_wstring(i) + L".jpg");
                    WriteFileOfSize(large.back(), kLargeSize, 'l');
                }
                for (const auto& file : large) {
                    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                nullptr);
                    FlushFileBuffers(handle);
                    CloseHandle(handle);
                }
                const std::wstring copyFolder = pc + L"\\copy" + std::to_wstring(round);
                double times[3] = {};
                for (int k = 0; k < 3; ++k) {
                    switch ((round + k) % 3) {
                    case 0:
                        times[0] = TimedSend(transfer, large);
                        SettleTree(phone + L"\\C\\Data\\Temp");
                        CreateDirectoryW((phone + L"\\C\\Data\\Temp").c_str(), nullptr);
                        break;
                    case 1:
                        times[1] = TimedCopyFileW(large, copyFolder);
                        SettleTree(copyFolder);
                        break;
                    default:
                        times[2] = TimedPhoneCopies(copies, large, L"C:\\Bench\\Large" + std::to_wstring(round));
                        SettleTree(phone + L"\\C\\Bench\\Large" + std::to_wstring(round));
                        DeleteTree(phone + L"\\C\\Bench");
                        break;
                    }
                }
                if (round > 0) {
                    sendLarge.push_back(times[0]);
                    copyLarge.push_back(times[1]);
                    phoneLarge.push_back(times[2]);
                }
                for (const auto& file : large)
                    DeleteFileW(file.c_str());
            }
            if (!sendOnly) {
                const double throughput = Median(copyLarge) / Median(sendLarge);
                std::printf("Send of %d files of %d MiB: %.1f ms, CopyFileW of the same files: %.1f ms\n", kLargeFiles,
                            kLargeSize >> 20, Median(sendLarge), Median(copyLarge));
                std::printf("  throughput ratio Send / CopyFileW: %.2f (goal at least %.1f)\n", throughput,
                            kGoalThroughput);
                std::printf("  the connectivity library's copy of the same files alone: %.1f ms; Send / that copy: "
                            "%.2f\n",
                            Median(phoneLarge), Median(phoneLarge) / Median(sendLarge));
            }
            transfer.Release();
        }

        if (!sendOnly && !largeOnly) {
            // Enum by CopyTRS of the database, beside plain sqlite3 reading the same rows.
            engine.UseTestService(false);
            vexa.AddPhone(kStoreSerial, L"Store phone");
            const std::wstring phone = vexa.PhoneFolder(kStoreSerial);
            HANDLE file = CreateFileW((phone + L"\\capability.xml").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                      nullptr);
            DWORD written = 0;
            WriteFile(file, kStoreCapability, sizeof(kStoreCapability) - 1, &written, nullptr);
            CloseHandle(file);
            CreateDirectoryW((phone + L"\\C\\Data").c_str(), nullptr);
            CreateDirectoryW((phone + L"\\C\\Data\\QSync").c_str(), nullptr);
            const std::wstring store = phone + L"\\C\\Data\\QSync\\QDataStore.db";
            Fill(store);
            CComPtr<IQTransfer> sync = Transfer(L"sync", kStoreSerial);
            if (!sync) {
                std::printf("no sync transfer for the store phone\n");
                return 1;
            }
            std::vector<double> enumTimes, plainTimes, readerTimes, ratios, libraryTimes;
            const std::vector<std::wstring> types(kTypes, kTypes + kKinds);
            long items = 0;
            size_t rows = 0;
            for (int round = 0; round <= rounds; ++round) {
                IQEnum* raw = nullptr;
                double start = NowMs();
                const HRESULT hr = sync->Enum(_variant_t(0L), _variant_t(), &raw);
                const double enumerated = NowMs() - start;
                QItemsLib::IQEnumPtr list(reinterpret_cast<QItemsLib::IQEnum*>(raw), false);
                if (hr != S_OK || !list) {
                    std::printf("Enum failed: 0x%08lX\n", static_cast<unsigned long>(hr));
                    return 1;
                }
                items = list->GetCount();
                const double plain = ReadPlain(std::string(_bstr_t(store.c_str())), rows);
                // The database reader alone on the same file: the share of the Enum that is not the session's.
                CKCOMClassFactory factory;
                start = NowMs();
                const long read = CQTREReader::ReadAllItems(store, types, factory)->GetCount();
                const double reader = NowMs() - start;
                const double library = ItemObjectsAlone(list);
                if (round > 0 && read == items) {
                    enumTimes.push_back(enumerated);
                    plainTimes.push_back(plain);
                    readerTimes.push_back(reader);
                    libraryTimes.push_back(library);
                    ratios.push_back(enumerated / plain);
                }
            }
            std::printf("Enum by CopyTRS of %d objects and %d links: %.1f ms (%ld items), plain sqlite3 reading the "
                        "same rows: %.1f ms (%u rows)\n",
                        kObjects, kLinks, Median(enumTimes), items, Median(plainTimes), static_cast<unsigned>(rows));
            std::printf("  ratio Enum / plain sqlite3: %.2f (median of the rounds' ratios %.2f; goal at most 2)\n",
                        Median(enumTimes) / Median(plainTimes), Median(ratios));
            std::printf("  the database reader alone: %.1f ms, ratio to plain sqlite3 %.2f; the Enum beyond the reader: "
                        "%.1f ms\n",
                        Median(readerTimes), Median(readerTimes) / Median(plainTimes),
                        Median(enumTimes) - Median(readerTimes));
            std::printf("  the item library alone on the listed items (a clone and two event items each, made and "
                        "released): %.1f ms; reader + that, against plain sqlite3: %.2f\n",
                        Median(libraryTimes), (Median(readerTimes) + Median(libraryTimes)) / Median(plainTimes));
            sync.Release();
        }
        engine.Reset();
        DeleteTree(root);
        CKRegistry::Delete(
            std::wstring(L"HKEY_CURRENT_USER\\Software\\Zelvar\\QPlatform\\DeviceConfigurations\\") + kSerial, nullptr);
    } catch (const CKException& error) {
        std::printf("failed: %ls\n", error.GetDescription(7).c_str());
        status = 1;
    } catch (const _com_error& error) {
        std::printf("failed: COM error 0x%08lX\n", static_cast<unsigned long>(error.Error()));
        status = 1;
    }
    CoUninitialize();
    return status;
}
