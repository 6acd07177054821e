// CQDaylumeFolders: the phone folders of the diary application, as its status file
// "QTStatus.xml" names them, and the check that a folder from the phone must pass before it
// names a place on the phone.
#pragma once
#include <string>

class CQDaylumeFolders {
public:
    // SyncPath types in the order they are read.
    enum Folder { AckToPC, AckFromPc, Message, Image, Video, Note, Audio, BlogPost, FolderCount };

    // The phone folder and the file name of the status file.
    static const wchar_t* const kStatusFolder;
    static const wchar_t* const kStatusFileName;

    static const wchar_t* TypeName(Folder folder);

    // Takes every folder from the status document (UTF-16 text). A type the document does not name
    // leaves its folder empty. Text that is not XML fails with 1006, a folder that is not a
    // plain absolute phone path with 58006 (parameter "SyncPath"); the folders are then unchanged.
    void Load(const std::wstring& statusText);
    void Clear();

    const std::wstring& Get(Folder folder) const { return m_folders[folder]; }
    // The folder, or 58006 with the parameter "SyncPath" when the status file named none.
    const std::wstring& Require(Folder folder) const;
    // The folder for the files of an item type (compared without case); 1006 for a type that
    // has none.
    static Folder ForItemType(const std::wstring& itemType);

    // "X:\folder\folder": a drive, then components that are plain file names
    // (CQSyncMLUtils::IsPlainFileName).
    static bool IsPhoneFolder(const std::wstring& path);

private:
    std::wstring m_folders[FolderCount];
};
