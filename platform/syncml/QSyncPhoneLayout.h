// Where the QSync service keeps its files on the phone (phone paths).
#pragma once

// Written by the PC before every session.
constexpr const wchar_t* kQSyncInitFile = L"C:\\data\\sync\\temp\\QSyncInit.xml";
// The metadata store, and the copy a "CopyTRS" session hands to the PC.
constexpr const wchar_t* kQSyncStoreFile = L"C:\\Data\\QSync\\QDataStore.db";
constexpr const wchar_t* kQSyncStoreCopyFile = L"C:\\data\\sync\\temp\\QDataStoreCopy.db";
// Message bodies; the store names them relative to these folders.
constexpr const wchar_t* kQSyncSmsFolder = L"C:\\Data\\QSync\\Messages\\SMS";
constexpr const wchar_t* kQSyncMmsFolder = L"C:\\Data\\QSync\\Messages\\MMS";
// Note bodies; the store names them by full path.
constexpr const wchar_t* kQSyncNotesFolder = L"C:\\Data\\QSync\\Notes";
