// The diary application Daylume on a diary phone (data store "Daylume"). Its files are in
// VexaDiaryLayout.h. In a session it
//   - reads its folders from its status file, writing the file first when the phone has none;
//   - sends its status object (its version, no data) first in every session;
//   - reads the PC's status file: it sends its own objects only when the PC takes objects
//     (StatusObjectOnly Active "0");
//   - sends the object documents of its outbox as they stand; after the PC took each one with
//     a usable ID (32 hexadecimal digits) it reads (and deletes) the PC's AckFromPc file for it:
//     values 1, 2 and 3 take the object out of the outbox, 0 or no file keeps it for the next
//     session;
//   - takes each object of the PC whose media files lie in the folder of its type: the document
//     goes beside them as "<ID>.xml", and its AckToPC file "<ID>" holds 1 (hexadecimal text in
//     UTF-16LE); an object it cannot take gets 0, or no file when it has no usable ID.
// The faults of SyncMLSim_SetDiaryFault strike here. Without a simulated phone the application
// sends nothing and takes nothing.
#pragma once
#include <memory>

#include "DaylumeFolders.h"
#include "DaylumePhoneFiles.h"
#include "SyncMLPhoneService.h"

class CDaylumePhoneService : public CSyncMLPhoneService {
public:
    void Begin(const SyncMLSessionInfo& session) override;
    std::vector<SyncMLBytes> ObjectsForPC() override;
    void PCAnswered(long index, long answer) override;
    long Receive(long index, const SyncMLBytes& object) override;
    void End(long status) override;

private:
    struct OwnObject {
        std::wstring document; // phone path of its outbox file
        std::wstring id; // empty when the document has no usable ID
        std::vector<std::wstring> files;
    };

    // The acknowledgement value of an object of the PC that the application takes or refuses.
    long Take(long index, const SyncMLBytes& object);
    void Acknowledge(const std::wstring& id, long value);
    // Reads and deletes the PC's AckFromPc file of an own object; the object leaves the outbox
    // when the PC has it.
    void ReadAnswer(const OwnObject& own, long answer);
    // Arms the connection loss scripted for the own object index (the status object not
    // counted), before the PC copies its files.
    void ArmConnectionLoss(long index);
    bool IsMediaFileOf(const std::wstring& fileRef, const std::wstring& folder);

    std::unique_ptr<CDaylumePhoneFiles> m_files; // null without a phone
    CDaylumeFolders m_folders;
    bool m_pcTakesObjects = false;
    std::vector<OwnObject> m_sent;
    long m_lossArmed = -1;
};
