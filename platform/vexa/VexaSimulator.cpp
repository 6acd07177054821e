/*
 * Keeps the simulated phones as folders on the PC and answers what the library's calls need to
 * know about them: their facts, memory, capability document and paths. A phone is loaded from its
 * phone.ini by LoadPhone, and a phone path then goes through ResolveFolder, which splits and
 * checks the text, and MapFolder, which turns the parts into a PC folder. One State object holds
 * start counts, call log, injections, drive usage and free limits under a single lock, while
 * loaded phones sit in a cache with its own lock. The State lock is not recursive, so a function
 * that takes it must not be called with it held. Folder walks and phone.ini reads run outside both
 * locks.
 */
#include "VexaSimulator.h"

#include <cwctype>
#include <string>

namespace vexa {

// A function-local static is built on first use, even when several threads arrive together, so
// callers need no set-up step.
State& TheState()
{
    static State state;
    return state;
}

// ---- start counts of the families ---------------------------------------------------------
DWORD StartFamily(LONG& count, DWORD version)
{
    // Versions 1 to 32 are accepted; 0 and 33 are refused before the count is touched, so a
    // refused start needs no stop.
    if (version == 0 || version > 32)
        return VEXA_E_VERSION;
    std::lock_guard<std::mutex> hold(TheState().lock);
    ++count;
    return VEXA_OK;
}

// Balances one successful StartFamily: three starts need three stops. A stop without a start is
// answered with an error and leaves the count at zero, never below it.
DWORD StopFamily(LONG& count)
{
    std::lock_guard<std::mutex> hold(TheState().lock);
    if (count <= 0)
        return VEXA_E_NOT_INITIALIZED;
    --count;
    return VEXA_OK;
}

// ---- call log and fault injection --------------------------------------------------------
std::wstring Arg(const wchar_t* text)
{
    // A null text is logged as a word, so the log tells it apart from an empty string.
    return text ? std::wstring(text) : std::wstring(L"null");
}

std::wstring Arg(const void* pointer)
{
    // Only null or not null is logged, since an address would differ from run to run and could not
    // be compared.
    return pointer ? L"ptr" : L"null";
}

std::wstring Arg(DWORD value)
{
    return std::to_wstring(value);
}

// Writes the value without leading zeros: for 0x1F the shifts 28 to 8 give zero digits and are
// skipped, then 1 and F follow. The test for shift 0 makes a zero value come out as 0x0. At most 2
// + 8 characters and the terminator are used of the 16.
std::wstring Hex(DWORD value)
{
    wchar_t text[16];
    static const wchar_t digits[] = L"0123456789ABCDEF";
    int n = 0;
    text[n++] = L'0';
    text[n++] = L'x';
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        DWORD digit = (value >> shift) & 0xF;
        if (digit || started || shift == 0) {
            text[n++] = digits[digit];
            started = true;
        }
    }
    text[n] = 0;
    return text;
}

// Gives map keys one spelling, so that serial numbers, drive names and PC paths are found whatever
// their case.
static std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Logs a library call and looks for an injected result. True means that code is set and the caller
// should answer it without doing its work; on false, code is left as it was.
bool EnterCall(const std::wstring& line, const wchar_t* function, DWORD& code)
{
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Logging comes before the injection lookup, so calls answered by an injection appear in the
    // log too. Above 1048576 characters the log is cut to its last 524288, which spares a cut on
    // each later call but can leave a partial first line.
    s.log += line;
    s.log += L"\n";
    // The log is for tests: keep its most recent megabyte of text.
    if (s.log.size() > (1u << 20))
        s.log.erase(0, s.log.size() - (1u << 19));
    auto it = s.injections.find(function);
    if (it == s.injections.end() || it->second.count == 0)
        return false;
    // The code is copied before the entry may be erased. With a count of 2, the first call leaves
    // 1, the second removes the entry and the third runs normally.
    code = it->second.code;
    if (--it->second.count == 0)
        s.injections.erase(it);
    return true;
}

// ---- library heap -------------------------------------------------------------------------
wchar_t* AllocString(const std::wstring& text)
{
    // The size includes the terminator. The result is null when the heap has no room; otherwise
    // the block is released with FreeString.
    auto* copy = static_cast<wchar_t*>(AllocBlock((text.size() + 1) * sizeof(wchar_t)));
    if (copy)
        memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return copy;
}

void FreeString(wchar_t* text)
{
    FreeBlock(text);
}

void* AllocBlock(SIZE_T size)
{
    // Blocks come zero-filled from the process heap and must go back through FreeBlock, not delete
    // or free. A size of 0 is raised to 1.
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
}

void FreeBlock(void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

// ---- phones -------------------------------------------------------------------------------
static const wchar_t kRootVariable[] = L"VEXASIM_ROOT";

// Looks the root up afresh on each call, so a change by SetRoot takes effect at once. The order is
// environment variable, registry value, temporary folder.
std::wstring Root()
{
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(kRootVariable, buffer, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so a result of MAX_PATH or
    // more means that no usable text was copied. 0 means unset or empty.
    if (n > 0 && n < MAX_PATH)
        return buffer;
    // The registered root, else a folder below the user's temporary folder.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vexa Diruz\\API\\", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // A registry string may be stored without its terminator, so one character of the buffer
        // is held back for it.
        DWORD size = sizeof(buffer) - sizeof(wchar_t);
        DWORD type = 0;
        LONG r = RegQueryValueExW(key, L"SimulatorRoot", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (r == ERROR_SUCCESS && type == REG_SZ && buffer[0])
            return buffer;
    }
    GetTempPathW(MAX_PATH, buffer);
    std::wstring root = buffer;
    if (!root.empty() && root.back() != L'\\')
        root += L'\\';
    return root + L"VexaPhones";
}

void SetRoot(const std::wstring& folder)
{
    // An empty folder removes the variable, which sends Root back to the registry value or the
    // temporary folder.
    SetEnvironmentVariableW(kRootVariable, folder.empty() ? nullptr : folder.c_str());
}

static void BuildFolders(const std::wstring& path)
{
    // The search starts at index 3 to step over a drive prefix: for "C:\a\b" it creates "C:\a"
    // here and the full path after the loop. Folders that exist make CreateDirectoryW fail, which
    // is harmless, so results are ignored.
    for (size_t pos = path.find(L'\\', 3); pos != std::wstring::npos; pos = path.find(L'\\', pos + 1))
        CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

std::wstring PhoneFolderOf(const std::wstring& serial)
{
    return Root() + L"\\" + serial;
}

std::wstring IniOf(const std::wstring& serial)
{
    return PhoneFolderOf(serial) + L"\\phone.ini";
}

static std::wstring IniText(const std::wstring& ini, const wchar_t* section, const wchar_t* key,
                            const wchar_t* fallback = L"")
{
    // Values longer than 1023 characters are cut. The fallback applies when the key is absent; a
    // key that is there but empty gives an empty text.
    wchar_t buffer[1024] = {};
    GetPrivateProfileStringW(section, key, fallback, buffer, 1024, ini.c_str());
    return buffer;
}

static LONGLONG IniNumber(const std::wstring& ini, const wchar_t* section, const wchar_t* key, LONGLONG fallback)
{
    std::wstring text = IniText(ini, section, key);
    if (text.empty())
        return fallback;
    // Base 0 accepts decimal, "0x10" as 16 and "010" as 8. Text that is no number reads as 0, not
    // as the fallback, which stands only for an absent or empty value.
    return _wcstoi64(text.c_str(), nullptr, 0);
}

// The description is read again only when its file changed: every library call looks its
// phone up.
struct CachedPhone {
    // Write time and size of phone.ini as they were just before it was read; a cached phone is
    // used only while both still match.
    FILETIME written;
    DWORD size;
    Phone phone;
};

static std::mutex g_cacheLock;
// Keyed by the lower-cased path of phone.ini. The path includes the root, so phones of the same
// serial number under two roots do not mix.
static std::map<std::wstring, CachedPhone> g_cache;

// Makes the next LoadPhone read the file again. This covers changes that the time and size can
// miss: "Present=1" rewritten as "Present=0" keeps the size, and two writes close together may
// carry the same time.
void ForgetPhone(const std::wstring& serial)
{
    std::lock_guard<std::mutex> hold(g_cacheLock);
    g_cache.erase(Lower(IniOf(serial)));
}

static bool ReadPhone(const std::wstring& serial, const std::wstring& ini, Phone& phone);

// Fills phone from the cache or from phone.ini; false when the serial number cannot be a folder
// name or the phone has no phone.ini. A disconnected phone still loads, so callers look at
// connected themselves.
bool LoadPhone(const std::wstring& serial, Phone& phone)
{
    // The serial number becomes part of a PC path. Without this check a separator or ".." in it
    // would lead out of the root.
    if (serial.empty() || serial.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos || serial == L"." ||
        serial == L"..")
        return false;
    std::wstring ini = IniOf(serial);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(ini.c_str(), GetFileExInfoStandard, &data))
        return false;
    std::wstring key = Lower(ini);
    {
        std::lock_guard<std::mutex> hold(g_cacheLock);
        auto it = g_cache.find(key);
        if (it != g_cache.end() && CompareFileTime(&it->second.written, &data.ftLastWriteTime) == 0 &&
            it->second.size == data.nFileSizeLow) {
            phone = it->second.phone;
            return true;
        }
    }
    if (!ReadPhone(serial, ini, phone))
        return false;
    std::lock_guard<std::mutex> hold(g_cacheLock);
    // The stamp was taken before the file was read. If the file changed in between, the old stamp
    // no longer matches and the next call reads again.
    g_cache[key] = CachedPhone{data.ftLastWriteTime, data.nFileSizeLow, phone};
    return true;
}

static bool ReadPhone(const std::wstring& serial, const std::wstring& ini, Phone& phone)
{
    phone = Phone();
    // The description may give another serial number than the folder's name. This one goes into
    // the usage and limit keys, while the PC folder follows the name passed in.
    phone.serial = IniText(ini, L"Device", L"SerialNumber", serial.c_str());
    phone.folder = PhoneFolderOf(serial);
    phone.friendlyName = IniText(ini, L"Device", L"FriendlyName");
    phone.productCode = IniText(ini, L"Device", L"ProductCode");
    phone.manufacturer = IniText(ini, L"Device", L"Manufacturer");
    phone.type = static_cast<LONG>(IniNumber(ini, L"Device", L"Type", 0));
    phone.model = IniText(ini, L"Device", L"Model");
    phone.softwareVersion = IniText(ini, L"Device", L"SoftwareVersion");
    phone.infoText = IniText(ini, L"Device", L"Info");
    phone.number1 = static_cast<LONG>(IniNumber(ini, L"Device", L"Number1", 0));
    phone.number2 = static_cast<LONG>(IniNumber(ini, L"Device", L"Number2", 0));
    phone.connected = IniNumber(ini, L"Device", L"Connected", 0) != 0;
    LONGLONG connections = IniNumber(ini, L"Device", L"Connections", 0);
    // Sections are numbered from 1, and at most 16 are read however large the stored count is. The
    // same holds for the drives below, with a limit of 8.
    for (LONGLONG i = 1; i <= connections && i <= 16; ++i) {
        std::wstring section = L"Connection" + std::to_wstring(i);
        Connection c;
        c.deviceId = static_cast<LONG>(IniNumber(ini, section.c_str(), L"DeviceId", i));
        c.media = static_cast<LONG>(IniNumber(ini, section.c_str(), L"Media", 16));
        c.name = IniText(ini, section.c_str(), L"Name");
        c.text = IniText(ini, section.c_str(), L"Text");
        c.state = static_cast<LONG>(IniNumber(ini, section.c_str(), L"State", 0));
        phone.connections.push_back(c);
    }
    LONGLONG drives = IniNumber(ini, L"Device", L"Drives", 0);
    for (LONGLONG i = 1; i <= drives && i <= 8; ++i) {
        std::wstring section = L"Drive" + std::to_wstring(i);
        Drive d;
        d.name = IniText(ini, section.c_str(), L"Name");
        d.alias = IniText(ini, section.c_str(), L"Alias");
        // Without a Folder entry the drive's name stands in. A name such as "C:" contains a colon
        // and fails the check below, so such a drive needs its own Folder entry or is left out.
        d.folder = IniText(ini, section.c_str(), L"Folder", d.name.c_str());
        d.memType = IniText(ini, section.c_str(), L"MemType", L"DEV");
        d.location = IniText(ini, section.c_str(), L"Location", (d.name + L"\\").c_str());
        d.total = IniNumber(ini, section.c_str(), L"Total", 0);
        d.present = IniNumber(ini, section.c_str(), L"Present", 1) != 0;
        // A drive folder must stay a plain sub folder of the phone's folder.
        if (d.name.empty() || d.folder.empty() || d.folder.find_first_of(L"\\/:") != std::wstring::npos ||
            d.folder == L"." || d.folder == L"..")
            continue;
        phone.drives.push_back(d);
    }
    return true;
}

// Returns folder names, which LoadPhone accepts, rather than the SerialNumber values. Folders
// without a phone.ini are passed over because LoadPhone fails for them.
std::vector<std::wstring> ConnectedPhones()
{
    std::vector<std::wstring> serials;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((Root() + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return serials;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || data.cFileName[0] == L'.')
            continue;
        Phone phone;
        if (LoadPhone(data.cFileName, phone) && phone.connected)
            serials.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return serials;
}

// CapabilityDocument replaces the vexa-memory mark on each read. The TempDir values must agree
// with the temporary folders that WriteDefaultPhone creates.
static const char kDefaultCapability[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Capability Version=\"1.0\">\r\n"
    "<General>\r\n"
    "<Manufacturer>Vexa Diruz</Manufacturer>\r\n"
    "<Model>VX Simulated</Model>\r\n"
    "<?vexa-memory?>\r\n"
    "</General>\r\n"
    "<Service>\r\n"
    "<Name>QSync</Name>\r\n"
    "<Version>2.0</Version>\r\n"
    "<Ext><XNam>ItemTypes</XNam><XVal>image/jpeg</XVal><XVal>audio/amr</XVal><XVal>video/3gpp</XVal>"
    "<XVal>video/mp4</XVal><XVal>text/plain</XVal><XVal>application/vnd.zelvar.tre.sms</XVal>"
    "<XVal>application/vnd.zelvar.tre.mms</XVal></Ext>\r\n"
    "<Ext><XNam>CopyTRSVersion</XNam><XVal>1.0</XVal></Ext>\r\n"
    "<Ext><XNam>TempDir</XNam><XVal>C:\\Data\\Temp\\</XVal><XVal>E:\\Temp\\</XVal></Ext>\r\n"
    "</Service>\r\n"
    "</Capability>\r\n";

// Fills in what is missing and keeps what is there: an existing phone.ini or capability.xml stays
// as it is, and friendlyName then has no effect. Connected is not written here, so a new phone
// reads as disconnected until that value is set.
void WriteDefaultPhone(const std::wstring& serial, const std::wstring& friendlyName)
{
    std::wstring folder = PhoneFolderOf(serial);
    BuildFolders(folder);
    std::wstring ini = IniOf(serial);
    if (GetFileAttributesW(ini.c_str()) == INVALID_FILE_ATTRIBUTES) {
        struct Entry {
            const wchar_t *section, *key, *value;
        };
        const Entry entries[] = {
            {L"Device", L"SerialNumber", serial.c_str()},
            {L"Device", L"FriendlyName", friendlyName.c_str()},
            {L"Device", L"ProductCode", L"VX-0001"},
            {L"Device", L"Manufacturer", L"Vexa Diruz"},
            {L"Device", L"Type", L"2"},
            {L"Device", L"Model", L"VX Simulated"},
            {L"Device", L"SoftwareVersion", L"V 1.0.0"},
            {L"Device", L"Info", L""},
            {L"Device", L"Number1", L"1"},
            {L"Device", L"Number2", L"0"},
            {L"Device", L"Connections", L"2"},
            {L"Connection1", L"DeviceId", L"1"},
            {L"Connection1", L"Media", L"16"},
            {L"Connection1", L"Name", L"USB"},
            {L"Connection1", L"State", L"0"},
            {L"Connection2", L"DeviceId", L"2"},
            {L"Connection2", L"Media", L"8"},
            {L"Connection2", L"Name", L"Bluetooth"},
            {L"Connection2", L"State", L"0"},
            {L"Device", L"Drives", L"2"},
            {L"Drive1", L"Name", L"C:"},
            {L"Drive1", L"Folder", L"C"},
            {L"Drive1", L"MemType", L"DEV"},
            {L"Drive1", L"Location", L"C:\\"},
            {L"Drive1", L"Total", L"1073741824"},
            // The card is drive E: (its memory's location and the capability's TempDir name it)
            // and "Memory card" in the phone's own paths.
            {L"Drive2", L"Name", L"E:"},
            {L"Drive2", L"Alias", L"Memory card"},
            {L"Drive2", L"Folder", L"Memory card"},
            {L"Drive2", L"MemType", L"MMC"},
            {L"Drive2", L"Location", L"E:\\"},
            {L"Drive2", L"Total", L"2147483648"},
            {L"Drive2", L"Present", L"1"},
        };
        for (const Entry& e : entries)
            WritePrivateProfileStringW(e.section, e.key, e.value, ini.c_str());
    }
    // The drives are read back from phone.ini, so an existing phone gets folders for its own
    // drives and not just for the default ones.
    Phone phone;
    if (LoadPhone(serial, phone))
        for (const Drive& d : phone.drives)
            CreateDirectoryW((folder + L"\\" + d.folder).c_str(), nullptr);
    // The temporary folders that the default capability document names.
    BuildFolders(folder + L"\\C\\Data\\Temp");
    BuildFolders(folder + L"\\Memory card\\Temp");
    std::wstring capability = folder + L"\\capability.xml";
    if (GetFileAttributesW(capability.c_str()) == INVALID_FILE_ATTRIBUTES) {
        HANDLE file = CreateFileW(capability.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            // One byte less than the array, to keep the string's terminator out of the file.
            WriteFile(file, kDefaultCapability, sizeof(kDefaultCapability) - 1, &written, nullptr);
            CloseHandle(file);
        }
    }
}

// Adds up the file sizes below folder and notes the folders it visits with their write times,
// which FoldersUnchanged compares later. Folders more than 32 levels down count as 0.
static LONGLONG FolderSize(const std::wstring& folder, int depth, State::DriveUsage& usage)
{
    if (depth > 32)
        return 0;
    // The time is taken before the folder is listed. An entry added during the walk then makes the
    // noted time stale, and the next check walks again.
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &attributes))
        // As found: a lower-cased path makes Wine scan each folder on the way for the name.
        usage.folders.emplace_back(folder, attributes.ftLastWriteTime);
    LONGLONG total = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        // Skips exactly "." and ".."; a file such as ".nomedia" still takes up memory.
        if (data.cFileName[0] == L'.' && (!data.cFileName[1] || (data.cFileName[1] == L'.' && !data.cFileName[2])))
            continue;
        const size_t length = wcslen(data.cFileName);
        // Files that end in the part-file suffix are not counted, whatever the case of the suffix.
        // A file whose whole name is the suffix does count.
        const size_t suffix = wcslen(kPartFileSuffix);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            total += FolderSize(folder + L"\\" + data.cFileName, depth + 1, usage);
        else if (length <= suffix || _wcsicmp(data.cFileName + length - suffix, kPartFileSuffix) != 0)
            total += (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return total;
}

static std::wstring UsageKey(const Phone& phone, const Drive& drive)
{
    // Phone "SN1" with drive "C:" gives "sn1|c:". FreeBytes builds its limit keys in the same
    // form.
    return Lower(phone.serial + L"|" + drive.name);
}

// A folder's write time moves when an entry is added, removed or renamed, but not when a file in
// it merely grows. A folder that has gone counts as changed.
static bool FoldersUnchanged(const State::DriveUsage& usage)
{
    for (const auto& folder : usage.folders) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(folder.first.c_str(), GetFileExInfoStandard, &data) ||
            CompareFileTime(&data.ftLastWriteTime, &folder.second) != 0)
            return false;
    }
    return true;
}

// Returns the drive's used bytes, from the last walk when its folders are unchanged, else from a
// new walk.
LONGLONG UsedBytes(const Phone& phone, const Drive& drive)
{
    const std::wstring key = UsageKey(phone, drive);
    State& s = TheState();
    // The entry is copied out so that the file checks and the walk run without the lock. Two
    // threads may both walk; the later result is kept.
    State::DriveUsage known;
    bool cached = false;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        auto it = s.usage.find(key);
        if (it != s.usage.end()) {
            known = it->second;
            cached = true;
        }
    }
    if (cached && FoldersUnchanged(known))
        return known.used;
    State::DriveUsage walked;
    walked.used = FolderSize(phone.folder + L"\\" + drive.folder, 0, walked);
    std::lock_guard<std::mutex> hold(s.lock);
    s.usage[key] = walked;
    return walked.used;
}

// Carries the library's own write or delete into the known sum without a new walk: 1000 used bytes
// and a delta of 200 give 1200. Call it after the change, with the folder that directly holds the
// file, because the folder's time is read here and becomes the known one.
void AdjustUsedBytes(const Phone& phone, const Drive& drive, const std::wstring& pcFolder, LONGLONG delta)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    const bool stamped = GetFileAttributesExW(pcFolder.c_str(), GetFileExInfoStandard, &data) != FALSE;
    const std::wstring folder = Lower(pcFolder);
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.usage.find(UsageKey(phone, drive));
    // Nothing is known of this drive yet, and the next UsedBytes will walk and find the change
    // itself.
    if (it == s.usage.end())
        return;
    for (auto& known : it->second.folders) {
        if (Lower(known.first) == folder && stamped) {
            known.second = data.ftLastWriteTime;
            it->second.used += delta;
            return;
        }
    }
    // A folder the last walk did not see: walk again.
    s.usage.erase(it);
}

void ForgetUsage(const std::wstring& serial)
{
    // The separator belongs to the prefix; without it, forgetting "SN1" would also drop the
    // entries of "SN10".
    const std::wstring prefix = Lower(serial + L"|");
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    for (auto it = s.usage.begin(); it != s.usage.end();)
        it = it->first.compare(0, prefix.size(), prefix) == 0 ? s.usage.erase(it) : std::next(it);
}

bool IsDriveNamed(const Drive& drive, const std::wstring& part)
{
    // The alias is compared only when there is one, otherwise an empty part would match each drive
    // without an alias.
    return SameText(drive.name, part) || (!drive.alias.empty() && SameText(drive.alias, part));
}

LONGLONG FreeBytes(const Phone& phone, const Drive& drive)
{
    // Must come before the lock below, because UsedBytes takes the same lock. Files may add up to
    // more than the drive's total, so the result is held at 0.
    LONGLONG free = drive.total - UsedBytes(phone, drive);
    if (free < 0)
        free = 0;
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // A limit may name the drive by its alias.
    auto it = s.freeLimits.find(Lower(phone.serial + L"|" + drive.name));
    if (it == s.freeLimits.end() && !drive.alias.empty())
        it = s.freeLimits.find(Lower(phone.serial + L"|" + drive.alias));
    // A limit can only lower the figure. With 300 bytes free, a limit of 100 gives 100 and a limit
    // of 500 leaves 300; a negative limit has no effect.
    if (it != s.freeLimits.end() && it->second >= 0 && it->second < free)
        free = it->second;
    return free;
}

static std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    // The first call measures and the second converts. As the length is passed explicitly, n
    // counts no terminator.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Enough for text between tags; quotes stay as they are, so the result does not suit attribute
// values. Working byte by byte is sound for UTF-8, where these three characters never occur inside
// a longer sequence.
static std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Returns the phone's capability.xml with its memory part filled in. A file that is missing,
// unreadable or 16 MB and larger gives an empty text, and a document without the mark is returned
// unchanged.
std::string CapabilityDocument(const Phone& phone)
{
    std::string text;
    HANDLE file = CreateFileW((phone.folder + L"\\capability.xml").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD size = GetFileSize(file, nullptr);
        if (size != INVALID_FILE_SIZE && size < (16u << 20)) {
            text.resize(size);
            DWORD read = 0;
            if (size && !::ReadFile(file, &text[0], size, &read, nullptr))
                read = 0;
            text.resize(read);
        }
        CloseHandle(file);
    }
    // The memory part follows the drives as they are now; a removed card keeps its last
    // figures, as a phone's cached document would.
    const std::string marker = "<?vexa-memory?>";
    // Only the first mark is replaced.
    size_t at = text.find(marker);
    if (at != std::string::npos) {
        std::string memory;
        for (const Drive& d : phone.drives) {
            LONGLONG used = UsedBytes(phone, d);
            LONGLONG free = FreeBytes(phone, d);
            memory += "<Memory><MemType>" + Escape(Utf8(d.memType)) + "</MemType><Location>" +
                      Escape(Utf8(d.location)) + "</Location><Free>" + std::to_string(free) + "</Free><Used>" +
                      std::to_string(used) + "</Used></Memory>\r\n";
        }
        text.replace(at, marker.size(), memory);
    }
    return text;
}

// ---- phone paths --------------------------------------------------------------------------
bool SameText(const std::wstring& a, const std::wstring& b)
{
    // The invariant locale keeps the result independent of the user's language settings. A failed
    // comparison returns 0, which counts as not equal.
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

// Checks one part of a phone path. With drive set, a colon is allowed as the last character: "C:"
// passes and "C:x" does not.
static bool IsValidPart(const std::wstring& part, bool drive)
{
    if (part.empty() || part.size() > 255 || part == L"." || part == L"..")
        return false;
    for (size_t i = 0; i < part.size(); ++i) {
        wchar_t c = part[i];
        if (c < 0x20 || wcschr(L"<>\"/\\|?*", c))
            return false;
        if (c == L':' && !(drive && i + 1 == part.size()))
            return false;
    }
    // Trailing dots and blanks would name another file on the PC.
    return part.back() != L'.' && part.back() != L' ';
}

bool IsValidName(const wchar_t* name)
{
    return name && IsValidPart(name, false);
}

// Turns a folder text into parts without looking at the disk. From C:, Data the text "Temp" gives
// C:, Data, Temp, while "\\E:\Temp" ignores the current folder and gives E:, Temp. Null or empty
// text means the current folder. On an error, parts may be partly filled.
DWORD ResolveFolder(const std::vector<std::wstring>& current, const wchar_t* folder, std::vector<std::wstring>& parts)
{
    std::wstring text = folder ? folder : L"";
    if (text.size() > 260)
        return 0x80500002;
    bool absolute = text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\';
    parts = absolute ? std::vector<std::wstring>() : current;
    size_t pos = absolute ? 2 : 0;
    while (pos < text.size()) {
        size_t end = text.find(L'\\', pos);
        std::wstring part = text.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
        pos = end == std::wstring::npos ? text.size() : end + 1;
        // Doubled, trailing or single leading separators are skipped, so "\Temp" means the same as
        // "Temp".
        if (part.empty())
            continue;
        // Only the first part of the whole path may end in a colon. IsValidPart also refuses "..",
        // so a path cannot climb out of its drive.
        if (!IsValidPart(part, parts.empty()))
            return VEXA_E_FOLDER_NAME;
        parts.push_back(part);
    }
    return VEXA_OK;
}

// Puts the PC folder in place of the drive part: on the default phone, E:, Temp becomes "Memory
// card\Temp" below the phone's folder. The parts are expected to have passed ResolveFolder, and
// the folder need not exist. The drive returned points into phone.drives, so it is valid only as
// long as that phone is kept unchanged.
DWORD MapFolder(const Phone& phone, const std::vector<std::wstring>& parts, std::wstring& pcFolder,
                const Drive** drive)
{
    if (drive)
        *drive = nullptr;
    if (parts.empty()) {
        pcFolder.clear();
        return VEXA_OK; // the root above the drives
    }
    for (const Drive& d : phone.drives) {
        if (!IsDriveNamed(d, parts[0]))
            continue;
        // A known drive whose card is out gets another code than a drive the phone does not have.
        if (!d.present)
            return VEXA_E_FOLDER_INVALID;
        pcFolder = phone.folder + L"\\" + d.folder;
        for (size_t i = 1; i < parts.size(); ++i)
            pcFolder += L"\\" + parts[i];
        if (drive)
            *drive = &d;
        // The folder and drive are already set when a path over 250 characters is refused, so
        // callers must go by the result.
        return pcFolder.size() > 250 ? 0x80500002 : VEXA_OK;
    }
    return VEXA_E_FOLDER_MISSING;
}

bool IsFolder(const std::wstring& pcPath)
{
    DWORD a = GetFileAttributesW(pcPath.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set; without the first test a missing path would pass
    // as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& pcPath)
{
    DWORD a = GetFileAttributesW(pcPath.c_str());
    // A missing path is neither file nor folder, so this is not simply the opposite of IsFolder.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The reverse of ResolveFolder: C:, Data gives "\\C:\Data", which resolves to the same parts from
// any current folder. No parts give the two leading separators alone, the root above the drives.
std::wstring PhoneText(const std::vector<std::wstring>& parts)
{
    std::wstring text = L"\\\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += L'\\';
        text += parts[i];
    }
    return text;
}

} // namespace vexa
