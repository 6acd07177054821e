/*
 * Passes the object calls of a session on to the shared CSyncMLScript, so a test queues objects
 * and statuses there beforehand and reads what the PC sent afterwards.
 */
#include "SyncMLTestService.h"

#include "SyncMLScript.h"

void CSyncMLTestService::Begin(const SyncMLSessionInfo&) {}

std::vector<SyncMLBytes> CSyncMLTestService::ObjectsForPC()
{
    return CSyncMLScript::Instance().TakePhoneObjects();
}

// The PC's answers are in the engine's call log.
void CSyncMLTestService::PCAnswered(long, long) {}

long CSyncMLTestService::Receive(long index, const SyncMLBytes& object)
{
    CSyncMLScript& script = CSyncMLScript::Instance();
    script.AddReceived(object);
    return script.PhoneStatus(index);
}

void CSyncMLTestService::End(long) {}
