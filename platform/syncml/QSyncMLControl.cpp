/*
 * Lets a COM client set up, start, abort and watch synchronization sessions. Initialize stores the
 * settings, Start copies them into a new session and launches it, and Abort and GetStatus then
 * work on that session. Sessions are given the object's one callback gate, so changing the
 * callbacks also reaches a session already running. m_lock guards the settings and the session
 * pointer and is not held while a session thread is joined.
 */
#include "QSyncMLControl.h"

#include "KComBoundary.h"
#include "SyncMLScript.h"
#include "VexaSimControl.h"

OBJECT_ENTRY_AUTO(CLSID_QSyncMLControl, CQSyncMLControl)

namespace {

constexpr HRESULT kConnectionLost = static_cast<HRESULT>(0x80200006);

std::wstring Text(BSTR text)
{
    // A null BSTR counts as empty text, and taking the length from SysStringLen keeps characters
    // after an embedded null.
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

} // namespace

HRESULT CQSyncMLControl::FinalConstruct()
{
    m_gate = std::make_shared<CSyncMLCallbackGate>();
    return S_OK;
}

// The gate closes before the session is stopped: a stopped session runs on to its end status,
// which must find the gate closed.
void CQSyncMLControl::FinalRelease()
{
    // The local reference keeps the session alive through Stop and Join.
    std::shared_ptr<CSyncMLSession> session = RunningSession();
    m_gate->Set(nullptr, nullptr);
    if (session) {
        session->Stop();
        session->Join();
    }
}

STDMETHODIMP CQSyncMLControl::InterfaceSupportsErrorInfo(REFIID iid)
{
    return IsEqualIID(iid, IID_IQSyncMLControl) ? S_OK : S_FALSE;
}

// Gives null for a session that has ended, although m_session still holds it. It locks m_lock
// itself, and std::mutex is not recursive, so a caller must not hold the lock.
std::shared_ptr<CSyncMLSession> CQSyncMLControl::RunningSession()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_session && m_session->Status() != SYNCML_STATUS_RUNNING)
        return nullptr;
    return m_session;
}

STDMETHODIMP CQSyncMLControl::Initialize(BSTR serialNumber, BSTR serverName, BSTR dataStore, BSTR contentType,
                                         long reserved, long engine)
{
    // New settings are refused while a session runs; otherwise they replace the earlier ones for
    // the next Start. The running check comes before m_lock is taken because RunningSession locks
    // it too.
    K_FUNCTION(L"CQSyncMLControl::Initialize");
    K_COM_TRY {
        SyncMLSessionInfo info;
        info.serialNumber = Text(serialNumber);
        info.serverName = Text(serverName);
        info.dataStore = Text(dataStore);
        info.contentType = Text(contentType);
        info.engine = engine;
        CSyncMLScript::Instance().Log(L"Initialize(" + info.serialNumber + L"," + info.serverName + L"," +
                                      info.dataStore + L"," + info.contentType + L"," + std::to_wstring(reserved) +
                                      L"," + std::to_wstring(engine) + L")");
        if (RunningSession())
            return Error(L"A session is running.", IID_IQSyncMLControl, E_UNEXPECTED);
        std::lock_guard<std::mutex> hold(m_lock);
        m_info = info;
        m_initialized = true;
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLControl)
}

STDMETHODIMP CQSyncMLControl::Start()
{
    // A scripted failure strikes first, even before Initialize was called; then come the settings,
    // a running session and the phone connection. The phone folder is looked up anew at each start
    // and set in the local copy, so m_info keeps just what Initialize was given.
    K_FUNCTION(L"CQSyncMLControl::Start");
    K_COM_TRY {
        CSyncMLScript& script = CSyncMLScript::Instance();
        HRESULT failure = S_OK;
        std::wstring description;
        if (script.TakeStartFailure(failure, description)) {
            script.Log(L"Start() failed");
            // A scripted failure without text gets a general one, except K_E_ERRORXML, whose
            // description stays empty.
            if (description.empty())
                description = failure == K_E_ERRORXML ? L"" : L"The session could not be started.";
            return Error(description.c_str(), IID_IQSyncMLControl, failure);
        }
        script.Log(L"Start()");
        SyncMLSessionInfo info;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_initialized)
                return Error(L"The engine is not initialized.", IID_IQSyncMLControl, E_UNEXPECTED);
            if (m_session && m_session->Status() == SYNCML_STATUS_RUNNING)
                return Error(L"A session is running.", IID_IQSyncMLControl, E_UNEXPECTED);
            info = m_info;
        }
        CVexaSimControl phones;
        info.phoneFolder = phones.PhoneFolder(info.serialNumber);
        if (!CSyncMLSession::IsPhoneConnected(info.phoneFolder))
            return Error(L"The phone is not connected.", IID_IQSyncMLControl, kConnectionLost);
        auto session = std::make_shared<CSyncMLSession>(info, m_gate);
        std::shared_ptr<CSyncMLSession> previous;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            previous = m_session;
            m_session = session;
        }
        // A session that has ended has nothing left to call; its thread may still be leaving.
        if (previous)
            previous->Join();
        const HRESULT hr = CSyncMLSession::Launch(session);
        if (FAILED(hr)) {
            // A session that was never launched is dropped, so GetStatus reports idle and the next
            // Start cannot be held up by it.
            std::lock_guard<std::mutex> hold(m_lock);
            m_session.reset();
            return Error(L"The session thread could not be started.", IID_IQSyncMLControl, hr);
        }
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLControl)
}

STDMETHODIMP CQSyncMLControl::Abort()
{
    // Success means that the request was passed on or that no session was running; the session
    // thread is not joined here.
    K_FUNCTION(L"CQSyncMLControl::Abort");
    K_COM_TRY {
        CSyncMLScript::Instance().Log(L"Abort()");
        std::shared_ptr<CSyncMLSession> session = RunningSession();
        if (session)
            session->RequestAbort();
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLControl)
}

STDMETHODIMP CQSyncMLControl::GetStatus(long* status)
{
    // An ended session stays in m_session, so its last status can be read until another Start
    // replaces it.
    K_FUNCTION(L"CQSyncMLControl::GetStatus");
    K_COM_TRY {
        if (!status)
            return E_POINTER;
        std::lock_guard<std::mutex> hold(m_lock);
        *status = m_session ? m_session->Status() : SYNCML_STATUS_IDLE;
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLControl)
}

// Without both callbacks a running session cannot go on: it stops without a further call.
STDMETHODIMP CQSyncMLControl::SetCallbacks(IQSyncMLData* data, IQSyncMLEvents* events)
{
    // The running session is fetched before the gate changes and stopped afterwards, so it meets
    // the new gate while it winds down. With both callbacks given they are just exchanged and the
    // session goes on.
    K_FUNCTION(L"CQSyncMLControl::SetCallbacks");
    K_COM_TRY {
        CSyncMLScript::Instance().Log(std::wstring(L"SetCallbacks(") + (data ? L"data" : L"null") + L"," +
                                      (events ? L"events" : L"null") + L")");
        std::shared_ptr<CSyncMLSession> session;
        if (!data || !events)
            session = RunningSession();
        m_gate->Set(data, events);
        if (session)
            session->Stop();
        return S_OK;
    }
    K_CATCH_COM(IID_IQSyncMLControl)
}
