// The scriptable phone service (SyncMLSimControl.h): sends the objects the test queued, keeps what
// the PC sends and answers each object with the scripted status.
#pragma once
#include "SyncMLPhoneService.h"

class CSyncMLTestService : public CSyncMLPhoneService {
public:
    void Begin(const SyncMLSessionInfo& session) override;
    std::vector<SyncMLBytes> ObjectsForPC() override;
    void PCAnswered(long index, long answer) override;
    long Receive(long index, const SyncMLBytes& object) override;
    void End(long status) override;
};
