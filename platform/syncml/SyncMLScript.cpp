#include "SyncMLScript.h"

#include <chrono>

namespace {
constexpr LONG kDefaultPhoneStatus = 1;
constexpr size_t kLogLimit = 4u << 20; // characters
}

CSyncMLScript& CSyncMLScript::Instance()
{
    static CSyncMLScript script;
    return script;
}

void CSyncMLScript::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_startCode = S_OK;
    m_startText.clear();
    m_startCount = 0;
    m_faults.clear();
    m_forceTestService = false;
    m_phoneObjects.clear();
    m_statuses.clear();
    m_received.clear();
    m_log.clear();
}

void CSyncMLScript::FailStart(HRESULT code, const std::wstring& description, DWORD count)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_startCode = code;
    m_startText = description;
    m_startCount = count;
}

bool CSyncMLScript::TakeStartFailure(HRESULT& code, std::wstring& description)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_startCount == 0)
        return false;
    --m_startCount;
    code = m_startCode;
    description = m_startText;
    return true;
}

void CSyncMLScript::AddFault(const Fault& fault)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_faults.push_back(fault);
}

std::vector<CSyncMLScript::Fault> CSyncMLScript::TakeFaults(DWORD step, LONG index)
{
    std::vector<Fault> taken;
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (it->step == step && (it->index == SYNCML_ANY_INDEX || it->index == index)) {
            taken.push_back(*it);
            it = m_faults.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void CSyncMLScript::ForceTestService(bool always)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_forceTestService = always;
}

bool CSyncMLScript::TestServiceForced()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_forceTestService;
}

void CSyncMLScript::AddPhoneObject(const SyncMLBytes& bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_phoneObjects.push_back(bytes);
}

std::vector<SyncMLBytes> CSyncMLScript::TakePhoneObjects()
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<SyncMLBytes> objects;
    objects.swap(m_phoneObjects);
    return objects;
}

void CSyncMLScript::SetPhoneStatus(LONG index, LONG status)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_statuses[index] = status;
}

LONG CSyncMLScript::PhoneStatus(LONG index)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_statuses.find(index);
    if (found == m_statuses.end())
        found = m_statuses.find(SYNCML_ANY_INDEX);
    return found == m_statuses.end() ? kDefaultPhoneStatus : found->second;
}

void CSyncMLScript::AddReceived(const SyncMLBytes& bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_received.push_back(bytes);
}

DWORD CSyncMLScript::ReceivedCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<DWORD>(m_received.size());
}

bool CSyncMLScript::Received(DWORD index, SyncMLBytes& bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (index >= m_received.size())
        return false;
    bytes = m_received[index];
    return true;
}

void CSyncMLScript::Log(const std::wstring& line)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A long-running process keeps the newer half of an oversized log.
    if (m_log.size() > kLogLimit) {
        const size_t cut = m_log.find(L'\n', m_log.size() / 2);
        m_log.erase(0, cut == std::wstring::npos ? m_log.size() : cut + 1);
    }
    m_log += line;
    m_log += L'\n';
}

std::wstring CSyncMLScript::LogText()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_log;
}

void CSyncMLScript::SessionStarted()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_running;
}

void CSyncMLScript::SessionEnded()
{
    std::lock_guard<std::mutex> hold(m_lock);
    --m_running;
    m_idle.notify_all();
}

bool CSyncMLScript::WaitForIdle(DWORD milliseconds)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_idle.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_running == 0; });
}
