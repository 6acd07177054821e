// The diary application's phone folders from its status file, and the checks of phone names.
#include "DaylumeTestSupport.h"
#include "QTestSupport.h"
#include "QDaylumeFolders.h"
#include "QSyncMLErrors.h"

using namespace daylume_test;

namespace {

std::wstring StatusFile(const std::wstring& statuses)
{
    return L"<Daylume>" + statuses + L"</Daylume>";
}

// The path is pasted in unescaped, so callers must pass text without quotes, ampersands or angle
// brackets.
std::wstring SyncPath(const wchar_t* type, const std::wstring& path)
{
    return std::wstring(L"<SyncPath Type=\"") + type + L"\" Path=\"" + path + L"\"/>";
}

// The version is a parameter because one file may hold several statuses, and the version decides
// which of them is read.
std::wstring Status(const wchar_t* version, const std::wstring& body)
{
    return std::wstring(L"<DaylumeStatus VERSION=\"") + version + L"\">" + body + L"</DaylumeStatus>";
}

} // namespace

DAYLUME_TEST(DaylumeFolders, EveryTypeFromTheVersion2Status)
{
    // The body opens with an element that names no folder, so the load has to pass over it and
    // still find the paths behind it.
    std::wstring body = L"<AppVersion Application=\"Daylume_R62\" Version=\"2.0(1)\"/>";
    // The cast needs the folder values to run from 0 to FolderCount - 1 without gaps.
    for (int f = 0; f < CQDaylumeFolders::FolderCount; ++f) {
        const auto folder = static_cast<CQDaylumeFolders::Folder>(f);
        body += SyncPath(CQDaylumeFolders::TypeName(folder),
                         std::wstring(L"c:\\system\\Apps\\Daylume\\") + CQDaylumeFolders::TypeName(folder));
    }
    // Only the status of version 2.0 counts; the first SyncPath of a type wins; the type is
    // compared with its case.
    const std::wstring text =
        StatusFile(Status(L"1.0", SyncPath(L"Image", L"c:\\old")) + Status(L"2.0", body) +
                   Status(L"2.0", SyncPath(L"Image", L"c:\\second")));
    CQDaylumeFolders folders;
    folders.Load(text);
    for (int f = 0; f < CQDaylumeFolders::FolderCount; ++f) {
        const auto folder = static_cast<CQDaylumeFolders::Folder>(f);
        EXPECT_EQ(std::wstring(L"c:\\system\\Apps\\Daylume\\") + CQDaylumeFolders::TypeName(folder), folders.Get(folder));
    }

    // This is a second load into the same object, so the paths of the first are there to be
    // cleared. The literal is split after \x00DC because a hexadecimal escape takes every hex
    // digit that follows, and the b and e of "berall" would become part of the character.
    folders.Load(StatusFile(Status(L"2.0", SyncPath(L"AckFromPC", L"c:\\capital") +
                                               SyncPath(L"Image", L"e:\\Bilder\\\x00DC" L"berall\\") +
                                               SyncPath(L"Image", L"e:\\later"))));
    // Get answers an unnamed folder with empty text, while Require turns the same state into an
    // error.
    EXPECT_EQ(L"", folders.Get(CQDaylumeFolders::AckFromPc)) << "a type the file no longer names is empty";
    EXPECT_EQ(L"e:\\Bilder\\\x00DC" L"berall\\", folders.Get(CQDaylumeFolders::Image));
    EXPECT_EQ(Q_ERROR_INVALID_METADATA_FORMAT, FailureCode([&] { folders.Require(CQDaylumeFolders::AckFromPc); }));
    EXPECT_EQ(L"e:\\Bilder\\\x00DC" L"berall\\", folders.Require(CQDaylumeFolders::Image));
}

DAYLUME_TEST(DaylumeFolders, BadStatusFilesLeaveTheFoldersAlone)
{
    CQDaylumeFolders folders;
    // One good load gives the object a path that a failed load could destroy.
    folders.Load(StatusFile(Status(L"2.0", SyncPath(L"Note", L"c:\\notes"))));
    // Text that cannot be parsed gives one code, a readable file with a bad path the other. The
    // last case spoils a folder other than Note, so a load that cleared or stored folders before
    // checking all the paths would lose the notes path.
    const struct {
        std::wstring text;
        int code;
    } cases[] = {
        {L"", K_ERROR_UNDEFINED},
        {L"<Daylume><DaylumeStatus", K_ERROR_UNDEFINED},
        {StatusFile(Status(L"2.0", SyncPath(L"Note", L"c:\\..\\..\\pc"))), Q_ERROR_INVALID_METADATA_FORMAT},
        {StatusFile(Status(L"2.0", SyncPath(L"Note", L"notes"))), Q_ERROR_INVALID_METADATA_FORMAT},
        {StatusFile(Status(L"2.0", SyncPath(L"AckToPC", L"c:\\ack:stream"))), Q_ERROR_INVALID_METADATA_FORMAT},
    };
    // The object is shared by all the cases, so each failure has to leave it whole for the next
    // one.
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, FailureCode([&] { folders.Load(c.text); })) << QTestNarrow(c.text);
        EXPECT_EQ(L"c:\\notes", folders.Get(CQDaylumeFolders::Note));
    }
}

DAYLUME_TEST(DaylumeFolders, ItemTypes)
{
    // Several types share a folder, and the upper-case entry shows that item types match in any
    // case, unlike the types of a SyncPath.
    const struct {
        const wchar_t* type;
        CQDaylumeFolders::Folder folder;
    } cases[] = {
        {L"IMAGE/JPEG", CQDaylumeFolders::Image},
        {L"audio/amr", CQDaylumeFolders::Audio},
        {L"video/3gpp", CQDaylumeFolders::Video},
        {L"video/mp4", CQDaylumeFolders::Video},
        {L"text/plain", CQDaylumeFolders::Note},
        {L"application/vnd.zelvar.tre.sms", CQDaylumeFolders::Message},
        {L"application/vnd.zelvar.tre.mms", CQDaylumeFolders::Message},
        {L"application/vnd.zelvar.daylume.blogpost", CQDaylumeFolders::BlogPost},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.folder, CQDaylumeFolders::ForItemType(c.type)) << QTestNarrow(c.type);
    // SMIL is a valid type for a message's file, yet it has no folder of its own.
    for (const wchar_t* type : {L"application/smil", L"", L"application/vnd.zelvar.tre.tag"})
        EXPECT_EQ(K_ERROR_UNDEFINED, FailureCode([&] { CQDaylumeFolders::ForItemType(type); })) << QTestNarrow(type);
}

TEST(DaylumeFolders, PhoneFolders)
{
    // Either case of the drive letter, either slash, a closing separator and the bare root are
    // accepted.
    for (const wchar_t* path : {L"c:\\system\\Apps\\Daylume", L"E:\\Images\\", L"c:/data/notes", L"c:\\"})
        EXPECT_TRUE(CQDaylumeFolders::IsPhoneFolder(path)) << QTestNarrow(path);
    // Refused are paths without a drive or without a root after it, dot and empty segments, a
    // device name as a segment, a digit as the drive, and the double-backslash forms.
    for (const wchar_t* path : {L"", L"c:", L"c:images", L"\\images", L"images\\x", L"c:\\a\\..\\b", L"c:\\a\\\\b",
                                L"c:\\a\\.\\b", L"c:\\nul\\x", L"1:\\x", L"\\\\?\\c:\\x", L"\\\\server\\share"})
        EXPECT_FALSE(CQDaylumeFolders::IsPhoneFolder(path)) << QTestNarrow(path);
}
