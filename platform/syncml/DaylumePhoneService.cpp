#include "DaylumePhoneService.h"

#include <cwctype>

#include "DaylumeScript.h"
#include "DaylumeXml.h"
#include "SyncMLScript.h"
#include "SyncMLSimControl.h"
#include "VexaDiaryLayout.h"

SYNCML_PHONE_SERVICE(L"Daylume", CDaylumePhoneService)

namespace {

constexpr size_t kDocumentLimit = 1 << 20;
constexpr size_t kAckFileLimit = 64;
constexpr size_t kIdDigits = 32;
constexpr size_t kDecimalDigits = 9;
constexpr HRESULT kMemoryFull = static_cast<HRESULT>(0x80300001);
constexpr HRESULT kConnectionLost = static_cast<HRESULT>(0x80200006);
constexpr LONGLONG kNoConnectionLoss = -1;
// The status object goes first: own object i is the session's object i + 1.
constexpr long kStatusObjects = 1;

// Acknowledgement values: the application's AckToPC files and its status for the engine.
constexpr long kNotTaken = 0;
constexpr long kTaken = 1;
// The PC's AckFromPc values that mean the PC has the object (acknowledged; also ignored; also
// acknowledged without storing); 0 means it has not.
constexpr long kFirstPCHas = 1;
constexpr long kLastPCHas = 3;

const wchar_t kIdPath[] = L"Daylume/DaylumeData/@ID";
const wchar_t kTypePath[] = L"Daylume/DaylumeData/MetaObject/@Type";
const wchar_t kFileRefPath[] = L"Daylume/DaylumeData/BinaryObject/Data/@FileRef";
const wchar_t kActivePath[] = L"Daylume/DaylumeStatus/StatusObjectOnly/@Active";

void Log(const std::wstring& line)
{
    CSyncMLScript::Instance().Log(L"Daylume: " + line);
}

// Exactly 32 hexadecimal digits: the ID also names files on the phone.
bool IsObjectId(const std::wstring& id)
{
    if (id.size() != kIdDigits)
        return false;
    for (wchar_t c : id)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F')))
            return false;
    return true;
}

bool ParseDecimal(const std::wstring& text, long& value)
{
    if (text.empty() || text.size() > kDecimalDigits)
        return false;
    long result = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        result = result * 10 + (c - L'0');
    }
    value = result;
    return true;
}

// CON, NUL, COM1 and the like name devices, whatever follows a dot.
bool IsDeviceName(const std::wstring& name)
{
    std::wstring stem = name.substr(0, name.find(L'.'));
    for (wchar_t& c : stem)
        c = static_cast<wchar_t>(towupper(c));
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (stem == device)
            return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

bool SameFolder(std::wstring a, std::wstring b)
{
    for (std::wstring* folder : {&a, &b})
        while (!folder->empty() && folder->back() == L'\\')
            folder->pop_back();
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

} // namespace

void CDaylumePhoneService::Begin(const SyncMLSessionInfo& session)
{
    m_files.reset();
    m_pcTakesObjects = false;
    auto files = std::make_unique<CDaylumePhoneFiles>(session.serialNumber);
    if (session.phoneFolder.empty() || !m_folders.Load(*files)) {
        Log(L"no phone");
        return;
    }
    m_files = std::move(files);
    SyncMLBytes bytes;
    CDaylumeXml pcStatus;
    std::wstring active;
    if (m_files->Read(diaryphone::AppPath(diaryphone::kPCStatusFile), kDocumentLimit, bytes) && pcStatus.Load(bytes) &&
        pcStatus.Text(kActivePath, active)) {
        m_pcTakesObjects = active == L"0";
        Log(L"PCStatus.xml Active=" + active);
    } else {
        Log(L"no PCStatus.xml");
    }
}

std::vector<SyncMLBytes> CDaylumePhoneService::ObjectsForPC()
{
    std::vector<SyncMLBytes> objects;
    m_sent.clear();
    if (!m_files)
        return objects;
    const std::string status = diaryphone::StatusObject();
    objects.emplace_back(status.begin(), status.end());
    Log(L"sending the status object");
    if (!m_pcTakesObjects) {
        Log(L"the PC takes no objects");
        return objects;
    }
    const std::wstring outbox = diaryphone::AppPath(diaryphone::kOutboxFolder);
    for (const std::wstring& name : m_files->FileNames(outbox, L"*.xml")) {
        OwnObject own;
        own.document = outbox + L"\\" + name;
        SyncMLBytes bytes;
        if (!m_files->Read(own.document, kDocumentLimit, bytes)) {
            Log(L"outbox " + name + L" unreadable");
            continue;
        }
        // Sent as it stands, as a phone would; only an object with a usable ID gets its answer.
        CDaylumeXml document;
        if (!document.Load(bytes) || !document.Text(kIdPath, own.id) || !IsObjectId(own.id))
            own.id.clear();
        own.files = document.Texts(kFileRefPath);
        objects.push_back(bytes);
        m_sent.push_back(own);
        Log(L"sending " + name + L" " + own.id);
    }
    ArmConnectionLoss(0);
    return objects;
}

void CDaylumePhoneService::PCAnswered(long index, long answer)
{
    const long own = index - kStatusObjects;
    if (!m_files || own < 0 || own >= static_cast<long>(m_sent.size()))
        return;
    ReadAnswer(m_sent[static_cast<size_t>(own)], answer);
    if (m_lossArmed == own) {
        // The PC went on after the loss; the engine sees the link gone now.
        m_lossArmed = -1;
        m_files->Library().LoseConnectionAfter(kNoConnectionLoss);
        throw CSyncMLPhoneFailure(kConnectionLost);
    }
    ArmConnectionLoss(own + 1);
}

void CDaylumePhoneService::ReadAnswer(const OwnObject& own, long answer)
{
    const std::wstring engineAnswer = L" (answer " + std::to_wstring(answer) + L")";
    if (own.id.empty()) {
        Log(L"no answer for an object without ID" + engineAnswer);
        return;
    }
    const std::wstring ackFile = m_folders.Path(L"AckFromPc") + L"\\" + own.id;
    SyncMLBytes bytes;
    if (!m_files->Read(ackFile, kAckFileLimit, bytes)) {
        Log(L"no AckFromPc " + own.id + engineAnswer);
        return;
    }
    const std::wstring text(bytes.begin(), bytes.end());
    m_files->Remove(ackFile);
    Log(L"AckFromPc " + own.id + L"=" + text + engineAnswer);
    long value = kNotTaken;
    if (ParseDecimal(text, value) && value >= kFirstPCHas && value <= kLastPCHas)
        m_files->Remove(own.document);
}

long CDaylumePhoneService::Receive(long index, const SyncMLBytes& object)
{
    DWORD unused = 0;
    if (CDaylumeScript::Instance().Take(SYNCML_DIARY_MEMORY_FULL, index, unused)) {
        Log(L"memory full at object " + std::to_wstring(index));
        throw CSyncMLPhoneFailure(kMemoryFull);
    }
    return m_files ? Take(index, object) : kNotTaken;
}

void CDaylumePhoneService::End(long status)
{
    if (m_files && m_lossArmed >= 0)
        m_files->Library().LoseConnectionAfter(kNoConnectionLoss);
    m_lossArmed = -1;
    Log(L"end " + std::to_wstring(status));
}

long CDaylumePhoneService::Take(long index, const SyncMLBytes& object)
{
    CDaylumeXml document;
    std::wstring id, typeText;
    if (!document.Load(object) || !document.Text(kIdPath, id) || !IsObjectId(id)) {
        Log(L"object " + std::to_wstring(index) + L" refused: no diary object");
        return kNotTaken;
    }
    long code = -1;
    const std::wstring type =
        document.Text(kTypePath, typeText) && ParseDecimal(typeText, code) ? CDaylumeFolders::TypeOfObject(code) : L"";
    const std::wstring folder = m_folders.Path(type);
    std::wstring reason;
    DWORD refusal = kNotTaken;
    if (CDaylumeScript::Instance().Take(SYNCML_DIARY_REFUSE, index, refusal))
        reason = L"refused";
    else if (type.empty())
        reason = L"no object type";
    for (const std::wstring& fileRef : reason.empty() ? document.Texts(kFileRefPath) : std::vector<std::wstring>()) {
        if (!IsMediaFileOf(fileRef, folder)) {
            reason = L"no file " + fileRef;
            break;
        }
    }
    if (reason.empty() && !m_files->Write(folder + L"\\" + id + L".xml", object.data(), object.size()))
        reason = L"not stored";
    if (!reason.empty()) {
        Log(L"object " + id + L" refused: " + reason);
        Acknowledge(id, static_cast<long>(refusal));
        return static_cast<long>(refusal);
    }
    Log(L"took " + id);
    DWORD unusedValue = 0;
    if (CDaylumeScript::Instance().Take(SYNCML_DIARY_NO_ACK, index, unusedValue))
        Log(L"no AckToPC " + id);
    else
        Acknowledge(id, kTaken);
    return kTaken;
}

void CDaylumePhoneService::Acknowledge(const std::wstring& id, long value)
{
    wchar_t text[16] = {};
    _ultow(static_cast<unsigned long>(value), text, 16);
    m_files->Write(m_folders.Path(L"AckToPC") + L"\\" + id, text, wcslen(text) * sizeof(wchar_t));
}

void CDaylumePhoneService::ArmConnectionLoss(long index)
{
    DWORD unused = 0;
    if (index >= static_cast<long>(m_sent.size()) ||
        !CDaylumeScript::Instance().Take(SYNCML_DIARY_LOST_CONNECTION, index, unused))
        return;
    const OwnObject& own = m_sent[static_cast<size_t>(index)];
    LONGLONG smallest = -1;
    for (const std::wstring& fileRef : own.files) {
        const LONGLONG size = m_files->Size(fileRef);
        if (size >= 0 && (smallest < 0 || size < smallest))
            smallest = size;
    }
    m_files->Library().LoseConnectionAfter(smallest > 0 ? smallest / 2 : 0);
    m_lossArmed = index;
    Log(L"connection to be lost during " + own.id);
}

bool CDaylumePhoneService::IsMediaFileOf(const std::wstring& fileRef, const std::wstring& folder)
{
    const size_t cut = fileRef.find_last_of(L"\\/");
    return cut != std::wstring::npos && cut + 1 < fileRef.size() && !IsDeviceName(fileRef.substr(cut + 1)) &&
           SameFolder(fileRef.substr(0, cut), folder) && m_files->Size(fileRef) >= 0;
}
