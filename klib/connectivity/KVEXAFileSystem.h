// The system's road into a phone's file system: one VolAPI connection to one phone. Every
// phone path that goes to the library passes through GetR62Path; every failed library call
// becomes a connectivity error; library memory goes back to the library.
#pragma once
#include <windows.h>

#include <list>
#include <string>

#include "KVEXAMemoryInfo.h"
#include "KVexaAPIBase.h"
#include "KVexaTypes.h"

class CKBuf;

class CKVEXAFileSystem : public CKVexaAPIBase {
public:
    explicit CKVEXAFileSystem(CKVexaAPI* owner);
    ~CKVEXAFileSystem() override;

    static std::wstring GetR62Path(const std::wstring& path);

    void Init(const std::wstring& serialNumber, DWORD media);
    void Clear();
    std::wstring GetSerialNumber() const { return m_serialNumber; }
    DWORD GetHandle() const { return m_handle; }

    void StartListening(IVolAPINotify* listener);
    void StopListening();

    void SetCurrentFolder(const std::wstring& path);
    std::wstring GetCurrentFolder();
    bool FolderExists(const std::wstring& path);
    void CreateFolder(const std::wstring& name, const std::wstring& parentPath);
    void BuildDirectory(const std::wstring& path);

    void DeleteFileW(const std::wstring& name, const std::wstring& folderPath);
    void CopyFileW(DWORD options, const std::wstring& name, const std::wstring& sourcePath,
                   const std::wstring& targetPath);
    void ReadFile(const std::wstring& name, const std::wstring& folderPath, CKBuf& buffer, DWORD options);
    void WriteFile(const std::wstring& name, const std::wstring& folderPath, CKBuf& buffer);
    bool FileExists(const std::wstring& name, const std::wstring& folderPath);
    std::wstring GetCapabilityObject();
    bool GetThumbnail(const std::wstring& phoneFilePath, const std::wstring& pcFilePath);
    void Cancel();

    std::list<CKVEXAMemoryInfo> GetMemoryInfos(const std::wstring& capabilityText);

private:
    DWORD m_handle;
    DWORD m_media;
    DWORD m_deviceId;
    IVolAPINotify* m_listener; // not owned
    std::wstring m_serialNumber;
};
