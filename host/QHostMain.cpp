// qhost: the host program. Exit status 0 when everything asked for happened, 1 when a call
// failed (its error is printed), 2 for a bad command line, 3 when an expected device event did
// not arrive in time.
#include <windows.h>

#include <cwchar>

#include "QHost.h"
#include "QHostOutput.h"

namespace {

// Keep this text in step with Parse, with the default of waitMs in QHostOptions and with the
// values of QHostExit, which it repeats.
const wchar_t kHelp[] =
    L"usage: qhost [options]\n"
    L"\n"
    L"Drives QSyncMLTransfer.dll as the phone platform's host does: creates the transfer enumerator\n"
    L"by its ProgID (QSyncMLTransfer.QSyncMLTransferEnum), subscribes to its events and prints them\n"
    L"as they come (phones connected and disconnected, progress, errors), and lists the transfer\n"
    L"objects of the connected phones with their type, name, UID and configuration (medium,\n"
    L"storages). Errors are printed from their error XML, innermost cause first. The COM servers\n"
    L"must be registered (regsvr32), as an installer does.\n"
    L"\n"
    L"Simulated phones (the platform's connectivity library is simulated by phone folders):\n"
    L"  --phones FOLDER        the folder of the simulated phones\n"
    L"  --qsync-phone SERIAL   connect a simulated phone that offers the QSync service\n"
    L"  --diary-phone SERIAL   connect a simulated phone with the diary application\n"
    L"  --remove-phone SERIAL  disconnect that phone at the end, after the listing\n"
    L"  --round SERIAL         a full round with that QSync phone: send generated photos and an\n"
    L"                         album linking them, list what the phone holds, fetch a thumbnail,\n"
    L"                         delete the photos, each request with its progress bars\n"
    L"  --diary-round SERIAL   a round with that diary phone: its diary application holds an object\n"
    L"                         of its own; send generated photos, a note and a tag, receive the\n"
    L"                         phone's object and answer every received item\n"
    L"  --wait MS              how long to wait for each device event (default 10000)\n"
    L"  --help                 this text\n"
    L"\n"
    L"Exit status: 0 done, 1 a call failed, 2 bad command line, 3 a device event did not arrive.\n";

// Reads the options from left to right. The phone and round options add to their lists, so
// "--round A --round B" asks for two rounds, while a repeated --phones or --wait replaces the
// earlier value.
bool Parse(int argc, wchar_t** argv, QHostOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        // An option that needs a value but stands last matches no branch and falls through to the
        // final else, which rejects the command line.
        const bool hasValue = i + 1 < argc;
        if (option == L"--phones" && hasValue) {
            options.phonesFolder = argv[++i];
        } else if (option == L"--qsync-phone" && hasValue) {
            options.qsyncPhones.push_back(argv[++i]);
        } else if (option == L"--diary-phone" && hasValue) {
            options.diaryPhones.push_back(argv[++i]);
        } else if (option == L"--diary-round" && hasValue) {
            options.diaryRounds.push_back(argv[++i]);
        } else if (option == L"--round" && hasValue) {
            options.roundPhones.push_back(argv[++i]);
        } else if (option == L"--remove-phone" && hasValue) {
            options.removedPhones.push_back(argv[++i]);
        } else if (option == L"--wait" && hasValue) {
            wchar_t* end = nullptr;
            options.waitMs = static_cast<DWORD>(wcstoul(argv[++i], &end, 10));
            // The end pointer must have reached the end of the text: "500" passes, while "500ms"
            // stops at the "m" and is refused.
            if (!end || *end) return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Looked for before parsing, so the help appears even when other options are wrong, and
    // without starting COM.
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--help") {
            QHostPrint(L"%s", kHelp);
            return QHOST_OK;
        }
    }
    QHostOptions options;
    if (!Parse(argc, argv, options)) {
        QHostPrint(L"qhost: bad command line (qhost --help describes it)\n");
        return QHOST_USAGE;
    }
    // The multithreaded apartment lets events come in on other threads while this one blocks in a
    // wait; a single-threaded one would need a message loop for that.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        QHostPrint(L"qhost: COM cannot start\n");
        // A failed CoInitializeEx must not be paired with CoUninitialize, so this path returns
        // directly.
        return QHOST_CALL_FAILED;
    }
    QHostExit result;
    {
        // The inner block destroys the host, and with it the COM pointers it holds, before
        // CoUninitialize. Releasing them afterwards could call into libraries already unloaded.
        CQHost host(options);
        result = host.Run();
    }
    CoUninitialize();
    return result;
}
