// VolAPI: the phone file system over the phone's folders.
// Data moves on a thread of the library's own, in chunks; progress goes to the registered
// listener on that thread. A file reaches its final name only when all of it has arrived.
#include <functional>

#include "VexaSimulator.h"

using namespace vexa;

namespace {

// Cancel, the loss budget and the copy delay are looked at once per chunk, so this size sets how
// soon an operation reacts to them.
constexpr DWORD kChunk = 1u << 20;
// VEXAReadFile puts the whole file into one heap block, and a larger file is refused before
// anything is allocated.
constexpr ULONGLONG kMaxReadSize = 512ull << 20;
// The same value VEXA_GUARD_END answers for an unknown exception. RunOperation also gives it when
// the session is busy or the work could not be queued.
constexpr DWORD kOperationFailed = 0x80100010;

DWORD PcFolder(const wchar_t* folder, std::wstring& pcFolder);

// Looks up an open session and its phone.
DWORD FindSession(DWORD handle, std::shared_ptr<FsSession>& session, Phone& phone)
{
    State& s = TheState();
    {
        // The lock covers only the look at the session table and is released before LoadPhone
        // runs.
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.volCount <= 0)
            return VEXA_E_NOT_INITIALIZED;
        auto it = s.sessions.find(handle);
        if (it == s.sessions.end() || it->second->closed)
            return VEXA_E_HANDLE;
        session = it->second;
        // The session is handed out before this test, but callers use it only on VEXA_OK.
        if (session->lost)
            return VEXA_E_CONNECTION_LOST;
    }
    // The phone is looked up again on each call, so one that has gone since VEXAOpenFS is noticed
    // here. The session is then marked lost and stays so: if the phone comes back, the old handle
    // keeps answering VEXA_E_CONNECTION_LOST and a new session has to be opened.
    if (!LoadPhone(session->serial, phone) || !phone.connected) {
        std::lock_guard<std::mutex> hold(s.lock);
        session->lost = true;
        return VEXA_E_CONNECTION_LOST;
    }
    return VEXA_OK;
}

// Waits until no listener call of the session runs on another thread. Lock held by caller.
void WaitForCallbacks(std::unique_lock<std::mutex>& hold, const std::shared_ptr<FsSession>& session)
{
    // A listener may close or unregister its session from inside its own call. Without the
    // exception for the own thread that call would wait for itself forever. The wait releases the
    // lock, so callers change the session's fields before they come here.
    DWORD self = GetCurrentThreadId();
    TheState().changed.wait(hold, [&] { return session->callbackThread == 0 || session->callbackThread == self; });
}

// Calls the session's listener, if it has one, with the state lock released, so that the listener
// can call the API again; the mutex is not recursive. While the call runs, callbackThread holds
// the thread's id, and WaitForCallbacks waits for it to return to 0.
void CallListener(const std::shared_ptr<FsSession>& session, const std::function<void(IVolAPINotify*)>& call)
{
    State& s = TheState();
    IVolAPINotify* listener;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // The listener is read and the thread marked under one lock. Whoever clears the listener
        // therefore either comes first, and no call is made, or sees the mark and waits for the
        // call to end.
        listener = session->listener;
        if (!listener)
            return;
        session->callbackThread = GetCurrentThreadId();
    }
    call(listener);
    {
        std::lock_guard<std::mutex> hold(s.lock);
        session->callbackThread = 0;
    }
    // Wakes the threads in WaitForCallbacks, which then test their own session's mark again.
    s.changed.notify_all();
}

void Report(const std::shared_ptr<FsSession>& session, DWORD operation, DWORD state, ULONGLONG done, ULONGLONG total)
{
    CallListener(session, [&](IVolAPINotify* l) {
        // The listener takes 32-bit counts. VEXACopyFile refuses files above 0xFFFFFFFF bytes and
        // VEXAReadFile those above kMaxReadSize, so their figures fit.
        l->OnFSOperationState(operation, state, static_cast<DWORD>(done), static_cast<DWORD>(total));
    });
}

// The flag is set before the listener hears of the loss, so a call it makes on this handle already
// gets VEXA_E_CONNECTION_LOST from FindSession.
void LoseConnection(const std::shared_ptr<FsSession>& session)
{
    {
        std::lock_guard<std::mutex> hold(TheState().lock);
        session->lost = true;
    }
    CallListener(session, [](IVolAPINotify* l) { l->OnFSConnectionLost(0); });
}

// One piece of work on its way to the pool. It lives on the stack of RunOperation, which stays
// there until done is signalled.
struct Operation {
    const std::function<DWORD()>* work;
    DWORD result;
    HANDLE done;
};

// Turns exceptions into result codes, because none may leave a pool thread's callback and the
// waiting caller needs its event in every case.
DWORD __stdcall RunQueued(void* context)
{
    auto* operation = static_cast<Operation*>(context);
    try {
        operation->result = (*operation->work)();
    } catch (const std::bad_alloc&) {
        operation->result = VEXA_E_PC_MEMORY;
    } catch (...) {
        operation->result = kOperationFailed;
    }
    // This must be the last use of the operation: once the event is set, RunOperation can return
    // and its stack frame is gone.
    SetEvent(operation->done);
    return 0;
}

// Runs work on a thread of the library, one operation per session at a time. The work goes to the
// process's thread pool, whose threads are started once: a new thread per copy costs about a
// millisecond under Wine.
DWORD RunOperation(const std::shared_ptr<FsSession>& session, const std::function<DWORD()>& work)
{
    State& s = TheState();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // A second operation on a busy session is refused at once, not queued. That also meets a
        // listener that starts a copy from inside a progress call of the same session.
        if (session->running)
            return kOperationFailed;
        session->running = true;
        session->cancel = false;
    }
    // The result starts as a failure, which stands if the event cannot be created or the work
    // cannot be queued.
    Operation operation{&work, kOperationFailed, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (operation.done) {
        // The API call blocks here until the pool thread is done, which is why work may capture
        // the caller's local variables by reference.
        if (QueueUserWorkItem(RunQueued, &operation, WT_EXECUTEDEFAULT))
            WaitForSingleObject(operation.done, INFINITE);
        CloseHandle(operation.done);
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        session->running = false;
        session->cancel = false;
    }
    return operation.result;
}

// Moves total bytes chunk by chunk through move(offset, n), with progress, cancel, the
// connection-loss budget and the copy delay. Runs on the operation's thread.
DWORD Pump(const std::shared_ptr<FsSession>& session, DWORD operation, ULONGLONG total,
           const std::function<DWORD(ULONGLONG, DWORD)>& move)
{
    State& s = TheState();
    // Progress starts with a report of 0 bytes. An empty file skips the loop, so its listener gets
    // just this report and the final one, and move is not called.
    Report(session, operation, VEXA_STATE_RUNNING, 0, total);
    ULONGLONG done = 0;
    while (done < total) {
        // A full chunk, or what is left: 2,621,440 bytes go as 1,048,576, 1,048,576 and 524,288.
        DWORD n = static_cast<DWORD>(total - done < kChunk ? total - done : kChunk);
        bool lose = false;
        DWORD delay;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            // A cancel takes effect between chunks; a chunk being moved is finished first. One
            // that arrives after the last chunk finds the loop over, and the operation ends as
            // done.
            if (session->cancel)
                return VEXA_E_CANCELLED;
            // The budget counts bytes over all sessions, and a negative value means no loss is
            // planned. With 1,500,000, the first full chunk leaves 451,424; the second is cut to
            // that size, moved and reported, and then the connection is lost. The budget goes back
            // to -1, so the loss happens once.
            if (s.lossBudget >= 0) {
                if (static_cast<ULONGLONG>(s.lossBudget) < n) {
                    n = static_cast<DWORD>(s.lossBudget);
                    lose = true;
                    s.lossBudget = -1;
                } else {
                    s.lossBudget -= n;
                }
            }
            delay = s.copyDelay;
        }
        // A budget of exactly 0 leaves nothing to move: the connection is lost before this chunk
        // and no progress is reported for it.
        if (n) {
            DWORD r = move(done, n);
            // A failed move ends the operation without a final report; the listener's caller
            // learns of it from the result code.
            if (r != VEXA_OK)
                return r;
            done += n;
            Report(session, operation, VEXA_STATE_RUNNING, done, total);
        }
        if (lose) {
            LoseConnection(session);
            return VEXA_E_CONNECTION_LOST;
        }
        if (delay)
            Sleep(delay);
    }
    // This state says that all bytes have moved. WriteWhole gives the file its final name only
    // after Pump returns, so the call itself can still fail after this report.
    Report(session, operation, VEXA_STATE_DONE, total, total);
    return VEXA_OK;
}

// Owns one file handle and closes it on every way out of a scope. INVALID_HANDLE_VALUE marks it
// empty, as that is what a failed CreateFileW returns. It cannot be copied, since two owners would
// close the same handle twice.
struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    FileHandle() = default;
    explicit FileHandle(HANDLE handle) : h(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }
    // May be called repeatedly: after the early Close in WriteWhole the destructor finds nothing
    // left to close.
    void Close()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool Valid() const { return h != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle)
    {
        Close();
        h = handle;
    }
};

// Fails with ERROR_FILE_EXISTS when the name is taken, which WriteWhole relies on. The share mode
// of 0 keeps others from opening the file while it is being written.
HANDLE CreatePartFile(const std::wstring& part)
{
    return CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Answers 0 for a missing file as well as for an empty one, so the callers make sure with IsFile
// first. The two halves are joined in 64 bits: high 1 and low 5 give 4,294,967,301.
ULONGLONG SizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// What is at a target path, from one look: a missing name costs Wine a scan of its whole folder
// for another case of it, so a target is not asked about again and again.
struct Target {
    bool file = false;
    bool folder = false;
    ULONGLONG size = 0; // of the file it would replace
};

// When nothing is found, both flags stay false and the size 0, so the space check and the later
// change of the used bytes need no special case for a new file.
Target LookAt(const std::wstring& path)
{
    Target target;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return target;
    target.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    target.file = !target.folder;
    if (target.file)
        target.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return target;
}

// Whether total bytes fit on the drive, the file they replace counted free.
bool Fits(const Phone& phone, const Drive& drive, const Target& target, ULONGLONG total)
{
    // With 100 bytes free and an old file of 40, a new file of 130 fits, since 130 is not above
    // 140. Both files lie in the PC folder for a while, but a part file counts for no drive's
    // figures.
    LONGLONG free = FreeBytes(phone, drive) + static_cast<LONGLONG>(target.size);
    return static_cast<LONGLONG>(total) <= free;
}

// Writes what produce() yields into path's part file and gives it its name at the end; on any
// failure the part file is removed and the old file (if any) stays as it was.
DWORD WriteWhole(const std::shared_ptr<FsSession>& session, DWORD operation, const std::wstring& path, ULONGLONG total,
                 const std::function<DWORD(ULONGLONG, DWORD, BYTE*)>& produce, DWORD denied)
{
    // The part file lies in the same folder as the target, so giving it its name is a rename
    // within one volume and not a second copy.
    std::wstring part = path + kPartFileSuffix;
    DWORD result;
    {
        // Made new, never truncated: on ext4 (under Wine) truncating opens make the close start
        // the write-back of the whole file, about 1 ms per 32 MB, and a later delete of the file
        // wait for it. A part file left by an earlier run goes first.
        FileHandle out(CreatePartFile(part));
        // Only a leftover part file is worth a second try; any other reason for the failure would
        // come up again.
        if (!out.Valid() && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(part.c_str()))
            out.Reset(CreatePartFile(part));
        if (!out.Valid())
            return denied;
        // The buffer is used without the lock, because RunOperation lets only one operation per
        // session run.
        std::vector<BYTE>& buffer = session->buffer;
        // A file of 10 bytes asks for 11, one of 3 MiB for a single chunk; Pump does not ask for
        // more than that at a time. The buffer only grows here, so later small files reuse it as
        // it is.
        const size_t needed = total < kChunk ? static_cast<size_t>(total) + 1 : kChunk;
        if (buffer.size() < needed)
            buffer.resize(needed);
        // Each chunk goes from produce into the buffer and from there to the end of the part file.
        // The write takes no offset, so it depends on Pump handing out the chunks in order.
        result = Pump(session, operation, total, [&](ULONGLONG offset, DWORD n) -> DWORD {
            DWORD r = produce(offset, n, buffer.data());
            if (r != VEXA_OK)
                return r;
            DWORD written = 0;
            // A short write counts as a failure too, since the file would miss bytes. The code
            // denied is the caller's, as only it knows whether the target is on the phone or the
            // PC.
            if (!::WriteFile(out.h, buffer.data(), n, &written, nullptr) || written != n)
                return denied;
            return VEXA_OK;
        });
        // The handle was opened without sharing, so the rename below, or the delete after a
        // failure, would be refused while it is open.
        out.Close();
    }
    if (result == VEXA_OK && !MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        result = denied;
    // Reached after a cancel, a lost connection, a failed read or write and a failed rename alike.
    if (result != VEXA_OK)
        DeleteFileW(part.c_str());
    return result;
}

// A phone folder of the session as its parts and a PC folder that exists. The level above the
// drives has no PC folder: there the call answers atRoot, and VEXA_OK accepts it.
DWORD PhoneFolder(const std::shared_ptr<FsSession>& session, const Phone& phone, const wchar_t* folder,
                  DWORD atRoot, std::vector<std::wstring>& parts, std::wstring& pcFolder, const Drive** drive)
{
    DWORD r;
    {
        // The lock guards the session's current folder, which VEXASetCurrentFolder may replace
        // from another thread.
        std::lock_guard<std::mutex> hold(TheState().lock);
        r = ResolveFolder(session->current, folder, parts);
    }
    if (r != VEXA_OK)
        return r;
    // Empty parts mean the level above the drives. VEXASetCurrentFolder accepts it by passing
    // VEXA_OK, VEXACreateFolder turns it into VEXA_E_FOLDER_DENIED, and the file calls into
    // VEXA_E_FOLDER_MISSING.
    if (parts.empty() && atRoot != VEXA_OK)
        return atRoot;
    r = MapFolder(phone, parts, pcFolder, drive);
    if (r != VEXA_OK)
        return r;
    return parts.empty() || IsFolder(pcFolder) ? VEXA_OK : VEXA_E_FOLDER_MISSING;
}

// A phone folder that holds files: one below a drive.
DWORD PhoneFolder(const std::shared_ptr<FsSession>& session, const Phone& phone, const wchar_t* folder,
                  std::wstring& pcFolder, const Drive** drive)
{
    std::vector<std::wstring> parts;
    return PhoneFolder(session, phone, folder, VEXA_E_FOLDER_MISSING, parts, pcFolder, drive);
}

std::wstring Join(const std::wstring& folder, const wchar_t* name)
{
    return folder + (folder.empty() || folder.back() == L'\\' ? L"" : L"\\") + name;
}

// The PC path of a file the caller names in a phone folder of the session.
DWORD PhoneFile(const std::shared_ptr<FsSession>& session, const Phone& phone, const wchar_t* name,
                const wchar_t* folder, std::wstring& path, const Drive** drive)
{
    // The name is checked before the folder, so a call with both wrong answers VEXA_E_FILE_NAME. A
    // valid name has no separators, which keeps the path inside the folder.
    if (!IsValidName(name))
        return VEXA_E_FILE_NAME;
    std::wstring pcFolder;
    DWORD r = PhoneFolder(session, phone, folder, pcFolder, drive);
    if (r != VEXA_OK)
        return r;
    path = Join(pcFolder, name);
    return VEXA_OK;
}

// The same for a file that must be there already.
DWORD ExistingPhoneFile(const std::shared_ptr<FsSession>& session, const Phone& phone, const wchar_t* name,
                        const wchar_t* folder, std::wstring& path)
{
    // No drive is asked for: the calls that come this way only read and leave the drive's used
    // bytes alone.
    DWORD r = PhoneFile(session, phone, name, folder, path, nullptr);
    if (r != VEXA_OK)
        return r;
    return IsFile(path) ? VEXA_OK : VEXA_E_FILE_MISSING;
}

// A PC target of a copy: an existing folder (the file keeps its name there), or else the full
// path of the file to write, whose folder must exist.
DWORD PcTarget(const wchar_t* target, const wchar_t* name, std::wstring& path)
{
    std::wstring folder;
    // With an existing folder D:\out and the name a.jpg the file becomes D:\out\a.jpg. A target
    // D:\out\b.jpg that is no folder is taken as the file itself, so the copy gets the name b.jpg.
    if (PcFolder(target, folder) == VEXA_OK) {
        path = Join(folder, name);
        return VEXA_OK;
    }
    path = target ? target : L"";
    const size_t slash = path.find_last_of(L"\\/");
    // A path without a separator, or with one at its end, names no file, so it can only have meant
    // a folder that is not there.
    if (slash == std::wstring::npos || slash + 1 == path.size() || !IsValidName(path.c_str() + slash + 1))
        return VEXA_E_FOLDER_MISSING;
    std::wstring parent = path.substr(0, slash);
    return PcFolder(parent.c_str(), parent);
}

DWORD PcFolder(const wchar_t* folder, std::wstring& pcFolder)
{
    pcFolder = folder ? folder : L"";
    while (pcFolder.size() > 3 && (pcFolder.back() == L'\\' || pcFolder.back() == L'/'))
        pcFolder.pop_back();
    if (pcFolder.empty())
        return VEXA_E_FOLDER_MISSING;
    return IsFolder(pcFolder) ? VEXA_OK : VEXA_E_FOLDER_MISSING;
}

} // namespace

// Works in two steps, because LoseConnection takes the lock itself and calls listeners. The shared
// pointers collected first keep each session alive even if it is closed in between. Sessions
// already lost are passed over, so their listeners are not told again here.
void vexa::LosePhoneSessions(const std::wstring& serial)
{
    std::vector<std::shared_ptr<FsSession>> lost;
    {
        std::lock_guard<std::mutex> hold(TheState().lock);
        for (auto& entry : TheState().sessions)
            if (!entry.second->closed && !entry.second->lost && SameText(entry.second->serial, serial)) {
                // Stops a running operation at its next chunk; its call then returns
                // VEXA_E_CANCELLED.
                entry.second->cancel = true;
                lost.push_back(entry.second);
            }
    }
    for (auto& session : lost)
        LoseConnection(session);
}

extern "C" {

DWORD __stdcall VolAPI_Initialize(DWORD version, DWORD reserved)
{
    DWORD code;
    // Every export begins this way: the call is logged, and an injected result answers it before
    // any check or work, leaving the output parameters as they were.
    if (Enter(L"VolAPI_Initialize", code, Arg(version), Arg(reserved)))
        return code;
    return StartFamily(TheState().volCount, version);
}

DWORD __stdcall VolAPI_Terminate(DWORD reserved)
{
    DWORD code;
    if (Enter(L"VolAPI_Terminate", code, Arg(reserved)))
        return code;
    State& s = TheState();
    std::unique_lock<std::mutex> hold(s.lock);
    if (s.volCount <= 0)
        return VEXA_E_NOT_INITIALIZED;
    // Only the stop that matches the first start closes the sessions; earlier ones just count
    // down.
    if (--s.volCount == 0) {
        for (auto& entry : s.sessions) {
            // Both fields are set before the wait, which releases the lock: from then on
            // FindSession refuses the handle and no new listener call begins.
            entry.second->closed = true;
            entry.second->listener = nullptr;
            WaitForCallbacks(hold, entry.second);
        }
        s.sessions.clear();
    }
    return VEXA_OK;
}

DWORD __stdcall VEXAOpenFS(const wchar_t* serialNumber, DWORD* media, DWORD* handle, DWORD* deviceId)
{
    DWORD code;
    if (Enter(L"VEXAOpenFS", code, Arg(serialNumber), media ? Arg(*media) : Arg(static_cast<const void*>(nullptr))))
        return code;
    VEXA_GUARD_BEGIN
    if (!serialNumber || !media || !handle || !deviceId)
        return VEXA_E_POINTER;
    {
        std::lock_guard<std::mutex> hold(TheState().lock);
        if (TheState().volCount <= 0)
            return VEXA_E_NOT_INITIALIZED;
    }
    Phone phone;
    if (!LoadPhone(serialNumber, phone) || !phone.connected)
        return VEXA_E_NOT_CONNECTED;
    // Medium 1 takes the phone's first usable connection; any other must be one it has.
    const Connection* chosen = nullptr;
    // Connections with bit 0x08 in their state are passed over. If the phone has medium 4 with
    // that bit and then medium 2 without it, asking for 1 picks medium 2 and writes 2 back to the
    // caller, while asking for 4 answers VEXA_E_MEDIA.
    for (const Connection& c : phone.connections)
        if ((*media == 1 || static_cast<DWORD>(c.media) == *media) && !(c.state & 0x08)) {
            chosen = &c;
            break;
        }
    if (!chosen)
        return VEXA_E_MEDIA;
    auto session = std::make_shared<FsSession>();
    session->serial = serialNumber;
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Handles count upwards and a closed one is not given back, so an old handle answers
    // VEXA_E_HANDLE and does not reach a newer session.
    session->handle = s.nextHandle++;
    s.sessions[session->handle] = session;
    *handle = session->handle;
    *media = static_cast<DWORD>(chosen->media);
    *deviceId = static_cast<DWORD>(chosen->deviceId);
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXACloseFS(DWORD handle)
{
    DWORD code;
    if (Enter(L"VEXACloseFS", code, Arg(handle)))
        return code;
    VEXA_GUARD_BEGIN
    State& s = TheState();
    std::unique_lock<std::mutex> hold(s.lock);
    // The session is looked up here and not through FindSession, so that it can be closed even
    // after its connection was lost.
    auto it = s.sessions.find(handle);
    if (it == s.sessions.end())
        return VEXA_E_HANDLE;
    auto session = it->second;
    // The local shared pointer keeps the session alive for the wait below, and a running operation
    // has its own.
    s.sessions.erase(it);
    session->closed = true;
    // A copy still running on another thread ends at its next chunk and no longer reports, as the
    // listener is gone.
    session->cancel = true;
    session->listener = nullptr;
    // Once this returns, no other thread is inside the listener, so the caller may destroy it.
    WaitForCallbacks(hold, session);
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXARegisterFSNotifyIF(DWORD handle, DWORD mode, IVolAPINotify* listener)
{
    DWORD code;
    if (Enter(L"VEXARegisterFSNotifyIF", code, Arg(handle), Arg(mode), Arg(static_cast<const void*>(listener))))
        return code;
    VEXA_GUARD_BEGIN
    State& s = TheState();
    std::unique_lock<std::mutex> hold(s.lock);
    auto it = s.sessions.find(handle);
    if (it == s.sessions.end() || it->second->closed)
        return VEXA_E_HANDLE;
    auto session = it->second;
    if (!listener)
        return VEXA_E_POINTER;
    // A new listener simply takes the place of the old one. Only the pointer is stored, so the
    // object has to live until it is unregistered or the session is closed.
    if (mode == VEXA_REGISTER) {
        session->listener = listener;
        return VEXA_OK;
    }
    // To unregister, the caller must name the listener that is set now; an outdated one cannot
    // remove its successor.
    if (mode != VEXA_UNREGISTER || session->listener != listener)
        return VEXA_E_PARAMETER;
    session->listener = nullptr;
    WaitForCallbacks(hold, session);
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXASetCurrentFolder(DWORD handle, const wchar_t* folder)
{
    DWORD code;
    if (Enter(L"VEXASetCurrentFolder", code, Arg(handle), Arg(folder)))
        return code;
    VEXA_GUARD_BEGIN
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    std::vector<std::wstring> parts;
    std::wstring pcFolder;
    r = PhoneFolder(session, phone, folder, VEXA_OK, parts, pcFolder, nullptr);
    if (r != VEXA_OK)
        return r;
    std::lock_guard<std::mutex> hold(TheState().lock);
    // The folder existed just now but may be deleted later. Calls with relative paths check it
    // again through PhoneFolder.
    session->current = parts;
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAGetCurrentFolder(DWORD handle, wchar_t** text)
{
    DWORD code;
    if (Enter(L"VEXAGetCurrentFolder", code, Arg(handle)))
        return code;
    VEXA_GUARD_BEGIN
    if (!text)
        return VEXA_E_POINTER;
    *text = nullptr;
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    std::wstring current;
    {
        // Only the text is made under the lock; the copy for the caller is allocated from the
        // library's heap afterwards.
        std::lock_guard<std::mutex> hold(TheState().lock);
        current = PhoneText(session->current);
    }
    *text = AllocString(current);
    return *text ? VEXA_OK : VEXA_E_PC_MEMORY;
    VEXA_GUARD_END
}

DWORD __stdcall VEXACreateFolder(DWORD handle, const wchar_t* name, const wchar_t* parent)
{
    DWORD code;
    if (Enter(L"VEXACreateFolder", code, Arg(handle), Arg(name), Arg(parent)))
        return code;
    VEXA_GUARD_BEGIN
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    if (!IsValidName(name))
        return VEXA_E_FOLDER_NAME;
    std::vector<std::wstring> parts;
    std::wstring pcFolder;
    // Drives are not made by the caller.
    r = PhoneFolder(session, phone, parent, VEXA_E_FOLDER_DENIED, parts, pcFolder, nullptr);
    if (r != VEXA_OK)
        return r;
    // The parent must exist already, so one call makes one level.
    std::wstring target = Join(pcFolder, name);
    if (IsFolder(target))
        return VEXA_E_FOLDER_EXISTS;
    if (IsFile(target))
        return VEXA_E_FILE_EXISTS;
    return CreateDirectoryW(target.c_str(), nullptr) ? VEXA_OK : VEXA_E_FOLDER_DENIED;
    VEXA_GUARD_END
}

DWORD __stdcall VEXADeleteFile(DWORD handle, const wchar_t* name, const wchar_t* folder)
{
    DWORD code;
    if (Enter(L"VEXADeleteFile", code, Arg(handle), Arg(name), Arg(folder)))
        return code;
    VEXA_GUARD_BEGIN
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    std::wstring path;
    const Drive* drive = nullptr;
    r = PhoneFile(session, phone, name, folder, path, &drive);
    if (r != VEXA_OK)
        return r;
    if (!IsFile(path))
        return VEXA_E_FILE_MISSING;
    // The size has to be read before the delete, as it is what the drive's used bytes go down by.
    const ULONGLONG size = SizeOf(path);
    if (!DeleteFileW(path.c_str()))
        return 0x80400005;
    // The part before the last backslash is the PC folder whose contents changed.
    AdjustUsedBytes(phone, *drive, path.substr(0, path.find_last_of(L'\\')), -static_cast<LONGLONG>(size));
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXACopyFile(DWORD handle, DWORD options, const wchar_t* name, const wchar_t* source,
                             const wchar_t* target)
{
    DWORD code;
    if (Enter(L"VEXACopyFile", code, Arg(handle), Hex(options), Arg(name), Arg(source), Arg(target)))
        return code;
    VEXA_GUARD_BEGIN
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    if (!IsValidName(name))
        return VEXA_E_FILE_NAME;
    // The flag for both sides counts for each of them. With no flag set, both paths are PC paths
    // and the file is copied within the PC.
    bool sourcePhone = (options & (VEXA_COPY_SOURCE_PHONE | VEXA_COPY_BOTH_PHONE)) != 0;
    bool targetPhone = (options & (VEXA_COPY_TARGET_PHONE | VEXA_COPY_BOTH_PHONE)) != 0;
    std::wstring sourceFolder, targetFolder, to;
    const Drive* targetDrive = nullptr;
    r = sourcePhone ? PhoneFolder(session, phone, source, sourceFolder, nullptr) : PcFolder(source, sourceFolder);
    if (r != VEXA_OK)
        return r;
    if (targetPhone) {
        r = PhoneFolder(session, phone, target, targetFolder, &targetDrive);
        // The path is built even if the folder was refused; the check of r below returns before it
        // is used.
        to = Join(targetFolder, name);
    } else {
        r = PcTarget(target, name, to);
    }
    if (r != VEXA_OK)
        return r;
    std::wstring from = Join(sourceFolder, name);
    if (!IsFile(from))
        return VEXA_E_FILE_MISSING;
    const Target existing = LookAt(to);
    // A folder of that name is refused even with VEXA_COPY_REPLACE, which only covers files.
    if (existing.folder || (existing.file && !(options & VEXA_COPY_REPLACE)))
        return VEXA_E_FILE_EXISTS;
    ULONGLONG total = SizeOf(from);
    // Progress counts have 32 bits, so 4,294,967,295 bytes is the largest file copied.
    if (total > 0xFFFFFFFFull)
        return 0x80400008;
    const ULONGLONG replaced = existing.size;
    // The drive is set for phone targets only, so copies to the PC are not measured against any
    // limit.
    if (targetDrive && !Fits(phone, *targetDrive, existing, total))
        return VEXA_E_MEMORY_FULL;
    r = RunOperation(session, [&]() -> DWORD {
        FileHandle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        // The error tells which side failed: one code for a source on the phone, another for one
        // on the PC. The target's code below is chosen the same way.
        if (!in.Valid())
            return sourcePhone ? 0x80400005 : VEXA_E_FILE_DENIED_PC;
        return WriteWhole(
            session, VEXA_OPERATION_COPY, to, total,
            [&](ULONGLONG, DWORD n, BYTE* buffer) -> DWORD {
                DWORD read = 0;
                // The offset is ignored, as each read goes on where the last one ended. Fewer
                // bytes than asked for mean the file is shorter than its size said, and the copy
                // fails.
                if (!::ReadFile(in.h, buffer, n, &read, nullptr) || read != n)
                    return sourcePhone ? 0x80400005 : VEXA_E_FILE_DENIED_PC;
                return VEXA_OK;
            },
            targetPhone ? 0x80400005 : VEXA_E_FILE_DENIED_PC);
    });
    // The used bytes change by the difference to the replaced file. If 30 bytes replace 100, the
    // unsigned result wraps round and the cast turns it into -70.
    if (r == VEXA_OK && targetDrive)
        AdjustUsedBytes(phone, *targetDrive, targetFolder, static_cast<LONGLONG>(total - replaced));
    return r;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAReadFile(DWORD handle, VEXA_FILE_INFO* record, BYTE** data, DWORD options, const wchar_t* folder)
{
    DWORD code;
    if (Enter(L"VEXAReadFile", code, Arg(handle), Arg(record ? record->name : nullptr),
              Arg(record ? record->type : nullptr), Arg(options), Arg(folder)))
        return code;
    VEXA_GUARD_BEGIN
    if (!record || !data)
        return VEXA_E_POINTER;
    *data = nullptr;
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    // This type asks for a document about the phone, not a file: name and folder are not looked
    // at, and there is no progress and nothing to cancel.
    if (record->type && SameText(record->type, L"x-obex/capability")) {
        DWORD delay;
        {
            // The delay is copied under the lock and slept without it, so other calls go on
            // meanwhile.
            std::lock_guard<std::mutex> hold(TheState().lock);
            delay = TheState().capabilityDelay;
        }
        if (delay)
            Sleep(delay);
        std::string document = CapabilityDocument(phone);
        BYTE* block = static_cast<BYTE*>(AllocBlock(document.size()));
        if (!block)
            return VEXA_E_PC_MEMORY;
        memcpy(block, document.data(), document.size());
        record->size = static_cast<DWORD>(document.size());
        *data = block;
        return VEXA_OK;
    }
    std::wstring path;
    r = ExistingPhoneFile(session, phone, record->name, folder, path);
    if (r != VEXA_OK)
        return r;
    ULONGLONG total = SizeOf(path);
    if (total > kMaxReadSize)
        return 0x80400008;
    BYTE* block = static_cast<BYTE*>(AllocBlock(static_cast<SIZE_T>(total)));
    if (!block)
        return VEXA_E_PC_MEMORY;
    // The chunks go straight to their offset in the block the caller will get, without the
    // session's buffer. Only a complete read hands the block over; after a failure it is freed
    // here and the caller's pointer stays null.
    r = RunOperation(session, [&]() -> DWORD {
        FileHandle in(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!in.Valid())
            return 0x80400005;
        return Pump(session, VEXA_OPERATION_READ, total, [&](ULONGLONG offset, DWORD n) -> DWORD {
            DWORD read = 0;
            if (!::ReadFile(in.h, block + offset, n, &read, nullptr) || read != n)
                return 0x80400005;
            return VEXA_OK;
        });
    });
    if (r != VEXA_OK) {
        FreeBlock(block);
        return r;
    }
    record->size = static_cast<DWORD>(total);
    *data = block;
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAWriteFile(DWORD handle, VEXA_FILE_INFO* record, BYTE* data, const wchar_t* folder)
{
    DWORD code;
    if (Enter(L"VEXAWriteFile", code, Arg(handle), Arg(record ? record->name : nullptr),
              Arg(record ? record->size : 0), Arg(folder)))
        return code;
    VEXA_GUARD_BEGIN
    if (!record || (!data && record->size))
        return VEXA_E_POINTER;
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    std::wstring path;
    const Drive* drive = nullptr;
    r = PhoneFile(session, phone, record->name, folder, path, &drive);
    if (r != VEXA_OK)
        return r;
    const Target existing = LookAt(path);
    // Unlike VEXACopyFile, this call replaces an existing file without being asked to; only a
    // folder of that name stops it.
    if (existing.folder)
        return VEXA_E_FILE_EXISTS;
    ULONGLONG total = record->size;
    const ULONGLONG replaced = existing.size;
    if (!Fits(phone, *drive, existing, total))
        return VEXA_E_MEMORY_FULL;
    r = RunOperation(session, [&]() -> DWORD {
        return WriteWhole(
            session, VEXA_OPERATION_WRITE, path, total,
            [&](ULONGLONG offset, DWORD n, BYTE* buffer) -> DWORD {
                // Runs on a pool thread, but the caller's data stays valid because its call is
                // still waiting in RunOperation.
                memcpy(buffer, data + offset, n);
                return VEXA_OK;
            },
            0x80400005);
    });
    if (r == VEXA_OK)
        AdjustUsedBytes(phone, *drive, path.substr(0, path.find_last_of(L'\\')),
                        static_cast<LONGLONG>(total - replaced));
    return r;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAGetFileInfo(DWORD handle, const wchar_t* name, VEXA_FILE_INFO* record, const wchar_t* folder)
{
    DWORD code;
    if (Enter(L"VEXAGetFileInfo", code, Arg(handle), Arg(name), Arg(folder)))
        return code;
    VEXA_GUARD_BEGIN
    if (!record)
        return VEXA_E_POINTER;
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    std::wstring path;
    r = ExistingPhoneFile(session, phone, name, folder, path);
    if (r != VEXA_OK)
        return r;
    record->size = static_cast<DWORD>(SizeOf(path));
    // Only size and type are filled in; the name in the record stays what the caller had there.
    record->type = nullptr;
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXAGetFileMetadata(DWORD handle, const wchar_t* name, DWORD flags, DWORD* kind, void** record,
                                    const wchar_t* folder)
{
    DWORD code;
    if (Enter(L"VEXAGetFileMetadata", code, Arg(handle), Arg(name), Hex(flags), Arg(folder)))
        return code;
    VEXA_GUARD_BEGIN
    if (!kind || !record)
        return VEXA_E_POINTER;
    *record = nullptr;
    std::shared_ptr<FsSession> session;
    Phone phone;
    DWORD r = FindSession(handle, session, phone);
    if (r != VEXA_OK)
        return r;
    std::wstring path;
    r = ExistingPhoneFile(session, phone, name, folder, path);
    if (r != VEXA_OK)
        return r;
    // Images and videos carry a thumbnail: the bytes of the side file "<name>.thm".
    std::wstring extension = path.substr(path.find_last_of(L'.') == std::wstring::npos ? path.size()
                                                                                         : path.find_last_of(L'.'));
    // The extension was cut at the last dot of the whole path. For a file without a dot in a
    // folder a.b it is .b\file, which matches nothing below, so the kind stays none.
    DWORD k = VEXA_METADATA_NONE;
    for (const wchar_t* e : {L".jpg", L".jpeg", L".png", L".gif", L".bmp"})
        if (SameText(extension, e))
            k = VEXA_METADATA_IMAGE;
    for (const wchar_t* e : {L".3gp", L".mp4", L".avi"})
        if (SameText(extension, e))
            k = VEXA_METADATA_VIDEO;
    BYTE* block = static_cast<BYTE*>(AllocBlock(VEXA_METADATA_RECORD_SIZE));
    if (!block)
        return VEXA_E_PC_MEMORY;
    if (k != VEXA_METADATA_NONE) {
        std::wstring thumbnail = path + L".thm";
        ULONGLONG size = IsFile(thumbnail) ? SizeOf(thumbnail) : 0;
        // An empty side file, or one of 4 MiB and more, is treated as no thumbnail. That and a
        // failed read are no errors: the record is returned either way.
        if (size > 0 && size < (4u << 20)) {
            BYTE* bytes = static_cast<BYTE*>(AllocBlock(static_cast<SIZE_T>(size)));
            FileHandle in(CreateFileW(thumbnail.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
            DWORD read = 0;
            if (bytes && in.Valid() && ::ReadFile(in.h, bytes, static_cast<DWORD>(size), &read, nullptr) &&
                read == size) {
                // The record is written as raw bytes: the thumbnail's size at 56 for images or 84
                // for videos, and its address in the four bytes after it, at 60 or 88.
                // VEXAFreeFileMetadataStructure reads the address from the same places, so both
                // have to change together.
                DWORD sizeOffset = k == VEXA_METADATA_IMAGE ? 56 : 84;
                DWORD s32 = static_cast<DWORD>(size);
                memcpy(block + sizeOffset, &s32, 4);
                memcpy(block + sizeOffset + 4, &bytes, 4);
            } else {
                FreeBlock(bytes);
            }
        }
    }
    *kind = k;
    *record = block;
    return VEXA_OK;
    VEXA_GUARD_END
}

DWORD __stdcall VEXACancel(DWORD handle)
{
    DWORD code;
    if (Enter(L"VEXACancel", code, Arg(handle)))
        return code;
    VEXA_GUARD_BEGIN
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.sessions.find(handle);
    if (it == s.sessions.end())
        return VEXA_E_HANDLE;
    // Tells the caller that no operation was running, so that a late cancel is not taken for a
    // successful one.
    if (!it->second->running)
        return VEXA_E_NOTHING_TO_CANCEL;
    // Sets the flag and returns without waiting. The operation ends at its next chunk, and its own
    // call answers VEXA_E_CANCELLED. A listener may cancel from inside a progress call, as the
    // lock is not held there.
    it->second->cancel = true;
    return VEXA_OK;
    VEXA_GUARD_END
}

BYTE* __stdcall VEXAAllocFileDataMemory(DWORD size)
{
    DWORD code;
    // The result is a pointer, so an injected code cannot be passed on and shows as a failed
    // allocation.
    if (Enter(L"VEXAAllocFileDataMemory", code, Arg(size)))
        return nullptr;
    return static_cast<BYTE*>(AllocBlock(size));
}

DWORD __stdcall VEXAFreeFileDataMemory(BYTE* data)
{
    DWORD code;
    if (Enter(L"VEXAFreeFileDataMemory", code, Arg(static_cast<const void*>(data))))
        return code;
    // Blocks from VEXAReadFile and from VEXAAllocFileDataMemory come from the same heap, so this
    // frees both.
    FreeBlock(data);
    return VEXA_OK;
}

DWORD __stdcall VEXAFreeFileInfoStructure(VEXA_FILE_INFO* record)
{
    DWORD code;
    if (Enter(L"VEXAFreeFileInfoStructure", code, Arg(record ? record->name : nullptr),
              Arg(record ? static_cast<const void*>(record->type) : nullptr)))
        return code;
    if (!record)
        return VEXA_E_POINTER;
    // Frees the two strings but not the record, which stays the caller's. Both must come from the
    // library's heap. Clearing the fields afterwards leaves no pointers to freed memory behind.
    FreeString(record->name);
    FreeString(record->type);
    record->name = nullptr;
    record->type = nullptr;
    return VEXA_OK;
}

DWORD __stdcall VEXAFreeFileMetadataStructure(DWORD kind, void* record)
{
    DWORD code;
    if (Enter(L"VEXAFreeFileMetadataStructure", code, Arg(kind), Arg(static_cast<const void*>(record))))
        return code;
    if (!record)
        return VEXA_E_POINTER;
    BYTE* block = static_cast<BYTE*>(record);
    // The kind must be the one VEXAGetFileMetadata returned with this record, since it decides
    // where the thumbnail's address is read. A record of kind none has no such field in use.
    if (kind == VEXA_METADATA_IMAGE || kind == VEXA_METADATA_VIDEO) {
        void* bytes = nullptr;
        memcpy(&bytes, block + (kind == VEXA_METADATA_IMAGE ? 60 : 88), 4);
        // The thumbnail goes first, because its address is stored inside the record freed next.
        FreeBlock(bytes);
    }
    FreeBlock(block);
    return VEXA_OK;
}

} // extern "C"
